#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace zeltavo {

class OrderedJsonObject;
class OrderedJsonArray;

// A JSON object that keeps its keys in insertion order. QJsonObject sorts its keys, which
// breaks every format whose key order is part of the contract (envelopes, stored forms,
// archives). Values are plain JSON values, nested ordered objects and arrays, or numbers and
// strings kept as they were written in text that was read.
class OrderedJsonValue {
public:
    OrderedJsonValue() : _value(QJsonValue(QJsonValue::Null)) {}
    // Objects and arrays are copied into ordered form (nested QJsonObjects keep their sorted order).
    OrderedJsonValue(QJsonValue v);
    OrderedJsonValue(const QString& s) : _value(QJsonValue(s)) {}
    OrderedJsonValue(const char* s) : _value(QJsonValue(QString::fromUtf8(s))) {}
    OrderedJsonValue(bool b) : _value(QJsonValue(b)) {}
    OrderedJsonValue(int i) : _value(QJsonValue(i)) {}
    OrderedJsonValue(qint64 i) : _value(QJsonValue(i)) {}
    OrderedJsonValue(double d) : _value(QJsonValue(d)) {}
    OrderedJsonValue(OrderedJsonObject o);
    OrderedJsonValue(OrderedJsonArray a);

    static OrderedJsonValue null() { return {}; }
    void writeTo(QByteArray& out) const;

    // The object, when the value is one; null otherwise.
    const OrderedJsonObject* object() const;
    // The value when it is an integer within 64 bits: a number written without fraction or
    // exponent, or one that Qt holds as an integer. 12.0 as written is no integer.
    std::optional<qint64> integer() const;
    // The decoded text, when the value is a string.
    std::optional<QString> string() const;
    // JSON null.
    bool isNull() const;
    // As a plain value; objects inside as OrderedJsonObject::toJsonObject gives them.
    QJsonValue toJsonValue() const;

private:
    friend class OrderedJsonReader;
    // A number or a string exactly as it stood in the text that was read (already checked).
    struct Written {
        QByteArray text;
    };
    explicit OrderedJsonValue(Written w) : _value(std::move(w)) {}

    std::variant<QJsonValue, Written, std::shared_ptr<OrderedJsonObject>, std::shared_ptr<OrderedJsonArray>>
        _value;
};

class OrderedJsonObject {
public:
    OrderedJsonObject() = default;
    OrderedJsonObject(std::initializer_list<std::pair<QString, OrderedJsonValue>> items);

    // Reads JSON text that is exactly one object (white space around it allowed) in UTF-8; none
    // for anything else. Members keep their order, duplicates included, and numbers and strings
    // are kept as written: writing the object back gives the sender's values, its integers of
    // any size included, with only the keys' escapes written out plainly.
    static std::optional<OrderedJsonObject> parse(QByteArrayView text);

    // Sets a key: the value of its first member is replaced in place and any later member of
    // the same key dropped; a new key is appended.
    OrderedJsonObject& insert(const QString& key, OrderedJsonValue value);
    // Drops every member of the key.
    OrderedJsonObject& remove(const QString& key);
    bool contains(const QString& key) const;
    bool isEmpty() const { return _members.empty(); }
    qsizetype size() const { return qsizetype(_members.size()); }

    // The value of the first member whose key is spelled `key` in the text it was read from,
    // escapes not decoded (a member added here matches by its key): how SQLite's JSON paths
    // find a member, so that a test made here agrees with the same test made in SQL.
    const OrderedJsonValue* firstMember(QByteArrayView key) const;
    // The object as a QJsonObject of exactly the members firstMember finds: a later duplicate
    // of a key, or a key spelled with escapes, is left out, so that every reader of a stored
    // payload sees the values that the ordered readers (and SQL) see.
    QJsonObject toJsonObject() const;

    // Compact JSON text (no white space), UTF-8; non-ASCII characters are written as they are.
    QByteArray toJson() const;
    void writeTo(QByteArray& out) const;

    // Copies a QJsonObject; nested objects keep QJsonObject's (sorted) order.
    static OrderedJsonObject fromJsonObject(const QJsonObject& object);

private:
    friend class OrderedJsonReader;
    struct Member {
        QString key;
        OrderedJsonValue value;
        QByteArray writtenKey; // the key between its quotes as read, for firstMember; empty when set here
    };
    std::vector<Member> _members;
};

class OrderedJsonArray {
public:
    OrderedJsonArray() = default;
    OrderedJsonArray(std::initializer_list<OrderedJsonValue> items) : _items(items) {}
    OrderedJsonArray& append(OrderedJsonValue value) {
        _items.push_back(std::move(value));
        return *this;
    }
    QByteArray toJson() const;
    void writeTo(QByteArray& out) const;
    QJsonArray toJsonArray() const;

private:
    std::vector<OrderedJsonValue> _items;
};

namespace json {
// Writes one JSON value compactly, keeping QJsonObject's key order for nested plain objects.
// A number Qt holds as an integer is written as that integer, exactly; any other number in
// the shortest form that reads back as the same double.
void write(const QJsonValue& value, QByteArray& out);
void writeString(const QString& text, QByteArray& out);
QByteArray compact(const QJsonValue& value);
// An integer as a parsed QJsonValue carries it; none for anything else (12.5, a text, null,
// absent, a number beyond 64 bits).
std::optional<qint64> integerOf(const QJsonValue& value);
// The text of a JSON string; none for any other type.
std::optional<QString> textOf(const QJsonValue& value);
} // namespace json

} // namespace zeltavo
