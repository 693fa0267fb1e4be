/*
 * Recognises a reaction, an add or remove aimed at a sequence number, either in a parsed payload
 * or directly in JSON text. The text route uses Scanner, which steps through the bytes and decodes
 * just the two values it needs, so no document is built for the whole message. A content text is
 * first narrowed to its payload object and then read as a payload text. Both routes end in
 * fromParts, which keeps the rules for target and action the same.
 */
#include "features/shared/reactions.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace zeltavo {

namespace {

// Sequence numbers start above zero here, and the action must match exactly: 7 with "add" is a
// reaction, while 0 with "add" or 7 with "Add" is none.
std::optional<Reaction> fromParts(qint64 target, const QString& action) {
    if (target <= 0)
        return std::nullopt;
    if (action == QLatin1String("add"))
        return Reaction{true, target};
    if (action == QLatin1String("remove"))
        return Reaction{false, target};
    return std::nullopt;
}

// Walks JSON text without building it. Member lookup takes the first member whose key, as
// written, equals the name (the database's JSON functions do the same).
class Scanner {
public:
    // Holds pointers into the caller's bytes, which must outlive the scanner. A copy keeps its own
    // position, so it can search again from the same place.
    explicit Scanner(QByteArrayView text) : _p(text.data()), _end(text.data() + text.size()) {}

    // Positions on the value of `name` inside the object that starts here.
    bool enterMember(const char* name) {
        space();
        if (!take('{'))
            return false;
        space();
        if (take('}'))
            return false;
        for (;;) {
            space();
            QByteArrayView key;
            if (!string(&key))
                return false;
            space();
            if (!take(':'))
                return false;
            space();
            // Stops in front of the value without checking its type. A later member of the same
            // name is not tried, even if this value turns out to be unusable.
            if (key == QByteArrayView(name))
                return true;
            // Another member's value must be stepped over whole, so that a key of the same name
            // nested inside it is not taken for a match.
            if (!value())
                return false;
            space();
            if (take(','))
                continue;
            return false; // '}' without a match, or malformed
        }
    }

    bool atObject() {
        space();
        return _p < _end && *_p == '{';
    }

    // The text from the current position on.
    QByteArrayView rest() const { return QByteArrayView(_p, _end - _p); }

    // An integer literal (no fraction, no exponent) that fits 64 bits.
    std::optional<qint64> integer() {
        space();
        const char* start = _p;
        if (_p < _end && *_p == '-')
            ++_p;
        const char* digits = _p;
        while (_p < _end && *_p >= '0' && *_p <= '9')
            ++_p;
        // No digits at all, as for a string, null or a lone minus sign.
        if (_p == digits)
            return std::nullopt;
        // Refused rather than cut short: 12.5 must not be read as 12, nor 1e3 as 1.
        if (_p < _end && (*_p == '.' || *_p == 'e' || *_p == 'E'))
            return std::nullopt;
        bool ok = false;
        // The conversion reports failure for digits beyond the 64-bit range, which then count as
        // no integer.
        const qint64 n = QByteArrayView(start, _p - start).toLongLong(&ok);
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }

