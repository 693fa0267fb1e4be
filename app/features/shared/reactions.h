#pragma once

#include <QByteArrayView>
#include <QJsonObject>

#include <optional>

namespace zeltavo {

// A reaction carried by a message payload: {"reaction": {"target_seq": n, "action": "add"}}.
struct Reaction {
    bool isAdd = false;
    qint64 targetSeq = 0;
    bool operator==(const Reaction&) const = default;
};

// The reaction of a decoded payload: "reaction" is an object whose "target_seq" is an integer
// above 0 and whose "action" is "add" or "remove"; nothing else of the payload is examined.
// A decoded QJsonObject cannot tell 12 from 12.0 (both read as the integer 12); where the JSON
// text is at hand, the text forms below decide as the database's JSON functions do.
std::optional<Reaction> reactionOf(const std::optional<QJsonObject>& payload);
bool isReactionPayload(const std::optional<QJsonObject>& payload);

// The same test on the JSON text of a payload object, or of a content envelope (the test
// applies to its "payload" member). 12.0 and 1e1 are reals here, as in the database's
// unread count. Text that is not JSON gives no reaction.
std::optional<Reaction> reactionOfPayloadText(QByteArrayView payloadJson);
std::optional<Reaction> reactionOfContentText(QByteArrayView contentJson);
bool isReactionContentText(QByteArrayView contentJson);

} // namespace zeltavo
