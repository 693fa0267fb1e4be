#include "data/archive/room_transcript.h"

#include "core/json/ordered_json.h"
#include "core/reactions.h"
#include "core/system_line.h"
#include "data/db/db_time.h"
#include "platform/error.h"

#include <QJsonDocument>
#include <QTextBoundaryFinder>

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

// --- File display names (the media store's rule; shared with it once that lands) ---

bool isUnsafeCharacter(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x061C || c == 0x180E ||
           (c >= 0x200B && c <= 0x200F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool isInvisibleFiller(char32_t c) {
    return c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 || c == 0x2800 || c == 0x3164 ||
           c == 0xFFA0;
}

// Each unsafe character (bidirectional controls and invisible formatters included, so that a
// name cannot disguise its extension) and each path separator becomes a space.
QString withoutUnsafeCharacters(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const char32_t c : name.toUcs4()) {
        if (isUnsafeCharacter(c) || c == U'/' || c == U'\\' || c == U':')
            out += u' ';
        else
            out += QString::fromUcs4(&c, 1);
    }
    return out;
}

bool isBlank(const QString& name) {
    for (const char32_t c : name.toUcs4()) {
        if (!QChar::isSpace(c) && !isInvisibleFiller(c))
            return false;
    }
    return true;
}

// The end offsets of the name's grapheme clusters, in order.
QList<qsizetype> clusterEnds(const QString& name) {
    QList<qsizetype> ends;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    while (finder.toNextBoundary() != -1) {
        if (finder.position() > 0)
            ends.append(finder.position());
    }
    return ends;
}

QString sanitizeFileName(const QString& name, const QString& ext) {
    QString cleaned = withoutUnsafeCharacters(name).trimmed();
    const qsizetype dot = cleaned.lastIndexOf(u'.');
    if (dot >= 0)
        cleaned = cleaned.left(dot).trimmed();
    if (isBlank(cleaned))
        cleaned = QStringLiteral("file");

    constexpr qsizetype maxClusters = 80;
    constexpr qsizetype maxBytes = 200;
    QList<qsizetype> ends = clusterEnds(cleaned);
    if (ends.size() > maxClusters) {
        cleaned = cleaned.left(ends[maxClusters - 1]).trimmed();
        ends = clusterEnds(cleaned);
    }
    const qsizetype extBytes = ext.toUtf8().size();
    while (!ends.isEmpty() && cleaned.toUtf8().size() + extBytes > maxBytes) {
        ends.removeLast();
        cleaned.truncate(ends.isEmpty() ? 0 : ends.last());
    }
    cleaned = cleaned.trimmed();
    if (cleaned.isEmpty())
        cleaned = QStringLiteral("file");
    return cleaned + ext;
}

// The name a file message is shown by: its name (or "file") cleaned, with the extension of its
// media path when the path has a "." after its first character.
QString fileDisplayNameFor(const std::optional<QString>& name, const std::optional<QString>& path) {
    const QString url = path.value_or(QString());
    const qsizetype dot = url.lastIndexOf(u'.');
    const QString ext = dot >= 1 ? url.mid(dot) : QString();
    return sanitizeFileName(name.value_or(QStringLiteral("file")), ext);
}

// --- Stored content ---

bool isNull(const OrderedJsonValue& value) {
    if (value.object() || value.string())
        return false;
    QByteArray written;
    value.writeTo(written);
    return written == "null";
}

// A text member of a payload: none when absent or null, FormatError for any other kind.
std::optional<QString> textMember(const OrderedJsonObject& payload, QByteArrayView key) {
    const OrderedJsonValue* value = payload.firstMember(key);
    if (!value || isNull(*value))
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
