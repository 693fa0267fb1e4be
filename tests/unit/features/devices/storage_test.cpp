/*
 * Tests the storage screen in two layers: storageRows and storageTotal on fixed tables, then
 * StorageController on a FakeCache whose coroutine hooks work on a map in memory. A confirmed
 * clear changes that map and the controller measures again, so the new figures come from the cache
 * and not from the test. The cache also logs questions, clears and loads, which gives the tests
 * something to wait for when the page itself does not change. Its flags are read when a hook runs,
 * so they are set before the call they should affect.
 */
#include "core/l10n/app_localizations.h"
#include "features/devices/storage_controller.h"
#include "platform/error.h"
#include "run_task.h"

#include <QAbstractItemModelTester>
#include <gtest/gtest.h>

#include <deque>
#include <memory>

using namespace zeltavo;
using zeltavo::test::waitUntil;

namespace {

const QString me = QStringLiteral("me");
const QString roomA = QStringLiteral("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const QString roomB = QStringLiteral("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
const QString roomC = QStringLiteral("cccccccc-cccc-4ccc-8ccc-cccccccccccc");
const QString gone = QStringLiteral("dddddddd-dddd-4ddd-8ddd-dddddddddddd");

AppLocalizations english() {
    return lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")));
}
// Looks a text up by its key; a key the catalog does not know gives an empty string.
QString say(const char* key) {
    return english().message(QString::fromLatin1(key)).value_or(QString());
}

Room room(const QString& id, const char* name, std::optional<QString> alias = std::nullopt) {
    Room r;
    r.id = id;
    r.name = QString::fromLatin1(name);
    r.localAlias = std::move(alias);
    return r;
}
Member member(const QString& roomId, const QString& userId, const char* nickname) {
    Member m;
    m.roomId = roomId;
    m.userId = userId;
    m.nickname = QString::fromLatin1(nickname);
    return m;
}

// Built from the ids above, so it has to stay below them. The padded alias and the empty name are
// there to make the title rules visible.
const QList<Room> rooms{room(roomA, "Trip", QStringLiteral("  Our trip ")), room(roomB, ""),
                        room(roomC, "Work")};
const QList<Member> members{member(roomB, me, "Me"), member(roomB, QStringLiteral("u2"), "Ann"),
                            member(roomA, QStringLiteral("u3"), "Bo")};

TEST(StorageRows, LargestFirstUnderTheirNamesAndLeftRoomsUnderTheirLabel) {
    // Sizes count in steps of 1024: 5,000,000 / 1,048,576 is 4.77, shown as 4.8MB, and 2048 is
    // 2KB, while 700 stays in bytes. The last id is in no room of the list.
    const QMap<QString, qint64> usage{{roomA, 2048}, {roomB, 5'000'000}, {roomC, 2048}, {gone, 700}};
    const QList<StorageRow> rows = storageRows(usage, rooms, members, me, english());
    const struct {
        QString roomId;
        QString title;
        const char* size;
    } expected[] = {
        {roomB, QStringLiteral("Ann"), "4.8MB"},    // no name: the other members'
        {roomA, QStringLiteral("Our trip"), "2KB"}, // the trimmed alias; ties by id
        {roomC, QStringLiteral("Work"), "2KB"},
        {gone, say("storageLeftRoomLabel"), "700B"},
    };
    // Stops here on a wrong count, because the loop indexes expected by row.
    ASSERT_EQ(rows.size(), std::size(expected));
    for (int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].roomId, expected[i].roomId);
        EXPECT_EQ(rows[i].title, expected[i].title);
        EXPECT_EQ(rows[i].sizeText, QLatin1String(expected[i].size));
    }
    // The left room counts too, which makes 5,004,796 bytes.
    EXPECT_EQ(storageTotal(usage), 2048 + 5'000'000 + 2048 + 700);
    EXPECT_EQ(storageTotal({}), 0);
}

// A cache the test changes by hand, with the confirmation answered as told.
struct FakeCache {
    QMap<QString, qint64> usage;
    bool failUsage = false;
    bool failClear = false;
    bool confirms = true;
    // Title keys of the questions, in the order they were asked, whatever the answer was.
    QStringList asked;
    // Room ids in the order they were cleared, with "*" for clearing everything.
    QStringList cleared;
    int loads = 0;

