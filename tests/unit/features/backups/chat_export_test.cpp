// The chat export on a real database file: the ZIP read back with libzip, the room file names
// (repeats, forbidden characters, long names, names that collide even with their suffix), and
// the staged file, which must never outlive the save.
#include "core/l10n/app_locale.h"
#include "data/archive/chat_archive.h"
#include "db_test_support.h"
#include "features/backups/chat_exporter.h"
#include "scripted_save_dialog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <zip.h>

using namespace zeltavo;
using namespace zeltavo::test;

namespace {

// Tests the export from its naming and ZIP-writing helpers up to a whole run through the save
// dialog. fillEdgeCases() stores rooms whose names clash or need cleaning, job() joins that
// database with a fixed moment and the staging folder, and readZip() reads the result back.
// ChatExporter::stage() leaves its ZIP in the staging folder for the test to read, while
// exportVia() offers it to the dialog and removes it afterwards. File names depend on the rooms
// handled before, so the ids must sort in the order the rooms are added.
AppLocalizations catalogOf(const char* language) {
    return lookupAppLocalizations(*AppLocale::parse(QString::fromLatin1(language)));
}

// The list sits beside the hash because entry order is checked, and because a repeated name would
// show twice in the list while the hash kept only the last bytes.
struct ZipContents {
    QStringList names; // as the archive orders them, decoded by the ZIP rules (UTF-8 only when flagged)
    QHash<QString, QByteArray> data;
};

ZipContents readZip(const QString& path) {
    ZipContents out;
    int error = 0;
    zip_t* zip = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!zip) {
        // A fatal assertion can't be used in a function that returns a value, so this records the
        // failure and the caller goes on with empty contents.
        ADD_FAILURE() << "not a ZIP: " << path.toStdString() << " error " << error;
        return out;
    }
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const QString name = QString::fromUtf8(zip_get_name(zip, zip_uint64_t(i), ZIP_FL_ENC_STRICT));
        zip_stat_t stat;
        zip_stat_index(zip, zip_uint64_t(i), 0, &stat);
        // The buffer has the entry's uncompressed size, and the read below must fill it exactly;
        // an empty entry reads zero bytes.
        QByteArray bytes(qsizetype(stat.size), '\0');
        zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(i), 0);
        EXPECT_EQ(zip_fread(file, bytes.data(), stat.size), zip_int64_t(stat.size));
        zip_fclose(file);
        out.names << name;
        out.data.insert(name, bytes);
    }
    zip_close(zip);
    return out;
}

// 100 × "u" + combining diaeresis: 300 UTF-8 bytes, 100 graphemes of 3 bytes each.
const QString longName = QString(QStringLiteral("u\u0308")).repeated(100);

class ChatExportTest : public DbTest {
protected:
    void addRoom(const QString& id, const QString& name) { runTask(db->upsertRoom(roomNamed(id, name))); }
    static QString id(int n) {
        // The number is padded to four digits so that text order equals number order. id(5) starts
        // with aaaa0005, the eight characters used as a suffix when a name is taken.
        return QStringLiteral("aaaa%1-0000-4000-8000-000000000000").arg(n, 4, 10, QChar(u'0'));
    }

    // Rooms whose ids sort in the order they are stored.
    void fillEdgeCases() {
        addRoom(id(1), QStringLiteral("Family"));
        addRoom(id(2), QStringLiteral("Family"));
        // Each forbidden character turns into a space, giving "work plans Q3 draft".
        addRoom(id(3), QStringLiteral("work/plans:Q3\\draft"));
        // Nothing is left of this name after cleaning, so the room takes the fallback "chat".
        addRoom(id(4), QStringLiteral("/\\:*?\"<>|"));
        // Blanks and control characters also clean down to nothing, but "chat" is taken by the
        // room before, so this one becomes "chat (aaaa0005)".
        addRoom(id(5), QStringLiteral(" \t\n\u0001 "));
        addRoom(id(6), QStringLiteral("Empty"));
        addRoom(id(7), longName);
        // This is exactly the name the next room would get from its short suffix.
        addRoom(id(8), QStringLiteral("chat (abcdefgh)"));
        // Both "chat" and "chat (abcdefgh)" are in use by now, so only the full id makes this name
        // unique. The id starts with "ab" and therefore sorts after all the "aaaa" ones.
        addRoom(collidingId, QStringLiteral("chat"));
        runTask(db->upsertMember(memberOf(id(1), QStringLiteral("u-alice"), QStringLiteral("Alice"))));
        runTask(db->upsertMember(memberOf(id(1), QStringLiteral("u-bob"), QStringLiteral("Bob"))));
        runTask(db->upsertMessage(messageOf(id(1), 1, QStringLiteral("u-alice"), textContent("hello"))));
        // The text holds a backslash followed by n, which comes out as a real line break in the
        // room file.
        runTask(db->upsertMessage(messageOf(id(1), 2, QStringLiteral("u-bob"), textContent("two\\nlines"))));
        runTask(db->upsertMessage(messageOf(id(1), 3, QStringLiteral("u-bob"), reactionContent(1, "add"))));
        // No member row exists for u-gone, so the export has no nickname for this sender and
        // prints "Unknown".
        runTask(db->upsertMessage(messageOf(id(1), 4, QStringLiteral("u-gone"), textContent("bye"))));
        runTask(db->upsertMessage(messageOf(id(2), 1, QStringLiteral("u-alice"), textContent("other"))));
    }
    ChatExporter::Job job(const AppLocalizations& catalog = catalogOf("en")) {
        return ChatExporter::Job{db,     QStringLiteral("Alice"), QStringLiteral("u-alice"), catalog,
                                 moment, staging.path()};
    }
    QStringList stagingFiles() const { return QDir(staging.path()).entryList(QDir::Files | QDir::Hidden); }

