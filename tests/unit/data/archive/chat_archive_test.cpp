/*
 * Checks the chat archive end to end: the text a database exports, how that text merges into a
 * database, and the sealed form in between. Most tests fill the fixture's database through its
 * helpers, run an export or import to completion, and compare lines, rows or the returned summary.
 * A Device adds a second database where a test needs a receiving side, and Snapshot compares whole
 * databases. An import summary holds the messages added, the messages replaced and the ids of
 * rooms passed over. The last tests check which threads do the work.
 */
#include "archive_test_support.h"
#include "data/archive/content_depth.h"
#include "data/db/system_preview.h"
#include "db_test_support.h"

#include <QHash>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <mutex>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// Stands for a message this device could not read. As a local row it is what an import may
// replace; as archived content it replaces nothing.
const QString undecryptableContent = QStringLiteral(R"({"v":2,"payload":{"type":"undecryptable"}})");

QString imageContent() {
    return QStringLiteral(R"({"v":1,"alg":"plain","payload":{"type":"image","url":"m/1.jpg"}})");
}

ArchiveExportOptions withAliases() {
    ArchiveExportOptions options;
    options.includeLocalAlias = true;
    return options;
}

// The export keeps messages stored at this moment or later; rooms and members are not filtered by
// it.
ArchiveExportOptions since(const QDateTime& time) {
    ArchiveExportOptions options;
    options.since = time;
    return options;
}

// Splitting "a\nb\n" gives "a", "b" and an empty last entry. That empty entry proves the closing
// line feed and is dropped, so indexes match archive lines.
QStringList linesOf(const QString& text) {
    QStringList lines = text.split(u'\n');
    EXPECT_EQ(lines.last(), QString()) << "the archive ends with a line feed";
    lines.removeLast();
    return lines;
}

// A second database on a file of its own: the device an archive is imported into.
class Device {
public:
    Device() {
        db = AppDatabase::openFile(dir.filePath(QStringLiteral("zeltavo.sqlite")),
                                   processTemporaryDirectory(), std::make_shared<MemorySecureStore>());
    }
    // The database is closed before the members go. They are destroyed in reverse order, so `db`
    // is let go before `dir` deletes the directory holding its file; keep `dir` declared first.
    ~Device() { closeAndWait(db); }
    QTemporaryDir dir;
    std::shared_ptr<AppDatabase> db;
};

// The lists compare element by element, so two snapshots are equal only if the rows also come back
// in the same order.
struct Snapshot {
    QList<Room> rooms;
    QList<Member> members;
    QList<Message> messages;
    bool operator==(const Snapshot&) const = default;
};

// Three separate reads, not one transaction, so it gives a consistent picture only while nothing
// else writes to the database.
Snapshot snapshotOf(const std::shared_ptr<AppDatabase>& db) {
    return {runTask(db->allRooms()), runTask(db->allMembers()), runTask(db->allMessages())};
}

class ChatArchiveTest : public DbTest {
protected:
    // Imports skip messages of rooms that are not in the database, so a test has to add its rooms
    // before importing into them.
    void addRoom(const QString& id, const QString& name = QStringLiteral("Room")) {
        runTask(db->upsertRoom(roomNamed(id, name)));
    }
    void addMember(const QString& room, const QString& user, const QString& nickname = QStringLiteral("nick"),
                   const QString& role = QStringLiteral("member")) {
        MembersCompanion m = memberOf(room, user, nickname);
        m.role = role;
        runTask(db->upsertMember(m));
    }
    // An upsert: storing the same room and sequence number again overwrites the row, which several
    // tests use to swap one message's content between rounds.
    void addMessage(MessagesCompanion m) { runTask(db->upsertMessage(std::move(m))); }
    // The default time 1700000000 is 2023-11-14T22:13:20Z, the moment the export test expects in
    // its lines.
    void addMessage(const QString& room, qint64 seq, const std::optional<QString>& content,
                    const QString& sender = QStringLiteral("u1"), qint64 at = 1700000000) {
        addMessage(messageOf(room, seq, sender, content, at));
    }
    // Exports as user "me" with nickname "Me", the two values the header line is checked against.
    QString exportText(ArchiveExportOptions options = {}) {
        return runTask(ChatArchive::exportJsonl(db, QStringLiteral("Me"), QStringLiteral("me"), options));
    }
    ImportSummary import(const QString& text) { return runTask(ChatArchive::importJsonl(db, text)); }
    std::optional<Message> messageAt(const QString& room, qint64 seq) {
        return runTask(db->messageAt(room, seq));
    }
    // A missing row is recorded as a failure and an empty Room is returned, so the test goes on
    // and reports its other checks too.
    Room roomRow(const QString& id) {
        for (const Room& r : runTask(db->allRooms()))
            if (r.id == id)
                return r;
        ADD_FAILURE() << "no room " << id.toStdString();
        return {};
    }
    Member memberRow(const QString& room, const QString& user) {
        for (const Member& m : runTask(db->allMembers()))
            if (m.roomId == room && m.userId == user)
                return m;
        ADD_FAILURE() << "no member " << user.toStdString();
        return {};
    }
    // Writes the alias of a single membership with SQL. setMemberLocalAlias sets a user's alias in
    // all of their rooms, so it cannot produce a user with an alias in one room and none in
    // another.
    void setMemberAliasRow(const QString& room, const QString& user, const std::optional<QString>& alias) {
        raw<int>(
            [=](SqliteConnection& c) {
                c.run(R"(UPDATE "members" SET "local_alias" = ? WHERE "room_id" = ? AND "user_id" = ?)",
                      alias, room, user);
                return 0;
            },
            tableBit(TableId::Members));
    }
};

// --- Export ---

TEST_F(ChatArchiveTest, ExportOfAnEmptyDatabaseIsTheHeaderAlone) {
    // With no rooms, members or messages just the header remains, and linesOf has already checked
    // that it ends in a line feed.
    const QStringList lines = linesOf(exportText());
    ASSERT_EQ(lines.size(), 1);
    // The whole line is anchored, so an extra key or another key order fails. The fraction of the
    // second may have three or six digits.
    static const QRegularExpression header(QStringLiteral(
        R"re(^\{"t":"archive","v":1,"exported_at":"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?Z)","user_id":"me","nickname":"Me"\}$)re"));
    const QRegularExpressionMatch match = header.match(lines[0]);
    ASSERT_TRUE(match.hasMatch()) << lines[0].toStdString();
    const QDateTime at = QDateTime::fromString(match.captured(1), Qt::ISODateWithMs);
    // The moment of export cannot be known exactly, so it may differ from the clock by less than a
    // minute.
    EXPECT_LT(qAbs(at.secsTo(QDateTime::currentDateTimeUtc())), 60);
}

