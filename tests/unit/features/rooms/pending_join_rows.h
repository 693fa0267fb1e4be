/*
 * Builds a pending invite join from short literals for the rooms tests, so that each test names
 * just the fields it cares about.
 */
#pragma once

#include "data/db/db_rows.h"

#include <optional>

namespace zeltavo::test {

// A pending invite join as the rooms list reads it.
inline PendingJoin pendingJoin(const char* requestId, const char* roomId, const char* status = "waiting",
                               qint64 createdAt = 0, std::optional<QString> inviteCode = std::nullopt,
                               std::optional<QString> roomName = std::nullopt) {
    PendingJoin j;
    j.requestId = QString::fromLatin1(requestId);
    j.roomId = QString::fromLatin1(roomId);
    // The kind is fixed, so joins of another kind cannot be made with this helper.
    j.kind = QStringLiteral("invite");
    j.status = QString::fromLatin1(status);
    j.createdAt = createdAt;
    j.inviteCode = std::move(inviteCode);
    j.roomName = std::move(roomName);
    return j;
}

} // namespace zeltavo::test
