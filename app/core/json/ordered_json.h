#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace zeltavo {

class OrderedJsonObject;
class OrderedJsonArray;

// A JSON object that keeps its keys in insertion order. QJsonObject sorts its keys, which
// breaks every format whose key order is part of the contract (envelopes, stored forms,
// archives). Values are plain JSON values or nested ordered objects and arrays.
class OrderedJsonValue {
public:
    OrderedJsonValue() : _value(QJsonValue(QJsonValue::Null)) {}
    OrderedJsonValue(QJsonValue v) : _value(std::move(v)) {}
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

private:
    std::variant<QJsonValue, std::shared_ptr<OrderedJsonObject>, std::shared_ptr<OrderedJsonArray>> _value;
};

class OrderedJsonObject {
public:
    OrderedJsonObject() = default;
    OrderedJsonObject(std::initializer_list<std::pair<QString, OrderedJsonValue>> items) : _items(items) {}

    // Appends a key, or replaces the value of an existing key in place.
    OrderedJsonObject& insert(const QString& key, OrderedJsonValue value);
    bool contains(const QString& key) const;
    bool isEmpty() const { return _items.empty(); }
    qsizetype size() const { return qsizetype(_items.size()); }

    // Compact JSON text (no white space), UTF-8; non-ASCII characters are written as they are.
    QByteArray toJson() const;
    void writeTo(QByteArray& out) const;

    // Copies a QJsonObject; nested objects keep QJsonObject's (sorted) order.
    static OrderedJsonObject fromJsonObject(const QJsonObject& object);

private:
    std::vector<std::pair<QString, OrderedJsonValue>> _items;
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

private:
    std::vector<OrderedJsonValue> _items;
};

namespace json {
// Writes one JSON value compactly, keeping QJsonObject's key order for nested plain objects.
void write(const QJsonValue& value, QByteArray& out);
void writeString(const QString& text, QByteArray& out);
QByteArray compact(const QJsonValue& value);
} // namespace json

} // namespace zeltavo
