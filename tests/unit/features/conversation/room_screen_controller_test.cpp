/*
 * Runs the room screen's controller against a real provider container and a database in a
 * temporary directory, and checks its read marker, push registration, drafts, title and sealed
 * bar. The fixture wires the container, root controller, navigator and lifecycle together, seeds
 * rows and opens the controller, and the tests then look at the stored rows and the controller's
 * properties. Database changes reach the controller asynchronously, so an expected change is
 * polled for, while a test that expects no change first lets pending work finish. Drafts and the
 * API host are static state, which the fixture resets around each test.
 */
#include "core/config.h"
#include "core/push_service.h"
#include "data/db/app_database.h"
#include "features/composer/room_drafts.h"
#include "features/conversation/room_screen_controller.h"
#include "features/shell/app_lifecycle.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "run_task.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::runTask;
using zeltavo::test::waitUntil;

namespace {

// The signed-in user. The helper below sends as ann, so the messages it makes come from somebody
// else.
const Session mina(QStringLiteral("00000000-0000-4000-8000-000000000001"),
                   QStringLiteral("00000000-0000-4000-8000-000000000002"), QStringLiteral("mina"),
                   QStringLiteral("token"));
const QString roomId = QStringLiteral("11111111-1111-4111-8111-111111111111");
const QString ann = QStringLiteral("22222222-2222-4222-8222-222222222222");

// Ids and time are derived from seq, so rows stay unique and time order agrees with seq order: seq
// 2 becomes s2, c2 and 1700000002. The payload goes in as raw JSON, which lets a test store
// handshakes and reactions.
Message textMessage(qint64 seq, const QString& payload = QStringLiteral(R"({"type":"text","text":"hi"})")) {
    Message m;
    m.roomId = roomId;
    m.seq = seq;
    m.serverId = QStringLiteral("s%1").arg(seq);
    m.senderId = ann;
    m.clientMsgId = QStringLiteral("c%1").arg(seq);
    m.contentJson = QStringLiteral(R"({"v":1,"payload":%1})").arg(payload);
    m.insertedAt = 1'700'000'000 + seq;
    return m;
}

// A real container on a database in a temp dir; nothing listens at the API host, so the
// repository stays offline and the read marker only moves the stored positions.
struct RoomFixture {
    RoomFixture() {
        // A static setting, so it is in place before the container is built and is taken back in
        // the destructor.
        Config::overrideHostForTesting(QStringLiteral("localhost:1"));
        ProvidersOptions options;
        options.initialSession = mina;
        options.prefs = std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini")));
        options.secureStore = std::make_shared<MemorySecureStore>();
        options.directories = std::make_shared<RootedDirectories>(dir.path());
        providers = std::make_unique<Providers>(std::move(options));
        root = std::make_unique<RootController>(*providers, navigator, RootController::Hooks{});
        // Each screen name counts as existing, so a request for a page goes through without its
        // QML.
        navigator.setScreenLookupForTesting([](const QString&) { return true; });
        navigator.setReady(true);
        // The controller gets this same object in open(), so it starts as the page in front until
        // a case puts otherPage there.
        navigator.setCurrentPage(&page);
        root->setLifecycle(&lifecycle);
        // Text kept by an earlier test would otherwise appear in this test's composer.
        RoomDrafts::clearAll();
    }
    // The shutdown runs to its end while the members are still alive; the container and its
    // directory are destroyed only after this body.
    ~RoomFixture() {
        runTask(providers->shutdown());
        Config::overrideHostForTesting(std::nullopt);
    }
    // Each write is waited for, so the rows are stored when this returns. It may also be called
    // after open(), to let the rows arrive while the screen is up. myRead is the position from
    // which the marker starts.
    void seed(QList<Message> messages, qint64 myRead = 0) {
        Room room;
        room.id = roomId;
        room.name = QStringLiteral("Book club");
        room.myLastReadSeq = myRead;
        runTask(providers->db()->upsertRoom(room.toCompanion()));
        for (const Message& m : messages)
            runTask(providers->db()->upsertMessage(m.toCompanion()));
    }
    // The room id is set last, with the root and the page already in place. The caller owns the
    // controller, and destroying it is how the tests leave the room.
    std::unique_ptr<RoomScreenController> open() {
        auto c = std::make_unique<RoomScreenController>();
        c->setRoot(root.get());
        c->setPage(&page);
        c->setRoomId(roomId);
        return c;
    }
    // Waits until the controller has the room and `count` items, then lets the database run
    // everything asked of it so far.
    void settle(RoomScreenController& c, int count) {
        // A failed ASSERT returns from this helper only, and the calling test goes on to its next
        // line.
        ASSERT_TRUE(waitUntil([&] { return c.hasRoom() && c.list()->count() == count; }));
        // The rows are not used. The query is there to be waited for: a marker write asked for
        // earlier has run by then, so a check that the position did not move means something.
        runTask(providers->db()->allRooms());
    }
    // Without a row for the room the result is -1, which cannot be mistaken for a stored position
    // of 0.
    qint64 storedRead() {
        for (const Room& room : runTask(providers->db()->allRooms()))
            if (room.id == roomId)
                return room.myLastReadSeq;
        return -1;
    }

