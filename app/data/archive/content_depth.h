#pragma once

#include "core/json/json_lexer.h"

#include <QByteArray>
#include <QByteArrayView>

namespace zeltavo {

class OrderedJsonValue;

// The one depth rule for a message's stored content, on receipt and in every export: an archive
// line embeds the content in a record, and the readers take the record and json::maxNesting
// levels more. Content nested deeper (objects and arrays on its deepest path) is stored as
// malformed, so that one member's message never makes this user's export or backups fail.
inline constexpr int maxContentDepth = json::maxNesting;

// The stored form of content past the limit: a payload of type "malformed", shown as nothing.
const QByteArray& malformedContent();

// The text a content is stored as: as written, or the malformed form past the limit.
QByteArray storableContentText(const OrderedJsonValue& content);

// Whether a stored content's text (UTF-8) nests past the limit; false for any other text,
// JSON or not.
bool nestsTooDeep(QByteArrayView text);

} // namespace zeltavo
