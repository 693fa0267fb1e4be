#pragma once

#include "data/streams/row_models.h"
#include "features/conversation/message_menu_rules.h"
#include "features/conversation/room_screen_controller.h"
#include "features/shell/screen_controller.h"

#include <QCoroTask>

#include <memory>

namespace zeltavo {

// The long-press menus of the room screen: a stored message's (like, reply, pin, copy,
// delete) and a waiting message's (send again, discard). Every change goes through the
// repository current when the action runs.
class MessageMenuController : public ScreenController {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString roomId READ roomId WRITE setRoomId NOTIFY roomIdChanged)
    // The screen whose list knows the hearts.
    Q_PROPERTY(zeltavo::RoomScreenController* screen READ screen WRITE setScreen NOTIFY screenChanged)

public:
    explicit MessageMenuController(QObject* parent = nullptr);

    QString roomId() const { return _roomId; }
    void setRoomId(const QString& roomId);
    RoomScreenController* screen() const { return _screen; }
    void setScreen(RoomScreenController* screen);

    Q_INVOKABLE void showMessageMenu(qint64 seq);
    Q_INVOKABLE void showPendingMenu(const QString& clientMsgId);
    QCoro::Task<> runMessageMenu(qint64 seq);
    QCoro::Task<> runPendingMenu(QString clientMsgId);

signals:
    void roomIdChanged();
    void screenChanged();
    // The reply action: the composer's reply banner takes it.
    void replyRequested(qint64 seq, const QString& previewText);

private:
    std::optional<Message> messageAt(qint64 seq) const;
    MessageMenuFacts factsOf(const Message& message) const;

    QString _roomId;
    QPointer<RoomScreenController> _screen;
};

} // namespace zeltavo
