/*
 * Checks the two models behind the rooms screen: the list of rooms and the rows for joins that are
 * still pending. The tests change the source data, then compare the roles of the rows and count
 * the signals, because a needless repaint or a reset counts as a failure even when the text is
 * right. Time is fixed or moved by hand, and a fake timer replaces the real one, so nothing waits.
 * A model tester runs beside both models and aborts on signals that do not fit their contents.
 */
#include "features/rooms/knocking_model.h"
#include "features/rooms/rooms_list_model.h"

#include "pending_join_rows.h"

#include "core/l10n/app_localizations.h"
#include "features/shared/display_helpers.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <map>

using namespace zeltavo;

namespace {

// The catalog is static because the fixture hands its address to the model, which may read it at
// any time during a test.
const AppLocalizations& english() {
    static const AppLocalizations catalog = lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")));
    return catalog;
}

Room room(const char* id, const char* name, std::optional<qint64> activity, const char* preview = nullptr) {
    Room r;
    r.id = QString::fromLatin1(id);
    r.name = QString::fromUtf8(name);
    r.lastActivityAt = activity;
    // Without a preview argument the field stays unset, which is different from an empty preview
    // text.
    if (preview)
        r.lastMessagePreview = QString::fromUtf8(preview);
    return r;
}

Member member(const char* roomId, const char* userId, const char* nickname) {
    Member m;
    m.roomId = QString::fromLatin1(roomId);
    m.userId = QString::fromLatin1(userId);
    m.nickname = QString::fromUtf8(nickname);
    return m;
}

const qint64 noon = QDateTime(QDate(2026, 3, 10), QTime(12, 0), QTimeZone::utc()).toSecsSinceEpoch();

struct RoomsFixture {
    RoomsFixture() {
        RoomsListModel::Inputs in;
        in.rooms = &rooms;
        in.unreads = &unreads;
        in.catalog = [] { return &english(); };
        in.ownUserId = [] { return std::optional<QString>(QStringLiteral("me")); };
        // Creates the members model on the first lookup and returns the same one afterwards.
        // Lookups are counted so a test can tell whether the list asked for a room's members at
        // all.
        in.members = [this](const QString& roomId) {
            ++memberLookups[roomId];
            auto& model = members[roomId];
            if (!model)
                model = std::make_shared<MembersModel>();
            return model;
        };
        in.clock.zone = QTimeZone::utc();
        // The clock stands at 13:00 UTC, one hour after noon, so times in the list do not depend
        // on the day or zone of the test run.
        in.clock.now = [] { return QDateTime::fromSecsSinceEpoch(noon + 3600, QTimeZone::utc()); };
        list = std::make_unique<RoomsListModel>(std::move(in));
        tester = std::make_unique<QAbstractItemModelTester>(
            list.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    QString at(int row, int role) const { return list->data(list->index(row), role).toString(); }

    // The order of declaration matters: the list holds pointers to rooms and unreads, and the
    // tester holds one to the list. Destruction runs backwards, so the tester goes first and the
    // sources last.
    RoomsModel rooms;
    UnreadCountsStream unreads;
    std::map<QString, std::shared_ptr<MembersModel>> members;
    std::map<QString, int> memberLookups;
    std::unique_ptr<RoomsListModel> list;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

// A new message in a room lower down moves that row to the top and changes it: one move and one
// change reach the list, never a reset, and the row shows the new preview.
TEST(RoomsListModel, ANewMessageIsOneMoveAndOneChange) {
    RoomsFixture f;
    f.rooms.applyRows({room("a", "Alpha", noon, "hi"), room("b", "Beta", noon - 60, "yo"),
                       room("c", "Gamma", noon - 120, "hey")});
    ASSERT_EQ(f.list->rowCount(), 3);

    QSignalSpy moved(f.list.get(), &QAbstractItemModel::rowsMoved);
    QSignalSpy changed(f.list.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(f.list.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(f.list.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(f.list.get(), &QAbstractItemModel::modelReset);
    // Gamma goes from row 2 to row 0 with a new preview and time. The other two keep their
    // contents and their relative order, so they must cause no signals.
    f.rooms.applyRows({room("c", "Gamma", noon + 10, "new one"), room("a", "Alpha", noon, "hi"),
                       room("b", "Beta", noon - 60, "yo")});

    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(inserted.count() + removed.count() + reset.count(), 0);
    EXPECT_EQ(f.at(0, RoomsListModel::RoomIdRole), QStringLiteral("c"));
    EXPECT_EQ(f.at(0, RoomsListModel::PreviewRole), QStringLiteral("new one"));

    // Rooms joined and left pass through as inserts and removals.
    f.rooms.applyRows({room("d", "Delta", noon + 20), room("c", "Gamma", noon + 10, "new one")});
    EXPECT_EQ(f.list->rowCount(), 2);
    EXPECT_EQ(reset.count(), 0);
}

// What a row shows: the name (the members' names for an unnamed room), the time only with an
// activity time, the badge from the unread counts (a change repaints only the badge's row).
TEST(RoomsListModel, RowsShowNameTimeAndBadge) {
    // The name of the second room is two spaces. It must count as unnamed, just as an empty name
    // would.
    RoomsFixture f;
    f.rooms.applyRows(
        {room("a", "Alpha", noon), room("u", "  ", noon - 60), room("q", "Quiet", std::nullopt)});

    EXPECT_EQ(f.at(0, RoomsListModel::DisplayNameRole), QStringLiteral("Alpha"));
    EXPECT_EQ(f.at(0, RoomsListModel::TimeRole),
              formatListTime(QDateTime::fromSecsSinceEpoch(noon), english(),
                             LocalClock{QTimeZone::utc(), [] {
                                            return QDateTime::fromSecsSinceEpoch(noon + 3600,
                                                                                 QTimeZone::utc());
                                        }}));
    // Without this, the comparison above would also pass if the formatter and the row both gave an
    // empty string.
    EXPECT_FALSE(f.at(0, RoomsListModel::TimeRole).isEmpty());
    EXPECT_EQ(f.at(2, RoomsListModel::TimeRole), QString()) << "no activity time, no time";
    EXPECT_EQ(f.at(2, RoomsListModel::PreviewRole), roomPreviewText(std::nullopt, english()));
    // Uses count instead of the index operator, which would insert an entry for the room and so
    // falsify later checks.
    EXPECT_EQ(f.memberLookups.count(QStringLiteral("a")), 0u) << "a named room needs no members";
    ASSERT_EQ(f.memberLookups[QStringLiteral("u")], 1);

    QSignalSpy changed(f.list.get(), &QAbstractItemModel::dataChanged);
    f.members[QStringLiteral("u")]->applyRows(
        {member("u", "me", "Me"), member("u", "p1", "Mina"), member("u", "p2", "Otto")});
    // The members arrive after the row exists, so its name has to update through one change on row
    // 1. My own member is left out of the name.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 1);
    EXPECT_EQ(f.at(1, RoomsListModel::DisplayNameRole), QStringLiteral("Mina, Otto"));

    changed.clear();
    // The steps build on each other, and repainted counts the rows whose badge differs from the
    // step before. In the second, the 3 is unchanged and only the 100 is new, shown as "99+". In
    // the third, an explicit 0 equals a missing count, so just the change from 3 to 99 repaints.
    // Clearing the counts repaints the two rows that had a badge.
    const struct {
        QMap<QString, qint64> counts;
        QStringList badges;
        int repainted;
    } steps[] = {
        {{{QStringLiteral("a"), 3}}, {"3", "", ""}, 1},
        {{{QStringLiteral("a"), 3}, {QStringLiteral("q"), 100}}, {"3", "", "99+"}, 1},
        {{{QStringLiteral("a"), 99}, {QStringLiteral("q"), 100}, {QStringLiteral("u"), 0}},
         {"99", "", "99+"},
         1},
        {{}, {"", "", ""}, 2},
    };
    for (const auto& s : steps) {
        changed.clear();
        f.unreads.setValue(s.counts);
        QStringList badges;
        for (int row = 0; row < 3; ++row)
            badges << f.at(row, RoomsListModel::BadgeRole);
        EXPECT_EQ(badges, s.badges);
        EXPECT_EQ(changed.count(), s.repainted);
    }

    // Once named, the room lets go of its members.
    f.rooms.applyRows(
        {room("a", "Alpha", noon), room("u", "Named now", noon - 60), room("q", "Quiet", std::nullopt)});
    // The one remaining reference is the fixture's own map entry, so the list has dropped its
    // share of the members model.
    EXPECT_EQ(f.members[QStringLiteral("u")].use_count(), 1);
}

// A fake repeating timer: the test fires it; it counts how many were made.
struct Timers {
    KnockingModel::RepeatTimer factory() {
        return [this](std::chrono::milliseconds interval, std::function<void()> tick) {
            EXPECT_EQ(interval, KnockingModel::repaintInterval);
            ++made;
            auto holder = std::make_unique<QObject>();
            // The tick is stored under the address of the holder object and erased when that is
            // destroyed. The size of ticks is therefore the number of timers alive, while made
            // only grows.
            ticks[holder.get()] = std::move(tick);
            QObject::connect(holder.get(), &QObject::destroyed, [this](QObject* gone) { ticks.erase(gone); });
            return holder;
        };
    }
    void fireAll() {
        // Works on a copy, because a tick may make the model drop a timer, which would erase an
        // entry from the map during the loop.
        const auto copy = ticks;
        for (const auto& [_, tick] : copy)
            tick();
    }
    int made = 0;
    std::map<QObject*, std::function<void()>> ticks;
};

PendingJoin pending(const char* requestId, const char* roomId, const char* status, qint64 createdAt,
                    std::optional<QString> roomName = std::nullopt) {
    return test::pendingJoin(requestId, roomId, status, createdAt, std::nullopt, std::move(roomName));
}

// An open join's row repaints on its own minute timer, so its note turns to "waiting long" without
// any new data; a new status makes the timer again, closing drops it, and a row whose room gets
// listed goes away with its timer.
TEST(KnockingModel, OpenRowsRepaintOnTheirOwnTimer) {
    // The model reads this variable through a reference, so the test moves time by assigning to
    // it. It and the timers are declared before the model and so outlive it.
    qint64 now = noon;
    Timers timers;
    KnockingModel model([&now] { return now; }, timers.factory());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setFallbackTitle(QStringLiteral("Invited chat"));
    const auto note = [&](int row) {
        return model.data(model.index(row), KnockingModel::NoteKeyRole).toString();
    };

    // The first join is 100 seconds old at the start and still shows the ordinary note. The second
    // has no room name, so its title comes from the fallback set above.
    const QList<PendingJoin> joins{pending("r1", "x", "waiting", noon - 100, QStringLiteral("Book club")),
                                   pending("r2", "y", "closed", noon - 100)};
    model.update({}, joins);
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.data(model.index(0), KnockingModel::TitleRole).toString(), QStringLiteral("Book club"));
    EXPECT_EQ(model.data(model.index(1), KnockingModel::TitleRole).toString(),
              QStringLiteral("Invited chat"));
    EXPECT_EQ(timers.made, 1) << "a closed row has no timer";
    EXPECT_EQ(model.runningTimers(), 1);
    EXPECT_EQ(note(0), QStringLiteral("pendingJoinNote"));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    now = noon + 80; // 180 s after it was made
    // No update is called here. The changed note must come from the tick alone, and only for row
    // 0, since the closed row has no timer.
    timers.fireAll();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 0);
    EXPECT_EQ(note(0), QStringLiteral("pendingJoinWaitingNote"));

    // The same data again keeps the timer; another open status makes a new one.
    model.update({}, joins);
    EXPECT_EQ(timers.made, 1);
    QList<PendingJoin> entering = joins;
    // Waiting and entering are both open, yet the timer is replaced: two have been made and one is
    // alive.
    entering[0].status = QStringLiteral("entering");
    model.update({}, entering);
    EXPECT_EQ(timers.made, 2);
    EXPECT_EQ(timers.ticks.size(), 1u) << "the old timer stopped";

    QList<PendingJoin> closed = joins;
    closed[0].status = QStringLiteral("closed");
    model.update({}, closed);
    EXPECT_EQ(model.runningTimers(), 0);
    EXPECT_TRUE(timers.ticks.empty());

    // Reopened under a new request id: a new row with its own timer.
    model.update({}, {pending("r3", "x", "waiting", noon), joins[1]});
    EXPECT_EQ(timers.made, 3);

    Room listed;
    listed.id = QStringLiteral("x");
    // Room x now appears among the listed rooms, so its pending row must go even though the join
    // itself is still passed in. The row left over is r2, the closed one.
    model.update({listed}, {pending("r3", "x", "waiting", noon), joins[1]});
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_EQ(model.data(model.index(0), KnockingModel::ClosedRole).toBool(), true);
    EXPECT_TRUE(timers.ticks.empty()) << "the listed room's row went with its timer";
}

} // namespace
