#pragma once

#include "core/json/ordered_json.h"
#include "data/db/db_rows.h"
#include "features/shared/time_format.h"

#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>

namespace zeltavo {

// The rules of the room screen's list and rows, free of any view.

// The "payload" object of a stored content text; none when the text is no JSON object or has
// no payload object.
std::optional<OrderedJsonObject> payloadOfContent(const std::optional<QString>& contentJson);
// A message's payload: none when it is deleted or has no content.
std::optional<OrderedJsonObject> payloadOf(const Message& message);
// The payload's "type" when it is a text, else empty.
QString payloadType(const std::optional<OrderedJsonObject>& payload);

// Handshakes, undecryptable copies and reactions are not shown.
bool isShownMessage(const Message& message);
// Second-version outbox rows and reactions are not shown.
bool isShownPending(const PendingMessage& pending);

bool isSystemMessage(const Message& message);
// Above the first message of each local day (and the oldest of the list).
bool startsNewDay(const Message& message, const std::optional<Message>& older, const LocalClock& clock);
// Same day, same sender as the older message, which is no system line.
bool isContinuation(const Message& message, const std::optional<Message>& older, const LocalClock& clock);
// Only the last message of a run by one sender within one local minute has a meta line.
bool showsMeta(const Message& message, const std::optional<Message>& newer, const LocalClock& clock);
// Members other than the sender whose read position is below the message.
int unreadCount(const Message& message, const QList<Member>& members);

// A member as the join line and the senders sheet name them: a non-empty alias, else the nickname.
QString memberShortName(const Member& member);

enum class BubbleKind { system, text, image, file, sticker, approval };
// How a message is drawn. Fields that other members wrote and that the bubble needs as texts
// (an image's "url", a sticker's "set" and "id") must be texts, else the text bubble shows.
BubbleKind bubbleKindOf(const std::optional<OrderedJsonObject>& payload);

// An image bubble: at most the payload's width and 0.6 of the window's width, the payload's
// aspect, and never taller than the list (the picture is cropped to cover). A width or height
// that is missing, no number, not finite or not above zero counts as 400.
QSizeF imageBubbleSize(const std::optional<OrderedJsonObject>& payload, double windowWidth,
                       double listHeight);

struct BubbleCorners {
    double topLeft = 18;
    double topRight = 18;
    double bottomLeft = 18;
    double bottomRight = 18;
    bool operator==(const BubbleCorners&) const = default;
};
// The tail corner is tighter, and a continuation's top corner on the same side too.
BubbleCorners bubbleCorners(bool isMine, bool continuation);

// The sequence badges' reveal after a horizontal drag step of dx pixels.
double seqRevealAfterDrag(double value, double dx);

} // namespace zeltavo
