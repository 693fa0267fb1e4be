// The byte codec shared by App and the native library.

#include "zeltavo_mls/mls_wire_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace zeltavo::wire;

namespace {

using Bytes = std::vector<uint8_t>;

// Runs the given writing steps on a Writer over a fresh VectorSink and hands back the bytes the
// sink gathered. Each call starts with its own sink, so a table row holds just its own output.
template <typename F> Bytes written(F&& write) {
    VectorSink sink;
    Writer<VectorSink> w(sink);
    write(w);
    return sink.data;
}

// Each int is cut to its low eight bits. An empty list gives an empty vector, which serves below
// as input with nothing to read.
Bytes raw(std::initializer_list<int> values) {
    Bytes out;
    for (const int v : values)
        out.push_back(uint8_t(v));
    return out;
}

} // namespace

TEST(WireCodec, WritesValuesLittleEndianBackToBack) {
    struct Case {
        const char* what;
        Bytes bytes;
        Bytes expected;
    };
    // The i32 -2 is 0xFFFFFFFE in two's complement, so its low byte FE comes first. Text and byte
    // strings start with a four-byte length: an empty one still takes four bytes, and "abc" takes
    // seven.
    const Case cases[] = {
        {"i32 -2", written([](auto& w) { w.i32(-2); }), raw({0xFE, 0xFF, 0xFF, 0xFF})},
        {"u32", written([](auto& w) { w.u32(0x01020304); }), raw({4, 3, 2, 1})},
        {"u64", written([](auto& w) { w.u64(0x0102030405060708ull); }), raw({8, 7, 6, 5, 4, 3, 2, 1})},
        {"bools", written([](auto& w) {
             w.boolean(true);
             w.boolean(false);
         }),
         raw({1, 0})},
        {"empty byte string", written([](auto& w) { w.bytes(nullptr, 0); }), raw({0, 0, 0, 0})},
        {"three ASCII letters", written([](auto& w) { w.text("abc"); }), raw({3, 0, 0, 0, 'a', 'b', 'c'})},
        {"text length counts bytes", written([](auto& w) { w.text("\xC3\xA9"); }),
         raw({2, 0, 0, 0, 0xC3, 0xA9})},
        {"no padding between values", written([](auto& w) {
             // One byte for the flag and four for the number make five; aligning the u32 to four
             // bytes would make eight.
             w.boolean(true);
             w.u32(1);
         }),
         raw({1, 1, 0, 0, 0})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.bytes, c.expected);
    }
}

// The stream carries no type tags, so the reads must repeat the order of the writes.
TEST(WireCodec, ReadsWhatItWritesAndIgnoresTrailingBytes) {
    Bytes b = written([](auto& w) {
        w.i32(-7);
        w.u64(UINT64_MAX);
        w.text("h\xC3\xA9llo");
        w.count(2);
        // A true flag followed by a value is the layout optional() reads below: the flag says that
        // a value is present, then the callback reads it.
        w.boolean(true);
        w.bytes(std::vector<uint8_t>{9, 8});
    });
    // A byte beyond the last value raises no error and shows up as the one byte left in
    // remaining().
    b.push_back(0xAA);
    Reader r(b.data(), b.size());
    EXPECT_EQ(r.i32(), -7);
    EXPECT_EQ(r.u64(), UINT64_MAX);
    EXPECT_EQ(r.text(), "h\xC3\xA9llo");
    EXPECT_EQ(r.count(), 2);
    EXPECT_EQ(r.optional([](Reader& x) { return x.bytes().size(); }), 2u);
    EXPECT_EQ(r.remaining(), 1u);
}

TEST(WireCodec, AnyNonZeroByteIsTrue) {
    const Bytes b = raw({0, 1, 2, 0xFF});
    Reader r(b.data(), b.size());
    EXPECT_FALSE(r.boolean());
    EXPECT_TRUE(r.boolean());
    EXPECT_TRUE(r.boolean());
    EXPECT_TRUE(r.boolean());
}

TEST(WireCodec, RefusesShortNegativeAndMalformedInput) {
    struct Case {
        const char* what;
        Bytes bytes;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*read)(Reader&);
        WireError::Kind kind;
    };
    // The length 5 with two bytes behind it is truncated. FF FF FF FF reads as -1 and FE FF FF FF
    // as -2, and both must be refused as negative, not taken for huge unsigned lengths.
    const Case cases[] = {
        {"i32 of 3 bytes", raw({1, 2, 3}), [](Reader& r) { r.i32(); }, WireError::Kind::truncated},
        {"u64 of 7 bytes", raw({1, 2, 3, 4, 5, 6, 7}), [](Reader& r) { r.u64(); },
         WireError::Kind::truncated},
        {"bool of nothing", raw({}), [](Reader& r) { r.boolean(); }, WireError::Kind::truncated},
        {"bytes longer than the input", raw({5, 0, 0, 0, 1, 2}), [](Reader& r) { r.bytes(); },
         WireError::Kind::truncated},
        {"negative length", raw({0xFF, 0xFF, 0xFF, 0xFF}), [](Reader& r) { r.bytes(); },
         WireError::Kind::negativeLength},
        {"negative count", raw({0xFE, 0xFF, 0xFF, 0xFF}), [](Reader& r) { r.count(); },
         WireError::Kind::negativeLength},
        {"present optional without its value", raw({1}),
         [](Reader& r) { r.optional([](Reader& x) { return x.u32(); }); }, WireError::Kind::truncated},
        {"text not UTF-8", raw({2, 0, 0, 0, 0xC3, 0x28}), [](Reader& r) { r.text(); },
         WireError::Kind::invalidUtf8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reader r(c.bytes.data(), c.bytes.size());
        try {
            c.read(r);
            // Reached when the read did not throw; the failure is recorded and the loop goes on to
            // the next row.
            ADD_FAILURE() << "no error";
        } catch (const WireError& e) {
            EXPECT_EQ(e.kind(), c.kind) << e.what();
        }
    }
}

TEST(WireCodec, Utf8ValidationIsStrict) {
    struct Case {
        const char* what;
        std::string text;
        bool valid;
    };
    // C0 AF and E0 80 AF would both decode to U+002F, which fits in one byte, so the longer forms
    // are refused. ED A0 80 would be the surrogate U+D800. F4 8F BF BF is U+10FFFF, the last valid
    // code point, and F4 90 80 80 would be U+110000.
    const Case cases[] = {
        {"empty", "", true},
        {"ASCII", "abc", true},
        {"two bytes", "\xC3\xA9", true},
        {"three bytes", "\xE2\x82\xAC", true},
        {"four bytes", "\xF0\x9D\x84\x9E", true},
        {"highest code point", "\xF4\x8F\xBF\xBF", true},
        {"bad continuation", "\xC3\x28", false},
        {"lone continuation", "\x80", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut short", "\xE2\x82", false},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(isValidUtf8(c.text), c.valid);
    }
}
