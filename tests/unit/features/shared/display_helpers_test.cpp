// Display helpers: member and room names, the one-line text of a payload, the self-join line and
// the rooms list's preview texts, in several catalogs. Ordinary texts that look like system lines
// or tokens stay ordinary texts.

#include "data/chat_repository/room_card_preview.h"
#include "data/db/system_preview.h"
#include "features/shared/display_helpers.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

#include <ostream>

// Runs the display helpers over tables of inputs and compares whole strings, mostly in English and
// one further language, so that both the choice of a line and its translation are checked. Small
// builders turn literals into members, rooms, JSON objects and catalogs; the tests share nothing
// but a constant own user id. Previews are either made directly with encodeSystemPreview or
// written from a message by roomCardPreviewOf, then read back as the rooms list would show them.
// This printer has to stand in the global namespace, where QString lives, for googletest to find
// it and show failing strings as readable text.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace zeltavo;

namespace {

// The tag has to be one that AppLocale::parse accepts, as the result is dereferenced straight
// away.
AppLocalizations catalogFor(const char* tag) {
    return lookupAppLocalizations(*AppLocale::parse(QString::fromLatin1(tag)));
}

// For object literals only: a top-level array would parse without an error and still come back as
// an empty object. A malformed literal fails the test and names its text, but the caller goes on
// with an empty object, because googletest's ASSERT macros can't be used in a function that
// returns a value.
QJsonObject jsonOf(const char* text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return doc.object();
}

// Reads up to the terminating zero. Tables where an expected text may be null check for that
// before they call this.
QString str(const char16_t* s) {
    return QString::fromUtf16(s);
}

// An alias of std::nullopt and one of QString() are different inputs: the second is set but empty,
// and the tests use both.
Member member(const char* userId, const char* nickname, std::optional<QString> alias = std::nullopt,
              std::optional<QString> roomNickname = std::nullopt) {
    Member m;
    m.roomId = QStringLiteral("room");
    m.userId = QString::fromUtf8(userId);
    m.nickname = QString::fromUtf8(nickname);
    m.localAlias = std::move(alias);
    m.roomNickname = std::move(roomNickname);
    return m;
}

// The id is the same "room" that member() writes, so members and room belong together.
Room room(const char* name, std::optional<QString> alias = std::nullopt) {
    Room r;
    r.id = QStringLiteral("room");
    r.name = QString::fromUtf8(name);
    r.localAlias = std::move(alias);
    return r;
}

// The same id as the first member of the list in RoomDisplayName and the sender of the "my own
// join" token, which is how the helpers recognise the reader.
const QString me = QStringLiteral("u-me");

} // namespace

