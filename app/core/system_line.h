#pragma once

#include "core/l10n/app_localizations.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace zeltavo {

// The system events that have a localized line, by the "event" text their payloads carry.
enum class SystemEvent {
    memberJoined,     // "member_joined"
    memberLeft,       // "member_left"
    memberRemoved,    // "member_removed"
    memberRenamed,    // "member_renamed"
    roomPhotoChanged, // "room_photo_changed"
    deviceLinked,     // "device_linked"
    deviceRekeyed,    // "device_rekeyed"
};

// A system text of older versions: the actor's name (as written, possibly empty) and the event
// its fixed Korean suffix stands for.
struct LegacySystemLine {
    QString actor;
    SystemEvent event;
    bool operator==(const LegacySystemLine&) const = default;
};

struct SystemLineOptions {
    // Adds the history note to the line of a member's join (only for payloads with an "event").
    bool joinNote = false;
};

// The event of a system payload: by its "event" when that is present and not null (an unknown
// value gives none, without looking at the text), else by the legacy suffix of its "text".
std::optional<SystemEvent> systemEventOf(const QJsonObject& payload);

// The legacy suffixes, tried in a fixed order; none when the text ends with none of them.
std::optional<LegacySystemLine> parseSystemLine(const QString& text);

// The one-line text of a system payload in the catalog's language: the event's line when the
// event and an actor (and, for a rename, the new name) are known; else the payload's "text";
// else the catalog's unknown-activity text. Never empty, never throws: a "text", "actor" or
// "detail" that is not a text counts as absent.
QString systemLineOf(const QJsonObject& payload, const AppLocalizations& catalog,
                     SystemLineOptions options = {});

// A stored text that may be a legacy system text: its localized line when it is one with an
// actor, else the text unchanged.
QString systemLineText(const QString& text, const AppLocalizations& catalog);

} // namespace zeltavo
