// A stand-in for the native MLS library that answers every call with a reply the test queued,
// and records what it was sent. Built in variants through compile definitions:
//   FIXTURE_CONTENT_HASH   the content hash it reports
//   FIXTURE_OMIT_REGISTER  leave out the post-function registration entry

#include "zeltavo_mls/mls_abi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef FIXTURE_CONTENT_HASH
#define FIXTURE_CONTENT_HASH 1488640037
#endif

#define FIXTURE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Canned {
    std::vector<uint8_t> bytes;
    int32_t messageType = ZELTAVO_MLS_MESSAGE_BYTES;
    bool hold = false;
};

struct Recorded {
    int32_t functionId = 0;
    int32_t capacity = 0;
    int32_t length = 0;
    std::vector<uint8_t> bytes;
    std::vector<int32_t> growth; // capacities after each resize of this call's buffer
};

struct Held {
    int64_t port;
    Canned reply;
    uint64_t client = 0; // the reference the call carried, given back just before the reply
};

struct State {
    std::mutex mutex;
    zeltavo_mls_post_fn post = nullptr;
    int32_t registrations = 0;
    int32_t engineInits = 0;
    int32_t shutdownFetches = 0;
    int32_t shutdowns = 0;
    std::deque<Canned> replies;
    std::vector<Recorded> calls;
    std::vector<int32_t> pendingGrowth;
    std::vector<Held> held;
    std::map<uint64_t, int64_t> references; // net retains minus releases per address
    int32_t buffersLive = 0;
};

State& state() {
    static auto* s = new State;
    return *s;
}

bool isClientOperation(int32_t id) {
    return id >= 1 && id <= 23 && id != 16 && id != 18;
}

uint64_t readU64(const uint8_t* p) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k)
        v = (v << 8) | p[k];
    return v;
}

void post(zeltavo_mls_post_fn fn, int64_t port, const Canned& reply) {
    const zeltavo_mls_message message{reply.messageType, int64_t(reply.bytes.size()), reply.bytes.data()};
    fn(port, &message);
}

void postLater(zeltavo_mls_post_fn fn, std::vector<Held> replies) {
    // From a thread of the library's own, as the real library does.
    std::thread([fn, replies = std::move(replies)] {
        for (const Held& h : replies) {
            if (h.client) {
                std::lock_guard lock(state().mutex);
                state().references[h.client] -= 1;
            }
            post(fn, h.port, h.reply);
        }
    }).detach();
}

void onShutdown(void*) {
    std::lock_guard lock(state().mutex);
    ++state().shutdowns;
}

} // namespace

FIXTURE_EXPORT int32_t zeltavo_mls_content_hash(void) {
    return FIXTURE_CONTENT_HASH;
}

#ifndef FIXTURE_OMIT_REGISTER
FIXTURE_EXPORT void zeltavo_mls_register_post(zeltavo_mls_post_fn fn) {
    std::lock_guard lock(state().mutex);
    state().post = fn;
    ++state().registrations;
}
#endif

FIXTURE_EXPORT intptr_t zeltavo_mls_init_engine_api(const zeltavo_mls_engine_api*) {
    std::lock_guard lock(state().mutex);
    ++state().engineInits;
    return 0;
}

FIXTURE_EXPORT zeltavo_mls_shutdown_fn zeltavo_mls_shutdown_callback(void) {
    std::lock_guard lock(state().mutex);
    ++state().shutdownFetches;
    return &onShutdown;
}

FIXTURE_EXPORT uint8_t* zeltavo_mls_bytes_new(int32_t length) {
    std::lock_guard lock(state().mutex);
    ++state().buffersLive;
    state().pendingGrowth.clear();
    return static_cast<uint8_t*>(std::malloc(size_t(length)));
}

FIXTURE_EXPORT uint8_t* zeltavo_mls_bytes_resize(uint8_t* buffer, int32_t, int32_t newLength) {
    std::lock_guard lock(state().mutex);
    state().pendingGrowth.push_back(newLength);
    return static_cast<uint8_t*>(std::realloc(buffer, size_t(newLength)));
}

