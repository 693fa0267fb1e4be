// The plain-text room transcript: which messages show and how, in two languages; local-time
// stamps in fixed time zones; file names cleaned; the failures of malformed stored content;
// and the sender names taken from member rows.

#include "data/archive/room_transcript.h"
#include "platform/error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <ostream>

// GoogleTest finds this by argument-dependent lookup, so it has to be in QString's own namespace,
// the global one, and not in the anonymous namespace below. It makes a failed comparison print
// readable text.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace zeltavo;

namespace {

const QString kRoom = QStringLiteral("0b5f2c1e-7a3d-4e8f-9c21-6d4a8b7e1f30");

// 2025-03-07 00:05 UTC: 09:05 in Tokyo.
constexpr qint64 kMorning = 1741305900;
// 2025-12-31 15:30 UTC: just after the new year in Tokyo.
constexpr qint64 kExportSecs = 1767195000;

// The tag must be one that AppLocale::parse accepts, because the result is dereferenced at once.
AppLocalizations catalogFor(const char* tag) {
    return lookupAppLocalizations(*AppLocale::parse(QString::fromLatin1(tag)));
}

QString str(const char16_t* s) {
    return QString::fromUtf16(s);
}

// The payload is pasted in unescaped, so it must itself be JSON. A payload with a syntax error
// would make the whole envelope malformed.
std::optional<QString> envelope(const QString& payload) {
    return QStringLiteral(R"({"v":1,"alg":"plain","payload":%1})").arg(payload);
}

// Content is stored exactly as given, without the envelope, so a test can store broken JSON, a
// bare array or nothing at all. The server and client ids follow from the sequence number, for
// example srv-7 and c-7.
Message message(qint64 seq, const char* sender, qint64 at, std::optional<QString> content,
                bool deleted = false) {
    Message m;
    m.roomId = kRoom;
    m.seq = seq;
    m.serverId = QStringLiteral("srv-%1").arg(seq);
    m.senderId = QString::fromLatin1(sender);
    m.clientMsgId = QStringLiteral("c-%1").arg(seq);
    m.contentJson = std::move(content);
    m.deleted = deleted;
    m.insertedAt = at;
    return m;
}

Message payloadMessage(qint64 seq, const char* sender, qint64 at, const char16_t* payload) {
    return message(seq, sender, at, envelope(str(payload)));
}

// The result is in local time, so callers ask for it after they have set the zone. Under JST-9 it
// prints as 2026-01-01 00:30.
QDateTime exportTime() {
    return QDateTime::fromSecsSinceEpoch(kExportSecs);
}

// Time stamps follow the process's time zone; each test sets a fixed one (POSIX rules, so no
// zone database is needed) and restores the previous one afterwards.
class TimeZoneScope {
public:
    explicit TimeZoneScope(const char* zone) {
        // The value is copied into a string because the pointer from getenv may no longer be valid
        // once setenv has run.
        if (const char* previous = std::getenv("TZ"))
            _previous = previous;
        set(zone);
    }
    // An unset TZ is restored by unsetting it, not by setting it to an empty value, which the C
    // library treats differently. TZ belongs to the whole process, so scopes must end in the
    // reverse order of their start.
    ~TimeZoneScope() {
        if (_previous)
            set(_previous->c_str());
        else {
            unsetenv("TZ");
            tzset();
        }
    }
    static void set(const char* zone) {
        setenv("TZ", zone, 1);
        // The C library keeps the rules it read earlier; tzset makes it take up the new value.
        tzset();
    }

private:
    // Empty when TZ was not set before.
    std::optional<std::string> _previous;
};

class Transcript : public ::testing::Test {
protected:
    // POSIX counts the offset westward, so JST-9 is nine hours ahead of UTC. GoogleTest builds a
    // new fixture for each test, so the zone is set before the body runs and restored after it.
    TimeZoneScope _zone{"JST-9"};
    // The sender u9 is absent on purpose: messages from it show the catalogue's word for an
    // unknown person.
    const QHash<QString, QString> _names{{QStringLiteral("u1"), QStringLiteral("Ann")},
                                         {QStringLiteral("u2"), QStringLiteral("Bo")}};
};

// Every kind of stored message once, in sequence order.
QList<Message> everyKind() {
    // Message n is stamped n - 1 minutes after 09:05, so a gap in the expected stamps tells which
    // message was left out. The missing 09:12 is number 8, a reaction to message 1, and 09:14 to
    // 09:20 are numbers 10 to 16. Number 9 names target 0 and is shown as plain text.
    return {
        payloadMessage(1, "u1", kMorning, uR"({"type":"text","text":"Hello"})"),
        [] {
            Message reply = payloadMessage(2, "u2", kMorning + 60, uR"({"type":"text","text":"Hi Ann"})");
            // The reply link leaves no trace in the transcript: the line reads like any other
            // text.
            reply.replyToSeq = 1;
            return reply;
        }(),
        payloadMessage(3, "u1", kMorning + 120, uR"({"type":"image","url":"/uploads/a/b.jpg","width":10})"),
        payloadMessage(4, "u2", kMorning + 180, uR"({"type":"sticker","sticker_id":"cat_wave"})"),
        payloadMessage(5, "u1", kMorning + 240,
                       uR"({"type":"file","name":"Report.final.pdf","url":"/uploads/a/c.pdf","size":9})"),
        payloadMessage(6, "u1", kMorning + 300, uR"({"type":"file","url":"/uploads/a/d.zip"})"),
        message(7, "u2", kMorning + 360, std::nullopt, true),
        payloadMessage(8, "u2", kMorning + 420,
                       uR"({"type":"text","text":"❤️","reaction":{"target_seq":1,"action":"add"}})"),
        payloadMessage(
            9, "u2", kMorning + 480,
            uR"({"type":"text","text":"not a reaction","reaction":{"target_seq":0,"action":"add"}})"),
        payloadMessage(10, "u1", kMorning + 540, uR"({"type":"undecryptable"})"),
        payloadMessage(11, "u1", kMorning + 600, uR"({"type":"mls_handshake","epoch":3})"),
        payloadMessage(12, "u1", kMorning + 660, uR"({"type":"approval_request","id":"r1"})"),
        payloadMessage(13, "u1", kMorning + 720, uR"({"text":"no type"})"),
        message(14, "u1", kMorning + 780, std::nullopt),
        message(15, "u1", kMorning + 840, QStringLiteral("[1,2]")),
        message(16, "u1", kMorning + 900, QStringLiteral(R"({"v":1,"payload":"text"})")),
        payloadMessage(17, "u2", kMorning + 960,
                       uR"({"type":"system","event":"member_joined","actor":"Bo"})"),
        payloadMessage(18, "u9", kMorning + 1020, uR"({"type":"text","text":"who am I"})"),
        payloadMessage(19, "u1", kMorning + 1080, uR"({"type":"text","text":"line one\nline two\n"})"),
        payloadMessage(20, "u1", kMorning + 1140, uR"({"type":"text"})"),
        payloadMessage(21, "u2", kMorning + 1200, uR"({"type":"system","text":"Ann님이 나갔어요"})"),
    };
}

// Text is written as it is, so the message ending in a line break is followed by an empty line,
// and one without text leaves only its prefix. A file without a name is called "file" with the
// extension of its url. The stored Korean sentence of the last message is recognised as a
// departure and written in the catalogue's language.
TEST_F(Transcript, rendersEveryKindOfMessageInEnglish) {
    const QString expected = str(u"Team — Zeltavo conversation\n"
                                 u"Exported: 2026-01-01 00:30\n"
                                 u"\n"
                                 u"2025-03-07 09:05, Ann : Hello\n"
                                 u"2025-03-07 09:06, Bo : Hi Ann\n"
                                 u"2025-03-07 09:07, Ann : (photo)\n"
                                 u"2025-03-07 09:08, Bo : (sticker)\n"
                                 u"2025-03-07 09:09, Ann : (File: Report.final.pdf)\n"
                                 u"2025-03-07 09:10, Ann : (File: file.zip)\n"
                                 u"2025-03-07 09:11, Bo : (deleted message)\n"
                                 u"2025-03-07 09:13, Bo : not a reaction\n"
                                 u"2025-03-07 09:21, Bo : Bo joined\n"
                                 u"2025-03-07 09:22, Unknown : who am I\n"
                                 u"2025-03-07 09:23, Ann : line one\nline two\n\n"
                                 u"2025-03-07 09:24, Ann : \n"
                                 u"2025-03-07 09:25, Bo : Ann left\n");
    EXPECT_EQ(renderRoomText(exportTime(), everyKind(), _names, QStringLiteral("Team"), catalogFor("en")),
              expected);
}

// Only the labels are translated. The texts people wrote, the stamp format and the " : " between
// name and body are the same as in English.
TEST_F(Transcript, rendersEveryKindOfMessageInFrench) {
    // French puts a no-break space before a colon.
    const QString expected = str(u"Team — conversation Zeltavo\n"
                                 u"Exporté\u00A0: 2026-01-01 00:30\n"
                                 u"\n"
                                 u"2025-03-07 09:05, Ann : Hello\n"
                                 u"2025-03-07 09:06, Bo : Hi Ann\n"
                                 u"2025-03-07 09:07, Ann : (photo)\n"
                                 u"2025-03-07 09:08, Bo : (autocollant)\n"
                                 u"2025-03-07 09:09, Ann : (Fichier\u00A0: Report.final.pdf)\n"
                                 u"2025-03-07 09:10, Ann : (Fichier\u00A0: file.zip)\n"
                                 u"2025-03-07 09:11, Bo : (message supprimé)\n"
                                 u"2025-03-07 09:13, Bo : not a reaction\n"
                                 u"2025-03-07 09:21, Bo : Bo a rejoint la conversation\n"
                                 u"2025-03-07 09:22, Inconnu : who am I\n"
                                 u"2025-03-07 09:23, Ann : line one\nline two\n\n"
                                 u"2025-03-07 09:24, Ann : \n"
                                 u"2025-03-07 09:25, Bo : Ann a quitté la conversation\n");
    EXPECT_EQ(renderRoomText(exportTime(), everyKind(), _names, QStringLiteral("Team"), catalogFor("fr")),
              expected);
}

TEST_F(Transcript, roomWithoutMessagesHasOnlyTheHeader) {
    // The blank line after the header is written even when no message follows.
    EXPECT_EQ(renderRoomText(exportTime(), {}, _names, QStringLiteral("Team"), catalogFor("en")),
              QStringLiteral("Team — Zeltavo conversation\nExported: 2026-01-01 00:30\n\n"));
}

TEST_F(Transcript, deletedMessageIsMarkedWhateverItsContent) {
    // The deletion mark is looked at before the content. Otherwise the second message would be
    // left out as undecryptable, and the third would fail the export with a FormatError, as
    // another test shows for the same text.
    const QList<Message> messages{
        message(1, "u9", kMorning, std::nullopt, true),
        message(2, "u1", kMorning, envelope(QStringLiteral(R"({"type":"undecryptable"})")), true),
        message(3, "u1", kMorning, QStringLiteral("not json"), true),
    };
    EXPECT_EQ(renderRoomText(exportTime(), messages, _names, QStringLiteral("Team"), catalogFor("en")),
              QStringLiteral("Team — Zeltavo conversation\nExported: 2026-01-01 00:30\n\n"
                             "2025-03-07 09:05, Unknown : (deleted message)\n"
                             "2025-03-07 09:05, Ann : (deleted message)\n"
                             "2025-03-07 09:05, Ann : (deleted message)\n"));
}

TEST(TranscriptStamps, followTheLocalTimeZone) {
    struct Case {
        const char* zone;
        qint64 at;
        const char* expected;
    };
    // A positive POSIX offset lies west of Greenwich, so EST5 takes five hours off 00:05 and lands
    // on the day before. The CET rule adds one hour, or two from the last Sunday of March to the
    // last Sunday of October: both instants are 12:00 UTC and print as 14:00 and 13:00.
    const Case cases[] = {
        {"UTC0", kMorning, "2025-03-07 00:05"},
        {"UTC0", kMorning + 59, "2025-03-07 00:05"}, // no seconds, and no rounding up
        {"JST-9", kMorning, "2025-03-07 09:05"},
        {"EST5", kMorning, "2025-03-06 19:05"},
        {"JST-9", kExportSecs, "2026-01-01 00:30"},
        // Summer and winter time of one zone.
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1751371200, "2025-07-01 14:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", 1736942400, "2025-01-15 13:00"},
        // The year is not padded.
        {"UTC0", -30641760000, "999-01-01 00:00"},
    };
    const AppLocalizations en = catalogFor("en");
    for (const Case& c : cases) {
        // The scope lives for one pass of the loop, so each case restores TZ before the next one
        // sets its own.
        TimeZoneScope zone(c.zone);
        const QList<Message> messages{payloadMessage(1, "u1", c.at, uR"({"type":"text","text":"x"})")};
        const QString text =
            renderRoomText(QDateTime::fromSecsSinceEpoch(c.at), messages, {}, QStringLiteral("R"), en);
        const QString stamp = QString::fromLatin1(c.expected);
        // The export and its only message share one instant, so a single stamp is expected twice;
        // arg() replaces both places marked %1. The map of names is empty, which makes the sender
        // Unknown.
        EXPECT_EQ(text,
                  QStringLiteral("R — Zeltavo conversation\nExported: %1\n\n%1, Unknown : x\n").arg(stamp))
            << c.zone << " " << c.at;
    }
}

