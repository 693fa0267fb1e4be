/*
 * Runs the two long-press menus as coroutines that open a sheet, wait for its answer and then act
 * on it. For a stored message the run first takes a copy from the room's list and gathers facts
 * about it, which the rules turn into rows. The answer comes back as an action name and is matched
 * against the branches below. Every wait may outlast the controller's state, so what is needed
 * afterwards is either copied beforehand or fetched again, and the turn taken at the start is
 * checked once a sheet closes.
 */
#include "features/conversation/message_menu_controller.h"

#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "data/chat_repository/chat_repository.h"
#include "features/conversation/room_rules.h"
#include "features/conversation/room_screen_controller.h"
#include "features/shared/shared_dialogs.h"
#include "providers.h"

namespace zeltavo {

MessageMenuController::MessageMenuController(QObject* parent) : ScreenController(parent) {}

void MessageMenuController::setRoomId(const QString& roomId) {
    // Setting the same value again emits nothing, so a binding that writes back what it read does
    // not go round in circles.
    if (_roomId == roomId)
        return;
    _roomId = roomId;
    emit roomIdChanged();
}

void MessageMenuController::setScreen(RoomScreenController* screen) {
    if (_screen == screen)
        return;
    _screen = screen;
    emit screenChanged();
}

// Returns a copy, which lets runMessageMenu go on using the message while the sheet is open,
// whatever happens to the list.
std::optional<Message> MessageMenuController::messageAt(qint64 seq) const {
    Providers* p = providers();
    if (!p || _roomId.isEmpty())
        return std::nullopt;
    for (const Message& m : p->messages(_roomId)->rows())
        if (m.seq == seq)
            return m;
    return std::nullopt;
}

// Dereferences providers() without a check. runMessageMenu calls it right after messageAt found a
// message, with no wait between, and that already needed providers.
MessageMenuFacts MessageMenuController::factsOf(const Message& message) const {
    Providers* p = providers();
    MessageMenuFacts f;
    f.sticker = payloadType(payloadOf(message)) == QLatin1String("sticker");
    const std::optional<Room> room = p->room(_roomId)->value();
    f.ended = room && room->membershipEnded;
    // A room without a pin has an empty pinnedSeq, which equals no seq.
    f.pinned = room && room->pinnedSeq == message.seq;
    const std::optional<QString> own =
        p->session() ? std::optional<QString>(p->session()->userId()) : std::nullopt;
    f.mine = own && message.senderId == *own;
    // Without a session, or while the own member row is not in the list, owner keeps its default
    // value.
    if (own)
        for (const Member& m : p->members(_roomId)->rows())
            if (m.userId == *own)
                f.owner = m.role == QLatin1String("owner");
    if (_screen && _screen->list())
        if (const std::optional<ReactionSummary> hearts = _screen->list()->reactionsOf(message.seq))
            f.liked = hearts->mine;
    return f;
}

void MessageMenuController::showMessageMenu(qint64 seq) {
    // A QCoro task starts at once and runs on after its Task object is destroyed, so dropping it
    // here does not stop the menu.
    auto running = runMessageMenu(seq);
    Q_UNUSED(running);
}

void MessageMenuController::showPendingMenu(const QString& clientMsgId) {
    auto running = runPendingMenu(clientMsgId);
    Q_UNUSED(running);
}

QCoro::Task<> MessageMenuController::runMessageMenu(qint64 seq) {
    const Turn life = lifeTurn();
    const std::optional<Message> message = messageAt(seq);
    Navigator* nav = navigator();
    const AppLocalizations* l = catalog();
    if (!message || message->deleted || !nav || !l)
        co_return;
    const MessageMenuFacts facts = factsOf(*message);
    QVariantMap args{{QStringLiteral("heading"), messageMenuHeading(*message, *l)},
                     {QStringLiteral("rows"), menuSheetRows(messageMenuRows(facts))}};
    auto opening = nav->openSheet(QStringLiteral("MessageMenuSheet"), std::move(args));
    const QString choice = (co_await std::move(opening)).toString();
    // A sheet closed without an answer gives an empty string, which ends the run.
    if (!life.current() || choice.isEmpty())
        co_return;
    Providers* p = providers();
    const std::shared_ptr<ChatRepository> repo = p ? p->repo() : nullptr;
    // Read again after the wait instead of keeping the pointer from before the sheet opened.
    l = catalog();
    if (!l)
        co_return;
    if (choice == QLatin1String("reply")) {
        emit replyRequested(seq, composerPreviewOf(*message, *l));
        co_return;
    }
    if (choice == QLatin1String("copy")) {
        if (root())
            root()->setClipboardText(composerPreviewOf(*message, *l));
        co_return;
    }
    // Reply and copy are handled above because they work without a repository.
    if (!repo)
        co_return;
    // A delete waits for its confirmation first; with this copy it still goes to the same room if
    // setRoomId runs meanwhile.
    const QString roomId = _roomId;
    if (choice == QLatin1String("like") || choice == QLatin1String("unlike")) {
        auto reacting = repo->sendReaction(roomId, seq, choice == QLatin1String("like"), l->reactionUnlike());
        Q_UNUSED(reacting);
        co_return;
    }
    // The navigator may be destroyed while the pin call runs; the QPointer then turns null and the
    // snack is skipped. Its text is read before the wait for the same reason.
    const QPointer<Navigator> host(nav);
    const QString unstable = l->connectionUnstable();
    if (choice == QLatin1String("pin") || choice == QLatin1String("unpin")) {
        try {
            if (choice == QLatin1String("pin")) {
                auto pinning = repo->pinMessage(roomId, seq);
                co_await std::move(pinning);
            } else {
                auto unpinning = repo->unpinMessage(roomId);
                co_await std::move(unpinning);
            }
        } catch (...) {
            if (host)
                host->showSnack(unstable);
        }
        co_return;
    }
    if (choice == QLatin1String("delete")) {
        auto confirming = showZConfirmSheet(*nav, catalogObject(), l->deleteConfirmTitle(),
                                            l->deleteConfirmBody(), l->deleteAction(), true);
        const bool confirmed = co_await std::move(confirming);
        if (!confirmed || !life.current())
            co_return;
        try {
            auto deleting = repo->deleteMessage(roomId, seq);
            co_await std::move(deleting);
        } catch (...) {
            // Nothing changed; the screen shows nothing either.
        }
    }
}

// Takes the id by value: a reference would point at the caller's string, which may be gone when
// the sheet closes.
QCoro::Task<> MessageMenuController::runPendingMenu(QString clientMsgId) {
    const Turn life = lifeTurn();
    Navigator* nav = navigator();
    if (!nav)
        co_return;
    auto opening = nav->openSheet(QStringLiteral("PendingMenuSheet"));
    const QString choice = (co_await std::move(opening)).toString();
    if (!life.current())
        co_return;
    Providers* p = providers();
    const std::shared_ptr<ChatRepository> repo = p ? p->repo() : nullptr;
    if (!repo)
        co_return;
    // An empty choice matches neither branch and does nothing. Only discard names the message;
    // flushPending is called without an id.
    if (choice == QLatin1String("resend")) {
        auto flushing = repo->flushPending();
        Q_UNUSED(flushing);
    } else if (choice == QLatin1String("discard")) {
        auto discarding = repo->discardPending(clientMsgId);
        Q_UNUSED(discarding);
    }
}

} // namespace zeltavo