TEST_F(ChatArchiveTest, ExportWritesEveryRecordInItsKeyOrder) {
    addRoom(QStringLiteral("r1"), QStringLiteral("Garden 🌱"));
    // The read marker may lie beyond the last stored message; it is exported as it stands.
    runTask(db->setMyLastReadSeq(QStringLiteral("r1"), 5));
    runTask(db->setRoomLocalAlias(QStringLiteral("r1"), QStringLiteral("home")));
    addRoom(QStringLiteral("r2"), QStringLiteral("Work \"B\"\t"));
    addMember(QStringLiteral("r1"), QStringLiteral("u1"), QStringLiteral("Ann"), QStringLiteral("admin"));
    addMember(QStringLiteral("r1"), QStringLiteral("me"), QStringLiteral("Zoë"));
    addMember(QStringLiteral("r2"), QStringLiteral("u1"), QStringLiteral("Ann"));
    // Set once for u1, yet the aliased export below shows "Annie" in both r1 and r2.
    runTask(db->setMemberLocalAlias(QStringLiteral("u1"), QStringLiteral("Annie")));
    // Stored out of order; exported by room id, then sequence number.
    addMessage(QStringLiteral("r2"), 1, QStringLiteral(R"([1, 2.50, "x"])"));
    // A deleted message without content that replies to message 1. It must come out with
    // "content":null, "deleted":true and the reply's number; its time, 60 seconds later, becomes
    // 22:14:20.
    MessagesCompanion deleted =
        messageOf(QStringLiteral("r1"), 2, QStringLiteral("me"), std::nullopt, 1700000060);
    deleted.deleted = true;
    deleted.replyToSeq.emplace(1);
    addMessage(deleted);
    addMessage(
        QStringLiteral("r1"), 1,
        QStringLiteral(
            R"({ "v": 1, "alg": "plain", "payload": { "type": "text", "text": "h\u00e9llo \"q\"\n" } })"));

    const QStringList messages = {
        QStringLiteral(
            R"({"t":"msg","room_id":"r1","seq":1,"server_id":"srv-r1-1","sender_id":"u1","client_msg_id":"cm-r1-1",)"
            R"("reply_to_seq":null,"content":{"v":1,"alg":"plain","payload":{"type":"text","text":"h\u00e9llo \"q\"\n"}},)"
            R"("deleted":false,"inserted_at":"2023-11-14T22:13:20.000Z"})"),
        QStringLiteral(
            R"({"t":"msg","room_id":"r1","seq":2,"server_id":"srv-r1-2","sender_id":"me","client_msg_id":"cm-r1-2",)"
            R"("reply_to_seq":1,"content":null,"deleted":true,"inserted_at":"2023-11-14T22:14:20.000Z"})"),
        QStringLiteral(
            R"({"t":"msg","room_id":"r2","seq":1,"server_id":"srv-r2-1","sender_id":"u1","client_msg_id":"cm-r2-1",)"
            R"("reply_to_seq":null,"content":[1,2.50,"x"],"deleted":false,"inserted_at":"2023-11-14T22:13:20.000Z"})"),
    };

    // Without the option the alias keys are absent altogether, although r1 and u1 have aliases in
    // the database.
    const QStringList plain = linesOf(exportText());
    const QStringList expectedPlain =
        QStringList{
            QStringLiteral(R"({"t":"room","id":"r1","name":"Garden 🌱","my_last_read_seq":5})"),
            QStringLiteral(R"({"t":"room","id":"r2","name":"Work \"B\"\t","my_last_read_seq":0})"),
            QStringLiteral(R"({"t":"member","room_id":"r1","user_id":"u1","nickname":"Ann","role":"admin"})"),
            QStringLiteral(
                R"({"t":"member","room_id":"r1","user_id":"me","nickname":"Zoë","role":"member"})"),
            QStringLiteral(
                R"({"t":"member","room_id":"r2","user_id":"u1","nickname":"Ann","role":"member"})"),
        } +
        messages;
    // One header, two rooms, three members and three messages. The header is left out of the
    // comparison because its time changes with each run.
    ASSERT_EQ(plain.size(), 9);
    EXPECT_EQ(plain.mid(1), expectedPlain);

    // With the option the key stands right after the name or nickname, and is written as null
    // where no alias is set.
    const QStringList aliased = linesOf(exportText(withAliases()));
    const QStringList expectedWithAliases =
        QStringList{
            QStringLiteral(
                R"({"t":"room","id":"r1","name":"Garden 🌱","local_alias":"home","my_last_read_seq":5})"),
            QStringLiteral(
                R"({"t":"room","id":"r2","name":"Work \"B\"\t","local_alias":null,"my_last_read_seq":0})"),
            QStringLiteral(
                R"({"t":"member","room_id":"r1","user_id":"u1","nickname":"Ann","local_alias":"Annie","role":"admin"})"),
            QStringLiteral(
                R"({"t":"member","room_id":"r1","user_id":"me","nickname":"Zoë","local_alias":null,"role":"member"})"),
            QStringLiteral(
                R"({"t":"member","room_id":"r2","user_id":"u1","nickname":"Ann","local_alias":"Annie","role":"member"})"),
        } +
        messages;
    ASSERT_EQ(aliased.size(), 9);
    EXPECT_EQ(aliased.mid(1), expectedWithAliases);
}