TEST(TranscriptStamps, twoZonesDifferOnlyInTheStamps) {
    const QHash<QString, QString> names{{QStringLiteral("u1"), QStringLiteral("Ann")}};
    const AppLocalizations en = catalogFor("en");
    QString utc;
    QString tokyo;
    {
        // The block ends the scope, so the second zone is set only after the first has been
        // undone.
        TimeZoneScope zone("UTC0");
        utc = renderRoomText(exportTime(), everyKind(), names, QStringLiteral("Team"), en);
    }
    {
        TimeZoneScope zone("JST-9");
        tokyo = renderRoomText(exportTime(), everyKind(), names, QStringLiteral("Team"), en);
    }
    // Without this check a renderer that ignored the zone would pass the comparison at the end,
    // since both texts would be equal from the start.
    EXPECT_NE(utc, tokyo);
    EXPECT_TRUE(utc.contains(QStringLiteral("2025-03-07 00:05, Ann : Hello\n")));
    EXPECT_TRUE(tokyo.contains(QStringLiteral("2025-03-07 09:05, Ann : Hello\n")));
    // "2025-03-07 09:05" and "2025-03-07 00:05" both have 16 characters: blank out each line's
    // stamp and the rest must agree.
    auto withoutStamps = [](const QString& text) {
        QStringList lines = text.split(u'\n');
        for (QString& line : lines) {
            // The length is tested before the characters are read, so short lines cannot be
            // indexed out of range. A stamp has "-" at index 4 and ":" at index 13; the second
            // line of a message has neither and is compared unchanged.
            if (line.size() >= 16 && line[4] == u'-' && line[13] == u':')
                line.replace(0, 16, QString(16, u'#'));
            else if (line.startsWith(QStringLiteral("Exported: ")))
                line = QStringLiteral("Exported: #");
        }
        return lines.join(u'\n');
    };
    // Equality here also shows that the zone affects neither the order of messages nor which of
    // them are shown.
    EXPECT_EQ(withoutStamps(utc), withoutStamps(tokyo));
}

