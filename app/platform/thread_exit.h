#pragma once

#include <chrono>

namespace zeltavo {

// Qt runs its threads detached: once a finished QThread's wait() has returned, the system thread
// still runs its thread-local clean-up. A process that exits meanwhile runs its static destructors
// beside that clean-up, which can free the same memory twice. This ends the global pool's threads
// and waits, at most `cap`, until no pool or database thread is left. Call it once everything
// that owns a database is gone, before the application object goes.
void awaitEndedThreads(std::chrono::milliseconds cap = std::chrono::seconds(2));

// How many of the process's threads are pool or database threads (0 where the system doesn't say).
int endingThreadCount();

} // namespace zeltavo
