/*
 * Holds the stateless rules behind the message menu and the pinned message's text. Facts about a
 * message become an ordered list of rows, and those become plain maps for the sheet, each carrying
 * the action name that the controller later matches. The other functions turn a message's stored
 * JSON into short texts, for which messageBodyText supplies the wording.
 */
#include "features/conversation/message_menu_rules.h"

#include "core/json/ordered_json.h"
#include "features/conversation/room_rules.h"
#include "features/shared/display_helpers.h"

#include <QDateTime>

namespace zeltavo {

// The order of the appends is the order on the sheet. An own text message in a running room, not
// liked or pinned, seen by the owner, gives like, reply, pin, copy, delete. Once the membership
// has ended only copy is left, and for a sticker the list is empty.
QList<MessageMenuRow> messageMenuRows(const MessageMenuFacts& f) {
    QList<MessageMenuRow> rows;
    if (!f.ended) {
        rows.append(f.liked ? MessageMenuRow{MessageAction::unlike, QStringLiteral("reactionUnlike"),
                                             QStringLiteral("heartFilled"), false}
                            : MessageMenuRow{MessageAction::like, QStringLiteral("reactionLike"),
                                             QStringLiteral("heartOutline"), false});
        rows.append({MessageAction::reply, QStringLiteral("replyAction"), QStringLiteral("reply"), false});
        if (f.owner)
            rows.append(f.pinned ? MessageMenuRow{MessageAction::unpin, QStringLiteral("unpinAction"),
                                                  QStringLiteral("pinFilled"), false}
                                 : MessageMenuRow{MessageAction::pin, QStringLiteral("pinAction"),
                                                  QStringLiteral("pinOutline"), false});
    }
    if (!f.sticker)
        rows.append({MessageAction::copy, QStringLiteral("copyAction"), QStringLiteral("copy"), false});
    if (f.mine && !f.ended)
        rows.append({MessageAction::remove, QStringLiteral("deleteAction"), QStringLiteral("bin"), true});
    return rows;
}

// runMessageMenu compares the sheet's answer with these same strings, so a name changed here must
// change there too.
QString messageActionName(MessageAction action) {
    switch (action) {
    case MessageAction::like:
        return QStringLiteral("like");
    case MessageAction::unlike:
        return QStringLiteral("unlike");
    case MessageAction::reply:
        return QStringLiteral("reply");
    case MessageAction::pin:
        return QStringLiteral("pin");
    case MessageAction::unpin:
        return QStringLiteral("unpin");
    case MessageAction::copy:
        return QStringLiteral("copy");
    case MessageAction::remove:
        return QStringLiteral("delete");
    }
    return {};
}

QVariantList menuSheetRows(const QList<MessageMenuRow>& rows) {
    QVariantList out;
    for (const MessageMenuRow& row : rows)
        out.append(QVariantMap{{QStringLiteral("action"), messageActionName(row.action)},
                               {QStringLiteral("labelKey"), row.labelKey},
                               {QStringLiteral("icon"), row.icon},
                               {QStringLiteral("danger"), row.danger}});
    return out;
}

QString messageMenuHeading(const Message& message, const AppLocalizations& catalog, const LocalClock& clock) {
    const QDateTime at = QDateTime::fromSecsSinceEpoch(message.insertedAt, QTimeZone::utc());
    // Seq 42 gives "#42 · " followed by the clock text. The number is filled in before the clock
    // is joined on, so a percent sign in the clock text is never taken for a placeholder.
    return QStringLiteral("#%1 \u00B7 ").arg(message.seq) + formatClock(at, catalog, clock);
}

// Serves both the reply banner and the clipboard, so a change to this wording also changes what
// copy yields.
QString composerPreviewOf(const Message& message, const AppLocalizations& catalog) {
    if (!message.contentJson)
        return {};
    return messageBodyText(payloadOfContent(message.contentJson), catalog);
}

namespace {

// The body of a decoded content object: none when it has no payload object or says nothing.
std::optional<QString> bodyOf(const OrderedJsonObject& content, const AppLocalizations& catalog) {
    const OrderedJsonValue* payload = content.firstMember("payload");
    if (!payload || !payload->object())
        return std::nullopt;
    const QString text = messageBodyText(*payload->object(), catalog);
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

std::optional<QString> textOf(const Message& message, const AppLocalizations& catalog) {
    if (message.deleted)
        return std::nullopt;
    // Missing content is read as an empty object, which has no payload and so ends as no text,
    // just as content that fails to parse does.
    const std::optional<OrderedJsonObject> content =
        OrderedJsonObject::parse(message.contentJson.value_or(QStringLiteral("{}")).toUtf8());
    return content ? bodyOf(*content, catalog) : std::nullopt;
}

} // namespace

// Tries the loaded messages, then the lookup's result, then the copy in the room row. With 57
// pinned and a lookup last done for 12, the result asks for 57 and meanwhile carries the text of
// the room's copy, if that fits.
PinnedText pinnedTextOf(const std::optional<Room>& room, const QList<Message>& messages,
                        const PinnedLookup& lookup, const AppLocalizations& catalog) {
    if (!room || !room->pinnedSeq)
        return {};
    const qint64 pinned = *room->pinnedSeq;
    std::optional<Message> found;
    for (const Message& m : messages) {
        if (m.seq == pinned) {
            found = m;
            break;
        }
    }
    // A result loaded for an earlier pin is ignored.
    if (!found && lookup.loadedSeq == pinned)
        found = lookup.loaded;
    // A message found ends the search even when it has no text, so a deleted one does not reappear
    // through the room's copy.
    if (found)
        return {textOf(*found, catalog), std::nullopt};

    PinnedText out;
    // Once the lookup has run for this seq it is not requested again, even if it found nothing.
    if (lookup.loadedSeq != pinned)
        out.lookUp = pinned;
    // Meanwhile, or when the lookup found nothing: the room row's copy of the pinned message.
    if (room->pinnedMessageJson) {
        const std::optional<OrderedJsonObject> stored =
            OrderedJsonObject::parse(room->pinnedMessageJson->toUtf8());
        if (stored) {
            const OrderedJsonValue* seq = stored->firstMember("seq");
            const OrderedJsonValue* deleted = stored->firstMember("deleted");
            const OrderedJsonValue* content = stored->firstMember("content");
            const bool isDeleted = deleted && deleted->toJsonValue() == QJsonValue(true);
            // The copy counts only if its own seq is the pinned one, since it may still describe
            // another message. A missing deleted member, or one that is not the JSON value true,
            // counts as not deleted.
            if (seq && seq->integer() == pinned && !isDeleted && content && content->object())
                out.text = bodyOf(*content->object(), catalog);
        }
    }
    return out;
}

} // namespace zeltavo