TEST_F(Transcript, fileNamesAreCleaned) {
    // This syllable takes 3 bytes in UTF-8. The letter e with its combining accent also takes 3, 1
    // + 2, so both long names are cut at the same count of 65.
    const QString hangul100(100, QChar(0xD55C));
    const QString decomposed100 = QStringLiteral("e\u0301").repeated(100);
    const QString cases[][2] = {
        {QStringLiteral(R"({"type":"file","name":"a/b:c","url":"/uploads/r/f.pdf"})"),
         QStringLiteral("a b c.pdf")},
        {QStringLiteral(R"({"type":"file","name":"a\\b","url":"/uploads/r/f.pdf"})"),
         QStringLiteral("a b.pdf")},
        {QStringLiteral(R"({"type":"file","name":"report.final","url":"/uploads/r/f.pdf"})"),
         QStringLiteral("report.pdf")},
        {QStringLiteral(R"({"type":"file","name":".hidden","url":"/uploads/r/f.txt"})"),
         QStringLiteral("file.txt")},
        {QStringLiteral(R"({"type":"file","name":"Report.docx"})"), QStringLiteral("Report")},
        {QStringLiteral(R"({"type":"file","name":null,"url":"/uploads/r/f.png"})"),
         QStringLiteral("file.png")},
        // A dot at the start of the path marks no extension.
        {QStringLiteral(R"({"type":"file","name":"notes","url":".zip"})"), QStringLiteral("notes")},
        {QStringLiteral(R"({"type":"file","name":"notes","url":"x.zip"})"), QStringLiteral("notes.zip")},
        // A right-to-left override cannot disguise the extension; line breaks do not split the line.
        {QStringLiteral(R"({"type":"file","name":"invoice\u202Efdp.exe","url":"/uploads/r/f.exe"})"),
         QStringLiteral("invoice fdp.exe")},
        {QStringLiteral(R"({"type":"file","name":"two\nlines\t","url":"/uploads/r/f.txt"})"),
         QStringLiteral("two lines.txt")},
        {QStringLiteral(R"({"type":"file","name":"\u3164\u3164 \u2800","url":"/uploads/r/f.png"})"),
         QStringLiteral("file.png")},
        // 100 syllables: cut to 80 clusters, then to 65 by the byte limit (65 × 3 + 4 = 199).
        {QStringLiteral(R"({"type":"file","name":"%1.x","url":"/uploads/r/f.png"})").arg(hangul100),
         QString(65, QChar(0xD55C)) + QStringLiteral(".png")},
        // Clusters, not code points: an accent stays with its letter.
        {QStringLiteral(R"({"type":"file","name":"%1.x","url":"/uploads/r/f.png"})").arg(decomposed100),
         QStringLiteral("e\u0301").repeated(65) + QStringLiteral(".png")},
    };
    const AppLocalizations en = catalogFor("en");
    for (const auto& [payload, shown] : cases) {
        const QList<Message> messages{message(1, "u1", kMorning, envelope(payload))};
        const QString text = renderRoomText(exportTime(), messages, _names, QStringLiteral("R"), en);
        // Only the end of the text is compared, but from the stamp through the line break, so a
        // break surviving inside the name would fail the match.
        EXPECT_TRUE(text.endsWith(QStringLiteral("2025-03-07 09:05, Ann : (File: %1)\n").arg(shown)))
            << payload.toStdString() << "\n"
            << text.toStdString();
    }
}

