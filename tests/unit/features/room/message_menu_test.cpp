/*
 * Checks which rows a message's menu offers and which text the pinned banner shows. The first two
 * tests are tables over plain functions: facts, rooms and lookups go in, rows or text come out.
 * The last one runs a PinnedBannerController on the database of an offline container. Its lookup
 * hook is a coroutine that waits on one timer per sequence, so the test decides when each answer
 * arrives and can let an old one come in late.
 */
#include "core/config.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "data/db/app_database.h"
#include "features/room/message_menu_rules.h"
#include "features/room/pinned_banner_controller.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "offline_container.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "run_task.h"

#include <QCoroSignal>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <map>

using namespace zeltavo;
using zeltavo::test::runTask;
using zeltavo::test::waitUntil;

namespace {

using A = MessageAction;

// Keeps the row order, so the tables check the order of the menu as well as its members. Labels
// and the danger flag are dropped here and checked separately.
QList<A> actionsOf(const QList<MessageMenuRow>& rows) {
    QList<A> out;
    for (const MessageMenuRow& r : rows)
        out.append(r.action);
    return out;
}

TEST(MessageMenuRowsTest, RowsFollowTheirConditions) {
    // The facts are filled by position. {false, false, true, true, false, true} is an owner's own
    // message that is pinned, which gives like, reply, unpin, copy and remove.
    struct Case {
        const char* name;
        MessageMenuFacts facts;
        QList<A> rows;
    };
    // sticker, ended, owner, mine, liked, pinned
    const std::vector<Case> cases = {
        {"another member's text", {false, false, false, false, false, false}, {A::like, A::reply, A::copy}},
        {"liked: the heart row unlikes",
         {false, false, false, false, true, false},
         {A::unlike, A::reply, A::copy}},
        {"own text", {false, false, false, true, false, false}, {A::like, A::reply, A::copy, A::remove}},
        {"an owner on another message pins",
         {false, false, true, false, false, false},
         {A::like, A::reply, A::pin, A::copy}},
        {"an owner on the pinned one unpins",
         {false, false, true, true, false, true},
         {A::like, A::reply, A::unpin, A::copy, A::remove}},
        {"a member sees no pin row on the pinned one",
         {false, false, false, false, false, true},
         {A::like, A::reply, A::copy}},
        {"a sticker is not copied", {true, false, false, true, false, false}, {A::like, A::reply, A::remove}},
        {"ended: only copy of an own text", {false, true, true, true, true, true}, {A::copy}},
        {"ended: nothing for a sticker", {true, true, true, true, false, false}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(actionsOf(messageMenuRows(c.facts)), c.rows);
    }
    // An own, liked text: the heart row comes first and remove comes last, so first() and last()
    // reach the two fields that actionsOf drops.
    const QList<MessageMenuRow> liked = messageMenuRows({false, false, false, true, true, false});
    EXPECT_EQ(liked.first().labelKey, QStringLiteral("reactionUnlike"));
    EXPECT_TRUE(liked.last().danger);
    // `delete` is a C++ keyword and can't be an enumerator, so the string differs from the
    // identifier here.
    EXPECT_EQ(messageActionName(A::remove), QStringLiteral("delete"));
}

const QString roomId = QStringLiteral("11111111-1111-4111-8111-111111111111");

// A deleted message has no content at all, while an empty body still gives a payload with an empty
// text; the pinned cases below use both. The body goes into the JSON unescaped, so it must not
// hold quotes or backslashes.
Message text(qint64 seq, const QString& body, bool deleted = false) {
    Message m;
    m.roomId = roomId;
    m.seq = seq;
    m.serverId = QStringLiteral("s%1").arg(seq);
    m.senderId = QStringLiteral("ann");
    m.clientMsgId = QStringLiteral("c%1").arg(seq);
    if (!deleted)
        m.contentJson = QStringLiteral(R"({"v":1,"payload":{"type":"text","text":"%1"}})").arg(body);
    m.deleted = deleted;
    // Time grows with the sequence, so sorting by either gives the same order.
    m.insertedAt = 1'700'000'000 + seq;
    return m;
}

// The pin and its stored copy are set independently: a case can have a copy without a pin, or a
// pin without a copy.
Room pinnedRoom(std::optional<qint64> seq, std::optional<QString> json) {
    Room r;
    r.id = roomId;
    r.name = QStringLiteral("club");
    r.pinnedSeq = seq;
    r.pinnedMessageJson = std::move(json);
    return r;
}

// The copy carries its own sequence, which has to equal the pin's before its text may be shown; a
// case below stores sequence 4 under pin 5 and gets no text.
const QString storedFive =
    QStringLiteral(R"({"seq":5,"content":{"v":1,"payload":{"type":"text","text":"stored"}}})");

TEST(PinnedTextTest, TheListThenTheLookupThenTheStoredCopy) {
    // `lookup` is the sequence last asked for with its answer, and `lookUp` is the sequence that
    // should be asked for next, or null when no new lookup is due.
    struct Case {
        const char* name;
        std::optional<Room> room;
        QList<Message> list;
        PinnedLookup lookup;
        std::optional<QString> text;
        std::optional<qint64> lookUp;
    };
    // A listed message settles the result even when it is deleted. Otherwise a lookup counts only
    // if it was for the current pin: with pin 5 and a lookup of 4, "four" is ignored, the stored
    // copy shows and 5 is asked for. An answered lookup without a message falls back to the stored
    // copy and isn't repeated.
    const std::vector<Case> cases = {
        {"no room", std::nullopt, {}, {}, std::nullopt, std::nullopt},
        {"nothing pinned",
         pinnedRoom(std::nullopt, storedFive),
         {text(5, "listed")},
         {},
         std::nullopt,
         std::nullopt},
        {"in the list",
         pinnedRoom(5, storedFive),
         {text(6, "six"), text(5, "listed")},
         {},
         QStringLiteral("listed"),
         std::nullopt},
        {"deleted in the list, though the stored copy has it",
         pinnedRoom(5, storedFive),
         {text(5, "", true)},
         {},
         std::nullopt,
         std::nullopt},
        {"not listed: the stored copy while the lookup starts",
         pinnedRoom(5, storedFive),
         {text(6, "six")},
         {},
         QStringLiteral("stored"),
         5},
        {"the lookup found it",
         pinnedRoom(5, storedFive),
         {},
         {5, text(5, "looked up")},
         QStringLiteral("looked up"),
         std::nullopt},
        {"the lookup found nothing: the stored copy",
         pinnedRoom(5, storedFive),
         {},
         {5, std::nullopt},
         QStringLiteral("stored"),
         std::nullopt},
        {"a lookup of an older pin starts a new one",
         pinnedRoom(5, storedFive),
         {},
         {4, text(4, "four")},
         QStringLiteral("stored"),
         5},
        {"a stored copy of another sequence",
         pinnedRoom(5, QStringLiteral(R"({"seq":4,"content":{"payload":{"type":"text","text":"x"}}})")),
         {},
         {5, std::nullopt},
         std::nullopt,
         std::nullopt},
        {"a stored copy marked deleted",
         pinnedRoom(5, QStringLiteral(
                           R"({"seq":5,"deleted":true,"content":{"payload":{"type":"text","text":"x"}}})")),
         {},
         {5, std::nullopt},
         std::nullopt,
         std::nullopt},
        {"a corrupt stored copy hides the banner",
         pinnedRoom(5, QStringLiteral("{\"seq\":5,")),
         {},
         {5, std::nullopt},
         std::nullopt,
         std::nullopt},
        {"an empty body hides it",
         pinnedRoom(5, std::nullopt),
         {text(5, "")},
         {},
         std::nullopt,
         std::nullopt},
    };
    const AppLocalizations l = lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PinnedText got = pinnedTextOf(c.room, c.list, c.lookup, l);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.lookUp, c.lookUp);
    }
}

