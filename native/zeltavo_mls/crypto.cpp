/*
 * Wraps OpenSSL's EVP interface for Ed25519 signatures, X25519 key agreement, HKDF, HMAC, SHA-256
 * and AES-256-GCM. Keys arrive as raw bytes, are imported into an EVP_PKEY by the raw* helpers and
 * then go to signWith or deriveWith; X25519Key instead keeps its imported form for repeated
 * agreements. Key material that cannot be used throws Failure, while an unexpected library error
 * throws std::runtime_error. Verification and opening report bad lengths or failed authentication
 * through their return value, so callers must look at it.
 */
#include "crypto.h"

#include "failure.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace zeltavo::native::crypto {

namespace {

// These deleters let unique_ptr free each OpenSSL object on every exit, including when check
// throws halfway.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, KdfCtxFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

[[noreturn]] void internal(const char* what) {
    throw std::runtime_error(std::string("OpenSSL failure: ") + what);
}

// EVP calls return 1 on success and 0 or a negative number on failure, so a plain truth test would
// let negatives pass.
void check(int ok, const char* what) {
    if (ok != 1)
        internal(what);
}

// Several OpenSSL calls take int lengths. A size above 2147483647 is refused here, because the
// cast could turn it negative or cut it short.
int asInt(size_t n) {
    if (n > size_t(std::numeric_limits<int>::max()))
        throw Failure("input too large");
    return int(n);
}

// The type is an EVP_PKEY id such as EVP_PKEY_X25519. For Ed25519 the secret is the 32-byte seed,
// not the seed with the public key appended.
Pkey rawPrivate(int type, ByteView secret) {
    if (secret.size() != kKeySize)
        throw Failure("invalid private key length");
    Pkey key(EVP_PKEY_new_raw_private_key(type, nullptr, secret.data(), secret.size()));
    if (!key)
        throw Failure("invalid private key");
    return key;
}

Pkey rawPublic(int type, ByteView pub) {
    if (pub.size() != kKeySize)
        throw Failure("invalid public key length");
    Pkey key(EVP_PKEY_new_raw_public_key(type, nullptr, pub.data(), pub.size()));
    if (!key)
        throw Failure("invalid public key");
    return key;
}

// Also works on a key imported from its secret alone, since OpenSSL derives the public half then;
// the public-key functions below rely on this.
Bytes publicOf(const Pkey& key) {
    Bytes out(kKeySize);
    size_t n = out.size();
    check(EVP_PKEY_get_raw_public_key(key.get(), out.data(), &n), "raw public key");
    out.resize(n);
    return out;
}

// Imports a key pair without recomputing the public key from the secret.
Pkey rawPair(const char* type, ByteView secret, ByteView publicKey) {
    if (secret.size() != kKeySize || publicKey.size() != kKeySize)
        throw Failure("invalid key pair length");
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
    if (!ctx)
        internal("key context");
    check(EVP_PKEY_fromdata_init(ctx.get()), "key import init");
    // Two values and the end marker that OpenSSL needs to find the end of the array. The
    // const_casts only satisfy the constructor's signature; the import reads the bytes.
    OSSL_PARAM params[3];
    params[0] = OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PRIV_KEY,
                                                  const_cast<uint8_t*>(secret.data()), kKeySize);
    params[1] = OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY,
                                                  const_cast<uint8_t*>(publicKey.data()), kKeySize);
    params[2] = OSSL_PARAM_construct_end();
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params) != 1 || !key)
        throw Failure("invalid key pair");
    return Pkey(key);
}

Bytes signWith(const Pkey& key, ByteView message) {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx)
        internal("digest context");
    // The digest stays null because Ed25519 does its own hashing; naming one makes the init fail.
    // It also has no streaming form, hence the single EVP_DigestSign call over the whole message.
    check(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()), "sign init");
    Bytes sig(kSignatureSize);
    size_t n = sig.size();
    check(EVP_DigestSign(ctx.get(), sig.data(), &n, message.data(), message.size()), "sign");
    sig.resize(n);
    return sig;
}

// Borrows the private key, which the caller must keep alive for the call. The result is the raw
// shared secret, with no key derivation applied.
Bytes deriveWith(EVP_PKEY* mine, ByteView peerPublic) {
    const Pkey peer = rawPublic(EVP_PKEY_X25519, peerPublic);
    PkeyCtx ctx(EVP_PKEY_CTX_new(mine, nullptr));
    if (!ctx)
        internal("derive context");
    check(EVP_PKEY_derive_init(ctx.get()), "derive init");
    if (EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1)
        throw Failure("invalid public key");
    Bytes shared(kKeySize);
    size_t n = shared.size();
    // OpenSSL refuses an all-zero result (a low-order peer key).
    if (EVP_PKEY_derive(ctx.get(), shared.data(), &n) != 1)
        throw Failure("key agreement failed");
    shared.resize(n);
    return shared;
}

