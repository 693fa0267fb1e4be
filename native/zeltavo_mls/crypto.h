#pragma once

#include "bytes.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

struct evp_pkey_st;

// Thin wrappers over OpenSSL 3 EVP. Malformed peer input throws Failure; an internal OpenSSL
// failure throws std::runtime_error (reported to the app as a panic).
namespace zeltavo::native::crypto {

inline constexpr size_t kKeySize = 32;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kSignatureSize = 64;
inline constexpr size_t kHashSize = 32;

struct KeyPair {
    Bytes secret; // for Ed25519 the 32-byte seed
    Bytes publicKey;
};

Bytes random(size_t n);

KeyPair ed25519Generate();
Bytes ed25519PublicKey(ByteView seed);
Bytes ed25519Sign(ByteView seed, ByteView message);
bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature);

KeyPair x25519Generate();
Bytes x25519PublicKey(ByteView secret);
Bytes x25519Shared(ByteView secret, ByteView peerPublic);

// The forms below take the public half along with the secret: importing a bare secret costs a
// full scalar multiplication to recompute it. The public key must be the secret's own: it is for
// keys this library made, and the store checks its signing key when it opens.
Bytes ed25519Sign(const KeyPair& signer, ByteView message);
Bytes x25519Shared(ByteView secret, ByteView ownPublic, ByteView peerPublic);

// An X25519 key pair held open for agreements with several peers.
class X25519Key {
public:
    static X25519Key generate();
    X25519Key(X25519Key&&) noexcept = default;
    X25519Key& operator=(X25519Key&&) noexcept = default;
    ~X25519Key();

    const Bytes& publicKey() const { return _public; }
    Bytes shared(ByteView peerPublic) const;

private:
    struct Free {
        void operator()(evp_pkey_st* key) const;
    };
    X25519Key(evp_pkey_st* key, Bytes publicKey) : _key(key), _public(std::move(publicKey)) {}

    std::unique_ptr<evp_pkey_st, Free> _key;
    Bytes _public;
};

Bytes hkdf(ByteView ikm, ByteView salt, ByteView info, size_t length);
Bytes sha256(ByteView data);
Bytes hmacSha256(ByteView key, ByteView data);
// Compares without leaking where the first difference is.
bool constantTimeEqual(ByteView a, ByteView b);

// Ciphertext followed by the 16-byte tag.
Bytes aesGcmSeal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
// None when the tag does not verify (tampered, wrong key or wrong associated data).
std::optional<Bytes> aesGcmOpen(ByteView key, ByteView nonce, ByteView aad, ByteView sealed);

// Overwrites secret material before it is dropped.
void wipe(Bytes& secret);

} // namespace zeltavo::native::crypto
