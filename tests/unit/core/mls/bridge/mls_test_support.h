#pragma once

#include "core/mls/mls_bridge.h"
#include "core/mls/mls_library_locator.h"
#include "run_task.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <functional>

namespace zeltavo::test::mls {

// Wire values for hand-built replies and expected arguments.
inline QByteArray le32(int32_t v) {
    QByteArray b(4, '\0');
    for (int k = 0; k < 4; ++k)
        b[k] = char(uint32_t(v) >> (8 * k));
    return b;
}
inline QByteArray le64(uint64_t v) {
    QByteArray b(8, '\0');
    for (int k = 0; k < 8; ++k)
        b[k] = char(v >> (8 * k));
    return b;
}
inline QByteArray bstr(const QByteArray& bytes) {
    return le32(int32_t(bytes.size())) + bytes;
}
inline QByteArray flag(bool present) {
    return QByteArray(1, present ? '\1' : '\0');
}
inline QByteArray reply(uint8_t action, const QByteArray& payload = {}) {
    return QByteArray(1, char(action)) + payload;
}

// Points the bridge at `dir` and initialises it.
inline void initBridgeFrom(const char* dir) {
    qputenv(MlsLibraryLocator::directoryVariable, QByteArray(dir));
    runTask(MlsBridge::init());
}

// Once per process: every test of a suite shares the one-time initialisation.
inline void ensureBridgeFrom(const char* dir) {
    if (!MlsBridge::isInitialised())
        initBridgeFrom(dir);
}

// The failure of `run` as the given exception type, with its message; fails the test otherwise.
template <typename E> QString failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (const E& e) {
        return e.message();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "unexpected exception type: " << e.what();
        return {};
    }
    ADD_FAILURE() << "no exception";
    return {};
}

} // namespace zeltavo::test::mls
