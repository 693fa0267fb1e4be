#pragma once

#include <QString>

#include <optional>

namespace zeltavo {

// Unsent composer texts by room id, in memory for the run only.
class RoomDrafts {
public:
    static std::optional<QString> take(const QString& roomId);
    static std::optional<QString> peek(const QString& roomId);
    // Kept exactly as typed; a text of only white space removes the entry.
    static void keep(const QString& roomId, const QString& text);
    static void remove(const QString& roomId);
    static void clearAll();
};

} // namespace zeltavo
