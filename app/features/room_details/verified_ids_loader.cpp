/*
 * Runs the fetch-and-apply loop on state shared by the loader and its coroutine, so a fetch still
 * pending can outlive the loader. A request starts the loop or, if it is running, only sets again.
 * The destructor sets gone, which the loop tests after its await.
 */
#include "features/room_details/verified_ids_loader.h"

namespace zeltavo {

struct VerifiedIdsLoader::State {
    Fetch fetch;
    Apply apply;
    bool running = false;
    bool again = false;
    bool gone = false;
    int started = 0;
};

VerifiedIdsLoader::VerifiedIdsLoader(Fetch fetch, Apply apply) : _state(std::make_shared<State>()) {
    _state->fetch = std::move(fetch);
    _state->apply = std::move(apply);
}

VerifiedIdsLoader::~VerifiedIdsLoader() {
    _state->gone = true;
    _state->apply = nullptr;
}

void VerifiedIdsLoader::request() {
    if (_state->running) {
        _state->again = true;
        return;
    }
    auto running = run(_state);
    Q_UNUSED(running);
}

bool VerifiedIdsLoader::inFlight() const {
    return _state->running;
}

int VerifiedIdsLoader::started() const {
    return _state->started;
}

QCoro::Task<> VerifiedIdsLoader::run(std::shared_ptr<State> state) {
    state->running = true;
    do {
        // Cleared before the fetch, so a request that arrives during the await is still seen by
        // the loop condition.
        state->again = false;
        ++state->started;
        try {
            auto fetching = state->fetch();
            const QSet<QString> ids = co_await std::move(fetching);
            // apply is already null once the loader is gone, so calling it here would throw.
            if (state->gone)
                break;
            state->apply(ids);
        } catch (...) {
            // the marks stay as they were
        }
    } while (!state->gone && state->again);
    state->running = false;
}

} // namespace zeltavo