// The banner's lookups answer when the test says so.
struct BannerFixture : test::OfflineContainer {
    BannerFixture()
        : OfflineContainer(Session(QStringLiteral("00000000-0000-4000-8000-000000000001"),
                                   QStringLiteral("00000000-0000-4000-8000-000000000002"),
                                   QStringLiteral("mina"), QStringLiteral("token"))) {}
    // Members are destroyed in reverse order, so without this the gates, answers and asked list
    // would go before the banner, whose hook uses all three.
    ~BannerFixture() { banner.reset(); }
    void open() {
        banner = std::make_unique<PinnedBannerController>();
        // The hook is set before the root and the room id, so the first lookup already goes
        // through it.
        PinnedBannerController::Hooks hooks;
        hooks.messageAt = [this](QString, qint64 seq) -> QCoro::Task<std::optional<Message>> {
            asked.append(seq);
            // operator[] builds the timer in place. A map node keeps its address, so this pointer
            // stays good when the gate of a later pin is added during the wait.
            QTimer* gate = &gates[seq];
            gate->setSingleShot(true);
            // Nothing here starts the timer: the lookup stays suspended until the test calls
            // start(0) on its gate.
            auto opening = qCoro(gate, &QTimer::timeout);
            co_await std::move(opening);
            // value() gives a default-built Message for an unknown sequence, not an empty
            // optional, so each pin a test uses needs an entry in `answers`.
            co_return answers.value(seq);
        };
        banner->setHooksForTesting(std::move(hooks));
        banner->setRoot(root.get());
        banner->setRoomId(roomId);
    }
    // Writes just the room row and doesn't touch the banner, which has to notice the new pin
    // through the database.
    void pin(qint64 seq, const QString& json) {
        runTask(providers->db()->upsertRoom(pinnedRoom(seq, json).toCompanion()));
    }

