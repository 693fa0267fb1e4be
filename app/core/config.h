#pragma once

#include <QString>

#include <optional>

namespace zeltavo {

// Every server address, derived on use from the compiled-in API host; invite links live on the
// compiled-in invite web host and are always HTTPS.
class Config {
public:
    Config() = delete;

    // The environment variable that points a development build at another server when it starts.
    static constexpr const char* hostVariable = "ZELTAVO_API_HOST";

    static QString host();
    static QString inviteHost();
    // False for a local development host: plain http and ws are used then.
    static bool _secure();
    static QString apiBase();
    static QString socketUrl();
    static QString mediaUrl(const QString& path);
    static QString inviteUrl(const QString& code);

    // A host the app reaches over plain http and ws: a development server.
    static bool isDevelopmentHost(const QString& host);
    // The host a build starts with: a development build (one whose compiled-in host is a
    // development host) takes a host[:port] given in the environment; any other build, or a
    // value that is not a host with an optional port, keeps the compiled-in host.
    static QString startHost(const QString& compiledIn, const QString& fromEnvironment);

    // Seam for tests: points the client at another host (none restores the start value).
    static void overrideHostForTesting(std::optional<QString> host);
    static void overrideInviteHostForTesting(std::optional<QString> host);
};

} // namespace zeltavo
