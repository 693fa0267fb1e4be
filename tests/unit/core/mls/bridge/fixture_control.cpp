/*
 * Steers the fixture library by calling its exported control functions by name and turning their
 * plain C results into Qt containers and structs. The name lookup keeps one handle to the copy
 * that is already loaded, so replies queued here and calls read back belong to the same state the
 * bridge uses. The library must therefore be loaded before the first control call.
 */
#include "fixture_control.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

namespace zeltavo::test::mls {

void* FixtureControl::symbol(const char* name) {
    // RTLD_NOLOAD only finds a loaded library. A failed try leaves the handle null, so a later
    // call tries again.
    if (!_handle)
        _handle = dlopen(_path, RTLD_NOW | RTLD_NOLOAD);
    if (!_handle)
        throw std::runtime_error(std::string("fixture library is not loaded: ") + _path);
    void* s = dlsym(_handle, name);
    if (!s)
        throw std::runtime_error(std::string("fixture library lacks ") + name);
    return s;
}

void FixtureControl::reset() {
    reinterpret_cast<void (*)()>(symbol("zeltavo_mls_fixture_reset"))();
}

void FixtureControl::pushReply(const QByteArray& bytes, bool hold, int32_t messageType) {
    reinterpret_cast<void (*)(const uint8_t*, int32_t, int32_t, int32_t)>(
        symbol("zeltavo_mls_fixture_push_reply"))(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                                  int32_t(bytes.size()), messageType, hold ? 1 : 0);
}

int32_t FixtureControl::releaseHeld(bool reverse) {
    return reinterpret_cast<int32_t (*)(int32_t)>(symbol("zeltavo_mls_fixture_release_held"))(reverse ? 1
                                                                                                      : 0);
}

int32_t FixtureControl::callCount() {
    return reinterpret_cast<int32_t (*)()>(symbol("zeltavo_mls_fixture_call_count"))();
}

FixtureCall FixtureControl::call(int32_t index) {
    using Fn = int32_t (*)(int32_t, int32_t*, int32_t*, int32_t*, uint8_t*, int32_t, int32_t*, int32_t);
    FixtureCall c;
    QByteArray bytes(1 << 16, '\0');
    int32_t growth[32] = {};
    const int32_t resizes = reinterpret_cast<Fn>(symbol("zeltavo_mls_fixture_call"))(
        index, &c.functionId, &c.capacity, &c.length, reinterpret_cast<uint8_t*>(bytes.data()),
        int32_t(bytes.size()), growth, 32);
    // The length is the full one even if the copy was cut at 65536 bytes; left() then gives the
    // whole buffer.
    c.bytes = bytes.left(c.length);
    // The count covers all resizes, but at most 32 were copied: 40 resizes give 32 entries.
    for (int32_t i = 0; i < resizes && i < 32; ++i)
        c.growth.append(growth[i]);
    return c;
}

int64_t FixtureControl::references(uint64_t address) {
    return reinterpret_cast<int64_t (*)(uint64_t)>(symbol("zeltavo_mls_fixture_references"))(address);
}

FixtureLifecycle FixtureControl::lifecycle() {
    int32_t out[5] = {};
    reinterpret_cast<void (*)(int32_t*)>(symbol("zeltavo_mls_fixture_lifecycle"))(out);
    return {out[0], out[1], out[2], out[3], out[4]};
}

} // namespace zeltavo::test::mls
