/*
 * Checks the rules behind the rooms list and the join sheet as plain function calls, with no
 * window or server. Each test loops over a table of inputs and expected results, and SCOPED_TRACE
 * names the row that failed. The push prompt test also needs a preferences file per row, because
 * its second rule reads what was stored earlier. Notes and join effects are compared by message
 * key, so the tables hold no translated text.
 */
#include "features/rooms/rooms_rules.h"

#include "pending_join_rows.h"

#include "core/api/api_errors.h"
#include "core/api/http_client.h"
#include "data/chat_repository/chat_repository.h"
#include "platform/settings_preferences.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace zeltavo;

namespace {

Room room(const char* id) {
    Room r;
    r.id = QString::fromLatin1(id);
    r.name = r.id;
    return r;
}

// The defaults give an open join without an invite code, so a row spells out a status, time or
// code only where its rule depends on them.
PendingJoin join(const char* requestId, const char* roomId, const char* status = "waiting",
                 qint64 createdAt = 0, std::optional<QString> inviteCode = std::nullopt) {
    return test::pendingJoin(requestId, roomId, status, createdAt, std::move(inviteCode));
}

QStringList requestIds(const QList<PendingJoin>& joins) {
    QStringList ids;
    for (const PendingJoin& j : joins)
        ids << j.requestId;
    return ids;
}

// Knocking rows are the joins of no listed room, in the joins' own order, whatever their status.
TEST(KnockingRows, AreTheJoinsOfNoListedRoomInTheirOrder) {
    // The rooms stand out of order (c, a, d, b), so a result sorted by room would fail the first
    // case. With a and b listed, r2 and r4 drop out and r1, r3 stay in place; r3 is closed and is
    // kept just like an open one.
    const QList<PendingJoin> joins{join("r1", "c"), join("r2", "a"), join("r3", "d", "closed"),
                                   join("r4", "b")};
    const struct {
        const char* what;
        QList<Room> rooms;
        QStringList expected;
    } cases[] = {
        {"no rooms (or not loaded)", {}, {"r1", "r2", "r3", "r4"}},
        {"two rooms listed", {room("a"), room("b")}, {"r1", "r3"}},
        {"a closed join's room listed", {room("d")}, {"r1", "r2", "r4"}},
        {"every room listed", {room("a"), room("b"), room("c"), room("d")}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(requestIds(knockingJoins(c.rooms, joins)), c.expected);
    }
}

// The note line: waiting long from 180 s on; a closed join says whether it can knock again.
TEST(KnockingRows, NoteLineAndTapFollowStatusAgeAndStoredText) {
    // A fixed time in seconds makes the ages exact. A join made at now - 179 is one second short
    // of the limit and keeps the plain note, now - 180 is the first to count as long, and now + 60
    // gives an age of -60, which stays below the limit.
    const qint64 now = 1'700'000'000;
    const struct {
        const char* what;
        PendingJoin join;
        const char* note;
        bool canKnock;
    } cases[] = {
        {"just made", join("r", "x", "waiting", now), "pendingJoinNote", false},
        {"179 s old", join("r", "x", "waiting", now - 179), "pendingJoinNote", false},
        {"180 s old", join("r", "x", "waiting", now - 180), "pendingJoinWaitingNote", false},
        {"an hour old, with a code", join("r", "x", "waiting", now - 3600, QStringLiteral("abcd2345")),
         "pendingJoinWaitingNote", false},
        {"from the future (clock moved)", join("r", "x", "waiting", now + 60), "pendingJoinNote", false},
        {"closed with its text", join("r", "x", "closed", now - 10, QStringLiteral("abcd2345")),
         "pendingJoinClosedNote", true},
        {"closed long ago with its text", join("r", "x", "closed", now - 9999, QStringLiteral("abcd2345")),
         "pendingJoinClosedNote", true},
        {"closed without a text", join("r", "x", "closed", now - 10), "pendingJoinClosedIdleNote", false},
        {"another status counts as open", join("r", "x", "entering", now - 200), "pendingJoinWaitingNote",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(knockNoteKey(c.join, now), QString::fromLatin1(c.note));
        // canKnockAgain gets no time, so age cannot matter to it. It takes both a closed status
        // and a stored code: the hour-old open join has the code but is refused, and so is the
        // closed one without it.
        EXPECT_EQ(canKnockAgain(c.join), c.canKnock);
    }
}

// The edges are the point: 99 is the last exact number and 100 the first to read 99+, while 0 and
// below give an empty text, which stands for no badge.
TEST(UnreadBadge, CountsUpTo99ThenCapsAndHidesBelowOne) {
    const struct {
        qint64 count;
        const char* text;
    } cases[] = {{-3, ""}, {0, ""}, {1, "1"}, {9, "9"}, {99, "99"}, {100, "99+"}, {123456, "99+"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(unreadBadgeText(c.count), QString::fromLatin1(c.text));
    }
}

// Which prompt is asked for, and which key is marked before it shows: the normal prompt at most
// once ever; the knock prompt once, and never after the normal one was marked.
TEST(PushPromptRule, PicksThePromptAndTheKeyToMark) {
    QTemporaryDir dir;
    const struct {
        const char* what;
        bool hasRooms;
        QList<PendingJoin> knocking;
        // Three states matter: an empty optional leaves the key out of the file, false is written
        // but counts as not asked yet, and true blocks the prompt.
        std::optional<bool> prompted;
        std::optional<bool> promptedKnock;
        PushPrompt prompt;
        // Empty when the prompt was picked but must not show again. With rooms and a stored true
        // the expected prompt is still normal, yet no key comes back.
        std::optional<QString> key;
    } cases[] = {
        {"nothing at all", false, {}, {}, {}, PushPrompt::none, {}},
        {"rooms, never asked", true, {}, {}, {}, PushPrompt::normal, pushPromptedKey},
        {"rooms, asked before", true, {}, true, {}, PushPrompt::normal, {}},
        {"rooms, stored false", true, {}, false, {}, PushPrompt::normal, pushPromptedKey},
        {"rooms, only the knock prompt shown", true, {}, {}, true, PushPrompt::normal, pushPromptedKey},
        {"rooms win over knocking", true, {join("r", "x")}, {}, {}, PushPrompt::normal, pushPromptedKey},
        {"a waiting knock", false, {join("r", "x")}, {}, {}, PushPrompt::knock, pushPromptedKnockKey},
        {"a waiting knock after a closed one",
         false,
         {join("q", "y", "closed"), join("r", "x")},
         {},
         {},
         PushPrompt::knock,
         pushPromptedKnockKey},
        {"only closed knocks", false, {join("r", "x", "closed")}, {}, {}, PushPrompt::none, {}},
        {"knock prompt shown before", false, {join("r", "x")}, {}, true, PushPrompt::knock, {}},
        {"normal prompt confirmed before", false, {join("r", "x")}, true, {}, PushPrompt::knock, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new file for each row (p1.ini, p2.ini and so on) keeps a key stored by one row from
        // deciding the next.
        SettingsPreferences prefs(dir.filePath(QStringLiteral("p%1.ini").arg(++n)));
        if (c.prompted)
            prefs.setBool(pushPromptedKey, *c.prompted);
        if (c.promptedKnock)
            prefs.setBool(pushPromptedKnockKey, *c.promptedKnock);
        // pushPromptFor sees no preferences and picks by rooms and open joins alone; whether that
        // prompt was used up is left to pushPromptKeyToMark, which takes its result.
        const PushPrompt prompt = pushPromptFor(c.hasRooms, c.knocking);
        EXPECT_EQ(prompt, c.prompt);
        EXPECT_EQ(pushPromptKeyToMark(prompt, prefs), c.key);
    }
}

// The join's answers and failures: close and open the room, close with a snack bar, or stay
// with an error under the code field.
TEST(JoinOutcomeRule, AnswersAndFailuresMapToTheSheetsEffect) {
    Room joined = room("r9");
    const struct {
        const char* what;
        std::optional<JoinOutcome> outcome;
        bool quiz;
        JoinEffect effect;
    } answers[] = {
        {"no invite with this code", std::nullopt, false, {JoinEffect::codeError, "inviteCodeNoRoom", {}}},
        {"no invite, with a quiz", std::nullopt, true, {JoinEffect::codeError, "inviteCodeNoRoom", {}}},
        {"let in at once", JoinOutcome{false, joined}, false, {JoinEffect::openRoom, {}, "r9"}},
        {"let in at once after a quiz", JoinOutcome{false, joined}, true, {JoinEffect::openRoom, {}, "r9"}},
        {"request pending",
         JoinOutcome{true, std::nullopt},
         false,
         {JoinEffect::closeWithSnack, "inviteAccepted", {}}},
        {"answer sent",
         JoinOutcome{true, std::nullopt},
         true,
         {JoinEffect::closeWithSnack, "quizAnswerSent", {}}},
    };
    for (const auto& c : answers) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(joinResultEffect(c.outcome, c.quiz), c.effect);
    }

    const struct {
        const char* what;
        // An exception_ptr lets one table hold unrelated exception types, and even a thrown int,
        // without throwing in the test.
        std::exception_ptr failure;
        JoinEffect effect;
    } failures[] = {
        {"quiz required",
         std::make_exception_ptr(QuizRequired()),
         {JoinEffect::codeError, "quizNeedsLink", {}}},
        {"already pending",
         std::make_exception_ptr(InviteRejected(InviteRejectReason::alreadyPending)),
         {JoinEffect::closeWithSnack, "inviteAccepted", {}}},
        {"expired",
         std::make_exception_ptr(InviteRejected(InviteRejectReason::expired)),
         {JoinEffect::codeError, "inviteExpired", {}}},
        {"full",
         std::make_exception_ptr(InviteRejected(InviteRejectReason::full)),
         {JoinEffect::codeError, "inviteFull", {}}},
        {"server error",
         std::make_exception_ptr(HttpError(500, QByteArray("{}"), {})),
         {JoinEffect::codeError, "connectionUnstable", {}}},
        {"no network",
         std::make_exception_ptr(HttpError(HttpFailure::Connection, QStringLiteral("down"))),
         {JoinEffect::codeError, "connectionUnstable", {}}},
        {"join closed meanwhile",
         std::make_exception_ptr(JoinClosed()),
         {JoinEffect::codeError, "connectionUnstable", {}}},
        {"anything else",
         std::make_exception_ptr(std::runtime_error("x")),
         {JoinEffect::codeError, "connectionUnstable", {}}},
        {"not even an exception",
         std::make_exception_ptr(42),
         {JoinEffect::codeError, "connectionUnstable", {}}},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.what);
        // alreadyPending is the one failure here that closes the sheet, with the same message as a
        // fresh pending request. An unknown failure falls back to connectionUnstable and stays in
        // the sheet.
        EXPECT_EQ(joinFailureEffect(c.failure), c.effect);
    }
}

} // namespace