TEST_F(Transcript, failsOnMalformedStoredContent) {
    // The second text lacks the closing brace of its envelope. The last two are no JSON values by
    // themselves, but would become valid inside brackets or as an object member, so a parser that
    // wraps its input must still insist on a single value.
    const std::optional<QString> contents[] = {
        QStringLiteral("not json"),
        QStringLiteral(R"({"v":1,"payload":{"type":"text","text":"x"})"),
        QStringLiteral("1,2"),
        QStringLiteral(R"(1,"k":2)"),
    };
    const AppLocalizations en = catalogFor("en");
    for (const std::optional<QString>& content : contents) {
        // A good message comes first, which shows that one malformed entry fails the whole export
        // instead of giving a shortened transcript.
        const QList<Message> messages{payloadMessage(1, "u1", kMorning, uR"({"type":"text","text":"ok"})"),
                                      message(2, "u1", kMorning, content)};
        EXPECT_THROW(renderRoomText(exportTime(), messages, _names, QStringLiteral("R"), en), FormatError)
            << content->toStdString();
    }
}

// A member's payload decides only its own line: a shown field that is not a text reads as an
// empty body, or as a file name, url or system field that is absent.
TEST_F(Transcript, fieldsThatAreNoTextReadAsEmptyOrAbsent) {
    // For system messages the readable parts decide. An actor that is no text spoils the event, so
    // the stored sentence is used if there is one: with actor 7 the Korean text still gives "Ann
    // left". A sentence that is not recognised, such as "x", is shown as it stands, and without a
    // readable one the general line appears.
    const QString cases[][2] = {
        {QStringLiteral(R"({"type":"text","text":5})"), QString()},
        {QStringLiteral(R"({"type":"text","text":{"a":1}})"), QString()},
        {QStringLiteral(R"({"type":"text","text":false})"), QString()},
        {QStringLiteral(R"({"type":"file","name":["a"],"url":"/uploads/r/f.pdf"})"),
         QStringLiteral("(File: file.pdf)")},
        {QStringLiteral(R"({"type":"file","name":"a","url":7})"), QStringLiteral("(File: a)")},
        {QStringLiteral(R"({"type":"file","name":1,"url":{}})"), QStringLiteral("(File: file)")},
        // A system line of the wrong types: what can be read of it, else the fallback line, and
        // the export goes on.
        {QStringLiteral(R"({"type":"system","event":"member_left","actor":{"n":"A"}})"),
         QStringLiteral("Something changed in this chat")},
        {QStringLiteral(R"({"type":"system","text":false})"),
         QStringLiteral("Something changed in this chat")},
        {QStringLiteral(R"({"type":"system","text":7})"), QStringLiteral("Something changed in this chat")},
        {QStringLiteral(R"({"type":"system","event":"member_left","actor":7,"text":"Ann님이 나갔어요"})"),
         QStringLiteral("Ann left")},
        {QStringLiteral(R"({"type":"system","event":"member_renamed","actor":"Ann","detail":5,"text":"x"})"),
         QStringLiteral("x")},
    };
    const AppLocalizations en = catalogFor("en");
    for (const auto& [payload, body] : cases) {
        // The second message shows that the export carries on after the odd one.
        const QList<Message> messages{message(1, "u1", kMorning, envelope(payload)),
                                      payloadMessage(2, "u1", kMorning, uR"({"type":"text","text":"next"})")};
        EXPECT_EQ(renderRoomText(exportTime(), messages, _names, QStringLiteral("R"), en),
                  QStringLiteral("R — Zeltavo conversation\nExported: 2026-01-01 00:30\n\n"
                                 "2025-03-07 09:05, Ann : %1\n2025-03-07 09:05, Ann : next\n")
                      .arg(body))
            << payload.toStdString();
    }
}

