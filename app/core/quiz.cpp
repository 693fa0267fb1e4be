/*
 * Converts an invite quiz to and from the text that starts with "#q=". Parsing passes the text
 * through the pattern, base64, the key length and UTF-8 in turn, and the first step that fails
 * ends it with none.
 */
#include "core/quiz.h"

#include "core/base64.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace zeltavo {

namespace {

const QRegularExpression& fragmentPattern() {
    static const QRegularExpression pattern = [] {
        // Not anchored, so a whole link can be passed in. Each part needs at least one character,
        // and the second ends at the first character outside the base64url alphabet.
        QRegularExpression re(QStringLiteral("#q=([A-Za-z0-9_-]+)\\.([A-Za-z0-9_-]+)"));
        re.optimize();
        return re;
    }();
    return pattern;
}

// Refuses malformed, overlong, surrogate and truncated sequences instead of replacing them, and
// keeps a leading byte-order mark as a character: the question is shown exactly as it was sent.
std::optional<QString> strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    // The decoder returns a lazy proxy, and the conversion to QString does the decoding. With auto
    // here, hasError would be asked before any byte was read.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QString QuizFragment::encode() const {
    return QStringLiteral("#q=") + _b64url(publicKey) + QLatin1Char('.') + _b64url(question.toUtf8());
}

std::optional<QuizFragment> QuizFragment::parse(const QString& text) {
    const QRegularExpressionMatch match = fragmentPattern().match(text);
    if (!match.hasMatch())
        return std::nullopt;
    std::optional<QByteArray> key = decodeBase64(match.captured(1), Base64Alphabet::url);
    // Without padding, 32 bytes take 43 characters.
    if (!key || key->size() != 32)
        return std::nullopt;
    const std::optional<QByteArray> questionBytes = decodeBase64(match.captured(2), Base64Alphabet::url);
    if (!questionBytes)
        return std::nullopt;
    std::optional<QString> question = strictUtf8(*questionBytes);
    if (!question)
        return std::nullopt;
    return QuizFragment{std::move(*key), std::move(*question)};
}

QString QuizFragment::_b64url(const QByteArray& bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace zeltavo