    const QString collidingId = QStringLiteral("abcdefgh-1111-4000-8000-000000000000");
    // Half a minute past midnight local time: a conversion to UTC in a zone east of it would put
    // the previous day in the file name and heading.
    const QDateTime moment{QDate(2025, 3, 7), QTime(0, 0, 30)};
    QTemporaryDir staging;
    QTemporaryDir saved;
};

TEST_F(ChatExportTest, TheZipHoldsTheArchiveEveryRoomInDatabaseOrderAndTheReadme) {
    fillEdgeCases();
    const QString path = runTask(ChatExporter::stage(job()));
    const ZipContents zip = readZip(path);

    // 66 graphemes of 3 bytes make 198 bytes; one more would make 201 and pass the limit of 200.
    // The cut falls between graphemes, so no letter loses its diaeresis.
    const QString clipped = QString(QStringLiteral("u\u0308")).repeated(66);
    const QStringList expected{
        QStringLiteral("archive.jsonl"),
        QStringLiteral("rooms/Family.txt"),
        QStringLiteral("rooms/Family (aaaa0002).txt"),
        QStringLiteral("rooms/work plans Q3 draft.txt"),
        QStringLiteral("rooms/chat.txt"),
        QStringLiteral("rooms/chat (aaaa0005).txt"),
        QStringLiteral("rooms/Empty.txt"),
        QStringLiteral("rooms/") + clipped + QStringLiteral(".txt"),
        QStringLiteral("rooms/chat (abcdefgh).txt"),
        QStringLiteral("rooms/chat (") + collidingId + QStringLiteral(").txt"),
        QStringLiteral("readme.txt"),
    };
    ASSERT_EQ(zip.names, expected);

    // The bare steps give the same texts.
    const AppLocalizations en = catalogOf("en");
    // Past the header, which carries its own time.
    const QByteArray archive =
        runTask(ChatArchive::exportJsonl(db, QStringLiteral("Alice"), QStringLiteral("u-alice"))).toUtf8();
    EXPECT_EQ(zip.data.value("archive.jsonl").split('\n').mid(1), archive.split('\n').mid(1));
    // The comparison above skips the header line, so its start is checked separately.
    EXPECT_TRUE(zip.data.value("archive.jsonl").startsWith(R"({"t":"archive")"));
    const QList<Member> members = runTask(db->allMembers());
    const QString family = ChatArchive::renderRoomText(moment, runTask(db->roomMessages(id(1))),
                                                       ChatArchive::exportNicknames(members, id(1)),
                                                       QStringLiteral("Family"), en);
    EXPECT_EQ(zip.data.value("rooms/Family.txt"), family.toUtf8());
    EXPECT_TRUE(family.contains(QStringLiteral(", Alice : hello\n")));
    EXPECT_TRUE(family.contains(QStringLiteral(", Unknown : bye\n")));
    // The heading, the export time and the blank line give three breaks, the three text messages
    // one each, and Bob's two-line message one more, seven in total.
    EXPECT_EQ(family.count(u'\n'), 3 + 3 + 1) << "no line for the reaction; the body's own break kept";
    // A room without messages still gets its file, holding the heading alone.
    EXPECT_EQ(QString::fromUtf8(zip.data.value("rooms/Empty.txt")),
              QStringLiteral("Empty — Zeltavo conversation\nExported: 2025-03-07 00:00\n\n"));
    // The heading keeps the stored name, not the cleaned one.
    EXPECT_TRUE(zip.data.value("rooms/chat.txt").startsWith("/\\:*?\"<>| — Zeltavo conversation\n"));
    EXPECT_EQ(zip.data.value("readme.txt"), en.exportReadme().toUtf8());
}

