#pragma once

#include <QString>

namespace zeltavo {

// One path segment, percent-encoded: ids come from the server and from other members'
// messages, and must never add segments, queries or fragments to a URL.
QString pathSegment(const QString& id);

// 8-4-4-4-12 hexadecimal digits (either case).
bool isCanonicalUuid(const QString& text);

// `text` when it is a canonical UUID; throws FormatError otherwise.
const QString& requireUuid(const QString& text, const char* what = "id");

} // namespace zeltavo
