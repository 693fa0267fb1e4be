/*
 * Decides from message data alone what the room's list shows and how, and keeps no state. Most
 * answers start from the stored content text: payloadOfContent() parses it, payloadType() reads
 * the type, and the filters and bubbleKindOf() branch on that. Grouping compares a message with
 * its older or newer neighbour by sender, day and minute. The remaining functions turn dimensions,
 * sides and drag steps into numbers for drawing.
 */
#include "features/conversation/room_rules.h"

#include "core/reactions.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace zeltavo {

namespace {

QDateTime insertedTime(const Message& message) {
    return QDateTime::fromSecsSinceEpoch(message.insertedAt, QTimeZone::utc());
}

// A missing field and one that is no text both give none, so callers need not tell them apart.
std::optional<QString> textField(const OrderedJsonObject& payload, const char* key) {
    const OrderedJsonValue* value = payload.firstMember(key);
    return value ? value->string() : std::nullopt;
}

// A dimension another member sent: a positive finite number, else 400.
double dimension(const OrderedJsonObject& payload, const char* key) {
    const OrderedJsonValue* value = payload.firstMember(key);
    if (!value)
        return 400;
    const QJsonValue plain = value->toJsonValue();
    if (!plain.isDouble())
        return 400;
    const double d = plain.toDouble();
    return std::isfinite(d) && d > 0 ? d : 400;
}

} // namespace

std::optional<OrderedJsonObject> payloadOfContent(const std::optional<QString>& contentJson) {
    if (!contentJson)
        return std::nullopt;
    const std::optional<OrderedJsonObject> content = OrderedJsonObject::parse(contentJson->toUtf8());
    if (!content)
        return std::nullopt;
    const OrderedJsonValue* payload = content->firstMember("payload");
    if (!payload || !payload->object())
        return std::nullopt;
    // Returned by value, since `payload` points into `content`, which ends with this call.
    return *payload->object();
}

std::optional<OrderedJsonObject> payloadOf(const Message& message) {
    if (message.deleted)
        return std::nullopt;
    return payloadOfContent(message.contentJson);
}

QString payloadType(const std::optional<OrderedJsonObject>& payload) {
    return payload ? textField(*payload, "type").value_or(QString()) : QString();
}

// A deleted message has no payload and so an empty type, which passes the type test whatever it
// held before.
bool isShownMessage(const Message& message) {
    const std::optional<OrderedJsonObject> payload = payloadOf(message);
    const QString type = payloadType(payload);
    if (type == QLatin1String("mls_handshake") || type == QLatin1String("undecryptable"))
        return false;
    return !isReactionPayload(payload);
}

bool isShownPending(const PendingMessage& pending) {
    const std::optional<OrderedJsonObject> content = OrderedJsonObject::parse(pending.contentJson.toUtf8());
    if (content) {
        // The version is read from the top level of the content, not from its payload. Content
        // that does not parse skips this test.
        const OrderedJsonValue* version = content->firstMember("v");
        if (version && version->integer() == 2)
            return false;
    }
    return !isReactionPayload(payloadOfContent(pending.contentJson));
}

// Deleting a system message takes away its payload, so it no longer counts as one here or in the
// grouping rules below.
bool isSystemMessage(const Message& message) {
    return payloadType(payloadOf(message)) == QLatin1String("system");
}

bool startsNewDay(const Message& message, const std::optional<Message>& older, const LocalClock& clock) {
    return !older || !isSameLocalDay(insertedTime(*older), insertedTime(message), clock);
}

bool isContinuation(const Message& message, const std::optional<Message>& older, const LocalClock& clock) {
    // startsNewDay() is true without an older message, so testing it first is what allows
    // `older->` in the rest of the condition.
    return !startsNewDay(message, older, clock) && older->senderId == message.senderId &&
           !isSystemMessage(*older);
}

// Looks at the newer neighbour, as the meta line closes a run. For one sender's messages at
// 10:01:05 and 10:01:50, the second has the line; if the next one comes at 10:02, both minutes get
// their own.
bool showsMeta(const Message& message, const std::optional<Message>& newer, const LocalClock& clock) {
    if (isSystemMessage(message))
        return false;
    return !newer || newer->senderId != message.senderId || isSystemMessage(*newer) ||
           !isSameMinute(insertedTime(*newer), insertedTime(message), clock);
}

int unreadCount(const Message& message, const QList<Member>& members) {
    return int(std::count_if(members.begin(), members.end(), [&](const Member& member) {
        // A read position equal to the message's sequence counts as read: for sequence 12 and
        // other members at 12, 11 and 9 the result is 2.
        return member.userId != message.senderId && member.lastReadSeq < message.seq;
    }));
}

QString memberShortName(const Member& member) {
    return member.localAlias && !member.localAlias->isEmpty() ? *member.localAlias : member.nickname;
}

// Reading `*payload` in the branches relies on the type: a type that matches a name means there is
// a payload. No payload, an unknown type and a malformed field end as text.
BubbleKind bubbleKindOf(const std::optional<OrderedJsonObject>& payload) {
    const QString type = payloadType(payload);
    if (type == QLatin1String("system"))
        return BubbleKind::system;
    if (type == QLatin1String("image"))
        return textField(*payload, "url") ? BubbleKind::image : BubbleKind::text;
    if (type == QLatin1String("file")) {
        // An absent url is drawn as empty; one that is there must be a text.
        const OrderedJsonValue* url = payload->firstMember("url");
        return !url || url->string() ? BubbleKind::file : BubbleKind::text;
    }
    if (type == QLatin1String("sticker"))
        return textField(*payload, "set") && textField(*payload, "id") ? BubbleKind::sticker
                                                                       : BubbleKind::text;
    if (type == QLatin1String("approval_request"))
        return BubbleKind::approval;
    return BubbleKind::text;
}

// A 1000 by 500 picture in a window 400 wide becomes 240 by 120. With a list height of 100 it
// becomes 240 by 100: the width is not reduced to match. A list height of 0 or less sets no limit.
// Dividing by `w` is sound because dimension() returns values above 0.
QSizeF imageBubbleSize(const std::optional<OrderedJsonObject>& payload, double windowWidth,
                       double listHeight) {
    const double w = payload ? dimension(*payload, "w") : 400;
    const double h = payload ? dimension(*payload, "h") : 400;
    const double width = std::max(0.0, std::min(w, 0.6 * windowWidth));
    double height = h * width / w;
    if (listHeight > 0)
        height = std::min(height, listHeight);
    return {width, height};
}

// The tail is at the bottom right for own messages and at the bottom left for others. An own
// continuation has 5 at both right corners and 18 at both left ones.
BubbleCorners bubbleCorners(bool isMine, bool continuation) {
    BubbleCorners corners;
    if (isMine) {
        corners.bottomRight = 5;
        if (continuation)
            corners.topRight = 5;
    } else {
        corners.bottomLeft = 5;
        if (continuation)
            corners.topLeft = 5;
    }
    return corners;
}

// Dragging left reveals: 120 pixels cover the whole range, so 0.25 with a step of -60 gives 0.75.
// Each step is clamped, so dragging past an end builds up nothing to drag back.
double seqRevealAfterDrag(double value, double dx) {
    return std::clamp(value - dx / 120.0, 0.0, 1.0);
}

} // namespace zeltavo
