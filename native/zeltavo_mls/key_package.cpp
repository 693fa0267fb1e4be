/*
 * Builds and parses signed key packages. The builder encodes the body, signs it behind a label and
 * appends the signature; the parser reads the fields back in the same order and verifies the
 * signature over the bytes that came before it. A change to the field order must be made on both
 * sides.
 */
#include "key_package.h"

#include "failure.h"
#include "labels.h"

namespace zeltavo::native {

namespace {

constexpr uint32_t kVersion = 1;

// The label is signed but not stored in the package, so both sides have to put it back in front of
// the body.
Bytes toBeSigned(ByteView body) {
    Bytes tbs = toBytes(kKeyPackageSignLabel);
    append(tbs, body);
    return tbs;
}

} // namespace

Bytes buildKeyPackage(std::string_view identity, const crypto::KeyPair& signer, ByteView initPublicKey) {
    Bytes body = encode([&](Writer& w) {
        w.u32(kVersion);
        w.text(identity);
        w.bytes(signer.publicKey);
        w.bytes(initPublicKey);
    });
    const Bytes signature = crypto::ed25519Sign(signer, toBeSigned(body));
    append(body, encode([&](Writer& w) { w.bytes(signature); }));
    return body;
}

KeyPackage parseKeyPackage(ByteView bytes) {
    KeyPackage kp;
    ByteView signature;
    size_t bodyEnd = 0;
    try {
        wire::Reader r(bytes);
        if (r.u32() != kVersion)
            throw Failure("unsupported key package version");
        kp.identity = std::string(r.text());
        kp.signatureKey = toBytes(r.bytes());
        kp.initKey = toBytes(r.bytes());
        // Taken before the signature is read, so that the verified range ends where the signature
        // field begins.
        bodyEnd = r.position();
        signature = r.bytes();
        if (r.remaining() != 0)
            throw Failure("malformed key package");
    } catch (const wire::WireError&) {
        throw Failure("malformed key package");
    }
    if (kp.identity.empty() || kp.signatureKey.size() != crypto::kKeySize ||
        kp.initKey.size() != crypto::kKeySize)
        throw Failure("malformed key package");
    if (!crypto::ed25519Verify(kp.signatureKey, toBeSigned(bytes.first(bodyEnd)), signature))
        throw Failure("key package signature verification failed");
    kp.encoded = toBytes(bytes);
    return kp;
}

} // namespace zeltavo::native
