/*
 * Carries each MLS operation to the native library and its answer back as a typed task. An
 * operation encodes its arguments through send, which dispatches them with a reply port and
 * returns the slot for the answer. awaitReply then suspends on that slot, and decodeReply checks
 * the leading action byte before it lets the operation's decoder read the rest. Operations on a
 * client pass its handle and take a reference for the call; the others pass null. Encoding and
 * dispatch are finished before the task is handed to the caller.
 */
#include "core/mls/mls_bridge_api.h"

#include "core/mls/mls_arg_buffer.h"
#include "core/mls/mls_bridge_wire.h"
#include "core/mls/mls_client_impl.h"
#include "core/mls/mls_errors.h"
#include "core/mls/mls_record_codec.h"
#include "core/mls/mls_reply_ports.h"
#include "zeltavo_mls/mls_wire_codec.h"

#include <type_traits>

namespace zeltavo {

namespace {

using mlsabi::FunctionId;
using ArgWriter = wire::Writer<MlsArgBuffer>;

// Keeps the reader's distinction between a value out of range and malformed data. It must not
// return, because decodeReply ends in a call to it without a result of its own.
[[noreturn]] void rethrowDecoding(const wire::WireError& e) {
    const QString text = QStringLiteral("The native MLS library's reply could not be decoded: %1.")
                             .arg(QString::fromUtf8(e.what()));
    if (e.kind() == wire::WireError::Kind::outOfRange)
        throw RangeError(text);
    throw FormatError(text);
}

void writeBytes(ArgWriter& w, const QByteArray& b) {
    w.bytes(b.constData(), size_t(b.size()));
}
// The UTF-8 copy is a temporary that lives until writeBytes returns, by which time the buffer has
// copied its bytes.
void writeText(ArgWriter& w, const QString& s) {
    writeBytes(w, s.toUtf8());
}

// Creates the buffer, encodes (a client operation starts with a fresh reference to its client),
// opens the reply port and dispatches. Everything that can fail happens before the dispatch;
// a reference taken for a call that is never dispatched is given back.
template <typename Encode>
std::shared_ptr<MlsReplySlot> send(MlsBridgeWire& wire, FunctionId id, const MlsClientImpl* client,
                                   Encode&& encode) {
    // Entries are looked up before anything is allocated or retained, so a missing one throws with
    // nothing to undo.
    const zeltavo_mls_dispatch_entry dispatch = wire.dispatch();
    const zeltavo_mls_bytes_new_entry bytesNew = wire.bytesNew();
    const zeltavo_mls_bytes_resize_entry bytesResize = wire.bytesResize();
    zeltavo_mls_client_entry retain = nullptr;
    zeltavo_mls_client_entry release = nullptr;
    if (client) {
        retain = wire.clientRetain();
        release = wire.clientRelease();
    }

    MlsArgBuffer buffer(bytesNew, bytesResize);
    ArgWriter w(buffer);
    // Stays null until retain has returned, so the handlers below give back a reference only if
    // one was really taken.
    void* retained = nullptr;
    try {
        if (client) {
            retain(client->address());
            retained = client->address();
            // The address comes before the operation's own arguments. Writing it can already fail
            // when the buffer has to grow, which is why it sits inside the try block.
            w.u64(quint64(reinterpret_cast<quintptr>(client->address())));
        }
        encode(w);
    } catch (const wire::WireError& e) {
        if (retained)
            release(retained);
        throw RangeError(QStringLiteral("The arguments of a native MLS call cannot be encoded: %1.")
                             .arg(QString::fromUtf8(e.what())));
    } catch (...) {
        // Whatever the encoder threw (std::bad_alloc too), the reference must be given back.
        if (retained)
            release(retained);
        throw;
    }

    // The port is opened only after encoding has succeeded, so a failed encoding leaves no port
    // waiting for an answer.
    auto [port, slot] = MlsReplyPorts::instance().open();
    // From here the buffer and the client reference are the library's; nothing on this path
    // releases them. Capacity is the allocated size and length the part in use, so the two must
    // not be swapped.
    dispatch(int32_t(id), port, buffer.data(), buffer.capacity(), buffer.length());
    return slot;
}

// Returns whatever the decoder returns, void included, so one template serves every operation. A
// reply without a result always ends in an exception: the wrong message type, an empty reply, an
// error, a panic, an ended stream or an unknown action.
template <typename Decode>
auto decodeReply(const MlsReply& reply, const Decode& decode, bool nativeErrors)
    -> decltype(decode(std::declval<wire::Reader&>())) {
    if (!reply.isBytes)
        throw MlsReplyError(
            QStringLiteral("The native MLS library answered with a message that is not a byte string."));
    const QByteArray& raw = reply.bytes;
    if (raw.isEmpty())
        throw FormatError(QStringLiteral("The native MLS library's reply is empty."));
    // The payload starts after the action byte: a reply of 9 bytes leaves 8 to the reader. The
    // emptiness check above must come first, or the size would wrap around below zero.
    wire::Reader r(reinterpret_cast<const uint8_t*>(raw.constData()) + 1, size_t(raw.size()) - 1);
    // A plain char may be signed; the cast makes a byte of 0xFF appear as 255 and not as -1 in the
    // message for an invalid action.
    const auto action = uint8_t(raw.at(0));
    try {
        switch (action) {
        case uint8_t(mlsabi::Action::success):
            return decode(r);
        case uint8_t(mlsabi::Action::error):
            // The text is read only for operations whose errors are known to carry one. If that
            // text is itself malformed, the caller gets the decoding failure instead of the native
            // error.
            if (nativeErrors)
                throw MlsNativeError(mlscodec::readText(r));
            // The error body has no known form here, so the whole reply, action byte included,
            // goes into the message as hex.
            throw MlsReplyError(QStringLiteral("The native MLS library answered with an error reply: %1")
                                    .arg(QString::fromLatin1(raw.toHex(' '))));
        case uint8_t(mlsabi::Action::endOfStream):
            throw MlsReplyError(
                QStringLiteral("The native MLS library ended the reply stream without a result."));
        case uint8_t(mlsabi::Action::panic):
            // A panic is read as text whatever nativeErrors says.
            throw MlsNativePanic(mlscodec::readText(r));
        default:
            throw MlsReplyError(
                QStringLiteral("The native MLS library answered with the invalid action %1.").arg(action));
        }
    } catch (const wire::WireError& e) {
        // Only the reader's own failures are translated; the exceptions thrown in the switch pass
        // through unchanged.
        rethrowDecoding(e);
    }
}

// Slot and decoder are taken by value because this is a coroutine: its frame must own them while
// it is suspended, after the calling operation has returned and its locals are gone.
template <typename T, typename Decode>
QCoro::Task<T> awaitReply(std::shared_ptr<MlsReplySlot> slot, Decode decode, bool nativeErrors) {
    MlsReplyAwaiter replying(std::move(slot));
    const MlsReply reply = co_await replying;
    if constexpr (std::is_void_v<T>) {
        // The decoder runs even when there is no result, since this call is what turns an error or
        // panic reply into an exception.
        decodeReply(reply, decode, nativeErrors);
    } else {
        co_return decodeReply(reply, decode, nativeErrors);
    }
}

// Ignores the payload; for these operations the success action alone is the answer.
constexpr auto noResult = [](wire::Reader&) {};
constexpr auto bytesResult = [](wire::Reader& r) { return mlscodec::readBytes(r); };

// Builds the decoder for a new client handle: first the address, then its size. They are read in
// separate statements because the evaluation order of function arguments is unspecified. The
// release entry is captured so that the client object receives it together with the handle.
auto clientResult(zeltavo_mls_client_entry release) {
    return [release](wire::Reader& r) {
        void* address = reinterpret_cast<void*>(quintptr(r.u64()));
        const int32_t size = r.i32();
        return std::make_shared<MlsClientImpl>(address, size, release);
    };
}

} // namespace

// Not a coroutine itself, like the other operations here: send encodes before this returns, so the
// client and the byte arrays are needed only during the call, and the lambda may capture them by
// reference. A failure in send is thrown straight from the call, not through the task.
QCoro::Task<AddOutcome> MlsBridgeApi::addMember(const MlsClientImpl& client, const QByteArray& groupId,
                                                const QByteArray& keyPackage) {
    // The arguments are written without names, so their order is part of the interface with the
    // library and must match what it reads.
    auto slot = send(_wire, FunctionId::addMember, &client, [&](ArgWriter& w) {
        writeBytes(w, groupId);
        writeBytes(w, keyPackage);
    });
    return awaitReply<AddOutcome>(std::move(slot), &mlscodec::readAddOutcome, true);
}

QCoro::Task<> MlsBridgeApi::clearPending(const MlsClientImpl& client, const QByteArray& groupId) {
    auto slot = send(_wire, FunctionId::clearPending, &client, [&](ArgWriter& w) { writeBytes(w, groupId); });
    return awaitReply<void>(std::move(slot), noResult, true);
}

QCoro::Task<QByteArray> MlsBridgeApi::createGroup(const MlsClientImpl& client, const QByteArray& groupId) {
    auto slot = send(_wire, FunctionId::createGroup, &client, [&](ArgWriter& w) { writeBytes(w, groupId); });
    return awaitReply<QByteArray>(std::move(slot), bytesResult, true);
}

// The empty encoder adds nothing, so the client's address is the whole argument data.
QCoro::Task<QByteArray> MlsBridgeApi::createKeyPackage(const MlsClientImpl& client) {
    auto slot = send(_wire, FunctionId::createKeyPackage, &client, [](ArgWriter&) {});
    return awaitReply<QByteArray>(std::move(slot), bytesResult, true);
}

QCoro::Task<> MlsBridgeApi::deleteGroup(const MlsClientImpl& client, const QByteArray& groupId) {
    auto slot = send(_wire, FunctionId::deleteGroup, &client, [&](ArgWriter& w) { writeBytes(w, groupId); });
    return awaitReply<void>(std::move(slot), noResult, true);
}

QCoro::Task<QByteArray> MlsBridgeApi::encrypt(const MlsClientImpl& client, const QByteArray& groupId,
                                              const QByteArray& plaintext) {
    // The group id precedes the plaintext; both are byte arrays, so the compiler would not notice
    // a swap.
    auto slot = send(_wire, FunctionId::encrypt, &client, [&](ArgWriter& w) {
        writeBytes(w, groupId);
        writeBytes(w, plaintext);
    });
    return awaitReply<QByteArray>(std::move(slot), bytesResult, true);
}

QCoro::Task<QByteArray> MlsBridgeApi::exportSigningKeypair(const MlsClientImpl& client) {
    auto slot = send(_wire, FunctionId::exportSigningKeypair, &client, [](ArgWriter&) {});
    return awaitReply<QByteArray>(std::move(slot), bytesResult, true);
}

QCoro::Task<bool> MlsBridgeApi::hasGroup(const MlsClientImpl& client, const QByteArray& groupId) {
    auto slot = send(_wire, FunctionId::hasGroup, &client, [&](ArgWriter& w) { writeBytes(w, groupId); });
    return awaitReply<bool>(
        std::move(slot), [](wire::Reader& r) { return r.boolean(); }, true);
}

// No group id is sent, only the welcome; the reply is a single byte string handed on undecoded.
QCoro::Task<QByteArray> MlsBridgeApi::joinGroup(const MlsClientImpl& client, const QByteArray& welcome) {
    auto slot = send(_wire, FunctionId::joinGroup, &client, [&](ArgWriter& w) { writeBytes(w, welcome); });
    return awaitReply<QByteArray>(std::move(slot), bytesResult, true);
}

QCoro::Task<MemberInfo> MlsBridgeApi::keyPackageInfo(const MlsClientImpl& client,
                                                     const QByteArray& keyPackage) {
    auto slot =
        send(_wire, FunctionId::keyPackageInfo, &client, [&](ArgWriter& w) { writeBytes(w, keyPackage); });
    return awaitReply<MemberInfo>(std::move(slot), &mlscodec::readMemberInfo, true);
}

QCoro::Task<QList<MemberInfo>> MlsBridgeApi::listMembers(const MlsClientImpl& client,
                                                         const QByteArray& groupId) {
    auto slot = send(_wire, FunctionId::listMembers, &client, [&](ArgWriter& w) { writeBytes(w, groupId); });
    return awaitReply<QList<MemberInfo>>(std::move(slot), &mlscodec::readMemberList, true);
}

QCoro::Task<quint64> MlsBridgeApi::mergePending(const MlsClientImpl& client, const QByteArray& groupId) {
    auto slot = send(_wire, FunctionId::mergePending, &client, [&](ArgWriter& w) { writeBytes(w, groupId); });
    // The cast makes the decoder's return type exactly quint64, whichever 64-bit type the reader
    // uses.
    return awaitReply<quint64>(
        std::move(slot), [](wire::Reader& r) { return quint64(r.u64()); }, true);
}

QCoro::Task<std::shared_ptr<MlsClientImpl>> MlsBridgeApi::open(const QString& directory,
                                                               const QString& deviceId) {
    // Looked up before the dispatch: a handle that could not be released must never be received.
    const zeltavo_mls_client_entry release = _wire.clientRelease();
    // There is no client yet, so null is passed: no reference is taken and no address is written
    // before the two texts.
    auto slot = send(_wire, FunctionId::open, nullptr, [&](ArgWriter& w) {
        writeText(w, directory);
        writeText(w, deviceId);
    });
    return awaitReply<std::shared_ptr<MlsClientImpl>>(std::move(slot), clientResult(release), true);
}

QCoro::Task<std::shared_ptr<MlsClientImpl>>
MlsBridgeApi::openSealed(const QString& directory, const QString& deviceId, const QByteArray& keyPair) {
    // Fetched ahead of the dispatch for the same reason as in open.
    const zeltavo_mls_client_entry release = _wire.clientRelease();
    auto slot = send(_wire, FunctionId::openSealed, nullptr, [&](ArgWriter& w) {
        writeText(w, directory);
        writeText(w, deviceId);
        // The key pair is raw bytes and goes last, after the same two texts that open sends.
        writeBytes(w, keyPair);
    });
    return awaitReply<std::shared_ptr<MlsClientImpl>>(std::move(slot), clientResult(release), true);
}

QCoro::Task<Incoming> MlsBridgeApi::processIncoming(const MlsClientImpl& client, const QByteArray& groupId,
                                                    const QByteArray& message) {
    auto slot = send(_wire, FunctionId::processIncoming, &client, [&](ArgWriter& w) {
        writeBytes(w, groupId);
        writeBytes(w, message);
    });
    return awaitReply<Incoming>(std::move(slot), &mlscodec::readIncoming, true);
}

QCoro::Task<> MlsBridgeApi::persistReads(const MlsClientImpl& client, const QByteArray& groupId) {
    auto slot = send(_wire, FunctionId::persistReads, &client, [&](ArgWriter& w) { writeBytes(w, groupId); });
    return awaitReply<void>(std::move(slot), noResult, true);
}

// The group id goes out as raw bytes, but the identity is text and is converted to UTF-8 first.
QCoro::Task<RemoveOutcome> MlsBridgeApi::removeMember(const MlsClientImpl& client, const QByteArray& groupId,
                                                      const QString& identity) {
    auto slot = send(_wire, FunctionId::removeMember, &client, [&](ArgWriter& w) {
        writeBytes(w, groupId);
        writeText(w, identity);
    });
    return awaitReply<RemoveOutcome>(std::move(slot), &mlscodec::readRemoveOutcome, true);
}

QCoro::Task<QByteArray> MlsBridgeApi::sign(const MlsClientImpl& client, const QByteArray& data) {
    auto slot = send(_wire, FunctionId::sign, &client, [&](ArgWriter& w) { writeBytes(w, data); });
    return awaitReply<QByteArray>(std::move(slot), bytesResult, true);
}

QCoro::Task<QByteArray> MlsBridgeApi::signingPublicKey(const MlsClientImpl& client) {
    auto slot = send(_wire, FunctionId::signingPublicKey, &client, [](ArgWriter&) {});
    return awaitReply<QByteArray>(std::move(slot), bytesResult, true);
}

// With neither client nor arguments, the buffer is still allocated and dispatched, with a length
// of 0.
QCoro::Task<QuizKeyPair> MlsBridgeApi::quizKeypair() {
    auto slot = send(_wire, FunctionId::quizKeypair, nullptr, [](ArgWriter&) {});
    return awaitReply<QuizKeyPair>(std::move(slot), &mlscodec::readQuizKeyPair, true);
}

// An error reply therefore surfaces as MlsReplyError with the hex dump, not as MlsNativeError; a
// panic is still reported as MlsNativePanic.
QCoro::Task<QString> MlsBridgeApi::quizNormalize(const QString& answer) {
    auto slot = send(_wire, FunctionId::quizNormalize, nullptr, [&](ArgWriter& w) { writeText(w, answer); });
    // The one operation without an error decoder: an error reply is a generic error.
    return awaitReply<QString>(
        std::move(slot), [](wire::Reader& r) { return mlscodec::readText(r); }, false);
}

QCoro::Task<QByteArray> MlsBridgeApi::quizOpen(const QByteArray& secretKey, const QByteArray& keyPackage,
                                               const QByteArray& sealedAnswer) {
    // Three byte strings of one type follow each other, so a change of order would compile without
    // complaint.
    auto slot = send(_wire, FunctionId::quizOpen, nullptr, [&](ArgWriter& w) {
        writeBytes(w, secretKey);
        writeBytes(w, keyPackage);
        writeBytes(w, sealedAnswer);
    });
    return awaitReply<QByteArray>(std::move(slot), bytesResult, true);
}

QCoro::Task<QByteArray> MlsBridgeApi::quizSeal(const QByteArray& publicKey, const QByteArray& keyPackage,
                                               const QByteArray& answer) {
    // The key package takes the middle place here as it does in quizOpen, between the key and the
    // answer.
    auto slot = send(_wire, FunctionId::quizSeal, nullptr, [&](ArgWriter& w) {
        writeBytes(w, publicKey);
        writeBytes(w, keyPackage);
        writeBytes(w, answer);
    });
    return awaitReply<QByteArray>(std::move(slot), bytesResult, true);
}

} // namespace zeltavo
