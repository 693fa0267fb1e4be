/*
 * Holds the JSON scanner to the verdicts of the ordered JSON reader, which acts as the oracle.
 * Each text goes through both, and the helper compares whether it is accepted, which members it
 * has, how integers and strings decode, and what the canonical flag promises. Inputs come from a
 * fixed corpus, from records mutated by a seeded generator and from deep nests. The last test
 * compares decoded strings with literal expectations instead of with the reader.
 */
#include "core/json/ordered_json.h"
#include "data/archive/json_scan.h"

#include <QUtf8StringView>
#include <gtest/gtest.h>

#include <random>

using namespace zeltavo;

namespace {

// The ordered reader's verdict on one value (objects as they are, anything else as the only
// member of an object), and the text it writes back.
std::optional<QByteArray> reference(const QByteArray& text) {
    // Trimming only picks the branch. The parser gets the untrimmed text, so the reader itself has
    // to cope with surrounding blanks, as in " {} ".
    const QByteArray trimmed = text.trimmed();
    if (trimmed.startsWith('{') && text.size() > 0) {
        const std::optional<OrderedJsonObject> object = OrderedJsonObject::parse(text);
        if (!object)
            return std::nullopt;
        return object->toJson();
    }
    // Wrapping lets an object-only parser judge other values: 1 becomes {"v":1}. The size check is
    // needed because 1,"k":2 would otherwise pass as an object with two members.
    const std::optional<OrderedJsonObject> object = OrderedJsonObject::parse("{\"v\":" + text + "}");
    if (!object || object->size() != 1)
        return std::nullopt;
    QByteArray written;
    object->firstMember("v")->writeTo(written);
    return written;
}

void expectAgrees(const QByteArray& text) {
    const std::optional<json_scan::Scanned> scanned = json_scan::scan(text);
    const std::optional<QByteArray> expected = reference(text);
    // A failed ASSERT leaves only this helper, so the caller's loop goes on with the next text.
    // The message names the text that failed.
    ASSERT_EQ(scanned.has_value(), expected.has_value()) << text.toStdString();
    if (!scanned)
        return;
    // The flag is tested one way only. When set, the reader must write back the same bytes; when
    // clear, nothing is claimed, so an overcautious scanner still passes.
    if (scanned->canonical) {
        EXPECT_EQ(*expected, text) << "canonical but written back differently: " << text.toStdString();
    }
    if (!scanned->isObject)
        return;
    const std::optional<OrderedJsonObject> object = OrderedJsonObject::parse(text);
    ASSERT_EQ(qsizetype(scanned->members.size()), object->size()) << text.toStdString();
    for (const json_scan::Member& m : scanned->members) {
        const OrderedJsonValue* value = object->firstMember(m.key);
        ASSERT_NE(value, nullptr) << text.toStdString();
        // Compared by address, so the loop has to iterate by reference. With "seq":12,"seq":13 the
        // second entry finds the first one and is skipped, because the reader's value above
        // belongs to the 12.
        if (json_scan::firstMember(*scanned, m.key) != &m)
            continue; // a later duplicate
        QByteArray written;
        value->writeTo(written);
        if (m.canonical) {
            EXPECT_EQ(QByteArray(m.value.data(), m.value.size()), written) << text.toStdString();
        }
        // Both decoders run on each first member whatever its kind, so they must also agree on
        // when a value is no integer or no string.
        EXPECT_EQ(json_scan::integer(m.value), value->integer()) << text.toStdString();
        EXPECT_EQ(json_scan::string(m.value), value->string()) << text.toStdString();
    }
}

const char* const corpus[] = {
    "{}",
    "[]",
    "1",
    "-0",
    "0.5",
    "1e5",
    "1E+5",
    "-1.5e-3",
    "01",
    "1.",
    ".5",
    "-",
    "+1",
    "1e",
    "true",
    "false",
    "null",
    "nul",
    "tru",
    "\"\"",
    "\"a\"",
    "\"\\u00e9\\n\\\"\"",
    "\"\\x\"",
    "\"\\u12\"",
    "\"a\tb\"",
    "\"open",
    " {} ",
    "\t[ 1 , 2 ]\n",
    "{\"a\":1}",
    "{\"a\" : 1}",
    "{\"a\":1,}",
    "{\"a\":1 \"b\":2}",
    "{,}",
    "{\"a\"}",
    "{\"a\":}",
    "{1:2}",
    "{\"a\":1}{\"b\":2}",
    "{\"a\":1},\"b\":{}",
    "[1,]",
    "[,1]",
    "[1 2]",
    "[[[]]]",
    "{\"t\":\"msg\",\"seq\":12,\"seq\":13}",
    "{\"\\u0074\":1}",
    "{\"a\\/b\":\"c\\/d\"}",
    "{\"v\":1,\"payload\":{\"type\":\"text\",\"text\":\"h\\u00e9llo\"}}",
    "{\"n\":12.0,\"big\":18446744073709551616,\"neg\":-9223372036854775808}",
    "{\"x\":[1,{\"y\":null},\"z\"]}",
    "{\"x\":[1, {\"y\":null}]}",
    "1 2",
    "",
    "   ",
    "[]]",
    "{}}",
    "\"a\" \"b\"",
};

} // namespace

