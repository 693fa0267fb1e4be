#include "core/quiz.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace zeltavo {

namespace {

const QRegularExpression& fragmentPattern() {
    static const QRegularExpression pattern = [] {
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
    std::optional<QByteArray> key = _b64urlDecode(match.captured(1));
    if (!key || key->size() != 32)
        return std::nullopt;
    const std::optional<QByteArray> questionBytes = _b64urlDecode(match.captured(2));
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

std::optional<QByteArray> QuizFragment::_b64urlDecode(const QString& text) {
    // One character past a group of four carries only six bits: no byte can come from it.
    if (text.size() % 4 == 1)
        return std::nullopt;
    // A character outside Latin-1 becomes "?", which the strict decoding below refuses.
    QByteArray padded = text.toLatin1();
    while (padded.size() % 4 != 0)
        padded.append('=');
    auto result = QByteArray::fromBase64Encoding(padded, QByteArray::Base64UrlEncoding |
                                                             QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    return std::move(result.decoded);
}

} // namespace zeltavo
