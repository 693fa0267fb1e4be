/*
 * Keeps unsent texts in one process-wide hash keyed by room id, which all RoomDrafts calls share;
 * take() reads through peek() and then removes the entry.
 */
#include "features/composer/room_drafts.h"

#include <QHash>

namespace zeltavo {

namespace {

QHash<QString, QString>& drafts() {
    // Built on first use and kept until the program ends.
    static QHash<QString, QString> map;
    return map;
}

} // namespace

std::optional<QString> RoomDrafts::take(const QString& roomId) {
    // peek() returns a copy, so the text survives the removal below.
    std::optional<QString> draft = peek(roomId);
    drafts().remove(roomId);
    return draft;
}

std::optional<QString> RoomDrafts::peek(const QString& roomId) {
    const auto found = drafts().constFind(roomId);
    if (found == drafts().constEnd())
        return std::nullopt;
    return *found;
}

void RoomDrafts::keep(const QString& roomId, const QString& text) {
    if (text.trimmed().isEmpty())
        drafts().remove(roomId);
    else
        drafts().insert(roomId, text);
}

void RoomDrafts::remove(const QString& roomId) {
    drafts().remove(roomId);
}

void RoomDrafts::clearAll() {
    drafts().clear();
}

} // namespace zeltavo
