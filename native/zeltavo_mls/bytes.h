/*
 * Small helpers for copying, viewing, joining, comparing and encoding byte strings.
 */
#pragma once

#include "zeltavo_mls/mls_wire_codec.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zeltavo::native {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;
using Writer = wire::Writer<wire::VectorSink>;

inline Bytes toBytes(ByteView v) {
    return Bytes(v.begin(), v.end());
}
inline Bytes toBytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
// Borrows the characters without copying, so the string must outlive the view.
inline ByteView view(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline void append(Bytes& out, ByteView more) {
    out.insert(out.end(), more.begin(), more.end());
}
inline void append(Bytes& out, std::string_view more) {
    append(out, view(more));
}

// Can stop at the first difference; crypto::constantTimeEqual is the comparison whose time does
// not depend on the content.
inline bool equal(ByteView a, ByteView b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

std::string toHex(ByteView v);

// Builds a value with the wire writer.
template <typename F> Bytes encode(F&& write) {
    wire::VectorSink sink;
    Writer w(sink);
    write(w);
    // A member is not moved implicitly on return; without std::move the buffer would be copied.
    return std::move(sink.data);
}

} // namespace zeltavo::native