TEST_F(ChatExportTest, EveryEntryExtractsUnderItsOwnName) {
    fillEdgeCases();
    const ZipContents zip = readZip(runTask(ChatExporter::stage(job())));
    QTemporaryDir out;
    ASSERT_TRUE(QDir(out.path()).mkpath(QStringLiteral("rooms")));
    for (const QString& name : zip.names) {
        // The path adds 6 bytes for "rooms/" and 4 for ".txt" around the room name. The size is
        // taken in UTF-8 bytes, since a name of few characters can still be long on disk.
        EXPECT_LE(name.toUtf8().size(), qsizetype(6 + exportRoomFileNameMaxBytes + 4)) << name.toStdString();
        QFile file(out.filePath(name));
        // NewOnly refuses a file that already exists, so two entries that the file system treats
        // as the same name fail here instead of overwriting each other.
        ASSERT_TRUE(file.open(QIODevice::NewOnly))
            << name.toStdString() << ": " << file.errorString().toStdString();
        file.write(zip.data.value(name));
    }
    // count() includes "." and "..", hence the first 2; the second 2 are archive.jsonl and
    // readme.txt, which lie outside the folder.
    EXPECT_EQ(QDir(out.filePath(QStringLiteral("rooms"))).count() - 2, uint(zip.names.size() - 2));
}

// An entry given in pieces (empty ones among them) is one file in the archive, its pieces in order.
TEST_F(ChatExportTest, AnEntryInPiecesIsWrittenAsOneFile) {
    // 3 MiB, large enough that a reader working in smaller chunks has to resume in the middle of a
    // piece.
    const QByteArray big(3 << 20, 'b');
    // The second entry has no pieces at all and must still appear in the archive as an empty file.
    const QList<ChatExportEntry> entries{
        {QStringLiteral("pieces.txt"), {QByteArray("one\n"), QByteArray(), big, QByteArray("end\n")}},
        {QStringLiteral("empty.txt"), {}},
        {QStringLiteral("single.txt"), {QByteArray("only")}}};
    const QString path = staging.filePath(QStringLiteral("pieces.zip"));
    writeZipFile(path, entries, moment);
    const ZipContents zip = readZip(path);
    EXPECT_EQ(zip.names, (QStringList{"pieces.txt", "empty.txt", "single.txt"}));
    EXPECT_EQ(zip.data.value("pieces.txt"), QByteArray("one\n") + big + QByteArray("end\n"));
    EXPECT_TRUE(zip.data.value("empty.txt").isEmpty());
    EXPECT_EQ(zip.data.value("single.txt"), QByteArray("only"));
}

TEST_F(ChatExportTest, WithoutRoomsTheZipHoldsTheArchiveAndTheReadmeOnly) {
    const ZipContents zip = readZip(runTask(ChatExporter::stage(job())));
    EXPECT_EQ(zip.names, (QStringList{"archive.jsonl", "readme.txt"}));
}

TEST_F(ChatExportTest, RoomFileNames) {
    struct Case {
        QString name;
        QString id;
        QStringList usedBefore;
        QString expected;
    };
    const QString idA = QStringLiteral("0123456789abcdef");
    const QString twoHundred = QString(199, u'x') + QStringLiteral("🙂"); // 203 bytes: the emoji goes
    // Names in use are compared with case, so "trip" is free beside "Trip". A suffix counts
    // towards the limit: " (01234567)" takes 11 bytes, so the long name is cut to 189 characters
    // to stay at 200.
    const Case cases[] = {
        {QStringLiteral("Trip"), idA, {}, QStringLiteral("Trip")},
        {QStringLiteral("  Trip  "), idA, {}, QStringLiteral("Trip")},
        {QStringLiteral("a:b"), idA, {}, QStringLiteral("a b")},
        {QStringLiteral("v1.2 ü 中文"), idA, {}, QStringLiteral("v1.2 ü 中文")},
        {QStringLiteral("<>"), idA, {}, QStringLiteral("chat")},
        {QStringLiteral("trip"), idA, {"Trip"}, QStringLiteral("trip")},
        {QStringLiteral("Trip"), idA, {"Trip"}, QStringLiteral("Trip (01234567)")},
        {QStringLiteral("Trip"), idA, {"Trip", "Trip (01234567)"}, QStringLiteral("Trip (0123456789abcdef)")},
        {twoHundred, idA, {}, QString(199, u'x')},
        {twoHundred, idA, {QString(199, u'x')}, QString(200 - 11, u'x') + QStringLiteral(" (01234567)")},
        // A cut that ends on a space leaves none behind.
        {QString(198, u'x') + QStringLiteral(" 🙂"), idA, {}, QString(198, u'x')},
    };
    const AppLocalizations en = catalogOf("en");
    for (const Case& c : cases) {
        QSet<QString> used(c.usedBefore.cbegin(), c.usedBefore.cend());
        EXPECT_EQ(exportRoomFileName(c.name, c.id, used, en), c.expected) << c.name.toStdString();
        // The chosen name is added to the set by the call itself, which is how a later room with
        // the same name comes to need a suffix.
        EXPECT_TRUE(used.contains(c.expected));
    }
}