TEST_F(Transcript, validJsonThatIsNoObjectIsLeftOut) {
    // These parse as JSON, also with blanks around the value, so they are skipped without an
    // error. Text that does not parse makes the export throw instead.
    const QString scalars[] = {QStringLiteral("[1,2]"), QStringLiteral(" 12 "), QStringLiteral("\"text\""),
                               QStringLiteral("null")};
    for (const QString& content : scalars) {
        const QList<Message> messages{message(1, "u1", kMorning, content)};
        EXPECT_EQ(renderRoomText(exportTime(), messages, _names, QStringLiteral("R"), catalogFor("en")),
                  QStringLiteral("R — Zeltavo conversation\nExported: 2026-01-01 00:30\n\n"))
            << content.toStdString();
    }
}

TEST(ExportNicknames, takesTheRoomsStoredNicknamesLaterRowWinning) {
    // The room nickname and the alias are filled with other names, so the expected map shows that
    // the nickname field is the one taken.
    auto member = [](const char* room, const char* user, const char* nickname) {
        Member m;
        m.roomId = QString::fromLatin1(room);
        m.userId = QString::fromLatin1(user);
        m.nickname = QString::fromLatin1(nickname);
        m.roomNickname = QStringLiteral("room nick");
        m.localAlias = QStringLiteral("alias");
        m.role = QStringLiteral("member");
        return m;
    };
    // The last row gives u1 a name in another room. If rows were not filtered by room, it would
    // replace Annie, because later rows win.
    const QList<Member> members{member("r1", "u1", "Ann"), member("r2", "u2", "Bo"), member("r1", "u3", "Cy"),
                                member("r1", "u1", "Annie"), member("r2", "u1", "Other room")};
    const QHash<QString, QString> expected{{QStringLiteral("u1"), QStringLiteral("Annie")},
                                           {QStringLiteral("u3"), QStringLiteral("Cy")}};
    EXPECT_EQ(exportNicknames(members, QStringLiteral("r1")), expected);
    // A room without rows gives an empty map, not an error.
    EXPECT_TRUE(exportNicknames(members, QStringLiteral("r3")).isEmpty());
}

} // namespace