TEST_F(ChatArchiveTest, ExportWritesStoredTimesInUtcWithMilliseconds) {
    addRoom(QStringLiteral("r1"));
    // Times are stored in whole seconds, so the milliseconds come out as .000. The cases cover the
    // epoch, a leap day and the last second that fits a four-digit year.
    const struct {
        qint64 stored;
        const char* written;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {951782400, "2000-02-29T00:00:00.000Z"},
        {1700000000, "2023-11-14T22:13:20.000Z"},
        {4102444799, "2099-12-31T23:59:59.000Z"},
        {253402300799, "9999-12-31T23:59:59.000Z"},
    };
    qint64 seq = 0;
    for (const auto& c : cases)
        addMessage(QStringLiteral("r1"), ++seq, textContent(QStringLiteral("t")), QStringLiteral("u1"),
                   c.stored);
    const QStringList lines = linesOf(exportText());
    ASSERT_EQ(lines.size(), 2 + int(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(lines[2 + int(i)].endsWith(
            QStringLiteral(R"("inserted_at":"%1"})").arg(QLatin1String(cases[i].written))))
            << lines[2 + int(i)].toStdString();
}

TEST_F(ChatArchiveTest, SinceLeavesOutOlderMessagesButNoRoomOrMember) {
    addRoom(QStringLiteral("r1"));
    // Added after r1 and expected after it below, although "quiet" sorts before "r1": rooms are
    // not exported in order of their ids.
    addRoom(QStringLiteral("quiet"));
    addMember(QStringLiteral("quiet"), QStringLiteral("u9"));
    // The sequence number equals the time in seconds, so the lines that remain tell which times
    // passed.
    for (const qint64 at : {1000, 1999, 2000, 3000})
        addMessage(QStringLiteral("r1"), at, textContent(QStringLiteral("m")), QStringLiteral("u1"), at);

    const QStringList lines = linesOf(exportText(since(QDateTime::fromSecsSinceEpoch(2000, Qt::UTC))));
    // One header, two rooms, one member, and the messages at 2000 and 3000. The limit is
    // inclusive: 2000 stays and 1999 goes.
    ASSERT_EQ(lines.size(), 1 + 2 + 1 + 2);
    EXPECT_TRUE(lines[1].contains(QLatin1String(R"("id":"r1")")));
    EXPECT_TRUE(lines[2].contains(QLatin1String(R"("id":"quiet")")));
    EXPECT_TRUE(lines[3].contains(QLatin1String(R"("user_id":"u9")")));
    EXPECT_TRUE(lines[4].contains(QLatin1String(R"("seq":2000,)")));
    EXPECT_TRUE(lines[5].contains(QLatin1String(R"("seq":3000,)")));

    // A message earlier than `since` by part of a second is left out too.
    const QStringList later = linesOf(exportText(since(QDateTime::fromMSecsSinceEpoch(2000500, Qt::UTC))));
    // With the limit at 2000.5 seconds the message stored at 2000 is too early, which leaves one
    // message line. Cutting the limit down to whole seconds would let it through.
    ASSERT_EQ(later.size(), 1 + 2 + 1 + 1);
    EXPECT_TRUE(later[4].contains(QLatin1String(R"("seq":3000,)")));
}

TEST_F(ChatArchiveTest, ExportFailsOnAStoredContentThatIsNotJson) {
    addRoom(QStringLiteral("r1"));
    addMessage(QStringLiteral("r1"), 1, textContent(QStringLiteral("fine")));
    // A cut-off object, nothing at all, two values in a row and a broken literal. The text
    // {"a":1},"b":{} is the subtle one: pasted into a line it would still give valid JSON with an
    // extra key, so the content has to be checked by itself and not as part of the finished line.
    for (const char* bad : {"{\"v\":1", "", "1 2", "{\"a\":1}{\"b\":2}", "{\"a\":1},\"b\":{}", "nul"}) {
        // The same row is overwritten each round, so the valid message 1 stays in front of the bad
        // one.
        addMessage(QStringLiteral("r1"), 2, QString::fromLatin1(bad));
        EXPECT_THROW(exportText(), FormatError) << bad;
    }
    // A bare string is a valid JSON value too, and the spaces around it are dropped.
    addMessage(QStringLiteral("r1"), 2, QStringLiteral(" \"a text\" "));
    EXPECT_TRUE(exportText().contains(QLatin1String(R"("content":"a text")")));
}

// The export headed for a file comes in pieces of whole lines, about a megabyte each, that joined
// are the text export's bytes: across piece ends, with multi-byte characters and with one line
// larger than a piece.
TEST_F(ChatArchiveTest, ThePiecesOfALargeExportJoinToItsText) {
    addRoom(QStringLiteral("r1"), QStringLiteral("Garden 🌱"));
    addRoom(QStringLiteral("r2"));
    addMember(QStringLiteral("r1"), QStringLiteral("u1"), QStringLiteral("Ann"));
    QList<MessagesCompanion> rows;
    // The three characters take 2, 3 and 4 bytes in UTF-8, so the padding is 540 bytes a message.
    // Over 8000 messages that alone is 4.32 million bytes, enough for several pieces.
    const QString padding = QStringLiteral("ä€🌱").repeated(60);
    for (int seq = 1; seq <= 8000; ++seq)
        rows.append(messageOf(seq % 2 ? QStringLiteral("r1") : QStringLiteral("r2"), seq,
                              QStringLiteral("u1"),
                              textContent(QStringLiteral("%1 %2").arg(seq).arg(padding))));
    // 1,572,864 characters, more than the 1,048,576 bytes of a full piece. It has the highest
    // number in the last room, so it is the last line of the export.
    rows.append(
        messageOf(QStringLiteral("r2"), 9000, QStringLiteral("u1"), textContent(QString(1536 * 1024, u'x'))));
    runTask(db->upsertMessages(rows));

    const QList<QByteArray> pieces =
        runTask(ChatArchive::exportJsonlPieces(db, QStringLiteral("Me"), QStringLiteral("me")));
    const QByteArray text = exportText().toUtf8();
    // Guards the test itself: with fewer pieces the joins between them would hardly be exercised.
    ASSERT_GT(pieces.size(), 3);
    QByteArray joined;
    for (const QByteArray& piece : pieces) {
        // A piece must end at a line end, so neither a record nor a multi-byte character is split
        // between two pieces.
        EXPECT_TRUE(piece.endsWith('\n'));
        // A piece outgrows a megabyte only as a single line of its own.
        if (piece.size() > (1 << 20)) {
            EXPECT_EQ(piece.count('\n'), 1);
        }
        joined += piece;
    }
    // The header's moment differs between two exports; every other byte is the same.
    EXPECT_EQ(joined.sliced(joined.indexOf('\n')), text.sliced(text.indexOf('\n')));
}

// The archive sealed as it is written opens to the text export's bytes: pieces handed to the
// sealer across multi-byte characters, a line larger than a piece, and more pieces than may
// wait for the sealer at once. Its import is the text's.
TEST_F(ChatArchiveTest, AnArchiveSealedAsItIsWrittenOpensToItsText) {
    addRoom(QStringLiteral("r1"), QStringLiteral("Garden 🌱"));
    addRoom(QStringLiteral("r2"));
    addMember(QStringLiteral("r1"), QStringLiteral("u1"), QStringLiteral("Ann"));
    QList<MessagesCompanion> rows;
    const QString padding = QStringLiteral("ä€🌱").repeated(60);
    // 540 bytes of padding in each of 30,000 messages make at least 16.2 million bytes, which is
    // what the size check further down relies on.
    for (int seq = 1; seq <= 30000; ++seq)
        rows.append(messageOf(seq % 2 ? QStringLiteral("r1") : QStringLiteral("r2"), seq,
                              QStringLiteral("u1"),
                              textContent(QStringLiteral("%1 %2").arg(seq).arg(padding))));
    rows.append(messageOf(QStringLiteral("r2"), 40000, QStringLiteral("u1"),
                          textContent(QString(1536 * 1024, u'x'))));
    runTask(db->upsertMessages(rows));

    const QByteArray key = ChatArchive::newKey();
    // Exports and seals in one go, without the caller holding the whole text in between; the alias
    // option must take effect here as in the text export.
    const QByteArray blob = runTask(
        ChatArchive::exportSealed(db, QStringLiteral("Me"), QStringLiteral("me"), key, withAliases()));
    const QByteArray opened = ChatArchive::openUtf8Now(blob, key);
    const QByteArray text = exportText(withAliases()).toUtf8();
    // More than 12 MiB, so that the export runs to many pieces while the sealer is still busy with
    // earlier ones.
    ASSERT_GT(text.size(), 12 << 20);
    // The header's moment differs between two exports; every other byte is the same.
    EXPECT_EQ(opened.sliced(opened.indexOf('\n')), text.sliced(text.indexOf('\n')));

    Device viaBytes;
    Device viaText;
    // Both devices need the two rooms, or the import would pass the messages over and report the
    // rooms instead.
    for (Device* device : {&viaBytes, &viaText}) {
        runTask(device->db->upsertRoom(roomNamed(QStringLiteral("r1"))));
        runTask(device->db->upsertRoom(roomNamed(QStringLiteral("r2"))));
    }
    // 30,000 padded messages and the one long one, none of them present before, and no room passed
    // over.
    EXPECT_EQ(runTask(ChatArchive::importJsonlUtf8(viaBytes.db, opened)), (ImportSummary{30001, 0, {}}));
    EXPECT_EQ(runTask(ChatArchive::importJsonl(viaText.db, QString::fromUtf8(text))),
              (ImportSummary{30001, 0, {}}));
    // Equal counts could hide differing content, so the two databases are compared row by row.
    EXPECT_EQ(snapshotOf(viaBytes.db), snapshotOf(viaText.db));
}

// Sealing while writing fails as the export does, and before it for a key of another length.
TEST_F(ChatArchiveTest, AnArchiveSealedAsItIsWrittenFailsAsItsExport) {
    addRoom(QStringLiteral("r1"));
    // About two million characters of content, so the bad row added later lies beyond the first
    // pieces and the failure comes when sealing is already under way.
    for (int seq = 1; seq <= 5000; ++seq)
        addMessage(QStringLiteral("r1"), seq, textContent(QString(400, u'y')));
    const auto exportSealed = [&](const QByteArray& key) {
        return runTask(ChatArchive::exportSealed(db, QStringLiteral("Me"), QStringLiteral("me"), key));
    };
    // The rows are still valid JSON at this point, so the RangeError can come from the key alone.
    EXPECT_THROW(exportSealed(QByteArray(31, 'k')), RangeError);
    EXPECT_THROW(exportSealed(QByteArray()), RangeError);
    // A row past the first pieces that is not JSON.
    addMessage(QStringLiteral("r1"), 5001, QStringLiteral("{\"v\":1"));
    // The reverse case: the key is good, so the failure has to come from the row.
    EXPECT_THROW(exportSealed(ChatArchive::newKey()), FormatError);
    addMessage(QStringLiteral("r1"), 5001, textContent(QStringLiteral("fine")));
    const QByteArray key = ChatArchive::newKey();
    // Once the row is repaired the same call succeeds. The line feeds are one for the header, one
    // for the room and 5001 for the messages.
    EXPECT_EQ(ChatArchive::openUtf8Now(exportSealed(key), key).count('\n'), 1 + 1 + 5001);
}

// Bytes that are not UTF-8 import as the text they decode to, where the reading would otherwise
// take them as they are; error lines are counted the same way over multi-byte lines.
TEST_F(ChatArchiveTest, TheUtf8ImportReadsAsTheTextImport) {
    addRoom(QStringLiteral("r1"));
    // C3 28 is a two-byte lead without its continuation, and ED A0 80 encodes a lone surrogate.
    // Neither is valid UTF-8, yet both stand inside a string, so the line is still a well-formed
    // record once decoded.
    const QByteArray archive =
        QByteArray("{\"t\":\"room\",\"id\":\"r1\",\"my_last_read_seq\":2}\n") +
        "{\"t\":\"msg\",\"room_id\":\"r1\",\"seq\":1,\"content\":{\"v\":1,"
        "\"payload\":{\"type\":\"text\",\"text\":\"bad \xC3\x28 \xED\xA0\x80 end\"}}}\n" +
        "{\"t\":\"msg\",\"room_id\":\"r1\",\"seq\":2,\"content\":{\"v\":1,"
        "\"payload\":{\"type\":\"text\",\"text\":\"안녕 🌱\"}}}\n";
    // Both messages count as added: broken bytes inside a string do not cost the record.
    EXPECT_EQ(runTask(ChatArchive::importJsonlUtf8(db, archive)), (ImportSummary{2, 0, {}}));
    const std::optional<Message> bad = messageAt(QStringLiteral("r1"), 1);
    ASSERT_TRUE(bad && bad->contentJson);
    // The replacement character shows that the bytes were decoded before storage and not carried
    // into the database as they were.
    EXPECT_TRUE(bad->contentJson->contains(QChar(QChar::ReplacementCharacter)));
    EXPECT_EQ(roomRow(QStringLiteral("r1")).myLastReadSeq, 2);

    try {
        runTask(ChatArchive::importJsonlUtf8(
            db, QByteArray(
                    "{\"x\":\"🌱🌱\"}\r\n{\"t\":\"é\"}\n{\"t\":\"msg\",\"room_id\":\"r1\",\"seq\":\"3\"}\n")));
        ADD_FAILURE() << "no error";
    } catch (const ArchiveFormatError& e) {
        EXPECT_TRUE(e.message().contains(QLatin1String("line 3"))) << e.what();
    }
}

// Rows stored before the depth rule held on receipt: content an archive line cannot carry is
// exported as malformed, and the export imports again; content at the limit is exported whole.
TEST_F(ChatArchiveTest, ExportWritesContentTooDeepForALineAsMalformed) {
    addRoom(QStringLiteral("r1"));
    // Nests the number 1 in the given count of levels: two levels of objects give {"a":{"a":1}},
    // two of arrays give [[1]].
    const auto deep = [](int levels, bool object) {
        QByteArray text;
        for (int i = 0; i < levels; ++i)
            text += object ? "{\"a\":" : "[";
        text += "1";
        for (int i = 0; i < levels; ++i)
            text += object ? "}" : "]";
        return QString::fromLatin1(text);
    };
    // Taken from the code's own constant, so the cases at the limit and one past it move along if
    // the limit changes.
    const int limit = maxContentDepth;
    const struct {
        const char* name;
        QString content;
        bool kept;
    } cases[] = {
        {"objects at the limit", deep(limit, true), true},
        {"arrays at the limit", deep(limit, false), true},
        {"objects one past it", deep(limit + 1, true), false},
        {"arrays one past it", deep(limit + 1, false), false},
        {"600 levels", deep(600, true), false},
        {"far past any reader", deep(5000, false), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Overwrites the same message for each case, so the export holds exactly one message line.
        addMessage(QStringLiteral("r1"), 1, c.content);
        const QString text = exportText();
        // Content too deep is not an error and its row is not dropped; the line carries a fixed
        // substitute in its place.
        const QString expected = c.kept ? c.content : QString::fromUtf8(malformedContent());
        // The comma and the next key are part of the search, so the content must match to its end
        // and not just begin the same way.
        EXPECT_TRUE(
            text.contains(QStringLiteral("\"content\":") + expected + QStringLiteral(",\"deleted\"")));
        // A new device for each case, since a message already present would not count as added.
        Device other;
        runTask(other.db->upsertRoom(roomNamed(QStringLiteral("r1"), QStringLiteral("Room"))));
        // The record wraps its content in one more object, so for content at the limit the import
        // has to read a line one level deeper than the limit.
        EXPECT_EQ(runTask(ChatArchive::importJsonl(other.db, text)).added, 1);
    }
}

// --- Import ---

TEST_F(ChatArchiveTest, ImportIntoADeviceWithoutTheRoomsOnlyCarriesMemberAliases) {
    // The archive's room r9 is missing here, but its member u1 also belongs to this room, which is
    // how the alias finds a place.
    addRoom(QStringLiteral("other"));
    addMember(QStringLiteral("other"), QStringLiteral("u1"));
    const QString archive = QStringLiteral(
        R"({"t":"archive","v":1}
{"t":"room","id":"r9","name":"R","local_alias":"nine","my_last_read_seq":7}
{"t":"member","room_id":"r9","user_id":"u1","nickname":"Ann","local_alias":"Annie","role":"member"}
{"t":"msg","room_id":"r9","seq":1,"content":{"v":1,"payload":{"type":"text","text":"hi"}}}
)");
    const Snapshot before = snapshotOf(db);
    // The room passed over is named, so that a caller can keep the archive for a later try.
    EXPECT_EQ(import(archive), (ImportSummary{0, 0, {QStringLiteral("r9")}}));
    const Snapshot after = snapshotOf(db);
    // No room r9 is created, so its alias and read marker are dropped along with its message.
    EXPECT_EQ(after.rooms, before.rooms);
    EXPECT_TRUE(after.messages.isEmpty());
    ASSERT_EQ(after.members.size(), 1);
    // The alias follows the user's id and not the room named in the record: it was archived for r9
    // and lands in "other".
    EXPECT_EQ(after.members[0].localAlias, QStringLiteral("Annie"));
}

// Which archived message takes the place of a local one.
TEST_F(ChatArchiveTest, OnlyUndecryptableLocalMessagesAreReplaced) {
    const QString text = textContent(QStringLiteral("archived"));
    // Each case gets a room of its own, so one archive covers them all without their messages
    // colliding. An undecryptable local row yields to any archived content but another
    // undecryptable one; text, deleted rows and content that cannot be judged stay.
    const struct {
        const char* name;
        std::optional<QString> local; // none: no local message with that seq
        bool localDeleted;
        QString archived; // the archived "content" value as JSON text
        bool taken;
    } cases[] = {
        {"undecryptable, archived text", undecryptableContent, false, text, true},
        {"undecryptable, archived image", undecryptableContent, false, imageContent(), true},
        {"undecryptable, archived without content", undecryptableContent, false, QStringLiteral("null"),
         true},
        {"undecryptable, archived content without payload", undecryptableContent, false,
         QStringLiteral(R"({"v":1})"), true},
        {"undecryptable, archived undecryptable", undecryptableContent, false, undecryptableContent, false},
        {"text, archived text", textContent(QStringLiteral("local")), false, text, false},
        {"text, archived undecryptable", textContent(QStringLiteral("local")), false, undecryptableContent,
         false},
        {"deleted, archived text", std::nullopt, true, text, false},
        {"not JSON, archived text", QStringLiteral("{bad"), false, text, false},
        {"payload without type, archived text", QStringLiteral(R"({"payload":{}})"), false, text, false},
        {"none, archived text", std::nullopt, false, text, true},
        {"none, archived undecryptable", std::nullopt, false, undecryptableContent, true},
    };
    QString archive;
    qint64 added = 0;
    qint64 replaced = 0;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const QString room = QStringLiteral("r%1").arg(i);
        addRoom(room);
        // A deleted message has no content either, so missing content means "no local row" only
        // when the deleted flag is off as well.
        const bool hasLocal = c.local || c.localDeleted;
        if (hasLocal) {
            MessagesCompanion m = messageOf(room, 1, QStringLiteral("u1"), c.local);
            m.deleted = c.localDeleted;
            addMessage(m);
        }
        // Both values go in through one call of arg, so a percent sign in the content would not be
        // taken for another placeholder.
        archive +=
            QStringLiteral(
                R"({"t":"msg","room_id":"%1","seq":1,"server_id":"s","sender_id":"u2",)"
                R"("client_msg_id":"c","content":%2,"deleted":false,"inserted_at":"2024-05-06T07:08:09.000Z"})")
                .arg(room, c.archived) +
            u'\n';
        // The expected counts come from the table: taken over a local row counts as replaced,
        // taken without one as added. Here that makes four replaced and two added.
        if (c.taken)
            ++(hasLocal ? replaced : added);
    }
    const Snapshot before = snapshotOf(db);
    EXPECT_EQ(import(archive), (ImportSummary{added, replaced, {}}));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const std::optional<Message> stored = messageAt(QStringLiteral("r%1").arg(i), 1);
        // For cases not taken the local row must still be there with its own content, a deleted
        // one still without any.
        if (!c.taken) {
            const bool hadLocal = c.local || c.localDeleted;
            EXPECT_EQ(stored.has_value(), hadLocal) << c.name;
            if (hadLocal && stored) {
                EXPECT_EQ(stored->contentJson, c.local) << c.name;
            }
            continue;
        }
        ASSERT_TRUE(stored.has_value()) << c.name;
        // The local rows were sent by u1 and the archived ones by u2, so this shows that the
        // sender came over along with the content.
        EXPECT_EQ(stored->senderId, QStringLiteral("u2")) << c.name;
        // 1714979289 is 2024-05-06T07:08:09Z, the time written in the archive line.
        EXPECT_EQ(stored->insertedAt, 1714979289) << c.name;
        // A JSON null becomes a message without content, not the stored text "null".
        if (c.archived == QLatin1String("null"))
            EXPECT_EQ(stored->contentJson, std::nullopt) << c.name;
        else
            EXPECT_EQ(stored->contentJson, c.archived) << c.name;
    }
    Q_UNUSED(before);
}

TEST_F(ChatArchiveTest, TwoNewMessagesWithOneSeqAreBothCountedAndTheLaterStays) {
    addRoom(QStringLiteral("r1"));
    const QString archive = QStringLiteral(
        R"({"t":"msg","room_id":"r1","seq":4,"content":{"v":1,"payload":{"type":"text","text":"first"}}}
{"t":"msg","room_id":"r1","seq":4,"content":{"v":1,"payload":{"type":"text","text":"second"}}}
)");
    // Whether a message is new is judged against the database before the merge, so both lines
    // count although they end up as one row.
    EXPECT_EQ(import(archive), (ImportSummary{2, 0, {}}));
    EXPECT_EQ(messageAt(QStringLiteral("r1"), 4)->contentJson,
              QStringLiteral(R"({"v":1,"payload":{"type":"text","text":"second"}})"));
    EXPECT_EQ(runTask(db->messageCount()), 1);
}

// The marker ends as the largest of the local value and the archived ones. r1 keeps 10 against 5;
// r2 goes from 3 past an archived 1 to 8; r3 has no value in its line and stays at 4.
TEST_F(ChatArchiveTest, ReadMarkersOnlyMoveForward) {
    addRoom(QStringLiteral("r1"));
    addRoom(QStringLiteral("r2"));
    addRoom(QStringLiteral("r3"));
    runTask(db->setMyLastReadSeq(QStringLiteral("r1"), 10));
    runTask(db->setMyLastReadSeq(QStringLiteral("r2"), 3));
    runTask(db->setMyLastReadSeq(QStringLiteral("r3"), 4));
    const QString archive = QStringLiteral(
        R"({"t":"room","id":"r1","name":"a","my_last_read_seq":5}
{"t":"room","id":"r2","name":"b","my_last_read_seq":1}
{"t":"room","id":"r2","name":"b","my_last_read_seq":8}
{"t":"room","id":"r3","name":"c"}
)");
    import(archive);
    EXPECT_EQ(roomRow(QStringLiteral("r1")).myLastReadSeq, 10);
    EXPECT_EQ(roomRow(QStringLiteral("r2")).myLastReadSeq, 8);
    EXPECT_EQ(roomRow(QStringLiteral("r3")).myLastReadSeq, 4);
}

TEST_F(ChatArchiveTest, AliasesAreRestoredOnlyWhereNoneIsSet) {
    for (const char* room : {"r1", "r2", "r3"})
        addRoom(QString::fromLatin1(room));
    runTask(db->setRoomLocalAlias(QStringLiteral("r2"), QStringLiteral("mine")));
    // Four users in two rooms each, eight memberships. r3 stays without members and serves the
    // case of an empty room alias.
    for (const char* user : {"u1", "u2", "u3", "u4"}) {
        addMember(QStringLiteral("r1"), QString::fromLatin1(user));
        addMember(QStringLiteral("r2"), QString::fromLatin1(user));
    }
    // u2 and u3 now have an alias in r2 but none in r1, which is the state that decides whether a
    // user counts as already named.
    setMemberAliasRow(QStringLiteral("r2"), QStringLiteral("u2"), QStringLiteral("Bobby"));
    // An empty string, not a null one: the user has an alias and it is empty.
    setMemberAliasRow(QStringLiteral("r2"), QStringLiteral("u3"), QString(""));

    // The member records name room "x", which does not exist, except for u1's. u4 appears several
    // times, ending with an empty and a null alias, to settle which of them counts.
    const QString archive = QStringLiteral(
        R"({"t":"room","id":"r1","name":"a","local_alias":"first"}
{"t":"room","id":"r2","name":"b","local_alias":"theirs"}
{"t":"room","id":"r3","name":"c","local_alias":""}
{"t":"room","id":"gone","name":"d","local_alias":"nowhere"}
{"t":"member","room_id":"r1","user_id":"u1","local_alias":"Ann"}
{"t":"member","room_id":"x","user_id":"u2","local_alias":"Bob"}
{"t":"member","room_id":"x","user_id":"u3","local_alias":"Cy"}
{"t":"member","room_id":"x","user_id":"u4","local_alias":"Dee"}
{"t":"member","room_id":"x","user_id":"u4","local_alias":"Dora"}
{"t":"member","room_id":"x","user_id":"u4","local_alias":""}
{"t":"member","room_id":"x","user_id":"u4","local_alias":null}
)");
    import(archive);
    EXPECT_EQ(roomRow(QStringLiteral("r1")).localAlias, QStringLiteral("first"));
    EXPECT_EQ(roomRow(QStringLiteral("r2")).localAlias, QStringLiteral("mine"));
    // An empty archived alias is not restored, so the room stays without one.
    EXPECT_EQ(roomRow(QStringLiteral("r3")).localAlias, std::nullopt);
    // The record for "gone" must not create a room.
    EXPECT_EQ(runTask(db->allRooms()).size(), 3);
    for (const char* room : {"r1", "r2"}) {
        const QString r = QString::fromLatin1(room);
        // u1's record names r1, and r2 receives the alias as well.
        EXPECT_EQ(memberRow(r, QStringLiteral("u1")).localAlias, QStringLiteral("Ann")) << room;
        // Of u4's records the last one with a non-empty alias applies: Dora replaces Dee, and the
        // empty and null ones after it clear nothing.
        EXPECT_EQ(memberRow(r, QStringLiteral("u4")).localAlias, QStringLiteral("Dora")) << room;
    }
    // Someone with an alias in any room, even an empty one, keeps what they have everywhere.
    EXPECT_EQ(memberRow(QStringLiteral("r1"), QStringLiteral("u2")).localAlias, std::nullopt);
    EXPECT_EQ(memberRow(QStringLiteral("r2"), QStringLiteral("u2")).localAlias, QStringLiteral("Bobby"));
    EXPECT_EQ(memberRow(QStringLiteral("r1"), QStringLiteral("u3")).localAlias, std::nullopt);
    EXPECT_EQ(memberRow(QStringLiteral("r2"), QStringLiteral("u3")).localAlias, QString(""));
    // Two rooms with four users each; the records for room "x" added no membership.
    EXPECT_EQ(runTask(db->allMembers()).size(), 8);
}

TEST_F(ChatArchiveTest, LinesThatAreNotRecordsAreSkipped) {
    addRoom(QStringLiteral("r1"));
    // Mixes LF, CR LF and a lone CR as line ends, and leaves the last line without one. Blank
    // lines, broken JSON, values that are not objects, unknown or non-string kinds and a header of
    // version 99 are passed over without an error.
    const QString archive = QStringLiteral(
        "\n   \r\n[]\r{not json\n\"text\"\n{\"t\":\"archive\",\"v\":99}\n{\"x\":1}\n{\"t\":5}\r\n"
        "{\"t\":\"unknown\"}\n{\"t\":\"msg\",\"room_id\":\"r1\",\"seq\":1,\"content\":null}\r\n"
        "{\"t\":\"msg\",\"room_id\":\"r1\",\"seq\":2}\r"
        "{\"t\":\"msg\",\"room_id\":\"r1\",\"content\":null}\n"
        "{\"t\":\"msg\",\"room_id\":\"r1\",\"seq\":3}");
    // The messages 1, 2 and 3. The one without a sequence number is skipped, whereas a sequence
    // number of the wrong type would stop the import.
    EXPECT_EQ(import(archive), (ImportSummary{3, 0, {}}));
    EXPECT_EQ(runTask(db->messageCount()), 3);
}

TEST_F(ChatArchiveTest, AbsentAndNullFieldsTakeTheirDefaults) {
    addRoom(QStringLiteral("r1"));
    // Messages without a usable time get the time of import, which cannot be known exactly, so the
    // clock is read before and after to bound it.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const QString archive = QStringLiteral(
        R"({"t":"msg","room_id":"r1","seq":1}
{"t":"msg","room_id":"r1","seq":2,"server_id":null,"sender_id":null,"client_msg_id":null,"reply_to_seq":null,"content":null,"deleted":null,"inserted_at":null}
{"t":"msg","room_id":"r1","seq":3,"inserted_at":"yesterday"}
{"t":"msg","room_id":"r1","seq":4,"reply_to_seq":2,"deleted":true,"inserted_at":"2024-05-06T07:08:09.123456Z"}
{"t":"msg","room_id":"r1","seq":5,"inserted_at":"2024-05-06T09:08:09+02:00"}
{"t":"msg","room_id":"r1","seq":6,"inserted_at":"2024-05-06T07:08:09.999Z"}
)");
    EXPECT_EQ(import(archive), (ImportSummary{6, 0, {}}));
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    // Absent fields, null fields and the unreadable time "yesterday" lead to the same defaults, so
    // the three rows are checked alike.
    for (const qint64 seq : {1, 2, 3}) {
        const Message m = *messageAt(QStringLiteral("r1"), seq);
        EXPECT_EQ(m.serverId, QString()) << seq;
        EXPECT_EQ(m.senderId, QString()) << seq;
        EXPECT_EQ(m.clientMsgId, QString()) << seq;
        EXPECT_EQ(m.replyToSeq, std::nullopt) << seq;
        EXPECT_EQ(m.contentJson, std::nullopt) << seq;
        EXPECT_FALSE(m.deleted) << seq;
        EXPECT_GE(m.insertedAt, before) << seq;
        EXPECT_LE(m.insertedAt, after) << seq;
    }
    const Message four = *messageAt(QStringLiteral("r1"), 4);
    EXPECT_EQ(four.replyToSeq, 2);
    EXPECT_TRUE(four.deleted);
    // Digits beyond the second are cut off: .123456 leaves the same value as a whole second.
    EXPECT_EQ(four.insertedAt, 1714979289);
    // 09:08:09 at +02:00 is 07:08:09 in UTC.
    EXPECT_EQ(messageAt(QStringLiteral("r1"), 5)->insertedAt, 1714979289);
    // .999 is cut off and not rounded up to the next second.
    EXPECT_EQ(messageAt(QStringLiteral("r1"), 6)->insertedAt, 1714979289);
}