TEST_F(ChatExportTest, TheZipIsNamedInTheLanguageWithTheLocalDateOfTheExport) {
    EXPECT_EQ(ChatExporter::zipFileName(catalogOf("en"), moment),
              QStringLiteral("Zeltavo_chats_20250307.zip"));
    EXPECT_EQ(ChatExporter::zipFileName(catalogOf("ko"), moment),
              QStringLiteral("Zeltavo_대화_20250307.zip"));
    EXPECT_EQ(ChatExporter::zipFileName(catalogOf("fr"), moment),
              QStringLiteral("Zeltavo_conversations_20250307.zip"));
    const QDateTime beforeMidnight(QDate(2025, 3, 6), QTime(23, 59, 59));
    EXPECT_EQ(exportDateText(beforeMidnight), QStringLiteral("20250306"));
    // One second moves 23:59:59 to the next day, and the date text must follow.
    EXPECT_EQ(exportDateText(beforeMidnight.addSecs(1)), QStringLiteral("20250307"));
}

TEST_F(ChatExportTest, TheStagedFileIsSavedThenRemovedAndEachRunHasItsOwn) {
    fillEdgeCases();
    auto dialog = std::make_shared<ScriptedSaveDialog>();
    const QString first = saved.filePath(QStringLiteral("first.zip"));
    const QString second = saved.filePath(QStringLiteral("second.zip"));
    dialog->queue(first);
    dialog->queue(second);
    EXPECT_TRUE(runTask(ChatExporter::exportVia(job(), dialog)));
    EXPECT_TRUE(runTask(ChatExporter::exportVia(job(), dialog)));

    ASSERT_EQ(dialog->asked().size(), 2);
    for (const ScriptedSaveDialog::Ask& ask : dialog->asked()) {
        // The dialog noted this when it was asked; by now the staged file is gone.
        EXPECT_TRUE(ask.stagedExisted);
        EXPECT_EQ(QFileInfo(ask.stagedPath).absolutePath(), QFileInfo(staging.path()).absoluteFilePath());
        EXPECT_EQ(ask.proposedName, QStringLiteral("Zeltavo_chats_20250307.zip"));
    }
    // Both runs share the same moment and folder, so a staged name made from those alone would
    // repeat.
    EXPECT_NE(dialog->asked().at(0).stagedPath, dialog->asked().at(1).stagedPath);
    EXPECT_EQ(stagingFiles(), QStringList());
    // The archive, nine rooms and the readme.
    EXPECT_EQ(readZip(first).names.size(), 11);
    EXPECT_EQ(readZip(second).names, readZip(first).names);
}

TEST_F(ChatExportTest, ACancelledOrFailedSaveLeavesNoStagedFile) {
    fillEdgeCases();
    auto dialog = std::make_shared<ScriptedSaveDialog>();
    // With no path queued the dialog cancels, which is reported as false and not as an exception.
    EXPECT_FALSE(runTask(ChatExporter::exportVia(job(), dialog)));
    EXPECT_EQ(stagingFiles(), QStringList());

    dialog->queue(saved.filePath(QStringLiteral("no/such/folder/out.zip")));
    EXPECT_THROW(runTask(ChatExporter::exportVia(job(), dialog)), IoError);
    EXPECT_EQ(stagingFiles(), QStringList());
    // The failed save must not create the missing folders or leave a partial file at the target
    // either.
    EXPECT_EQ(QDir(saved.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(ChatExportTest, AStoredContentThatIsNotJsonFailsTheExportAndStagesNothing) {
    fillEdgeCases();
    // Room 6 is the one without messages, so this broken content is the only thing in it.
    runTask(db->upsertMessage(messageOf(id(6), 1, QStringLiteral("u-alice"), QStringLiteral("{not json"))));
    auto dialog = std::make_shared<ScriptedSaveDialog>();
    dialog->queue(saved.filePath(QStringLiteral("out.zip")));
    EXPECT_THROW(runTask(ChatExporter::exportVia(job(), dialog)), FormatError);
    // The content is read while staging, before the dialog is reached, so the user is never asked
    // where to save an export that can't be made.
    EXPECT_TRUE(dialog->asked().isEmpty());
    EXPECT_EQ(stagingFiles(), QStringList());
}

} // namespace