// Returns both halves as raw bytes, unlike X25519Key::generate, which leaves the private half
// inside OpenSSL's object.
KeyPair generate(const char* type) {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, type));
    if (!key)
        internal("key generation");
    KeyPair pair;
    pair.secret.resize(kKeySize);
    size_t n = pair.secret.size();
    check(EVP_PKEY_get_raw_private_key(key.get(), pair.secret.data(), &n), "raw private key");
    pair.publicKey = publicOf(key);
    return pair;
}

EVP_KDF* hkdfAlgorithm() {
    // Fetched once; deliberately never freed (workers may run during process exit).
    static EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    // A failed fetch stays cached as null, so later calls throw as well.
    if (!kdf)
        internal("HKDF unavailable");
    return kdf;
}

EVP_MAC* hmacAlgorithm() {
    // Fetched once and kept, like the HKDF algorithm; initialisation of a function-local static is
    // thread-safe.
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!mac)
        internal("HMAC unavailable");
    return mac;
}

} // namespace

Bytes random(size_t n) {
    Bytes out(n);
    // Zero bytes gives an empty result without calling RAND_bytes.
    if (n > 0)
        check(RAND_bytes(out.data(), asInt(n)), "random bytes");
    return out;
}

KeyPair ed25519Generate() {
    return generate("ED25519");
}

Bytes ed25519PublicKey(ByteView seed) {
    return publicOf(rawPrivate(EVP_PKEY_ED25519, seed));
}

Bytes ed25519Sign(ByteView seed, ByteView message) {
    return signWith(rawPrivate(EVP_PKEY_ED25519, seed), message);
}

// Uses the stored public key, so it skips the derivation that the seed-only overload pays for on
// each signature.
Bytes ed25519Sign(const KeyPair& signer, ByteView message) {
    return signWith(rawPair("ED25519", signer.secret, signer.publicKey), message);
}

bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature) {
    // Malformed keys and signatures count as a failed verification rather than an error, so
    // untrusted input of the wrong length does not throw.
    if (publicKey.size() != kKeySize || signature.size() != kSignatureSize)
        return false;
    Pkey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    if (!key)
        return false;
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx)
        internal("digest context");
    check(EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()), "verify init");
    // A mismatch gives 0 and other errors may give a negative value; comparing with 1 turns both
    // into false.
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) ==
           1;
}

KeyPair x25519Generate() {
    return generate("X25519");
}

Bytes x25519PublicKey(ByteView secret) {
    return publicOf(rawPrivate(EVP_PKEY_X25519, secret));
}

Bytes x25519Shared(ByteView secret, ByteView peerPublic) {
    // The temporary key lives until the end of the full expression, so the pointer from get()
    // stays valid throughout deriveWith.
    return deriveWith(rawPrivate(EVP_PKEY_X25519, secret).get(), peerPublic);
}

Bytes x25519Shared(ByteView secret, ByteView ownPublic, ByteView peerPublic) {
    return deriveWith(rawPair("X25519", secret, ownPublic).get(), peerPublic);
}

void X25519Key::Free::operator()(evp_pkey_st* key) const {
    EVP_PKEY_free(key);
}

X25519Key::~X25519Key() = default;

X25519Key X25519Key::generate() {
    Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    if (!key)
        internal("key generation");
    // Read before release(), while the unique_ptr still owns the key and frees it if this throws.
    Bytes publicKey = publicOf(key);
    return X25519Key(key.release(), std::move(publicKey));
}

Bytes X25519Key::shared(ByteView peerPublic) const {
    return deriveWith(_key.get(), peerPublic);
}

// Runs extract and expand in one call. With SHA-256 the output is limited to 255 x 32 = 8160
// bytes; a longer request fails the derive check.
Bytes hkdf(ByteView ikm, ByteView salt, ByteView info, size_t length) {
    KdfCtx ctx(EVP_KDF_CTX_new(hkdfAlgorithm()));
    if (!ctx)
        internal("HKDF context");
    // Room for digest, key, optional salt, info and the end marker; another parameter needs a
    // larger array.
    OSSL_PARAM params[5];
    OSSL_PARAM* p = params;
    *p++ = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
    *p++ =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(ikm.data()), ikm.size());
    // Leaving the salt out makes HKDF use its default, a block of zeros as long as the hash.
    if (!salt.empty())
        *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<uint8_t*>(salt.data()),
                                                 salt.size());
    *p++ = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<uint8_t*>(info.data()),
                                             info.size());
    *p = OSSL_PARAM_construct_end();
    Bytes out(length);
    check(EVP_KDF_derive(ctx.get(), out.data(), out.size(), params), "HKDF derive");
    return out;
}

