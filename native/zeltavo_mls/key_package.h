#pragma once

#include "bytes.h"
#include "crypto.h"

#include <string>
#include <string_view>

namespace zeltavo::native {

// A key package: version, identity, Ed25519 signature key, X25519 init key, and the owner's
// signature over all of it. Whoever holds one can add its owner to a group.
struct KeyPackage {
    std::string identity;
    Bytes signatureKey;
    Bytes initKey;
    Bytes encoded;

    // The reference that a welcome names: SHA-256 of the encoded key package.
    Bytes ref() const { return crypto::sha256(encoded); }
};

Bytes buildKeyPackage(std::string_view identity, const crypto::KeyPair& signer, ByteView initPublicKey);
// Throws Failure unless the bytes are a well-formed key package with a valid signature.
KeyPackage parseKeyPackage(ByteView bytes);

} // namespace zeltavo::native
