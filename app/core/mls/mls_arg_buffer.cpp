/*
 * Collects a native call's arguments in memory that the library's own functions allocate and
 * resize. Each write first makes room and then appends, and the fields change only after a resize
 * has succeeded.
 */
#include "core/mls/mls_arg_buffer.h"

#include "core/mls/mls_errors.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zeltavo {

MlsArgBuffer::MlsArgBuffer(zeltavo_mls_bytes_new_entry bytesNew, zeltavo_mls_bytes_resize_entry bytesResize)
    : _resize(bytesResize) {
    _data = bytesNew(mlsabi::kInitialBufferLength);
    if (!_data)
        throw MlsLibraryError(
            QStringLiteral("The native MLS library could not allocate an argument buffer."));
    _capacity = mlsabi::kInitialBufferLength;
}

void MlsArgBuffer::write(const uint8_t* p, size_t n) {
    constexpr int64_t limit = std::numeric_limits<int32_t>::max();
    const int64_t needed = int64_t(_length) + int64_t(n);
    if (needed > limit)
        throw RangeError(QStringLiteral("The arguments of a native MLS call exceed 2 GiB."));
    // Equality grows too: with capacity 8, a write that brings the length to 8 asks for max(8, 16)
    // = 16. The 64-bit sums keep the doubling from overflowing before it is cut to the limit.
    if (needed >= _capacity) {
        const int32_t grown =
            int32_t(std::min<int64_t>(limit, std::max<int64_t>(needed, 2 * int64_t(_capacity))));
        uint8_t* moved = _resize(_data, _capacity, grown);
        if (!moved)
            throw MlsLibraryError(
                QStringLiteral("The native MLS library could not grow an argument buffer."));
        _data = moved;
        _capacity = grown;
    }
    // memcpy must not be given a null pointer, even for zero bytes.
    if (n > 0)
        std::memcpy(_data + _length, p, n);
    _length = int32_t(needed);
}

} // namespace zeltavo
