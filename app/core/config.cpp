#include "core/config.h"

#ifndef ZELTAVO_API_HOST
#define ZELTAVO_API_HOST "localhost:4000"
#endif
#ifndef ZELTAVO_INVITE_HOST
#define ZELTAVO_INVITE_HOST "zeltavo.app"
#endif

namespace zeltavo {

namespace {
std::optional<QString>& hostOverride() {
    static std::optional<QString> value;
    return value;
}
std::optional<QString>& inviteHostOverride() {
    static std::optional<QString> value;
    return value;
}
} // namespace

QString Config::host() {
    return hostOverride().value_or(QStringLiteral(ZELTAVO_API_HOST));
}
QString Config::inviteHost() {
    return inviteHostOverride().value_or(QStringLiteral(ZELTAVO_INVITE_HOST));
}

bool Config::_secure() {
    const QString h = host();
    // 10.0.2.2 is how a device emulator reaches its development machine.
    return !h.contains(QLatin1String("localhost")) && !h.contains(QLatin1String("10.0.2.2"));
}

QString Config::apiBase() {
    return (_secure() ? QStringLiteral("https") : QStringLiteral("http")) + QStringLiteral("://") + host() +
           QStringLiteral("/v1");
}

QString Config::socketUrl() {
    return (_secure() ? QStringLiteral("wss") : QStringLiteral("ws")) + QStringLiteral("://") + host() +
           QStringLiteral("/socket/websocket");
}

QString Config::mediaUrl(const QString& path) {
    if (path.startsWith(QLatin1String("http")))
        return path;
    return (_secure() ? QStringLiteral("https") : QStringLiteral("http")) + QStringLiteral("://") + host() +
           path;
}

QString Config::inviteUrl(const QString& code) {
    return QStringLiteral("https://") + inviteHost() + QStringLiteral("/r/") + code;
}

void Config::overrideHostForTesting(std::optional<QString> host) {
    hostOverride() = std::move(host);
}
void Config::overrideInviteHostForTesting(std::optional<QString> host) {
    inviteHostOverride() = std::move(host);
}

} // namespace zeltavo
