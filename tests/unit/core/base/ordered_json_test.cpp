/*
 * Pins down the text that the ordered JSON types write and what OrderedJsonObject::parse accepts,
 * keeps and refuses. Numbers and strings take one of two paths: those held as Qt values are
 * written in one fixed spelling, while those read by parse come out exactly as they were spelled.
 * Keys have two sides as well: firstMember looks for the spelling in the text that was read,
 * whereas contains, insert and remove go by the decoded key. Parsing gives an optional, so the
 * tests assert that it holds an object before they use it.
 */
#include "core/json/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>
#include <gtest/gtest.h>

#include <limits>

using namespace zeltavo;

// Order matters because these objects are compared as text, and a QJsonObject would sort its keys.
TEST(OrderedJson, KeepsInsertionOrderAndReplacesInPlace) {
    OrderedJsonObject inner{{QStringLiteral("ct"), QStringLiteral("AAAA")}};
    OrderedJsonObject o;
    o.insert(QStringLiteral("v"), 2).insert(QStringLiteral("alg"), QStringLiteral("mls10"));
    o.insert(QStringLiteral("payload"), inner);
    // The key exists already, so the new value takes over its place. Dropping and appending it
    // would move "v" behind "payload".
    o.insert(QStringLiteral("v"), 3);
    EXPECT_EQ(o.toJson(), R"({"v":3,"alg":"mls10","payload":{"ct":"AAAA"}})");
}

TEST(OrderedJson, WritesValuesCompactlyAndEscapesControlCharacters) {
    struct Case {
        QJsonValue value;
        QByteArray text;
    };
    const Case cases[] = {
        {QJsonValue(QStringLiteral("a\"b\\c\n\t\u0001")), R"("a\"b\\c\n\t\u0001")"},
        {QJsonValue(QStringLiteral("日本語 😀")), "\"日本語 😀\""},
        {QJsonValue(12), "12"},
        {QJsonValue(-3.5), "-3.5"},
        {QJsonValue(true), "true"},
        {QJsonValue(QJsonValue::Null), "null"},
        {QJsonValue(QJsonArray{1, QStringLiteral("x"), QJsonValue::Null}), R"([1,"x",null])"},
        {QJsonValue(qint64(1) << 50), "1125899906842624"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::compact(c.value), c.text);
        // What we write is valid JSON that reads back the same.
        const QJsonDocument back = QJsonDocument::fromJson("[" + c.text + "]");
        // The value was put in brackets because a QJsonDocument holds an array or an object at its
        // top, not a lone number or string.
        ASSERT_TRUE(back.isArray()) << c.text.constData();
        EXPECT_EQ(back.array().at(0), c.value) << c.text.constData();
    }
}

TEST(OrderedJson, ArraysNestOrderedObjects) {
    // "z" stands before "a" so that any sorting on the way through the array would show.
    OrderedJsonArray a{OrderedJsonObject{{QStringLiteral("z"), 1}, {QStringLiteral("a"), 2}},
                       QStringLiteral("s")};
    EXPECT_EQ(a.toJson(), R"([{"z":1,"a":2},"s"])");
}

// Peers' numbers as Qt reads them, written back: an integer stays that integer, whatever its size.
TEST(OrderedJson, WritesTheNumbersQtHoldsExactly) {
    // Left is the text Qt reads, right what is written from Qt's value, so the original spelling
    // is lost: 1e300 becomes 1e+300 and 12.0 becomes 12. Integers must not pass through a double
    // on the way, or 9007199254740993 would end in 2.
    const struct {
        const char* read;
        const char* written;
    } cases[] = {
        {"0", "0"},
        {"-1", "-1"},
        {"9007199254740993", "9007199254740993"}, // 2^53 + 1
        {"-9007199254740993", "-9007199254740993"},
        {"1234567890123456789", "1234567890123456789"},
        {"9223372036854775807", "9223372036854775807"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"12.0", "12"}, // Qt holds it as the integer 12
        {"-0.0", "0"},  // likewise
        {"1e300", "1e+300"},
        {"0.1", "0.1"},
        {"-3.5", "-3.5"},
        {"2.5e-8", "2.5e-08"},
        {"99999999999999999999", "1e+20"},                // beyond 64 bits: a double
        {"9223372036854775808", "9.223372036854776e+18"}, // 2^63, likewise
    };
    for (const auto& c : cases) {
        const QJsonDocument read = QJsonDocument::fromJson(QByteArray("[") + c.read + "]");
        ASSERT_TRUE(read.isArray()) << c.read;
        const QJsonValue value = read.array().at(0);
        EXPECT_EQ(json::compact(value), QByteArray(c.written)) << c.read;
        // The same value inside an ordered object has to give the same digits as json::compact.
        const OrderedJsonObject wrapped{{QStringLiteral("n"), OrderedJsonValue(value)}};
        EXPECT_EQ(wrapped.toJson(), QByteArray(R"({"n":)") + c.written + "}") << c.read;
        // And it reads back as the same value.
        const QJsonDocument back = QJsonDocument::fromJson(QByteArray("[") + c.written + "]");
        EXPECT_EQ(back.array().at(0), value) << c.read;
        EXPECT_EQ(back.array().at(0).toVariant(), value.toVariant()) << c.read;
    }
    EXPECT_EQ(json::compact(QJsonValue(std::numeric_limits<qint64>::max())), "9223372036854775807");
    EXPECT_EQ(json::compact(QJsonValue(std::numeric_limits<qint64>::min())), "-9223372036854775808");
    // Here the number comes from code, not from parsed text. 2^53 + 1 is the first positive
    // integer that a double can't hold.
    const OrderedJsonObject large{{QStringLiteral("n"), (qint64(1) << 53) + 1}};
    EXPECT_EQ(large.toJson(), R"({"n":9007199254740993})");
}

