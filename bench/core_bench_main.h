#pragma once

// The main of a benchmark without a window: an event loop for the app's coroutines, then the
// registered benchmarks.

#include <QCoreApplication>
#include <benchmark/benchmark.h>

namespace zeltavo::bench {

// The registered benchmarks, once the caller has made its application.
inline int runRegisteredBenchmarks(int& argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

inline int runCoreBenchmarks(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return runRegisteredBenchmarks(argc, argv);
}

} // namespace zeltavo::bench
