/*
 * Walks JSON text once by recursive descent, noting the top-level members, the deepest nesting and
 * whether anything was written irregularly. Values, objects and arrays call one another and share
 * the lexer's cursor; the first failure returns false up through every level, and the scan then
 * gives nothing. The functions at the end read one value's slice taken from such a scan. Keys and
 * values are views, so the scanned text must outlive them.
 */
#include "data/archive/json_scan.h"

#include "core/json/json_lexer.h"
#include "core/json/ordered_json.h"

#include <algorithm>

namespace zeltavo::json_scan {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

class Scanner : json::JsonLexer {
public:
    explicit Scanner(QByteArrayView text) : JsonLexer(text) {}
    // The text nests deeper than the readers take.
    bool tooDeep() const { return _tooDeep; }

    std::optional<Scanned> document() {
        Scanned result;
        space();
        if (_p == _end)
            return std::nullopt;
        if (*_p == '{') {
            result.isObject = true;
            if (!object(0, &result.members))
                return std::nullopt;
        } else if (!value(0)) { // as inside the one-member object the archive reads it in
            return std::nullopt;
        }
        space();
        if (_p != _end)
            return std::nullopt;
        result.canonical = _irregular == 0;
        // For {"a":[]} the object sets _deepest to 1 and the array to 2, giving 2. A lone []
        // starts at depth 1 and also sets 2, so one is taken off. A scalar leaves 0, which max()
        // keeps from becoming -1.
        result.depth = result.isObject ? _deepest : std::max(0, _deepest - 1); // without the wrapping
        return result;
    }

private:
    static constexpr int maxDepth = json::maxNesting; // as the ordered reader

    // White space is legal but makes the text irregular (not as the exporter writes it).
    void space() {
        if (skipSpace())
            ++_irregular;
    }

    // A value after optional white space (which the caller has not skipped).
    bool value(int depth) {
        space();
        if (_p == _end)
            return false;
        switch (*_p) {
        case '{':
            return object(depth + 1, nullptr);
        case '[':
            return array(depth + 1);
        case '"':
            return string().has_value();
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        default:
            return number();
        }
    }

    bool object(int depth, std::vector<Member>* members) {
        // Checked before the bracket is taken, which bounds the recursion. The flag outlasts the
        // unwinding, and that is how scan() tells this refusal from a syntax error.
        if (depth > maxDepth) {
            _tooDeep = true;
            return false;
        }
        _deepest = std::max(_deepest, depth + 1);
        if (!take('{'))
            return false;
        space();
        if (take('}'))
            return true;
        for (;;) {
            space();
            const char* keyStart = _p;
            bool escaped = false;
            if (!string(&escaped))
                return false;
            if (escaped)
                ++_irregular; // the writer spells keys plainly
            // The cursor is past the closing quote: for "ab" it has moved 4, so the key is the 2
            // bytes between the quotes.
            const QByteArrayView key(keyStart + 1, _p - keyStart - 2);
            space();
            if (!take(':'))
                return false;
            space();
            // Taken after the space following the colon, so that space counts against the whole
            // text but not the member: in {"a": 1} the member stays canonical while the document
            // does not.
            const int irregularBefore = _irregular;
            const char* valueStart = _p;
            if (!value(depth))
                return false;
            if (members)
                members->push_back(
                    {key, QByteArrayView(valueStart, _p - valueStart), _irregular == irregularBefore});
            space();
            if (take(','))
                continue;
            if (take('}'))
                return true;
            return false;
        }
    }

    bool array(int depth) {
        if (depth > maxDepth) {
            _tooDeep = true;
            return false;
        }
        _deepest = std::max(_deepest, depth + 1);
        if (!take('['))
            return false;
        space();
        if (take(']'))
            return true;
        for (;;) {
            // After a comma a value must follow, as the empty array has already returned: [1,]
            // fails here.
            if (!value(depth))
                return false;
            space();
            if (take(','))
                continue;
            if (take(']'))
                return true;
            return false;
        }
    }

    int _irregular = 0;
    int _deepest = 0;
    bool _tooDeep = false;
};

} // namespace

std::optional<Scanned> scan(QByteArrayView text, bool* tooDeep) {
    Scanner scanner(text);
    std::optional<Scanned> scanned = scanner.document();
    // Written on success too, as false, so a caller's earlier value never lingers.
    if (tooDeep)
        *tooDeep = !scanned && scanner.tooDeep();
    return scanned;
}

const Member* firstMember(const Scanned& object, QByteArrayView key) {
    for (const Member& m : object.members)
        if (m.key == key)
            return &m;
    return nullptr;
}

bool isNull(QByteArrayView value) {
    return value == "null";
}

std::optional<bool> boolean(QByteArrayView value) {
    if (value == "true")
        return true;
    if (value == "false")
        return false;
    return std::nullopt;
}

std::optional<qint64> integer(QByteArrayView value) {
    // The spelling decides, not the value: 1.0 and 1e3 are refused although whole.
    // 9223372036854775808 passes this test but overflows below and gives none.
    if (value.isEmpty() || value.front() == '"' || value.contains('.') || value.contains('e') ||
        value.contains('E') || !(value.front() == '-' || isDigit(value.front())))
        return std::nullopt;
    bool ok = false;
    const qint64 n = value.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

std::optional<QString> string(QByteArrayView value) {
    // The size check keeps the slice below in range when the text is a single quote character.
    if (value.size() < 2 || value.front() != '"')
        return std::nullopt;
    const QByteArrayView inner = value.sliced(1, value.size() - 2);
    if (!inner.contains('\\'))
        return json::fromUtf8(inner);
    // Escapes are rare: the ordered reader decodes them.
    QByteArray wrapped = "{\"v\":" + value.toByteArray() + '}';
    // The reader parses whole objects, so the value goes in with its quotes as the only member and
    // is read back from there.
    const std::optional<OrderedJsonObject> object = OrderedJsonObject::parse(wrapped);
    const OrderedJsonValue* v = object ? object->firstMember("v") : nullptr;
    return v ? v->string() : std::nullopt;
}

} // namespace zeltavo::json_scan
