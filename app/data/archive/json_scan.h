#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>
#include <vector>

namespace zeltavo::json_scan {

// A strict check of JSON text that builds nothing: the grammar of RFC 8259 exactly as the ordered
// reader (core/json) accepts it, nesting included, so that a text passes here exactly when the
// reader would take it. The text must already be valid UTF-8 (the archive converts every line
// and every stored content from a QString, which makes it so). What it gives are views into the
// text: enough to read a record's top-level fields without building an object per line.

struct Member {
    QByteArrayView key;   // as written between its quotes
    QByteArrayView value; // the value's text, quotes of a string included
    // The value is written as the ordered writer would write it back: no white space between
    // tokens, no escape inside any key.
    bool canonical = true;
};

struct Scanned {
    // The members of a top-level object in order (duplicates kept); empty for other values.
    std::vector<Member> members;
    bool isObject = false;
    bool canonical = true; // as Member::canonical, for the whole value
    int depth = 0;         // objects and arrays on the deepest path: 0 for a scalar
};

// Exactly one JSON value, with white space around it allowed; none for anything else.
// `tooDeep` is set when the text was refused for nesting past what the readers take.
std::optional<Scanned> scan(QByteArrayView text, bool* tooDeep = nullptr);

// The first member whose key is written `key` (as SQLite's JSON paths and the ordered reader's
// firstMember find it).
const Member* firstMember(const Scanned& object, QByteArrayView key);

// Readings of one value's text (from a scan): none when the value is something else.
bool isNull(QByteArrayView value);
std::optional<bool> boolean(QByteArrayView value);
// An integer within 64 bits written without fraction or exponent.
std::optional<qint64> integer(QByteArrayView value);
// A string, its escapes decoded.
std::optional<QString> string(QByteArrayView value);

} // namespace zeltavo::json_scan