// An alias that is set but empty must fall through to the nickname, so testing the optional alone
// would not do: "Ann" would turn into an empty name. The alias is not trimmed here, unlike a
// room's: "  Annie " keeps its three blanks. A room nickname never takes part, with or without an
// alias.
TEST(MemberDisplayName, aliasWhenSetElseNickname) {
    struct Case {
        const char* what;
        Member member;
        const char* expected;
    };
    const Case cases[] = {
        {"no alias", member("u1", "Ann"), "Ann"},
        {"empty alias", member("u1", "Ann", QString()), "Ann"},
        {"alias over a room nickname", member("u1", "Ann", QStringLiteral("Annie"), QStringLiteral("A.")),
         "Annie"},
        {"alias kept as stored", member("u1", "Ann", QStringLiteral("  Annie ")), "  Annie "},
        {"a room nickname alone is not the name", member("u1", "Ann", std::nullopt, QStringLiteral("A.")),
         "Ann"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(memberDisplayName(c.member), QString::fromUtf8(c.expected)) << c.what;
}

// The order of choice is the trimmed alias, the trimmed name, then the members without the reader,
// and last the catalog's word for a chat. Blanks count as nothing at both of the first two stages,
// so an alias of three blanks gives way to "Hikers", and a name of one blank gives way to the
// members.
TEST(RoomDisplayName, aliasNameOrMembers) {
    // The order matters: the rows cut prefixes off this list with mid(0, n), and the names appear
    // in list order. The reader comes first, so mid(0, 3) leaves two others, A and B. The full
    // list leaves four: two are named and 4 - 2 = 2 are counted, hence "A, B and 2 more".
    const QList<Member> five{member("u-me", "Me"), member("ua", "A"), member("ub", "B"),
                             member("uc", "C", QStringLiteral("Cee")), member("ud", "D")};
    struct Case {
        const char* what;
        Room room;
        QList<Member> members;
        // Without a value nobody is left out, so the reader's own name is listed too: "Me, A".
        std::optional<QString> own;
        const char* english;
        const char* korean;
    };
    const Case cases[] = {
        {"trimmed name", room("  Hikers \t"), five, me, "Hikers", "Hikers"},
        {"alias of blanks ignored", room(" Hikers ", QStringLiteral("   ")), five, me, "Hikers", "Hikers"},
        {"alias trimmed wins", room("Hikers", QStringLiteral(" Trail ")), five, me, "Trail", "Trail"},
        {"four others", room(" "), five, me, "A, B and 2 more", "A, B 외 2명"},
        {"two others", room(""), five.mid(0, 3), me, "A, B", "A, B"},
        {"one other", room(""), five.mid(0, 2), me, "A", "A"},
        {"alone", room(""), five.mid(0, 1), me, "Chat", "채팅방"},
        {"no members", room(""), {}, me, "Chat", "채팅방"},
        {"without an own id every member counts", room(""), five.mid(0, 2), std::nullopt, "Me, A", "Me, A"},
        {"aliases of members", room(""), {five[0], five[3]}, me, "Cee", "Cee"},
    };
    const AppLocalizations en = catalogFor("en");
    const AppLocalizations ko = catalogFor("ko");
    // Names pass through both catalogs unchanged; only the counting words and the fallback for an
    // empty chat differ.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(roomDisplayName(c.room, c.members, c.own, en), QString::fromUtf8(c.english));
        EXPECT_EQ(roomDisplayName(c.room, c.members, c.own, ko), QString::fromUtf8(c.korean));
    }
    // The original name ignores the alias.
    EXPECT_EQ(roomOriginalName(room("", QStringLiteral("Trail")), five.mid(0, 2), me, en),
              QStringLiteral("A"));
}

// The type decides first: an image, sticker or file gets its catalog word whatever text it
// carries, and a type the helper doesn't know, or none, shows its text. Only a payload of type
// system is read as an event, so a text message with "event" and "actor" beside it still shows
// "x".
TEST(MessageBodyText, eachKindOfPayload) {
    struct Case {
        const char* payload; // null: no payload
        // Adds the note about what a new member can see, but only to a join given as an event: the
        // old Korean join text with the flag set still reads plainly "Ann joined".
        bool joinNote;
        const char16_t* english;
        // Null leaves the Japanese line of that row unchecked.
        const char16_t* japanese;
    };
    // The system rows follow a ladder. A known event with its fields gives the catalog's line,
    // with the detail trimmed, so "  Bo " becomes "Bo". If a field is missing or of the wrong
    // type, the payload's text is shown, and without a text the general line. An old Korean text
    // is translated only when there is no event: beside the unknown event "confetti" it stays as
    // written. A file takes its ending from the url, so "report" with "/uploads/r/f.pdf" becomes
    // "report.pdf".
    const Case cases[] = {
        {nullptr, false, u"", u""},
        {R"({"type":"text","text":"hello"})", false, u"hello", u"hello"},
        {R"({"type":"text"})", false, u"", u""},
        {R"({"text":"no type"})", false, u"no type", u"no type"},
        {R"({"type":"poll","text":"other kinds show their text"})", false, u"other kinds show their text",
         u"other kinds show their text"},
        {R"({"type":"image","text":"ignored"})", false, u"Photo", u"写真"},
        {R"({"type":"sticker","id":"s1"})", false, u"Sticker", u"スタンプ"},
        {R"({"type":"file","name":"report","url":"/uploads/r/f.pdf"})", false, u"File: report.pdf",
         u"ファイル: report.pdf"},
        {R"({"type":"file"})", false, u"File: file", u"ファイル: file"},
        {R"({"type":"system","event":"member_joined","actor":"Ann"})", false, u"Ann joined",
         u"Annさんが参加しました"},
        {R"({"type":"system","event":"member_joined","actor":"Ann"})", true,
         u"Ann joined · sees the chat from here on", nullptr},
        {R"({"type":"system","text":"Ann님이 들어왔어요"})", true, u"Ann joined", u"Annさんが参加しました"},
        {R"({"type":"system","event":"member_renamed","actor":"Ann","detail":"  Bo "})", false,
         u"Ann is now Bo", nullptr},
        {R"({"type":"system","event":"member_renamed","actor":"Ann"})", false,
         u"Something changed in this chat", nullptr},
        {R"({"type":"system","event":"member_renamed","actor":"Ann","text":"Ann renamed"})", false,
         u"Ann renamed", u"Ann renamed"},
        {R"({"type":"system","event":"confetti","text":"Ann님이 들어왔어요"})", false, u"Ann님이 들어왔어요",
         u"Ann님이 들어왔어요"},
        // A stored system payload with fields of the wrong kind still gets a line.
        {R"({"type":"system","event":"member_left","actor":7})", false, u"Something changed in this chat",
         nullptr},
        // Somebody's words that look like a system line or a token are shown as written.
        {R"({"type":"text","text":"Ann님이 들어왔어요"})", false, u"Ann님이 들어왔어요",
         u"Ann님이 들어왔어요"},
        {R"({"type":"text","text":"[[image]]"})", false, u"[[image]]", u"[[image]]"},
        {R"({"type":"text","text":"Ann joined"})", false, u"Ann joined", u"Ann joined"},
        {R"({"type":"text","text":"x","event":"member_joined","actor":"Ann"})", false, u"x", u"x"},
    };
    const AppLocalizations en = catalogFor("en");
    const AppLocalizations ja = catalogFor("ja");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload ? c.payload : "none");
        const std::optional<OrderedJsonObject> payload =
            c.payload ? OrderedJsonObject::parse(QByteArray(c.payload)) : std::nullopt;
        // A literal that fails to parse would otherwise pass for "no payload". The row
        // {"type":"text"} expects an empty string, just as a missing payload does, so it would
        // succeed without testing anything.
        ASSERT_EQ(payload.has_value(), c.payload != nullptr);
        EXPECT_EQ(messageBodyText(payload, en, c.joinNote), str(c.english));
        if (c.japanese) {
            EXPECT_EQ(messageBodyText(payload, ja, c.joinNote), str(c.japanese));
        }
    }
}

