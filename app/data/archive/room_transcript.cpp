#include "data/archive/room_transcript.h"

#include "core/json/ordered_json.h"
#include "core/reactions.h"
#include "core/system_line.h"
#include "data/db/db_time.h"
#include "platform/error.h"
#include "platform/file_names.h"

#include <QJsonDocument>

#include <optional>

namespace zeltavo {

namespace {

QString twoDigits(int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// "2025-03-07 09:05" in local time; the year unpadded, no seconds.
QString stamp(const QDateTime& time) {
    const QDateTime local = time.toLocalTime();
    const QDate date = local.date();
    const QTime clock = local.time();
    return QString::number(date.year()) + u'-' + twoDigits(date.month()) + u'-' + twoDigits(date.day()) +
           u' ' + twoDigits(clock.hour()) + u':' + twoDigits(clock.minute());
}

// --- Stored content ---

// A text member of a payload: none when absent or null, FormatError for any other kind.
std::optional<QString> textMember(const OrderedJsonObject& payload, QByteArrayView key) {
    const OrderedJsonValue* value = payload.firstMember(key);
    if (!value || value->isNull())
        return std::nullopt;
    std::optional<QString> text = value->string();
    if (!text)
        throw FormatError(QStringLiteral("payload \"%1\" is not a text").arg(QString::fromLatin1(key)));
    return text;
}

// True when the text is one JSON value of any kind, checked by the same strict reader: as the
// only member of a wrapping object it must be read whole.
bool isJsonValue(const QByteArray& text) {
    const std::optional<OrderedJsonObject> wrapped = OrderedJsonObject::parse("{\"v\":" + text + '}');
    return wrapped && wrapped->size() == 1;
}

// The payload object of a stored content envelope; none when there is no content, or when it
// or its "payload" is no object. Content that is not JSON at all is a fault.
std::optional<OrderedJsonObject> payloadOf(const std::optional<QString>& contentJson) {
    if (!contentJson)
        return std::nullopt;
    const QByteArray text = contentJson->toUtf8();
    std::optional<OrderedJsonObject> content = OrderedJsonObject::parse(text);
    if (!content) {
        if (!isJsonValue(text))
            throw FormatError(QStringLiteral("stored message content is not JSON"));
        return std::nullopt;
    }
    const OrderedJsonValue* payload = content->firstMember("payload");
    const OrderedJsonObject* object = payload ? payload->object() : nullptr;
    if (!object)
        return std::nullopt;
    return *object;
}

// The body text of a message, or none when the message is not shown.
std::optional<QString> bodyOf(const Message& message, const AppLocalizations& catalog) {
    if (message.deleted)
        return catalog.archiveDeletedMessage();
    const std::optional<OrderedJsonObject> payload = payloadOf(message.contentJson);
    if (!payload || isReactionPayload(payload))
        return std::nullopt;
    const OrderedJsonValue* typeValue = payload->firstMember("type");
    const std::optional<QString> type = typeValue ? typeValue->string() : std::nullopt;
    if (!type)
        return std::nullopt;
    if (*type == QLatin1StringView("text"))
        return textMember(*payload, "text").value_or(QString());
    if (*type == QLatin1StringView("system")) {
        const QJsonObject plain = QJsonDocument::fromJson(payload->toJson()).object();
        return systemLineOf(plain, catalog);
    }
    if (*type == QLatin1StringView("image"))
        return catalog.archivePhotoLine();
    if (*type == QLatin1StringView("file")) {
        const std::optional<QString> name = textMember(*payload, "name");
        const std::optional<QString> url = textMember(*payload, "url");
        return catalog.archiveFileLine(fileDisplayNameFor(name, url));
    }
    if (*type == QLatin1StringView("sticker"))
        return catalog.archiveStickerLine();
    return std::nullopt;
}

} // namespace

QString renderRoomText(const QDateTime& exportTime, const QList<Message>& messages,
                       const QHash<QString, QString>& nicknames, const QString& roomTitle,
                       const AppLocalizations& catalog) {
    QString out = catalog.archiveRoomTitle(roomTitle) + u'\n' + catalog.archiveExportedAt(stamp(exportTime)) +
                  QStringLiteral("\n\n");
    const QString unknown = catalog.unknownMember();
    for (const Message& message : messages) {
        const std::optional<QString> body = bodyOf(message, catalog);
        if (!body)
            continue;
        const auto name = nicknames.constFind(message.senderId);
        out += stamp(db_time::toLocalDateTime(message.insertedAt));
        out += QStringLiteral(", ");
        out += name != nicknames.constEnd() ? *name : unknown;
        out += QStringLiteral(" : ");
        out += *body;
        out += u'\n';
    }
    return out;
}

QHash<QString, QString> exportNicknames(const QList<Member>& members, const QString& roomId) {
    QHash<QString, QString> nicknames;
    for (const Member& member : members) {
        if (member.roomId == roomId)
            nicknames.insert(member.userId, member.nickname);
    }
    return nicknames;
}

} // namespace zeltavo
