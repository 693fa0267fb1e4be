#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace zeltavo {

// A member of a group, or the owner of a key package.
struct MemberInfo {
    quint32 index = 0; // position in the group's member list (0 for a key package's owner)
    QString identity;  // a device id
    QByteArray signatureKey;
};

enum class IncomingKind { application = 0, handshake = 1, own = 2, rejectedExternalJoin = 3 };

// The result of processing one received MLS message.
struct Incoming {
    IncomingKind kind = IncomingKind::application;
    std::optional<QString> sender;
    std::optional<QByteArray> plaintext;
    std::optional<quint64> epoch; // the epoch the message belongs to (after a handshake: the new one)
    QList<MemberInfo> added;
    QList<MemberInfo> removed;
};

struct AddOutcome {
    QByteArray commit;
    QByteArray welcome;
    QByteArray keyPackageRef; // hash of the added key package
    quint64 epoch = 0;        // the epoch the commit creates
};

struct RemoveOutcome {
    QByteArray commit;
    QByteArray removedSignatureKey;
    quint64 epoch = 0; // the epoch the commit creates
};

struct QuizKeyPair {
    QByteArray publicKey;
    QByteArray secretKey;
};

} // namespace zeltavo
