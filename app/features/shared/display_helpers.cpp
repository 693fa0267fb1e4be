#include "features/shared/display_helpers.h"

#include "core/system_line.h"
#include "data/db/system_preview.h"
#include "platform/file_names.h"

#include <QJsonValue>

namespace zeltavo {

namespace {

// The first member of the key as written, as the room card reads it.
std::optional<QString> textMember(const OrderedJsonObject& object, const char* key) {
    const OrderedJsonValue* value = object.firstMember(key);
    return value ? value->string() : std::nullopt;
}

} // namespace

QString memberDisplayName(const Member& member) {
    if (member.localAlias && !member.localAlias->isEmpty())
        return *member.localAlias;
    return member.nickname;
}

QString roomDisplayName(const Room& room, const QList<Member>& members,
                        const std::optional<QString>& ownUserId, const AppLocalizations& catalog) {
    const QString alias = room.localAlias.value_or(QString()).trimmed();
    if (!alias.isEmpty())
        return alias;
    return roomOriginalName(room, members, ownUserId, catalog);
}

QString roomOriginalName(const Room& room, const QList<Member>& members,
                         const std::optional<QString>& ownUserId, const AppLocalizations& catalog) {
    const QString name = room.name.trimmed();
    if (!name.isEmpty())
        return name;
    QStringList names;
    for (const Member& member : members) {
        if (!ownUserId || member.userId != *ownUserId)
            names << memberDisplayName(member);
    }
    if (names.isEmpty())
        return catalog.roomFallbackName();
    if (names.size() <= 2)
        return names.join(QStringLiteral(", "));
    return catalog.roomMembersOverflow(names.mid(0, 2).join(QStringLiteral(", ")), names.size() - 2);
}

QString messageBodyText(const std::optional<OrderedJsonObject>& payload, const AppLocalizations& catalog,
                        bool joinNote) {
    if (!payload)
        return {};
    const QString type = textMember(*payload, "type").value_or(QString());
    if (type == QLatin1String("system"))
        return systemLineOf(payload->toJsonObject(), catalog, SystemLineOptions{joinNote});
    if (type == QLatin1String("image"))
        return catalog.previewPhoto();
    if (type == QLatin1String("sticker"))
        return catalog.previewSticker();
    if (type == QLatin1String("file"))
        return catalog.previewFile() + QStringLiteral(": ") +
               fileDisplayNameFor(textMember(*payload, "name"), textMember(*payload, "url"));
    return textMember(*payload, "text").value_or(QString());
}

QString selfJoinLine(const QStringList& names, const AppLocalizations& catalog) {
    if (names.isEmpty())
        return catalog.selfJoined();
    if (names.size() == 1)
        return catalog.selfJoinedWith(names.first());
    return catalog.selfJoinedWithOthers(names.first(), names.size() - 1);
}

QString messagePreviewText(const QString& preview, const AppLocalizations& catalog,
                           const std::optional<QString>& ownUserId) {
    if (preview.startsWith(systemPreviewPrefix)) {
        const std::optional<QJsonObject> event = decodeSystemPreview(preview);
        // A token that does not decode is still a system event: never shown as stored.
        if (!event)
            return catalog.sysUnknownActivity();
        if (ownUserId && event->value(QLatin1StringView("event")) == QLatin1String("member_joined") &&
            event->value(QLatin1StringView("actor_id")) == QJsonValue(*ownUserId))
            return catalog.selfJoined();
        return systemLineOf(*event, catalog);
    }
    if (preview == QLatin1String("[[image]]") || preview == QStringLiteral("사진"))
        return catalog.previewPhoto();
    if (preview == QLatin1String("[[sticker]]") || preview == QStringLiteral("스티커"))
        return catalog.previewSticker();
    if (preview == QLatin1String("[[file]]"))
        return catalog.previewFile();
    // Any other preview is a text as the room card stored it. The card writer stores every
    // system message as a token and a user's text as written, so a text that merely ends like
    // an old Korean system line ("...님이 들어왔어요") is somebody's words, not an event: turning
    // it into a localized system line would let anyone fake one. Cards of older versions that
    // hold such a line keep showing its Korean text until the room's next message.
    return preview;
}

QString roomPreviewText(const std::optional<QString>& preview, const AppLocalizations& catalog,
                        const std::optional<QString>& ownUserId) {
    if (!preview || preview->isEmpty())
        return catalog.noMessagesYet();
    return messagePreviewText(*preview, catalog, ownUserId);
}

} // namespace zeltavo
