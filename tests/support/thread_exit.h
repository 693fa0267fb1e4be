#pragma once

#include <chrono>

namespace zeltavo::test {

// Qt runs its threads detached: once a finished QThread's wait() has returned, the system thread
// still runs its thread-local clean-up. A test process that exits meanwhile runs its static
// destructors beside that clean-up, which can free the same memory twice. This ends the global
// pool's threads and waits until no pool or database thread is left, or until their number has
// stayed the same for `settled` (threads that live to the process's end, like Qt's own lookup
// pool, are not waited for), at most `cap`. Call it once everything that owns a database is gone.
void awaitEndedThreads(std::chrono::milliseconds settled = std::chrono::milliseconds(100),
                       std::chrono::milliseconds cap = std::chrono::seconds(2));

} // namespace zeltavo::test
