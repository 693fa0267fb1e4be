#pragma once

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

namespace zeltavo {

// Asks for a room's verified member ids with at most one request in flight: asks made while
// one runs are folded into a single follow-up, so a burst of changes costs two requests and an
// older answer can never land after a newer one. A failed request leaves the last ids shown.
class VerifiedIdsLoader {
public:
    using Fetch = std::function<QCoro::Task<QSet<QString>>()>;
    using Apply = std::function<void(const QSet<QString>&)>;

    VerifiedIdsLoader(Fetch fetch, Apply apply);
    ~VerifiedIdsLoader();
    VerifiedIdsLoader(const VerifiedIdsLoader&) = delete;
    VerifiedIdsLoader& operator=(const VerifiedIdsLoader&) = delete;

    void request();
    bool inFlight() const;
    // Requests started so far.
    int started() const;

private:
    struct State;
    static QCoro::Task<> run(std::shared_ptr<State> state);
    std::shared_ptr<State> _state;
};

} // namespace zeltavo
