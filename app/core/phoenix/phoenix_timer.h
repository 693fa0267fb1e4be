#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace zeltavo {

// What a timer of the realtime client is for, so that tests can shorten or record each kind.
enum class PhoenixTimerRole {
    heartbeat, // one heartbeat interval
    reconnect, // the back-off delay before the next open
    reply,     // how long a join or push waits for its reply
    handshake, // how long an open may take
    closing,   // how long dispose waits for the socket to close
};

// A started one-shot timer. Destroying it cancels it; it may be destroyed from its own callback.
class PhoenixTimer {
public:
    virtual ~PhoenixTimer() = default;

    // Starts a one-shot timer that calls `fire` once after `delay`.
    using Factory = std::function<std::unique_ptr<PhoenixTimer>(
        PhoenixTimerRole role, std::chrono::milliseconds delay, std::function<void()> fire)>;

    // A precise QTimer on the current thread: back-off and heartbeat loss must not fire early.
    static std::unique_ptr<PhoenixTimer> start(std::chrono::milliseconds delay, std::function<void()> fire);
    static Factory defaultFactory();
};

} // namespace zeltavo
