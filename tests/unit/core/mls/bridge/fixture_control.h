#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace zeltavo::test::mls {

struct FixtureCall {
    int32_t functionId = 0;
    int32_t capacity = 0;
    int32_t length = 0;
    QByteArray bytes;
    QList<int32_t> growth; // the capacity after each resize
};

struct FixtureLifecycle {
    int32_t registrations = 0;
    int32_t engineInits = 0;
    int32_t shutdownFetches = 0;
    int32_t shutdowns = 0;
    int32_t buffersLive = 0;
};

// The test controls of the fixture library that the bridge has opened (the same loaded copy,
// looked up on first use).
class FixtureControl {
public:
    explicit FixtureControl(const char* path) : _path(path) {}

    void reset();
    void pushReply(const QByteArray& bytes, bool hold = false, int32_t messageType = 1);
    int32_t releaseHeld(bool reverse);
    int32_t callCount();
    FixtureCall call(int32_t index);
    FixtureCall lastCall() { return call(callCount() - 1); }
    int64_t references(uint64_t address);
    FixtureLifecycle lifecycle();

private:
    void* symbol(const char* name);
    const char* _path;
    void* _handle = nullptr;
};

} // namespace zeltavo::test::mls
