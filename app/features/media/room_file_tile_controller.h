#pragma once

#include "features/media/room_media_hooks.h"
#include "features/shell/screen_controller.h"

#include <QQmlParserStatus>

namespace zeltavo {

// The tile of a file message: downloads small or cached files by itself, larger ones on a tap,
// and opens a ready file with the system's opener (types a room never sends are only saved to
// the download folder). Every use asks the media cache again; it keeps no file.
class RoomFileTileController : public ScreenController, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(qint64 size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(QString displayName READ displayName NOTIFY nameChanged)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY sizeChanged)
    Q_PROPERTY(int state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString statusKey READ statusKey NOTIFY stateChanged)
    Q_PROPERTY(bool statusWithSize READ statusWithSize NOTIFY stateChanged)
    Q_PROPERTY(bool tappable READ tappable NOTIFY stateChanged)
    Q_PROPERTY(bool opening READ opening NOTIFY openingChanged)

public:
    explicit RoomFileTileController(QObject* parent = nullptr);

    QString url() const { return _url; }
    void setUrl(const QString& url);
    QString name() const { return _name; }
    void setName(const QString& name);
    qint64 size() const { return _size; }
    void setSize(qint64 size);
    QString displayName() const;
    QString sizeText() const;
    int state() const { return _state; }
    QString statusKey() const;
    bool statusWithSize() const;
    bool tappable() const;
    bool opening() const { return _opening; }

    // Open when ready, download again when failed or waiting for a tap; nothing otherwise.
    Q_INVOKABLE void tap();

    void classBegin() override {}
    // The first load, once QML has set every property.
    void componentComplete() override;

    void setHooks(RoomMediaHooks hooks) { _hooks = std::move(hooks); }

signals:
    void urlChanged();
    void nameChanged();
    void sizeChanged();
    void stateChanged();
    void openingChanged();

private:
    void startLoad(bool force);
    static QCoro::Task<> runLoad(QPointer<RoomFileTileController> self, QString url, int generation,
                                 bool force);
    static QCoro::Task<> runOpen(QPointer<RoomFileTileController> self, QString url);
    void setState(int state);

    RoomMediaHooks _hooks;
    QString _url;
    QString _name = QStringLiteral("file");
    qint64 _size = 0;
    int _state = 0; // RoomImageState::Loading
    int _generation = 0;
    bool _complete = false;
    bool _opening = false;
};

} // namespace zeltavo
