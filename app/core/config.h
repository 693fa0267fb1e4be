#pragma once

#include <QString>

#include <optional>

namespace zeltavo {

// Every server address, derived on use from the compiled-in API host; invite links live on the
// compiled-in invite web host and are always HTTPS.
class Config {
public:
    Config() = delete;

    static QString host();
    static QString inviteHost();
    // False for a local development host: plain http and ws are used then.
    static bool _secure();
    static QString apiBase();
    static QString socketUrl();
    static QString mediaUrl(const QString& path);
    static QString inviteUrl(const QString& code);

    // Seam for tests and development runs: points the client at another host (none restores
    // the compiled-in value).
    static void overrideHostForTesting(std::optional<QString> host);
    static void overrideInviteHostForTesting(std::optional<QString> host);
};

} // namespace zeltavo
