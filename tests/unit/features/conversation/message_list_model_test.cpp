/*
 * Checks how stored messages, queued messages and members become display rows, and which change
 * signals the list sends when they are updated. Helpers build the records with JSON content, and
 * the fixture joins three source models, a catalog and a fixed clock to the model under test.
 * Tests push complete row lists with applyRows and read the result back by role name. Row 0 is the
 * newest, so row numbers run against sequence numbers. Signal spies are attached after the first
 * fill, which keeps its signals out of the counts.
 */
#include "core/l10n/app_localizations.h"
#include "features/conversation/message_list_model.h"
#include "features/shared/display_helpers.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace zeltavo;

namespace {

// Built on the first call and kept until the program ends, so the address the fixture hands out
// stays valid for each model.
const AppLocalizations& english() {
    static const AppLocalizations catalog = lookupAppLocalizations(*AppLocale::parse(QStringLiteral("en")));
    return catalog;
}

// The fixture gives this as the own user id, so messages from this sender count as the user's own.
const QString me = QStringLiteral("me");

// Uses UTC like the fixture's clock, so the day and minute a row falls in don't depend on the
// machine's time zone.
qint64 at(int hour, int minute) {
    return QDateTime(QDate(2026, 3, 4), QTime(hour, minute), QTimeZone::utc()).toSecsSinceEpoch();
}

// The payload goes into the envelope as raw JSON, not as a quoted string, so it must be a valid
// JSON value by itself.
Message msg(qint64 seq, const QString& sender, const QString& payload, qint64 insertedAt = at(10, 0)) {
    Message m;
    m.roomId = QStringLiteral("r");
    m.seq = seq;
    m.senderId = sender;
    m.insertedAt = insertedAt;
    m.contentJson = QStringLiteral(R"({"v":1,"payload":%1})").arg(payload);
    return m;
}
// The body is put between quotes without escaping, so it must not hold a quote or a backslash.
Message text(qint64 seq, const QString& sender, const QString& body, qint64 insertedAt = at(10, 0)) {
    return msg(seq, sender, QStringLiteral(R"({"type":"text","text":"%1"})").arg(body), insertedAt);
}
// A reaction is a stored message with a sequence number of its own. It counts towards the target's
// heart and gets no row itself.
Message heart(qint64 seq, const QString& sender, qint64 target, const char* action = "add") {
    return msg(seq, sender,
               QStringLiteral(R"({"reaction":{"target_seq":%1,"action":"%2"}})")
                   .arg(target)
                   .arg(QLatin1String(action)));
}
// A queued message has no sequence number yet and is known by its client id. The version can be
// set so that a test can queue an envelope other than version 1.
PendingMessage outbox(const char* id, const QString& payload, int v = 1) {
    PendingMessage p;
    p.clientMsgId = QString::fromLatin1(id);
    p.roomId = QStringLiteral("r");
    p.contentJson = QStringLiteral(R"({"v":%1,"payload":%2})").arg(v).arg(payload);
    return p;
}
// The nickname equals the id, so expected names can be written as ids. The read position is what
// unread counts are made from: a member counts for a message when it lies below that message's
// sequence number.
Member member(const char* id, qint64 read) {
    Member m;
    m.roomId = QStringLiteral("r");
    m.userId = QString::fromLatin1(id);
    m.nickname = QString::fromLatin1(id);
    m.lastReadSeq = read;
    return m;
}

// Newest first, as the watched query gives them.
template <typename T> QList<T> newestFirst(QList<T> rows) {
    // The list is taken by value, so the reversal leaves the caller's list alone and tests can
    // write messages in sequence order.
    std::reverse(rows.begin(), rows.end());
    return rows;
}

// Starts with all three sources empty. A test keeps changing them through the shared pointers
// after the model has been built on them.
struct Fixture {
    Fixture() {
        MessageListModel::Inputs in;
        in.messages = messages;
        in.pending = pending;
        in.members = members;
        in.catalog = [] { return &english(); };
        in.ownUserId = [] { return std::optional<QString>(me); };
        // Noon on the same day that at() uses, so texts that depend on today's date come out the
        // same whenever the tests run.
        in.clock = LocalClock{QTimeZone::utc(),
                              [] { return QDateTime(QDate(2026, 3, 4), QTime(12, 0), QTimeZone::utc()); }};
        model = std::make_unique<MessageListModel>(std::move(in));
        // The tester follows the model's signals and aborts the run when they break the rules of
        // Qt's item models, for example when an announced insert doesn't match the row count.
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    // Looks the role number up by name, as QML does, with -1 standing for a name the model doesn't
    // have.
    QVariant role(int row, const char* name) const {
        const int r = model->roleNames().key(QByteArray(name), -1);
        return model->data(model->index(row), r);
    }
    // Stored rows have keys such as m:3 and queued ones such as p:p1, so one comparison checks
    // order, number and kind of the rows.
    QStringList keys() const {
        QStringList out;
        for (int i = 0; i < model->rowCount(); ++i)
            out.append(role(i, "itemKey").toString());
        return out;
    }
    std::shared_ptr<MessagesModel> messages = std::make_shared<MessagesModel>();
    std::shared_ptr<PendingModel> pending = std::make_shared<PendingModel>();
    std::shared_ptr<MembersModel> members = std::make_shared<MembersModel>();
    // Members are destroyed in reverse order: the tester goes before the model it watches, and the
    // model before the fixture lets go of the sources.
    std::unique_ptr<MessageListModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

const QString ann = QStringLiteral("ann");

} // namespace

TEST(MessageListModel, PendingRowsAtTheBottomThenShownMessagesNewestFirst) {
    Fixture f;
    f.members->applyRows({member("me", 0), member("ann", 0)});
    f.messages->applyRows(newestFirst<Message>({
        text(1, ann, "one"),
        msg(2, ann, R"({"type":"mls_handshake"})"),
        text(3, me, "three"),
        heart(4, ann, 3),
        msg(5, ann, R"({"type":"undecryptable"})"),
    }));
    // Unlike the messages, queued rows are given oldest first, and the model turns them round so
    // that the last one is row 0.
    f.pending->applyRows({
        outbox("p1", R"({"type":"text","text":"first queued"})"),
        outbox("p2", R"({"reaction":{"target_seq":1,"action":"add"}})"),
        outbox("p3", R"({"type":"text","text":"hidden"})", 2),
        outbox("p4", R"({"type":"text","text":"second queued"})"),
    });
    // Four of nine records get a row. Sequence 2 and 5 are kinds that aren't shown, 4 and p2 are
    // reactions, and p3 has envelope version 2.
    EXPECT_EQ(f.keys(), (QStringList{"p:p4", "p:p1", "m:3", "m:1"}));
    // A queued record names no sender; it is the user's own by being in the queue.
    EXPECT_TRUE(f.role(0, "isMine").toBool());
    EXPECT_EQ(f.role(0, "bodyText").toString(), QStringLiteral("second queued"));
    // Ann's stored heart on 3, and the queued one on 1 counts at once.
    EXPECT_TRUE(f.role(2, "showHeart").toBool());
    EXPECT_EQ(f.role(2, "heartCount").toInt(), 1);
    EXPECT_TRUE(f.role(3, "showHeart").toBool());
    EXPECT_TRUE(f.role(3, "heartMine").toBool());
}

TEST(MessageListModel, ANewMessageIsOneInsertAndATombstoneOneChange) {
    Fixture f;
    f.members->applyRows({member("me", 0), member("ann", 0)});
    f.messages->applyRows(newestFirst<Message>({text(1, ann, "one"), text(2, ann, "two")}));
    // Attached after the first fill, so the two rows above don't count.
    QSignalSpy inserted(f.model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(f.model.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(f.model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(f.model.get(), &QAbstractItemModel::modelReset);

    f.messages->applyRows(
        newestFirst<Message>({text(1, ann, "one"), text(2, ann, "two"), text(3, ann, "three")}));
    ASSERT_EQ(inserted.size(), 1);
    // The arguments of rowsInserted are parent, first and last. First and last both 0 mean a
    // single new row at the newest end.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 0);
    inserted.clear();
    // The insert may have changed neighbouring rows too, so their signals are dropped before the
    // next step is measured.
    changed.clear();

    Message gone = text(2, ann, "two");
    gone.deleted = true;
    // A tombstone keeps its sequence number and sender but has no content. The row therefore stays
    // in place and shows the deleted text.
    gone.contentJson.reset();
    f.messages->applyRows(newestFirst<Message>({text(1, ann, "one"), gone, text(3, ann, "three")}));
    EXPECT_EQ(inserted.size(), 0);
    EXPECT_EQ(removed.size(), 0);
    EXPECT_EQ(reset.size(), 0);
    // At least one and not exactly one, because the number of signals used for the change is left
    // open.
    ASSERT_GE(changed.size(), 1);
    EXPECT_EQ(f.role(1, "bodyText").toString(), english().deletedMessage());
    EXPECT_TRUE(f.role(1, "deleted").toBool());
}

TEST(MessageListModel, QuotesOnlyAmongShownMessages) {
    Fixture f;
    // Three replies with three kinds of target: 1 has a row, 2 is stored but gets no row, and 99
    // isn't among the stored messages. The first alone can be quoted.
    Message reply = text(3, ann, "re");
    reply.replyToSeq = 1;
    Message toHandshake = text(4, ann, "re2");
    toHandshake.replyToSeq = 2;
    Message toOlder = text(5, ann, "re3");
    toOlder.replyToSeq = 99;
    f.messages->applyRows(
        newestFirst<Message>({text(1, me, "the question"), msg(2, ann, R"({"type":"mls_handshake"})"), reply,
                              toHandshake, toOlder}));
    // Items: 5, 4, 3, 1.
    EXPECT_FALSE(f.role(0, "hasQuote").toBool());
    EXPECT_FALSE(f.role(1, "hasQuote").toBool());
    EXPECT_TRUE(f.role(2, "hasQuote").toBool());
    EXPECT_EQ(f.role(2, "quoteText").toString(), QStringLiteral("the question"));
}

TEST(MessageListModel, RowsOfARunUnreadCountsAndSenders) {
    Fixture f;
    f.members->applyRows({member("me", 2), member("ann", 3), member("bob", 1)});
    f.messages->applyRows(newestFirst<Message>({
        text(1, ann, "a", at(10, 0)),
        text(2, ann, "b", at(10, 0)),
        text(3, ann, "c", at(10, 0)),
        text(4, QStringLiteral("ghost"), "d", at(10, 5)),
    }));
    // Items: 4, 3, 2, 1.
    EXPECT_EQ(f.role(3, "continuation").toBool(), false);
    // Sequence 1 to 3 share sender and minute and form one run. The first isn't a continuation,
    // and the meta line is missing there but present on the last. Sequence 4 has another sender
    // and a later minute, so it stands outside the run.
    EXPECT_EQ(f.role(2, "continuation").toBool(), true);
    EXPECT_EQ(f.role(1, "continuation").toBool(), true);
    EXPECT_EQ(f.role(3, "showMeta").toBool(), false);
    EXPECT_EQ(f.role(1, "showMeta").toBool(), true);
    EXPECT_TRUE(f.role(3, "newDay").toBool());
    EXPECT_FALSE(f.role(2, "newDay").toBool());
    // Seq 3 by Ann: me (2) and bob (1) are below it.
    EXPECT_EQ(f.role(1, "unread").toInt(), 2);
    EXPECT_EQ(f.role(1, "senderName").toString(), QStringLiteral("ann"));
    EXPECT_EQ(f.role(1, "radiusTopLeft").toDouble(), 5);
    // The sender ghost isn't among the members, so the row falls back to the unknown name and a
    // question mark.
    EXPECT_EQ(f.role(0, "senderName").toString(), english().unknownMember());
    EXPECT_EQ(f.role(0, "avatarName").toString(), QStringLiteral("?"));

    // Bob reads up to 3: only that count falls, as changes.
    QSignalSpy inserted(f.model.get(), &QAbstractItemModel::rowsInserted);
    // The whole member list is given again, not just the changed entry. With Bob at 3, only the
    // own position 2 is still below sequence 3, and the count goes from 2 to 1.
    f.members->applyRows({member("me", 2), member("ann", 3), member("bob", 3)});
    EXPECT_EQ(inserted.size(), 0);
    EXPECT_EQ(f.role(1, "unread").toInt(), 1);
}

TEST(MessageListModel, OwnJoinReadsAsTheSelfJoinLine) {
    Fixture f;
    // The local alias differs from the nickname, which shows that the join line uses the alias.
    Member ann2 = member("ann", 0);
    ann2.localAlias = QStringLiteral("Annie");
    f.members->applyRows({member("me", 0), ann2});
    // Both messages carry this same payload, with an actor that matches neither sender. What makes
    // row 1 the self-join line is that its sender is the own user.
    const QString join = QStringLiteral(R"({"type":"system","event":"member_joined","actor":"x"})");
    f.messages->applyRows(newestFirst<Message>({msg(1, me, join), msg(2, ann, join)}));
    EXPECT_EQ(f.role(1, "bubbleKind").toString(), QStringLiteral("system"));
    EXPECT_EQ(f.role(1, "bodyText").toString(), selfJoinLine({QStringLiteral("Annie")}, english()));
    EXPECT_NE(f.role(0, "bodyText").toString(), f.role(1, "bodyText").toString());
}

TEST(MessageListModel, HeartsHiddenOnDeletedAndCountedPerPerson) {
    Fixture f;
    Message gone = text(2, ann, "x");
    gone.deleted = true;
    gone.contentJson.reset();
    f.messages->applyRows(newestFirst<Message>(
        {text(1, me, "hi"), gone, heart(3, ann, 1), heart(4, QStringLiteral("bob"), 1), heart(5, ann, 2)}));
    // Items: 2, 1.
    EXPECT_FALSE(f.role(0, "showHeart").toBool());
    EXPECT_EQ(f.role(0, "unread").toInt(), 0);
    EXPECT_TRUE(f.role(1, "showHeart").toBool());
    // Sequence 3 from Ann and 4 from Bob make two hearts. Sequence 5 aims at the deleted message
    // and isn't counted here.
    EXPECT_EQ(f.role(1, "heartCount").toInt(), 2);
    // A removal takes the heart off again.
    f.messages->applyRows(
        newestFirst<Message>({text(1, me, "hi"), gone, heart(3, ann, 1), heart(4, QStringLiteral("bob"), 1),
                              heart(5, ann, 2), heart(6, ann, 1, "remove")}));
    // The removal at sequence 6 cancels Ann's heart from 3 and leaves Bob's: 2 becomes 1.
    EXPECT_EQ(f.role(1, "heartCount").toInt(), 1);
}

// A member writes any number into a file's "size": only a whole number from 0 up is a size,
// anything else counts as unknown (-1) instead of a cast out of range.
TEST(MessageListModel, FileSizesThatAreNoWholeCountFromZeroAreUnknown) {
    const struct {
        // The text is pasted into the JSON unquoted, which allows strings, null and booleans as
        // well as numbers. 1e3 is a whole 1000, while 1e19 is whole but above the largest qint64,
        // about 9.22e18. The case -0.5 makes sure a fraction isn't cut to a valid 0.
        const char* size;
        qint64 bytes;
    } cases[] = {
        {"20000", 20000},
        {"0", 0},
        {"1e3", 1000},
        {"8388608", 8388608},
        {"9007199254740992", 9007199254740992},
        {"1e300", -1},
        {"-5", -1},
        {"-0.5", -1},
        {"2.5", -1},
        {"1e19", -1},
        {"\"12\"", -1},
        {"null", -1},
        {"true", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // A new fixture for each size, so no row or state is carried over from the case before.
        Fixture f;
        f.members->applyRows({member("me", 0), member("ann", 0)});
        f.messages->applyRows(
            {msg(1, ann,
                 QStringLiteral(R"({"type":"file","url":"/uploads/r/f.pdf","name":"a.pdf","size":%1})")
                     .arg(QLatin1String(c.size)))});
        // A bad size doesn't cost the message its row: it is still shown as a file, with the size
        // unknown.
        ASSERT_EQ(f.model->rowCount(), 1);
        EXPECT_EQ(f.role(0, "bubbleKind").toString(), QStringLiteral("file"));
        EXPECT_EQ(f.role(0, "fileSize").toLongLong(), c.bytes);
    }
}

// What a row keeps from one build to the next is worked out again whenever its message, a
// neighbour, a member, the view or the catalog says otherwise: each step below is changes
// alone (no inserts, removals or resets) and shows the new state.
TEST(MessageListModel, KeptRowsFollowEveryInputAsChanges) {
    // The model's callback reads this pointer by reference, so assigning another catalog here is
    // enough to switch what the model gets the next time it asks.
    const AppLocalizations* catalog = &english();
    static const AppLocalizations french = lookupAppLocalizations(*AppLocale::parse(QStringLiteral("fr")));
    Fixture f;
    // The tester is dropped first because it is attached to the model that the next line destroys.
    f.tester.reset();
    f.model.reset(); // again, over a catalog the test switches
    {
        MessageListModel::Inputs in;
        in.messages = f.messages;
        in.pending = f.pending;
        in.members = f.members;
        in.catalog = [&catalog] { return catalog; };
        in.ownUserId = [] { return std::optional<QString>(me); };
        in.clock = LocalClock{QTimeZone::utc(), [] { return QDateTime(QDate(2026, 3, 4), QTime(12, 0)); }};
        f.model = std::make_unique<MessageListModel>(std::move(in));
        f.tester = std::make_unique<QAbstractItemModelTester>(
            f.model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }
    const QString image = QStringLiteral(R"({"type":"image","url":"u","width":1000,"height":500})");
    const QList<Message> start = newestFirst<Message>({
        text(1, ann, "one", at(9, 0)),
        text(2, ann, "two", at(9, 0)),
        msg(3, me, image, at(9, 1)),
        text(4, QStringLiteral("bob"), "four", at(9, 2)),
    });
    // Bob is not a member yet, so his message at row 0 starts with the unknown name. The other two
    // have read everything.
    f.members->applyRows({member("me", 4), member("ann", 4)});
    f.messages->applyRows(start);
    f.model->setViewSize(400, 700);
    // Items: 4, 3, 2, 1.
    ASSERT_EQ(f.keys(), (QStringList{"m:4", "m:3", "m:2", "m:1"}));
    ASSERT_EQ(f.role(0, "senderName").toString(), english().unknownMember());

    // These three spies are not cleared between steps, so the checks at the end cover the whole
    // sequence of updates.
    QSignalSpy inserted(f.model.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(f.model.get(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(f.model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy changed(f.model.get(), &QAbstractItemModel::dataChanged);
    // Gives the rows changed since the last call and clears the spy, so each step is judged alone.
    // A set is used because the model may report rows 2 and 3 as one range or as two signals; both
    // give {2, 3}.
    const auto changedRows = [&] {
        QSet<int> rows;
        for (const QList<QVariant>& args : std::as_const(changed))
            for (int r = args.at(0).toModelIndex().row(); r <= args.at(1).toModelIndex().row(); ++r)
                rows.insert(r);
        changed.clear();
        return rows;
    };

    // The same message stored again with other content (a copy that now decrypts).
    QList<Message> edited = start;
    // The list is newest first, so index 3 is sequence 1. Each of these messages has a row, which
    // makes list index and row number the same.
    edited[3] = text(1, ann, "one, readable", at(9, 0));
    f.messages->applyRows(edited);
    EXPECT_EQ(changedRows(), QSet<int>{3});
    EXPECT_EQ(f.role(3, "bodyText").toString(), QStringLiteral("one, readable"));

    // Its time moved a day back: it starts a day of its own, and the next one starts another.
    QList<Message> moved = edited;
    // 86400 seconds are one day, so sequence 1 moves from 4 March 09:00 to 3 March 09:00. Sequence
    // 2 keeps its own time but no longer continues the run, since a day now begins between them.
    moved[3] = text(1, ann, "one, readable", at(9, 0) - 86400);
    f.messages->applyRows(moved);
    EXPECT_EQ(changedRows(), (QSet<int>{2, 3}));
    EXPECT_TRUE(f.role(2, "newDay").toBool());
    EXPECT_FALSE(f.role(2, "continuation").toBool());
    EXPECT_NE(f.role(2, "dayText").toString(), f.role(3, "dayText").toString());

    // Bob joins the members, having read all: his row gets his name, and no other row changes.
    f.members->applyRows({member("bob", 4), member("me", 4), member("ann", 4)});
    // Bob's read position 4 isn't below any sequence number here, so his arrival raises no unread
    // count on the other rows.
    EXPECT_EQ(changedRows(), QSet<int>{0});
    EXPECT_EQ(f.role(0, "senderName").toString(), QStringLiteral("bob"));

    // A wider window: only the image grows.
    const double narrow = f.role(1, "imageWidth").toDouble();
    f.model->setViewSize(800, 700);
    // Row 1 is sequence 3, the one image in the list; the text rows hold nothing that depends on
    // the view's width.
    EXPECT_EQ(changedRows(), QSet<int>{1});
    EXPECT_GT(f.role(1, "imageWidth").toDouble(), narrow);

    // Ann becomes verified: her rows alone.
    f.model->setVerifiedIds({ann});
    // Ann sent sequence 1 and 2, which are rows 3 and 2.
    EXPECT_EQ(changedRows(), (QSet<int>{2, 3}));
    EXPECT_TRUE(f.role(3, "senderVerified").toBool());

    // Another catalog: every day and clock text is made again in it.
    const QString englishDay = f.role(3, "dayText").toString();
    catalog = &french;
    // Assigning the pointer sends no signal, so the model has to be told to build its texts again.
    f.model->refresh();
    EXPECT_FALSE(changedRows().isEmpty());
    EXPECT_NE(f.role(3, "dayText").toString(), englishDay);
    // The expected text is worked out by the shared formatter, so no French wording is fixed in
    // the test.
    EXPECT_EQ(f.role(3, "dayText").toString(),
              formatDateSeparator(QDateTime::fromSecsSinceEpoch(at(9, 0) - 86400, QTimeZone::utc()), french,
                                  LocalClock{QTimeZone::utc()}));

    EXPECT_EQ(inserted.size(), 0);
    EXPECT_EQ(removed.size(), 0);
    EXPECT_EQ(reset.size(), 0);
}

// A change of view size or of verified senders touches only the rows it changes: none without
// an image, and the stored rows of the senders whose mark changed. What comes later is built
// with the latest size and marks.
TEST(MessageListModel, ViewSizeAndMarksChangeOnlyTheRowsTheyTouch) {
    Fixture f;
    f.members->applyRows({member("me", 2), member("ann", 2)});
    f.messages->applyRows(newestFirst<Message>({text(1, ann, "one"), text(2, me, "two")}));
    f.pending->applyRows({outbox("p1", R"({"type":"text","text":"queued"})")});
    ASSERT_EQ(f.keys(), (QStringList{"p:p1", "m:2", "m:1"}));
    QSignalSpy changed(f.model.get(), &QAbstractItemModel::dataChanged);

    f.model->setViewSize(900, 500);
    // No row holds an image yet, so the new size causes no signal, but the model must still
    // remember it for the image added below.
    EXPECT_EQ(changed.size(), 0);

    f.model->setVerifiedIds({me});
    // One signal with row 1 as both ends: the own stored message changes, while the queued one at
    // row 0 stays as it was.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 1);
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), 1);
    EXPECT_TRUE(f.role(1, "senderVerified").toBool());
    EXPECT_FALSE(f.role(0, "senderVerified").toBool()); // the queued copy carries no mark
    EXPECT_FALSE(f.role(2, "senderVerified").toBool());

    // An image and Ann's next text, after both changes.
    const QString image = QStringLiteral(R"({"type":"image","url":"u","width":1000,"height":500})");
    f.messages->applyRows(newestFirst<Message>(
        {text(1, ann, "one"), text(2, me, "two"), msg(3, me, image), text(4, me, "four")}));
    ASSERT_EQ(f.keys(), (QStringList{"p:p1", "m:4", "m:3", "m:2", "m:1"}));
    // Computed from 900 by 500, the size set before the image existed. The envelope is unwrapped
    // first because the size helper takes the payload.
    const QSizeF expected =
        imageBubbleSize(payloadOfContent(QStringLiteral(R"({"v":1,"payload":%1})").arg(image)), 900, 500);
    EXPECT_DOUBLE_EQ(f.role(2, "imageWidth").toDouble(), expected.width());
    EXPECT_DOUBLE_EQ(f.role(2, "imageHeight").toDouble(), expected.height());
    // Row 1 is sequence 4, stored after the marks were set and built with them. Row 4 is Ann's
    // message, and she isn't in the verified set.
    EXPECT_TRUE(f.role(1, "senderVerified").toBool());
    EXPECT_FALSE(f.role(4, "senderVerified").toBool());
}
