#pragma once

#include "platform/on_worker.h"

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

namespace zeltavo::archive_detail {

// Tells the test probe, if one is set, that a heavy step runs on this thread.
void probe(const char* step);

using zeltavo::onWorker;

// One blob being sealed: the archive's UTF-8 fed in pieces (cut anywhere), compressed and
// encrypted as it comes; used from one thread at a time.
class Sealer {
public:
    // Throws RangeError for a key that is not 32 bytes.
    explicit Sealer(const QByteArray& key);
    ~Sealer();
    Sealer(const Sealer&) = delete;
    Sealer& operator=(const Sealer&) = delete;

    void feed(QByteArrayView utf8);
    // The blob; the sealer is spent.
    QByteArray finish();

private:
    struct State;
    std::unique_ptr<State> _state;
};

// A sealer that the archive's writer hands full pieces to from any thread; they are sealed in
// order on the pool while the writer goes on. The writer waits only while several pieces are
// still waiting, so that the archive is never held whole.
class SealingPipe : public std::enable_shared_from_this<SealingPipe> {
public:
    static std::shared_ptr<SealingPipe> create(const QByteArray& key);
    ~SealingPipe();

    // `mayWait` false never blocks (for the calling thread).
    void push(QByteArray piece, bool mayWait);
    // Waits for the pieces pushed so far and gives the blob, or rethrows what sealing threw. Blocks:
    // for a worker thread.
    QByteArray finish();

private:
    struct State;
    explicit SealingPipe(const QByteArray& key);
    void _drain();
    std::unique_ptr<State> _state;
};

} // namespace zeltavo::archive_detail
