#include "features/rooms/rooms_rules.h"

#include "core/api/api_errors.h"
#include "data/chat_repository/chat_repository.h"
#include "platform/preferences.h"

#include <QSet>

namespace zeltavo {

QList<PendingJoin> knockingJoins(const QList<Room>& rooms, const QList<PendingJoin>& joins) {
    QSet<QString> listed;
    listed.reserve(rooms.size());
    for (const Room& room : rooms)
        listed.insert(room.id);
    QList<PendingJoin> knocking;
    for (const PendingJoin& join : joins) {
        if (!listed.contains(join.roomId))
            knocking.append(join);
    }
    return knocking;
}

bool isClosedJoin(const PendingJoin& join) {
    return join.status == QLatin1String("closed");
}

QString knockNoteKey(const PendingJoin& join, qint64 nowSeconds) {
    if (isClosedJoin(join))
        return join.inviteCode ? QStringLiteral("pendingJoinClosedNote")
                               : QStringLiteral("pendingJoinClosedIdleNote");
    return nowSeconds - join.createdAt >= knockWaitingLongSeconds ? QStringLiteral("pendingJoinWaitingNote")
                                                                  : QStringLiteral("pendingJoinNote");
}

bool canKnockAgain(const PendingJoin& join) {
    return isClosedJoin(join) && join.inviteCode.has_value();
}

QString unreadBadgeText(qint64 count) {
    if (count < 1)
        return {};
    return count < 100 ? QString::number(count) : QStringLiteral("99+");
}

PushPrompt pushPromptFor(bool hasRooms, const QList<PendingJoin>& knocking) {
    if (hasRooms)
        return PushPrompt::normal;
    for (const PendingJoin& join : knocking) {
        if (!isClosedJoin(join))
            return PushPrompt::knock;
    }
    return PushPrompt::none;
}

std::optional<QString> pushPromptKeyToMark(PushPrompt prompt, const Preferences& prefs) {
    if (prompt == PushPrompt::none || prefs.getBool(pushPromptedKey).value_or(false))
        return std::nullopt;
    if (prompt == PushPrompt::normal)
        return pushPromptedKey;
    if (prefs.getBool(pushPromptedKnockKey).value_or(false))
        return std::nullopt;
    return pushPromptedKnockKey;
}

JoinEffect joinResultEffect(const std::optional<JoinOutcome>& outcome, bool hadQuiz) {
    if (!outcome)
        return {JoinEffect::codeError, QStringLiteral("inviteCodeNoRoom"), {}};
    if (outcome->room)
        return {JoinEffect::openRoom, {}, outcome->room->id};
    return {JoinEffect::closeWithSnack,
            hadQuiz ? QStringLiteral("quizAnswerSent") : QStringLiteral("inviteAccepted"),
            {}};
}

JoinEffect joinFailureEffect(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const QuizRequired&) {
        return {JoinEffect::codeError, QStringLiteral("quizNeedsLink"), {}};
    } catch (const InviteRejected& rejected) {
        switch (rejected.reason()) {
        case InviteRejectReason::alreadyPending:
            return {JoinEffect::closeWithSnack, QStringLiteral("inviteAccepted"), {}};
        case InviteRejectReason::expired:
            return {JoinEffect::codeError, QStringLiteral("inviteExpired"), {}};
        case InviteRejectReason::full:
            return {JoinEffect::codeError, QStringLiteral("inviteFull"), {}};
        }
    } catch (...) {
    }
    return {JoinEffect::codeError, QStringLiteral("connectionUnstable"), {}};
}

} // namespace zeltavo
