/*
 * Gives the archive tests control over the global thread pool, a view of a running task, and a
 * second implementation of the blob format built directly on zlib and OpenSSL. PoolBlocker holds
 * pool work back while Started runs a coroutine and keeps its outcome for later. gzip and sealRaw
 * build a blob in two steps, and openRaw and gunzip undo them in reverse order. Both sides must
 * agree on key, label and the byte offsets of the layout.
 */
#pragma once

#include "data/archive/chat_archive.h"
#include "run_task.h"

#include <QByteArray>
#include <QSemaphore>
#include <QThreadPool>

#include <openssl/evp.h>
#include <zlib.h>

#include <exception>
#include <optional>
#include <stdexcept>

namespace zeltavo::test {

// Holds the only thread of the global pool busy until `release`, so that work handed to the
// pool waits while work done on the calling thread does not.
class PoolBlocker {
public:
    PoolBlocker() {
        QThreadPool* pool = QThreadPool::globalInstance();
        // The pool must be idle before it shrinks to one thread, or an earlier task could still be
        // running beside the blocker.
        pool->waitForDone();
        _saved = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        pool->start([this] {
            _started.release();
            _gate.acquire();
        });
        // Returns once the blocking task really occupies the thread, so anything queued afterwards
        // lies behind it.
        _started.acquire();
    }
    ~PoolBlocker() {
        // The gate has to open before waitForDone, which would otherwise wait forever on the
        // blocked task.
        release();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(_saved);
    }
    // The pool's task holds this object's address and waits on its semaphores, so the object must
    // stay in place.
    PoolBlocker(const PoolBlocker&) = delete;
    PoolBlocker& operator=(const PoolBlocker&) = delete;

    void release() {
        // The flag makes a second call harmless: a test may release early and the destructor calls
        // again.
        if (!_released) {
            _released = true;
            _gate.release();
        }
    }

private:
    QSemaphore _started;
    QSemaphore _gate;
    int _saved = 0;
    bool _released = false;
};

// A task started now and watched from outside: whether it has finished, and its outcome.
template <typename T> class Started {
public:
    explicit Started(QCoro::Task<T> task) : _runner(run(std::move(task), this)) {}
    bool done() const { return _done; }
    // Call once, after done(): before that neither member is set, and the value is moved out.
    T take() {
        if (_error)
            std::rethrow_exception(_error);
        return std::move(*_value);
    }

private:
    // Exceptions are stored here and rethrown by take(), so a failure surfaces where the test asks
    // for the result.
    static QCoro::Task<> run(QCoro::Task<T> task, Started* self) {
        try {
            self->_value.emplace(co_await std::move(task));
        } catch (...) {
            self->_error = std::current_exception();
        }
        self->_done = true;
    }

    std::optional<T> _value;
    std::exception_ptr _error;
    bool _done = false;
    // Declared last because its initializer starts the coroutine at once, and that writes the
    // members above through `self`; they must already be constructed.
    QCoro::Task<> _runner;
};

// gzip (level 6, 15-bit window, memory level 8) of some bytes, as the blob holds them.
inline QByteArray gzip(QByteArrayView input) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so a single deflate call with Z_FINISH can complete.
    QByteArray out(int(deflateBound(&z, uLong(input.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = uInt(input.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("gzip failed");
    out.resize(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

inline QByteArray gunzip(QByteArrayView input) {
    z_stream z{};
    inflateInit2(&z, 15 + 16);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
    z.avail_in = uInt(input.size());
    QByteArray out;
    int rc = Z_OK;
    // Z_OK means more output may follow. Truncated input ends the loop with another code than
    // Z_STREAM_END and so throws.
    while (rc == Z_OK) {
        char buffer[16384];
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buffer, qsizetype(sizeof buffer - z.avail_out));
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        throw std::runtime_error("gunzip failed");
    return out;
}

// The label every blob is sealed with: names the link backup and format version 1.
inline const QByteArray blobLabel = QByteArrayLiteral("zeltavo-link-backup-v1");

// AES-256-GCM with the blob's layout, made here independently of the code under test:
// magic, nonce, ciphertext, tag.
inline QByteArray sealRaw(QByteArrayView plaintext, const QByteArray& key,
                          const QByteArray& nonce = QByteArray(12, '\7'),
                          const QByteArray& label = blobLabel) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* iv = reinterpret_cast<const unsigned char*>(nonce.constData());
    // 5 bytes of magic and 12 of nonce put the ciphertext at offset 17; 100 bytes of plaintext
    // make a blob of 133.
    QByteArray out = QByteArray("ZVBA1") + nonce;
    const qsizetype at = out.size();
    out.resize(at + plaintext.size() + 16);
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int n = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, iv);
    // A null output pointer feeds the label in as authenticated data that is not part of the
    // output.
    EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(label.constData()),
                      int(label.size()));
    EVP_EncryptUpdate(ctx, o + at, &n, reinterpret_cast<const unsigned char*>(plaintext.data()),
                      int(plaintext.size()));
    EVP_EncryptFinal_ex(ctx, o + at + n, &n);
    // The tag exists only after the final call.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, o + at + plaintext.size());
    EVP_CIPHER_CTX_free(ctx);
    return out;
}

// The plaintext of a blob under a key and label, or none when it does not authenticate.
inline std::optional<QByteArray> openRaw(const QByteArray& blob, const QByteArray& key,
                                         const QByteArray& label = blobLabel) {
    // 33 is 5 + 12 + 16, the size of a blob with empty plaintext.
    if (blob.size() < 33)
        return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const qsizetype length = blob.size() - 33;
    QByteArray out(length, '\0');
    QByteArray tag = blob.right(16);
    int n = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.constData()),
                       reinterpret_cast<const unsigned char*>(blob.constData() + 5));
    EVP_DecryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(label.constData()),
                      int(label.size()));
    EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                      reinterpret_cast<const unsigned char*>(blob.constData() + 17), int(length));
    // The expected tag must be set before the final call, which compares it and returns 1 on a
    // match.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    const bool ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &n) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? std::optional<QByteArray>(out) : std::nullopt;
}

// 32 bytes is the key length AES-256 requires.
inline QByteArray keyOf(char fill) {
    return QByteArray(32, fill);
}

} // namespace zeltavo::test
