/*
 * Reads the bundled sticker manifest into sets of stickers and builds the asset paths for each
 * sticker. load() passes the fixed resource path to _loadFile(), which reads the bytes and hands
 * them to _parse(). The small helpers above them each fetch one member or entry and throw
 * FormatError when it is missing or of the wrong kind, so _parse() itself needs no checks on
 * single fields.
 */
#include "core/stickers/sticker_catalog.h"

#include "platform/error.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace zeltavo {

namespace {

// A key that holds null counts as present here; the kind check in text() or list() then rejects
// it.
QJsonValue member(const QJsonObject& object, const QString& key) {
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        throw FormatError(QStringLiteral("sticker manifest: missing \"%1\"").arg(key));
    return *it;
}

QString text(const QJsonObject& object, const QString& key) {
    const QJsonValue value = member(object, key);
    if (!value.isString())
        throw FormatError(QStringLiteral("sticker manifest: \"%1\" is not text").arg(key));
    return value.toString();
}

QJsonArray list(const QJsonObject& object, const QString& key) {
    const QJsonValue value = member(object, key);
    if (!value.isArray())
        throw FormatError(QStringLiteral("sticker manifest: \"%1\" is not a list").arg(key));
    return value.toArray();
}

QJsonObject entry(const QJsonValue& value, const QString& of) {
    if (!value.isObject())
        throw FormatError(QStringLiteral("sticker manifest: an entry of \"%1\" is not an object").arg(of));
    return value.toObject();
}

// Ids name a folder or a file in the bundle; anything but one plain path segment would point
// the asset paths elsewhere. A repeated id would make a sent sticker ambiguous.
QString id(const QJsonObject& object, QSet<QString>& seen) {
    // The caller's `seen` set decides the scope in which an id must be unique, and the id joins it
    // only after passing the checks.
    const QString value = text(object, QStringLiteral("id"));
    if (value.isEmpty() || value == QLatin1String(".") || value == QLatin1String("..") ||
        value.contains(QLatin1Char('/')) || value.contains(QLatin1Char('\\')))
        throw FormatError(QStringLiteral("sticker manifest: \"%1\" is no usable id").arg(value));
    if (seen.contains(value))
        throw FormatError(QStringLiteral("sticker manifest: id \"%1\" appears twice").arg(value));
    seen.insert(value);
    return value;
}

} // namespace

// Set "cats" and sticker "wave" give "assets/stickers/cats/wave.webp". Both ids go in unescaped,
// which is why id() accepts only a plain path segment.
QString Sticker::assetPath() const {
    return QStringLiteral("assets/stickers/") + setId + QLatin1Char('/') + id + QStringLiteral(".webp");
}

QString Sticker::animAssetPath() const {
    return QStringLiteral("assets/stickers-anim/") + setId + QLatin1Char('/') + id + QStringLiteral(".webp");
}

QCoro::Task<StickerCatalog> StickerCatalog::load() {
    auto op = _loadFile(bundleRoot + manifestPath);
    StickerCatalog catalog = co_await std::move(op);
    co_return catalog;
}

QCoro::Task<StickerCatalog> StickerCatalog::_loadFile(QString path) {
    // The manifest is a few hundred bytes in the resource bundle: no worker needed.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw IoError(QStringLiteral("sticker manifest: cannot read %1").arg(path));
    const QByteArray bytes = file.readAll();
    // readAll() cannot report a failure itself; without this check a read cut short would surface
    // as a format error instead of an IoError.
    if (file.error() != QFileDevice::NoError)
        throw IoError(QStringLiteral("sticker manifest: cannot read %1").arg(path));
    StickerCatalog catalog = _parse(bytes);
    co_return catalog;
}

StickerCatalog StickerCatalog::_parse(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw FormatError(QStringLiteral("sticker manifest: invalid JSON (%1)").arg(error.errorString()));
    if (!document.isObject())
        throw FormatError(QStringLiteral("sticker manifest: not a JSON object"));

    // Filled locally and returned only at the end, so a throw anywhere below discards all that was
    // read so far.
    StickerCatalog catalog;
    QSet<QString> setIds;
    for (const QJsonValue& setValue : list(document.object(), QStringLiteral("sets"))) {
        const QJsonObject setObject = entry(setValue, QStringLiteral("sets"));
        StickerSet set;
        // Must come before the sticker loop, which copies this id into each sticker.
        set.id = id(setObject, setIds);
        set.name = text(setObject, QStringLiteral("name"));
        // Fresh for each set: two sets may both have a "wave", since a sticker is named by set id
        // and id together, but one set may not have it twice.
        QSet<QString> stickerIds;
        for (const QJsonValue& stickerValue : list(setObject, QStringLiteral("stickers"))) {
            const QJsonObject stickerObject = entry(stickerValue, QStringLiteral("stickers"));
            Sticker sticker;
            sticker.setId = set.id;
            sticker.id = id(stickerObject, stickerIds);
            sticker.label = text(stickerObject, QStringLiteral("label"));
            set.stickers.append(std::move(sticker));
        }
        catalog.sets.append(std::move(set));
    }
    return catalog;
}

} // namespace zeltavo
