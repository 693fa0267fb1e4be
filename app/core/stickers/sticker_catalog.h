#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

namespace zeltavo {

// One built-in sticker. A sent sticker names only its set id and id; the images stay in the app.
struct Sticker {
    QString setId;
    QString id;
    QString label;

    // Paths in the app's asset bundle, relative to its root (StickerCatalog::bundleRoot; in QML
    // "qrc:/" + path).
    QString assetPath() const;
    // The animated version of the same sticker.
    QString animAssetPath() const;
};

struct StickerSet {
    QString id;
    QString name;
    QList<Sticker> stickers;
};

// The sticker sets built into the app, in the manifest's order.
class StickerCatalog {
public:
    QList<StickerSet> sets;

    static inline const QString bundleRoot = QStringLiteral(":/");
    static inline const QString manifestPath = QStringLiteral("assets/stickers/manifest.json");

    // Reads the bundled manifest. Throws IoError when it cannot be read and FormatError when it
    // is not a well-formed manifest; never gives a partial catalogue.
    static QCoro::Task<StickerCatalog> load();

    // Building blocks, public for tests only.
    static QCoro::Task<StickerCatalog> _loadFile(QString path);
    static StickerCatalog _parse(const QByteArray& json);
};

} // namespace zeltavo