// A field of the wrong type stops the import at its record.
TEST_F(ChatArchiveTest, AFieldOfTheWrongTypeStopsTheImport) {
    addRoom(QStringLiteral("r1"));
    // Numbers must be integers as written and fit 64 bits, so 3.0 fails and so does
    // 18446744073709551616, which is two to the power of 64. A room needs a string id and a
    // message a string room_id; a payload that is present must be an object.
    const char* lines[] = {
        R"({"t":"room","id":5,"name":"x"})",
        R"({"t":"room","name":"x"})",
        R"({"t":"room","id":null,"name":"x"})",
        R"({"t":"room","id":"r1","local_alias":5})",
        R"({"t":"room","id":"r1","local_alias":["a"]})",
        R"({"t":"room","id":"r1","my_last_read_seq":"3"})",
        R"({"t":"room","id":"r1","my_last_read_seq":3.0})",
        R"({"t":"room","id":"r1","my_last_read_seq":18446744073709551616})",
        R"({"t":"member","user_id":"u1","local_alias":5})",
        R"({"t":"member","user_id":5,"local_alias":"A"})",
        R"({"t":"msg","room_id":5,"seq":1})",
        R"({"t":"msg","seq":1})",
        R"({"t":"msg","room_id":"r1","seq":"1"})",
        R"({"t":"msg","room_id":"r1","seq":1.5})",
        R"({"t":"msg","room_id":"r1","seq":1,"reply_to_seq":"2"})",
        R"({"t":"msg","room_id":"r1","seq":1,"deleted":"yes"})",
        R"({"t":"msg","room_id":"r1","seq":1,"deleted":0})",
        R"({"t":"msg","room_id":"r1","seq":1,"server_id":1})",
        R"({"t":"msg","room_id":"r1","seq":1,"sender_id":true})",
        R"({"t":"msg","room_id":"r1","seq":1,"client_msg_id":{}})",
        R"({"t":"msg","room_id":"r1","seq":1,"inserted_at":5})",
        R"({"t":"msg","room_id":"r1","seq":1,"content":{"payload":"text"}})",
        R"({"t":"msg","room_id":"r1","seq":1,"content":{"payload":[]}})",
    };
    for (const char* line : lines) {
        // Each archive consists of the one line, so the exception can come from nowhere else.
        EXPECT_THROW(import(QString::fromUtf8(line) + u'\n'), ArchiveFormatError) << line;
        EXPECT_EQ(runTask(db->messageCount()), 0) << line;
    }
}

