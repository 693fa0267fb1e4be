/*
 * Reads, edits and writes JSON while keeping the order of members and the sender's own spelling of
 * numbers and strings. Parsing checks the bytes as UTF-8, then a recursive-descent reader stores
 * numbers and strings as raw copies of the input, which are decoded when integer(), string() or
 * toJsonValue() asks for them. Values built from Qt types are held as QJsonValue scalars or
 * rebuilt as ordered containers. Writing descends through writeTo calls that append to one buffer
 * passed along, and the json functions at the end serve both plain Qt values and ordered ones.
 */
#include "core/json/ordered_json.h"

#include "core/json/json_lexer.h"

#include <QCborValue>
#include <QJsonDocument>
#include <QLocale>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zeltavo {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The text of a string already checked by the reader (between its quotes), escapes decoded.
QString decodeString(QByteArrayView raw) {
    if (!raw.contains('\\'))
        return json::fromUtf8(raw);
    QString out;
    out.reserve(raw.size());
    // Start of the run of plain bytes not yet copied. Runs are decoded whole, up to the next
    // backslash, so a multi-byte character is not split: a backslash byte never occurs inside one
    // in UTF-8.
    qsizetype plainFrom = 0;
    qsizetype i = 0;
    while (i < raw.size()) {
        if (raw[i] != '\\') {
            ++i;
            continue;
        }
        out += json::fromUtf8(raw.sliced(plainFrom, i - plainFrom));
        // There is no bounds test here or for the four hex digits below; a checked string cannot
        // end in the middle of an escape.
        const char e = raw[i + 1];
        i += 2;
        switch (e) {
        case 'b':
            out += QChar(u'\b');
            break;
        case 'f':
            out += QChar(u'\f');
            break;
        case 'n':
            out += QChar(u'\n');
            break;
        case 'r':
            out += QChar(u'\r');
            break;
        case 't':
            out += QChar(u'\t');
            break;
        case 'u': {
            char16_t unit = 0;
            for (int k = 0; k < 4; ++k)
                unit = char16_t((unit << 4) | hexDigit(raw[i + k]));
            out += QChar(unit); // a pair of escaped surrogates joins up in the QString
            i += 4;
            break;
        }
        default:
            out += QChar(char16_t(e));
            break; // '"', '\\' and '/'
        }
        plainFrom = i;
    }
    out += json::fromUtf8(raw.sliced(plainFrom));
    return out;
}

} // namespace

// A strict reader of JSON text (the grammar of RFC 8259 and nothing more, as the database's
// JSON functions read it) that keeps what the sender wrote.
class OrderedJsonReader : json::JsonLexer {
public:
    explicit OrderedJsonReader(QByteArrayView text) : JsonLexer(text) {}

    // Only an object is accepted at the top, and the text must end after it apart from white
    // space, so "{} 1" and "[1]" both give none.
    std::optional<OrderedJsonObject> document() {
        space();
        if (_p == _end || *_p != '{')
            return std::nullopt;
        std::optional<OrderedJsonObject> object = this->object(0);
        space();
        if (!object || _p != _end)
            return std::nullopt;
        return object;
    }

private:
    // Bounds the recursion of value(), object() and array(), and with it the stack that deeply
    // nested input can use.
    static constexpr int maxDepth = json::maxNesting;

    void space() { skipSpace(); }

    // `depth` is that of the container the value sits in, and a nested container gets one more. In
    // {"a":[1]} the object is at 0 and the array at 1.
    std::optional<OrderedJsonValue> value(int depth) {
        space();
        if (_p == _end)
            return std::nullopt;
        // Kept so that a number or string can be copied exactly as it stands, from its first byte
        // to where the lexer stopped.
        const char* start = _p;
        switch (*_p) {
        case '{': {
            std::optional<OrderedJsonObject> o = object(depth + 1);
            if (!o)
                return std::nullopt;
            return OrderedJsonValue(std::move(*o));
        }
        case '[': {
            std::optional<OrderedJsonArray> a = array(depth + 1);
            if (!a)
                return std::nullopt;
            return OrderedJsonValue(std::move(*a));
        }
        case '"':
            // The copy includes the quotes. That leading quote is how integer(), string() and
            // toJsonValue() later tell a string from a number.
            if (!string())
                return std::nullopt;
            return OrderedJsonValue(OrderedJsonValue::Written{QByteArray(start, _p - start)});
        case 't':
            return word("true") ? std::optional<OrderedJsonValue>(true) : std::nullopt;
        case 'f':
            return word("false") ? std::optional<OrderedJsonValue>(false) : std::nullopt;
        case 'n':
            return word("null") ? std::optional<OrderedJsonValue>(OrderedJsonValue::null()) : std::nullopt;
        default:
            if (!number())
                return std::nullopt;
            return OrderedJsonValue(OrderedJsonValue::Written{QByteArray(start, _p - start)});
        }
    }