// Read and written back, a peer's object comes out as it was sent, only without white space.
TEST(OrderedJson, ReaderKeepsKeysNumbersAndStringsAsWritten) {
    // None of these has white space between tokens, so text in and text out must match byte for
    // byte. That includes what the Qt path above would change: 12.0 keeps its point, the twenty
    // nines don't become 1e+20, and both members named "dup" stay.
    const char* const texts[] = {
        R"({"n":0})",
        R"({"n":-1})",
        R"({"n":9007199254740993})",
        R"({"n":9223372036854775807})",
        R"({"n":-9223372036854775808})",
        R"({"n":99999999999999999999})",
        R"({"n":12.0})",
        R"({"n":1e300})",
        R"({"n":1E+2})",
        R"({"n":0.1})",
        R"({"n":-0.0})",
        R"({"n":-0})",
        R"({"z":1,"a":{"y":[3,{"b":true,"a":null}],"x":false},"m":"é\u00e9\n\"","k":[]})",
        R"({"dup":1,"other":2,"dup":3})",
        R"({"a":"\ud83d\ude00","b":"\/"})",
        R"({})",
    };
    for (const char* text : texts) {
        const std::optional<OrderedJsonObject> read = OrderedJsonObject::parse(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->toJson(), QByteArray(text)) << text;
    }
    // Keys alone are written in one spelling.
    const std::optional<OrderedJsonObject> escaped =
        OrderedJsonObject::parse(R"({"re\u0061ction":"\u0061","\u65e5":1,"q\"\/":2})");
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->toJson(), R"({"reaction":"\u0061","日":1,"q\"/":2})");
    const std::optional<OrderedJsonObject> spaced =
        OrderedJsonObject::parse(" \r\n\t{ \"b\" : [ 1 , 2.50 ] , \"a\" : { } }\n ");
    ASSERT_TRUE(spaced);
    // Only the space between tokens goes; 2.50 keeps its last zero.
    EXPECT_EQ(spaced->toJson(), R"({"b":[1,2.50],"a":{}})");
}

TEST(OrderedJson, ReaderRefusesAnythingButOneJsonObject) {
    // Well-formed JSON apart from its depth of 600 arrays, so depth alone can be why it is
    // refused.
    const QByteArray deep = QByteArray(600, '[').prepend("{\"a\":") + QByteArray(600, ']') + "}";
    const QByteArray nested = QByteArray(100, '[').prepend("{\"a\":") + QByteArray(100, ']') + "}";
    // The same shape with 100 arrays has to parse, which puts the limit on depth somewhere between
    // the two.
    ASSERT_TRUE(OrderedJsonObject::parse(nested));
    // The text with a NUL needs its length of 16 spelled out: as a plain C string it would end at
    // the NUL and be refused merely for being cut short. The form feed row is there because JSON
    // takes only space, tab, line feed and carriage return as white space.
    const QByteArray texts[] = {
        "",
        " ",
        "{",
        R"({"a":1)",
        R"({"a":1} x)",
        R"({"a":1}{})",
        R"({"a":1}})",
        "[1]",
        R"("text")",
        "12",
        "null",
        R"({"a":01})",
        R"({"a":-01})",
        R"({"a":1.})",
        R"({"a":.5})",
        R"({"a":+1})",
        R"({"a":1e})",
        R"({"a":-})",
        R"({"a":0x10})",
        R"({"a":NaN})",
        R"({"a":Infinity})",
        R"({"a":tru})",
        R"({"a":[1,]})",
        R"({"a":1,})",
        R"({"a" 1})",
        R"({'a':1})",
        R"({a:1})",
        R"({"a":"\x41"})",
        R"({"a":"\'"})",
        R"({"a":"\u00"})",
        "{\"a\":\"tab\there\"}",
        QByteArray("{\"a\":\"nul\0here\"}", 16),
        "{\"a\":\f1}",
        "{\"a\":\"\xff\"}",      // not UTF-8
        "\xef\xbb\xbf{\"a\":1}", // byte order mark
        R"({"a":1} // comment)",
        deep,
    };
    // Shows only the first 40 bytes on failure, as the deepest text runs to more than 1200.
    for (const QByteArray& text : texts)
        EXPECT_FALSE(OrderedJsonObject::parse(text)) << text.left(40).constData();
}

