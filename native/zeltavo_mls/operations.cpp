/*
 * Turns a function id and its encoded arguments into one reply. Opening a store and the quiz calls
 * run directly; other ids start with a client handle and run on that client's store under the
 * store's mutex. Results are encoded behind an action byte, and exceptions become error or panic
 * texts. A client found along the way is released at the end, whether the operation succeeded or
 * threw.
 */
#include "operations.h"

#include "clients.h"
#include "failure.h"
#include "quiz.h"
#include "zeltavo_mls/mls_abi.h"

#include <mutex>

namespace zeltavo::native {

namespace {

using mlsabi::Action;
using mlsabi::FunctionId;

template <typename F> Bytes success(F&& write) {
    Bytes reply{uint8_t(Action::success)};
    append(reply, encode(std::forward<F>(write)));
    return reply;
}

// The text is taken by value because invalid UTF-8 is patched in place. Each byte from 0x80 up
// becomes its own question mark, so the bytes 61 C3 62 give "a?b", while valid text keeps its
// accents.
Bytes textReply(Action action, std::string text) {
    // Texts from the system (strerror and the like) are not guaranteed to be UTF-8.
    if (!wire::isValidUtf8(text))
        for (char& c : text)
            if (static_cast<unsigned char>(c) >= 0x80)
                c = '?';
    Bytes reply{uint8_t(action)};
    append(reply, encode([&](Writer& w) { w.text(text); }));
    return reply;
}

void writeMember(Writer& w, const MemberView& m) {
    w.u32(m.index);
    w.text(m.identity);
    w.bytes(m.signatureKey);
}

void writeMembers(Writer& w, const std::vector<MemberView>& members) {
    w.count(members.size());
    for (const MemberView& m : members)
        writeMember(w, m);
}

// The handle sent to the app is the client's address widened to 64 bits, and perform gets it back
// as the first argument of each client operation. The size is an estimate.
Bytes clientReply(clients::Client* client) {
    int32_t size = 0;
    {
        // Store::open may have returned a store that another client is already using, so its
        // groups can change on another thread while they are being counted.
        std::lock_guard lock(client->store->mutex());
        // Capped before the cast, since the reply carries a signed 32-bit number and a larger size
        // would come out wrong.
        size =
            int32_t(std::min<size_t>(sizeof(clients::Client) + client->store->approximateSize(), INT32_MAX));
    }
    return success([&](Writer& w) {
        w.u64(uint64_t(reinterpret_cast<uintptr_t>(client)));
        w.i32(size);
    });
}

// The key pair is read only for the sealed form; in the plain form it stays empty, and Store::open
// then makes a new key for a new store or uses the stored one.
Bytes openClient(wire::Reader& r, bool sealed) {
    const std::string directory(r.text());
    const std::string identity(r.text());
    std::optional<Bytes> keyPair;
    if (sealed)
        keyPair = toBytes(r.bytes());
    std::shared_ptr<Store> store = Store::open(directory, identity, keyPair);
    return clientReply(clients::create(std::move(store)));
}

// The caller holds the store's mutex. Where an operation takes several arguments, each is read
// into its own local first: C++ leaves the evaluation order of call arguments open, so two reads
// inside one call could swap the group id and the message. The views point into the argument
// buffer and must not outlive it.
Bytes clientOperation(FunctionId id, Store& store, wire::Reader& r) {
    switch (id) {
    case FunctionId::addMember: {
        const ByteView groupId = r.bytes();
        const ByteView keyPackage = r.bytes();
        const AddResult out = store.addMember(groupId, keyPackage);
        return success([&](Writer& w) {
            w.bytes(out.commit);
            w.bytes(out.welcome);
            w.bytes(out.keyPackageRef);
            w.u64(out.epoch);
        });
    }
    case FunctionId::clearPending:
        store.clearPending(r.bytes());
        return success([](Writer&) {});
    case FunctionId::createGroup: {
        const Bytes out = store.createGroup(r.bytes());
        return success([&](Writer& w) { w.bytes(out); });
    }
    case FunctionId::createKeyPackage: {
        const Bytes out = store.createKeyPackage();
        return success([&](Writer& w) { w.bytes(out); });
    }
    case FunctionId::deleteGroup:
        store.deleteGroup(r.bytes());
        return success([](Writer&) {});
    case FunctionId::encrypt: {
        const ByteView groupId = r.bytes();
        const ByteView plaintext = r.bytes();
        const Bytes out = store.encrypt(groupId, plaintext);
        return success([&](Writer& w) { w.bytes(out); });
    }
    // The local copy of the key pair is wiped once it is encoded; the reply still carries the
    // secret.
    case FunctionId::exportSigningKeypair: {
        Bytes out = store.exportSigningKeypair();
        Bytes reply = success([&](Writer& w) { w.bytes(out); });
        crypto::wipe(out);
        return reply;
    }
    case FunctionId::hasGroup: {
        const bool out = store.hasGroup(r.bytes());
        return success([&](Writer& w) { w.boolean(out); });
    }
    case FunctionId::joinGroup: {
        const Bytes out = store.joinGroup(r.bytes());
        return success([&](Writer& w) { w.bytes(out); });
    }
    case FunctionId::keyPackageInfo: {
        const MemberView out = store.keyPackageInfo(r.bytes());
        return success([&](Writer& w) { writeMember(w, out); });
    }
    case FunctionId::listMembers: {
        const std::vector<MemberView> out = store.listMembers(r.bytes());
        return success([&](Writer& w) { writeMembers(w, out); });
    }
    case FunctionId::mergePending: {
        const uint64_t out = store.mergePending(r.bytes());
        return success([&](Writer& w) { w.u64(out); });
    }
    case FunctionId::processIncoming: {
        const ByteView groupId = r.bytes();
        const ByteView message = r.bytes();
        const Processed out = store.processIncoming(groupId, message);
        return success([&](Writer& w) {
            w.i32(int32_t(out.kind));
            // An optional field is a boolean, followed by the value only when the boolean is true.
            // A message without sender, plaintext and epoch thus takes three false flags, and the
            // member lists follow directly.
            w.boolean(out.sender.has_value());
            if (out.sender)
                w.text(*out.sender);
            w.boolean(out.plaintext.has_value());
            if (out.plaintext)
                w.bytes(*out.plaintext);
            w.boolean(out.epoch.has_value());
            if (out.epoch)
                w.u64(*out.epoch);
            writeMembers(w, out.added);
            writeMembers(w, out.removed);
        });
    }
    case FunctionId::persistReads:
        store.persistReads(r.bytes());
        return success([](Writer&) {});
    case FunctionId::removeMember: {
        const ByteView groupId = r.bytes();
        const std::string_view identity = r.text();
        const RemoveResult out = store.removeMember(groupId, identity);
        return success([&](Writer& w) {
            w.bytes(out.commit);
            w.bytes(out.removedSignatureKey);
            w.u64(out.epoch);
        });
    }
    case FunctionId::sign: {
        const Bytes out = store.sign(r.bytes());
        return success([&](Writer& w) { w.bytes(out); });
    }
    case FunctionId::signingPublicKey:
        return success([&](Writer& w) { w.bytes(store.self().signing.publicKey); });
    default:
        throw Failure("unknown function id " + std::to_string(int32_t(id)));
    }
}

// An id that is not listed counts as a client operation. An unknown id therefore still has its
// handle read and its client released before clientOperation refuses it. A new operation that
// takes no handle must be listed here, or its first argument would be read as one.
bool isClientOperation(FunctionId id) {
    switch (id) {
    case FunctionId::open:
    case FunctionId::openSealed:
    case FunctionId::quizKeypair:
    case FunctionId::quizNormalize:
    case FunctionId::quizOpen:
    case FunctionId::quizSeal:
        return false;
    default:
        return true;
    }
}

// The client goes out through the reference parameter rather than the result, so that execute can
// release it even when the operation throws.
Bytes perform(FunctionId id, wire::Reader& r, clients::Client*& adopted) {
    switch (id) {
    case FunctionId::open:
        return openClient(r, false);
    case FunctionId::openSealed:
        return openClient(r, true);
    case FunctionId::quizKeypair: {
        crypto::KeyPair pair = quiz::keypair();
        Bytes reply = success([&](Writer& w) {
            w.bytes(pair.publicKey);
            w.bytes(pair.secret);
        });
        // The pair's secret is wiped here because the encoded reply is the only copy still needed.
        crypto::wipe(pair.secret);
        return reply;
    }
    case FunctionId::quizNormalize: {
        const std::string out = quiz::normalize(r.text());
        return success([&](Writer& w) { w.text(out); });
    }
    case FunctionId::quizOpen: {
        const ByteView secretKey = r.bytes();
        const ByteView keyPackage = r.bytes();
        const ByteView sealed = r.bytes();
        Bytes out = quiz::open(secretKey, keyPackage, sealed);
        Bytes reply = success([&](Writer& w) { w.bytes(out); });
        crypto::wipe(out);
        return reply;
    }
    case FunctionId::quizSeal: {
        const ByteView publicKey = r.bytes();
        const ByteView keyPackage = r.bytes();
        const ByteView answer = r.bytes();
        const Bytes out = quiz::seal(publicKey, keyPackage, answer);
        return success([&](Writer& w) { w.bytes(out); });
    }
    default:
        break;
    }
    // Reached only by an id that isClientOperation lists but the switch above has no case for.
    if (!isClientOperation(id))
        throw Failure("unknown function id " + std::to_string(int32_t(id)));
    adopted = clients::find(r.u64());
    if (!adopted)
        throw Failure("invalid client handle");
    // Held for the whole operation, so operations on one store run one at a time. The lock ends
    // when this function returns, and execute releases the client only after that.
    std::lock_guard lock(adopted->store->mutex());
    return clientOperation(id, *adopted->store, r);
}

} // namespace

// Declared outside the try block, the client pointer keeps its value when perform throws, and the
// release below covers both outcomes. It stays null for open and quiz calls and for an invalid
// handle, and then there is nothing to release.
Bytes execute(int32_t functionId, ByteView arguments) {
    clients::Client* adopted = nullptr;
    Bytes reply;
    try {
        wire::Reader r(arguments);
        reply = perform(FunctionId(functionId), r, adopted);
    } catch (const Failure& e) {
        reply = textReply(Action::error, e.what());
    } catch (const wire::WireError& e) {
        reply = textReply(Action::error, std::string("malformed arguments: ") + e.what());
    } catch (const std::exception& e) {
        reply = textReply(Action::panic, std::string("internal failure: ") + e.what());
    } catch (...) {
        reply = textReply(Action::panic, "internal failure");
    }
    if (adopted)
        clients::release(adopted);
    return reply;
}

} // namespace zeltavo::native
