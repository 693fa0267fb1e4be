#pragma once

#include "features/media/room_media_hooks.h"
#include "features/shell/screen_controller.h"

namespace zeltavo {

// The full-screen picture's page: saving to the photo library, offered for media paths only.
class RoomImageViewerController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString url READ url WRITE setUrl NOTIFY urlChanged)
    Q_PROPERTY(bool canSave READ canSave NOTIFY urlChanged)
    Q_PROPERTY(bool saving READ saving NOTIFY savingChanged)

public:
    explicit RoomImageViewerController(QObject* parent = nullptr);

    QString url() const { return _url; }
    void setUrl(const QString& url);
    bool canSave() const;
    bool saving() const { return _saving; }

    // Loads the picture from the cache, adds it to the photo library and says how that went.
    Q_INVOKABLE void save();

    void setHooks(RoomMediaHooks hooks) { _hooks = std::move(hooks); }

signals:
    void urlChanged();
    void savingChanged();

private:
    static QCoro::Task<> runSave(QPointer<RoomImageViewerController> self, QString url);

    RoomMediaHooks _hooks;
    QString _url;
    bool _saving = false;
};

} // namespace zeltavo