Bytes sha256(ByteView data) {
    Bytes out(kHashSize);
    unsigned int n = 0;
    check(EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr), "SHA-256");
    return out;
}

Bytes hmacSha256(ByteView key, ByteView data) {
    MacCtx ctx(EVP_MAC_CTX_new(hmacAlgorithm()));
    if (!ctx)
        internal("HMAC context");
    OSSL_PARAM params[2];
    params[0] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
    params[1] = OSSL_PARAM_construct_end();
    check(EVP_MAC_init(ctx.get(), key.data(), key.size(), params), "HMAC init");
    check(EVP_MAC_update(ctx.get(), data.data(), data.size()), "HMAC update");
    Bytes out(kHashSize);
    size_t n = 0;
    check(EVP_MAC_final(ctx.get(), out.data(), &n, out.size()), "HMAC final");
    out.resize(n);
    return out;
}

// Only the contents are compared in constant time; a length difference returns at once. The empty
// case avoids handing null pointers to CRYPTO_memcmp.
bool constantTimeEqual(ByteView a, ByteView b) {
    return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

// Returns the ciphertext followed by the tag, so 100 bytes of plaintext give 100 + kTagSize. The
// caller must never repeat a nonce under the same key: GCM loses both secrecy and authenticity
// then.
Bytes aesGcmSeal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
    // Wrong sizes throw here, whereas aesGcmOpen answers them with nullopt.
    if (key.size() != kKeySize || nonce.size() != kNonceSize)
        internal("AES-GCM parameters");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        internal("cipher context");
    check(EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()), "seal init");
    int n = 0;
    // A null output buffer marks these bytes as authenticated only. They must go in before any
    // plaintext.
    if (!aad.empty())
        check(EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad.data(), asInt(aad.size())), "seal aad");
    Bytes out(plaintext.size() + kTagSize);
    int written = 0;
    if (!plaintext.empty()) {
        check(EVP_EncryptUpdate(ctx.get(), out.data(), &n, plaintext.data(), asInt(plaintext.size())),
              "seal");
        written = n;
    }
    // GCM adds no bytes here, but this call completes the tag, so it has to precede the tag read.
    check(EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &n), "seal final");
    written += n;
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int(kTagSize), out.data() + written),
          "seal tag");
    out.resize(size_t(written) + kTagSize);
    return out;
}

std::optional<Bytes> aesGcmOpen(ByteView key, ByteView nonce, ByteView aad, ByteView sealed) {
    if (key.size() != kKeySize || nonce.size() != kNonceSize || sealed.size() < kTagSize)
        return std::nullopt;
    // Input of exactly kTagSize bytes leaves ctSize at 0: an empty plaintext whose tag and aad are
    // still checked.
    const size_t ctSize = sealed.size() - kTagSize;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        internal("cipher context");
    check(EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()), "open init");
    int n = 0;
    if (!aad.empty())
        check(EVP_DecryptUpdate(ctx.get(), nullptr, &n, aad.data(), asInt(aad.size())), "open aad");
    Bytes out(ctSize);
    int written = 0;
    if (ctSize > 0) {
        // The output is unauthenticated until EVP_DecryptFinal_ex succeeds, so it must not leave
        // this function earlier.
        check(EVP_DecryptUpdate(ctx.get(), out.data(), &n, sealed.data(), asInt(ctSize)), "open");
        written = n;
    }
    // The expected tag has to be set before the final call, which compares it. OpenSSL only reads
    // it, hence the const_cast.
    check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int(kTagSize),
                              const_cast<uint8_t*>(sealed.data() + ctSize)),
          "open tag");
    // Scratch space for the final call; GCM writes nothing there, and out may have no room left.
    Bytes tail(16);
    if (EVP_DecryptFinal_ex(ctx.get(), tail.data(), &n) != 1) {
        // Clears the decrypted but unauthenticated bytes before reporting failure.
        wipe(out);
        return std::nullopt;
    }
    out.resize(size_t(written));
    return out;
}

// OPENSSL_cleanse is not optimised away as a plain memset could be. It must run before clear(),
// which sets the size to 0. Only the current size is overwritten, so bytes left beyond it by an
// earlier shrink stay.
void wipe(Bytes& secret) {
    if (!secret.empty())
        OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

} // namespace zeltavo::native::crypto
