#pragma once

#include "features/media/room_media_hooks.h"

#include <QObject>
#include <QSize>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace zeltavo {

// The state behind a room picture. A storable media path is loaded once through the media
// cache and shown from the local file; any other URL is left to the network view (storable
// false). A new url starts over from loading; an answer for an earlier url is dropped. No retry.
class RoomImageState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(bool storable READ storable NOTIFY urlChanged)
    // What the network view fetches: the url when it is not a media path, else nothing.
    Q_PROPERTY(QString networkUrl READ networkUrl NOTIFY urlChanged)
    Q_PROPERTY(int state READ state NOTIFY stateChanged)
    Q_PROPERTY(QUrl localSource READ localSource NOTIFY stateChanged)
    // The local file's own size as its header gives it (invalid until ready), so that the view
    // can decode it at the size it is shown without ever enlarging it.
    Q_PROPERTY(QSize pictureSize READ pictureSize NOTIFY stateChanged)

public:
    // MediaState, for QML.
    enum State { Loading, Ready, Expired, Failed, TapToFetch };
    Q_ENUM(State)

    explicit RoomImageState(QObject* parent = nullptr);

    QString url() const { return _url; }
    void setUrl(const QString& url);
    bool storable() const { return _storable; }
    QString networkUrl() const { return _storable ? QString() : _url; }
    int state() const { return _state; }
    QUrl localSource() const { return _localSource; }
    QSize pictureSize() const { return _pictureSize; }

    // Tests: the cache the loads go to.
    void setHooks(RoomMediaHooks hooks) { _hooks = std::move(hooks); }

signals:
    void urlChanged();
    void stateChanged();

private:
    static QCoro::Task<> run(QPointer<RoomImageState> self, QString url, int generation);
    void settle(int state, QUrl source, QSize pictureSize = {});

    RoomMediaHooks _hooks;
    QString _url;
    bool _storable = false;
    int _state = Loading;
    QUrl _localSource;
    QSize _pictureSize;
    int _generation = 0;
};

} // namespace zeltavo
