#pragma once

#include "zeltavo_mls/mls_abi.h"

#include <cstddef>
#include <cstdint>

namespace zeltavo {

// The argument buffer of one native call, allocated by the library and written in place. It
// starts at 8 bytes and grows as soon as a write would make the used length reach the capacity,
// to the larger of what is needed and twice the old capacity. Once dispatched it belongs to the
// library, which frees it.
class MlsArgBuffer {
public:
    MlsArgBuffer(zeltavo_mls_bytes_new_entry bytesNew, zeltavo_mls_bytes_resize_entry bytesResize);
    MlsArgBuffer(const MlsArgBuffer&) = delete;
    MlsArgBuffer& operator=(const MlsArgBuffer&) = delete;

    // The sink of the wire writer.
    void write(const uint8_t* p, size_t n);

    uint8_t* data() const { return _data; }
    int32_t capacity() const { return _capacity; }
    int32_t length() const { return _length; }

private:
    zeltavo_mls_bytes_resize_entry _resize;
    uint8_t* _data = nullptr;
    int32_t _capacity = 0;
    int32_t _length = 0;
};

} // namespace zeltavo