    std::optional<OrderedJsonObject> object(int depth) {
        if (depth > maxDepth || !take('{'))
            return std::nullopt;
        OrderedJsonObject result;
        // The empty object is settled before the loop. Inside the loop a key is required after
        // each comma, so {"a":1,} is refused.
        space();
        if (take('}'))
            return result;
        for (;;) {
            space();
            const std::optional<QByteArrayView> key = string();
            if (!key)
                return std::nullopt;
            space();
            if (!take(':'))
                return std::nullopt;
            std::optional<OrderedJsonValue> v = value(depth);
            if (!v)
                return std::nullopt;
            result._members.push_back({decodeString(*key), std::move(*v), key->toByteArray()});
            space();
            if (take(','))
                continue;
            if (take('}'))
                return result;
            return std::nullopt;
        }
    }

    // Works as object() does: the early return accepts [], while [1,] fails because value() finds
    // no value at the bracket.
    std::optional<OrderedJsonArray> array(int depth) {
        if (depth > maxDepth || !take('['))
            return std::nullopt;
        OrderedJsonArray result;
        space();
        if (take(']'))
            return result;
        for (;;) {
            std::optional<OrderedJsonValue> v = value(depth);
            if (!v)
                return std::nullopt;
            result.append(std::move(*v));
            space();
            if (take(','))
                continue;
            if (take(']'))
                return result;
            return std::nullopt;
        }
    }
};

// Containers are rebuilt level by level, since object() finds only the ordered form and would give
// null for an object left inside a QJsonValue.
OrderedJsonValue::OrderedJsonValue(QJsonValue v) {
    if (v.isObject())
        _value = std::make_shared<OrderedJsonObject>(OrderedJsonObject::fromJsonObject(v.toObject()));
    else if (v.isArray()) {
        OrderedJsonArray array;
        for (const QJsonValue& item : v.toArray())
            array.append(OrderedJsonValue(item));
        _value = std::make_shared<OrderedJsonArray>(std::move(array));
    } else {
        _value = std::move(v);
    }
}

// Copies of a value share one container through the shared_ptr. This goes unnoticed because
// object() hands out a const pointer; a mutable accessor would have to copy the container first,
// or an edit would show up in every copy.
OrderedJsonValue::OrderedJsonValue(OrderedJsonObject o)
    : _value(std::make_shared<OrderedJsonObject>(std::move(o))) {}
OrderedJsonValue::OrderedJsonValue(OrderedJsonArray a)
    : _value(std::make_shared<OrderedJsonArray>(std::move(a))) {}

// Text that was read goes out byte for byte, without a detour through a double, so a 30-digit
// integer or 1.50 comes back unchanged.
void OrderedJsonValue::writeTo(QByteArray& out) const {
    if (const auto* v = std::get_if<QJsonValue>(&_value))
        json::write(*v, out);
    else if (const auto* w = std::get_if<Written>(&_value))
        out += w->text;
    else if (const auto* o = std::get_if<std::shared_ptr<OrderedJsonObject>>(&_value))
        (*o)->writeTo(out);
    else
        std::get<std::shared_ptr<OrderedJsonArray>>(_value)->writeTo(out);
}

// The pointer is borrowed: it is valid only while some value still holds the container.
const OrderedJsonObject* OrderedJsonValue::object() const {
    const auto* o = std::get_if<std::shared_ptr<OrderedJsonObject>>(&_value);
    return o ? o->get() : nullptr;
}

