#include "core/base64.h"

#include <QString>

#include <gtest/gtest.h>

#include <optional>

using namespace zeltavo;

namespace {

struct Case {
    const char16_t* text;
    Base64Alphabet alphabet;
    std::optional<QByteArray> bytes; // none: refused
};

constexpr Base64Alphabet standard = Base64Alphabet::standard;
constexpr Base64Alphabet url = Base64Alphabet::url;

} // namespace

TEST(DecodeBase64, OnlyTheAlphabetWithPaddingNoneOrExact) {
    const Case cases[] = {
        {u"", standard, QByteArray()},
        {u"SGk=", standard, QByteArray("Hi")},
        {u"SGk", standard, QByteArray("Hi")}, // padding may be left out
        {u"SA==", standard, QByteArray("H")},
        {u"SA", standard, QByteArray("H")},
        {u"SG", url, QByteArray("H")},
        {u"SGk/", standard, QByteArray("Hi?")},
        {u"+/+/", standard, QByteArray("\xfb\xff\xbf")},
        {u"-_-_", url, QByteArray("\xfb\xff\xbf")},
        {u"SGk_", url, QByteArray("Hi?")},
        // the other alphabet's characters
        {u"-_-_", standard, std::nullopt},
        {u"+/+/", url, std::nullopt},
        {u"SGk/", url, std::nullopt},
        // a lone character past a group of four carries no byte
        {u"S", standard, std::nullopt},
        {u"SGk_S", url, std::nullopt},
        {u"S===", standard, std::nullopt},
        // padding: only at the end, and exactly what fills the last group
        {u"SA=", standard, std::nullopt},
        {u"SA===", standard, std::nullopt},
        {u"SGk==", standard, std::nullopt},
        {u"SGs=SGs=", standard, std::nullopt},
        {u"SA=A", standard, std::nullopt},
        {u"=", standard, std::nullopt},
        {u"====", standard, std::nullopt},
        // white space, other characters, and characters outside Latin-1 or ASCII
        {u"SG k", standard, std::nullopt},
        {u"SGk=\n", standard, std::nullopt},
        {u" SGk", standard, std::nullopt},
        {u"SGk\u00e9", standard, std::nullopt},
        {u"SGk\u0130", standard, std::nullopt}, // not made "?" or folded to a letter
        {u"SG%6B", url, std::nullopt},
    };
    for (const Case& c : cases) {
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(decodeBase64(text, c.alphabet), c.bytes)
            << text.toStdString() << (c.alphabet == url ? " (url)" : " (standard)");
    }
}
