#pragma once

#include <QString>

#include <optional>

namespace zeltavo {

// Codes inside pasted text, scanned QR contents, deep links and typed fields. Codes are eight
// base32 characters in either case and are given back in lower case; the first match counts.

// An invite code: from a "/r/" link on the invite web host, else the first bare code that
// stands on its own (no letter or digit directly before or after it).
std::optional<QString> extractInviteCode(const QString& text);

// An agent bind code after "/b/" on the invite web host, the custom scheme or the product word.
std::optional<QString> extractBindCode(const QString& text);

// A device-link code from a "zeltavo://link/" link.
std::optional<QString> extractLinkCode(const QString& text);

// The 43-character key of a device-link backup after "#k=", case kept.
std::optional<QString> extractLinkBackupKey(const QString& text);

} // namespace zeltavo
