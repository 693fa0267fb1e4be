#pragma once

#include "bytes.h"

#include <cstddef>
#include <optional>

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

Bytes hkdf(ByteView ikm, ByteView salt, ByteView info, size_t length);
Bytes sha256(ByteView data);

// Ciphertext followed by the 16-byte tag.
Bytes aesGcmSeal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
// None when the tag does not verify (tampered, wrong key or wrong associated data).
std::optional<Bytes> aesGcmOpen(ByteView key, ByteView nonce, ByteView aad, ByteView sealed);

// Overwrites secret material before it is dropped.
void wipe(Bytes& secret);

} // namespace zeltavo::native::crypto
