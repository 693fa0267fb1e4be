/*
 * Pins the exact bytes that are built for approval grants, owner bindings and link-code answers.
 * Grants and bindings start with a label, then take each id through uuidRaw as 16 raw bytes,
 * followed by fixed-width fields and the challenge last. Link-code answers keep the ids as UTF-8
 * text instead. Since a signature covers these bytes, a change in order, width or id spelling
 * would break verification, so the expected values are written out in full rather than computed by
 * the code under test.
 */
#include "core/approval_bytes.h"
#include "platform/error.h"

#include <gtest/gtest.h>

using namespace zeltavo;

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

const QString approvalId = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
const QString roomId = QStringLiteral("11111111-2222-3333-4444-555555555555");
// Upper case on purpose: the grant and binding layouts must come out the same as for lower case,
// while linkCodeBytes must keep the letters as they are.
const QString userId = QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
const QString deviceId = QStringLiteral("01234567-89ab-cdef-0123-456789abcdef");

// 32 bytes counting up from 00, so a shifted or reversed copy shows in the comparison. The
// challenge does the same from c0, which keeps the two apart.
QByteArray digest() {
    return hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
}
QByteArray challenge() {
    return hex("c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf");
}

GrantBytesArgs grant(bool decision = true) {
    // Designated initialisers have to follow the order in which the struct declares its fields.
    return GrantBytesArgs{.approvalId = approvalId,
                          .roomId = roomId,
                          .signerUserId = userId,
                          .signerDeviceId = deviceId,
                          .requestDigest = digest(),
                          .grant = decision,
                          .challenge = challenge()};
}

// The ids of the grant tests are reused in other roles, and the challenge is only 4 bytes long, so
// the binding layout is not tied to a 32-byte challenge.
BindingBytesArgs binding(qint64 generation = 1) {
    return BindingBytesArgs{.bindingId = approvalId,
                            .ownerUserId = userId,
                            .agentId = roomId,
                            .generation = generation,
                            .challenge = hex("deadbeef")};
}

} // namespace