// The names are those of the others, without the reader. The first is named and the rest counted,
// size - 1: three names give "Ann and 2 others". Two and three names are separate rows because
// English changes from "other" to "others" there, while the Korean wording stays the same.
TEST(SelfJoinLine, byNumberOfOthers) {
    struct Case {
        QStringList names;
        const char16_t* english;
        const char16_t* korean;
    };
    const Case cases[] = {
        {{}, u"You joined this chat", u"채팅방에 들어왔어요"},
        {{QStringLiteral("Ann")}, u"You joined — you're here with Ann", u"들어왔어요 — Ann님과 함께해요"},
        {{QStringLiteral("Ann"), QStringLiteral("Bo")},
         u"You joined — you're here with Ann and 1 other",
         u"들어왔어요 — Ann님 외 1명과 함께해요"},
        {{QStringLiteral("Ann"), QStringLiteral("Bo"), QStringLiteral("Cy")},
         u"You joined — you're here with Ann and 2 others",
         u"들어왔어요 — Ann님 외 2명과 함께해요"},
    };
    const AppLocalizations en = catalogFor("en");
    const AppLocalizations ko = catalogFor("ko");
    for (const Case& c : cases) {
        EXPECT_EQ(selfJoinLine(c.names, en), str(c.english));
        EXPECT_EQ(selfJoinLine(c.names, ko), str(c.korean));
    }
}

