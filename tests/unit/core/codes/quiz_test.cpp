/*
 * Checks the "#q=" fragment that carries a 32-byte public key and a question, joined by a dot,
 * each in unpadded URL-safe base64. The tests fix the exact text for one known input, then send
 * varied questions through encode and parse inside a full link. Last, they feed parse damaged
 * fragments, built with the class's own base64 helper so that one part at a time is wrong.
 */
#include "core/quiz.h"

#include <gtest/gtest.h>

using namespace zeltavo;

namespace {

QByteArray bytesUpTo(int n) {
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += char(i);
    return out;
}

QString b64url(const QByteArray& bytes) {
    return QuizFragment::_b64url(bytes);
}

} // namespace

TEST(QuizFragment, EncodesKeyAndQuestionAsUnpaddedUrlSafeBase64) {
    const QuizFragment fragment{bytesUpTo(32), QStringLiteral("Hi?")};
    // "Hi?" is 48 69 3f in hex, which splits into the six-bit values 18, 6, 36 and 63, giving
    // "SGk_".
    EXPECT_EQ(fragment.encode(), QStringLiteral("#q=AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8.SGk_"));
}

TEST(QuizFragment, RoundTripsInsideAnInviteLink) {
    // The questions cover different UTF-8 lengths; "a" is one byte, which padded base64 would end
    // in "==". The leading U+FEFF must survive, although text decoders often drop it as a byte
    // order mark.
    const QString questions[] = {
        QStringLiteral("Hi?"),
        QString::fromUtf8("Wie heißt mein Hund? 🐶"),
        QString::fromUtf8("우리 처음 만난 곳은?"),
        QStringLiteral("a"),
        QString(QChar(0xfeff)) + QStringLiteral("leading mark"),
    };
    QByteArray key = bytesUpTo(32);
    key[0] = char(0xfb); // makes "-" and "_" appear in the key's text
    key[1] = char(0xff);
    for (const QString& question : questions) {
        const QString text = QuizFragment{key, question}.encode();
        ASSERT_TRUE(text.startsWith(QStringLiteral("#q=")));
        EXPECT_FALSE(text.mid(3).contains(QLatin1Char('='))) << "no padding";
        const auto parsed = QuizFragment::parse(QStringLiteral("https://zeltavo.app/r/abcd2345") + text);
        // The rest of the loop dereferences the result, so a failed parse has to end the test
        // here.
        ASSERT_TRUE(parsed) << text.toStdString();
        EXPECT_EQ(parsed->publicKey, key);
        EXPECT_EQ(parsed->question, question);
    }
}

TEST(QuizFragment, RefusesWrongKeysAndUndecodableParts) {
    const QString question = b64url("Hi?");
    const QString key = b64url(bytesUpTo(32));
    // A base64 group of length 4n+1 leaves six bits over, too few for a byte: the 43-character key
    // plus "AA" makes 45. The "+/" row keeps the length at 43, so only the alphabet is wrong. The
    // last five rows are good base64 around bytes that are not valid UTF-8.
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"no fragment", QStringLiteral("https://zeltavo.app/r/abcd2345")},
        {"no question", QStringLiteral("#q=") + key},
        {"empty question group", QStringLiteral("#q=") + key + QStringLiteral(".")},
        {"31-byte key", QStringLiteral("#q=") + b64url(bytesUpTo(31)) + QLatin1Char('.') + question},
        {"33-byte key", QStringLiteral("#q=") + b64url(bytesUpTo(33)) + QLatin1Char('.') + question},
        {"key group length 4n+1", QStringLiteral("#q=") + key + QStringLiteral("AA.") + question},
        {"question group length 4n+1", QStringLiteral("#q=") + key + QStringLiteral(".SGk_A")},
        {"standard alphabet", QStringLiteral("#q=") + key.left(10) + QStringLiteral("+/") + key.mid(12) +
                                  QLatin1Char('.') + question},
        {"invalid byte", QStringLiteral("#q=") + key + QLatin1Char('.') + b64url("ok\xff")},
        {"truncated sequence", QStringLiteral("#q=") + key + QLatin1Char('.') + b64url("ok\xe2\x82")},
        {"overlong slash", QStringLiteral("#q=") + key + QLatin1Char('.') + b64url("\xc0\xaf")},
        {"encoded surrogate", QStringLiteral("#q=") + key + QLatin1Char('.') + b64url("\xed\xa0\x80")},
        {"lone continuation", QStringLiteral("#q=") + key + QLatin1Char('.') + b64url("a\x80z")},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(QuizFragment::parse(c.text)) << c.name;
}
