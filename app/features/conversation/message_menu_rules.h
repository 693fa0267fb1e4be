#pragma once

#include "core/l10n/app_localizations.h"
#include "data/db/db_rows.h"
#include "features/shared/time_format.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <optional>

namespace zeltavo {

// The long-press menus of the room screen and the pinned banner's text, free of any view.

enum class MessageAction { like, unlike, reply, pin, unpin, copy, remove };

struct MessageMenuRow {
    MessageAction action;
    QString labelKey;
    QString icon; // a name the sheet draws
    bool danger = false;
    bool operator==(const MessageMenuRow&) const = default;
};

struct MessageMenuFacts {
    bool sticker = false;
    bool ended = false;
    bool owner = false; // the signed-in user is an owner of the room
    bool mine = false;
    bool liked = false;
    bool pinned = false; // the room's pinned sequence is this message's
};

// The rows, in menu order (a deleted message has no menu at all: the caller opens none).
QList<MessageMenuRow> messageMenuRows(const MessageMenuFacts& facts);
// "#seq · clock" of the message's insertion.
QString messageMenuHeading(const Message& message, const AppLocalizations& catalog,
                           const LocalClock& clock = {});
QString messageActionName(MessageAction action);
// The rows as the menu sheet reads them: {action, labelKey, icon, danger}.
QVariantList menuSheetRows(const QList<MessageMenuRow>& rows);

// The one line the reply banner shows and copy takes: the payload's body text, empty without
// content.
QString composerPreviewOf(const Message& message, const AppLocalizations& catalog);

// The pinned banner's text. `loaded` is the row a database lookup of `loadedSeq` found (none
// while it runs or when it found nothing).
struct PinnedLookup {
    std::optional<qint64> loadedSeq;
    std::optional<Message> loaded;
};
struct PinnedText {
    std::optional<QString> text;
    // The pinned message is neither in the list nor looked up yet: start a lookup of it.
    std::optional<qint64> lookUp;
};
PinnedText pinnedTextOf(const std::optional<Room>& room, const QList<Message>& messages,
                        const PinnedLookup& lookup, const AppLocalizations& catalog);

} // namespace zeltavo
