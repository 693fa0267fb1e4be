#pragma once

#include "store.h"

#include <cstdint>
#include <memory>

// Reference-counted native clients. The app holds one reference per handle and hands the library
// one more per operation; every address coming from the app is checked against the live clients,
// so a stale or forged address fails its call instead of touching freed memory.
namespace zeltavo::native::clients {

struct Client {
    std::shared_ptr<Store> store;
    int64_t references = 1;
};

// A new client holding one reference (the one handed to the app).
Client* create(std::shared_ptr<Store> store);
// The live client at `address`, or null.
Client* find(uint64_t address);
void retain(void* address);
void release(void* address);
void counters(int64_t* liveClients, int64_t* liveReferences);

} // namespace zeltavo::native::clients
