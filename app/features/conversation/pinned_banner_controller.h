#pragma once

#include "data/streams/row_models.h"
#include "features/conversation/message_menu_rules.h"
#include "features/shell/screen_controller.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace zeltavo {

// The strip under the title bar with the room's pinned message: from the watched list, else
// from one database lookup per pinned sequence, else from the room row's stored copy.
class PinnedBannerController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString roomId READ roomId WRITE setRoomId NOTIFY roomIdChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY textChanged)
    Q_PROPERTY(QString text READ text NOTIFY textChanged)
    Q_PROPERTY(bool expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)

public:
    struct Hooks {
        // One stored message; none: the database's.
        std::function<QCoro::Task<std::optional<Message>>(QString roomId, qint64 seq)> messageAt;
    };

    explicit PinnedBannerController(QObject* parent = nullptr);
    ~PinnedBannerController() override;
    void setHooksForTesting(Hooks hooks) { _hooks = std::move(hooks); }

    QString roomId() const { return _roomId; }
    void setRoomId(const QString& roomId);
    bool shown() const { return _text.has_value(); }
    QString text() const { return _text.value_or(QString()); }
    bool expanded() const { return _expanded; }
    void setExpanded(bool expanded);

    Q_INVOKABLE void toggle() { setExpanded(!_expanded); }
    // The owner's menu (unpin), only for owners while the membership lasts.
    Q_INVOKABLE void longPressed();
    bool ownerMenuAllowed() const;
    QCoro::Task<> unpin();

signals:
    void roomIdChanged();
    void textChanged();
    void expandedChanged();

protected:
    void rootReady() override;

private:
    void attach();
    void detach();
    void resolve();
    QCoro::Task<> load(qint64 seq);

    Hooks _hooks;
    QString _roomId;
    std::shared_ptr<RoomStream> _room;
    std::shared_ptr<MessagesModel> _messages;
    std::shared_ptr<MembersModel> _members;
    QList<QMetaObject::Connection> _links;
    PinnedLookup _lookup;
    std::optional<QString> _text;
    bool _expanded = false;
};

} // namespace zeltavo
