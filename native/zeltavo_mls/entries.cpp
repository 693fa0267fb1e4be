// The exported C entries of libzeltavo_mls.

#include "clients.h"
#include "operations.h"
#include "worker_pool.h"
#include "zeltavo_mls/mls_abi.h"

#include <atomic>
#include <cstdlib>
#include <memory>

#define ZELTAVO_MLS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace zeltavo;
using namespace zeltavo::native;

// Written by the exported calls and read in postReply, possibly on another thread, hence atomic.
// While it is null, replies are dropped.
std::atomic<zeltavo_mls_post_fn> g_post{nullptr};

// One dispatched call; owns the argument buffer until the call has run (or was dropped).
struct Call {
    int32_t functionId;
    int64_t port;
    uint8_t* buffer;
    int32_t capacity;
    int32_t length;

    Call(int32_t id, int64_t replyPort, uint8_t* data, int32_t cap, int32_t used)
        : functionId(id), port(replyPort), buffer(data), capacity(cap), length(used) {}
    // A copy would free the same buffer twice.
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    ~Call() { std::free(buffer); }
};

void postReply(int64_t port, const Bytes& reply) {
    // Loaded once, so a shutdown that clears the pointer after the test cannot turn the call below
    // into a call through null.
    const zeltavo_mls_post_fn post = g_post.load();
    if (!post)
        return;
    const zeltavo_mls_message message{ZELTAVO_MLS_MESSAGE_BYTES, int64_t(reply.size()), reply.data()};
    // A false answer means the port's owner is gone; the reply is simply dropped.
    (void)post(port, &message);
}

void runCall(Call& call) {
    Bytes reply;
    // A null buffer is refused even with length 0, and the used length must fit the capacity: 10
    // used of 8 gives an error reply, so the caller still gets an answer.
    if (!call.buffer || call.length < 0 || call.length > call.capacity) {
        const std::string text = "malformed arguments: invalid argument buffer";
        reply = {uint8_t(mlsabi::Action::error)};
        append(reply, encode([&](Writer& w) { w.text(text); }));
    } else {
        reply = execute(call.functionId, ByteView(call.buffer, size_t(call.length)));
    }
    // The buffer goes as soon as the reply is built; the null keeps the destructor from freeing it
    // again.
    std::free(call.buffer);
    call.buffer = nullptr;
    postReply(call.port, reply);
}

void shutdown(void*) {
    // The pool stops before the pointer is cleared, so a call that finishes during the pool's
    // shutdown can still post its reply.
    WorkerPool::instance().shutdown();
    g_post.store(nullptr);
}

} // namespace

ZELTAVO_MLS_EXPORT int32_t zeltavo_mls_content_hash(void) {
    return mlsabi::kContentHash;
}

ZELTAVO_MLS_EXPORT void zeltavo_mls_register_post(zeltavo_mls_post_fn post) {
    g_post.store(post);
}

ZELTAVO_MLS_EXPORT intptr_t zeltavo_mls_init_engine_api(const zeltavo_mls_engine_api* api) {
    if (!api || api->major != mlsabi::kEngineApiMajor)
        return -1;
    zeltavo_mls_post_fn expected = nullptr;
    // Installs api->post only when none is set: a function registered earlier stays in place, and
    // the answer is 0 either way.
    g_post.compare_exchange_strong(expected, api->post);
    return 0;
}

ZELTAVO_MLS_EXPORT zeltavo_mls_shutdown_fn zeltavo_mls_shutdown_callback(void) {
    return &shutdown;
}

ZELTAVO_MLS_EXPORT uint8_t* zeltavo_mls_bytes_new(int32_t length) {
    if (length < 0)
        return nullptr;
    // Asks for at least 1 byte, because malloc(0) may return null and null has to mean failure
    // here.
    return static_cast<uint8_t*>(std::malloc(size_t(length > 0 ? length : 1)));
}

// When this returns null, the old buffer is untouched and still belongs to the caller.
ZELTAVO_MLS_EXPORT uint8_t* zeltavo_mls_bytes_resize(uint8_t* buffer, int32_t /*oldLength*/,
                                                     int32_t newLength) {
    if (newLength < 0)
        return nullptr;
    return static_cast<uint8_t*>(std::realloc(buffer, size_t(newLength > 0 ? newLength : 1)));
}

ZELTAVO_MLS_EXPORT void zeltavo_mls_dispatch(int32_t functionId, int64_t replyPort, uint8_t* buffer,
                                             int32_t capacity, int32_t length) {
    // Takes over the buffer, so the caller must not use or free it afterwards. Call cannot be
    // copied, so the task shares it, and a task dropped without running still frees the buffer.
    auto call = std::make_shared<Call>(functionId, replyPort, buffer, capacity, length);
    WorkerPool::instance().submit([call] { runCall(*call); });
}

ZELTAVO_MLS_EXPORT void zeltavo_mls_client_retain(void* client) {
    clients::retain(client);
}

ZELTAVO_MLS_EXPORT void zeltavo_mls_client_release(void* client) {
    clients::release(client);
}

ZELTAVO_MLS_EXPORT void zeltavo_mls_test_counters(int64_t* liveClients, int64_t* liveReferences) {
    clients::counters(liveClients, liveReferences);
}