    // A string value, escapes decoded.
    std::optional<QString> text() {
        space();
        QByteArrayView raw;
        if (!string(&raw))
            return std::nullopt;
        if (!raw.contains('\\'))
            return QString::fromUtf8(raw);
        const QByteArray wrapped = "[\"" + raw.toByteArray() + "\"]";
        const QJsonDocument doc = QJsonDocument::fromJson(wrapped);
        if (!doc.isArray())
            return std::nullopt;
        return doc.array().at(0).toString();
    }

private:
    void space() {
        while (_p < _end && (*_p == ' ' || *_p == '\t' || *_p == '\n' || *_p == '\r'))
            ++_p;
    }
    bool take(char c) {
        if (_p < _end && *_p == c) {
            ++_p;
            return true;
        }
        return false;
    }
    // Steps over a quoted string and can hand back the bytes between the quotes, still escaped. If
    // it fails, the position is left somewhere inside, so callers give up at once.
    bool string(QByteArrayView* raw) {
        if (!take('"'))
            return false;
        const char* start = _p;
        while (_p < _end && *_p != '"') {
            // The byte after a backslash is skipped unseen, so an escaped quote does not end the
            // string. Whether the escape is valid is left to text().
            if (*_p == '\\') {
                ++_p;
                if (_p == _end)
                    return false;
            } else if (static_cast<unsigned char>(*_p) < 0x20) {
                // JSON allows no raw control characters in strings. The cast keeps UTF-8 bytes
                // from 0x80 up from counting as negative where char is signed.
                return false;
            }
            ++_p;
        }
        if (_p == _end)
            return false;
        if (raw)
            *raw = QByteArrayView(start, _p - start);
        ++_p;
        return true;
    }
    bool literal(const char* word) {
        const QByteArrayView w(word);
        // The length is compared first, so a text cut off in the middle of the word is not read
        // past its end.
        if (_end - _p < w.size() || QByteArrayView(_p, w.size()) != w)
            return false;
        _p += w.size();
        return true;
    }
    // Steps over any run of characters that numbers are made of without checking their order, as
    // the value is only being skipped. At least one is required, so an unexpected character fails
    // here.
    bool number() {
        const char* start = _p;
        take('-');
        while (_p < _end && ((*_p >= '0' && *_p <= '9') || *_p == '.' || *_p == 'e' || *_p == 'E' ||
                             *_p == '+' || *_p == '-'))
            ++_p;
        return _p != start;
    }
    bool value() {
        space();
        if (_p == _end)
            return false;
        switch (*_p) {
        case '"':
            return string(nullptr);
        case '{':
        case '[': {
            // Objects and arrays share the loop below; they differ in the closing bracket and in
            // the key before each value.
            const char close = *_p == '{' ? '}' : ']';
            const bool object = close == '}';
            ++_p;
            space();
            if (take(close))
                return true;
            for (;;) {
                space();
                if (object) {
                    if (!string(nullptr))
                        return false;
                    space();
                    if (!take(':'))
                        return false;
                }
                if (!value())
                    return false;
                space();
                // A comma demands another entry: in [1,] the next value() meets the bracket,
                // number() takes nothing and the whole value is refused.
                if (take(','))
                    continue;
                return take(close);
            }
        }
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    const char* _p;
    const char* _end;
};

} // namespace

std::optional<Reaction> reactionOf(const std::optional<QJsonObject>& payload) {
    if (!payload)
        return std::nullopt;
    const QJsonValue reaction = payload->value(QLatin1String("reaction"));
    if (!reaction.isObject())
        return std::nullopt;
    const QJsonObject r = reaction.toObject();
    // QJsonValue has a single number type, while QCborValue tells integers from doubles, so a
    // fractional target is refused instead of rounded.
    const QCborValue target = QCborValue::fromJsonValue(r.value(QLatin1String("target_seq")));
    const QJsonValue action = r.value(QLatin1String("action"));
    if (!target.isInteger() || !action.isString())
        return std::nullopt;
    return fromParts(target.toInteger(), action.toString());
}

// A "reaction" member alone is not enough; its target and action must be valid too.
bool isReactionPayload(const std::optional<QJsonObject>& payload) {
    return reactionOf(payload).has_value();
}

std::optional<Reaction> reactionOfPayloadText(QByteArrayView payloadJson) {
    Scanner targetScan(payloadJson);
    if (!targetScan.enterMember("reaction") || !targetScan.atObject())
        return std::nullopt;
    // The two members can come in either order, so each is searched from the start of the reaction
    // object. With {"action":"add","target_seq":7} the first scan has already passed the action
    // when it reaches 7.
    Scanner actionScan = targetScan;
    if (!targetScan.enterMember("target_seq"))
        return std::nullopt;
    const std::optional<qint64> target = targetScan.integer();
    if (!target || !actionScan.enterMember("action"))
        return std::nullopt;
    const std::optional<QString> action = actionScan.text();
    if (!action)
        return std::nullopt;
    // Scanning ends with the values found; the text behind them is not examined.
    return fromParts(*target, *action);
}

// For {"payload":{"reaction":{"target_seq":7,"action":"add"}}} the scan stops at the payload's
// opening brace, and the rest yields an add for target 7.
std::optional<Reaction> reactionOfContentText(QByteArrayView contentJson) {
    Scanner scan(contentJson);
    if (!scan.enterMember("payload") || !scan.atObject())
        return std::nullopt;
    // The lookups that follow stay inside the payload object that starts here.
    return reactionOfPayloadText(scan.rest());
}

bool isReactionContentText(QByteArrayView contentJson) {
    return reactionOfContentText(contentJson).has_value();
}

} // namespace zeltavo
