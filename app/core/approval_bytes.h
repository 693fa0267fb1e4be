#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <string_view>

namespace zeltavo {

// Fixed byte layouts that this device signs to prove a decision to the server, which rebuilds
// the same bytes; every byte position is shared with the server.

// Context labels that keep a signature over one layout from being replayed as the other.
inline constexpr std::string_view approvalGrantContext = "zeltavo-approval-grant-v1";
inline constexpr std::string_view ownerBindingContext = "zeltavo-owner-binding-v1";
static_assert(approvalGrantContext.size() == 25);
static_assert(ownerBindingContext.size() == 24);
inline constexpr std::string_view linkCodeContext = "zeltavo-link-code-v1";
static_assert(linkCodeContext.size() == 20);

// The 16 bytes of a UUID text: dashes removed, then two hexadecimal digits (either case) per
// byte; characters after the 32nd are ignored. Throws RangeError when fewer than 32 remain and
// FormatError for a pair that is not hexadecimal.
QByteArray uuidRaw(const QString& uuid);

struct GrantBytesArgs {
    QString approvalId;
    QString roomId;
    QString signerUserId;
    QString signerDeviceId;
    QByteArray requestDigest; // SHA-256 of the approval request's canonical form
    bool grant = false;
    QByteArray challenge; // the server's challenge, already base64-decoded
};

// label(25) | approval id | room id | signer user id | signer device id | digest(32) |
// decision(1: grant, 0: deny) | challenge. Each id is read by uuidRaw, so any spelling of it
// that uuidRaw reads (either case, with or without dashes) gives the same bytes, and one it
// refuses fails as there. Throws RangeError when the digest is not 32 bytes: a shorter digest
// would shift every later byte.
QByteArray grantBytes(const GrantBytesArgs& args);

struct BindingBytesArgs {
    QString bindingId;
    QString ownerUserId;
    QString agentId;
    qint64 generation = 0; // written from its low 32 bits
    QByteArray challenge;  // already base64-decoded
};

// label(24) | binding id | owner user id | agent id | generation (u32, big-endian) | challenge.
// The ids are read by uuidRaw, as for grantBytes.
QByteArray bindingBytes(const BindingBytesArgs& args);

// The answer to a link-code challenge: label(20) | user id | device id | nonce, the ids as their
// UTF-8 bytes and the nonce already base64-decoded, with nothing between them.
QByteArray linkCodeBytes(const QString& userId, const QString& deviceId, const QByteArray& nonce);

} // namespace zeltavo
