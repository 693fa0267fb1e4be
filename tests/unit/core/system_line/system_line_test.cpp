// System lines: each event's catalog line, the fallbacks to the payload's text and to the
// unknown-activity text, the legacy Korean texts, the join note, and the refusal of fields that
// are not texts.

#include "core/system_line.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <ostream>

// googletest finds this by argument-dependent lookup, so it must stay in the global namespace,
// where QString lives. Without it a failed comparison would print the string in a form that is
// hard to read.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace zeltavo;

namespace {

// The parse result is dereferenced unchecked, so the tag must be one AppLocale::parse accepts; the
// callers here pass "en", "fr" and "ko".
AppLocalizations catalogFor(const char* tag) {
    return lookupAppLocalizations(*AppLocale::parse(QString::fromLatin1(tag)));
}

// Broken JSON in a case is reported with its text, and the function then carries on with an empty
// object, which would render as unknown activity. It uses EXPECT because googletest's ASSERT
// macros return without a value and do not compile in a function that returns one.
QJsonObject payloadOf(const char* json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return doc.object();
}

QString str(const char16_t* s) {
    return QString::fromUtf16(s);
}

struct LineCase {
    const char* payload;
    bool joinNote;
    const char16_t* english;
    const char16_t* french;
};

// Fields of the payload come before the legacy text: with event "member_joined" and text "Bo님이
// 나갔어요", the event decides that Bo joined although the text says Bo left, and just the name is
// borrowed. An actor or detail from a field is trimmed, so "  Bo  " gives "Bo". An actor cut from
// the legacy text is not, so " Ann 님이 나갔어요" gives " Ann  left" with its spaces intact.
const LineCase kLineCases[] = {
    // One line per event, with its parameters.
    {R"({"event":"member_joined","actor":"Ann"})", false, u"Ann joined", u"Ann a rejoint la conversation"},
    {R"({"event":"member_left","actor":"Ann"})", false, u"Ann left", u"Ann a quitté la conversation"},
    {R"({"event":"member_removed","actor":"Ann"})", false, u"Ann was removed",
     u"Ann a été retiré de la conversation"},
    {R"({"event":"member_renamed","actor":"Ann","detail":"  Bo  "})", false, u"Ann is now Bo",
     u"Ann s'appelle désormais Bo"},
    {R"({"event":"room_photo_changed","actor":"Ann"})", false, u"Ann changed the chat photo",
     u"Ann a changé la photo de la conversation"},
    {R"({"event":"device_linked","actor":"Ann"})", false, u"Ann linked a new phone",
     u"Ann a associé un nouveau téléphone"},
    {R"({"event":"device_rekeyed","actor":"Ann"})", false, u"Ann set up their phone again",
     u"Ann a reconfiguré son téléphone"},
    // The payload's text does not replace a line that can be built.
    {R"({"event":"member_left","actor":" Ann ","text":"stored words"})", false, u"Ann left",
     u"Ann a quitté la conversation"},
    // The join note: only for the join of a payload with an event.
    {R"({"event":"member_joined","actor":"Ann"})", true, u"Ann joined · sees the chat from here on",
     u"Ann a rejoint la conversation · voit la conversation à partir d'ici"},
    {R"({"event":"member_left","actor":"Ann"})", true, u"Ann left", u"Ann a quitté la conversation"},
    {R"({"text":"Ann님이 들어왔어요"})", true, u"Ann joined", u"Ann a rejoint la conversation"},
    // A rename without a new name has no line.
    {R"({"event":"member_renamed","actor":"Ann","text":"Ann renamed"})", false, u"Ann renamed",
     u"Ann renamed"},
    {R"({"event":"member_renamed","actor":"Ann","detail":"   "})", false, u"Something changed in this chat",
     u"Quelque chose a changé dans cette conversation"},
    // Without an actor: the legacy text's actor, else the payload's text, else unknown activity.
    {R"({"event":"member_joined","text":"Bo님이 나갔어요"})", false, u"Bo joined",
     u"Bo a rejoint la conversation"},
    {R"({"event":"member_joined","actor":"  ","text":"someone came"})", false, u"someone came",
     u"someone came"},
    {R"({"event":"member_joined","actor":null})", false, u"Something changed in this chat",
     u"Quelque chose a changé dans cette conversation"},
    {R"({})", false, u"Something changed in this chat", u"Quelque chose a changé dans cette conversation"},
    {R"({"text":""})", false, u"Something changed in this chat",
     u"Quelque chose a changé dans cette conversation"},
    // Unknown events show the text, even one that looks like a legacy text.
    {R"({"event":"pinned","actor":"Ann","text":"Ann pinned"})", false, u"Ann pinned", u"Ann pinned"},
    {R"({"event":"Member_Joined","actor":"Ann","text":"x"})", false, u"x", u"x"},
    {R"({"event":"pinned","text":"Ann님이 들어왔어요"})", false, u"Ann님이 들어왔어요",
     u"Ann님이 들어왔어요"},
    {R"({"event":5,"actor":"Ann","text":"t"})", false, u"t", u"t"},
    // Legacy texts: a null event counts as none; the actor is kept as written.
    {R"({"text":"Ann님이 들어왔어요"})", false, u"Ann joined", u"Ann a rejoint la conversation"},
    {R"({"event":null,"text":"Ann님이 나갔어요"})", false, u"Ann left", u"Ann a quitté la conversation"},
    {R"({"text":"Ann님이 새로운 폰을 연결했어요"})", false, u"Ann linked a new phone",
     u"Ann a associé un nouveau téléphone"},
    {R"({"text":"Ann님이 폰을 다시 설정했어요"})", false, u"Ann set up their phone again",
     u"Ann a reconfiguré son téléphone"},
    {R"({"text":" Ann 님이 나갔어요"})", false, u" Ann  left", u" Ann  a quitté la conversation"},
    {R"({"text":"님이 들어왔어요"})", false, u"님이 들어왔어요", u"님이 들어왔어요"},
    {R"({"text":"Ann님이 들어왔어요 "})", false, u"Ann님이 들어왔어요 ", u"Ann님이 들어왔어요 "},
    // A payload actor wins over the legacy text's.
    {R"({"text":"Ann님이 들어왔어요","actor":"Bo"})", false, u"Bo joined", u"Bo a rejoint la conversation"},
};

TEST(SystemLine, rendersEveryCaseInEnglishAndFrench) {
    const AppLocalizations en = catalogFor("en");
    const AppLocalizations fr = catalogFor("fr");
    for (const LineCase& c : kLineCases) {
        const QJsonObject payload = payloadOf(c.payload);
        EXPECT_EQ(systemLineOf(payload, en, {.joinNote = c.joinNote}), str(c.english)) << c.payload;
        EXPECT_EQ(systemLineOf(payload, fr, {.joinNote = c.joinNote}), str(c.french)) << c.payload;
    }
}

// The options argument is left out here, so this fixes its default: callers that pass nothing get
// the plain line, without the note seen in the joinNote cases.
TEST(SystemLine, defaultOptionsLeaveTheJoinNoteOut) {
    EXPECT_EQ(systemLineOf(payloadOf(R"({"event":"member_joined","actor":"Ann"})"), catalogFor("en")),
              QStringLiteral("Ann joined"));
}

// Renders in Korean, then parses the result with parseSystemLine, so the Korean catalog texts and
// the parser's suffixes have to change together. Rewording the catalog's join line alone would
// leave the new text unrecognised and stop this test at its first event.
TEST(SystemLine, koreanLinesReadBackAsTheirEvents) {
    // A Korean line stored as text by this version must read back as the same event.
    const AppLocalizations ko = catalogFor("ko");
    // These four are the events the parser's own cases show a suffix for; a removal, a rename and
    // a photo change are not among them.
    const char* events[] = {"member_joined", "member_left", "device_linked", "device_rekeyed"};
    for (const char* event : events) {
        QJsonObject payload{{QStringLiteral("event"), QString::fromLatin1(event)},
                            {QStringLiteral("actor"), QStringLiteral("민수")}};
        const QString line = systemLineOf(payload, ko);
        const std::optional<LegacySystemLine> parsed = parseSystemLine(line);
        ASSERT_TRUE(parsed) << event;
        EXPECT_EQ(parsed->actor, QStringLiteral("민수"));
        EXPECT_EQ(parsed->event, systemEventOf(payload));
    }
}

// A member writes what it likes into a system payload: a field that is not a text is not read,
// and the line is made of what is left (or the fallback), never a failure.
TEST(SystemLine, fieldsThatAreNotTextsCountAsAbsent) {
    // In the mixed cases the other fields take over: an actor of 7 is passed over and the name
    // comes from "Ann님이 들어왔어요", giving "Ann joined". A rename whose detail is true has no new name
    // left and no text, so it ends at the unknown-activity line.
    const AppLocalizations en = catalogFor("en");
    const QString unknown = en.sysUnknownActivity();
    const struct {
        const char* payload;
        QString line;
    } cases[] = {
        {R"({"event":"member_joined","actor":"Ann","text":5})", QStringLiteral("Ann joined")},
        {R"({"text":["a"]})", unknown},
        {R"({"type":"system","text":7})", unknown},
        {R"({"event":"member_joined","actor":7})", unknown},
        {R"({"event":"member_joined","actor":7,"text":"Ann님이 들어왔어요"})", QStringLiteral("Ann joined")},
        {R"({"event":"pinned","actor":{"name":"Ann"},"text":"t"})", QStringLiteral("t")},
        {R"({"event":"member_renamed","actor":"Ann","detail":true})", unknown},
        {R"({"event":"member_joined","actor":"Ann","detail":1})", QStringLiteral("Ann joined")},
        {R"({"event":7,"actor":"Ann","text":"hello"})", QStringLiteral("hello")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        QString line;
        EXPECT_NO_THROW(line = systemLineOf(payloadOf(c.payload), en));
        EXPECT_EQ(line, c.line);
    }
}

// An explicit null is treated like a missing key, here for two fields the line does not need; a
// null actor and a null event are covered in the line table.
TEST(SystemLine, nullFieldsCountAsAbsent) {
    EXPECT_EQ(systemLineOf(payloadOf(R"({"event":"member_left","actor":"Ann","detail":null,"text":null})"),
                           catalogFor("en")),
              QStringLiteral("Ann left"));
}

// An "event" that is present and not null settles the matter, known or not: "member_joined " with
// a trailing blank and the number 1 both give no event, although the text beside them is a legacy
// join line. With null the text is read, and "A님이 나갔어요" gives memberLeft. No actor is needed at
// this stage: "님이 들어왔어요" is already a join, while systemLineOf shows that text unchanged for want
// of a name.
TEST(SystemEventOf, readsTheEventOrTheLegacyText) {
    struct Case {
        const char* payload;
        std::optional<SystemEvent> expected;
    };
    const Case cases[] = {
        {R"({"event":"member_joined"})", SystemEvent::memberJoined},
        {R"({"event":"member_left"})", SystemEvent::memberLeft},
        {R"({"event":"member_removed"})", SystemEvent::memberRemoved},
        {R"({"event":"member_renamed"})", SystemEvent::memberRenamed},
        {R"({"event":"room_photo_changed"})", SystemEvent::roomPhotoChanged},
        {R"({"event":"device_linked"})", SystemEvent::deviceLinked},
        {R"({"event":"device_rekeyed"})", SystemEvent::deviceRekeyed},
        {R"({"event":"member_joined ","text":"A님이 들어왔어요"})", std::nullopt},
        {R"({"event":1,"text":"A님이 들어왔어요"})", std::nullopt},
        {R"({"event":null,"text":"A님이 나갔어요"})", SystemEvent::memberLeft},
        {R"({"text":"님이 들어왔어요"})", SystemEvent::memberJoined},
        {R"({"text":"hello"})", std::nullopt},
        {R"({"text":3})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(systemEventOf(payloadOf(c.payload)), c.expected) << c.payload;
}

// The actor is what stands before the suffix, untouched: blanks are kept and it may be empty. In
// "A님이 나갔어요님이 들어왔어요" the ending decides, so the event is memberJoined and the inner "님이 나갔어요"
// stays part of the name. One full stop after the suffix is enough for no match.
TEST(ParseSystemLine, splitsActorAndSuffix) {
    struct Case {
        const char16_t* text;
        std::optional<LegacySystemLine> expected;
    };
    const Case cases[] = {
        {u"민수님이 들어왔어요", LegacySystemLine{QStringLiteral("민수"), SystemEvent::memberJoined}},
        {u"민수님이 나갔어요", LegacySystemLine{QStringLiteral("민수"), SystemEvent::memberLeft}},
        {u"민수님이 새로운 폰을 연결했어요",
         LegacySystemLine{QStringLiteral("민수"), SystemEvent::deviceLinked}},
        {u"민수님이 폰을 다시 설정했어요",
         LegacySystemLine{QStringLiteral("민수"), SystemEvent::deviceRekeyed}},
        {u" 민수 님이 들어왔어요", LegacySystemLine{QStringLiteral(" 민수 "), SystemEvent::memberJoined}},
        {u"님이 나갔어요", LegacySystemLine{QString(), SystemEvent::memberLeft}},
        // The first suffix in order wins, and only at the very end.
        {u"A님이 나갔어요님이 들어왔어요",
         LegacySystemLine{QStringLiteral("A님이 나갔어요"), SystemEvent::memberJoined}},
        {u"민수님이 들어왔어요.", std::nullopt},
        {u"민수 joined", std::nullopt},
        {u"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseSystemLine(str(c.text)), c.expected) << QString::fromUtf16(c.text).toStdString();
}

// Unlike systemLineOf with a legacy text, this trims the name: " 민수 님이 나갔어요" gives "민수 left"
// without the extra blanks. A text that is not a legacy line, or has no name before its suffix, is
// handed back as it came. The Korean case also comes back the same, because the catalog's Korean
// line matches the legacy wording.
TEST(SystemLineText, localizesOnlyLegacyTextsWithAnActor) {
    struct Case {
        const char* locale;
        const char16_t* text;
        const char16_t* expected;
    };
    const Case cases[] = {
        {"en", u"민수님이 들어왔어요", u"민수 joined"},
        {"en", u" 민수 님이 나갔어요", u"민수 left"},
        {"fr", u"민수님이 폰을 다시 설정했어요", u"민수 a reconfiguré son téléphone"},
        {"ko", u"민수님이 들어왔어요", u"민수님이 들어왔어요"},
        {"en", u"님이 들어왔어요", u"님이 들어왔어요"},
        {"en", u"hello", u"hello"},
        {"en", u"", u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(systemLineText(str(c.text), catalogFor(c.locale)), str(c.expected)) << c.locale;
}

} // namespace