// The short tokens and the two old Korean words count only when they are the whole preview, so
// "see [[image]]" remains text. An old Korean system line is translated only inside a system
// token; the same line on its own is shown as stored.
TEST(PreviewText, tokensSystemEventsAndTexts) {
    // The second argument is the sender's id and travels in the token. The reader compares it with
    // its own id to choose "You joined this chat"; without an own id the same token gives "Me
    // joined", from the actor's name.
    const QString joinedByMe = encodeSystemPreview(
        jsonOf(R"({"event":"member_joined","actor":"Me","text":"Me님이 들어왔어요"})"), me);
    const QString joinedByAnn =
        encodeSystemPreview(jsonOf(R"({"event":"member_joined","actor":"Ann"})"), QStringLiteral("u-ann"));
    const QString renamed = encodeSystemPreview(
        jsonOf(R"({"event":"member_renamed","actor":"Ann","detail":"Bo"})"), QStringLiteral("u-ann"));
    // No event here, just the old Korean line for leaving; being inside a token is what allows it
    // to be read as "Ann left".
    const QString legacyInToken =
        encodeSystemPreview(jsonOf(R"({"text":"Ann님이 나갔어요"})"), QStringLiteral("u-ann"));
    // Made without a sender id, and with an event that has no line in the catalog, so the
    // payload's own text "party" is shown.
    const QString unknownInToken =
        encodeSystemPreview(jsonOf(R"({"event":"confetti","text":"party"})"), std::nullopt);
    // The actor is an array and there is no text to fall back on, so nothing readable is left.
    const QString badFieldInToken = encodeSystemPreview(jsonOf(R"({"event":"member_left","actor":[1]})"), me);
    const QString wrongTextInToken = encodeSystemPreview(jsonOf(R"({"type":"system","text":7})"), me);
    // The broken actor rules out the join line, but the text beside it is a proper string and is
    // shown in place of the general line.
    const QString wrongActorInToken = encodeSystemPreview(
        jsonOf(R"({"event":"member_joined","actor":7,"text":"Ann did something"})"), QStringLiteral("u-ann"));
    // Expected wherever a token yields nothing readable, whether the damage is in its encoding,
    // its JSON or its fields.
    const char16_t* unknownEn = u"Something changed in this chat";
    const char16_t* unknownFr = u"Quelque chose a changé dans cette conversation";
    // Put together by hand, as encodeSystemPreview produces well-formed tokens. The percent signs
    // are outside the base64url alphabet, so reading stops at the decoding.
    const QString notBase64 = QStringLiteral("[[sys:v1]]%%%not-base64%%%");
    // Gets one step further than the token above: the base64url is valid and decodes to "nope",
    // which is then refused as JSON.
    const QString notJson = QStringLiteral("[[sys:v1]]") +
                            QString::fromLatin1(QByteArray("nope").toBase64(QByteArray::Base64UrlEncoding));
    // U+2060 is the word joiner, which has no width. In front of the token it keeps the whole from
    // equalling "[[image]]", so the preview is not turned into "Photo". roomPreviewText leaves the
    // mark in, which is why the row expects the stored string.
    const QString escapedToken = QChar(0x2060) + QStringLiteral("[[image]]");
    const QString legacyLooking = QStringLiteral("Ann님이 들어왔어요");

    struct Case {
        const char* what;
        // No value and an empty string are separate rows with the same outcome, the line for a
        // chat without messages.
        std::optional<QString> preview;
        std::optional<QString> own;
        const char16_t* english;
        const char16_t* french;
    };
    const Case cases[] = {
        {"none", std::nullopt, me, u"No messages yet", u"Aucun message pour l'instant"},
        {"empty", QString(), me, u"No messages yet", u"Aucun message pour l'instant"},
        {"image token", QStringLiteral("[[image]]"), me, u"Photo", u"Photo"},
        {"old photo word", QStringLiteral("사진"), me, u"Photo", u"Photo"},
        {"sticker token", QStringLiteral("[[sticker]]"), me, u"Sticker", u"Autocollant"},
        {"old sticker word", QStringLiteral("스티커"), me, u"Sticker", u"Autocollant"},
        {"file token", QStringLiteral("[[file]]"), me, u"File", u"Fichier"},
        {"my own join", joinedByMe, me, u"You joined this chat", u"Vous avez rejoint la conversation"},
        {"my join without an own id", joinedByMe, std::nullopt, u"Me joined",
         u"Me a rejoint la conversation"},
        {"another's join", joinedByAnn, me, u"Ann joined", u"Ann a rejoint la conversation"},
        {"rename", renamed, me, u"Ann is now Bo", u"Ann s'appelle désormais Bo"},
        {"legacy text inside a token", legacyInToken, me, u"Ann left", u"Ann a quitté la conversation"},
        {"unknown event in a token", unknownInToken, me, u"party", u"party"},
        // A token is never shown as stored: what can be read of it, else the fallback line.
        {"bad field in a token", badFieldInToken, me, unknownEn, unknownFr},
        {"text of the wrong type in a token", wrongTextInToken, me, unknownEn, unknownFr},
        {"actor of the wrong type beside a readable text", wrongActorInToken, me, u"Ann did something",
         u"Ann did something"},
        {"token that is not base64url", notBase64, me, unknownEn, unknownFr},
        {"token that is not JSON", notJson, me, unknownEn, unknownFr},
        {"escaped text that looked like a token", escapedToken, me, nullptr, nullptr},
        {"text containing a token", QStringLiteral("see [[image]]"), me, u"see [[image]]", u"see [[image]]"},
        {"plain text", QStringLiteral("hello"), me, u"hello", u"hello"},
        // A preview that only looks like an old system line is somebody's text.
        {"text like an old join line", legacyLooking, me, u"Ann님이 들어왔어요", u"Ann님이 들어왔어요"},
        {"text like an old device line", QStringLiteral("Ann님이 새로운 폰을 연결했어요"), me,
         u"Ann님이 새로운 폰을 연결했어요", u"Ann님이 새로운 폰을 연결했어요"},
    };
    const AppLocalizations en = catalogFor("en");
    const AppLocalizations fr = catalogFor("fr");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // nullptr: shown exactly as stored
        const QString asStored = c.preview.value_or(QString());
        EXPECT_EQ(roomPreviewText(c.preview, en, c.own), c.english ? str(c.english) : asStored);
        EXPECT_EQ(roomPreviewText(c.preview, fr, c.own), c.french ? str(c.french) : asStored);
    }
}