FIXTURE_EXPORT void zeltavo_mls_dispatch(int32_t functionId, int64_t port, uint8_t* buffer, int32_t capacity,
                                         int32_t length) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    Recorded call{functionId, capacity, length, std::vector<uint8_t>(buffer, buffer + length),
                  s.pendingGrowth};
    s.pendingGrowth.clear();
    // The library owns the reference that a client operation carries and gives it back when done.
    const uint64_t client = isClientOperation(functionId) && length >= 8 ? readU64(buffer) : 0;
    std::free(buffer);
    --s.buffersLive;
    s.calls.push_back(std::move(call));

    Canned reply;
    if (s.replies.empty()) {
        const std::string text = "no canned reply";
        reply.bytes = {1, uint8_t(text.size()), 0, 0, 0};
        reply.bytes.insert(reply.bytes.end(), text.begin(), text.end());
    } else {
        reply = std::move(s.replies.front());
        s.replies.pop_front();
    }
    if (reply.hold) {
        s.held.push_back({port, std::move(reply), client});
        return;
    }
    const zeltavo_mls_post_fn fn = s.post;
    lock.unlock();
    if (fn)
        postLater(fn, {{port, std::move(reply), client}});
}

FIXTURE_EXPORT void zeltavo_mls_client_retain(void* client) {
    std::lock_guard lock(state().mutex);
    state().references[uint64_t(reinterpret_cast<uintptr_t>(client))] += 1;
}

FIXTURE_EXPORT void zeltavo_mls_client_release(void* client) {
    std::lock_guard lock(state().mutex);
    state().references[uint64_t(reinterpret_cast<uintptr_t>(client))] -= 1;
}

// Test controls.

FIXTURE_EXPORT void zeltavo_mls_fixture_reset(void) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.replies.clear();
    s.calls.clear();
    s.held.clear();
    s.references.clear();
}

FIXTURE_EXPORT void zeltavo_mls_fixture_push_reply(const uint8_t* bytes, int32_t length, int32_t messageType,
                                                   int32_t hold) {
    std::lock_guard lock(state().mutex);
    state().replies.push_back({std::vector<uint8_t>(bytes, bytes + length), messageType, hold != 0});
}

// Posts the held replies, last held first when `reverse`; gives how many.
FIXTURE_EXPORT int32_t zeltavo_mls_fixture_release_held(int32_t reverse) {
    State& s = state();
    std::unique_lock lock(s.mutex);
    std::vector<Held> held = std::move(s.held);
    s.held.clear();
    if (reverse)
        std::reverse(held.begin(), held.end());
    const zeltavo_mls_post_fn fn = s.post;
    lock.unlock();
    const auto count = int32_t(held.size());
    if (fn)
        postLater(fn, std::move(held));
    return count;
}

FIXTURE_EXPORT int32_t zeltavo_mls_fixture_call_count(void) {
    std::lock_guard lock(state().mutex);
    return int32_t(state().calls.size());
}

// Copies call `index`: its function id, capacity, used length, up to `outCapacity` argument bytes
// and up to `growthCapacity` capacities after each resize; gives the number of resizes.
FIXTURE_EXPORT int32_t zeltavo_mls_fixture_call(int32_t index, int32_t* functionId, int32_t* capacity,
                                                int32_t* length, uint8_t* out, int32_t outCapacity,
                                                int32_t* growth, int32_t growthCapacity) {
    std::lock_guard lock(state().mutex);
    const Recorded& c = state().calls.at(size_t(index));
    *functionId = c.functionId;
    *capacity = c.capacity;
    *length = c.length;
    std::memcpy(out, c.bytes.data(), std::min<size_t>(c.bytes.size(), size_t(outCapacity)));
    for (size_t i = 0; i < c.growth.size() && i < size_t(growthCapacity); ++i)
        growth[i] = c.growth[i];
    return int32_t(c.growth.size());
}

FIXTURE_EXPORT int64_t zeltavo_mls_fixture_references(uint64_t address) {
    std::lock_guard lock(state().mutex);
    const auto it = state().references.find(address);
    return it == state().references.end() ? 0 : it->second;
}

// Registrations, engine initialisations, shutdown-callback fetches, shutdown calls, live buffers.
FIXTURE_EXPORT void zeltavo_mls_fixture_lifecycle(int32_t* out) {
    std::lock_guard lock(state().mutex);
    out[0] = state().registrations;
    out[1] = state().engineInits;
    out[2] = state().shutdownFetches;
    out[3] = state().shutdowns;
    out[4] = state().buffersLive;
}
