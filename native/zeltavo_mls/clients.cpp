/*
 * Tracks live clients in one mutex-guarded set and counts references per client and in total.
 * Addresses are looked up in the set before they are dereferenced, and the last release removes
 * the client before deleting it.
 */
#include "clients.h"

#include <mutex>
#include <unordered_set>

namespace zeltavo::native::clients {

namespace {

struct Registry {
    std::mutex mutex;
    std::unordered_set<Client*> live;
    // Sum of the references of all live clients, changed under the same lock as each client's own
    // count.
    int64_t references = 0;
};

// Leaked: workers and late releases may outlive static destruction.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

} // namespace

Client* create(std::shared_ptr<Store> store) {
    auto* client = new Client{std::move(store), 1};
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.live.insert(client);
    r.references += 1;
    return client;
}

// Takes no reference: the pointer stays valid only while someone else holds one.
Client* find(uint64_t address) {
    auto* client = reinterpret_cast<Client*>(static_cast<uintptr_t>(address));
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.live.count(client) ? client : nullptr;
}

void retain(void* address) {
    auto* client = static_cast<Client*>(address);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (!r.live.count(client))
        return;
    client->references += 1;
    r.references += 1;
}

void release(void* address) {
    auto* client = static_cast<Client*>(address);
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        if (!r.live.count(client))
            return;
        r.references -= 1;
        if (--client->references > 0)
            return;
        r.live.erase(client);
    }
    // Already out of the set, so find and retain cannot reach it; deleting after the lock keeps
    // the Store's teardown from blocking the registry.
    delete client;
}

void counters(int64_t* liveClients, int64_t* liveReferences) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (liveClients)
        *liveClients = int64_t(r.live.size());
    if (liveReferences)
        *liveReferences = r.references;
}

} // namespace zeltavo::native::clients
