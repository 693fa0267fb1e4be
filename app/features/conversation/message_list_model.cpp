/*
 * Builds a conversation's rows, newest first, from the stored messages, the outbox and the room's
 * members. When one of these models applies new rows, rebuild() derives the parts of each message,
 * folds the reactions, and lists the outbox rows ahead of the stored ones. What a message yields
 * on its own is cached by sequence in _parts and reused while the message is unchanged; what
 * depends on neighbours, members or reactions is worked out on each rebuild. The code relies on
 * messages coming newest first and the outbox oldest first.
 */
#include "features/conversation/message_list_model.h"

#include "core/l10n/app_localizations.h"
#include "core/reactions.h"
#include "core/system_line.h"
#include "features/shared/display_helpers.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace zeltavo {

namespace {

// The text kind leaves the switch and shares the last return, so a value outside the enumerators
// reads as "text" too. Without a default label, compilers can warn when a new kind is not handled
// here.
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

// Deletion and missing content are tested before the payload is used, so such a message reads as
// the deleted line whatever its payload. The joinNote flag is passed through: true for system
// rows, false for quotes.
QString textOf(const Message& message, const std::optional<OrderedJsonObject>& payload,
               const AppLocalizations& catalog, bool joinNote) {
    if (message.deleted || !message.contentJson)
        return catalog.deletedMessage();
    return messageBodyText(payload, catalog, joinNote);
}

// An absent member gives nullopt, so the caller picks the fallback: an empty string for a URL,
// "file" for a file name.
std::optional<QString> textField(const OrderedJsonObject& payload, const char* key) {
    const OrderedJsonValue* value = payload.firstMember(key);
    return value ? value->string() : std::nullopt;
}

// The user's own join reads as the line that names the others.
std::optional<QString> selfJoinOverride(const Message& message,
                                        const std::optional<OrderedJsonObject>& payload,
                                        const std::optional<QString>& ownUserId, const QList<Member>& members,
                                        const AppLocalizations& catalog) {
    // The payload is dereferenced right after this test, which relies on payloadType() not
    // answering "system" for an absent payload.
    if (!ownUserId || message.senderId != *ownUserId || payloadType(payload) != QLatin1String("system"))
        return std::nullopt;
    if (systemEventOf(payload->toJsonObject()) != SystemEvent::memberJoined)
        return std::nullopt;
    // The names follow the member list's order; when the user is the only member, the list handed
    // to selfJoinLine() is empty.
    QStringList names;
    for (const Member& member : members)
        if (member.userId != *ownUserId)
            names.append(memberShortName(member));
    return selfJoinLine(names, catalog);
}

// Sets the kind and the fields that belong to it, leaving the others at their defaults, so the
// item should come in fresh. The payload is dereferenced for images, files and stickers, which
// relies on bubbleKindOf() giving those kinds only for a payload that is there.
void fillBubble(RoomListItem& item, const std::optional<OrderedJsonObject>& payload, double windowWidth,
                double listHeight) {
    item.kind = bubbleKindOf(payload);
    if (item.kind == BubbleKind::image) {
        item.imageUrl = textField(*payload, "url").value_or(QString());
        const QSizeF size = imageBubbleSize(payload, windowWidth, listHeight);
        item.imageWidth = size.width();
        item.imageHeight = size.height();
    } else if (item.kind == BubbleKind::file) {
        // A file's address travels in imageUrl as well; the row's kind tells which of the two it
        // is.
        item.imageUrl = textField(*payload, "url").value_or(QString());
        item.fileName = textField(*payload, "name").value_or(QStringLiteral("file"));
        const OrderedJsonValue* size = payload->firstMember("size");
        const QJsonValue plain = size ? size->toJsonValue() : QJsonValue();
        // Only a whole number from 0 up to what a double holds exactly is a size. An absent one counts
        // as 0; anything else given (1e300, -5, 2.5, a text) is unknown (-1): it never downloads by
        // itself, since nothing says it is small.
        const double bytes = plain.isDouble() ? plain.toDouble() : -1;
        // The bound is tested before the cast to qint64, because converting a double outside that
        // type's range is undefined behaviour.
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

const std::vector<RowRole<RoomListItem>>& roomListItemRoles() {
    using R = RoomListItem;
    // Built on the first call and shared by later ones. A pending row has no sequence yet, so its
    // seq role is an invalid QVariant instead of the item's default number.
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

// What one message yields without looking at its neighbours. The parts live behind shared_ptr, so
// the raw pointers rebuild() collects stay good when a hash grows or is moved, and unchanged parts
// pass from one rebuild to the next without a copy.
struct MessageListModel::MessageParts {
    // The stored form these parts were made from.
    std::optional<QString> contentJson;
    bool deleted = false;
    qint64 insertedAt = 0;
    QString senderId;

    std::optional<OrderedJsonObject> payload;
    // False for handshakes, undecryptable messages and reactions. Their parts are still cached,
    // but without text, clock or bubble.
    bool shown = false;
    bool system = false;
    bool reaction = false;
    QDate localDay;
    int localMinute = 0; // minutes since local midnight
    QString clockText;
    std::optional<QString> dayText; // made when a row first needs it
    QString text;                   // the row's text, unless the user's own join names the others
    std::optional<QString> quoteText;
    // The bubble's fields, as measured against `bubbleWindow` x `bubbleList`.
    RoomListItem bubble;
    // -1 stands for not measured yet.
    double bubbleWindow = -1;
    double bubbleList = -1;

    // Tells whether the cached parts still fit the message, comparing the content text last as the
    // costliest. The sequence is the cache key and needs no test; replyToSeq and clientMsgId are
    // left out because rebuild() reads them from the message itself. A new field used for the
    // parts must be added here, or stale parts are reused.
    bool madeFrom(const Message& message) const {
        return message.insertedAt == insertedAt && message.deleted == deleted &&
               message.senderId == senderId && message.contentJson == contentJson;
    }
};

MessageListModel::MessageListModel(Inputs inputs, QObject* parent)
    : RowListModel<RoomListItem>(parent), _inputs(std::move(inputs)) {
    const auto update = [this] { rebuild(); };
    if (_inputs.messages)
        _links.append(connect(_inputs.messages.get(), &RowListModelBase::rowsApplied, this, update));
    if (_inputs.pending)
        _links.append(connect(_inputs.pending.get(), &RowListModelBase::rowsApplied, this, update));
    if (_inputs.members)
        _links.append(connect(_inputs.members.get(), &RowListModelBase::rowsApplied, this, update));
    // The models may hold rows already, and these would not be announced again.
    rebuild();
}

void MessageListModel::setViewSize(double windowWidth, double listHeight) {
    if (windowWidth == _windowWidth && listHeight == _listHeight)
        return;
    // Stored even when no image is listed, so that one arriving later is measured against the
    // current view.
    _windowWidth = windowWidth;
    _listHeight = listHeight;
    // Only an image's bubble is measured against the view: without one nothing changes.
    const QList<RoomListItem>& current = rows();
    if (std::any_of(current.cbegin(), current.cend(),
                    [](const RoomListItem& item) { return item.kind == BubbleKind::image; }))
        rebuild();
}

void MessageListModel::setVerifiedIds(const QSet<QString>& ids) {
    if (ids == _verified)
        return;
    // Stored before the rows are patched, so that the next rebuild() gives the same marks.
    _verified = ids;
    // Only the stored rows' marks follow: the rest of each row stays as built.
    QList<RoomListItem> next = rows();
    for (RoomListItem& item : next)
        if (!item.pending)
            item.senderVerified = _verified.contains(item.senderId);
    applyRows(next);
}

// Answers from the fold of the last rebuild. The summary is copied out because the pointer leads
// into _fold, which the next rebuild replaces.
std::optional<ReactionSummary> MessageListModel::reactionsOf(qint64 seq) const {
    const ReactionSummary* summary = reactionSummaryFor(_fold, seq);
    return summary ? std::optional<ReactionSummary>(*summary) : std::nullopt;
}

// The cache notices a changed message or another catalogue object, nothing else; clearing it makes
// the parts anew when something else they were derived from has changed.
void MessageListModel::refresh() {
    _parts.clear();
    rebuild();
}

// Looks for the parts in the hash being built, then in the previous rebuild's cache, and makes
// them only when neither has a match.
const MessageListModel::MessageParts&
MessageListModel::partsOf(const Message& message, QHash<qint64, std::shared_ptr<MessageParts>>& kept,
                          const AppLocalizations& catalog) {
    // The slot belongs to the new hash, so messages that have left the list drop out of the cache
    // once rebuild() puts that hash in place.
    std::shared_ptr<MessageParts>& slot = kept[message.seq];
    if (const auto found = _parts.constFind(message.seq);
        !slot && found != _parts.cend() && (*found)->madeFrom(message))
        slot = *found;
    if (!slot) {
        auto parts = std::make_shared<MessageParts>();
        parts->contentJson = message.contentJson;
        parts->deleted = message.deleted;
        parts->insertedAt = message.insertedAt;
        parts->senderId = message.senderId;
        parts->payload = payloadOf(message);
        const QString type = payloadType(parts->payload);
        parts->reaction = isReactionPayload(parts->payload);
        parts->shown = type != QLatin1String("mls_handshake") && type != QLatin1String("undecryptable") &&
                       !parts->reaction;
        parts->system = type == QLatin1String("system");
        const QDateTime time = QDateTime::fromSecsSinceEpoch(message.insertedAt, QTimeZone::utc());
        const QDateTime local = time.toTimeZone(_inputs.clock.zone);
        parts->localDay = local.date();
        // 14:05 gives 14 * 60 + 5 = 845. Together with localDay this lets rebuild() compare two
        // messages by local minute without converting the time again.
        parts->localMinute = local.time().hour() * 60 + local.time().minute();
        if (parts->shown) {
            parts->clockText = formatLocalClock(local, catalog);
            fillBubble(parts->bubble, parts->payload, _windowWidth, _listHeight);
            parts->bubbleWindow = _windowWidth;
            parts->bubbleList = _listHeight;
            // Comes after fillBubble(), because the bubble's kind decides whether the join note is
            // wanted.
            parts->text = textOf(message, parts->payload, catalog, parts->bubble.kind == BubbleKind::system);
        }
        slot = std::move(parts);
    }
    MessageParts& parts = *slot;
    // Only an image's size follows the view.
    if (parts.shown && parts.bubble.kind == BubbleKind::image &&
        (parts.bubbleWindow != _windowWidth || parts.bubbleList != _listHeight)) {
        // The rest of the parts is kept: the text and the clock do not depend on the view.
        parts.bubble = RoomListItem();
        fillBubble(parts.bubble, parts.payload, _windowWidth, _listHeight);
        parts.bubbleWindow = _windowWidth;
        parts.bubbleList = _listHeight;
    }
    return parts;
}

// Works in a fixed order: parts, reactions, the index of shown messages, outbox rows, stored rows.
// Without a catalogue it returns early and the present rows stay.
void MessageListModel::rebuild() {
    const AppLocalizations* catalog = _inputs.catalog ? _inputs.catalog() : nullptr;
    if (!catalog)
        return;
    // The cached texts and clock times were made with the former catalogue, so another one empties
    // the cache. The comparison is by address.
    if (catalog != _partsCatalog) {
        _parts.clear();
        _partsCatalog = catalog;
    }
    // Static empty lists let the references below bind to a lasting object when an input is not
    // set, with no copy of the rows.
    static const QList<Message> noMessages;
    static const QList<PendingMessage> noPending;
    static const QList<Member> noMembers;
    const QList<Message>& messages = _inputs.messages ? _inputs.messages->rows() : noMessages;
    const QList<PendingMessage>& pending = _inputs.pending ? _inputs.pending->rows() : noPending;
    const QList<Member>& members = _inputs.members ? _inputs.members->rows() : noMembers;
    const std::optional<QString> ownUserId = _inputs.ownUserId ? _inputs.ownUserId() : std::nullopt;
    const QString own = ownUserId.value_or(QString());
    const LocalClock& clock = _inputs.clock;

    QHash<qint64, std::shared_ptr<MessageParts>> kept;
    kept.reserve(messages.size());
    QList<const MessageParts*> partsAt;
    partsAt.reserve(messages.size());
    // partsOf() reads the old _parts while filling kept, so the new hash may take its place only
    // after this loop.
    for (const Message& message : messages)
        partsAt.append(&partsOf(message, kept, *catalog));
    _parts = std::move(kept);

    // Hearts: stored messages oldest first, then the outbox as the user's own. Only reactions
    // count, so only they are handed on.
    QList<ReactionItem> reactionItems;
    for (qsizetype i = messages.size() - 1; i >= 0; --i)
        if (partsAt.at(i)->reaction)
            reactionItems.append({messages.at(i).senderId, partsAt.at(i)->payload});
    for (const PendingMessage& row : pending) {
        std::optional<OrderedJsonObject> payload = payloadOfContent(row.contentJson);
        if (isReactionPayload(payload))
            reactionItems.append({own, std::move(payload)});
    }
    // Held locally until the rows are ready; the loops below look up their hearts here, not in
    // _fold.
    ReactionFold fold = foldReactions(reactionItems, own);

    QList<qsizetype> shown; // indexes into messages, newest first
    // Maps a sequence to its place in shown, not in messages. With sequences 12, 11 (a reaction)
    // and 10, shown is [0, 2] and 10 maps to 1; shown.at(1) is 2, the place of message 10.
    QHash<qint64, qsizetype> shownBySeq;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        if (!partsAt.at(i)->shown)
            continue;
        shownBySeq.insert(messages.at(i).seq, shown.size());
        shown.append(i);
    }
    // The pointers lead into the member list, which must not change during the rebuild.
    QHash<QString, const Member*> byUser;
    for (const Member& member : members)
        byUser.insert(member.userId, &member);

    QList<RoomListItem> items;
    items.reserve(shown.size() + pending.size());
    // Walked backwards, so the newest unsent message becomes the first row and all unsent ones
    // stand before the stored ones.
    for (auto it = pending.crbegin(); it != pending.crend(); ++it) {
        if (!isShownPending(*it))
            continue;
        RoomListItem item;
        // The prefixes "p:" and "m:" keep client ids and sequences apart, so a pending row and a
        // stored one cannot share a key.
        item.key = QStringLiteral("p:") + it->clientMsgId;
        item.pending = true;
        item.clientMsgId = it->clientMsgId;
        item.time = it->createdAt;
        item.senderId = own;
        item.isMine = true;
        // Outbox rows have no cached parts: their content is parsed and measured again on each
        // rebuild.
        const std::optional<OrderedJsonObject> payload = payloadOfContent(it->contentJson);
        item.text = messageBodyText(payload, *catalog);
        fillBubble(item, payload, _windowWidth, _listHeight);
        item.corners = bubbleCorners(true, false);
        items.append(std::move(item));
    }

    for (qsizetype j = 0; j < shown.size(); ++j) {
        const Message& message = messages.at(shown.at(j));
        MessageParts& parts = *_parts.value(message.seq);
        // Neighbours are taken from shown, so a reaction between two messages neither breaks a run
        // nor moves the meta line. As the order is newest first, j + 1 is the older one.
        const MessageParts* older = j + 1 < shown.size() ? partsAt.at(shown.at(j + 1)) : nullptr;
        const MessageParts* newer = j > 0 ? partsAt.at(shown.at(j - 1)) : nullptr;

        // A copy of the cached bubble brings the kind and the media fields; the row's other fields
        // are set on the copy, so the cache stays as it was.
        RoomListItem item = parts.bubble;
        item.key = QStringLiteral("m:") + QString::number(message.seq);
        item.seq = message.seq;
        item.time = message.insertedAt;
        item.clientMsgId = message.clientMsgId;
        item.senderId = message.senderId;
        item.isMine = ownUserId && message.senderId == own;
        item.deleted = message.deleted;
        item.text = parts.text;
        // This line names the members, who can change while the message does not, so it is made
        // here and not kept in parts.text.
        if (item.kind == BubbleKind::system) {
            if (const std::optional<QString> selfJoin =
                    selfJoinOverride(message, parts.payload, ownUserId, members, *catalog))
                item.text = *selfJoin;
        }
        if (message.replyToSeq) {
            item.replyToSeq = *message.replyToSeq;
            // A reply to a message that is not among the shown ones keeps its replyToSeq but gets
            // no quote.
            if (const auto quoted = shownBySeq.constFind(*message.replyToSeq); quoted != shownBySeq.cend()) {
                const qsizetype at = shown.at(*quoted);
                MessageParts& quotedParts = *_parts.value(messages.at(at).seq);
                // Kept with the quoted message's parts, so several replies to one message make the
                // text once.
                if (!quotedParts.quoteText)
                    quotedParts.quoteText = textOf(messages.at(at), quotedParts.payload, *catalog, false);
                item.hasQuote = true;
                item.quoteText = *quotedParts.quoteText;
            }
        }
        // As the list's rules have it: a new local day, a run of one sender on one day, and the
        // meta line on the last message of a run within one local minute.
        item.newDay = !older || older->localDay != parts.localDay;
        // The oldest shown row has no older neighbour and therefore carries a date as well.
        if (item.newDay) {
            if (!parts.dayText)
                parts.dayText = formatDateSeparator(
                    QDateTime::fromSecsSinceEpoch(message.insertedAt, QTimeZone::utc()), *catalog, clock);
            item.dayText = *parts.dayText;
        }
        // When newDay is false there is an older row, so it can be dereferenced here. A system
        // line ends the run, even one from the same sender.
        item.continuation = !item.newDay && older->senderId == message.senderId && !older->system;
        // With one sender's messages at 14:05:10, 14:05:40 and 14:06:02, the first hides its meta
        // line because the next falls in the same minute; the second shows it (845 against 846),
        // and the last does since nothing newer follows.
        item.showMeta =
            !parts.system && (!newer || newer->senderId != message.senderId || newer->system ||
                              newer->localDay != parts.localDay || newer->localMinute != parts.localMinute);
        item.clockText = parts.clockText;
        // A deleted message shows neither an unread count nor, below, a heart, even if reactions
        // to it remain in the fold.
        item.unread = message.deleted ? 0 : unreadCount(message, members);
        if (const ReactionSummary* summary = reactionSummaryFor(fold, message.seq);
            summary && !message.deleted) {
            item.showHeart = true;
            item.heartCount = summary->count;
            item.heartMine = summary->mine;
        }
        // A sender who is not in the member list gets the catalogue's name for unknown members and
        // "?" for the avatar.
        if (const Member* sender = byUser.value(message.senderId)) {
            item.senderName = memberDisplayName(*sender);
            item.avatarName = item.senderName;
            item.avatarUrl = sender->avatarUrl.value_or(QString());
        } else {
            item.senderName = catalog->unknownMember();
            item.avatarName = QStringLiteral("?");
        }
        item.senderVerified = _verified.contains(message.senderId);
        item.corners = bubbleCorners(item.isMine, item.continuation);
        items.append(std::move(item));
    }
    // Replaced before applyRows(), so that code reacting to the new rows gets matching counts from
    // reactionsOf().
    _fold = std::move(fold);
    applyRows(items);
}

} // namespace zeltavo
