/*
 * Checks the recovery kit, the written form of 16 bytes: 26 characters of five bits each, grouped
 * by four with dashes. Encoding, grouping and decoding are tested against fixed values first, then
 * generated kits are run through all three. Decoding is lenient about case, spacing and look-alike
 * letters but strict about length and alphabet. The key tests wait for the asynchronous derivation
 * through runTask.
 */
#include "core/recovery_kit.h"
#include "run_task.h"

#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::runTask;

namespace {

QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}

// 01VABCDEFGHJKMNPQRSTVWXYZ0 read five bits at a time.
const QString sampleKit = QStringLiteral("01VA-BCDE-FGHJ-KMNP-QRST-VWXY-Z0");
// The first four characters show the packing: 0, 1, V and A are 00000 00001 11011 01010, which
// begins with the bytes 00 and 76 and the half byte a.
const QByteArray sampleBytes = QByteArray::fromHex("0076a5b1ae7c2329d2b6be33adf3bef8");

} // namespace

TEST(RecoveryKit, EncodesMostSignificantBitFirst) {
    // Each row is checked in both directions, so the encoder and the decoder cannot share a
    // mistake unnoticed.
    const struct {
        QByteArray bytes;
        const char* text;
    } cases[] = {
        {QByteArray(16, '\0'), "00000000000000000000000000"},
        // 128 one bits: 25 full characters, then 111 followed by two zero bits.
        {QByteArray(16, '\xff'), "ZZZZZZZZZZZZZZZZZZZZZZZZZW"},
        {hex("000102030405060708090a0b0c0d0e0f"), "000G40R40M30E209185GR38E1W"},
        {sampleBytes, "01VABCDEFGHJKMNPQRSTVWXYZ0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RecoveryKit::_encode(c.bytes), QLatin1String(c.text));
        EXPECT_EQ(RecoveryKit::_decode(QLatin1String(c.text)), c.bytes) << c.text;
    }
}

TEST(RecoveryKit, GroupsByFourFromTheStart) {
    EXPECT_EQ(RecoveryKit::_group(QStringLiteral("01VABCDEFGHJKMNPQRSTVWXYZ0")), sampleKit);
    EXPECT_EQ(RecoveryKit::_group(QStringLiteral("ABCD")), QStringLiteral("ABCD"));
    EXPECT_EQ(RecoveryKit::_group(QStringLiteral("ABCDE")), QStringLiteral("ABCD-E"));
    EXPECT_EQ(RecoveryKit::_group(QString()), QString());
}

TEST(RecoveryKit, GeneratedKitsHaveTheWrittenShape) {
    // 26 characters hold 130 bits, two more than needed. Those two are zero at the end, so the
    // last character has a value divisible by four: 0, 4, 8, C, G, M, R or W.
    static const QRegularExpression shape(
        QStringLiteral("^([0-9A-HJKMNP-TV-Z]{4}-){6}[0-9A-HJKMNP-TV-Z][048CGMRW]$"));
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const QString kit = RecoveryKit::generate();
        // 26 characters and six dashes.
        EXPECT_EQ(kit.size(), 32);
        EXPECT_TRUE(shape.match(kit).hasMatch());
        ASSERT_TRUE(RecoveryKit::_decode(kit));
        EXPECT_EQ(RecoveryKit::_group(RecoveryKit::_encode(*RecoveryKit::_decode(kit))), kit);
        seen.insert(kit);
    }
    EXPECT_EQ(seen.size(), 50);
}

TEST(RecoveryKit, DecodingForgivesHowTheKitWasCopied) {
    const QString typed[] = {
        sampleKit,
        QStringLiteral("01va-bcde-fghj-kmnp-qrst-vwxy-z0"),
        QStringLiteral("01VA BCDE FGHJ KMNP QRST VWXY Z0"),
        QStringLiteral("  01VABCDEFGHJKMNPQRSTVWXYZ0\n"),
        QStringLiteral("0\t1VA-\nBCDE--FGHJ-KMNP-QRST-VWXY-Z0"),
        QStringLiteral("OIUA-BCDE-FGHJ-KMNP-QRST-UWXY-ZO"),
        QStringLiteral("oluA-bcde-fghj-kmnp-qrst-uwxy-zo"),
    };
    for (const QString& text : typed)
        EXPECT_EQ(RecoveryKit::_decode(text), sampleBytes) << text.toStdString();
}

TEST(RecoveryKit, DecodingRefusesWhatIsNotSixteenBytes) {
    const QString full = QStringLiteral("01VABCDEFGHJKMNPQRSTVWXYZ0");
    // 25 characters give 125 bits, three short of 16 bytes.
    EXPECT_EQ(RecoveryKit::_decode(full.left(25)), std::nullopt);
    // A 27th character only adds bits past the 128th.
    EXPECT_EQ(RecoveryKit::_decode(full + QLatin1Char('Z')), sampleBytes);
    // 28 characters give 140 bits, which is enough for a seventeenth byte, so the text is refused
    // rather than cut.
    EXPECT_EQ(RecoveryKit::_decode(full + QStringLiteral("ZZ")), std::nullopt);
    EXPECT_EQ(RecoveryKit::_decode(full + full), std::nullopt);
    const QString refused[] = {
        QString(),
        QStringLiteral(" - -\t"),
        full.left(25) + QLatin1Char('#'),
        QStringLiteral("01VA-BCDE-FGHJ-KMNP-QRST-VWXY-Z*"),
        QString::fromUtf8("01VA-BCDE-FGHJ-KMNP-QRST-VWXY-Zé"),
    };
    for (const QString& text : refused)
        EXPECT_EQ(RecoveryKit::_decode(text), std::nullopt) << text.toStdString();
}

TEST(RecoveryKit, KeyIsTheSha256OfTheKitBytes) {
    // This kit decodes to 16 zero bytes. The expected digest is that of the decoded bytes, not of
    // the written text.
    const auto zero = runTask(RecoveryKit::keyFrom(QStringLiteral("0000-0000-0000-0000-0000-0000-00")));
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->toHex(), QByteArray("374708fff7719dd5979ec875d56cd2286f6d3cf7ec317a3b25632aab28ec37bb"));

    // The lower-case form of the bytes 00 to 0f from the encoding test.
    const auto counting = runTask(RecoveryKit::keyFrom(QStringLiteral("000g-40r4-0m30-e209-185g-r38e-1w")));
    ASSERT_TRUE(counting);
    EXPECT_EQ(counting->toHex(),
              QByteArray("be45cb2605bf36bebde684841a28f0fd43c69850a3dce5fedba69928ee3a8991"));

    const QString kit = RecoveryKit::generate();
    const auto first = runTask(RecoveryKit::keyFrom(kit));
    // Hashing the decoded bytes makes the key independent of letter case, so a kit typed in lower
    // case opens the same backup.
    const auto again = runTask(RecoveryKit::keyFrom(kit.toLower()));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 32);
    EXPECT_EQ(first, again);

    // One character short: a kit that does not decode gives no key instead of an error.
    EXPECT_EQ(runTask(RecoveryKit::keyFrom(QStringLiteral("0000-0000-0000-0000-0000-0000-0"))), std::nullopt);
}
