/*
 * Decides whether a message payload is a reaction, and which one. Every entry point ends in
 * reactionIn; they differ only in how they reach the payload object: already decoded, parsed from
 * its text, or taken out of a content envelope. Failure at any step gives none, never an exception
 * of its own.
 */
#include "core/reactions.h"

namespace zeltavo {

namespace {

std::optional<Reaction> reactionIn(const OrderedJsonObject& payload) {
    const OrderedJsonValue* reaction = payload.firstMember("reaction");
    const OrderedJsonObject* r = reaction ? reaction->object() : nullptr;
    if (!r)
        return std::nullopt;
    const OrderedJsonValue* targetValue = r->firstMember("target_seq");
    const OrderedJsonValue* actionValue = r->firstMember("action");
    const std::optional<qint64> target = targetValue ? targetValue->integer() : std::nullopt;
    const std::optional<QString> action = actionValue ? actionValue->string() : std::nullopt;
    // For example, target_seq 7 with action "remove" gives {false, 7}, while target_seq 0 gives
    // none.
    if (!target || *target <= 0 || !action)
        return std::nullopt;
    if (*action == QLatin1String("add"))
        return Reaction{true, *target};
    if (*action == QLatin1String("remove"))
        return Reaction{false, *target};
    // Actions are compared exactly, so "Add" or an unknown word is no reaction.
    return std::nullopt;
}

} // namespace

std::optional<Reaction> reactionOf(const std::optional<OrderedJsonObject>& payload) {
    return payload ? reactionIn(*payload) : std::nullopt;
}

bool isReactionPayload(const std::optional<OrderedJsonObject>& payload) {
    return reactionOf(payload).has_value();
}

std::optional<Reaction> reactionOfPayloadText(QByteArrayView payloadJson) {
    return reactionOf(OrderedJsonObject::parse(payloadJson));
}

std::optional<Reaction> reactionOfContentText(QByteArrayView contentJson) {
    // Kept in a named local because the pointers taken from it below are used until the return.
    const std::optional<OrderedJsonObject> content = OrderedJsonObject::parse(contentJson);
    const OrderedJsonValue* payload = content ? content->firstMember("payload") : nullptr;
    const OrderedJsonObject* object = payload ? payload->object() : nullptr;
    return object ? reactionIn(*object) : std::nullopt;
}

bool isReactionContentText(QByteArrayView contentJson) {
    return reactionOfContentText(contentJson).has_value();
}

} // namespace zeltavo
