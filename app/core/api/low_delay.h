#pragma once

class QUrl;

namespace zeltavo {

// Turns Nagle's algorithm off (TCP_NODELAY) on every TCP connection of this process to the port
// of `url`, and to its address when the host is one. Qt's HTTP layer gives no hold of its
// sockets, and it writes a body in pieces of 16 KB: with Nagle on, every piece after the first
// waits for the server to acknowledge it, which a server still waiting for the body delays
// (40 ms on Linux). Data already held back goes out at once.
void setLowDelayOnConnectionsTo(const QUrl& url);

} // namespace zeltavo
