#pragma once

#include "core/json/ordered_json.h"
#include "core/l10n/app_localizations.h"
#include "data/db/db_rows.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zeltavo {

// The short texts that screens show for stored rows and message payloads. Pure: they read the
// catalog they are given and never the database or the network. The system-line parts they
// build on (systemEventOf, parseSystemLine, systemLineOf, systemLineText) live in
// core/system_line.h, shared with the data layer's transcript.

// The member's own alias for that person when one is set (as stored), else the nickname.
QString memberDisplayName(const Member& member);

// The room's alias (trimmed) when it has one, else its original name.
QString roomDisplayName(const Room& room, const QList<Member>& members,
                        const std::optional<QString>& ownUserId, const AppLocalizations& catalog);

// The room's name (trimmed), else the other members' names: one or two joined with ", ", more
// as the first two and a count, none as the catalog's fallback name.
QString roomOriginalName(const Room& room, const QList<Member>& members,
                         const std::optional<QString>& ownUserId, const AppLocalizations& catalog);

// The one-line text of a payload: its system line for "type" "system" only, the catalog's
// word for images, stickers and files (with the file's name), else its "text". An ordinary
// text is shown as written, even when it looks like a system line or a token. The payload is
// read in its stored order, the first member of a key counting, as the room card reads it.
QString messageBodyText(const std::optional<OrderedJsonObject>& payload, const AppLocalizations& catalog,
                        bool joinNote = false);

// The line that replaces the system line of the user's own join, from the others' names.
QString selfJoinLine(const QStringList& names, const AppLocalizations& catalog);

// The rooms list's text for a stored room-card preview (non-empty).
QString messagePreviewText(const QString& preview, const AppLocalizations& catalog,
                           const std::optional<QString>& ownUserId = std::nullopt);

// As messagePreviewText, with the catalog's "no messages" text for no preview at all.
QString roomPreviewText(const std::optional<QString>& preview, const AppLocalizations& catalog,
                        const std::optional<QString>& ownUserId = std::nullopt);

} // namespace zeltavo
