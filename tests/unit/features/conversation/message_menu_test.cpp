/*
 * Checks three connected things: which rows a message's menu offers, which text the pinned banner
 * shows, and what a menu choice leads to. The first two are plain functions, so tables of facts
 * and expected results cover them without a database. The controllers run on an offline container
 * instead: a test writes rows to the database, waits until the watching side has caught up, then
 * acts. No interface is present, so the test plays it, by opening timers that hold back lookups
 * and by closing sheets with a chosen answer.
 */
#include "core/config.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "data/chat_repository/chat_repository.h"
#include "data/db/app_database.h"
#include "features/conversation/message_menu_controller.h"
#include "features/conversation/message_menu_rules.h"
#include "features/conversation/pinned_banner_controller.h"
#include "features/conversation/room_screen_controller.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "offline_container.h"
#include "platform/clipboard.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "run_task.h"

#include <QCoroSignal>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <map>

using namespace zeltavo;
using zeltavo::test::runTask;
using zeltavo::test::waitUntil;

namespace {

using A = MessageAction;

// Keeps the order of the rows, so one comparison checks both which actions are offered and where
// they stand.
QList<A> actionsOf(const QList<MessageMenuRow>& rows) {
    QList<A> out;
    for (const MessageMenuRow& r : rows)
        out.append(r.action);
    return out;
}

TEST(MessageMenuRowsTest, RowsFollowTheirConditions) {
    struct Case {
        const char* name;
        // Filled by position in the order named above the table, so a field added or moved in the
        // facts silently changes what these rows mean.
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
    // Own and liked gives unlike, reply, copy and remove, so first() is the heart row and last()
    // the removal. The table compares actions only; label and danger mark are checked here.
    const QList<MessageMenuRow> liked = messageMenuRows({false, false, false, true, true, false});
    EXPECT_EQ(liked.first().labelKey, QStringLiteral("reactionUnlike"));
    EXPECT_TRUE(liked.last().danger);
    EXPECT_EQ(messageActionName(A::remove), QStringLiteral("delete"));
}

const QString roomId = QStringLiteral("11111111-1111-4111-8111-111111111111");

// The body goes into the JSON unescaped, so a quote or backslash in it would make the content
// invalid. For example, text(5, "listed") yields the ids s5 and c5 and the time 1'700'000'005.
Message text(qint64 seq, const QString& body, bool deleted = false) {
    Message m;
    m.roomId = roomId;
    m.seq = seq;
    m.serverId = QStringLiteral("s%1").arg(seq);
    m.senderId = QStringLiteral("ann");
    m.clientMsgId = QStringLiteral("c%1").arg(seq);
    // A deleted message keeps its sequence and ids but gets no content, which is how the tests
    // tell "deleted" from "not there".
    if (!deleted)
        m.contentJson = QStringLiteral(R"({"v":1,"payload":{"type":"text","text":"%1"}})").arg(body);
    m.deleted = deleted;
    // Time grows with the sequence, so sorting by either gives the same order.
    m.insertedAt = 1'700'000'000 + seq;
    return m;
}

// The pinned sequence and the stored copy are set independently, so a test can pair a pin with no
// copy, with a copy of another sequence, or a copy with no pin.
Room pinnedRoom(std::optional<qint64> seq, std::optional<QString> json) {
    Room r;
    r.id = roomId;
    r.name = QStringLiteral("club");
    r.pinnedSeq = seq;
    r.pinnedMessageJson = std::move(json);
    return r;
}

// The word "stored" appears in no listed or looked-up message for sequence 5, so the resulting
// text reveals which source it came from.
const QString storedFive =
    QStringLiteral(R"({"seq":5,"content":{"v":1,"payload":{"type":"text","text":"stored"}}})");

TEST(PinnedTextTest, TheListThenTheLookupThenTheStoredCopy) {
    struct Case {
        const char* name;
        std::optional<Room> room;
        QList<Message> list;
        // The sequence that was asked for and what was found. An empty one means no lookup has
        // been made yet; a sequence without a message means it was made and found nothing.
        PinnedLookup lookup;
        std::optional<QString> text;
        // The sequence to look up next, or nothing when no lookup is needed. With 5 pinned and a
        // finished lookup of 4, the stored text is shown and 5 is expected here; with a finished
        // lookup of 5 this stays empty, even if it found nothing, so it isn't repeated.
        std::optional<qint64> lookUp;
    };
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
    // The banner has to go while the gates and answers are still alive, because its hook uses them
    // through this. Left to member order, they would be destroyed before it.
    ~BannerFixture() { banner.reset(); }
    // The hook is set before the root and room, so no lookup can start without it.
    void open() {
        banner = std::make_unique<PinnedBannerController>();
        PinnedBannerController::Hooks hooks;
        // Notes the request at once, then stays suspended until the gate of that sequence fires.
        // Put the answer in before opening the gate: a missing key gives a default message, not an
        // empty result.
        hooks.messageAt = [this](QString, qint64 seq) -> QCoro::Task<std::optional<Message>> {
            asked.append(seq);
            // Indexing creates the timer on first use. The pointer is kept across the suspension,
            // which works because a std::map does not move its elements when another sequence is
            // added.
            QTimer* gate = &gates[seq];
            // A single-shot timer turns inactive after firing, which lets the test see that the
            // gate has opened.
            gate->setSingleShot(true);
            auto opening = qCoro(gate, &QTimer::timeout);
            co_await std::move(opening);
            co_return answers.value(seq);
        };
        banner->setHooksForTesting(std::move(hooks));
        banner->setRoot(root.get());
        banner->setRoomId(roomId);
    }
    // Writes only the room row; the banner is not told directly and has to notice the change
    // itself. Callers therefore wait for its text afterwards.
    void pin(qint64 seq, const QString& json) {
        runTask(providers->db()->upsertRoom(pinnedRoom(seq, json).toCompanion()));
    }

    std::unique_ptr<PinnedBannerController> banner;
    std::map<qint64, QTimer> gates;
    QHash<qint64, Message> answers;
    // In order of asking, with repeats kept, so it shows both which lookups ran and that none ran
    // twice.
    QList<qint64> asked;
};

// Two lookups overlap here and the older one ends first. Stored and looked-up texts differ for
// both pins, so each stage of the banner can be told apart by its text.
TEST(PinnedBannerTest, ALateAnswerOfAnOlderPinIsDropped) {
    BannerFixture f;
    f.pin(3, QStringLiteral(R"({"seq":3,"content":{"payload":{"type":"text","text":"three stored"}}})"));
    f.answers.insert(3, text(3, "three"));
    f.answers.insert(4, text(4, "four"));
    f.open();
    // Gate 3 is still closed, so this text can only come from the stored copy.
    ASSERT_TRUE(waitUntil([&] { return f.banner->text() == QStringLiteral("three stored"); }));
    EXPECT_EQ(f.asked, QList<qint64>{3});

    // The pin moves on while the first lookup still runs.
    f.pin(4, QStringLiteral(R"({"seq":4,"content":{"payload":{"type":"text","text":"four stored"}}})"));
    ASSERT_TRUE(waitUntil([&] { return f.banner->text() == QStringLiteral("four stored"); }));
    EXPECT_EQ(f.asked, (QList<qint64>{3, 4}));
    f.gates[3].start(0);
    // That nothing changes can't be waited for directly. This second zero timer is started after
    // the gate, so once both have fired the late answer has had its turn in the event loop before
    // the text is checked.
    QTimer settle;
    settle.setSingleShot(true);
    settle.start(0);
    ASSERT_TRUE(waitUntil([&] { return !f.gates[3].isActive() && !settle.isActive(); }));
    // Neither "three", which would be the stale answer, nor "four", whose gate is still closed.
    EXPECT_EQ(f.banner->text(), QStringLiteral("four stored"));

    f.gates[4].start(0);
    ASSERT_TRUE(waitUntil([&] { return f.banner->text() == QStringLiteral("four"); }));
    // One lookup per pinned sequence.
    EXPECT_EQ(f.asked, (QList<qint64>{3, 4}));
    EXPECT_TRUE(f.banner->shown());
    // One toggle is enough to expand it, so the banner starts out collapsed.
    f.banner->toggle();
    EXPECT_TRUE(f.banner->expanded());
}

// The menus over a real offline container: what each choice does through the repository.
// Made before the container, which is handed the clipboard.
struct ClipboardHolder {
    std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();
};

// Bases are built in the order listed, before any member. Were the clipboard a member here, or the
// bases swapped, the container would be handed a pointer that does not exist yet.
struct MenuFixture : ClipboardHolder, test::OfflineContainer {
    // Static because it is called while the bases are still being built, when there is no complete
    // fixture to call it on.
    static RootController::Hooks withClipboard(std::shared_ptr<MemoryClipboard> clipboard) {
        RootController::Hooks hooks;
        hooks.clipboard = std::move(clipboard);
        return hooks;
    }
    MenuFixture() : OfflineContainer(mina, withClipboard(clipboard)) {
        // Requests for sheets and snacks are only recorded. A sheet stays open, and the menu's
        // task stays suspended, until a test closes it by its token.
        QObject::connect(&navigator, &Navigator::sheetRequested,
                         [this](int token, const QString& name, const QVariantMap& args) {
                             sheets.append({token, name, args});
                         });
        QObject::connect(&navigator, &Navigator::snackRequested,
                         [this](const QString& t) { snacks.append(t); });
    }
    // The menus hold a plain pointer to the screen, so they go first. Both go before the recorded
    // lists and the container they work on.
    ~MenuFixture() {
        menus.reset();
        screen.reset();
    }
    // Writes the room, the user's own membership and the messages before any controller exists,
    // then builds the controllers and waits for the data. The role decides whether the menu may
    // offer a pin row.
    void seed(const QList<Message>& messages, const QString& role) {
        runTask(providers->db()->upsertRoom(pinnedRoom(std::nullopt, std::nullopt).toCompanion()));
        Member own;
        own.roomId = roomId;
        own.userId = mina.userId();
        own.nickname = QStringLiteral("mina");
        own.role = role;
        runTask(providers->db()->upsertMember(own.toCompanion()));
        for (const Message& m : messages)
            runTask(providers->db()->upsertMessage(m.toCompanion()));
        screen = std::make_unique<RoomScreenController>();
        screen->setRoot(root.get());
        screen->setRoomId(roomId);
        menus = std::make_unique<MessageMenuController>();
        menus->setRoot(root.get());
        menus->setRoomId(roomId);
        menus->setScreen(screen.get());
        // Without this wait a menu could open before its message or the user's role is loaded.
        // With no messages the size check holds at once, and the member and room checks do the
        // waiting. A failure here leaves only seed(), not the calling test.
        ASSERT_TRUE(waitUntil([&] {
            return providers->messages(roomId)->rows().size() == messages.size() &&
                   !providers->members(roomId)->rows().isEmpty() && providers->room(roomId)->value();
        }));
    }
    // Answers the newest sheet with `choice`.
    void choose(const QString& choice) {
        ASSERT_FALSE(sheets.isEmpty());
        // Earlier sheets stay in the list, so a second menu in the same test is answered through
        // its own token.
        navigator.sheetClosed(sheets.last().token, choice);
    }
    // Reads the newest sheet, so one must have been requested before this is called.
    QStringList menuActions() const {
        QStringList out;
        for (const QVariant& row : sheets.last().args.value("rows").toList())
            out.append(row.toMap().value("action").toString());
        return out;
    }
    // Takes the first result of a fresh watch, so each call gives the outbox as it is now and can
    // be polled inside waitUntil.
    QList<PendingMessage> outbox() { return runTask(providers->db()->watchPending(roomId)->first()); }

    struct Sheet {
        int token;
        QString name;
        QVariantMap args;
    };
    static inline const Session mina{QStringLiteral("00000000-0000-4000-8000-000000000001"),
                                     QStringLiteral("00000000-0000-4000-8000-000000000002"),
                                     QStringLiteral("mina"), QStringLiteral("token")};
    std::unique_ptr<RoomScreenController> screen;
    std::unique_ptr<MessageMenuController> menus;
    QList<Sheet> sheets;
    QStringList snacks;
};

// A reaction is a message of its own, with its own sequence, that points at its target. The raw
// string leaves the heart as JSON escapes, which are decoded only when the content is parsed.
Message heartFrom(const QString& sender, qint64 seq, qint64 target) {
    Message m = text(seq, "x");
    m.senderId = sender;
    m.contentJson =
        QStringLiteral(
            R"({"v":1,"payload":{"type":"text","text":"\u2764\ufe0f","reaction":{"target_seq":%1,"action":"add"}}})")
            .arg(target);
    return m;
}

// Each block has its own fixture, so no sheet, snack or waiting message carries over to the next.
TEST(MessageMenuControllerTest, EachChoiceGoesThroughTheRepository) {
    {
        SCOPED_TRACE("a deleted message has no menu");
        MenuFixture f;
        f.seed({text(1, "", true)}, QStringLiteral("owner"));
        // Can be run straight to its end because no sheet opens; with one open, it would wait for
        // an answer that nobody gives.
        runTask(f.menus->runMessageMenu(1));
        EXPECT_TRUE(f.sheets.isEmpty());
    }
    {
        SCOPED_TRACE("liked: unliking queues a removal with the catalog's text");
        MenuFixture f;
        f.seed({text(1, "Picnic"), heartFrom(MenuFixture::mina.userId(), 2, 1)}, QStringLiteral("member"));
        // The menu offers "unlike" only once the heart has been counted as the user's own reaction
        // to message 1.
        ASSERT_TRUE(waitUntil([&] { return f.screen->list() && f.screen->list()->reactionsOf(1); }));
        // The task runs up to its first wait as soon as it is called, so the sheet is already
        // recorded on the next line. It is kept and finished after the answer is given.
        auto running = f.menus->runMessageMenu(1);
        ASSERT_EQ(f.sheets.size(), 1);
        // Only the first five characters are compared: the number, a space, the dot and a space.
        EXPECT_EQ(f.sheets.last().args.value("heading").toString().left(5), QStringLiteral("#1 \u00B7 "));
        EXPECT_EQ(f.menuActions(), (QStringList{"unlike", "reply", "copy"}));
        f.choose(QStringLiteral("unlike"));
        runTask(std::move(running));
        ASSERT_TRUE(waitUntil([&] { return f.outbox().size() == 1; }));
        const QString queued = f.outbox().first().contentJson;
        EXPECT_TRUE(queued.contains(QStringLiteral(R"("text":"Unlike")"))) << queued.toStdString();
        EXPECT_TRUE(queued.contains(QStringLiteral(R"("action":"remove")"))) << queued.toStdString();
    }
    {
        SCOPED_TRACE("an owner's pin that fails says the connection is unstable");
        MenuFixture f;
        f.seed({text(1, "Picnic")}, QStringLiteral("owner"));
        auto running = f.menus->runMessageMenu(1);
        EXPECT_EQ(f.menuActions(), (QStringList{"like", "reply", "pin", "copy"}));
        // The container is offline, so the pin can't get through and the failure path is taken.
        f.choose(QStringLiteral("pin"));
        runTask(std::move(running));
        EXPECT_EQ(f.snacks, QStringList{f.providers->locale().catalog().connectionUnstable()});
    }
    {
        SCOPED_TRACE("copy and reply take the one-line text");
        MenuFixture f;
        Message photo = text(1, "x");
        // An image has no text of its own, so the copied text must come from the catalog.
        photo.contentJson = QStringLiteral(R"({"v":1,"payload":{"type":"image","url":"m/1","w":4,"h":3}})");
        f.seed({photo}, QStringLiteral("member"));
        auto copying = f.menus->runMessageMenu(1);
        f.choose(QStringLiteral("copy"));
        runTask(std::move(copying));
        const QString photoText = f.providers->locale().catalog().previewPhoto();
        EXPECT_EQ(f.clipboard->text(), photoText);
        // Attached after the copy has finished, so the count covers the reply alone.
        QSignalSpy replied(f.menus.get(), &MessageMenuController::replyRequested);
        auto replying = f.menus->runMessageMenu(1);
        f.choose(QStringLiteral("reply"));
        runTask(std::move(replying));
        ASSERT_EQ(replied.size(), 1);
        EXPECT_EQ(replied.at(0).at(0).toLongLong(), 1);
        EXPECT_EQ(replied.at(0).at(1).toString(), photoText);
    }
    {
        SCOPED_TRACE("deleting an own message asks first; declined, nothing happens");
        MenuFixture f;
        Message own = text(1, "mine");
        own.senderId = MenuFixture::mina.userId();
        f.seed({own}, QStringLiteral("member"));
        auto running = f.menus->runMessageMenu(1);
        EXPECT_EQ(f.menuActions(), (QStringList{"like", "reply", "copy", "delete"}));
        f.choose(QStringLiteral("delete"));
        // The same task goes on to open a second sheet, so it must not be awaited to its end
        // before that one is answered.
        ASSERT_TRUE(waitUntil([&] { return f.sheets.size() == 2; }));
        EXPECT_EQ(f.sheets.last().name, QStringLiteral("ZConfirmSheet"));
        // The confirmation is answered with a boolean, not with the name of an action, so choose()
        // does not fit.
        f.navigator.sheetClosed(f.sheets.last().token, false);
        runTask(std::move(running));
        EXPECT_TRUE(f.snacks.isEmpty());
        // Read back from the database, which shows that the row itself is untouched and not just
        // that no snack appeared.
        EXPECT_FALSE(runTask(f.providers->db()->messageAt(roomId, 1))->deleted);
    }
    {
        SCOPED_TRACE("a waiting message is discarded without asking");
        MenuFixture f;
        f.seed({}, QStringLiteral("member"));
        runTask(f.providers->repo()->sendText(roomId, QStringLiteral("waiting")));
        ASSERT_EQ(f.outbox().size(), 1);
        // A waiting message is found by its client id, the id it has in the outbox.
        auto running = f.menus->runPendingMenu(f.outbox().first().clientMsgId);
        EXPECT_EQ(f.sheets.last().name, QStringLiteral("PendingMenuSheet"));
        f.choose(QStringLiteral("discard"));
        runTask(std::move(running));
        ASSERT_TRUE(waitUntil([&] { return f.outbox().isEmpty(); }));
        // Still only the menu's own sheet, so no confirmation was requested.
        EXPECT_EQ(f.sheets.size(), 1);
    }
}

} // namespace
