/*
 * Checks the JSON writer that keeps fields in the order they were inserted, which QJsonObject does
 * not do. The tests compare exact output text for objects, single values and arrays, and single
 * values are also read back through Qt.
 */
#include "core/json/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace zeltavo;

TEST(OrderedJson, KeepsInsertionOrderAndReplacesInPlace) {
    OrderedJsonObject inner{{QStringLiteral("ct"), QStringLiteral("AAAA")}};
    OrderedJsonObject o;
    o.insert(QStringLiteral("v"), 2).insert(QStringLiteral("alg"), QStringLiteral("mls10"));
    o.insert(QStringLiteral("payload"), inner);
    // The second insert changes the value but keeps the first position, so "v" stays ahead of
    // "alg".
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
        // The brackets make a bare value a valid document for Qt, and a failed parse stops the
        // test before at(0).
        ASSERT_TRUE(back.isArray()) << c.text.constData();
        EXPECT_EQ(back.array().at(0), c.value) << c.text.constData();
    }
}

TEST(OrderedJson, ArraysNestOrderedObjects) {
    // "z" comes before "a" on purpose, since a sorting object would swap them.
    OrderedJsonArray a{OrderedJsonObject{{QStringLiteral("z"), 1}, {QStringLiteral("a"), 2}}, QStringLiteral("s")};
    EXPECT_EQ(a.toJson(), R"([{"z":1,"a":2},"s"])");
}
