#pragma once

// The C boundary between App and the native MLS library. Both sides compile this header, so the
// entry names, their signatures, the message object and the function ids cannot drift apart.
// Plain C types only: no Qt, no standard library beyond <cstdint>.

#include <cstdint>

extern "C" {

// What the library posts to a reply port. Only `bytes` messages carry a reply; any other type is
// a malformed reply that fails its call.
enum zeltavo_mls_message_type : int32_t {
    ZELTAVO_MLS_MESSAGE_NULL = 0,
    ZELTAVO_MLS_MESSAGE_BYTES = 1,
};

struct zeltavo_mls_message {
    int32_t type;         // a zeltavo_mls_message_type
    int64_t length;       // number of bytes at `bytes`
    const uint8_t* bytes; // owned by the library; the receiver copies what it keeps
};

// Posts one message to a reply port from any thread; false when the port's owner is gone.
typedef bool (*zeltavo_mls_post_fn)(int64_t port, const zeltavo_mls_message* message);

// The event loop's native interface table, handed over once at initialisation.
struct zeltavo_mls_engine_api {
    int32_t major;
    int32_t minor;
    zeltavo_mls_post_fn post;
};

typedef void (*zeltavo_mls_shutdown_fn)(void*);

typedef int32_t (*zeltavo_mls_content_hash_entry)(void);
typedef void (*zeltavo_mls_register_post_entry)(zeltavo_mls_post_fn post);
typedef intptr_t (*zeltavo_mls_init_engine_api_entry)(const zeltavo_mls_engine_api* api);
typedef zeltavo_mls_shutdown_fn (*zeltavo_mls_shutdown_callback_entry)(void);
typedef uint8_t* (*zeltavo_mls_bytes_new_entry)(int32_t length);
typedef uint8_t* (*zeltavo_mls_bytes_resize_entry)(uint8_t* buffer, int32_t oldLength, int32_t newLength);
typedef void (*zeltavo_mls_dispatch_entry)(int32_t functionId, int64_t replyPort, uint8_t* buffer,
                                           int32_t capacity, int32_t length);
typedef void (*zeltavo_mls_client_entry)(void* client);

// Test-only: live native clients and the references held on them, across the process.
typedef void (*zeltavo_mls_test_counters_entry)(int64_t* liveClients, int64_t* liveReferences);

} // extern "C"

namespace zeltavo::mlsabi {

inline constexpr int32_t kContentHash = 1488640037;
inline constexpr int32_t kEngineApiMajor = 1;
inline constexpr int32_t kEngineApiMinor = 0;
inline constexpr int32_t kInitialBufferLength = 8;

inline constexpr char kEntryContentHash[] = "zeltavo_mls_content_hash";
inline constexpr char kEntryRegisterPost[] = "zeltavo_mls_register_post";
inline constexpr char kEntryInitEngineApi[] = "zeltavo_mls_init_engine_api";
inline constexpr char kEntryShutdownCallback[] = "zeltavo_mls_shutdown_callback";
inline constexpr char kEntryBytesNew[] = "zeltavo_mls_bytes_new";
inline constexpr char kEntryBytesResize[] = "zeltavo_mls_bytes_resize";
inline constexpr char kEntryDispatch[] = "zeltavo_mls_dispatch";
inline constexpr char kEntryClientRetain[] = "zeltavo_mls_client_retain";
inline constexpr char kEntryClientRelease[] = "zeltavo_mls_client_release";
inline constexpr char kEntryTestCounters[] = "zeltavo_mls_test_counters";

// Reply action byte.
enum class Action : uint8_t { success = 0, error = 1, endOfStream = 2, panic = 3 };

// Function ids of the operations; 7, 9, 11, 17 and 21 are never sent.
enum class FunctionId : int32_t {
    addMember = 1,
    clearPending = 2,
    createGroup = 3,
    createKeyPackage = 4,
    deleteGroup = 5,
    encrypt = 6,
    exportSigningKeypair = 8,
    hasGroup = 10,
    joinGroup = 12,
    keyPackageInfo = 13,
    listMembers = 14,
    mergePending = 15,
    open = 16,
    openSealed = 18,
    processIncoming = 19,
    removeMember = 20,
    sign = 22,
    signingPublicKey = 23,
    quizKeypair = 24,
    quizNormalize = 25,
    quizOpen = 26,
    quizSeal = 27,
    // Makes durable what processIncoming read of a group (arguments: client, group id).
    persistReads = 28,
};

// IncomingKind wire indexes.
inline constexpr int32_t kIncomingApplication = 0;
inline constexpr int32_t kIncomingHandshake = 1;
inline constexpr int32_t kIncomingOwn = 2;
inline constexpr int32_t kIncomingRejectedExternalJoin = 3;

} // namespace zeltavo::mlsabi
