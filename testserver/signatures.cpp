/*
 * Checks Ed25519 signatures with OpenSSL. signatureVerifies answers yes or no and never says why
 * it refused; requireSignedBy applies it to the calling device's stored key and throws a 403
 * RequestError when the key is absent or the check fails.
 */
#include "signatures.h"

#include "request_error.h"
#include "server_state.h"

#include <openssl/evp.h>

#include <memory>

namespace zeltavo::testserver {

bool signatureVerifies(const QString& publicKeyB64, const QByteArray& message, const QString& signatureB64) {
    const QByteArray key = QByteArray::fromBase64(publicKeyB64.toLatin1());
    const QByteArray signature = QByteArray::fromBase64(signatureB64.toLatin1());
    // fromBase64 skips invalid characters instead of failing, so these lengths are what refuses
    // malformed input.
    if (key.size() != 32 || signature.size() != 64)
        return false;
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key.constData()),
                                    size_t(key.size())),
        &EVP_PKEY_free);
    if (!pkey)
        return false;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // The digest stays null because Ed25519 does its own hashing, which also means the message
    // goes through in one call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    // Compare with 1: errors can be negative, which would count as true.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char*>(message.constData()),
                            size_t(message.size())) == 1;
}

void requireSignedBy(const Caller& caller, const QByteArray& message, const QString& signatureB64) {
    if (!caller.device->signingKey)
        throw RequestError(403, QStringLiteral("signing_key_missing"));
    if (!signatureVerifies(*caller.device->signingKey, message, signatureB64))
        throw RequestError(403, QStringLiteral("invalid_signature"));
}

} // namespace zeltavo::testserver
