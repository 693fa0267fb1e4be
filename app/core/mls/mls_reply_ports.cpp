/*
 * Carries replies from the native library's threads to coroutines waiting on the event loop. A
 * caller opens a port, gives its number to the library and awaits the slot; post copies the
 * message and queues deliver, which fills that slot. The port map has no lock of its own, so open
 * must run on the thread that runs deliver.
 */
#include "core/mls/mls_reply_ports.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <mutex>

namespace zeltavo {

namespace {

// Guards the instance pointer against the library posting while the ports are torn down.
std::mutex& instanceMutex() {
    // Never freed, so a post that arrives during static destruction still finds a usable mutex.
    static auto* m = new std::mutex;
    return *m;
}
MlsReplyPorts* g_instance = nullptr;

} // namespace

MlsReplyPorts::MlsReplyPorts(QObject* parent) : QObject(parent) {}

MlsReplyPorts::~MlsReplyPorts() {
    std::lock_guard lock(instanceMutex());
    if (g_instance == this)
        g_instance = nullptr;
}

MlsReplyPorts& MlsReplyPorts::instance() {
    std::lock_guard lock(instanceMutex());
    if (!g_instance)
        g_instance = new MlsReplyPorts(QCoreApplication::instance());
    return *g_instance;
}

std::pair<int64_t, std::shared_ptr<MlsReplySlot>> MlsReplyPorts::open() {
    const int64_t port = _nextPort++;
    auto slot = std::make_shared<MlsReplySlot>();
    _open.emplace(port, slot);
    return {port, std::move(slot)};
}

bool MlsReplyPorts::post(int64_t port, const zeltavo_mls_message* message) {
    MlsReply reply;
    if (message && message->type == ZELTAVO_MLS_MESSAGE_BYTES && message->length >= 0 &&
        (message->bytes || message->length == 0)) {
        reply.isBytes = true;
        reply.bytes = QByteArray(reinterpret_cast<const char*>(message->bytes), qsizetype(message->length));
    }
    // Held until the call is queued: the destructor needs the same mutex, so the object cannot go
    // away between the null check and invokeMethod.
    std::lock_guard lock(instanceMutex());
    if (!g_instance)
        return false;
    MlsReplyPorts* ports = g_instance;
    return QMetaObject::invokeMethod(
        ports, [ports, port, reply = std::move(reply)]() mutable { ports->deliver(port, std::move(reply)); },
        Qt::QueuedConnection);
}

void MlsReplyPorts::deliver(int64_t port, MlsReply reply) {
    const auto it = _open.find(port);
    if (it == _open.end())
        return;
    // The entry is taken out before resuming, because the resumed coroutine may open further ports
    // and so change the map.
    std::shared_ptr<MlsReplySlot> slot = std::move(it->second);
    _open.erase(it);
    slot->done = true;
    slot->reply = std::move(reply);
    if (const std::coroutine_handle<> waiter = std::exchange(slot->waiter, nullptr))
        waiter.resume();
}

} // namespace zeltavo