TEST(ApprovalBytes, UuidRawReadsTheDigitsPairByPair) {
    const QByteArray expected = hex("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    // Only the first 32 digits count: letter case is ignored, dashes may be absent or stand
    // anywhere, and text after the last needed digit is not looked at.
    const QString same[] = {
        QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"),
        QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"),
        QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0"),
        QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0-and-more"),
        QStringLiteral("0f-1e2d3c4b5a69788796a5b4c3d2e1f0"),
    };
    for (const QString& text : same)
        EXPECT_EQ(uuidRaw(text), expected) << text.toStdString();
}

TEST(ApprovalBytes, UuidRawRefusesShortOrNonHexText) {
    // Too few characters once dashes are dropped gives RangeError. The second text has 31 digits;
    // the third is longer than a UUID but has nothing left without its dashes.
    const QString shortTexts[] = {
        QString(),
        QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f"),
        QStringLiteral("--------------------------------------------"),
    };
    for (const QString& text : shortTexts)
        EXPECT_THROW(uuidRaw(text), RangeError) << text.toStdString();
    // These have enough characters, so they fail on content with FormatError. The plus sign and
    // the full-width zero matter most: a general number parser may take a leading sign, and a
    // Unicode digit test accepts the full-width form.
    const QString badTexts[] = {
        QStringLiteral("0g1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"),
        QStringLiteral("+f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"),
        QStringLiteral("0f1e2d3c 4b5a 6978 8796 a5b4c3d2e1f0"),
        QString::fromUtf8("０f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"),
    };
    for (const QString& text : badTexts)
        EXPECT_THROW(uuidRaw(text), FormatError) << text.toStdString();
}

TEST(ApprovalBytes, GrantLayout) {
    const QByteArray expected = hex("7a656c7461766f2d617070726f76616c2d6772616e742d7631" // label
                                    "0f1e2d3c4b5a69788796a5b4c3d2e1f0"                   // approval
                                    "11111111222233334444555555555555"                   // room
                                    "aaaaaaaabbbbccccddddeeeeeeeeeeee"                   // user
                                    "0123456789abcdef0123456789abcdef"                   // device
                                    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
                                    "01"
                                    "c0c1c2c3c4c5c6c7c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedf");
    const QByteArray granted = grantBytes(grant(true));
    EXPECT_EQ(granted.toHex(), expected.toHex());
    ASSERT_EQ(granted.size(), 154);
    // The decision byte sits at 121: 25 bytes of label, 4 ids of 16 bytes and 32 bytes of digest
    // come before it. With the 32-byte challenge behind it the total is 25 + 64 + 32 + 1 + 32 =
    // 154.
    EXPECT_EQ(granted[121], '\x01');

    QByteArray denied = grantBytes(grant(false));
    EXPECT_EQ(denied[121], '\x00');
    // Setting the one byte back must restore the granted form, which proves that the decision
    // changes nothing else.
    denied[121] = '\x01';
    EXPECT_EQ(denied, granted);

    // An empty challenge is accepted and adds nothing, not even a length, so the result ends right
    // after the decision byte at 122 bytes.
    GrantBytesArgs noChallenge = grant();
    noChallenge.challenge.clear();
    EXPECT_EQ(grantBytes(noChallenge), granted.left(122));
}

TEST(ApprovalBytes, BindingLayout) {
    const QByteArray expected = hex("7a656c7461766f2d6f776e65722d62696e64696e672d7631" // label
                                    "0f1e2d3c4b5a69788796a5b4c3d2e1f0"                 // binding
                                    "aaaaaaaabbbbccccddddeeeeeeeeeeee"                 // owner
                                    "11111111222233334444555555555555"                 // agent
                                    "00000001"
                                    "deadbeef");
    const QByteArray bytes = bindingBytes(binding(1));
    EXPECT_EQ(bytes.toHex(), expected.toHex());
    // The generation starts at 72, after the 24-byte label and 3 ids of 16 bytes, and is written
    // with the most significant byte first.
    EXPECT_EQ(bytes.mid(72, 4), hex("00000001"));

    const struct {
        // 64 bits wide so that a row can exceed the 4-byte field. 0xa1b2c3d4 does not fit a signed
        // 32-bit integer but is still written whole; 0x100000002 loses its top bit and leaves
        // 00000002.
        qint64 generation;
        const char* bytes;
    } generations[] = {
        {0, "00000000"},
        {0xa1b2c3d4, "a1b2c3d4"},
        {0x100000002, "00000002"}, // only the low 32 bits are written
    };
    for (const auto& g : generations)
        EXPECT_EQ(bindingBytes(binding(g.generation)).mid(72, 4).toHex(), QByteArray(g.bytes))
            << g.generation;
}

TEST(ApprovalBytes, GrantRefusesADigestOfTheWrongLength) {
    // Only 32 bytes are accepted, so the neighbours 31 and 33 are tried. 64 is the length a
    // 32-byte digest has when passed as hex text.
    for (const int size : {0, 31, 33, 64}) {
        GrantBytesArgs args = grant();
        args.requestDigest = QByteArray(size, 'd');
        EXPECT_THROW(grantBytes(args), RangeError) << size;
    }
}

// The server rebuilds the bytes from the 16 raw bytes of each id, so every spelling that
// uuidRaw reads signs the same bytes, and what uuidRaw refuses is refused the same way.
TEST(ApprovalBytes, SignedIdsAreReadAsUuidRawReadsThem) {
    enum class Outcome { sameBytes, rangeError, formatError };
    const struct {
        QString id;
        // Trailing text after 32 digits is ignored, but an opening brace is not skipped: it is
        // read as the first digit and gives formatError.
        Outcome outcome;
    } cases[] = {
        {QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"), Outcome::sameBytes},
        {QStringLiteral("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"), Outcome::sameBytes},
        {QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f0"), Outcome::sameBytes},
        {QStringLiteral("0F1E2D3C4B5A69788796A5B4C3D2E1F0"), Outcome::sameBytes},
        {QStringLiteral("0f1e2d3c4b5a-6978-8796-a5b4-c3d2e1f0"), Outcome::sameBytes},
        {QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0-and-more"), Outcome::sameBytes},
        {QString(), Outcome::rangeError},
        {QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f"), Outcome::rangeError},
        {QStringLiteral("{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}"), Outcome::formatError},
        {QStringLiteral("0g1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"), Outcome::formatError},
    };
    // All four ids are the same UUID, so one expected value serves whichever field is respelled
    // below.
    const QByteArray canonicalGrant = [] {
        GrantBytesArgs args = grant();
        args.approvalId = args.roomId = args.signerUserId = args.signerDeviceId = approvalId;
        return grantBytes(args);
    }();
    const QByteArray canonicalBinding = [] {
        BindingBytesArgs args = binding();
        args.bindingId = args.ownerUserId = args.agentId = approvalId;
        return bindingBytes(args);
    }();
    for (const auto& c : cases) {
        // Each id field on its own, the others canonical.
        for (QString GrantBytesArgs::*field :
             {&GrantBytesArgs::approvalId, &GrantBytesArgs::roomId, &GrantBytesArgs::signerUserId,
              &GrantBytesArgs::signerDeviceId}) {
            // Rebuilt for each field, so that a spelling put into one field does not remain when
            // the next is tried.
            GrantBytesArgs args = grant();
            args.approvalId = args.roomId = args.signerUserId = args.signerDeviceId = approvalId;
            // The member pointer selects the field. A field that bypassed uuidRaw would fail here
            // by itself, since the other ids are canonical.
            args.*field = c.id;
            switch (c.outcome) {
            case Outcome::sameBytes:
                EXPECT_EQ(grantBytes(args), canonicalGrant) << c.id.toStdString();
                break;
            case Outcome::rangeError:
                EXPECT_THROW(grantBytes(args), RangeError) << c.id.toStdString();
                break;
            case Outcome::formatError:
                EXPECT_THROW(grantBytes(args), FormatError) << c.id.toStdString();
                break;
            }
        }
        for (QString BindingBytesArgs::*field :
             {&BindingBytesArgs::bindingId, &BindingBytesArgs::ownerUserId, &BindingBytesArgs::agentId}) {
            BindingBytesArgs args = binding();
            args.bindingId = args.ownerUserId = args.agentId = approvalId;
            args.*field = c.id;
            switch (c.outcome) {
            case Outcome::sameBytes:
                EXPECT_EQ(bindingBytes(args), canonicalBinding) << c.id.toStdString();
                break;
            case Outcome::rangeError:
                EXPECT_THROW(bindingBytes(args), RangeError) << c.id.toStdString();
                break;
            case Outcome::formatError:
                EXPECT_THROW(bindingBytes(args), FormatError) << c.id.toStdString();
                break;
            }
        }
    }
}

namespace {

// The answer to a link-code challenge: the ids as their text, not as UUID bytes, and the nonce
// as given; nothing between the parts.
TEST(LinkCodeBytes, LabelThenUserThenDeviceThenNonceWithoutSeparators) {
    // The rows cover case, zero bytes and non-ASCII text. In the last one é becomes 2 bytes and 한
    // becomes 3, with an empty nonce adding nothing.
    const struct Case {
        const char* what;
        QString user;
        QString device;
        // Zero bytes are valid content, so the row that has them gives QByteArray an explicit
        // length of 3; without it the array would end at the first zero.
        QByteArray nonce;
        QByteArray expected;
    } cases[] = {
        {"ids as UTF-8 text, case kept", userId, deviceId, challenge(),
         QByteArray("zeltavo-link-code-v1") + userId.toUtf8() + deviceId.toUtf8() + challenge()},
        {"a nonce with zero bytes stays whole", QStringLiteral("u"), QStringLiteral("d"),
         QByteArray("\0\1\0", 3), QByteArray("zeltavo-link-code-v1ud") + QByteArray("\0\1\0", 3)},
        {"ids outside ASCII as UTF-8", QStringLiteral("é"), QStringLiteral("한"), QByteArray(),
         QByteArray("zeltavo-link-code-v1\xc3\xa9\xed\x95\x9c")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(linkCodeBytes(c.user, c.device, c.nonce), c.expected);
    }
    // A size of 21 would mean that the literal's terminating zero had been counted into the label.
    EXPECT_EQ(linkCodeContext.size(), 20u) << "the label is 20 bytes";
    EXPECT_EQ(linkCodeBytes(userId, deviceId, challenge()).left(20), QByteArray("zeltavo-link-code-v1"));
}

} // namespace
