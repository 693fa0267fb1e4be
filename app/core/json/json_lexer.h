#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace zeltavo::json {

// The nesting every reader of JSON here takes: the outermost object or array and this many
// levels inside it. Deeper text is refused rather than risking the stack on a peer's text.
inline constexpr int maxNesting = 512;

// UTF-8 (already checked) as text, a U+FEFF at its start kept as the character it is: strings
// are decoded in pieces, and a piece is no stream that starts with a byte-order mark.
QString fromUtf8(QByteArrayView utf8);
// Whether `text` is well-formed UTF-8 throughout (no overlong forms, no surrogates, nothing
// past U+10FFFF), as the text decoder takes it.
bool isUtf8(QByteArrayView text);

// The lexical rules of strict JSON over UTF-8 bytes: white space, literals, strings and numbers.
// Shared by the ordered reader and the archive's fast scanner so the two accept the same text.
class JsonLexer {
protected:
    explicit JsonLexer(QByteArrayView text) : _p(text.data()), _end(text.data() + text.size()) {}

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    static bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

    // Skips white space; true when there was any.
    bool skipSpace() {
        const char* start = _p;
        while (_p < _end && (*_p == ' ' || *_p == '\t' || *_p == '\n' || *_p == '\r'))
            ++_p;
        return _p != start;
    }
    bool take(char c) {
        if (_p < _end && *_p == c) {
            ++_p;
            return true;
        }
        return false;
    }
    bool word(QByteArrayView w) {
        if (_end - _p < w.size() || QByteArrayView(_p, w.size()) != w)
            return false;
        _p += w.size();
        return true;
    }

    // A string from its opening quote: the bytes between the quotes, or none when it is not one.
    // `escaped` is set when a backslash occurred.
    std::optional<QByteArrayView> string(bool* escaped = nullptr) {
        if (!take('"'))
            return std::nullopt;
        const char* start = _p;
        while (_p < _end && *_p != '"') {
            const auto c = static_cast<unsigned char>(*_p);
            if (c < 0x20)
                return std::nullopt;
            if (c == '\\') {
                if (escaped)
                    *escaped = true;
                if (_end - _p < 2)
                    return std::nullopt;
                const char e = _p[1];
                if (e == 'u') {
                    if (_end - _p < 6)
                        return std::nullopt;
                    for (int k = 2; k < 6; ++k)
                        if (!isHex(_p[k]))
                            return std::nullopt;
                    _p += 6;
                    continue;
                }
                if (!QByteArrayView("\"\\/bfnrt").contains(e))
                    return std::nullopt;
                _p += 2;
                continue;
            }
            ++_p;
        }
        if (_p == _end)
            return std::nullopt;
        const QByteArrayView raw(start, _p - start);
        ++_p;
        return raw;
    }

    // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
    bool number() {
        take('-');
        if (take('0')) {
        } else if (_p < _end && isDigit(*_p)) {
            while (_p < _end && isDigit(*_p))
                ++_p;
        } else {
            return false;
        }
        if (take('.')) {
            if (_p == _end || !isDigit(*_p))
                return false;
            while (_p < _end && isDigit(*_p))
                ++_p;
        }
        if (take('e') || take('E')) {
            if (!take('+'))
                take('-');
            if (_p == _end || !isDigit(*_p))
                return false;
            while (_p < _end && isDigit(*_p))
                ++_p;
        }
        return true;
    }

    const char* _p;
    const char* _end;
};

} // namespace zeltavo::json
