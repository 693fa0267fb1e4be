/*
 * Seals archive text into an authenticated blob and opens it again. Sealing is a stream: text is
 * compressed as gzip, and each compressed buffer is encrypted at once and appended after the magic
 * and nonce, with the tag last. Sealer holds that stream, while SealingPipe feeds it from a pool
 * thread as a writer pushes pieces, and reports errors at finish. Opening reverses the steps chunk
 * by chunk and returns text once the tag has been verified. The coroutines run this synchronous
 * work on a worker, and the key functions convert keys to and from link text.
 */
#include "data/archive/chat_archive.h"

#include "core/await_helpers.h"
#include "core/base64.h"
#include "core/json/json_lexer.h"
#include "data/archive/chat_archive_worker.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <zlib.h>

#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>

namespace zeltavo {

namespace {

// The associated data of every blob: names the link backup and its format version 1. A blob
// opens only under the label it was sealed with, so this never changes.
constexpr QByteArrayView label{"zeltavo-link-backup-v1"};
// Stops the build when an edit changes the label's length, which would make existing blobs fail to
// open.
static_assert(label.size() == 22);

// The text is encoded, compressed and encrypted in slices of this many characters, so that
// sealing never holds a second full copy of the archive.
constexpr qsizetype sliceChars = 64 * 1024;
// The compressor's output buffer and the ciphertext slices of an opening both have this size.
constexpr qsizetype chunkBytes = 64 * 1024;

// Owns one cipher context. Creation can yield null, so users test ctx before the first call;
// freeing null does nothing. Copying is ruled out because two owners would free the same context.
struct CipherContext {
    CipherContext() : ctx(EVP_CIPHER_CTX_new()) {}
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
    EVP_CIPHER_CTX* ctx;
};

// data() on a non-const array detaches it first, so writes through this pointer do not reach
// another array sharing the buffer. A later resize may move the bytes, so the pointer is taken
// anew after each one.
unsigned char* bytes(QByteArray& b, qsizetype offset = 0) {
    return reinterpret_cast<unsigned char*>(b.data()) + offset;
}
const unsigned char* bytes(QByteArrayView b, qsizetype offset = 0) {
    return reinterpret_cast<const unsigned char*>(b.data()) + offset;
}

// gzip framing (RFC 1952): window bits 15 plus 16.
constexpr int gzipWindowBits = 15 + 16;

// One gzip stream spread over many feed calls. It must stay at its address, since zlib's internal
// state points back at _z; hence no copying.
class Deflater {
public:
    Deflater() {
        if (deflateInit2(&_z, 6, Z_DEFLATED, gzipWindowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw Error(QStringLiteral("gzip compressor did not start"));
    }
    ~Deflater() { deflateEnd(&_z); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // Compresses `input` (all of it at the end when `finish`), handing each full output
    // buffer to `sink`.
    template <typename Sink> void feed(QByteArrayView input, bool finish, Sink&& sink) {
        _z.next_in = const_cast<Bytef*>(bytes(input));
        // zlib counts input in 32 bits, so one call must get less than 4 GiB. A slice from sealNow
        // is about 192 KiB at most: 65,536 characters of up to three bytes.
        _z.avail_in = uInt(input.size());
        const int flush = finish ? Z_FINISH : Z_NO_FLUSH;
        for (;;) {
            _out.resize(chunkBytes);
            _z.next_out = bytes(_out);
            _z.avail_out = uInt(_out.size());
            const int rc = deflate(&_z, flush);
            // Z_BUF_ERROR is no failure here: it says that a call could make no progress, as when
            // the previous one had filled the buffer exactly.
            if (rc == Z_STREAM_ERROR)
                throw Error(QStringLiteral("gzip compression failed"));
            const qsizetype produced = _out.size() - qsizetype(_z.avail_out);
            // The view points into _out, which the next round overwrites, so the sink has to use
            // it before returning.
            if (produced > 0)
                sink(QByteArrayView(_out.constData(), produced));
            // A full output buffer may mean that more is pending, so an ordinary feed goes on
            // until the input is used up and space is left over. A finishing one needs
            // Z_STREAM_END, or the gzip trailer would be missing.
            if (finish ? rc == Z_STREAM_END : (_z.avail_in == 0 && _z.avail_out != 0))
                return;
        }
    }

private:
    z_stream _z{};
    QByteArray _out;
};

int hexValue(QChar c) {
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

// How many bytes at the end of `utf8` begin a multi-byte sequence that is not complete yet.
qsizetype incompleteTail(QByteArrayView utf8) {
    // A sequence has at most four bytes, so an unfinished one leaves at most three. For a text
    // ending in E2 82, the lead E2 is found two back and announces three bytes, so the result is
    // 2; after E2 82 AC it is found three back, and the result is 0.
    for (qsizetype back = 1; back <= std::min<qsizetype>(3, utf8.size()); ++back) {
        const auto b = quint8(utf8[utf8.size() - back]);
        if ((b & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        // A byte that is no valid lead counts as length 1, so it is not held back and reaches the
        // UTF-8 check.
        const qsizetype length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

[[noreturn]] void refuse(BackupOpenError::Reason reason, const char* message) {
    throw BackupOpenError(reason, QString::fromLatin1(message));
}

// Atomic because a test sets it on one thread while pool threads read it.
std::atomic<ChatArchive::WorkProbe> workProbe{nullptr};

// The one AES-256-GCM cipher, fetched on first use.
const EVP_CIPHER* aead() {
    // The fetched cipher is kept for the life of the process, which spares a provider lookup for
    // each blob; the built-in one stands in when the fetch yields null.
    static const EVP_CIPHER* const cipher = [] {
        const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
        return fetched ? fetched : EVP_aes_256_gcm();
    }();
    return cipher;
}

} // namespace

void archive_detail::probe(const char* step) {
    // Loaded once into a local, so the pointer tested is the pointer called even if a test resets
    // the probe in between.
    if (const ChatArchive::WorkProbe p = workProbe.load(std::memory_order_acquire))
        p(step);
}

void ChatArchive::setWorkProbeForTesting(WorkProbe probe) {
    workProbe.store(probe, std::memory_order_release);
}

const EVP_CIPHER* ChatArchive::_aead() {
    return aead();
}

// The state of one sealing. The blob grows in place: header first, then ciphertext in the order
// the compressor emits it.
struct archive_detail::Sealer::State {
    QByteArray blob;
    CipherContext c;
    Deflater deflater;

    void encrypt(QByteArrayView compressed) {
        const qsizetype at = blob.size();
        blob.resize(at + compressed.size());
        int written = 0;
        // GCM yields exactly as many bytes as it takes, so the blob grows by the input's size, and
        // any other count is treated as a failure.
        if (EVP_EncryptUpdate(c.ctx, bytes(blob, at), &written, bytes(compressed), int(compressed.size())) !=
                1 ||
            written != compressed.size())
            throw Error(QStringLiteral("backup encryption failed"));
    }
};

archive_detail::Sealer::Sealer(const QByteArray& key) {
    if (key.size() != ChatArchive::keySize)
        throw RangeError(QStringLiteral("a backup key is 32 bytes"));
    _state = std::make_unique<State>();
    QByteArray& blob = _state->blob;
    blob.append(ChatArchive::magic.data(), ChatArchive::magic.size());
    blob.resize(ChatArchive::magic.size() + ChatArchive::nonceSize);
    // Each sealer draws its own nonce. Using one twice under the same key would break GCM's
    // secrecy and its authentication.
    if (RAND_bytes(bytes(blob, ChatArchive::magic.size()), int(ChatArchive::nonceSize)) != 1)
        throw Error(QStringLiteral("secure random source failed"));
    EVP_CIPHER_CTX* const ctx = _state->c.ctx;
    int n = 0;
    // The steps depend on this order: the cipher is chosen first so that the nonce length can be
    // set on it, and the key and nonce follow once that length is known. An update with a null
    // output adds associated data, which has to come before any plaintext.
    if (!ctx || EVP_EncryptInit_ex(ctx, aead(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, int(ChatArchive::nonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, bytes(QByteArrayView(key)),
                           bytes(blob, ChatArchive::magic.size())) != 1 ||
        EVP_EncryptUpdate(ctx, nullptr, &n, bytes(label), int(label.size())) != 1)
        throw Error(QStringLiteral("backup encryption did not start"));
}

// Defined where State is complete, which deleting it requires.
archive_detail::Sealer::~Sealer() = default;

// Short input may add nothing to the blob yet, because the compressor holds data back until it has
// enough or finish flushes it.
void archive_detail::Sealer::feed(QByteArrayView utf8) {
    State& s = *_state;
    s.deflater.feed(utf8, false, [&s](QByteArrayView compressed) { s.encrypt(compressed); });
}

// Call once, after the last feed: it closes both streams and moves the blob out, leaving the
// sealer unusable.
QByteArray archive_detail::Sealer::finish() {
    State& s = *_state;
    s.deflater.feed({}, true, [&s](QByteArrayView compressed) { s.encrypt(compressed); });
    int n = 0;
    // GCM has no final block to write, hence the null output; this step completes the tag, which
    // can be read only afterwards.
    if (EVP_EncryptFinal_ex(s.c.ctx, nullptr, &n) != 1)
        throw Error(QStringLiteral("backup encryption failed"));
    const qsizetype tagAt = s.blob.size();
    s.blob.resize(tagAt + ChatArchive::tagSize);
    if (EVP_CIPHER_CTX_ctrl(s.c.ctx, EVP_CTRL_GCM_GET_TAG, int(ChatArchive::tagSize), bytes(s.blob, tagAt)) !=
        1)
        throw Error(QStringLiteral("backup encryption failed"));
    return std::move(s.blob);
}

// The mutex guards waiting, draining and error. The sealer and probed are used without it, because
// one thread at a time owns them: the running drain while draining is true, then finish.
struct archive_detail::SealingPipe::State {
    explicit State(const QByteArray& key) : sealer(key) {}
    Sealer sealer;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QByteArray> waiting;
    bool draining = false;
    std::exception_ptr error;
    // The probe hears of a sealing once, from the first thread that seals (drains and the
    // finish take turns, never at once).
    bool probed = false;
    void probeOnce() {
        if (!std::exchange(probed, true))
            probe("seal");
    }
};

// Pieces (of about a megabyte) that may wait for the sealer before the writer waits too.
constexpr size_t maxWaitingPieces = 8;

archive_detail::SealingPipe::SealingPipe(const QByteArray& key) : _state(std::make_unique<State>(key)) {}

archive_detail::SealingPipe::~SealingPipe() = default;

// push calls shared_from_this, so a pipe has to be owned by a shared_ptr from the start.
std::shared_ptr<archive_detail::SealingPipe> archive_detail::SealingPipe::create(const QByteArray& key) {
    return std::shared_ptr<SealingPipe>(new SealingPipe(key));
}

void archive_detail::SealingPipe::push(QByteArray piece, bool mayWait) {
    State& s = *_state;
    std::unique_lock lock(s.mutex);
    // Holds a writer back while eight pieces wait, which bounds the memory when sealing is slower
    // than reading. The wait also ends on an error, as a stopped drain will not make room again.
    if (mayWait)
        s.changed.wait(lock, [&s] { return s.waiting.size() < maxWaitingPieces || s.error; });
    if (s.error)
        return; // told by finish
    s.waiting.push_back(std::move(piece));
    // The flag is set under the lock before the job starts, so at most one drain runs and pieces
    // are sealed in the order pushed. The job's shared_ptr keeps the pipe alive until it ends.
    if (!s.draining) {
        s.draining = true;
        QThreadPool::globalInstance()->start([self = shared_from_this()] { self->_drain(); });
    }
}

void archive_detail::SealingPipe::_drain() {
    State& s = *_state;
    for (;;) {
        QByteArray piece;
        {
            const std::lock_guard lock(s.mutex);
            // The test for an empty queue and the clearing of the flag share one lock. A
            // concurrent push therefore either has its piece taken by this loop or sees draining
            // false and starts a new job.
            if (s.waiting.empty() || s.error) {
                s.draining = false;
                s.changed.notify_all();
                return;
            }
            piece = std::move(s.waiting.front());
            s.waiting.pop_front();
            s.changed.notify_all();
        }
        s.probeOnce();
        try {
            // Sealing happens outside the lock, so the writer can go on pushing meanwhile.
            s.sealer.feed(piece);
        } catch (...) {
            // An exception must not leave a pool job, so it is stored for finish to rethrow. The
            // next round sees it, clears draining and wakes whoever waits.
            const std::lock_guard lock(s.mutex);
            s.error = std::current_exception();
        }
    }
}

QByteArray archive_detail::SealingPipe::finish() {
    State& s = *_state;
    std::unique_lock lock(s.mutex);
    // Call after the last push. Once draining is false no job touches the sealer, but a later push
    // would start one beside this thread.
    s.changed.wait(lock, [&s] { return !s.draining; });
    if (s.error)
        std::rethrow_exception(s.error);
    // Pieces left by a drain that stopped (none unless the pool refused work) are sealed here.
    std::deque<QByteArray> rest = std::move(s.waiting);
    s.waiting.clear();
    lock.unlock();
    s.probeOnce();
    for (const QByteArray& piece : rest)
        s.sealer.feed(piece);
    return s.sealer.finish();
}

QByteArray ChatArchive::sealNow(const QString& text, const QByteArray& key) {
    archive_detail::probe("seal");
    archive_detail::Sealer sealer(key);
    QStringEncoder utf8(QStringEncoder::Utf8);
    for (qsizetype at = 0; at < text.size();) {
        // The encoder keeps the first half of a surrogate pair cut between two slices.
        const qsizetype length = std::min(sliceChars, text.size() - at);
        const QByteArray encoded = utf8(QStringView(text).sliced(at, length));
        sealer.feed(encoded);
        at += length;
    }
    return sealer.finish();
}

// Opens a blob in one pass of decrypting, inflating and checking UTF-8. A fault on the way is
// noted, not thrown, because a wrong key also produces bytes that are not gzip: the tag decides
// first, so such a blob is Rejected and not Corrupt.
QByteArray ChatArchive::openUtf8Now(QByteArrayView blob, const QByteArray& key, qint64 maxTextBytes) {
    archive_detail::probe("open");
    using Reason = BackupOpenError::Reason;
    // The minimum is 5 + 12 + 16 = 33 bytes, so the slices taken below stay in range.
    if (blob.size() < minimumBlobSize)
        refuse(Reason::Truncated, "the backup is shorter than any sealed backup");
    if (blob.first(magic.size()) != magic)
        refuse(Reason::NotABackup, "the bytes are not a sealed backup");
    if (key.size() != keySize)
        refuse(Reason::WrongKey, "a backup key is 32 bytes");

    const QByteArrayView nonce = blob.sliced(magic.size(), nonceSize);
    // In a blob of 100 bytes the nonce is bytes 5 to 16, the ciphertext the 67 bytes from 17 to
    // 83, and the tag the last 16.
    const QByteArrayView ciphertext = blob.sliced(magic.size() + nonceSize, blob.size() - minimumBlobSize);
    QByteArray tag = blob.last(tagSize).toByteArray();

    CipherContext c;
    int n = 0;
    if (!c.ctx || EVP_DecryptInit_ex(c.ctx, _aead(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, int(nonceSize), nullptr) != 1 ||
        EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, bytes(QByteArrayView(key)), bytes(nonce)) != 1 ||
        EVP_DecryptUpdate(c.ctx, nullptr, &n, bytes(label), int(label.size())) != 1)
        throw Error(QStringLiteral("backup decryption did not start"));

    z_stream z{};
    if (inflateInit2(&z, gzipWindowBits) != Z_OK)
        throw Error(QStringLiteral("gzip decompressor did not start"));
    // Releases the decompressor on every way out, exceptions included.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> inflating(&z, inflateEnd);

    // The plaintext is only handed out once the tag has been checked, so a damaged blob that
    // still inflates is refused like any other; a fault found on the way is told only then.
    const char* fault = nullptr;
    Reason faultReason = Reason::Corrupt;
    bool ended = false;
    // Inflated straight into the text; what is checked as UTF-8 stops before a sequence that
    // the next buffer completes.
    QByteArray text;
    // Four times the ciphertext is a first estimate that spares regrowing; the limit caps it, so a
    // large blob cannot reserve more than may be returned.
    text.reserve(std::min<qint64>(maxTextBytes, 4 * ciphertext.size()) + 1);
    qsizetype checked = 0;
    QByteArray plain(chunkBytes, Qt::Uninitialized);
    const auto inflateChunk = [&](qsizetype size) {
        z.next_in = bytes(plain);
        z.avail_in = uInt(size);
        bool outputPending = false;
        while (!fault) {
            if (ended) {
                // Bytes after the end of the gzip stream are a fault, so a second gzip member is
                // not read on.
                if (z.avail_in > 0)
                    fault = "data follows the end of the compressed archive";
                return;
            }
            // Used-up input is not enough to stop: when the last round filled its output buffer,
            // inflate may still hold more, so another round fetches it.
            if (z.avail_in == 0 && !outputPending)
                return;
            const qsizetype at = text.size();
            // Never past the limit by more than a byte, whatever the blob inflates to.
            const qsizetype room = std::min<qint64>(std::max<qsizetype>(4 * chunkBytes, text.capacity() - at),
                                                    maxTextBytes + 1 - at);
            text.resize(at + room);
            z.next_out = bytes(text, at);
            z.avail_out = uInt(std::min<qsizetype>(room, std::numeric_limits<uInt>::max()));
            const int rc = inflate(&z, Z_NO_FLUSH);
            text.resize(text.size() - qsizetype(z.avail_out));
            if (rc == Z_BUF_ERROR)
                return; // nothing more to do until more input arrives
            if (rc != Z_OK && rc != Z_STREAM_END) {
                fault = "the archive inside the backup is not gzip data";
                return;
            }
            outputPending = z.avail_out == 0;
            ended = rc == Z_STREAM_END;
            // The one byte of room past the limit makes this visible: with a limit of 100 and 90
            // bytes held, the room is 11, and a 101st byte proves the text too large.
            if (text.size() > maxTextBytes) {
                faultReason = Reason::TooLarge;
                fault = "the archive inside the backup is larger than any archive this app opens";
                // Frees the memory now, since the rest of the blob still has to be decrypted.
                text.clear();
                text.squeeze();
                return;
            }
            const qsizetype complete = text.size() - incompleteTail(text);
            if (!json::isUtf8(QByteArrayView(text).sliced(checked, complete - checked)))
                fault = "the archive inside the backup is not UTF-8 text";
            checked = complete;
        }
    };
    for (qsizetype at = 0; at < ciphertext.size(); at += chunkBytes) {
        const qsizetype size = std::min(chunkBytes, ciphertext.size() - at);
        int written = 0;
        if (EVP_DecryptUpdate(c.ctx, bytes(plain), &written, bytes(ciphertext, at), int(size)) != 1)
            throw Error(QStringLiteral("backup decryption failed"));
        // After a fault the inflating stops but the decrypting goes on, because the tag can be
        // judged only after the whole ciphertext has passed through.
        if (!fault)
            inflateChunk(written);
    }
    const auto wipe = [&] {
        plain.fill('\0');
        text.fill('\0');
    };
    // The expected tag has to be set before the final step, which compares it with the computed
    // one.
    if (EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, int(tagSize), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(c.ctx, bytes(plain), &n) != 1) {
        wipe();
        refuse(Reason::Rejected, "the backup does not open with this key, or its bytes were changed");
    }
    plain.fill('\0');
    // Two faults show only at the end: a gzip stream that never finished, and a text that stops
    // inside a character. A text ending in E2 82 leaves `checked` two bytes short of its size.
    if (!fault && !ended)
        fault = "the compressed archive ends early";
    if (!fault && checked != text.size())
        fault = "the archive inside the backup is not UTF-8 text";
    if (fault) {
        wipe();
        throw BackupOpenError(faultReason, QString::fromLatin1(fault));
    }
    return text;
}

QString ChatArchive::openNow(QByteArrayView blob, const QByteArray& key, qint64 maxTextBytes) {
    const QByteArray utf8 = openUtf8Now(blob, key, maxTextBytes);
    // As the text was always read: a byte-order mark is a character like any other.
    QStringDecoder fromUtf8(QStringDecoder::Utf8,
                            QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return fromUtf8(utf8);
}

QCoro::Task<QByteArray> ChatArchive::sealBackup(QString text, QByteArray key) {
    // Tested before any work is queued; as this is a coroutine, the error reaches the caller when
    // the task is awaited.
    if (key.size() != keySize)
        throw RangeError(QStringLiteral("a backup key is 32 bytes"));
    // The job owns the text and the key, so it does not depend on the caller's copies while it
    // runs.
    auto sealing = archive_detail::onWorker(
        [text = std::move(text), key = std::move(key)] { return sealNow(text, key); });
    QByteArray blob = co_await std::move(sealing);
    co_return blob;
}

QCoro::Task<QString> ChatArchive::openBackupOrThrow(QByteArray blob, QByteArray key) {
    auto opening = archive_detail::onWorker(
        [blob = std::move(blob), key = std::move(key)] { return openNow(blob, key); });
    QString text = co_await std::move(opening);
    co_return text;
}

QCoro::Task<QByteArray> ChatArchive::openBackupUtf8OrThrow(QByteArray blob, QByteArray key) {
    auto opening = archive_detail::onWorker(
        [blob = std::move(blob), key = std::move(key)] { return openUtf8Now(blob, key); });
    QByteArray text = co_await std::move(opening);
    co_return text;
}

// Wraps the throwing form, so both apply the same checks and limit.
QCoro::Task<std::optional<QByteArray>> ChatArchive::openBackupUtf8(QByteArray blob, QByteArray key) {
    auto opening = orNone(openBackupUtf8OrThrow(std::move(blob), std::move(key)));
    std::optional<QByteArray> text = co_await std::move(opening);
    co_return text;
}

QCoro::Task<std::optional<QString>> ChatArchive::openBackup(QByteArray blob, QByteArray key) {
    auto opening = orNone(openBackupOrThrow(std::move(blob), std::move(key)));
    std::optional<QString> text = co_await std::move(opening);
    co_return text;
}

QByteArray ChatArchive::newKey() {
    QByteArray key(keySize, Qt::Uninitialized);
    // Throws on failure, because the buffer starts uninitialised and must not pass for a key.
    if (RAND_bytes(bytes(key), int(key.size())) != 1)
        throw Error(QStringLiteral("secure random source failed"));
    return key;
}

QString ChatArchive::encodeKey(const QByteArray& key) {
    // 32 bytes are ten groups of three and two bytes over: 40 + 3 = 43 characters, with one "="
    // dropped.
    return QString::fromLatin1(key.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

std::optional<QByteArray> ChatArchive::decodeKey(const QString& text) {
    const auto isAlphabet = [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
               c == u'-' || c == u'_' || c == u'+' || c == u'/';
    };
    // Percent-escapes of alphabet characters and "=" are decoded; any other "%" stays and is
    // refused below.
    QByteArray normal;
    normal.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        QChar c = text.at(i);
        // "%2B" gives 2 * 16 + 11 = 43, a "+", which becomes "-" below. "%253D" is not unescaped
        // twice: "%25" would give "%", which is outside the alphabet, so the text is refused.
        if (c == u'%' && i + 2 < text.size()) {
            const int high = hexValue(text.at(i + 1));
            const int low = hexValue(text.at(i + 2));
            // Meaningless when either digit is -1; the next test discards it before use.
            const QChar decoded(char16_t(high * 16 + low));
            if (high >= 0 && low >= 0 && (isAlphabet(decoded) || decoded == u'=')) {
                c = decoded;
                i += 2;
            }
        }
        // Folds the standard alphabet into the url one, so a single decoder serves both.
        if (c == u'+')
            c = u'-';
        else if (c == u'/')
            c = u'_';
        if (!isAlphabet(c) && c != u'=')
            return std::nullopt;
        // Only ASCII characters get this far, so narrowing to char loses nothing.
        normal.append(char(c.unicode()));
    }
    std::optional<QByteArray> decoded = decodeBase64(QString::fromLatin1(normal), Base64Alphabet::url);
    // Valid base64 of another length is still no key.
    if (!decoded || decoded->size() != keySize)
        return std::nullopt;
    return decoded;
}

} // namespace zeltavo
