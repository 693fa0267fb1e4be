/*
 * Turns C++ values into a flat byte message and back. Writer hands each value to a sink, and
 * Reader walks a buffer it does not own, moving one shared position forward with every read.
 * Nothing in the bytes says what a value is, so the reading side must ask for the same types in
 * the same order as they were written. Reader methods get their bytes through take, which checks
 * bounds, and bad input surfaces as a WireError.
 */
#pragma once

// The byte codec of the MLS bridge, shared by App and the native library: values back to back,
// little-endian, no tags, no padding. Standard C++ only, so the library needs no Qt.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zeltavo::wire {

class WireError : public std::runtime_error {
public:
    // Reader throws the first three kinds, for bad input; Writer throws outOfRange, for a value
    // too long to encode.
    enum class Kind { truncated, negativeLength, invalidUtf8, outOfRange };
    WireError(Kind kind, const std::string& message) : std::runtime_error(message), _kind(kind) {}
    Kind kind() const { return _kind; }

private:
    Kind _kind;
};

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
inline bool isValidUtf8(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        const uint8_t c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Lead byte: number of continuation bytes, smallest code point of that length, payload bits.
        struct Lead {
            size_t extra;
            uint32_t min;
            uint32_t bits;
        };
        Lead lead{};
        if ((c & 0xE0) == 0xC0)
            lead = {1, 0x80, uint32_t(c & 0x1F)};
        else if ((c & 0xF0) == 0xE0)
            lead = {2, 0x800, uint32_t(c & 0x0F)};
        else if ((c & 0xF8) == 0xF0)
            lead = {3, 0x10000, uint32_t(c & 0x07)};
        else
            return false;
        const size_t extra = lead.extra;
        uint32_t cp = lead.bits;
        // n - i counts the lead byte too, hence <=. With E2 82 at the end of the text, n - i is 2
        // and extra is 2, so the cut sequence is refused before the loop can read past the buffer.
        if (n - i <= extra)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            const uint8_t cc = p[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80.
        if (cp < lead.min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

inline bool isValidUtf8(std::string_view s) {
    return isValidUtf8(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

// The buffer must outlive the Reader and every span or string_view taken from it. A failed read
// may already have consumed a length prefix, so it cannot simply be retried.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : _data(data), _size(size) {}
    explicit Reader(std::span<const uint8_t> data) : Reader(data.data(), data.size()) {}

    int32_t i32() { return static_cast<int32_t>(u32()); }
    uint32_t u32() {
        const uint8_t* p = take(4, "a 32-bit integer");
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    }
    uint64_t u64() {
        const uint8_t* p = take(8, "a 64-bit integer");
        uint64_t v = 0;
        for (int k = 7; k >= 0; --k)
            v = (v << 8) | p[k];
        return v;
    }
    bool boolean() { return *take(1, "a bool") != 0; }

    std::span<const uint8_t> bytes() {
        const int32_t n = i32();
        if (n < 0)
            throw WireError(WireError::Kind::negativeLength, "negative length " + std::to_string(n));
        return {take(static_cast<size_t>(n), "a byte string"), static_cast<size_t>(n)};
    }
    std::string_view text() {
        const std::span<const uint8_t> b = bytes();
        if (!isValidUtf8(b.data(), b.size()))
            throw WireError(WireError::Kind::invalidUtf8, "text is not valid UTF-8");
        return {reinterpret_cast<const char*>(b.data()), b.size()};
    }
    // A list's item count.
    int32_t count() {
        // Only the sign is checked, so the count does not prove that so many items follow.
        const int32_t n = i32();
        if (n < 0)
            throw WireError(WireError::Kind::negativeLength, "negative count " + std::to_string(n));
        return n;
    }
    template <typename F> auto optional(F&& read) -> std::optional<decltype(read(*this))> {
        if (!boolean())
            return std::nullopt;
        return read(*this);
    }

    size_t position() const { return _pos; }
    size_t remaining() const { return _size - _pos; }

private:
    const uint8_t* take(size_t n, const char* what) {
        // _pos never exceeds _size, so the subtraction cannot wrap, whereas _pos + n could
        // overflow.
        if (n > _size - _pos)
            throw WireError(WireError::Kind::truncated, std::string("message ends inside ") + what);
        const uint8_t* p = _data + _pos;
        _pos += n;
        return p;
    }

    const uint8_t* _data;
    size_t _size;
    size_t _pos = 0;
};

// `Sink` provides `void write(const uint8_t* p, size_t n)`; every value is one or two writes.
template <typename Sink> class Writer {
public:
    explicit Writer(Sink& sink) : _sink(sink) {}

    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void u32(uint32_t v) {
        const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        _sink.write(b, 4);
    }
    void u64(uint64_t v) {
        uint8_t b[8];
        for (int k = 0; k < 8; ++k)
            b[k] = uint8_t(v >> (8 * k));
        _sink.write(b, 8);
    }
    void boolean(bool v) {
        const uint8_t b = v ? 1 : 0;
        _sink.write(&b, 1);
    }
    void bytes(const void* data, size_t n) {
        // The prefix is a signed 32-bit integer, so a longer string would read back as a negative
        // length. Checking first leaves the sink untouched on a throw.
        if (n > size_t(std::numeric_limits<int32_t>::max()))
            throw WireError(WireError::Kind::outOfRange, "byte string too long for the codec");
        i32(static_cast<int32_t>(n));
        if (n > 0)
            _sink.write(static_cast<const uint8_t*>(data), n);
    }
    void bytes(std::span<const uint8_t> b) { bytes(b.data(), b.size()); }
    // Callers must pass valid UTF-8: nothing is checked here, and Reader::text refuses anything
    // else.
    void text(std::string_view s) { bytes(s.data(), s.size()); }
    void count(size_t n) {
        if (n > size_t(std::numeric_limits<int32_t>::max()))
            throw WireError(WireError::Kind::outOfRange, "list too long for the codec");
        i32(static_cast<int32_t>(n));
    }

private:
    Sink& _sink;
};

struct VectorSink {
    std::vector<uint8_t> data;
    // p must not point into data itself, since insert may reallocate it.
    void write(const uint8_t* p, size_t n) { data.insert(data.end(), p, p + n); }
};

} // namespace zeltavo::wire
