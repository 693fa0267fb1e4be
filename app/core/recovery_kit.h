#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <optional>

namespace zeltavo {

// The secret that protects the cold backup: 16 random bytes that the user writes down as 26
// characters of Crockford base32 in groups of four ("XXXX-XXXX-...-XX"). The backup key is the
// SHA-256 of those bytes.
class RecoveryKit {
public:
    RecoveryKit() = delete;

    static inline const QString alphabet = QStringLiteral("0123456789ABCDEFGHJKMNPQRSTVWXYZ");

    // A new kit from the secure random source. Throws Error when that source fails.
    static QString generate();
    // The 32-byte backup key of a kit text as the user typed it, or none when it does not
    // decode to exactly 16 bytes.
    static QCoro::Task<std::optional<QByteArray>> keyFrom(QString kit);

    // Building blocks, public for tests only.
    static QString _encode(const QByteArray& bytes);
    static QString _group(const QString& text);
    // Forgiving of how people copy a kit: any case, spaces or dashes, and O, I, L, U typed for
    // the digits and the letter they look like.
    static std::optional<QByteArray> _decode(const QString& text);
};

} // namespace zeltavo