// A user's text goes through the room card writer and back through the rooms list's reader:
// whatever it says, it comes back as that text (escaped tokens keep their invisible mark).
TEST(PreviewText, aUsersTextNeverReadsAsASystemLine) {
    const AppLocalizations ko = catalogFor("ko");
    const AppLocalizations en = catalogFor("en");
    // A complete, valid token, used below as something a person typed. Read as a preview it would
    // say "Ann joined"; as a message it has to come back character by character.
    const QString sysToken =
        encodeSystemPreview(jsonOf(R"({"event":"member_joined","actor":"Ann"})"), QStringLiteral("u-ann"));
    // Two of the lines come from the Korean catalog, so they follow its present wording when that
    // changes, while the literals keep the old wordings covered. The bare words for photo and
    // sticker belong here because roomPreviewText would turn them into "Photo" and "Sticker" if
    // the card stored them unmarked.
    const QStringList texts{
        QStringLiteral("민수님이 들어왔어요"),
        QStringLiteral("민수님이 나갔어요"),
        QStringLiteral("민수님이 새로운 폰을 연결했어요"),
        QStringLiteral("민수님이 폰을 다시 설정했어요"),
        ko.sysMemberJoined(QStringLiteral("민수")),
        ko.sysMemberLeft(QStringLiteral("민수")),
        QStringLiteral("[[image]]"),
        QStringLiteral("[[sticker]]"),
        QStringLiteral("[[file]]"),
        QStringLiteral("사진"),
        QStringLiteral("스티커"),
        sysToken,
        QStringLiteral("Ann joined"),
    };
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        const QJsonObject payload{{QStringLiteral("type"), QStringLiteral("text")},
                                  {QStringLiteral("text"), text}};
        // The card writer looks for the message under "payload" in the content, not at the top
        // level.
        const OrderedJsonValue content(QJsonValue(QJsonObject{{QStringLiteral("payload"), payload}}));
        const QString card = roomCardPreviewOf(&content, QStringLiteral("u-ann"));
        // Read with the English catalog on purpose of contrast: if a Korean line were taken for a
        // system line it would come back in English, such as "민수 joined", and the comparison would
        // fail.
        QString shown = messagePreviewText(card, en, me);
        // Takes off one mark at most, so a card that was marked twice would still fail. None of
        // the texts begins with this character, so no part of a text is lost.
        if (shown.startsWith(QChar(0x2060)))
            shown.remove(0, 1);
        EXPECT_EQ(shown, text);
        // In the room the payload's type is at hand, so no mark is needed and the text must match
        // without any stripping.
        EXPECT_EQ(messageBodyText(OrderedJsonObject::fromJsonObject(payload), en), text);
    }
}

