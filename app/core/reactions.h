#pragma once

#include "core/json/ordered_json.h"

#include <QByteArrayView>

#include <optional>

namespace zeltavo {

// A reaction carried by a message payload: {"reaction": {"target_seq": n, "action": "add"}}.
struct Reaction {
    bool isAdd = false;
    qint64 targetSeq = 0;
    bool operator==(const Reaction&) const = default;
};

// The reaction of a decoded payload: "reaction" is an object whose "target_seq" is an integer
// above 0 within 64 bits and whose "action" is "add" or "remove"; nothing else of the payload
// is examined. The unread count makes the same test in SQL, so members are looked up as SQLite
// looks them up (the first of a repeated key, keys as written) and 12.0 or 1e1 is no integer.
// That is why the payload is an ordered object read from its text: a QJsonObject holds 12.0 as
// the integer 12 and keeps the last of a repeated key, so it cannot give the same answer.
std::optional<Reaction> reactionOf(const std::optional<OrderedJsonObject>& payload);
bool isReactionPayload(const std::optional<OrderedJsonObject>& payload);

// The same test on the JSON text of a payload object, or of a content envelope (the test
// applies to its "payload" member). Text that is not JSON gives no reaction.
std::optional<Reaction> reactionOfPayloadText(QByteArrayView payloadJson);
std::optional<Reaction> reactionOfContentText(QByteArrayView contentJson);
bool isReactionContentText(QByteArrayView contentJson);

} // namespace zeltavo
