#pragma once

#include "bytes.h"
#include "crypto.h"

#include <string>
#include <string_view>

// Join quizzes: the joiner seals its answer to the inviter's quiz key, bound to its own key
// package, so the answer can be opened only by the inviter and only with that key package.
namespace zeltavo::native::quiz {

crypto::KeyPair keypair();
// Sealed layout: version byte, ephemeral X25519 public key, nonce, AES-256-GCM ciphertext and tag.
Bytes seal(ByteView publicKey, ByteView keyPackage, ByteView answer);
// Throws Failure on any mismatch (key, key package, altered bytes).
Bytes open(ByteView secretKey, ByteView keyPackage, ByteView sealed);
// Trimmed, NFKC, case-folded, inner white space collapsed to one space.
std::string normalize(std::string_view answer);

} // namespace zeltavo::native::quiz