TEST_F(ChatArchiveTest, TheErrorNamesTheFaultyLine) {
    addRoom(QStringLiteral("r1"));
    // Line numbers count blank and skipped lines, so they match what a text editor shows. CR LF is
    // one line end, and a lone CR is one too.
    const struct {
        const char* name;
        QString text;
        const char* line;
    } cases[] = {
        {"first phase, CR LF", QStringLiteral("{\"t\":\"archive\"}\r\n\r\n{\"t\":\"room\",\"id\":1}\r\n"),
         "line 3"},
        {"first phase, CR", QStringLiteral("{}\r{}\r{}\r{\"t\":\"msg\",\"room_id\":null}"), "line 4"},
        {"messages",
         QStringLiteral("{\"t\":\"msg\",\"room_id\":\"r1\",\"seq\":1}\n\n{\"t\":\"msg\",\"room_id\":\"r1\","
                        "\"seq\":\"2\"}\n"),
         "line 3"},
    };
    for (const auto& c : cases) {
        try {
            import(c.text);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const ArchiveFormatError& e) {
            EXPECT_TRUE(e.message().contains(QLatin1String(c.line))) << c.name << ": " << e.what();
        }
    }
}

// An archive of several megabytes is read in pieces side by side; the result is that of one
// reading from the start: records across pieces in text order, later lines overriding earlier ones,
// the first faulty line in text order reported.
TEST_F(ChatArchiveTest, ALargeArchiveReadsAsOneText) {
    for (const char* room : {"r1", "r2", "r3"})
        addRoom(QString::fromLatin1(room));
    addMember(QStringLiteral("r1"), QStringLiteral("u1"));
    const QString padding(200, u'p');
    QString archive;
    // This marker and the alias after it come back with other values at the far end of the
    // archive, so their pieces have to be combined in text order.
    archive += QStringLiteral(R"({"t":"room","id":"r2","name":"b","my_last_read_seq":100})") + u'\n';
    archive +=
        QStringLiteral(R"({"t":"member","room_id":"r1","user_id":"u1","local_alias":"early"})") + u'\n';
    // The remainder picks the room and the quotient the number: i = 1 is r2's message 1, i = 2 is
    // r3's message 1 and i = 3 is r1's message 2. Each room thus gets 10,000 distinct numbers.
    for (int i = 1; i <= 30000; ++i) {
        const QString room = QStringLiteral("r%1").arg(1 + i % 3);
        archive +=
            QStringLiteral(
                R"({"t":"msg","room_id":"%1","seq":%2,"content":{"v":1,"payload":{"type":"text","text":"%3 %4"}}})")
                .arg(room)
                .arg(i / 3 + 1)
                .arg(i)
                .arg(padding) +
            u'\n';
    }
    archive += QStringLiteral(R"({"t":"member","room_id":"r1","user_id":"u1","local_alias":"late"})") + u'\n';
    archive += QStringLiteral(R"({"t":"room","id":"r2","name":"b","my_last_read_seq":7000})") + u'\n';
    // Repeats r2's message 1 from the first lines, megabytes later; the later text has to win.
    archive +=
        QStringLiteral(
            R"({"t":"msg","room_id":"r2","seq":1,"content":{"v":1,"payload":{"type":"text","text":"override"}}})") +
        u'\n';
    // The padding alone is six million characters, so the archive is well past five pieces of a
    // mebibyte.
    ASSERT_GT(archive.size(), 5 * (1 << 20));

    // Each room gets 10,000 distinct seqs; r2's seq 1 comes twice, both new, the later stays.
    EXPECT_EQ(import(archive), (ImportSummary{30001, 0, {}}));
    // One fewer than the count of added messages, since the repeated number shares a row.
    EXPECT_EQ(runTask(db->messageCount()), 30000);
    EXPECT_EQ(roomRow(QStringLiteral("r2")).myLastReadSeq, 7000);
    EXPECT_EQ(memberRow(QStringLiteral("r1"), QStringLiteral("u1")).localAlias, QStringLiteral("late"));
    EXPECT_TRUE(messageAt(QStringLiteral("r2"), 1)->contentJson->contains(QLatin1String("override")));

    // Two faulty lines, megabytes apart: the first in text order is reported.
    QString faulty = archive;
    // The 21 characters replaced are {"t":"room","id":"r2". With a number as id, the room line
    // near the end becomes the later of the two faults.
    faulty.replace(faulty.lastIndexOf(QLatin1String(R"({"t":"room","id":"r2")")), 21,
                   QStringLiteral(R"({"t":"room","id":2222)"));
    qsizetype at = 0;
    for (int line = 1; line < 5000; ++line)
        at = faulty.indexOf(u'\n', at) + 1;
    faulty.insert(at, QStringLiteral("{\"t\":\"msg\",\"room_id\":7}\n"));
    try {
        import(faulty);
        ADD_FAILURE() << "no error";
    } catch (const ArchiveFormatError& e) {
        // The key is part of the check, so the report must describe the inserted line and not the
        // room line.
        EXPECT_TRUE(e.message().contains(QStringLiteral("line 5000: \"room_id\""))) << e.what();
    }
}

