#pragma once

// An Ed25519 signing key of a test device that has no MLS client: its public key registers as
// the device's signing key, and it signs the decision bytes the app builds (core/approval_bytes.h).

#include <QByteArray>
#include <QString>

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace zeltavo::test {

class TestSigner {
public:
    TestSigner() {
        EVP_PKEY* key = nullptr;
        const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
            throw std::runtime_error("Ed25519 key generation failed");
        _key.reset(key);
    }

    // The raw public key in standard base64, as PUT /devices/signing-key takes it.
    QString publicKeyB64() const {
        QByteArray raw(32, '\0');
        size_t size = size_t(raw.size());
        if (EVP_PKEY_get_raw_public_key(_key.get(), reinterpret_cast<unsigned char*>(raw.data()), &size) != 1)
            throw std::runtime_error("no raw public key");
        return QString::fromLatin1(raw.toBase64());
    }

    QString signB64(const QByteArray& message) const {
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        QByteArray signature(64, '\0');
        size_t size = size_t(signature.size());
        if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, _key.get()) != 1 ||
            EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                           reinterpret_cast<const unsigned char*>(message.constData()),
                           size_t(message.size())) != 1)
            throw std::runtime_error("Ed25519 signing failed");
        return QString::fromLatin1(signature.toBase64());
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> _key{nullptr, &EVP_PKEY_free};
};

} // namespace zeltavo::test
