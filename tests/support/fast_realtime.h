#pragma once

#include "core/phoenix/phoenix_client.h"
#include "core/phoenix/phoenix_timer.h"

#include <algorithm>
#include <chrono>
#include <functional>

namespace zeltavo::test {

// The realtime client's timers with the reconnect back-off cut short, so that a test does not
// wait seconds for a client to come back after the server returns.
inline PhoenixClient::Options fastRealtime() {
    PhoenixClient::Options options;
    const PhoenixTimer::Factory real = PhoenixTimer::defaultFactory();
    options.timers = [real](PhoenixTimerRole role, std::chrono::milliseconds delay,
                            std::function<void()> fire) {
        if (role == PhoenixTimerRole::reconnect)
            delay = std::min(delay, std::chrono::milliseconds(50));
        return real(role, delay, std::move(fire));
    };
    options.jitter = [] { return 0; };
    return options;
}

} // namespace zeltavo::test
