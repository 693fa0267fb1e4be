/*
 * Builds the client's addresses from one effective host, looked up on each call. An override comes
 * first, then the start host, which startHost settles once from the compiled-in value and the
 * environment. _secure picks the scheme from that same host, so HTTP and socket addresses switch
 * together. Invite links have a host and an override of their own.
 */
#include "core/config.h"

#include <QUrl>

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

bool Config::isDevelopmentHost(const QString& h) {
    // 10.0.2.2 is how a device emulator reaches its development machine.
    return h.contains(QLatin1String("localhost")) || h.contains(QLatin1String("10.0.2.2"));
}

QString Config::startHost(const QString& compiledIn, const QString& fromEnvironment) {
    // Only a development build listens: a released one cannot be pointed elsewhere from outside.
    const QString given = fromEnvironment.trimmed();
    if (!isDevelopmentHost(compiledIn) || given.isEmpty())
        return compiledIn;
    const QUrl url(QStringLiteral("http://") + given, QUrl::StrictMode);
    const bool hostAndPort = url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() &&
                             url.path().isEmpty() && !url.hasQuery() && !url.hasFragment();
    return hostAndPort ? given : compiledIn;
}

QString Config::host() {
    // Settled at the first call and kept: a later change of the environment has no effect.
    static const QString atStart =
        startHost(QStringLiteral(ZELTAVO_API_HOST), qEnvironmentVariable(hostVariable));
    return hostOverride().value_or(atStart);
}
QString Config::inviteHost() {
    return inviteHostOverride().value_or(QStringLiteral(ZELTAVO_INVITE_HOST));
}

bool Config::_secure() {
    return !isDevelopmentHost(host());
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
