/*
 * Seals quiz answers to a public key, opens them again and normalizes answer text. Sealing makes a
 * one-time X25519 key and derives the AES key from the shared secret, the key package's hash and a
 * context of label, hash and both public keys. Opening rebuilds the same values from the secret
 * key and the sealed header, so the two functions must stay in step.
 */
#include "quiz.h"

#include "failure.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace zeltavo::native::quiz {

namespace {

constexpr uint8_t kVersion = 1;
constexpr std::string_view kLabel = "zeltavo-mls quiz v1";

// The parts are joined without lengths; this is unambiguous because the label is constant and the
// hash and both keys have fixed sizes.
Bytes context(ByteView keyPackageHash, ByteView ephemeral, ByteView recipient) {
    Bytes out = toBytes(kLabel);
    append(out, keyPackageHash);
    append(out, ephemeral);
    append(out, recipient);
    return out;
}

Bytes sealKey(ByteView shared, ByteView keyPackageHash, ByteView info) {
    return crypto::hkdf(shared, keyPackageHash, info, crypto::kKeySize);
}

} // namespace

crypto::KeyPair keypair() {
    return crypto::x25519Generate();
}

Bytes seal(ByteView publicKey, ByteView keyPackage, ByteView answer) {
    if (publicKey.size() != crypto::kKeySize)
        throw Failure("the quiz public key must be 32 bytes");
    const Bytes kpHash = crypto::sha256(keyPackage);
    const crypto::X25519Key ephemeral = crypto::X25519Key::generate();
    Bytes shared = ephemeral.shared(publicKey);
    const Bytes info = context(kpHash, ephemeral.publicKey(), publicKey);
    Bytes key = sealKey(shared, kpHash, info);
    const Bytes nonce = crypto::random(crypto::kNonceSize);
    const Bytes ciphertext = crypto::aesGcmSeal(key, nonce, info, answer);
    crypto::wipe(shared);
    crypto::wipe(key);

    Bytes out{kVersion};
    append(out, ephemeral.publicKey());
    append(out, nonce);
    append(out, ciphertext);
    return out;
}

Bytes open(ByteView secretKey, ByteView keyPackage, ByteView sealed) {
    if (secretKey.size() != crypto::kKeySize)
        throw Failure("the quiz secret key must be 32 bytes");
    constexpr size_t headerSize = 1 + crypto::kKeySize + crypto::kNonceSize;
    // The smallest valid input is a header and a tag, which is an empty answer. The size is tested
    // first, so an empty input never reaches the read of its first byte.
    if (sealed.size() < headerSize + crypto::kTagSize || sealed[0] != kVersion)
        throw Failure("the sealed answer is malformed");
    const ByteView ephemeral = sealed.subspan(1, crypto::kKeySize);
    const ByteView nonce = sealed.subspan(1 + crypto::kKeySize, crypto::kNonceSize);
    const ByteView ciphertext = sealed.subspan(headerSize);

    const Bytes kpHash = crypto::sha256(keyPackage);
    // Derived from the secret key, so the context matches only if the answer was sealed to this
    // key's public half.
    const Bytes recipient = crypto::x25519PublicKey(secretKey);
    Bytes shared = crypto::x25519Shared(secretKey, recipient, ephemeral);
    const Bytes info = context(kpHash, ephemeral, recipient);
    Bytes key = sealKey(shared, kpHash, info);
    std::optional<Bytes> answer = crypto::aesGcmOpen(key, nonce, info, ciphertext);
    crypto::wipe(shared);
    crypto::wipe(key);
    // Tested after the wipes, so a failed opening clears the shared secret and the key too.
    if (!answer)
        throw Failure("the sealed answer could not be opened with this key and key package");
    return std::move(*answer);
}

std::string normalize(std::string_view answer) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status))
        throw std::runtime_error("Unicode normalisation unavailable");
    icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(answer.data(), int32_t(answer.size())));
    text = nfkc->normalize(text, status);
    text.foldCase(U_FOLD_CASE_DEFAULT);
    // Case folding can leave text that is no longer in NFKC.
    text = nfkc->normalize(text, status);
    // One check is enough for both passes, because ICU calls do nothing once the status holds a
    // failure.
    if (U_FAILURE(status))
        throw std::runtime_error("Unicode normalisation failed");

    icu::UnicodeString out;
    // A space is remembered and written only before the next visible character. Leading white
    // space is dropped because the output is still empty, and trailing white space because nothing
    // follows: "  Foo \t Bar " becomes "foo bar".
    bool space = false;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        if (u_isUWhiteSpace(c)) {
            space = !out.isEmpty();
            continue;
        }
        if (space)
            out.append(UChar32(' '));
        space = false;
        out.append(c);
    }
    std::string result;
    out.toUTF8String(result);
    return result;
}

} // namespace zeltavo::native::quiz
