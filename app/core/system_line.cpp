/*
 * Turns a system message into a localised sentence. systemEventOf() finds the event by its name
 * or, for a payload without one, by the ending of its text; systemLineOf() adds the actor and
 * detail and asks the catalog for the wording. When event or names do not suffice, the message's
 * own text is shown, or a general line if that is empty. systemLineText() wraps a bare text in a
 * payload and sends it the same way.
 */
#include "core/system_line.h"

#include <QJsonValue>

#include <array>
#include <utility>

namespace zeltavo {

namespace {

constexpr std::array<std::pair<QStringView, SystemEvent>, 7> eventNames{{
    {u"member_joined", SystemEvent::memberJoined},
    {u"member_left", SystemEvent::memberLeft},
    {u"member_removed", SystemEvent::memberRemoved},
    {u"member_renamed", SystemEvent::memberRenamed},
    {u"room_photo_changed", SystemEvent::roomPhotoChanged},
    {u"device_linked", SystemEvent::deviceLinked},
    {u"device_rekeyed", SystemEvent::deviceRekeyed},
}};

// Order matters: the first suffix that matches wins.
constexpr std::array<std::pair<QStringView, SystemEvent>, 4> legacySuffixes{{
    {u"님이 들어왔어요", SystemEvent::memberJoined},
    {u"님이 나갔어요", SystemEvent::memberLeft},
    {u"님이 새로운 폰을 연결했어요", SystemEvent::deviceLinked},
    {u"님이 폰을 다시 설정했어요", SystemEvent::deviceRekeyed},
}};

// QJsonObject::value() gives undefined for a missing key; an explicit null is treated alike, so
// both lead to the legacy text.
bool isAbsent(const QJsonValue& value) {
    return value.isUndefined() || value.isNull();
}

// A text member of the payload: none when absent, null or of another kind. A member writes what
// it likes into a system payload; a field that is not a text is not read rather than failing
// the line (and every export or preview that shows it).
std::optional<QString> textMember(const QJsonObject& payload, QLatin1StringView key) {
    const QJsonValue value = payload.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

std::optional<SystemEvent> eventNamed(const QJsonValue& value) {
    if (!value.isString())
        return std::nullopt;
    const QString name = value.toString();
    for (const auto& [text, event] : eventNames) {
        if (name == text)
            return event;
    }
    return std::nullopt;
}

// Only a rename uses `detail`; the other events are worded from the actor alone.
QString eventLine(SystemEvent event, const QString& actor, const QString& detail,
                  const AppLocalizations& catalog) {
    switch (event) {
    case SystemEvent::memberJoined:
        return catalog.sysMemberJoined(actor);
    case SystemEvent::memberLeft:
        return catalog.sysMemberLeft(actor);
    case SystemEvent::memberRemoved:
        return catalog.sysMemberRemoved(actor);
    case SystemEvent::memberRenamed:
        return catalog.sysMemberRenamed(actor, detail);
    case SystemEvent::roomPhotoChanged:
        return catalog.sysRoomPhotoChanged(actor);
    case SystemEvent::deviceLinked:
        return catalog.sysDeviceLinked(actor);
    case SystemEvent::deviceRekeyed:
        return catalog.sysDeviceRekeyed(actor);
    }
    return {};
}

} // namespace

std::optional<SystemEvent> systemEventOf(const QJsonObject& payload) {
    const QJsonValue event = payload.value(QLatin1StringView("event"));
    // An event that is present but unknown or not a text gives none, without trying the text: its
    // ending must not override what the payload names.
    if (!isAbsent(event))
        return eventNamed(event);
    const QJsonValue text = payload.value(QLatin1StringView("text"));
    const std::optional<LegacySystemLine> legacy =
        parseSystemLine(text.isString() ? text.toString() : QString());
    if (!legacy)
        return std::nullopt;
    return legacy->event;
}

std::optional<LegacySystemLine> parseSystemLine(const QString& text) {
    for (const auto& [suffix, event] : legacySuffixes) {
        // "A님이 나갔어요" is 8 characters and its suffix 7, so chopping leaves the actor "A". A text
        // that is only the suffix still matches, with an empty actor.
        if (text.endsWith(suffix))
            return LegacySystemLine{text.chopped(suffix.size()), event};
    }
    return std::nullopt;
}

QString systemLineOf(const QJsonObject& payload, const AppLocalizations& catalog, SystemLineOptions options) {
    const QString text = textMember(payload, QLatin1StringView("text")).value_or(QString());
    const std::optional<QString> actorMember = textMember(payload, QLatin1StringView("actor"));
    const std::optional<QString> detailMember = textMember(payload, QLatin1StringView("detail"));

    if (const std::optional<SystemEvent> event = systemEventOf(payload)) {
        QString actor = actorMember.value_or(QString()).trimmed();
        // A blank or missing actor is replaced by the name in front of a legacy suffix, if the
        // text has one.
        if (actor.isEmpty()) {
            if (const std::optional<LegacySystemLine> legacy = parseSystemLine(text))
                actor = legacy->actor;
        }
        const QString detail = detailMember.value_or(QString()).trimmed();
        // The rename sentence needs the new name, so without it the line falls through to the raw
        // text.
        const bool renameWithoutName = *event == SystemEvent::memberRenamed && detail.isEmpty();
        if (!actor.isEmpty() && !renameWithoutName) {
            QString line = eventLine(*event, actor, detail, catalog);
            // An event may also have been recognised from the text alone; such a join gets no
            // history note, even with joinNote set.
            const bool hasEvent = !isAbsent(payload.value(QLatin1StringView("event")));
            if (*event == SystemEvent::memberJoined && options.joinNote && hasEvent)
                line += QStringLiteral(" · ") + catalog.sysJoinedHistoryNote();
            return line;
        }
    }
    return text.isEmpty() ? catalog.sysUnknownActivity() : text;
}

QString systemLineText(const QString& text, const AppLocalizations& catalog) {
    const std::optional<LegacySystemLine> legacy = parseSystemLine(text);
    // Ordinary text comes back unchanged, and so does an empty one, which systemLineOf() would
    // replace with the unknown-activity line.
    if (!legacy || legacy->actor.isEmpty())
        return text;
    // No "event" is set, so systemEventOf() recognises the event from the suffix again.
    QJsonObject payload;
    payload.insert(QStringLiteral("text"), text);
    payload.insert(QStringLiteral("actor"), legacy->actor);
    return systemLineOf(payload, catalog);
}

} // namespace zeltavo