// A QJsonValue reports integers and reals alike as Double, so the value is converted to CBOR,
// which keeps the two types apart.
std::optional<qint64> OrderedJsonValue::integer() const {
    if (const auto* v = std::get_if<QJsonValue>(&_value)) {
        const QCborValue held = QCborValue::fromJsonValue(*v);
        return held.isInteger() ? std::optional<qint64>(held.toInteger()) : std::nullopt;
    }
    const auto* w = std::get_if<Written>(&_value);
    if (!w || w->text.startsWith('"') || w->text.contains('.') || w->text.contains('e') ||
        w->text.contains('E'))
        return std::nullopt;
    bool ok = false;
    // Fails beyond 64 bits: 9223372036854775807 is returned, 9223372036854775808 gives none.
    const qint64 n = w->text.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<QString> OrderedJsonValue::string() const {
    if (const auto* v = std::get_if<QJsonValue>(&_value))
        return v->isString() ? std::optional<QString>(v->toString()) : std::nullopt;
    const auto* w = std::get_if<Written>(&_value);
    if (!w || !w->text.startsWith('"'))
        return std::nullopt;
    // Drops the opening and closing quote; "" leaves an empty view and gives an empty text, not
    // none.
    return decodeString(QByteArrayView(w->text).sliced(1, w->text.size() - 2));
}

// Items are taken as given, so a key listed twice stays twice, whereas insert() would merge the
// two.
OrderedJsonObject::OrderedJsonObject(std::initializer_list<std::pair<QString, OrderedJsonValue>> items) {
    _members.reserve(items.size());
    for (const auto& [key, value] : items)
        _members.push_back({key, value, {}});
}

// The encoding is checked first because decoding a string later has no way to report bad bytes.
std::optional<OrderedJsonObject> OrderedJsonObject::parse(QByteArrayView text) {
    if (!json::isUtf8(text))
        return std::nullopt;
    return OrderedJsonReader(text).document();
}

// With members a:1, b:2, a:3, inserting a:9 leaves a:9, b:2. The new value keeps the old position,
// which matters where key order is part of the format.
OrderedJsonObject& OrderedJsonObject::insert(const QString& key, OrderedJsonValue value) {
    const auto sameKey = [&](const Member& m) { return m.key == key; };
    const auto first = std::find_if(_members.begin(), _members.end(), sameKey);
    if (first == _members.end()) {
        _members.push_back({key, std::move(value), {}});
        return *this;
    }
    first->value = std::move(value);
    // Starts after the first match so that the member just updated survives. Replacing its value
    // moved no members, so the iterator is still valid.
    _members.erase(std::remove_if(first + 1, _members.end(), sameKey), _members.end());
    return *this;
}

OrderedJsonObject& OrderedJsonObject::remove(const QString& key) {
    std::erase_if(_members, [&](const Member& m) { return m.key == key; });
    return *this;
}

bool OrderedJsonObject::contains(const QString& key) const {
    return std::any_of(_members.begin(), _members.end(), [&](const Member& m) { return m.key == key; });
}

const OrderedJsonValue* OrderedJsonObject::firstMember(QByteArrayView key) const {
    for (const Member& m : _members) {
        // An empty writtenKey means the key was set in code, or was read as "". In the second case
        // the decoded key is empty too, so both comparisons agree.
        const bool match = m.writtenKey.isEmpty() ? m.key == json::fromUtf8(key) : m.writtenKey == key;
        if (match)
            return &m.value;
    }
    return nullptr;
}

QJsonObject OrderedJsonObject::toJsonObject() const {
    QJsonObject result;
    for (const Member& m : _members) {
        if (!result.contains(m.key) && firstMember(m.key.toUtf8()) == &m.value)
            result.insert(m.key, m.value.toJsonValue());
    }
    return result;
}

QByteArray OrderedJsonObject::toJson() const {
    QByteArray out;
    writeTo(out);
    return out;
}

void OrderedJsonObject::writeTo(QByteArray& out) const {
    out += '{';
    bool first = true;
    for (const Member& m : _members) {
        if (!first)
            out += ',';
        first = false;
        // Keys are written in one spelling, so that SQLite (which matches keys as written) and
        // Qt (which decodes them) read the same members from what is stored.
        json::writeString(m.key, out);
        out += ':';
        m.value.writeTo(out);
    }
    out += '}';
}

// Members follow QJsonObject's iteration order. Nested objects come back here through the
// OrderedJsonValue constructor, so the whole tree is converted.
OrderedJsonObject OrderedJsonObject::fromJsonObject(const QJsonObject& object) {
    OrderedJsonObject result;
    for (auto it = object.begin(); it != object.end(); ++it)
        result._members.push_back({it.key(), OrderedJsonValue(it.value()), {}});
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

// The conversion can lose what writeTo() keeps: a number beyond 64 bits becomes a double here.
QJsonValue OrderedJsonValue::toJsonValue() const {
    if (const auto* v = std::get_if<QJsonValue>(&_value)) {
        if (v->isObject())
            return OrderedJsonObject::fromJsonObject(v->toObject()).toJsonObject();
        return *v;
    }
    // The number is wrapped in brackets because a QJsonDocument holds an array or an object, not a
    // bare number; at(0) takes it out again.
    if (const auto* w = std::get_if<Written>(&_value)) {
        if (w->text.startsWith('"'))
            return *string();
        // A number as written, read the way Qt reads one.
        return QJsonDocument::fromJson('[' + w->text + ']').array().at(0);
    }
    if (const auto* o = std::get_if<std::shared_ptr<OrderedJsonObject>>(&_value))
        return (*o)->toJsonObject();
    return std::get<std::shared_ptr<OrderedJsonArray>>(_value)->toJsonArray();
}

QJsonArray OrderedJsonArray::toJsonArray() const {
    QJsonArray result;
    for (const OrderedJsonValue& item : _items)
        result.append(item.toJsonValue());
    return result;
}

// A null that was read counts too, as the reader stores it as a QJsonValue and not as raw text.
bool OrderedJsonValue::isNull() const {
    // What writeTo writes as null; read text, objects and arrays never are.
    const auto* v = std::get_if<QJsonValue>(&_value);
    return v && (v->isNull() || v->isUndefined() || (v->isDouble() && !std::isfinite(v->toDouble())));
}

namespace json {

void writeString(const QString& text, QByteArray& out) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        // The range test below needs the unsigned value: where char is signed, the bytes of
        // non-ASCII characters are negative and would pass for control characters.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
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
    case QJsonValue::Undefined:
        out += "null";
        break;
    case QJsonValue::Bool:
        out += value.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double: {
        // Qt keeps every number that is exactly an integer as a 64-bit integer; going through
        // a double would round those above 2^53 and turn large ones into reals. A double is
        // written so that it reads back as a real (2^63 as 9.223372036854776e+18).
        const QCborValue held = QCborValue::fromJsonValue(value);
        const double d = value.toDouble();
        // Integers are tested first so that their digits never pass through a double. JSON has no
        // spelling for NaN or infinity, so these end as null, and isNull() has to name the same
        // cases.
        if (held.isInteger()) {
            out += QByteArray::number(held.toInteger());
        } else if (std::isfinite(d)) {
            QByteArray text = QByteArray::number(d, 'g', QLocale::FloatingPointShortest);
            if (!text.contains('.') && !text.contains('e'))
                text = QByteArray::number(d, 'e', QLocale::FloatingPointShortest);
            out += text;
        } else {
            out += "null";
        }
        break;
    }
    case QJsonValue::String:
        writeString(value.toString(), out);
        break;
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
    // Goes through the ordered form so that keys and separators are written by the same code for
    // both kinds of object.
    case QJsonValue::Object:
        OrderedJsonObject::fromJsonObject(value.toObject()).writeTo(out);
        break;
    }
}

QByteArray compact(const QJsonValue& value) {
    QByteArray out;
    write(value, out);
    return out;
}

std::optional<qint64> integerOf(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    // toInteger() gives 0 for a number it cannot represent, so 12.5 yields 0, which differs from
    // 12.5, and none is returned. A true 0 compares equal. Above 2^53 both sides round to the same
    // double, and the exact integer is returned.
    const qint64 integer = value.toInteger();
    if (double(integer) != value.toDouble())
        return std::nullopt;
    return integer;
}

std::optional<QString> textOf(const QJsonValue& value) {
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

// The flag keeps a leading U+FEFF, which Qt's UTF-8 decoding otherwise drops as a byte order mark.
// decodeString calls this for each run between escapes, so the character could vanish from the
// middle of a text as well.
QString fromUtf8(QByteArrayView utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(utf8);
}

// Accepts only well-formed UTF-8. In each branch the length is tested before the following bytes,
// so nothing is read past the end.
bool isUtf8(QByteArrayView text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    const auto continues = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    while (p < end) {
        // Runs of ASCII, the bulk of most texts, eight bytes at a time.
        while (end - p >= 8) {
            quint64 word;
            std::memcpy(&word, p, 8);
            // The mask picks the top bit of each byte, so byte order does not matter. On a hit p
            // stays at the start of these eight bytes, and the code below steps to the non-ASCII
            // one.
            if (word & 0x8080808080808080ULL)
                break;
            p += 8;
        }
        if (p == end)
            break;
        const unsigned char c = *p;
        // From 0x80 to 0xC1 a byte is either a continuation byte without a lead, or a lead (0xC0,
        // 0xC1) that could only encode ASCII in two bytes.
        if (c < 0x80) {
            ++p;
        } else if (c < 0xC2) {
            return false;
        } else if (c < 0xE0) {
            if (end - p < 2 || !continues(p[1]))
                return false;
            p += 2;
        } else if (c < 0xF0) {
            // The last two tests refuse E0 9F BF, which is U+07FF and fits in two bytes, and ED A0
            // 80, which is the surrogate U+D800.
            if (end - p < 3 || !continues(p[1]) || !continues(p[2]) || (c == 0xE0 && p[1] < 0xA0) ||
                (c == 0xED && p[1] >= 0xA0))
                return false;
            p += 3;
        } else if (c < 0xF5) {
            // Likewise F0 8F BF BF is U+FFFF, which fits in three bytes, and F4 90 80 80 is
            // U+110000, just above the last code point.
            if (end - p < 4 || !continues(p[1]) || !continues(p[2]) || !continues(p[3]) ||
                (c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90))
                return false;
            p += 4;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace json

} // namespace zeltavo
