/*
 * Encrypts text with AES-256-GCM through OpenSSL, decrypts it again, and obtains the 32-byte key
 * from the secure store. key() serves the cached key or runs load(); _key, _loading and the
 * loadFinished signal let concurrent callers wait on a single load. seal() and open() are static
 * and touch no member, so a caller awaits key() first and passes the result in. The two must agree
 * on the byte layout.
 */
#include "data/db/secret_cipher.h"

#include "core/base64.h"
#include <QCoroSignal>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace zeltavo {

namespace {

constexpr int keySize = 32;
constexpr int nonceSize = 12;
constexpr int tagSize = 16;

// Frees the context on early returns and throws too. ctx is null when allocation fails, so both
// users test it before the first EVP call.
struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

QByteArray randomBytes(int n) {
    QByteArray out(n, Qt::Uninitialized);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n) != 1)
        throw Error(QStringLiteral("no secure random bytes"));
    return out;
}

auto* bytes(QByteArray& b) {
    return reinterpret_cast<unsigned char*>(b.data());
}
auto* bytes(const QByteArray& b) {
    return reinterpret_cast<const unsigned char*>(b.constData());
}

} // namespace

QCoro::Task<QByteArray> SecretCipher::key() {
    auto self = shared_from_this();
    // One load at a time, so that two first uses never make two different keys.
    while (_loading) {
        // A loop, not a single test: after a failed load one woken caller may start a new load,
        // and the others must then wait again.
        auto finishing = qCoro(this, &SecretCipher::loadFinished);
        co_await std::move(finishing);
    }
    // co_return of a member would move it out (the promise forwards the lvalue): copy first.
    if (!_key.isEmpty()) {
        const QByteArray cached = _key;
        co_return cached;
    }
    _loading = true;
    QByteArray loaded;
    std::exception_ptr failure;
    try {
        auto loading = load();
        loaded = co_await std::move(loading);
    } catch (...) {
        // Whatever it is, the waiting callers must be woken before it goes on.
        failure = std::current_exception();
    }
    // Both members are settled before the signal, because the callers it wakes test them. A failed
    // load leaves _key empty, so the next caller tries again.
    _loading = false;
    if (!failure)
        _key = loaded;
    emit loadFinished();
    if (failure)
        std::rethrow_exception(failure);
    const QByteArray result = _key;
    co_return result;
}

QCoro::Task<QByteArray> SecretCipher::load() {
    const QString entry = QString::fromLatin1(keyEntry);
    auto reading = _store->read(entry, keyAccess);
    const std::optional<QString> stored = co_await std::move(reading);
    if (stored) {
        const QByteArray key = QByteArray::fromBase64(stored->toLatin1());
        // Qt's decoding skips invalid characters by default instead of failing, so the length is
        // what shows a damaged entry.
        if (key.size() != keySize)
            throw SecureStoreError(QStringLiteral("the database key entry is unreadable"));
        co_return key;
    }
    const QByteArray fresh = randomBytes(keySize);
    const QString text = QString::fromLatin1(fresh.toBase64());
    auto writing = _store->write(entry, text, keyAccess);
    co_await std::move(writing);
    // Use the key only once the keychain gives it back: a key that is lost at the next start
    // would make everything sealed with it unreadable.
    auto readingBack = _store->read(entry, keyAccess);
    // A missing entry compares unequal to the text as well, so a lost write and an altered one
    // both throw.
    const std::optional<QString> readBack = co_await std::move(readingBack);
    if (readBack != text)
        throw SecureStoreError(QStringLiteral("the keychain did not keep the database key"));
    co_return fresh;
}

QString SecretCipher::seal(const QByteArray& key, const QString& plain, const QByteArray& context) {
    const QByteArray nonce = randomBytes(nonceSize);
    const QByteArray message = plain.toUtf8();
    // A 5-byte message needs 12 + 5 + 16 = 33 bytes: 44 base64 characters, or 51 with the
    // 7-character prefix.
    QByteArray out(nonceSize + message.size() + tagSize, Qt::Uninitialized);
    std::memcpy(out.data(), nonce.constData(), nonceSize);
    CipherContext c;
    int n = 0;
    // The order is fixed: cipher, nonce length, key and nonce, context as associated data (hence
    // the null output), message. The tag can be fetched only after the final call.
    bool ok =
        c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
        EVP_EncryptUpdate(c.ctx, nullptr, &n, bytes(context), int(context.size())) == 1 &&
        EVP_EncryptUpdate(c.ctx, bytes(out) + nonceSize, &n, bytes(message), int(message.size())) == 1 &&
        EVP_EncryptFinal_ex(c.ctx, bytes(out) + nonceSize + n, &n) == 1 &&
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, tagSize, bytes(out) + nonceSize + message.size()) ==
            1;
    if (!ok || key.size() != keySize)
        throw Error(QStringLiteral("sealing a stored secret failed"));
    return QString(prefix) + QString::fromLatin1(out.toBase64());
}

std::optional<QString> SecretCipher::open(const QByteArray& key, const QString& stored,
                                          const QByteArray& context) {
    if (!isSealed(stored) || key.size() != keySize)
        return std::nullopt;
    const std::optional<QByteArray> decoded = decodeBase64(QStringView(stored).sliced(prefix.size()));
    // Fewer than 28 bytes cannot hold a nonce and a tag and would make the length below negative.
    // Exactly 28 is a sealed empty text.
    if (!decoded || decoded->size() < nonceSize + tagSize)
        return std::nullopt;
    const QByteArray& data = *decoded;
    const int length = int(data.size()) - nonceSize - tagSize;
    QByteArray plain(length, Qt::Uninitialized);
    QByteArray tag = data.right(tagSize);
    CipherContext c;
    int n = 0;
    // The nonce is the first 12 bytes of data. Decrypted bytes land in plain before the final call
    // checks the tag, so plain may be used only when ok is true.
    const bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
                    EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
                    EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, bytes(key), bytes(data)) == 1 &&
                    EVP_DecryptUpdate(c.ctx, nullptr, &n, bytes(context), int(context.size())) == 1 &&
                    EVP_DecryptUpdate(c.ctx, bytes(plain), &n, bytes(data) + nonceSize, length) == 1 &&
                    EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, tagSize, bytes(tag)) == 1 &&
                    EVP_DecryptFinal_ex(c.ctx, bytes(plain) + n, &n) == 1;
    if (!ok)
        return std::nullopt;
    return QString::fromUtf8(plain);
}

} // namespace zeltavo