    std::unique_ptr<PinnedBannerController> banner;
    std::map<qint64, QTimer> gates;
    QHash<qint64, Message> answers;
    // Filled in call order, so a repeated lookup would show up as a duplicate.
    QList<qint64> asked;
};

TEST(PinnedBannerTest, ALateAnswerOfAnOlderPinIsDropped) {
    BannerFixture f;
    // The stored copy and the looked-up message have different texts, so the banner's text tells
    // which of the two it came from.
    f.pin(3, QStringLiteral(R"({"seq":3,"content":{"payload":{"type":"text","text":"three stored"}}})"));
    f.answers.insert(3, text(3, "three"));
    f.answers.insert(4, text(4, "four"));
    f.open();
    ASSERT_TRUE(waitUntil([&] { return f.banner->text() == QStringLiteral("three stored"); }));
    EXPECT_EQ(f.asked, QList<qint64>{3});

    // The pin moves on while the first lookup still runs.
    f.pin(4, QStringLiteral(R"({"seq":4,"content":{"payload":{"type":"text","text":"four stored"}}})"));
    ASSERT_TRUE(waitUntil([&] { return f.banner->text() == QStringLiteral("four stored"); }));
    EXPECT_EQ(f.asked, (QList<qint64>{3, 4}));
    // Pin 3's answer is let through only now, when the room already points at 4.
    f.gates[3].start(0);
    // The text must stay as it is, and a wait for that would hold at once. Waiting until both zero
    // timers have fired gives the late answer a turn of the event loop to do its damage before the
    // check.
    QTimer settle;
    settle.setSingleShot(true);
    settle.start(0);
    ASSERT_TRUE(waitUntil([&] { return !f.gates[3].isActive() && !settle.isActive(); }));
    EXPECT_EQ(f.banner->text(), QStringLiteral("four stored"));

    // The answer for the current pin does replace its stored copy.
    f.gates[4].start(0);
    ASSERT_TRUE(waitUntil([&] { return f.banner->text() == QStringLiteral("four"); }));
    // One lookup per pinned sequence.
    EXPECT_EQ(f.asked, (QList<qint64>{3, 4}));
    EXPECT_TRUE(f.banner->shown());
    f.banner->toggle();
    EXPECT_TRUE(f.banner->expanded());
}

} // namespace