TEST_F(ChatArchiveTest, WhatWasWrittenBeforeAFaultyRecordStays) {
    addRoom(QStringLiteral("r1"));
    addRoom(QStringLiteral("r2"));
    addMember(QStringLiteral("r1"), QStringLiteral("u1"));
    // An import is not one transaction. Aliases are written first, then messages room by room,
    // then read markers, and a failure keeps what is already done.
    const QString archive = QStringLiteral(
        R"({"t":"room","id":"r1","name":"a","local_alias":"one","my_last_read_seq":9}
{"t":"member","room_id":"r1","user_id":"u1","local_alias":"Ann"}
{"t":"msg","room_id":"r1","seq":1,"content":{"v":1,"payload":{"type":"text","text":"kept"}}}
{"t":"msg","room_id":"r2","seq":1,"content":{"v":1,"payload":{"type":"text","text":"fine"}}}
{"t":"msg","room_id":"r2","seq":"2"}
)");
    EXPECT_THROW(import(archive), ArchiveFormatError);
    EXPECT_EQ(memberRow(QStringLiteral("r1"), QStringLiteral("u1")).localAlias, QStringLiteral("Ann"));
    EXPECT_EQ(roomRow(QStringLiteral("r1")).localAlias, QStringLiteral("one"));
    // r1 comes before the faulty room, so its message is stored when the import stops.
    EXPECT_TRUE(messageAt(QStringLiteral("r1"), 1).has_value());
    EXPECT_FALSE(messageAt(QStringLiteral("r2"), 1).has_value()) << "the faulty room writes nothing";
    EXPECT_EQ(roomRow(QStringLiteral("r1")).myLastReadSeq, 0) << "read markers come last";
}

