#pragma once

#include "core/l10n/app_localizations.h"
#include "data/db/db_rows.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

namespace zeltavo {

// The plain-text transcript of one room, in the catalog's language: a title line, the export
// line and an empty line, then one line per shown message ("2025-03-07 09:05, name : body"),
// times in local time. Reactions, undecryptable messages, handshakes and payloads of any other
// type are left out; deleted messages are marked. `messages` are in the order to print
// (ascending sequence); `nicknames` maps user ids to names, a missing one being the catalog's
// unknown member. Throws FormatError when a stored content is not JSON or a "text", "name" or
// "url" of a shown message, or a system line's text field, is not a text.
QString renderRoomText(const QDateTime& exportTime, const QList<Message>& messages,
                       const QHash<QString, QString>& nicknames, const QString& roomTitle,
                       const AppLocalizations& catalog);

// The stored nickname (not the room nickname or local alias) of every member row of the room,
// by user id; of two rows for one user the later wins.
QHash<QString, QString> exportNicknames(const QList<Member>& members, const QString& roomId);

} // namespace zeltavo
