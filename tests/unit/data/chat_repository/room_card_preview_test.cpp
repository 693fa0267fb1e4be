// The plain preview and the room-card preview of stored contents: tokens, escaping of a user's
// text that would read as a token, reactions that never move the card, system lines, and the
// failure on a text that is not a text.

#include "data/chat_repository/chat_repository.h"
#include "data/chat_repository/room_card_preview.h"
#include "platform/error.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace zeltavo;

namespace {

// The content as the callers decode it: an object through the ordered reader (so 12.0 stays a
// decimal), any other value as Qt reads it; none for a null pointer.
std::optional<OrderedJsonValue> decode(const char* json) {
    if (!json)
        return std::nullopt;
    const QByteArray text(json);
    if (text.startsWith('{')) {
        std::optional<OrderedJsonObject> object = OrderedJsonObject::parse(text);
        EXPECT_TRUE(object) << json;
        return object ? std::optional<OrderedJsonValue>(std::move(*object)) : std::nullopt;
    }
    const QJsonArray wrapped = QJsonDocument::fromJson("[" + text + "]").array();
    EXPECT_EQ(wrapped.size(), 1) << json;
    return OrderedJsonValue(wrapped.at(0));
}

QString systemToken(const char* json) {
    return QStringLiteral("[[sys:v1]]") +
           QString::fromLatin1(QByteArray(json).toBase64(QByteArray::Base64UrlEncoding));
}

const QString kHeart = QString(QChar(0x2764)) + QChar(0xFE0F);
const QChar kJoiner(0x2060);
const QString kPhoto = QStringLiteral("사진");
const QString kSticker = QStringLiteral("스티커");

// `preview` / `card` of none: the operation fails with FormatError.
struct Case {
    const char* name;
    const char* content; // JSON text; null for no content
    std::optional<QString> sender;
    std::optional<QString> preview;
    std::optional<QString> card;
};

const Case kCases[] = {
    // Not an envelope with a payload object.
    {"no content", nullptr, std::nullopt, "", ""},
    {"a null value", "null", std::nullopt, "", ""},
    {"a number", "12", std::nullopt, "", ""},
    {"a list", R"([{"payload":{"type":"text","text":"x"}}])", std::nullopt, "", ""},
    {"no payload", R"({"v":1,"alg":"plain"})", std::nullopt, "", ""},
    {"payload not an object", R"({"v":1,"alg":"plain","payload":"hi"})", std::nullopt, "", ""},

    // Texts, plain and in the stored MLS form; the MLS wire form gives nothing.
    {"plain text", R"({"v":1,"alg":"plain","payload":{"type":"text","text":"hello"}})", std::nullopt, "hello",
     "hello"},
    {"stored mls text", R"({"v":2,"alg":"mls10","payload":{"type":"text","text":"hi there"}})", std::nullopt,
     "hi there", "hi there"},
    {"mls wire form", R"({"v":2,"alg":"mls10","payload":{"ct":"AAAA"}})", std::nullopt, "", ""},
    {"text absent", R"({"payload":{"type":"text"}})", std::nullopt, "", ""},
    {"text null", R"({"payload":{"type":"text","text":null}})", std::nullopt, "", ""},
    {"text not a text", R"({"payload":{"type":"text","text":5}})", std::nullopt, std::nullopt, std::nullopt},
    {"text an object", R"({"payload":{"type":"text","text":{"a":1}}})", std::nullopt, std::nullopt,
     std::nullopt},

    // A user's text that the rooms list would read as a token is escaped on the card only.
    {"typed image token", R"({"payload":{"type":"text","text":"[[image]]"}})", std::nullopt, "[[image]]",
     kJoiner + QStringLiteral("[[image]]")},
    {"typed system token", R"({"payload":{"type":"text","text":"[[sys:v1]]e30="}})", std::nullopt,
     "[[sys:v1]]e30=", kJoiner + QStringLiteral("[[sys:v1]]e30=")},
    {"single bracket", R"({"payload":{"type":"text","text":"[x]"}})", std::nullopt, "[x]", "[x]"},
    {"bare photo word", R"({"payload":{"type":"text","text":"사진"}})", std::nullopt, kPhoto,
     kJoiner + kPhoto},
    {"bare sticker word", R"({"payload":{"type":"text","text":"스티커"}})", std::nullopt, kSticker,
     kJoiner + kSticker},
    {"longer text after the photo word", R"({"payload":{"type":"text","text":"사진 보내줘"}})", std::nullopt,
     QStringLiteral("사진 보내줘"), QStringLiteral("사진 보내줘")},
    {"photo word with a space", R"({"payload":{"type":"text","text":" 사진"}})", std::nullopt,
     QStringLiteral(" 사진"), QStringLiteral(" 사진")},

    // Reactions never move the card; the plain preview still shows their text.
    {"reaction add",
     R"({"v":1,"alg":"plain","payload":{"type":"text","text":"❤️","reaction":{"target_seq":3,"action":"add"}}})",
     std::nullopt, kHeart, ""},
    {"reaction remove",
     R"({"payload":{"type":"text","text":"Unlike","reaction":{"target_seq":3,"action":"remove"}}})",
     std::nullopt, "Unlike", ""},
    {"stored mls reaction",
     R"({"v":2,"alg":"mls10","payload":{"type":"text","text":"❤️","reaction":{"target_seq":9,"action":"add"}}})",
     std::nullopt, kHeart, ""},
    {"reaction whose text is not a text",
     R"({"payload":{"type":"text","text":7,"reaction":{"target_seq":3,"action":"add"}}})", std::nullopt,
     std::nullopt, ""},
    // Not reactions: the card shows the text.
    {"reaction target 0",
     R"({"payload":{"type":"text","text":"❤️","reaction":{"target_seq":0,"action":"add"}}})",
     std::nullopt, kHeart, kHeart},
    {"reaction target 12.0",
     R"({"payload":{"type":"text","text":"❤️","reaction":{"target_seq":12.0,"action":"add"}}})",
     std::nullopt, kHeart, kHeart},
    {"reaction unknown action",
     R"({"payload":{"type":"text","text":"❤️","reaction":{"target_seq":3,"action":"like"}}})",
     std::nullopt, kHeart, kHeart},

    // System lines: the card is the token with the sender as actor id; the preview the plain text.
    {"system with sender",
     R"({"v":1,"alg":"plain","payload":{"type":"system","event":"member_joined","actor":"Bo","text":"Bo joined"}})",
     QStringLiteral("u-1"), "Bo joined",
     systemToken(
         R"({"event":"member_joined","actor":"Bo","detail":null,"text":"Bo joined","actor_id":"u-1"})")},
    {"system without sender", R"({"payload":{"type":"system","event":"room_renamed","detail":"Tea"}})",
     std::nullopt, "",
     systemToken(R"({"event":"room_renamed","actor":null,"detail":"Tea","text":null,"actor_id":null})")},
    {"system text not a text", R"({"payload":{"type":"system","event":"x","text":3}})", QStringLiteral("u-2"),
     std::nullopt, systemToken(R"({"event":"x","actor":null,"detail":null,"text":3,"actor_id":"u-2"})")},

    // Media tokens and payloads that give nothing.
    {"image", R"({"payload":{"type":"image","url":"/uploads/r/a.png","w":1,"h":1}})", std::nullopt,
     "[[image]]", "[[image]]"},
    {"sticker", R"({"payload":{"type":"sticker","set":"s","id":"1"}})", std::nullopt, "[[sticker]]",
     "[[sticker]]"},
    {"file",
     R"({"payload":{"type":"file","url":"/u","name":"a.pdf","size":1,"mime":"x","text":"(파일) a.pdf"}})",
     std::nullopt, "[[file]]", "[[file]]"},
    {"handshake", R"({"v":2,"alg":"mls10","payload":{"type":"mls_handshake"}})", std::nullopt, "", ""},
    {"undecryptable", R"({"v":2,"alg":"mls10","payload":{"type":"undecryptable"}})", std::nullopt, "", ""},
    {"no type", R"({"payload":{"text":"hi"}})", std::nullopt, "", ""},
    {"type not a text", R"({"payload":{"type":1,"text":"hi"}})", std::nullopt, "", ""},
    {"unknown type", R"({"payload":{"type":"poll","text":"hi"}})", std::nullopt, "", ""},
};

TEST(RoomCardPreviewTest, PreviewAndCardOfEveryKindOfContent) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::optional<OrderedJsonValue> content = decode(c.content);
        const OrderedJsonValue* value = content ? &*content : nullptr;

        if (c.preview) {
            EXPECT_EQ(ChatRepository::previewOf(value), *c.preview);
            EXPECT_EQ(previewOf(value), *c.preview);
        } else {
            EXPECT_THROW(ChatRepository::previewOf(value), FormatError);
        }
        if (c.card) {
            EXPECT_EQ(ChatRepository::roomCardPreviewOf(value, c.sender), *c.card);
            EXPECT_EQ(ChatRepository::_cardPreviewOrEmpty(value, c.sender), *c.card);
        } else {
            EXPECT_THROW(ChatRepository::roomCardPreviewOf(value, c.sender), FormatError);
            // The writers of the card take a malformed payload as giving no card.
            EXPECT_EQ(ChatRepository::_cardPreviewOrEmpty(value, c.sender), QString());
        }
    }
}

} // namespace