// One stored payload reads the same on the room card and in the room, however its members
// repeat: the first member of a key as written counts everywhere, as in SQL.
TEST(PreviewText, theCardAndTheRoomReadOnePayloadAlike) {
    struct Case {
        const char* payload;
        const char16_t* english;
    };
    // In each row a later repeat, if it won, would give another line. The first would become
    // "Mallory joined" in place of "hello", since its second type is system, and the fourth "Ann
    // joined" in place of "Ann left". The last shows the reverse: a system payload doesn't turn
    // into the text "hi" through a later type.
    const Case cases[] = {
        {R"({"type":"text","text":"hello","type":"system","event":"member_joined","actor":"Mallory"})",
         u"hello"},
        {R"({"type":"text","text":"hello","text":"Mallory joined"})", u"hello"},
        {R"({"type":"system","event":"member_joined","actor":"Ann","actor":"Mallory"})", u"Ann joined"},
        {R"({"type":"system","event":"member_left","actor":"Ann","event":"member_joined"})", u"Ann left"},
        {R"({"type":"system","event":"member_left","actor":"Ann","type":"text","text":"hi"})", u"Ann left"},
    };
    const AppLocalizations en = catalogFor("en");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        // Parsed into the ordered type and not with jsonOf, because a QJsonObject holds one value
        // per key and the repeats would be gone before either reader saw them. The content below
        // is wrapped in the same type for that reason.
        const std::optional<OrderedJsonObject> payload = OrderedJsonObject::parse(QByteArray(c.payload));
        ASSERT_TRUE(payload);
        const OrderedJsonValue content(OrderedJsonObject{{QStringLiteral("payload"), *payload}});
        const QString card = roomCardPreviewOf(&content, QStringLiteral("u-ann"));
        // Compared without removing a mark, so the card for an ordinary text such as "hello" must
        // not carry one. The sender "u-ann" is not the reader, which is why the join reads "Ann
        // joined" and not as the reader's own.
        EXPECT_EQ(messagePreviewText(card, en, me), str(c.english));
        EXPECT_EQ(messageBodyText(payload, en), str(c.english));
    }
}
