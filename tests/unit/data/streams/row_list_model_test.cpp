/*
 * Checks that the list models turn a new result into small row signals instead of a reset, so that
 * views can keep their place. A test fills a model with applyRows, attaches signal spies, applies
 * a second list and compares both the rows and the number of signals. Rows are matched by key, the
 * id for rooms and the sequence number for messages: an equal key with other contents is a change,
 * a key that is gone is a removal. Qt's model tester watches along and aborts on an inconsistent
 * signal.
 */
#include "data/streams/row_models.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <ostream>

using namespace zeltavo;

namespace {

// Rooms named by one letter; a trailing "'" marks the same room with other contents.
QList<Room> rooms(const char* spec) {
    QList<Room> list;
    // Skipping empty parts makes "" an empty list and not a list with one nameless room.
    for (const QString& word : QString::fromLatin1(spec).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        Room room;
        room.id = word.left(1);
        room.name = word;
        list.append(room);
    }
    return list;
}

int rowOf(const RoomsModel& model, const QString& id) {
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.rows().at(row).id == id)
            return row;
    return -1;
}

// Reads the names through data() as a view would, which checks the role path apart from rows(). It
// relies on the name role being Qt::UserRole + 2.
QString render(const RoomsModel& model) {
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.data(model.index(row), Qt::UserRole + 2).toString();
    return names.join(QLatin1Char(' '));
}

} // namespace

// Every transition is applied as removals, moves, inserts and changes: the model tester checks
// each signal against the rows, no reset happens, and a kept row's persistent index follows it.
TEST(RowListModel, AppliesEachResultWithoutAReset) {
    struct Case {
        const char* from;
        const char* to;
        int inserts, removes, moves, changes; // signals expected, -1: any number
    };
    // Neighbouring rows share one signal. "a b c d" to "a' b' c d'" has the changed runs a-b and
    // d, so two changes; "x a y c z" has three separate insertions. A full reversal of five rows
    // keeps one in place and moves four. In the case with -1 the removal, the insertion and the
    // change are fixed, while the number of moves is left open.
    const Case cases[] = {
        {"", "a b c", 1, 0, 0, 0},
        {"a b c", "", 0, 1, 0, 0},
        {"a b c", "a b c", 0, 0, 0, 0},
        {"a b c", "a b' c", 0, 0, 0, 1},
        {"a b c d", "a' b' c d'", 0, 0, 0, 2}, // changed runs batched
        {"a b c", "c a b", 0, 0, 1, 0},
        {"a b c", "a c", 0, 1, 0, 0},
        {"a b c d e", "a e", 0, 1, 0, 0}, // one run
        {"a b c d e", "e d c b a", 0, 0, 4, 0},
        {"a b c", "x a y c z", 3, 1, 0, 0},
        {"a b c d", "d' x b a", 1, 1, -1, 1},
        {"b", "a b c", 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "\"" << c.from << "\" -> \"" << c.to << "\"");
        RoomsModel model;
        // Attached while the model is still empty, so the first fill is checked as well.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.applyRows(rooms(c.from));
        // Loading ends with the first result, even when that result has no rows.
        EXPECT_FALSE(model.loading());

        // Without a room "a" in the first list, rowOf gives -1 and the index is invalid from the
        // start; the check at the end of the loop is skipped for such a case.
        const QPersistentModelIndex keptA(model.index(rowOf(model, QStringLiteral("a"))));

        // The spies are created after the first fill, so its insertions are not counted.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removes(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moves(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
        model.applyRows(rooms(c.to));

        EXPECT_EQ(model.rows(), rooms(c.to));
        EXPECT_EQ(render(model), QString::fromLatin1(c.to));
        EXPECT_EQ(resets.count(), 0);
        EXPECT_EQ(inserts.count(), c.inserts);
        EXPECT_EQ(removes.count(), c.removes);
        if (c.moves >= 0) {
            EXPECT_EQ(moves.count(), c.moves);
        }
        EXPECT_EQ(changes.count(), c.changes);
        if (QString::fromLatin1(c.from).contains(QLatin1Char('a'))) { // followed to its new row, or gone
            // Going from "a b c" to "c a b", the index must move from row 0 to row 1. When "a" was
            // removed, both sides are -1.
            EXPECT_EQ(keptA.isValid() ? keptA.row() : -1, rowOf(model, QStringLiteral("a")));
        }
    }
}

TEST(RowListModel, RolesReadTheRowAndAbsentFieldsAreUndefined) {
    RoomsModel model;
    Room room;
    room.id = QStringLiteral("r1");
    room.name = QStringLiteral("Lunch");
    room.lastActivityAt = 1700000000;
    model.applyRows({room});
    const QHash<int, QByteArray> roles = model.roleNames();
    // Looks a role up by the name that QML would use. An unknown name gives -1, for which the
    // model has no value, so the comparisons with real values below would fail.
    const auto roleOf = [&](const QByteArray& name) { return roles.key(name, -1); };
    const QModelIndex index = model.index(0);
    EXPECT_EQ(model.data(index, roleOf("roomId")).toString(), QStringLiteral("r1"));
    EXPECT_EQ(model.data(index, roleOf("name")).toString(), QStringLiteral("Lunch"));
    EXPECT_EQ(model.data(index, roleOf("lastActivityAt")).toLongLong(), 1700000000);
    EXPECT_FALSE(model.data(index, roleOf("avatarUrl")).isValid());
    EXPECT_FALSE(model.data(index, Qt::UserRole + 999).isValid());
    // The model has one row, so index(5) is invalid, and data() must answer it with an invalid
    // value instead of reading past the end.
    EXPECT_FALSE(model.data(model.index(5), roleOf("name")).isValid());
}

TEST(RowListModel, MessagesAreKeyedBySequence) {
    MessagesModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const auto message = [](qint64 seq, const char* text) {
        Message m;
        m.roomId = QStringLiteral("r");
        m.seq = seq;
        m.contentJson = QString::fromLatin1(text);
        return m;
    };
    // Rows run from the newest message to the oldest, so a new message belongs at row 0.
    model.applyRows({message(3, "c"), message(2, "b"), message(1, "a")});
    QSignalSpy inserts(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    // A new message on top, and an older one deleted.
    Message deleted = message(2, "b");
    // The flag and the missing content alter the row but not its sequence number. The model must
    // therefore report one change for it and not a removal with an insertion.
    deleted.deleted = true;
    deleted.contentJson.reset();
    model.applyRows({message(4, "d"), message(3, "c"), deleted, message(1, "a")});
    EXPECT_EQ(inserts.count(), 1);
    // rowsInserted carries the parent, the first row and the last row, so argument 1 is where the
    // insertion began.
    EXPECT_EQ(inserts.at(0).at(1).toInt(), 0);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(model.rows().at(2), deleted);
}
