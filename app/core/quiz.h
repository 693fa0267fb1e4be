#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace zeltavo {

// The part of an invite link behind "#q=" that carries an invite quiz: the public key that a
// joiner's answer is sealed to, and the question to show. The fragment never reaches the server.
struct QuizFragment {
    QByteArray publicKey; // exactly 32 bytes
    QString question;

    // "#q=" + base64url(key) + "." + base64url(UTF-8 of the question), without padding.
    QString encode() const;
    // The first fragment in `text`; none when it is absent, the key is not 32 bytes, or either
    // part does not decode (bad base64url, or a question that is not valid UTF-8).
    static std::optional<QuizFragment> parse(const QString& text);

    static QString _b64url(const QByteArray& bytes);
};

} // namespace zeltavo
