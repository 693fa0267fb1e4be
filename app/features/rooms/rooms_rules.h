#pragma once

#include "data/db/db_rows.h"

#include <QList>
#include <QString>

#include <exception>
#include <optional>

namespace zeltavo {

class Preferences;

// The rooms list's rules, apart from any view.

// The pending joins of no listed room, in the joins' order, whatever their kind or status.
QList<PendingJoin> knockingJoins(const QList<Room>& rooms, const QList<PendingJoin>& joins);

// A join waits long once it has been open this many seconds.
inline constexpr qint64 knockWaitingLongSeconds = 180;

bool isClosedJoin(const PendingJoin& join);
// The catalog key of a knocking row's note line at `nowSeconds`.
QString knockNoteKey(const PendingJoin& join, qint64 nowSeconds);
// Only a closed join with the text it was made with can knock again.
bool canKnockAgain(const PendingJoin& join);

// The unread badge: none below 1, the count up to 99, then "99+".
QString unreadBadgeText(qint64 count);

// Which notification prompt the list asks for: the normal one once a room exists, else the knock
// prompt while a knocking join is still open.
enum class PushPrompt { none, normal, knock };
PushPrompt pushPromptFor(bool hasRooms, const QList<PendingJoin>& knocking);

inline const QString pushPromptedKey = QStringLiteral("push_prompted");
inline const QString pushPromptedKnockKey = QStringLiteral("push_prompted_knock");
// The preference key to mark before `prompt` is shown, or none when it must not show.
std::optional<QString> pushPromptKeyToMark(PushPrompt prompt, const Preferences& prefs);

// What the join sheet does with a join's answer or failure: close (then open the room, or show
// a snack bar), or stay with an error under the code field. Keys are catalog keys.
struct JoinEffect {
    enum Kind { openRoom, closeWithSnack, codeError } kind = codeError;
    QString key;    // the snack bar's or the error's catalog key
    QString roomId; // openRoom
    bool operator==(const JoinEffect&) const = default;
};
struct JoinOutcome;
// `hadQuiz`: the text carried a quiz answer.
JoinEffect joinResultEffect(const std::optional<JoinOutcome>& outcome, bool hadQuiz);
JoinEffect joinFailureEffect(std::exception_ptr failure);

} // namespace zeltavo
