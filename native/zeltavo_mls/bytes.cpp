/*
 * Turns bytes into lowercase hex, high nibble first, so 0x4F becomes "4f".
 */
#include "bytes.h"

namespace zeltavo::native {

std::string toHex(ByteView v) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(v.size() * 2);
    for (const uint8_t b : v) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

} // namespace zeltavo::native