    // The hooks keep a pointer to this cache, so it must outlive the controller; the tests declare
    // it first for that reason.
    StorageController::Hooks hooks() {
        StorageController::Hooks h;
        h.usage = [this]() -> QCoro::Task<QMap<QString, qint64>> {
            // Counted before the possible failure, so a load that throws can be awaited as well.
            ++loads;
            if (failUsage)
                throw IoError(QStringLiteral("cannot measure"));
            QMap<QString, qint64> copy = usage; // co_return would move from the member
            co_return copy;
        };
        h.members = []() -> QCoro::Task<QList<Member>> {
            QList<Member> copy = members;
            co_return copy;
        };
        // The id is taken by value, so the coroutine owns its copy. A failure is thrown before
        // anything is logged or removed, which leaves the figures untouched.
        h.clearRoom = [this](QString id) -> QCoro::Task<> {
            if (failClear)
                throw IoError(QStringLiteral("cannot delete"));
            cleared.append(id);
            usage.remove(id);
            co_return;
        };
        h.clearAll = [this]() -> QCoro::Task<> {
            if (failClear)
                throw IoError(QStringLiteral("cannot delete"));
            cleared.append(QStringLiteral("*"));
            usage.clear();
            co_return;
        };
        h.confirm = [this](QString titleKey) -> QCoro::Task<bool> {
            // Logged before the answer is given, so a declined question can be waited for too.
            asked.append(titleKey);
            co_return confirms;
        };
        h.rooms = [] { return rooms; };
        h.ownUserId = [] { return std::optional<QString>(me); };
        h.catalog = [this] { return &catalog; };
        return h;
    }
    AppLocalizations catalog = english();
};

QStringList titles(const StorageController& screen) {
    QStringList out;
    for (const StorageRow& row : screen.rows()->rows())
        out.append(row.title);
    return out;
}

TEST(StorageScreen, ClearsARoomOrAllAfterAskingAndShowsTheNewFigures) {
    FakeCache cache;
    cache.usage = {{roomA, 3000}, {roomC, 9000}, {gone, 100}};
    StorageController screen(cache.hooks());
    // Checks the model's signals through every reload and clear below and aborts on an
    // inconsistency.
    QAbstractItemModelTester tester(screen.rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    // Constructing the controller does not load anything; that takes a call to reload().
    EXPECT_FALSE(screen.loaded());
    screen.reload();
    ASSERT_TRUE(waitUntil([&] { return screen.loaded(); }));
    EXPECT_FALSE(screen.empty());
    // 3000 + 9000 + 100 is 12,100 bytes, or 11.8KB, and is shown without a decimal.
    EXPECT_EQ(screen.totalText(), QStringLiteral("12KB"));
    EXPECT_EQ(titles(screen), (QStringList{"Work", "Our trip", say("storageLeftRoomLabel")}));

    // Declined: nothing cleared, nothing reloaded.
    cache.confirms = false;
    screen.clear(roomC);
    // The question is the only trace a declined clear leaves, so that is what the test waits for.
    ASSERT_TRUE(waitUntil([&] { return cache.asked.size() == 1; }));
    EXPECT_EQ(cache.asked.front(), QStringLiteral("storageClearRoomConfirmTitle"));
    EXPECT_TRUE(cache.cleared.isEmpty());
    EXPECT_EQ(cache.loads, 1);

    // A room that is no longer here is cleared like any other.
    cache.confirms = true;
    screen.clear(gone);
    // The row disappears through the measuring that follows a successful clear, which is the
    // second load.
    ASSERT_TRUE(waitUntil([&] { return screen.rows()->count() == 2; }));
    EXPECT_EQ(cache.cleared, QStringList{gone});
    EXPECT_EQ(screen.totalText(), QStringLiteral("12KB")); // 11.7KB rounds up
    EXPECT_EQ(titles(screen), (QStringList{"Work", "Our trip"}));

    // A failing clear or reload leaves the page as it was.
    cache.failClear = true;
    screen.clear(roomA);
    // The third question, after the declined one and the one for the left room.
    ASSERT_TRUE(waitUntil([&] { return cache.asked.size() == 3; }));
    cache.failClear = false;
    cache.failUsage = true;
    screen.reload();
    // The third load: the first reload, the one after clearing the left room, and this failing
    // one. The failed clear adds none.
    ASSERT_TRUE(waitUntil([&] { return cache.loads == 3; }));
    EXPECT_EQ(screen.rows()->count(), 2);
    EXPECT_EQ(screen.totalText(), QStringLiteral("12KB"));

    // All of it: the page says there is nothing kept.
    cache.failUsage = false;
    // An empty id means every room; it gets a question of its own and goes to the clearAll hook.
    screen.clear(QString());
    ASSERT_TRUE(waitUntil([&] { return screen.empty(); }));
    EXPECT_EQ(cache.asked.last(), QStringLiteral("storageClearAllConfirmTitle"));
    EXPECT_EQ(cache.cleared.last(), QStringLiteral("*"));
    EXPECT_EQ(screen.rows()->count(), 0);
}

TEST(StorageScreen, AFailedFirstLoadKeepsTheSpinner) {
    FakeCache cache;
    cache.failUsage = true;
    StorageController screen(cache.hooks());
    screen.reload();
    ASSERT_TRUE(waitUntil([&] { return cache.loads == 1; }));
    // The counter rises before the hook throws, so pending events are handled first to let the
    // failure reach the controller.
    QCoreApplication::processEvents();
    EXPECT_FALSE(screen.loaded());
    // Nothing has been measured yet, so the page may not claim that nothing is stored.
    EXPECT_FALSE(screen.empty());
}

} // namespace
