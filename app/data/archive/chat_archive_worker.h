#pragma once

#include "platform/on_worker.h"

namespace zeltavo::archive_detail {

// Tells the test probe, if one is set, that a heavy step runs on this thread.
void probe(const char* step);

using zeltavo::onWorker;

} // namespace zeltavo::archive_detail
