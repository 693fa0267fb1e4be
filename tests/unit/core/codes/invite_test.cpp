/*
 * Checks how room, bind and device link codes, and the backup key beside a link code, are pulled
 * out of free text. Rows of input and expected result run through a loop that prints the input
 * when a row fails. The fixture pins the invite host before a test and clears it afterwards, since
 * "/r/" and "/b/" web links are recognised by that host. A room code may also stand bare in the
 * text, while bind and link codes need their prefix.
 */
#include "core/config.h"
#include "core/invite.h"

#include <gtest/gtest.h>

#include <optional>

using namespace zeltavo;

namespace {

// The extractors read the invite host on every call; pin it so the cases do not depend on the
// build's configured value.
class InviteCodes : public ::testing::Test {
protected:
    void SetUp() override { Config::overrideInviteHostForTesting(QStringLiteral("zeltavo.app")); }
    // The override is shared by the whole program, so it is removed here; this also undoes a host
    // that a test set for itself.
    void TearDown() override { Config::overrideInviteHostForTesting(std::nullopt); }
};

struct Case {
    const char* text;
    const char* expected; // nullptr: none
};

// Turns a null pointer into an empty optional, so "no code" stays different from an extracted
// empty text.
std::optional<QString> expectation(const char* expected) {
    if (!expected)
        return std::nullopt;
    return QString::fromUtf8(expected);
}

// This is the length of 32 bytes in unpadded base64: 256 bits at 6 per character, rounded up. It
// contains both "-" and "_".
const QString linkKey = QStringLiteral("Ab3_-xYz09Ab3_-xYz09Ab3_-xYz09Ab3_-xYz09AbZ"); // 43 characters

} // namespace

TEST_F(InviteCodes, InviteCodeFromLinksAndBareCodes) {
    // A code is eight characters from a-z and 2-7, accepted in either case and returned in lower
    // case. A bare code must not touch another letter or digit, which is why "k7mq2xwpZZZ" yields
    // a code after the invite host but none after another one.
    const Case cases[] = {
        {"Join our room! https://zeltavo.app/r/k7mq2xwp see you there", "k7mq2xwp"},
        {"https://zeltavo.app/r/K7MQ2XWP", "k7mq2xwp"},
        // On the invite host, text may follow the code directly.
        {"https://zeltavo.app/r/k7mq2xwpZZZ", "k7mq2xwp"},
        {"https://zeltavo.app/r/k7mq2xwp#q=AAAA.BBBB", "k7mq2xwp"},
        {"zeltavo.app/r/AbCd2345", "abcd2345"},
        // The link wins over an earlier bare code.
        {"old: abcd2345, new: https://zeltavo.app/r/efgh6777", "efgh6777"},
        // Another host: only a code standing on its own counts.
        {"https://other.example/r/k7mq2xwp", "k7mq2xwp"},
        {"https://other.example/r/k7mq2xwpZZZ", nullptr},
        // The host's dot is a dot, not any character.
        {"https://zeltavoXapp/r/k7mq2xwpZZZ", nullptr},
        // The host is matched case-sensitively; the bare code after "/" still counts.
        {"HTTPS://ZELTAVO.APP/R/K7MQ2XWP", "k7mq2xwp"},
        {"  ABCD2345  ", "abcd2345"},
        {"ABCD2345", "abcd2345"},
        {"code:AbCd2345.", "abcd2345"},
        {"(abcd2345)", "abcd2345"},
        {"xABCD2345 ", nullptr},
        {"ABCD23459", nullptr},
        {"ABCD2345x", nullptr},
        {"abcdefgha", nullptr},
        {"abcd234", nullptr},
        // 0, 1, 8 and 9 are not code characters.
        {"abcd2341", nullptr},
        {"abc0defg", nullptr},
        // The first code that stands alone counts.
        {"xabcd2345 then efgh6777 then mnop2345", "efgh6777"},
        {"", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extractInviteCode(QString::fromUtf8(c.text)), expectation(c.expected)) << c.text;
}

TEST_F(InviteCodes, InviteHostIsTakenLiterally) {
    // "." and "+" are special in a regular expression. Unescaped, they would let
    // "joinXexampleetest" match: the dot takes the X and "e+" takes both e's. The trailing "zz"
    // rules out a bare code, so the result depends on the host alone.
    Config::overrideInviteHostForTesting(QStringLiteral("join.example+test"));
    EXPECT_EQ(extractInviteCode(QStringLiteral("https://join.example+test/r/ABCD2345zz")),
              QStringLiteral("abcd2345"));
    EXPECT_EQ(extractInviteCode(QStringLiteral("https://joinXexampleetest/r/ABCD2345zz")), std::nullopt);
    EXPECT_EQ(extractBindCode(QStringLiteral("https://join.example+test/b/ABCD2345")),
              QStringLiteral("abcd2345"));
}

TEST_F(InviteCodes, BindCodeFromEveryPrefix) {
    const Case cases[] = {
        {"zeltavo://b/ABCD2345", "abcd2345"},
        {"Open zeltavo://b/k7Mq2xWp to approve the agent", "k7mq2xwp"},
        {"zeltavo/b/AbCd2345", "abcd2345"},
        {"https://zeltavo.app/b/AbCd2345", "abcd2345"},
        {"https://zeltavo.app/b/abcd2345?utm=x", "abcd2345"},
        {"https://other.example/b/abcd2345", nullptr},
        {"zeltavo://link/abcd2345", nullptr},
        {"https://zeltavo.app/r/abcd2345", nullptr},
        {"abcd2345", nullptr},
        {"zeltavo://b/abcd234", nullptr},
        {"zeltavo://B/abcd2345", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extractBindCode(QString::fromUtf8(c.text)), expectation(c.expected)) << c.text;
}

TEST_F(InviteCodes, DeviceLinkCodeAndBackupKey) {
    // One scanned text carries both values, and each extractor finds its own part without the
    // other being removed first.
    const QString scanned = QStringLiteral("zeltavo://link/AbCd2345#k=") + linkKey;
    EXPECT_EQ(extractLinkCode(scanned), QStringLiteral("abcd2345"));
    EXPECT_EQ(extractLinkBackupKey(scanned), linkKey);
    // The key ends after 43 characters even when more key characters follow, so "MORE" is left
    // out.
    EXPECT_EQ(extractLinkBackupKey(QStringLiteral("#k=") + linkKey + QStringLiteral("MORE")), linkKey);

    const Case codes[] = {
        {"Scan this: zeltavo://link/K7MQ2XWP", "k7mq2xwp"},
        {"zeltavo://LINK/abcd2345", nullptr},
        {"https://zeltavo.app/link/abcd2345", nullptr},
        {"zeltavo://link/abcd234", nullptr},
        {"zeltavo://b/abcd2345", nullptr},
    };
    for (const Case& c : codes)
        EXPECT_EQ(extractLinkCode(QString::fromUtf8(c.text)), expectation(c.expected)) << c.text;

    // With 42 characters the key is one short, and "+" cannot fill the gap because it is outside
    // the URL-safe alphabet.
    EXPECT_EQ(extractLinkBackupKey(QStringLiteral("#k=") + linkKey.left(42)), std::nullopt);
    EXPECT_EQ(extractLinkBackupKey(QStringLiteral("#k=") + linkKey.left(42) + QStringLiteral("+")),
              std::nullopt);
    EXPECT_EQ(extractLinkBackupKey(QStringLiteral("k=") + linkKey), std::nullopt);
    EXPECT_EQ(extractLinkBackupKey(QStringLiteral("zeltavo://link/abcd2345")), std::nullopt);
}