TEST(JsonScan, AgreesWithTheOrderedReader) {
    for (const char* text : corpus)
        expectAgrees(QByteArray(text));
}

TEST(JsonScan, AgreesWithTheOrderedReaderOnMutatedRecords) {
    const QByteArray seeds[] = {
        R"({"t":"msg","room_id":"r1","seq":1,"reply_to_seq":null,"content":{"v":1,"payload":{"type":"text","text":"a \"b\" é"}},"deleted":false,"inserted_at":"2024-05-06T07:08:09.000Z"})",
        R"({"t":"room","id":"r1","name":"x","local_alias":null,"my_last_read_seq":5,"list":[1,-2.5e3,true,{}]})",
    };
    const char alphabet[] = "{}[]\":,.-+eE0123456789 \\utrfnalsx\t";
    // A fixed seed repeats the same edits on each run. Both seeds draw from this one generator, so
    // a change to the first shifts the edits made to the second.
    std::mt19937 random(7);
    for (const QByteArray& seed : seeds) {
        expectAgrees(seed);
        for (int i = 0; i < 3000; ++i) {
            QByteArray text = seed;
            for (int edits = 1 + int(random() % 3); edits > 0; --edits) {
                // The modulo needs a text that is not empty, which the "x" fallback at the end of
                // each edit ensures. An insertion lands before an existing byte, never after the
                // last one.
                const qsizetype at = qsizetype(random() % quint32(text.size()));
                // The subtraction leaves out the literal's terminating NUL.
                const char c = alphabet[random() % (sizeof alphabet - 1)];
                switch (random() % 3) {
                case 0:
                    text.remove(at, 1);
                    break;
                case 1:
                    text.insert(at, c);
                    break;
                default:
                    text[at] = c;
                    break;
                }
                if (text.isEmpty())
                    text = "x";
            }
            // The scan takes UTF-8 that a QString gave; the reader checks it itself.
            if (QUtf8StringView(text).isValidUtf8())
                expectAgrees(text);
        }
    }
}

TEST(JsonScan, NestsAsDeepAsTheOrderedReader) {
    for (const int depth : {510, 511, 512, 513, 514}) {
        // Brackets are no object, so reference() wraps them and the reader sees one level more:
        // 512 arrays arrive as 513 nested containers. The objects below are passed unwrapped.
        expectAgrees(QByteArray(depth, '[') + QByteArray(depth, ']'));
        QByteArray objects;
        for (int i = 0; i < depth; ++i)
            objects += "{\"a\":";
        objects += "1" + QByteArray(depth, '}');
        expectAgrees(objects);
    }
}

// What the scanner decodes keeps a U+FEFF at the start of a string and after an escape.
TEST(JsonScan, StringsKeepAZeroWidthNoBreakSpace) {
    const QString bom(QChar(0xFEFF));
    // The literals are split after \xBF because a hexadecimal escape would otherwise take the
    // following b as another digit.
    const struct {
        QByteArray value;
        QString text;
    } cases[] = {
        {"\"\xEF\xBB\xBF"
         "b\"",
         bom + "b"},
        {"\"a\\n\xEF\xBB\xBF"
         "b\"",
         "a\n" + bom + "b"},
        {"\"\\\"\xEF\xBB\xBF\"", "\"" + bom},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        EXPECT_EQ(json_scan::string(c.value), c.text);
        const std::optional<json_scan::Scanned> scanned = json_scan::scan("{\"k\":" + c.value + "}");
        ASSERT_TRUE(scanned);
        EXPECT_EQ(json_scan::string(scanned->members.at(0).value), c.text);
    }
}
