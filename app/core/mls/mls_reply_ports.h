#pragma once

#include "zeltavo_mls/mls_abi.h"

#include <QByteArray>
#include <QObject>

#include <coroutine>
#include <memory>
#include <unordered_map>

namespace zeltavo {

// One call's reply as it arrived: a byte string, or a message of another type.
struct MlsReply {
    bool isBytes = false;
    QByteArray bytes;
};

// The state of one single-use reply port.
struct MlsReplySlot {
    bool done = false;
    MlsReply reply;
    std::coroutine_handle<> waiter;
};

// Awaits the first message to a reply port.
class MlsReplyAwaiter {
public:
    explicit MlsReplyAwaiter(std::shared_ptr<MlsReplySlot> slot) : _slot(std::move(slot)) {}
    bool await_ready() const noexcept { return _slot->done; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { _slot->waiter = waiter; }
    MlsReply await_resume() { return std::move(_slot->reply); }

private:
    std::shared_ptr<MlsReplySlot> _slot;
};

// The reply ports of native calls. Lives on the event-loop thread; the library posts from its own
// threads through `post`, which queues the copied bytes onto that thread, where the port's first
// message closes it and resumes its waiter. Messages to closed or unknown ports are dropped.
class MlsReplyPorts : public QObject {
public:
    // Created on first use on the calling thread (the event loop), owned by the application.
    static MlsReplyPorts& instance();
    ~MlsReplyPorts() override;

    // A new port: its native id and the slot that its first message fills.
    std::pair<int64_t, std::shared_ptr<MlsReplySlot>> open();

    // The post function handed to the library; callable from any thread.
    static bool post(int64_t port, const zeltavo_mls_message* message);

private:
    explicit MlsReplyPorts(QObject* parent);
    void deliver(int64_t port, MlsReply reply);

    std::unordered_map<int64_t, std::shared_ptr<MlsReplySlot>> _open;
    int64_t _nextPort = 1;
};

} // namespace zeltavo
