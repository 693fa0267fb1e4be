/*
 * Turns stored messages, the outbox and the member list into finished rows for the room's message
 * list, newest first, with the outbox ahead of the stored messages. A change in one of these
 * sources, in the view size or in the verified ids leads to refresh(), which rebuilds the rows
 * through itemsFor() and hands them to applyRows(). itemsFor() works from its arguments alone, and
 * the rows it makes carry ready texts, sizes and corner radii, which the role table then exposes
 * by name. The folded hearts from the same pass are kept, so reactionsOf() agrees with the rows.
 */
#include "features/room/message_list_model.h"

#include "core/l10n/app_localizations.h"
#include "core/system_line.h"
#include "features/shared/display_helpers.h"

#include <QDateTime>
#include <QHash>

#include <cmath>

namespace zeltavo {

namespace {

// There is no default branch, so a compiler that checks switches over enums can point out a new
// kind without a name. Until it gets one, it reads as "text".
QString kindName(BubbleKind kind) {
    switch (kind) {
    case BubbleKind::system:
        return QStringLiteral("system");
    case BubbleKind::image:
        return QStringLiteral("image");
    case BubbleKind::file:
        return QStringLiteral("file");
    case BubbleKind::sticker:
        return QStringLiteral("sticker");
    case BubbleKind::approval:
        return QStringLiteral("approval");
    case BubbleKind::text:
        break;
    }
    return QStringLiteral("text");
}

// A message without content reads the same as a deleted one. joinNote is passed on to the body
// text; itemsFor() sets it only for a system line in its own row, not for a quote of that line.
QString textOf(const Message& message, const std::optional<OrderedJsonObject>& payload,
               const AppLocalizations& catalog, bool joinNote) {
    if (message.deleted || !message.contentJson)
        return catalog.deletedMessage();
    return messageBodyText(payload, catalog, joinNote);
}

// An absent key gives nullopt, so each caller chooses its own fallback: an empty URL, or "file"
// for a missing name.
std::optional<QString> textField(const OrderedJsonObject& payload, const char* key) {
    const OrderedJsonValue* value = payload.firstMember(key);
    return value ? value->string() : std::nullopt;
}

// The user's own join reads as the line that names the others.
std::optional<QString> selfJoinOverride(const Message& message,
                                        const std::optional<OrderedJsonObject>& payload,
                                        const std::optional<QString>& ownUserId, const QList<Member>& members,
                                        const AppLocalizations& catalog) {
    // Nullopt sends the caller back to the ordinary text. That is the result for an unknown own
    // id, another sender, and system events other than a join.
    if (!ownUserId || message.senderId != *ownUserId || payloadType(payload) != QLatin1String("system"))
        return std::nullopt;
    if (systemEventOf(payload->toJsonObject()) != SystemEvent::memberJoined)
        return std::nullopt;
    // Built from the members as they are now, not as they were at the join, so the line changes
    // when somebody comes or goes.
    QStringList names;
    for (const Member& member : members)
        if (member.userId != *ownUserId)
            names.append(memberShortName(member));
    return selfJoinLine(names, catalog);
}

// Fills only the fields that belong to the kind; the others keep their defaults. The image, file
// and sticker branches dereference the payload unchecked, so bubbleKindOf() must give these kinds
// only when there is a payload.
void fillBubble(RoomListItem& item, const std::optional<OrderedJsonObject>& payload, double windowWidth,
                double listHeight) {
    item.kind = bubbleKindOf(payload);
    if (item.kind == BubbleKind::image) {
        item.imageUrl = textField(*payload, "url").value_or(QString());
        // The size depends on the window and the list as well as on the payload, which is why
        // setViewSize() has to rebuild the rows.
        const QSizeF size = imageBubbleSize(payload, windowWidth, listHeight);
        item.imageWidth = size.width();
        item.imageHeight = size.height();
    } else if (item.kind == BubbleKind::file) {
        item.imageUrl = textField(*payload, "url").value_or(QString());
        item.fileName = textField(*payload, "name").value_or(QStringLiteral("file"));
        const OrderedJsonValue* size = payload->firstMember("size");
        const QJsonValue plain = size ? size->toJsonValue() : QJsonValue();
        // Only a whole number from 0 up to what a double holds exactly is a size. An absent one counts
        // as 0; anything else given (1e300, -5, 2.5, a text) is unknown (-1): it never downloads by
        // itself, since nothing says it is small.
        const double bytes = plain.isDouble() ? plain.toDouble() : -1;
        // The range test stands before the cast because converting a double outside the range of
        // qint64 is undefined in C++. A size of 2048 passes and stays 2048; 2.5 truncates to 2,
        // differs from itself and becomes -1; a text has already become -1 above.
        constexpr double largestExact = 9007199254740992.0; // 2^53
        if (!size)
            item.fileSize = 0;
        else
            item.fileSize =
                bytes >= 0 && bytes <= largestExact && std::trunc(bytes) == bytes ? qint64(bytes) : -1;
    } else if (item.kind == BubbleKind::sticker) {
        item.stickerSet = textField(*payload, "set").value_or(QString());
        item.stickerId = textField(*payload, "id").value_or(QString());
    }
}

} // namespace

// Built once on first use, and the reference stays valid for the whole run. Each entry pairs a
// role name with a reader that takes one field from a row. A pending row gives an invalid value
// for seq, because it has no server number yet, and not a 0 that could be taken for one.
const std::vector<RowRole<RoomListItem>>& roomListItemRoles() {
    using R = RoomListItem;
    static const std::vector<RowRole<R>> roles = {
        {"itemKey", [](const R& r) { return QVariant(r.key); }},
        {"pending", [](const R& r) { return QVariant(r.pending); }},
        {"seq", [](const R& r) { return r.pending ? QVariant() : QVariant(r.seq); }},
        {"time", [](const R& r) { return QVariant(r.time); }},
        {"clientMsgId", [](const R& r) { return QVariant(r.clientMsgId); }},
        {"senderId", [](const R& r) { return QVariant(r.senderId); }},
        {"isMine", [](const R& r) { return QVariant(r.isMine); }},
        {"deleted", [](const R& r) { return QVariant(r.deleted); }},
        {"bubbleKind", [](const R& r) { return QVariant(kindName(r.kind)); }},
        {"bodyText", [](const R& r) { return QVariant(r.text); }},
        {"hasQuote", [](const R& r) { return QVariant(r.hasQuote); }},
        {"quoteText", [](const R& r) { return QVariant(r.quoteText); }},
        {"replyToSeq", [](const R& r) { return QVariant(r.replyToSeq); }},
        {"newDay", [](const R& r) { return QVariant(r.newDay); }},
        {"dayText", [](const R& r) { return QVariant(r.dayText); }},
        {"continuation", [](const R& r) { return QVariant(r.continuation); }},
        {"showMeta", [](const R& r) { return QVariant(r.showMeta); }},
        {"clockText", [](const R& r) { return QVariant(r.clockText); }},
        {"unread", [](const R& r) { return QVariant(r.unread); }},
        {"showHeart", [](const R& r) { return QVariant(r.showHeart); }},
        {"heartCount", [](const R& r) { return QVariant(r.heartCount); }},
        {"heartMine", [](const R& r) { return QVariant(r.heartMine); }},
        {"senderName", [](const R& r) { return QVariant(r.senderName); }},
        {"avatarName", [](const R& r) { return QVariant(r.avatarName); }},
        {"avatarUrl", [](const R& r) { return QVariant(r.avatarUrl); }},
        {"senderVerified", [](const R& r) { return QVariant(r.senderVerified); }},
        {"imageUrl", [](const R& r) { return QVariant(r.imageUrl); }},
        {"imageWidth", [](const R& r) { return QVariant(r.imageWidth); }},
        {"imageHeight", [](const R& r) { return QVariant(r.imageHeight); }},
        {"fileName", [](const R& r) { return QVariant(r.fileName); }},
        {"fileSize", [](const R& r) { return QVariant(r.fileSize); }},
        {"stickerSet", [](const R& r) { return QVariant(r.stickerSet); }},
        {"stickerId", [](const R& r) { return QVariant(r.stickerId); }},
        {"radiusTopLeft", [](const R& r) { return QVariant(r.corners.topLeft); }},
        {"radiusTopRight", [](const R& r) { return QVariant(r.corners.topRight); }},
        {"radiusBottomLeft", [](const R& r) { return QVariant(r.corners.bottomLeft); }},
        {"radiusBottomRight", [](const R& r) { return QVariant(r.corners.bottomRight); }},
    };
    return roles;
}

// Each source may be absent. refresh() at the end fills the model from what the sources already
// hold, since rowsApplied only tells of later changes.
MessageListModel::MessageListModel(Inputs inputs, QObject* parent)
    : RowListModel<RoomListItem>(parent), _inputs(std::move(inputs)) {
    // Every change rebuilds the whole list, because rows depend on each other and on the members:
    // a new message alters its neighbour's grouping, and a member's change can alter names, join
    // lines and unread counts.
    const auto rebuild = [this] { refresh(); };
    if (_inputs.messages)
        _links.append(connect(_inputs.messages.get(), &RowListModelBase::rowsApplied, this, rebuild));
    if (_inputs.pending)
        _links.append(connect(_inputs.pending.get(), &RowListModelBase::rowsApplied, this, rebuild));
    if (_inputs.members)
        _links.append(connect(_inputs.members.get(), &RowListModelBase::rowsApplied, this, rebuild));
    refresh();
}

void MessageListModel::setViewSize(double windowWidth, double listHeight) {
    // Layout code may report the same size repeatedly; returning here avoids parsing and
    // formatting each message again for nothing.
    if (windowWidth == _windowWidth && listHeight == _listHeight)
        return;
    _windowWidth = windowWidth;
    _listHeight = listHeight;
    refresh();
}

void MessageListModel::setVerifiedIds(const QSet<QString>& ids) {
    if (ids == _verified)
        return;
    _verified = ids;
    refresh();
}

// Returns a copy, because the summary found lives in _fold and the next refresh() replaces that.
// Nullopt means the last built fold has no summary for this message.
std::optional<ReactionSummary> MessageListModel::reactionsOf(qint64 seq) const {
    const ReactionSummary* summary = reactionSummaryFor(_fold, seq);
    return summary ? std::optional<ReactionSummary>(*summary) : std::nullopt;
}

void MessageListModel::refresh() {
    const AppLocalizations* catalog = _inputs.catalog ? _inputs.catalog() : nullptr;
    // Without a catalog no text can be made, so the previous rows and the previous fold both stay
    // in place.
    if (!catalog)
        return;
    static const QList<Message> noMessages;
    static const QList<PendingMessage> noPending;
    static const QList<Member> noMembers;
    const QList<Message>& messages = _inputs.messages ? _inputs.messages->rows() : noMessages;
    const QList<PendingMessage>& pending = _inputs.pending ? _inputs.pending->rows() : noPending;
    const QList<Member>& members = _inputs.members ? _inputs.members->rows() : noMembers;
    const std::optional<QString> own = _inputs.ownUserId ? _inputs.ownUserId() : std::nullopt;
    ReactionFold fold;
    const QList<RoomListItem> items = itemsFor(messages, pending, members, own, _verified, *catalog,
                                               _inputs.clock, _windowWidth, _listHeight, &fold);
    // Stored before the rows are applied, so code that reacts to the new rows and calls
    // reactionsOf() gets hearts that match them.
    _fold = std::move(fold);
    applyRows(items);
}

QList<RoomListItem> MessageListModel::itemsFor(
    const QList<Message>& messages, const QList<PendingMessage>& pending, const QList<Member>& members,
    const std::optional<QString>& ownUserId, const QSet<QString>& verified, const AppLocalizations& catalog,
    const LocalClock& clock, double windowWidth, double listHeight, ReactionFold* foldOut) {
    // Empty when the own id is unknown. That is why isMine further down also tests ownUserId
    // instead of relying on this comparison alone.
    const QString own = ownUserId.value_or(QString());

    // Hearts: stored messages oldest first, then the outbox as the user's own.
    QList<ReactionItem> reactionItems;
    reactionItems.reserve(messages.size() + pending.size());
    // The list is newest first, so it is walked backwards. Hearts are taken before
    // isShownMessage() filters the rows: a reaction that gets no row of its own still counts,
    // while a deleted one does not.
    for (auto it = messages.crbegin(); it != messages.crend(); ++it)
        if (!it->deleted)
            reactionItems.append({it->senderId, payloadOf(*it).value_or(OrderedJsonObject())});
    for (const PendingMessage& row : pending)
        reactionItems.append({own, payloadOfContent(row.contentJson).value_or(OrderedJsonObject())});
    ReactionFold fold = foldReactions(reactionItems, own);

    // The two lists run in parallel: payloads.at(i) belongs to shown.at(i), so they must be
    // appended to together. Keeping the payloads saves parsing them again for rows and quotes.
    QList<Message> shown;
    QList<std::optional<OrderedJsonObject>> payloads;
    for (const Message& message : messages) {
        if (!isShownMessage(message))
            continue;
        shown.append(message);
        payloads.append(payloadOf(message));
    }
    // The pointers lead into the caller's member list, which must stay unchanged during this call.
    // If a user id occurs twice, the later entry wins.
    QHash<QString, const Member*> byUser;
    for (const Member& member : members)
        byUser.insert(member.userId, &member);

    QList<RoomListItem> items;
    // The outbox is kept oldest first, the opposite of the messages, so it is walked backwards to
    // put the newest at the front.
    for (auto it = pending.crbegin(); it != pending.crend(); ++it) {
        if (!isShownPending(*it))
            continue;
        RoomListItem item;
        // The prefixes keep the two kinds of row apart: a client id of "12" gives "p:12" and
        // message number 12 gives "m:12". A message that moves from the outbox to the stored list
        // therefore comes back under a new key.
        item.key = QStringLiteral("p:") + it->clientMsgId;
        item.pending = true;
        item.clientMsgId = it->clientMsgId;
        item.time = it->createdAt;
        item.senderId = own;
        item.isMine = true;
        const std::optional<OrderedJsonObject> payload = payloadOfContent(it->contentJson);
        item.text = messageBodyText(payload, catalog);
        fillBubble(item, payload, windowWidth, listHeight);
        // Pending rows are shaped as the user's own and never as a continuation. Their day, clock,
        // heart and sender name fields keep the defaults.
        item.corners = bubbleCorners(true, false);
        items.append(std::move(item));
    }

    for (qsizetype j = 0; j < shown.size(); ++j) {
        const Message& message = shown.at(j);
        const std::optional<OrderedJsonObject>& payload = payloads.at(j);
        // Neighbours come from the filtered list, so a hidden message does not break up a group.
        // With messages 12, 11 and 10, where 11 is hidden, the older neighbour of 12 is 10. The
        // last index has no older neighbour and index 0 no newer one.
        const std::optional<Message> older =
            j + 1 < shown.size() ? std::optional(shown.at(j + 1)) : std::nullopt;
        const std::optional<Message> newer = j > 0 ? std::optional(shown.at(j - 1)) : std::nullopt;
        // insertedAt counts seconds since the epoch in UTC; the formatters below get the clock
        // along with it for the user's local time.
        const QDateTime time = QDateTime::fromSecsSinceEpoch(message.insertedAt, QTimeZone::utc());

        RoomListItem item;
        item.key = QStringLiteral("m:") + QString::number(message.seq);
        item.seq = message.seq;
        item.time = message.insertedAt;
        item.clientMsgId = message.clientMsgId;
        item.senderId = message.senderId;
        item.isMine = ownUserId && message.senderId == own;
        item.deleted = message.deleted;
        fillBubble(item, payload, windowWidth, listHeight);
        if (item.kind == BubbleKind::system) {
            const std::optional<QString> selfJoin =
                selfJoinOverride(message, payload, ownUserId, members, catalog);
            item.text = selfJoin ? *selfJoin : textOf(message, payload, catalog, true);
        } else {
            item.text = textOf(message, payload, catalog, false);
        }
        // The number is kept even when the quoted message is not among the shown rows, for
        // instance because it is not loaded; hasQuote then stays false. A quoted message that was
        // deleted shows the deletion text.
        if (message.replyToSeq) {
            item.replyToSeq = *message.replyToSeq;
            for (qsizetype q = 0; q < shown.size(); ++q) {
                if (shown.at(q).seq == *message.replyToSeq) {
                    item.hasQuote = true;
                    item.quoteText = textOf(shown.at(q), payloads.at(q), catalog, false);
                    break;
                }
            }
        }
        // The day line and the continuation look at the older neighbour, but showsMeta() looks at
        // the newer one. A row that was finished before can therefore change when the next message
        // arrives.
        item.newDay = startsNewDay(message, older, clock);
        if (item.newDay)
            item.dayText = formatDateSeparator(time, catalog, clock);
        item.continuation = isContinuation(message, older, clock);
        item.showMeta = showsMeta(message, newer, clock);
        item.clockText = formatClock(time, catalog, clock);
        item.unread = message.deleted ? 0 : unreadCount(message, members);
        // A deleted message shows no heart, though the fold may still hold a summary for it.
        if (const ReactionSummary* summary = reactionSummaryFor(fold, message.seq);
            summary && !message.deleted) {
            item.showHeart = true;
            item.heartCount = summary->count;
            item.heartMine = summary->mine;
        }
        // The sender may no longer be in the member list; the row then gets the catalog's name for
        // an unknown member and a question mark for the avatar.
        if (const Member* sender = byUser.value(message.senderId)) {
            item.senderName = memberDisplayName(*sender);
            item.avatarName = item.senderName;
            item.avatarUrl = sender->avatarUrl.value_or(QString());
        } else {
            item.senderName = catalog.unknownMember();
            item.avatarName = QStringLiteral("?");
        }
        item.senderVerified = verified.contains(message.senderId);
        // Has to follow the lines that set isMine and continuation, since both shape the corners.
        item.corners = bubbleCorners(item.isMine, item.continuation);
        items.append(std::move(item));
    }
    // Moved out only now, because the loop above looks up the hearts of every row in it. A caller
    // that passes null does without the fold.
    if (foldOut)
        *foldOut = std::move(fold);
    return items;
}

} // namespace zeltavo
