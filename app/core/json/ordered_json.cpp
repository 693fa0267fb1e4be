#include "core/json/ordered_json.h"

#include <cmath>

namespace zeltavo {

OrderedJsonValue::OrderedJsonValue(OrderedJsonObject o) : _value(std::make_shared<OrderedJsonObject>(std::move(o))) {}
OrderedJsonValue::OrderedJsonValue(OrderedJsonArray a) : _value(std::make_shared<OrderedJsonArray>(std::move(a))) {}

void OrderedJsonValue::writeTo(QByteArray& out) const {
    if (const auto* v = std::get_if<QJsonValue>(&_value))
        json::write(*v, out);
    else if (const auto* o = std::get_if<std::shared_ptr<OrderedJsonObject>>(&_value))
        (*o)->writeTo(out);
    else
        std::get<std::shared_ptr<OrderedJsonArray>>(_value)->writeTo(out);
}

OrderedJsonObject& OrderedJsonObject::insert(const QString& key, OrderedJsonValue value) {
    for (auto& item : _items) {
        if (item.first == key) {
            item.second = std::move(value);
            return *this;
        }
    }
    _items.emplace_back(key, std::move(value));
    return *this;
}

bool OrderedJsonObject::contains(const QString& key) const {
    for (const auto& item : _items)
        if (item.first == key)
            return true;
    return false;
}

QByteArray OrderedJsonObject::toJson() const {
    QByteArray out;
    writeTo(out);
    return out;
}

void OrderedJsonObject::writeTo(QByteArray& out) const {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : _items) {
        if (!first)
            out += ',';
        first = false;
        json::writeString(key, out);
        out += ':';
        value.writeTo(out);
    }
    out += '}';
}

OrderedJsonObject OrderedJsonObject::fromJsonObject(const QJsonObject& object) {
    OrderedJsonObject result;
    for (auto it = object.begin(); it != object.end(); ++it)
        result._items.emplace_back(it.key(), OrderedJsonValue(it.value()));
    return result;
}

QByteArray OrderedJsonArray::toJson() const {
    QByteArray out;
    writeTo(out);
    return out;
}

void OrderedJsonArray::writeTo(QByteArray& out) const {
    out += '[';
    bool first = true;
    for (const auto& value : _items) {
        if (!first)
            out += ',';
        first = false;
        value.writeTo(out);
    }
    out += ']';
}

namespace json {

void writeString(const QString& text, QByteArray& out) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (u < 0x20) {
                out += "\\u00";
                out += hex[u >> 4];
                out += hex[u & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void write(const QJsonValue& value, QByteArray& out) {
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined: out += "null"; break;
    case QJsonValue::Bool: out += value.toBool() ? "true" : "false"; break;
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9007199254740992.0)
            out += QByteArray::number(static_cast<qint64>(d));
        else if (std::isfinite(d))
            out += QByteArray::number(d, 'g', 17);
        else
            out += "null";
        break;
    }
    case QJsonValue::String: writeString(value.toString(), out); break;
    case QJsonValue::Array: {
        out += '[';
        bool first = true;
        for (const QJsonValue& item : value.toArray()) {
            if (!first)
                out += ',';
            first = false;
            write(item, out);
        }
        out += ']';
        break;
    }
    case QJsonValue::Object: OrderedJsonObject::fromJsonObject(value.toObject()).writeTo(out); break;
    }
}

QByteArray compact(const QJsonValue& value) {
    QByteArray out;
    write(value, out);
    return out;
}

} // namespace json

} // namespace zeltavo
