// The quiz operations of the real stand-in through the bridge.

#include "core/mls/mls_client.h"
#include "core/mls/mls_errors.h"
#include "core/mls/mls_quiz.h"
#include "mls_test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test::mls;
using zeltavo::test::runTask;

namespace {

// Runs the quiz operations for making keys, sealing, opening and normalising, and checks their
// results and their refusals. SetUp opens a client in a temporary directory just to obtain two key
// packages; the quiz calls themselves take no client. Sealing ties an answer to a public key and a
// key package, and opening has to present the matching secret key and the same package. The
// normalising test uses none of these values.
class MlsQuiz : public ::testing::Test {
protected:
    void SetUp() override {
        ensureBridgeFrom(ZELTAVO_TEST_MLS_REAL_DIR);
        ASSERT_TRUE(_tmp.isValid());
        const auto joiner = runTask(MlsClient::open(_tmp.filePath("joiner"), QStringLiteral("dev-j")));
        keyPackage = runTask(joiner->createKeyPackage());
        // Made by the same client and device as the first, so the "another key package" case shows
        // that a seal is bound to the package itself and not merely to the device.
        otherKeyPackage = runTask(joiner->createKeyPackage());
    }

    QTemporaryDir _tmp;
    QByteArray keyPackage;
    QByteArray otherKeyPackage;
};

} // namespace

TEST_F(MlsQuiz, ASealedAnswerOpensOnlyWithItsKeyAndKeyPackage) {
    const QuizKeyPair pair = runTask(quizKeypair());
    EXPECT_EQ(pair.publicKey.size(), 32);
    EXPECT_EQ(pair.secretKey.size(), 32);
    const QuizKeyPair otherPair = runTask(quizKeypair());
    EXPECT_NE(pair.publicKey, otherPair.publicKey);

    const QByteArray answer = "blue whale";
    const QByteArray sealed = runTask(quizSeal(pair.publicKey, keyPackage, answer));
    EXPECT_FALSE(sealed.contains(answer));
    EXPECT_NE(sealed, runTask(quizSeal(pair.publicKey, keyPackage, answer))) << "fresh randomness each time";
    EXPECT_EQ(runTask(quizOpen(pair.secretKey, keyPackage, sealed)), answer);
    // An empty answer is valid: it seals and opens to an empty result without an error.
    EXPECT_EQ(
        runTask(quizOpen(pair.secretKey, keyPackage, runTask(quizSeal(pair.publicKey, keyPackage, {})))),
        QByteArray());

    QByteArray altered = sealed;
    // Flips a single bit in the middle and keeps the length, so this case gets past the size
    // checks and fails in the opening itself.
    altered[altered.size() / 2] = char(altered[altered.size() / 2] ^ 0x40);
    struct Case {
        const char* what;
        QByteArray secretKey;
        QByteArray keyPackage;
        QByteArray sealed;
        const char* text;
    };
    // Each row spoils one argument and leaves the others right. Wrong keys, packages or contents
    // share one text, while wrong lengths have texts of their own: a sealed value cut to 40 bytes
    // is malformed, and a 31-byte secret key is told that it must have 32.
    const Case cases[] = {
        {"another key package", pair.secretKey, otherKeyPackage, sealed, "could not be opened"},
        {"another secret key", otherPair.secretKey, keyPackage, sealed, "could not be opened"},
        {"altered bytes", pair.secretKey, keyPackage, altered, "could not be opened"},
        {"cut short", pair.secretKey, keyPackage, sealed.left(40), "malformed"},
        {"secret key of the wrong size", pair.secretKey.left(31), keyPackage, sealed, "32 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString text =
            failureOf<MlsNativeError>([&] { runTask(quizOpen(c.secretKey, c.keyPackage, c.sealed)); });
        EXPECT_TRUE(text.contains(QString::fromLatin1(c.text))) << text.toStdString();
    }
    // Sealing checks the size of its public key in the same way, so a wrong key is noticed before
    // an answer is sent.
    EXPECT_TRUE(failureOf<MlsNativeError>([&] {
                    runTask(quizSeal(pair.publicKey.left(31), keyPackage, answer));
                }).contains(QStringLiteral("32 bytes")));
}

TEST_F(MlsQuiz, NormalisingTrimsFoldsAndCollapsesWhiteSpace) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // Text outside ASCII is given as UTF-8 bytes. The literal after \x9F is split because a hex
    // escape takes in every hex digit that follows, and the "e" would become part of it. In the
    // fourth row the run of space, tab, newline and two spaces becomes one space; in the composed
    // row, e with a combining accent (65 CC 81) becomes the two bytes C3 A9.
    const Case cases[] = {
        {"", ""},
        {"   ", ""},
        {"Blue Whale", "blue whale"},
        {"  blue \t\n  whale  ", "blue whale"},
        {"\xEF\xBC\xA1\xEF\xBC\xA2\xEF\xBC\xA3", "abc"}, // full-width letters
        {"Stra\xC3\x9F"
         "e",
         "strasse"},                        // full case folding
        {"\xEF\xAC\x81ne", "fine"},         // ligature
        {"caf\x65\xCC\x81", "caf\xC3\xA9"}, // composed
        {"\xE3\x80\x80\xED\x95\x9C\xEA\xB8\x80\xE3\x80\x80",
         "\xED\x95\x9C\xEA\xB8\x80"}, // ideographic spaces
        {"\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91", "\xCF\x83\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Compared as UTF-8 bytes, so a composed and a decomposed letter that look alike do not
        // pass as equal.
        EXPECT_EQ(runTask(quizNormalize(QString::fromUtf8(c.input))).toUtf8(), QByteArray(c.expected));
    }
}