    // Members are destroyed in reverse order: the root controller goes before the navigator and
    // the container it was given, and the directory is removed last, after the database in it.
    QTemporaryDir dir;
    std::unique_ptr<Providers> providers;
    Navigator navigator;
    std::unique_ptr<RootController> root;
    AppLifecycle lifecycle;
    // Plain objects are enough as pages, because the tests only tell one from the other.
    QObject page;
    QObject otherPage;
};

} // namespace

// The newest watched message counts, shown or not: a room of handshakes and reactions is empty
// on screen and still read up to its newest.
TEST(RoomReadMarker, MarksTheNewestOfTheWholeListWhileInFront) {
    // Neither row is drawn, since one is a handshake and the other a reaction. The position still
    // has to go from 0 to 2, the seq of the newest row.
    RoomFixture f;
    f.seed({textMessage(1, QStringLiteral(R"({"type":"mls_handshake"})")),
            textMessage(2, QStringLiteral(R"({"reaction":{"target_seq":1,"action":"add"}})"))});
    const auto c = f.open();
    ASSERT_TRUE(waitUntil([&] { return f.storedRead() == 2; }));
    EXPECT_TRUE(c->showEmpty());
}

// Each way the page is not in front stops the marker; coming back marks what arrived meanwhile.
TEST(RoomReadMarker, StopsBehindPagesSheetsAndInTheBackground) {
    struct Case {
        const char* name;
        std::function<void(RoomFixture&)> leave;
        std::function<void(RoomFixture&)> back;
    };
    // Lives outside the fixtures because two lambdas share it by reference: leaving stores the
    // token of the opened sheet and coming back closes the sheet with it.
    int sheetToken = 0;
    const Case cases[] = {
        {"another page on top", [](RoomFixture& f) { f.navigator.setCurrentPage(&f.otherPage); },
         [](RoomFixture& f) { f.navigator.setCurrentPage(&f.page); }},
        {"a sheet over the page",
         [&sheetToken](RoomFixture& f) {
             // The spy has to exist before the sheet is opened, or the signal that carries the
             // token would be missed.
             QSignalSpy requested(&f.navigator, &Navigator::sheetRequested);
             auto opening = f.navigator.openSheet(QStringLiteral("AnySheet"));
             Q_UNUSED(opening);
             ASSERT_EQ(requested.size(), 1);
             sheetToken = requested.at(0).at(0).toInt();
         },
         [&sheetToken](RoomFixture& f) { f.navigator.sheetClosed(sheetToken, {}); }},
        {"the window hidden",
         [](RoomFixture& f) { f.lifecycle.update(Qt::ApplicationActive, QWindow::Hidden); },
         [](RoomFixture& f) { f.lifecycle.update(Qt::ApplicationActive, QWindow::Windowed); }},
        {"the app in the background",
         [](RoomFixture& f) { f.lifecycle.update(Qt::ApplicationHidden, QWindow::Windowed); },
         [](RoomFixture& f) { f.lifecycle.update(Qt::ApplicationActive, QWindow::Windowed); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoomFixture f;
        f.seed({textMessage(1)});
        const auto screen = f.open();
        // The marker must be seen working first. Otherwise a position that stays put later could
        // just mean that it never started.
        ASSERT_TRUE(waitUntil([&] { return f.storedRead() == 1; }));

        c.leave(f);
        runTask(f.providers->db()->upsertMessage(textMessage(2).toCompanion()));
        // Once both items are in the list the controller knows of message 2, so the unchanged
        // position below is a decision and not a matter of being early.
        f.settle(*screen, 2);
        EXPECT_EQ(f.storedRead(), 1);

        // No new message arrives here; the return alone has to move the position from 1 to 2.
        c.back(f);
        EXPECT_TRUE(waitUntil([&] { return f.storedRead() == 2; }));
    }
}

// A desktop window behind another one is still in front of the user: only pausing stops reading.
TEST(RoomReadMarker, AWindowThatOnlyLostTheFocusKeepsReading) {
    RoomFixture f;
    f.seed({textMessage(1)});
    const auto screen = f.open();
    ASSERT_TRUE(waitUntil([&] { return f.storedRead() == 1; }));
    // Differs from the background case above only in the application state: Inactive keeps the
    // marker going, Hidden stops it.
    f.lifecycle.update(Qt::ApplicationInactive, QWindow::Windowed);
    runTask(f.providers->db()->upsertMessage(textMessage(2).toCompanion()));
    EXPECT_TRUE(waitUntil([&] { return f.storedRead() == 2; }));
}

TEST(RoomReadMarker, NeverMovesBackFromAFurtherPosition) {
    RoomFixture f;
    // The stored position 5 is ahead of the newest loaded message, 2. Marking that message as read
    // would take it back, so it has to stay 5.
    f.seed({textMessage(1), textMessage(2)}, 5);
    const auto c = f.open();
    f.settle(*c, 2);
    EXPECT_EQ(f.storedRead(), 5);
}

TEST(RoomScreen, RegistersTheRoomWithThePushServiceWhileOpen) {
    RoomFixture f;
    f.seed({textMessage(1)});
    auto c = f.open();
    EXPECT_EQ(f.providers->push()->currentRoom(), roomId);
    // Destroying the controller is what takes the room away from the push service.
    c.reset();
    EXPECT_EQ(f.providers->push()->currentRoom(), std::nullopt);
}

// Blank text removes an older draft instead of leaving it: with "older draft" stored, typing only
// spaces, a newline and a tab leaves nothing behind. Other text is kept with its outer spaces.
TEST(RoomScreen, DraftsKeepTheTextAsTypedAndDropBlankOnes) {
    struct Case {
        QString typed;
        std::optional<QString> kept;
    } cases[] = {
        {QStringLiteral("  see you at 8  "), QStringLiteral("  see you at 8  ")},
        {QStringLiteral("   \n\t "), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        RoomFixture f;
        f.seed({});
        // Has to come after the fixture, whose constructor clears all drafts.
        RoomDrafts::keep(roomId, QStringLiteral("older draft"));
        {
            // The inner block destroys the screen before the stored draft is looked at, as when
            // the user leaves the room.
            const auto screen = f.open();
            EXPECT_EQ(screen->composerText(), QStringLiteral("older draft"));
            screen->setComposerText(c.typed);
        }
        EXPECT_EQ(RoomDrafts::peek(roomId), c.kept) << c.typed.toStdString();
        const auto again = f.open();
        EXPECT_EQ(again->composerText(), c.kept.value_or(QString()));
    }
}

// The screen is opened before its row exists. Until then the title is empty and asking for details
// requests no page; the same call works once the row has arrived.
TEST(RoomScreen, TitleAndDetailsWaitForTheRoomRow) {
    RoomFixture f;
    QSignalSpy pushed(&f.navigator, &Navigator::pageRequested);
    const auto c = f.open();
    EXPECT_EQ(c->title(), QString());
    c->openDetail();
    EXPECT_EQ(pushed.size(), 0);
    f.seed({textMessage(1)});
    ASSERT_TRUE(waitUntil([&] { return c->hasRoom(); }));
    EXPECT_EQ(c->title(), QStringLiteral("Book club"));
    c->openDetail();
    ASSERT_EQ(pushed.size(), 1);
    EXPECT_EQ(pushed.at(0).at(0).toString(), QStringLiteral("RoomDetailScreen"));
}

TEST(RoomScreen, EndedMembershipShowsTheSealedBar) {
    RoomFixture f;
    const auto c = f.open();
    // While the row loads the composer shows.
    EXPECT_FALSE(c->ended());
    // The row is stored after the screen is open, so the controller has to follow the change and
    // not just read the state once.
    Room room;
    room.id = roomId;
    room.membershipEnded = true;
    runTask(f.providers->db()->upsertRoom(room.toCompanion()));
    EXPECT_TRUE(waitUntil([&] { return c->ended(); }));
}