TEST_F(ChatArchiveTest, TheRoomCardFollowsTheNewestMessageAfterTheMerge) {
    const auto text = [](const char* t) {
        return QStringLiteral(R"({"v":1,"payload":{"type":"text","text":"%1"}})").arg(QLatin1String(t));
    };
    // Each room starts with a card whose text is "old" and whose time is 1, so an untouched card
    // can be told from a recomputed one.
    for (const char* room : {"a", "b", "c", "d", "e", "f"}) {
        addRoom(QString::fromLatin1(room));
        runTask(db->setRoomCard(QString::fromLatin1(room), QStringLiteral("old"), 1));
    }
    // Newer than anything the archive holds for this room, so the card must come from the local
    // message and not from the last one imported.
    addMessage(QStringLiteral("c"), 5, textContent(QStringLiteral("local newest")), QStringLiteral("u1"),
               5000);
    // The newest local message is unreadable and the archive brings its text, so the card has to
    // be worked out after the replacement.
    addMessage(QStringLiteral("d"), 3, undecryptableContent, QStringLiteral("u1"), 3000);
    addMessage(QStringLiteral("d"), 2, textContent(QStringLiteral("older")), QStringLiteral("u1"), 2000);
    const auto line = [](const char* room, int seq, const QString& content, int at, bool deleted = false) {
        return QStringLiteral(
                   R"({"t":"msg","room_id":"%1","seq":%2,"sender_id":"u7","content":%3,"deleted":%4,"inserted_at":"%5"})")
                   .arg(QLatin1String(room))
                   .arg(seq)
                   .arg(content, deleted ? QStringLiteral("true") : QStringLiteral("false"),
                        QDateTime::fromSecsSinceEpoch(at, Qt::UTC).toString(Qt::ISODateWithMs)) +
               u'\n';
    };
    // A reaction has a text payload as well, so the type alone does not tell it from a message; it
    // must not become the preview.
    const QString reaction = QStringLiteral(
        R"({"v":1,"payload":{"type":"text","text":"❤️","reaction":{"target_seq":1,"action":"add"}}})");
    const QString system = QStringLiteral(
        R"({"v":1,"payload":{"type":"system","event":"member_joined","actor":"Ann","detail":null,"text":"Ann joined"}})");
    QString archive;
    // A reaction and a deleted message follow "second", so the card has to go back past both of
    // them to time 2000.
    archive += line("a", 1, text("first"), 1000) + line("a", 2, text("second"), 2000) +
               line("a", 3, reaction, 3000) + line("a", 4, QStringLiteral("null"), 4000, true);
    // Nothing in this room can be shown on a card, so the card stays as it was.
    archive += line("b", 1, reaction, 1000) +
               line("b", 2, QStringLiteral(R"({"v":1,"payload":{"type":"mls_handshake"}})"), 2000);
    archive += line("c", 1, text("archived"), 1000);
    archive += line("d", 3, text("repaired"), 3000);
    archive += line("e", 1, text("[[image]]"), 1000);
    archive += line("f", 1, system, 1000);
    import(archive);

    const struct {
        const char* room;
        QString preview;
        qint64 at;
    } expected[] = {
        {"a", QStringLiteral("second"), 2000},
        {"b", QStringLiteral("old"), 1},
        {"c", QStringLiteral("local newest"), 5000},
        {"d", QStringLiteral("repaired"), 3000},
        {"e", QChar(0x2060) + QStringLiteral("[[image]]"), 1000},
    };
    for (const auto& e : expected) {
        const Room r = roomRow(QString::fromLatin1(e.room));
        EXPECT_EQ(r.lastMessagePreview, e.preview) << e.room;
        EXPECT_EQ(r.lastActivityAt, e.at) << e.room;
    }
    const Room f = roomRow(QStringLiteral("f"));
    ASSERT_TRUE(f.lastMessagePreview.has_value());
    // A system message is not stored as its plain text but in an encoded form that keeps the event
    // for later display.
    const std::optional<QJsonObject> line0 = decodeSystemPreview(*f.lastMessagePreview);
    ASSERT_TRUE(line0.has_value());
    EXPECT_EQ(line0->value(QStringLiteral("event")).toString(), QStringLiteral("member_joined"));
    // The payload names just "Ann"; the id is taken from the sender of the message.
    EXPECT_EQ(line0->value(QStringLiteral("actor_id")).toString(), QStringLiteral("u7"));
}

// Export from one device, merge into another that has the rooms; twice changes nothing more.
TEST_F(ChatArchiveTest, AnExportMergesIntoAnotherDeviceAndASecondImportChangesNothing) {
    for (const char* room : {"r1", "r2"}) {
        addRoom(QString::fromLatin1(room));
        addMember(QString::fromLatin1(room), QStringLiteral("u1"), QStringLiteral("Ann"));
    }
    runTask(db->setRoomLocalAlias(QStringLiteral("r1"), QStringLiteral("home")));
    runTask(db->setMemberLocalAlias(QStringLiteral("u1"), QStringLiteral("Annie")));
    runTask(db->setMyLastReadSeq(QStringLiteral("r1"), 30));
    QList<MessagesCompanion> history;
    for (int seq = 1; seq <= 40; ++seq) {
        MessagesCompanion m =
            messageOf(seq % 2 ? QStringLiteral("r1") : QStringLiteral("r2"), seq, QStringLiteral("u1"),
                      textContent(QStringLiteral("message %1 ünï 🌱").arg(seq)), 1700000000 + seq);
        if (seq % 7 == 0)
            m.replyToSeq.emplace(seq - 2);
        history << m;
    }
    runTask(db->upsertMessages(history));
    // A deleted message in the history has to make the trip as well.
    runTask(db->upsertMessagesTombstone(QStringLiteral("r1"), 9));
    const QString archive = runTask(ChatArchive::exportJsonl(db, QStringLiteral("Me"), QStringLiteral("me"),
                                                             {.includeLocalAlias = true}));

    Device other;
    for (const char* room : {"r1", "r2"}) {
        runTask(other.db->upsertRoom(roomNamed(QString::fromLatin1(room))));
        runTask(other.db->upsertMember(
            memberOf(QString::fromLatin1(room), QStringLiteral("u1"), QStringLiteral("Ann"))));
    }
    // The one local row the archive may replace.
    runTask(other.db->upsertMessage(
        messageOf(QStringLiteral("r1"), 3, QStringLiteral("u1"), undecryptableContent)));
    // A readable local row with other content than the archive's, which has to survive the merge.
    runTask(
        other.db->upsertMessage(messageOf(QStringLiteral("r2"), 4, QStringLiteral("u1"), imageContent())));

    // Of the 40 messages one replaces the undecryptable row and one gives way to the local image,
    // which leaves 38 new ones.
    EXPECT_EQ(runTask(ChatArchive::importJsonl(other.db, archive)), (ImportSummary{38, 1, {}}));
    const Snapshot merged = snapshotOf(other.db);
    // The source's rows are what the other device should hold, apart from the one message it kept
    // for itself.
    QList<Message> expected = runTask(db->allMessages());
    for (Message& m : expected)
        if (m.roomId == QLatin1String("r2") && m.seq == 4)
            m = *runTask(other.db->messageAt(QStringLiteral("r2"), 4)); // a decrypted local row stays
    EXPECT_EQ(merged.messages, expected);
    EXPECT_EQ(merged.rooms[0].localAlias, QStringLiteral("home"));
    EXPECT_EQ(merged.rooms[0].myLastReadSeq, 30);
    EXPECT_EQ(merged.members[0].localAlias, QStringLiteral("Annie"));

    // Messages now present and readable count neither as added nor as replaced, and the snapshot
    // shows that aliases, markers and cards stay put too.
    EXPECT_EQ(runTask(ChatArchive::importJsonl(other.db, archive)), (ImportSummary{0, 0, {}}));
    EXPECT_EQ(snapshotOf(other.db), merged);
}

