#pragma once

#include <QByteArray>
#include <QString>

namespace zeltavo::testserver {

struct Caller;

// Ed25519 over `message` with the raw public key the device registered (standard base64).
bool signatureVerifies(const QString& publicKeyB64, const QByteArray& message, const QString& signatureB64);

// Only the calling device's own registered key speaks for it: 403 "signing_key_missing" or
// "invalid_signature" otherwise.
void requireSignedBy(const Caller& caller, const QByteArray& message, const QString& signatureB64);

} // namespace zeltavo::testserver