// A long text is checked whole: a character is read at every place in it, across any length of
// text before it, and one bad byte anywhere fails the text.
TEST(OrderedJson, ReaderChecksTheUtf8OfALongTextThroughout) {
    // One character each of two, three and four bytes.
    const QByteArray characters[] = {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"};
    // In order: a byte that UTF-8 never uses, characters of two, three and four bytes that each
    // lack their last byte, an encoded surrogate, and a slash in an overlong form.
    const QByteArray bad[] = {"\xff", "\xc3", "\xe2\x82", "\xf0\x9f\x98", "\xed\xa0\x80", "\xc0\xaf"};
    // Takes strides of 97 up to 485, then single steps to 1099. With the six bytes that open the
    // object, the tested character starts at each offset from 491 to 1105, so it crosses 512 and
    // 1024 in every alignment.
    for (int before = 0; before < 1100; before += before < 480 ? 97 : 1) {
        const QByteArray head = "{\"t\":\"" + QByteArray(before, 'a');
        for (const QByteArray& c : characters) {
            const std::optional<OrderedJsonObject> read = OrderedJsonObject::parse(head + c + "b\"}");
            ASSERT_TRUE(read) << before << " " << c.toHex().constData();
            EXPECT_EQ(read->firstMember("t")->string(),
                      QString(before, QLatin1Char('a')) + QString::fromUtf8(c) + QLatin1Char('b'));
        }
        // The "b" that follows stands where a cut-off character would need its next byte, so the
        // sequence can't be completed by what comes after it.
        for (const QByteArray& b : bad)
            EXPECT_FALSE(OrderedJsonObject::parse(head + b + "b\"}"))
                << before << " " << b.toHex().constData();
    }
}

TEST(OrderedJson, MembersOfAReadObject) {
    // Two keys decode to "_sender", one of them spelled with an escape, and "a" appears twice with
    // different values. The steps below depend on both.
    std::optional<OrderedJsonObject> read = OrderedJsonObject::parse(
        R"({"a":1,"_s\u0065nder":"forged","b":{"c":"x\u0079"},"a":2.0,"_sender":"again","d":[1]})");
    ASSERT_TRUE(read);
    // The first of a repeated key, keys as written.
    ASSERT_TRUE(read->firstMember("a"));
    EXPECT_EQ(read->firstMember("a")->integer(), 1);
    // Finds the later member, because the earlier one is spelled differently in the text even
    // though it decodes to the same key.
    EXPECT_EQ(read->firstMember("_sender")->string(), QStringLiteral("again"));
    EXPECT_EQ(read->firstMember("_s\\u0065nder")->string(), QStringLiteral("forged"));
    EXPECT_FALSE(read->firstMember("missing"));
    ASSERT_TRUE(read->firstMember("b")->object());
    EXPECT_EQ(read->firstMember("b")->object()->firstMember("c")->string(), QStringLiteral("xy"));
    // Asking for the wrong kind gives an empty result, not a conversion or a failure.
    EXPECT_FALSE(read->firstMember("d")->object());
    EXPECT_FALSE(read->firstMember("b")->string());
    EXPECT_FALSE(read->firstMember("b")->integer());

    // Removing a key drops every member of it, however its key was spelled.
    read->remove(QStringLiteral("_sender"));
    // Both spellings of the key are gone, while the two members named "a" are still there: removal
    // touches no other repeated key.
    EXPECT_EQ(read->toJson(), R"({"a":1,"b":{"c":"x\u0079"},"a":2.0,"d":[1]})");
    // Setting a key keeps its first place and leaves it once.
    read->insert(QStringLiteral("a"), 3).insert(QStringLiteral("e"), QStringLiteral("new"));
    // The new 3 sits where the first "a" was, and the later "a":2.0 is dropped. "e" is new and
    // goes to the end, which leaves four members.
    EXPECT_EQ(read->toJson(), R"({"a":3,"b":{"c":"x\u0079"},"d":[1],"e":"new"})");
    EXPECT_TRUE(read->contains(QStringLiteral("e")));
    EXPECT_EQ(read->size(), 4);
}

TEST(OrderedJson, IntegersAreThoseWrittenAsIntegers) {
    // For a value that was read, the spelling decides: no point, no exponent, and within 64 bits.
    // So 1e1 is no integer although it equals ten, and 9223372036854775808 is one too large.
    const struct {
        const char* value;
        std::optional<qint64> integer;
    } cases[] = {
        {"12", 12},
        {"-0", 0},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", std::nullopt},
        {"12.0", std::nullopt},
        {"1e1", std::nullopt},
        {"1E1", std::nullopt},
        {"\"12\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[12]", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<OrderedJsonObject> read =
            OrderedJsonObject::parse(QByteArray(R"({"n":)") + c.value + "}");
        ASSERT_TRUE(read) << c.value;
        EXPECT_EQ(read->firstMember("n")->integer(), c.integer) << c.value;
    }
    // Values set in code: what Qt holds as an integer is one.
    EXPECT_EQ(OrderedJsonValue(qint64(5)).integer(), 5);
    // Differs from the text "12.0" above, which gives none: a value set in code has no spelling,
    // and Qt holds this one as 12.
    EXPECT_EQ(OrderedJsonValue(12.0).integer(), 12);
    EXPECT_FALSE(OrderedJsonValue(12.5).integer());
    EXPECT_FALSE(OrderedJsonValue(QStringLiteral("12")).integer());
}

TEST(OrderedJson, NullIsWhatWritesAsNull) {
    // Only the bare word counts. The string "null", an array holding null and the empty or zero
    // values are all something else.
    const struct {
        const char* value;
        bool null;
    } cases[] = {
        {"null", true}, {"\"null\"", false}, {"0", false},  {"false", false},
        {"[]", false},  {"[null]", false},   {"{}", false}, {"\"\"", false},
    };
    for (const auto& c : cases) {
        const std::optional<OrderedJsonObject> read =
            OrderedJsonObject::parse(QByteArray(R"({"n":)") + c.value + "}");
        ASSERT_TRUE(read) << c.value;
        EXPECT_EQ(read->firstMember("n")->isNull(), c.null) << c.value;
    }
    // Values set in code.
    EXPECT_TRUE(OrderedJsonValue::null().isNull());
    // Undefined has no JSON text of its own and counts as null here.
    EXPECT_TRUE(OrderedJsonValue(QJsonValue(QJsonValue::Undefined)).isNull());
    EXPECT_FALSE(OrderedJsonValue(0).isNull());
    EXPECT_FALSE(OrderedJsonValue(QJsonValue(QJsonArray{})).isNull());
}

// A U+FEFF inside a string is a character like any other, wherever it stands: first, right
// after an escape, in a key, or after an escaped surrogate pair.
TEST(OrderedJson, ReaderKeepsAZeroWidthNoBreakSpaceWhereverItStands) {
    // As UTF-8 this is EF BB BF, the same bytes as the byte order mark that the reader refuses in
    // front of an object.
    const QString bom(QChar(0xFEFF));
    // Some literals are split after \xBF because a hex escape takes in every hex digit that
    // follows, and the "b" would become part of it.
    const struct {
        const char* name;
        QByteArray text;
        QString key;
        QString value;
    } cases[] = {
        {"first",
         "{\"k\":\"\xEF\xBB\xBF"
         "b\"}",
         "k", bom + "b"},
        {"only", "{\"k\":\"\xEF\xBB\xBF\"}", "k", bom},
        {"after an escape",
         "{\"k\":\"a\\n\xEF\xBB\xBF"
         "b\"}",
         "k", "a\n" + bom + "b"},
        {"after a \\u escape", "{\"k\":\"\\u0041\xEF\xBB\xBF\"}", "k", "A" + bom},
        {"after a surrogate pair", "{\"k\":\"\\ud83d\\ude00\xEF\xBB\xBF\"}", "k",
         QString::fromUtf8("\xF0\x9F\x98\x80") + bom},
        {"first in a key",
         "{\"\xEF\xBB\xBF"
         "k\":\"v\"}",
         bom + "k", "v"},
        {"in a key after an escape", "{\"\\t\xEF\xBB\xBF\":\"v\"}", "\t" + bom, "v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<OrderedJsonObject> read = OrderedJsonObject::parse(c.text);
        ASSERT_TRUE(read);
        ASSERT_TRUE(read->contains(c.key));
        // Needs the key as spelled in the text, so it is cut out between the opening brace and
        // quote and the first quote with a colon. For the key with \t that is 5 bytes: a
        // backslash, a t and the three bytes of U+FEFF.
        const OrderedJsonValue* value =
            read->firstMember(QByteArrayView(c.text).sliced(2, c.text.indexOf("\":") - 2));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->string(), c.value);
        // Exactly one must be left after writing, neither lost nor doubled. Decoding can't drop
        // it, since fromUtf8 skips such a mark only at the very start and this text starts with a
        // brace.
        EXPECT_EQ(QString::fromUtf8(read->toJson()).count(bom), 1);
    }
}