// The whole road of a backup: export, seal, open, merge; a blob that does not open imports nothing.
TEST_F(ChatArchiveTest, ASealedBackupThatDoesNotOpenImportsNothing) {
    addRoom(QStringLiteral("r1"));
    for (int seq = 1; seq <= 5; ++seq)
        addMessage(QStringLiteral("r1"), seq, textContent(QStringLiteral("m%1").arg(seq)));
    const QByteArray key = ChatArchive::newKey();
    const QByteArray blob = runTask(ChatArchive::sealBackup(
        runTask(ChatArchive::exportJsonl(db, QStringLiteral("Me"), QStringLiteral("me"))), key));

    Device fresh;
    runTask(fresh.db->upsertRoom(roomNamed(QStringLiteral("r1"))));
    QByteArray changed = blob;
    // Flips a single bit in the middle; the blob must be refused as a whole and not yield partly
    // damaged text.
    changed[blob.size() / 2] = char(changed[blob.size() / 2] ^ 0x40);
    const struct {
        const char* name;
        QByteArray blob;
        QByteArray key;
    } refused[] = {
        {"wrong key", blob, ChatArchive::newKey()},
        {"truncated", blob.left(blob.size() - 10), key},
        {"changed byte", changed, key},
    };
    const Snapshot before = snapshotOf(fresh.db);
    for (const auto& r : refused) {
        // Opens first and imports afterwards in one coroutine, so an exception from opening ends
        // it before the import begins. The lambda is a named local because the coroutine reads its
        // captures through it and so needs it alive until the end.
        const auto restore = [&]() -> QCoro::Task<ImportSummary> {
            QString text = co_await ChatArchive::openBackupOrThrow(r.blob, r.key);
            auto importing = ChatArchive::importJsonl(fresh.db, text);
            ImportSummary summary = co_await std::move(importing);
            co_return summary;
        };
        EXPECT_THROW(runTask(restore()), BackupOpenError) << r.name;
        EXPECT_EQ(snapshotOf(fresh.db), before) << r.name;
    }
    // This variant returns an optional instead of throwing. The unchanged blob and key show that
    // the refusals above came from the alterations.
    const QString opened = *runTask(ChatArchive::openBackup(blob, key));
    EXPECT_EQ(runTask(ChatArchive::importJsonl(fresh.db, opened)), (ImportSummary{5, 0, {}}));
}

// With the pool's only thread held busy the import cannot get past reading the text, while
// this thread's event loop keeps running.
TEST_F(ChatArchiveTest, ImportParsesOnThePoolNotTheCallingThread) {
    addRoom(QStringLiteral("r1"));
    QString archive;
    for (int seq = 1; seq <= 2000; ++seq)
        archive +=
            QStringLiteral(
                R"({"t":"msg","room_id":"r1","seq":%1,"content":{"v":1,"payload":{"type":"text","text":"x"}}})")
                .arg(seq) +
            u'\n';
    // Must be in place before the import starts, or the pool could have read the text before the
    // first check.
    PoolBlocker blocker;
    Started<ImportSummary> importing(ChatArchive::importJsonl(db, archive));
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(1);
    // Twenty ticks of a one-millisecond timer prove that this thread's event loop was free while
    // the import waited; an import reading on this thread would have held them up.
    waitUntil([&] { return ticks >= 20; });
    EXPECT_GE(ticks, 20);
    // Time has passed and the import is still waiting for the pool, which shows that reading the
    // text is work for the pool.
    EXPECT_FALSE(importing.done());
    // The count is answered while the pool is still held, so database queries do not depend on it.
    EXPECT_EQ(runTask(db->messageCount()), 0);
    blocker.release();
    ASSERT_TRUE(waitUntil([&] { return importing.done(); }));
    // The import itself was sound and merely waiting: once released, it adds every message.
    EXPECT_EQ(importing.take(), (ImportSummary{2000, 0, {}}));
}

} // namespace

namespace {

// Where each heavy step ran, as the archive's probe reports it.
struct StepThreads {
    // Static because the probe is handed over as a plain function pointer. Steps can report from
    // several threads at once, hence the lock.
    static void record(const char* step) {
        const std::lock_guard lock(mutex);
        threads[QString::fromLatin1(step)].insert(QThread::currentThread());
    }
    static inline std::mutex mutex;
    // A set for each step, as one step may run on more than one thread. Being static, it outlives
    // a test and has to be cleared before use.
    static inline QHash<QString, QSet<QThread*>> threads;
};

TEST_F(ChatArchiveTest, EveryHeavyStepRunsOffTheCallingThread) {
    addRoom(QStringLiteral("r1"));
    for (int seq = 1; seq <= 50; ++seq)
        addMessage(QStringLiteral("r1"), seq, textContent(QStringLiteral("m%1").arg(seq)));
    Device other;
    runTask(other.db->upsertRoom(roomNamed(QStringLiteral("r1"))));

    StepThreads::threads.clear();
    // Installed after the rows are prepared, and removed before the checks so that later work no
    // longer reports here.
    ChatArchive::setWorkProbeForTesting(&StepThreads::record);
    const QByteArray key = ChatArchive::newKey();
    const QString text = runTask(ChatArchive::exportJsonl(db, QStringLiteral("Me"), QStringLiteral("me")));
    const QByteArray blob = runTask(ChatArchive::sealBackup(text, key));
    const QString opened = runTask(ChatArchive::openBackupOrThrow(blob, key));
    const ImportSummary summary = runTask(ChatArchive::importJsonl(other.db, opened));
    // Covers the other route as well, where export and sealing overlap and the opened bytes are
    // read without becoming a string first.
    const QByteArray sealedAsWritten =
        runTask(ChatArchive::exportSealed(db, QStringLiteral("Me"), QStringLiteral("me"), key));
    const QByteArray openedUtf8 = runTask(ChatArchive::openBackupUtf8OrThrow(sealedAsWritten, key));
    // The first import already brought the same 50 messages, so the second one has to find nothing
    // new, though it still reads and merges.
    EXPECT_EQ(runTask(ChatArchive::importJsonlUtf8(other.db, openedUtf8)), (ImportSummary{0, 0, {}}));
    ChatArchive::setWorkProbeForTesting(nullptr);

    EXPECT_EQ(summary, (ImportSummary{50, 0, {}}));
    const std::lock_guard lock(StepThreads::mutex);
    for (const char* step : {"export", "seal", "open", "scan", "merge"}) {
        const QSet<QThread*> seen = StepThreads::threads.value(QString::fromLatin1(step));
        // A step that never reported would pass the next check without proving anything, so its
        // absence is a failure of its own.
        EXPECT_FALSE(seen.isEmpty()) << step << " never ran";
        EXPECT_FALSE(seen.contains(QThread::currentThread())) << step << " ran on the calling thread";
    }
}

} // namespace
