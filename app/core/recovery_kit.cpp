/*
 * Creates recovery kits and turns a typed kit back into the backup key. Generation runs random
 * bytes through _encode and _group; keyFrom runs _decode and hashes the result. Both base32 loops
 * use a small bit buffer in which `pending` counts the bits not yet written out.
 */
#include "core/recovery_kit.h"

#include "platform/error.h"

#include <QCryptographicHash>

#include <openssl/rand.h>

namespace zeltavo {

QString RecoveryKit::generate() {
    QByteArray bytes(16, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(bytes.size())) != 1)
        throw Error(QStringLiteral("secure random source failed"));
    QString kit = _group(_encode(bytes));
    // Clears the raw bytes once the text exists; the kit text itself goes to the caller.
    bytes.fill('\0');
    return kit;
}

QCoro::Task<std::optional<QByteArray>> RecoveryKit::keyFrom(QString kit) {
    std::optional<QByteArray> bytes = _decode(kit);
    if (!bytes)
        co_return std::nullopt;
    QByteArray key = QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256);
    bytes->fill('\0');
    co_return key;
}

QString RecoveryKit::_encode(const QByteArray& bytes) {
    QString out;
    // Rounds up to whole characters: 16 bytes give (128 + 4) / 5 = 26.
    out.reserve((bytes.size() * 8 + 4) / 5);
    quint32 buffer = 0;
    int pending = 0;
    for (const char byte : bytes) {
        buffer = (buffer << 8) | quint8(byte);
        pending += 8;
        while (pending >= 5) {
            pending -= 5;
            out += alphabet[(buffer >> pending) & 0x1f];
        }
        // Keeps only the unwritten bits, at most four, so the buffer cannot overflow however long
        // the input is.
        buffer &= (1u << pending) - 1;
    }
    // 16 bytes leave 128 - 25 * 5 = 3 bits, which are shifted left by 2 to fill the last character
    // with zero bits.
    if (pending > 0)
        out += alphabet[(buffer << (5 - pending)) & 0x1f];
    return out;
}

QString RecoveryKit::_group(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); i += 4) {
        if (i > 0)
            out += QLatin1Char('-');
        out += text.mid(i, 4);
    }
    return out;
}

std::optional<QByteArray> RecoveryKit::_decode(const QString& text) {
    QString cleaned;
    for (const QChar c : text.toUpper()) {
        if (c.isSpace() || c == QLatin1Char('-'))
            continue;
        cleaned += c;
    }
    // None of these four letters is in the alphabet, so no valid character is altered. The text
    // must already be upper case here.
    cleaned.replace(QLatin1Char('O'), QLatin1Char('0'));
    cleaned.replace(QLatin1Char('I'), QLatin1Char('1'));
    cleaned.replace(QLatin1Char('L'), QLatin1Char('1'));
    cleaned.replace(QLatin1Char('U'), QLatin1Char('V'));
    if (cleaned.isEmpty())
        return std::nullopt;

    QByteArray out;
    quint32 buffer = 0;
    int pending = 0;
    for (const QChar c : cleaned) {
        const qsizetype value = alphabet.indexOf(c);
        if (value < 0)
            return std::nullopt;
        buffer = (buffer << 5) | quint32(value);
        pending += 5;
        if (pending >= 8) {
            pending -= 8;
            out += char((buffer >> pending) & 0xff);
            if (out.size() > 16)
                return std::nullopt;
        }
        buffer &= (1u << pending) - 1;
    }
    // Bits left over at the end only pad the last character.
    if (out.size() != 16)
        return std::nullopt;
    return out;
}

} // namespace zeltavo
