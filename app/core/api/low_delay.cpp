#include "core/api/low_delay.h"

#include <QHostAddress>
#include <QUrl>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace zeltavo {

namespace {

// Whether `fd` is a connected TCP socket whose peer is `port` (and `address`, when given).
bool isConnectionTo(int fd, int port, const std::optional<QHostAddress>& address) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
        return false;
    int type = 0;
    socklen_t typeLength = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 || type != SOCK_STREAM)
        return false;
    sockaddr_storage peer{};
    socklen_t peerLength = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return false;
    int peerPort = -1;
    if (peer.ss_family == AF_INET)
        peerPort = ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
    else if (peer.ss_family == AF_INET6)
        peerPort = ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
    if (peerPort != port)
        return false;
    return !address || QHostAddress(reinterpret_cast<const sockaddr*>(&peer))
                           .isEqual(*address, QHostAddress::TolerantConversion);
}

template <typename Fn> void forEachOpenDescriptor(Fn&& fn) {
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (const dirent* entry = readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && fd != own)
                fn(int(fd));
        }
        closedir(dir);
        return;
    }
    const long last = std::min<long>(sysconf(_SC_OPEN_MAX), 4096);
    for (int fd = 0; fd < last; ++fd)
        fn(fd);
}

} // namespace

void setLowDelayOnConnectionsTo(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    const int port = url.port(scheme == QLatin1String("https") || scheme == QLatin1String("wss") ? 443 : 80);
    std::optional<QHostAddress> address;
    if (QHostAddress literal(url.host()); !literal.isNull())
        address = literal;
    // The sockets belong to Qt's network thread; the option lives in the kernel, which takes it
    // from any thread. A descriptor closed and reused meanwhile is at worst another socket of
    // ours sending without delay.
    forEachOpenDescriptor([&](int fd) {
        if (!isConnectionTo(fd, port, address))
            return;
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    });
}

} // namespace zeltavo
