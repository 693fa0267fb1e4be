// The real stand-in library through the real bridge: clients with their own store directories
// create groups, add and remove members, exchange messages and fail loudly on bad input.

#include "core/approval_bytes.h"
#include "core/mls/mls_bridge.h"
#include "core/mls/mls_client.h"
#include "core/mls/mls_errors.h"
#include "mls_test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <dlfcn.h>

#include <functional>
#include <memory>
#include <vector>

using namespace zeltavo;
using namespace zeltavo::test::mls;
using zeltavo::test::runTask;

namespace {

const QByteArray kGroup = "room-7f3a";

// Copies share one client. It ends only when the last copy lets go, so a second copy kept by a
// test would hold the client past a reset().
struct Device {
    QString id;
    QString dir;
    std::shared_ptr<MlsClient> client;

    MlsClient* operator->() const { return client.get(); }
};

class MlsClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensureBridgeFrom(ZELTAVO_TEST_MLS_REAL_DIR);
        ASSERT_TRUE(_tmp.isValid());
    }

    Device open(const QString& id) {
        Device d{id, _tmp.filePath(id), nullptr};
        d.client = runTask(MlsClient::open(d.dir, id));
        return d;
    }

    Device reopen(Device& d) {
        // The old client goes before the new one opens, so what the test then sees must come from
        // the stored state. The device is changed in place; the returned copy can be ignored.
        d.client.reset();
        d.client = runTask(MlsClient::open(d.dir, d.id));
        return d;
    }

    // `admin` adds `joiner`, merges, and the joiner joins from the welcome; gives the commit.
    QByteArray admit(Device& admin, Device& joiner, const QByteArray& group = kGroup) {
        // The admin merges at once, so other members must be given the returned commit before they
        // can follow: after admit(a, c), b still has to read it. The joiner starts from the
        // welcome and needs no commit.
        const QByteArray keyPackage = runTask(joiner->createKeyPackage());
        const AddOutcome added = runTask(admin->addMember(group, keyPackage));
        runTask(admin->mergePending(group));
        EXPECT_EQ(runTask(joiner->joinGroup(added.welcome)), group);
        return added.commit;
    }

    static QByteArray send(Device& from, const QByteArray& text) {
        return runTask(from->encrypt(kGroup, text));
    }
    // Read and kept, as the app does once the message's row is stored.
    static Incoming read(Device& to, const QByteArray& message) {
        // Without the second call the reading would count only until the client closes, and after
        // a reopen the same message could be read again.
        const Incoming in = runTask(to->processIncoming(kGroup, message));
        runTask(to->persistReads(kGroup));
        return in;
    }
    static QStringList identities(const QList<MemberInfo>& members) {
        QStringList out;
        for (const MemberInfo& m : members)
            out.append(m.identity);
        return out;
    }

    QTemporaryDir _tmp;
};

QString nativeError(const std::function<void()>& run) {
    return failureOf<MlsNativeError>(run);
}

void counters(int64_t* clients, int64_t* references) {
    // RTLD_NOLOAD finds the copy that is already loaded, whose counters are the ones in question.
    // The lookup runs once and its result is kept for later calls.
    static const auto fn = reinterpret_cast<zeltavo_mls_test_counters_entry>(
        dlsym(dlopen(ZELTAVO_TEST_MLS_REAL_PATH, RTLD_NOW | RTLD_NOLOAD), mlsabi::kEntryTestCounters));
    ASSERT_NE(fn, nullptr);
    fn(clients, references);
}

// Checks with OpenSSL rather than with the library that signed, so a mistake shared by that
// library's signing and checking cannot pass. Ed25519 takes the message whole, hence no digest and
// the one-shot call. A key that OpenSSL cannot load leaves pkey null, the chain stops there and
// the answer is false; both free calls accept null.
bool verifyEd25519(const QByteArray& key, const QByteArray& data, const QByteArray& signature) {
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(key.constData()),
                                                 size_t(key.size()));
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok =
        pkey && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
        EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.constData()),
                         size_t(signature.size()), reinterpret_cast<const unsigned char*>(data.constData()),
                         size_t(data.size())) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

} // namespace

TEST_F(MlsClientTest, TwoClientsCreateAGroupJoinAndTalkBothWays) {
    Device a = open(QStringLiteral("dev-a"));
    Device b = open(QStringLiteral("dev-b"));
    EXPECT_FALSE(runTask(a->hasGroup(kGroup)));
    runTask(a->createGroup(kGroup));
    EXPECT_TRUE(runTask(a->hasGroup(kGroup)));
    admit(a, b);

    // b knows the group from the welcome alone, so this shows that the welcome brings the members
    // in order and with their true signing keys.
    const QList<MemberInfo> members = runTask(b->listMembers(kGroup));
    EXPECT_EQ(identities(members), QStringList({"dev-a", "dev-b"}));
    EXPECT_EQ(members[0].signatureKey, runTask(a->signingPublicKey()));
    EXPECT_EQ(members[1].signatureKey, runTask(b->signingPublicKey()));
    EXPECT_EQ(identities(runTask(a->listMembers(kGroup))), identities(members));

    const QByteArray hello = send(a, R"({"type":"text","text":"hello"})");
    EXPECT_FALSE(hello.contains("hello")) << "the server sees no plaintext";
    EXPECT_FALSE(hello.contains("dev-a")) << "nor the sender";
    const Incoming atB = read(b, hello);
    EXPECT_EQ(atB.kind, IncomingKind::application);
    EXPECT_EQ(atB.sender, QStringLiteral("dev-a"));
    EXPECT_EQ(atB.plaintext, QByteArray(R"({"type":"text","text":"hello"})"));

    const Incoming atA = read(a, send(b, "reply"));
    EXPECT_EQ(atA.kind, IncomingKind::application);
    EXPECT_EQ(atA.sender, QStringLiteral("dev-b"));
    EXPECT_EQ(atA.plaintext, QByteArray("reply"));

    // a gets its own message back, as from an echo. It is recognised but not decrypted, so the
    // plaintext is absent, and a sender that wants its text later has to keep it.
    const Incoming own = read(a, hello);
    EXPECT_EQ(own.kind, IncomingKind::own);
    EXPECT_FALSE(own.plaintext.has_value());
}

TEST_F(MlsClientTest, ThreeClientsSeeAdditionsAndRemovalsAndTheRemovedOneIsLockedOut) {
    Device a = open(QStringLiteral("dev-a"));
    Device b = open(QStringLiteral("dev-b"));
    Device c = open(QStringLiteral("dev-c"));
    runTask(a->createGroup(kGroup));
    admit(a, b);

    // Only a and c are in the new epoch now. b follows once it has read this commit below, which
    // it must do before it can read c's message.
    const QByteArray addC = admit(a, c);
    EXPECT_FALSE(addC.contains("dev-c")) << "the commit hides who was added";
    const Incoming added = read(b, addC);
    EXPECT_EQ(added.kind, IncomingKind::handshake);
    EXPECT_EQ(added.sender, QStringLiteral("dev-a"));
    ASSERT_EQ(added.added.size(), 1);
    EXPECT_EQ(added.added[0].identity, QStringLiteral("dev-c"));
    EXPECT_EQ(added.added[0].signatureKey, runTask(c->signingPublicKey()));
    EXPECT_TRUE(added.removed.isEmpty());
    EXPECT_EQ(read(a, addC).kind, IncomingKind::own) << "a's own commit, echoed back";

    const QByteArray fromC = send(c, "c speaks");
    EXPECT_EQ(read(a, fromC).plaintext, QByteArray("c speaks"));
    EXPECT_EQ(read(b, fromC).plaintext, QByteArray("c speaks"));

    // The commit stays pending at a until the merge further down, while c and b already read it.
    // The removed member reads it too: that is how it learns that it is out.
    const RemoveOutcome removal = runTask(a->removeMember(kGroup, QStringLiteral("dev-b")));
    EXPECT_EQ(removal.removedSignatureKey, runTask(b->signingPublicKey()));
    const Incoming atC = read(c, removal.commit);
    EXPECT_EQ(atC.kind, IncomingKind::handshake);
    EXPECT_TRUE(atC.added.isEmpty());
    ASSERT_EQ(atC.removed.size(), 1);
    EXPECT_EQ(atC.removed[0].identity, QStringLiteral("dev-b"));
    const Incoming atB = read(b, removal.commit);
    EXPECT_EQ(atB.kind, IncomingKind::handshake);
    ASSERT_EQ(atB.removed.size(), 1);
    EXPECT_EQ(atB.removed[0].identity, QStringLiteral("dev-b"));
    runTask(a->mergePending(kGroup));
    EXPECT_EQ(identities(runTask(a->listMembers(kGroup))), QStringList({"dev-a", "dev-c"}));

    const QByteArray secret = send(a, "after b left");
    EXPECT_EQ(read(c, secret).plaintext, QByteArray("after b left"));
    // b is shut out in both directions, with a different text for each: it can neither open the
    // new message nor make one.
    EXPECT_TRUE(nativeError([&] { read(b, secret); }).contains(QStringLiteral("removed")));
    EXPECT_TRUE(nativeError([&] { send(b, "still here?"); }).contains(QStringLiteral("no longer a member")));

    // Re-added, b joins afresh over what it still held of the group.
    EXPECT_EQ(read(c, admit(a, b)).added.value(0).identity, QStringLiteral("dev-b"));
    EXPECT_EQ(read(b, send(c, "welcome back")).plaintext, QByteArray("welcome back"));
    // b now comes last: it counts as a new member behind c and does not get its old place back.
    EXPECT_EQ(identities(runTask(b->listMembers(kGroup))), QStringList({"dev-a", "dev-c", "dev-b"}));
}

TEST_F(MlsClientTest, WhatIsReadCountsAfterAReopenOnlyOncePersisted) {
    Device a = open(QStringLiteral("dev-a"));
    Device b = open(QStringLiteral("dev-b"));
    runTask(a->createGroup(kGroup));
    admit(a, b);
    const QByteArray message = send(a, "hello");
    // A first read leaves its mark in the running client only: a second read fails as a replay,
    // yet after a reopen without persistReads() it works again. Once persisted, the replay is
    // refused after a reopen as well. This lets the app store the text first and mark it read
    // afterwards, so a crash in between does not lose the message.
    EXPECT_EQ(runTask(b->processIncoming(kGroup, message)).plaintext, QByteArray("hello"));
    EXPECT_TRUE(nativeError([&] { runTask(b->processIncoming(kGroup, message)); }).contains("replay"));

    reopen(b); // the process died before the message was stored
    EXPECT_EQ(runTask(b->processIncoming(kGroup, message)).plaintext, QByteArray("hello"));
    runTask(b->persistReads(kGroup));
    reopen(b);
    EXPECT_TRUE(nativeError([&] { runTask(b->processIncoming(kGroup, message)); }).contains("replay"));
    runTask(b->persistReads(QByteArrayLiteral("no such group"))); // nothing to keep
}

TEST_F(MlsClientTest, AMemberThatMissedItsRemovalCannotWriteIntoThePastEpoch) {
    Device a = open(QStringLiteral("dev-a"));
    Device b = open(QStringLiteral("dev-b"));
    Device c = open(QStringLiteral("dev-c"));
    runTask(a->createGroup(kGroup));
    admit(a, b);
    read(b, admit(a, c));
    // Made in the epoch that the removal ends, by a member who stays. It is the counterpart to b's
    // message below, which comes from the same epoch.
    const QByteArray late = send(c, "sent before the removal");

    const RemoveOutcome removal = runTask(a->removeMember(kGroup, QStringLiteral("dev-b")));
    runTask(a->mergePending(kGroup));
    read(c, removal.commit);
    reopen(c); // the refusal holds for the stored state too

    // b was not given the commit, so to it the group is unchanged and encrypting works. The
    // refusal has to come from the readers. a still reads that epoch, as the last check shows, so
    // the sender's membership must decide and not the epoch alone.
    const QByteArray fromB = send(b, "b has not read its removal");
    EXPECT_TRUE(nativeError([&] { read(a, fromB); }).contains(QStringLiteral("no longer a member")));
    EXPECT_TRUE(nativeError([&] { read(c, fromB); }).contains(QStringLiteral("no longer a member")));
    EXPECT_EQ(read(a, late).plaintext, QByteArray("sent before the removal"))
        << "a remaining member's message of the past epoch still reads";
}

TEST_F(MlsClientTest, APendingCommitChangesTheGroupOnlyWhenMerged) {
    Device a = open(QStringLiteral("dev-a"));
    Device b = open(QStringLiteral("dev-b"));
    Device c = open(QStringLiteral("dev-c"));
    runTask(a->createGroup(kGroup));
    admit(a, b);

    const AddOutcome first = runTask(a->addMember(kGroup, runTask(c->createKeyPackage())));
    EXPECT_EQ(runTask(a->listMembers(kGroup)).size(), 2) << "not yet merged";
    // a keeps writing in the old epoch while the commit waits, so b can read it without knowing of
    // the commit.
    EXPECT_EQ(read(b, send(a, "same epoch")).plaintext, QByteArray("same epoch"));
    EXPECT_TRUE(nativeError([&] {
                    runTask(a->addMember(kGroup, runTask(c->createKeyPackage())));
                }).contains(QStringLiteral("pending commit")));

    runTask(a->clearPending(kGroup));
    runTask(a->clearPending(kGroup)); // nothing pending: no error
    EXPECT_TRUE(
        nativeError([&] { runTask(a->mergePending(kGroup)); }).contains(QStringLiteral("no pending commit")));
    EXPECT_EQ(runTask(a->listMembers(kGroup)).size(), 2);

    const AddOutcome second = runTask(a->addMember(kGroup, runTask(c->createKeyPackage())));
    // The merge gives the epoch it leads to. Both additions start from the same epoch, so both
    // name the same next one; had the cleared commit used up a number, the second would be one
    // higher.
    EXPECT_EQ(runTask(a->mergePending(kGroup)), second.epoch);
    EXPECT_EQ(second.epoch, first.epoch) << "the cleared commit never made an epoch";
    EXPECT_EQ(read(b, second.commit).added.value(0).identity, QStringLiteral("dev-c"));
    EXPECT_EQ(runTask(c->joinGroup(second.welcome)), kGroup);
    EXPECT_EQ(read(c, send(b, "welcome c")).plaintext, QByteArray("welcome c"));
}

TEST_F(MlsClientTest, StateSurvivesClosingAndReopeningTheStore) {
    Device a = open(QStringLiteral("dev-a"));
    Device b = open(QStringLiteral("dev-b"));
    Device c = open(QStringLiteral("dev-c"));
    runTask(a->createGroup(kGroup));
    admit(a, b);
    const QByteArray early = send(b, "early");
    EXPECT_EQ(read(a, early).plaintext, QByteArray("early"));
    // Two things are left half done across the close: c's key package, which c needs again to join
    // from the welcome, and a's commit, which is still unmerged.
    const QByteArray keyPackage = runTask(c->createKeyPackage());
    const AddOutcome pending = runTask(a->addMember(kGroup, keyPackage));

    reopen(a);
    reopen(b);
    reopen(c);
    EXPECT_TRUE(runTask(a->hasGroup(kGroup)));
    EXPECT_EQ(identities(runTask(a->listMembers(kGroup))), QStringList({"dev-a", "dev-b"}));
    EXPECT_TRUE(nativeError([&] { read(a, early); }).contains(QStringLiteral("replay")))
        << "what was read stays read";
    runTask(a->mergePending(kGroup)); // the pending commit was kept
    EXPECT_EQ(read(b, pending.commit).kind, IncomingKind::handshake);
    EXPECT_EQ(runTask(c->joinGroup(pending.welcome)), kGroup) << "the init key was kept";
    EXPECT_EQ(read(b, send(a, "after reopening")).plaintext, QByteArray("after reopening"));
    EXPECT_EQ(read(a, send(c, "me too")).plaintext, QByteArray("me too"));
}

TEST_F(MlsClientTest, AStoreOpenedForAnotherIdentityFails) {
    Device a = open(QStringLiteral("dev-a"));
    const QString text = nativeError([&] { runTask(MlsClient::open(a.dir, QStringLiteral("dev-x"))); });
    EXPECT_TRUE(text.contains(QStringLiteral("identity mismatch"))) << text.toStdString();
    a.client.reset();
    EXPECT_TRUE(nativeError([&] {
                    runTask(MlsClient::open(a.dir, QStringLiteral("dev-x")));
                }).contains(QStringLiteral("identity mismatch")))
        << "also once the store is closed";
}

TEST_F(MlsClientTest, AStoreDirectoryRemovedOrMovedAsideUnderALiveClientIsNotReused) {
    for (const bool moveAside : {false, true}) {
        SCOPED_TRACE(moveAside ? "moved aside" : "removed");
        // Both passes use the same id and path, so each has to leave the place empty; otherwise
        // the second would open the store of the first.
        Device a = open(QStringLiteral("dev-a"));
        runTask(a->createGroup(kGroup));
        const QByteArray oldKey = runTask(a->signingPublicKey());
        if (moveAside) {
            ASSERT_TRUE(QDir().rename(a.dir, a.dir + QStringLiteral("_stale")));
        } else {
            ASSERT_TRUE(QDir(a.dir).removeRecursively());
        }

        // The old client is still alive here. Handing out its store again by path would show the
        // old group and key, so these two checks tell a new store from a reused one.
        const auto fresh = runTask(MlsClient::open(a.dir, a.id));
        EXPECT_FALSE(runTask(fresh->hasGroup(kGroup)));
        EXPECT_NE(runTask(fresh->signingPublicKey()), oldKey);
        EXPECT_TRUE(nativeError([&] { send(a, "into the void"); }).contains(QStringLiteral("was removed")));
        EXPECT_FALSE(runTask(fresh->hasGroup(kGroup))) << "the old client wrote nothing into the new store";
        if (moveAside) {
            ASSERT_TRUE(QDir(a.dir + QStringLiteral("_stale")).removeRecursively());
        }
        a.client.reset();
        ASSERT_TRUE(QDir(a.dir).removeRecursively());
    }
}

TEST_F(MlsClientTest, ASealedOpenKeepsTheSigningIdentity) {
    Device a = open(QStringLiteral("dev-a"));
    const QByteArray sealed = runTask(a->exportSigningKeypair());
    const QByteArray publicKey = runTask(a->signingPublicKey());

    // A new directory opened with the exported pair takes over the identity: same public key, same
    // export. The store that already holds this pair accepts it too.
    const auto fresh = runTask(MlsClient::openSealed(_tmp.filePath("fresh"), a.id, sealed));
    EXPECT_EQ(runTask(fresh->signingPublicKey()), publicKey);
    EXPECT_EQ(runTask(fresh->exportSigningKeypair()), sealed);
    a.client.reset();
    EXPECT_EQ(runTask(runTask(MlsClient::openSealed(a.dir, a.id, sealed))->signingPublicKey()), publicKey);

    Device other = open(QStringLiteral("dev-o"));
    const QByteArray otherPair = runTask(other->exportSigningKeypair());
    // a's store already has a key pair, and another one must not replace it.
    EXPECT_TRUE(nativeError([&] {
                    runTask(MlsClient::openSealed(a.dir, a.id, otherPair));
                }).contains(QStringLiteral("does not match")));
    // The first 32 bytes come from one pair and the rest from the other, so the parts do not
    // belong together. The directory is new, so the refusal comes from the pair itself and not
    // from a comparison with a stored one.
    QByteArray mixed = sealed.left(32) + otherPair.mid(32);
    EXPECT_TRUE(nativeError([&] {
                    runTask(MlsClient::openSealed(_tmp.filePath("x"), a.id, mixed));
                }).contains(QStringLiteral("invalid signing key pair")));
}

TEST_F(MlsClientTest, SignaturesAndKeyPackagesCarryTheSigningKey) {
    Device a = open(QStringLiteral("dev-a"));
    const QByteArray publicKey = runTask(a->signingPublicKey());
    // An Ed25519 public key has 32 bytes; with another size the checks below would fail for the
    // wrong reason, so the test stops here.
    ASSERT_EQ(publicKey.size(), 32);
    const QByteArray signature = runTask(a->sign("challenge"));
    EXPECT_TRUE(verifyEd25519(publicKey, "challenge", signature));
    EXPECT_FALSE(verifyEd25519(publicKey, "challengE", signature));

    const QByteArray keyPackage = runTask(a->createKeyPackage());
    EXPECT_NE(keyPackage, runTask(a->createKeyPackage()));
    const MemberInfo owner = runTask(a->keyPackageInfo(keyPackage));
    EXPECT_EQ(owner.identity, QStringLiteral("dev-a"));
    EXPECT_EQ(owner.signatureKey, publicKey);
}

TEST_F(MlsClientTest, TheRawSignOperationNeverSignsWhatCouldPassForTheLibrarysOwnSignatures) {
    Device a = open(QStringLiteral("dev-a"));
    const QByteArray publicKey = runTask(a->signingPublicKey());

    // A key package for an identity of the caller's choosing, over a's signing key: the signature
    // would make it genuine.
    const QByteArray body = le32(1) + bstr("dev-x") + bstr(publicKey) + bstr(QByteArray(32, '\x09'));
    struct Case {
        const char* what;
        QByteArray data;
    };
    // Each entry begins with a whole label. The last has nothing behind it, so the label alone is
    // enough for a refusal, whatever follows.
    const std::vector<Case> refused = {
        {"a key package", QByteArray("zeltavo-mls key package v1") + body},
        {"a message's content", QByteArray("zeltavo-mls content v1") + body},
        {"a welcome", QByteArray("zeltavo-mls welcome v1") + body},
        {"a label alone", QByteArray("zeltavo-mls key package v1")},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        const QString text = nativeError([&] { runTask(a->sign(c.data)); });
        EXPECT_TRUE(text.contains(QStringLiteral("refusing to sign"))) << text.toStdString();
    }

    // What the client signs: its approval grants, owner bindings and challenges.
    const QString id = QStringLiteral("0f8e3c2a-5b7d-4e19-a6c4-2d9b8f1e7a35");
    // The counterpart: only a whole label at the very start counts. One byte before it, or the
    // label without its " v1", leaves the data signable, and so does no data at all. Each
    // signature is checked over exactly the given bytes, so the client may not add or change
    // anything before signing.
    const std::vector<Case> signed_ = {
        {"an approval grant", grantBytes({id, id, id, id, QByteArray(32, '\x01'), true, "challenge"})},
        {"an owner binding", bindingBytes({id, id, id, 7, "challenge"})},
        {"a server challenge", QByteArray::fromHex("9c41e07d5a3f86b2")},
        {"a label not at the start", "x" + QByteArray("zeltavo-mls key package v1") + body},
        {"a label's first part", "zeltavo-mls key package"},
        {"nothing", QByteArray()},
    };
    for (const Case& c : signed_) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(verifyEd25519(publicKey, c.data, runTask(a->sign(c.data))));
    }
}

TEST_F(MlsClientTest, BadInputFailsWithAClearErrorAndLeavesTheGroupUsable) {
    Device a = open(QStringLiteral("dev-a"));
    Device b = open(QStringLiteral("dev-b"));
    Device c = open(QStringLiteral("dev-c"));
    runTask(a->createGroup(kGroup));
    admit(a, b);
    const QByteArray message = send(a, "original");
    EXPECT_EQ(read(b, message).plaintext, QByteArray("original"));

    // A commit for epoch 1 that b makes while a has already moved on to epoch 2.
    Device d = open(QStringLiteral("dev-d"));
    const QByteArray staleCommit = runTask(b->addMember(kGroup, runTask(d->createKeyPackage()))).commit;
    // b drops its own commit so that it can follow a's to epoch 2.
    runTask(b->clearPending(kGroup));
    const AddOutcome addC = runTask(a->addMember(kGroup, runTask(c->createKeyPackage())));
    runTask(a->mergePending(kGroup));
    read(b, addC.commit);
    // b has to know this group too, or the case below would fail as an unknown group and not as a
    // message of another one.
    runTask(b->createGroup("room-other"));

    QByteArray tampered = send(b, "to be altered");
    // One flipped bit near the end leaves the length and the beginning as they were, so the
    // message gets as far as the authentication.
    tampered[tampered.size() - 3] = char(tampered[tampered.size() - 3] ^ 0x01);
    QByteArray forgedKeyPackage = runTask(d->createKeyPackage());
    // The change is in the last byte; the package must still be read as one and then fail at its
    // signature.
    forgedKeyPackage[forgedKeyPackage.size() - 1] =
        char(forgedKeyPackage[forgedKeyPackage.size() - 1] ^ 0x01);
    QByteArray otherIdentity = runTask(d->createKeyPackage());
    otherIdentity.replace("dev-d", "dev-e"); // same length, signature no longer matches

    struct Case {
        const char* what;
        std::function<void()> run;
        const char* text;
    };
    // One case does lasting work: in "welcome used twice" the first joinGroup() succeeds, and
    // without it c could not read at the end of the test. The second fails because the key package
    // is used up. The garbage is given with its length, 4 + 7 = 11 bytes, since a plain C string
    // would end at its first zero byte.
    const std::vector<Case> cases = {
        {"tampered ciphertext", [&] { read(a, tampered); }, "authentication failed"},
        {"replayed message", [&] { read(b, message); }, "replay"},
        {"commit for a stale epoch", [&] { read(a, staleCommit); }, "stale"},
        {"message of another group", [&] { runTask(b->processIncoming("room-other", message)); },
         "another group"},
        {"garbage", [&] { read(a, QByteArray("\x01\x00\x00\x00garbage", 11)); }, "malformed"},
        {"welcome for another key package", [&] { runTask(d->joinGroup(addC.welcome)); },
         "not for any key package"},
        {"welcome used twice",
         [&] {
             runTask(c->joinGroup(addC.welcome));
             runTask(c->joinGroup(addC.welcome));
         },
         "not for any key package"},
        {"forged key package signature", [&] { runTask(a->addMember(kGroup, forgedKeyPackage)); },
         "signature verification failed"},
        {"key package of another identity", [&] { runTask(a->keyPackageInfo(otherIdentity)); },
         "signature verification failed"},
        {"unknown group", [&] { runTask(a->encrypt("room-none", "x")); }, "unknown group"},
        {"adding a member twice", [&] { runTask(a->addMember(kGroup, runTask(b->createKeyPackage()))); },
         "already a member"},
        {"removing oneself", [&] { runTask(a->removeMember(kGroup, QStringLiteral("dev-a"))); }, "itself"},
    };
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.what);
        const QString text = nativeError(cs.run);
        EXPECT_TRUE(text.contains(QString::fromLatin1(cs.text))) << text.toStdString();
    }
    EXPECT_EQ(read(c, send(a, "still fine")).plaintext, QByteArray("still fine"));
    EXPECT_EQ(read(a, send(b, "here too")).plaintext, QByteArray("here too"));
}

TEST_F(MlsClientTest, OverlappingCallsOnOneClientAreSerialisedInTheLibrary) {
    Device a = open(QStringLiteral("dev-a"));
    Device b = open(QStringLiteral("dev-b"));
    runTask(a->createGroup(kGroup));
    admit(a, b);
    // QCoro tasks start when called, so all 20 encryptions are under way before the first is
    // awaited.
    std::vector<QCoro::Task<QByteArray>> sending;
    for (int i = 0; i < 20; ++i)
        sending.push_back(a->encrypt(kGroup, QByteArray::number(i)));
    QSet<QByteArray> received;
    // Had two calls taken the same counter, b would refuse one as a replay; the set also shows
    // that no text came twice.
    for (auto& task : sending)
        received.insert(*read(b, runTask(std::move(task))).plaintext);
    EXPECT_EQ(received.size(), 20) << "every message got a counter of its own";
}

TEST_F(MlsClientTest, HandleReferencesBalanceInTheLibrary) {
    // Later counts are compared with these, because the counters belong to the whole library and
    // not to this client.
    int64_t baseClients = 0;
    int64_t baseReferences = 0;
    counters(&baseClients, &baseReferences);

    Device a = open(QStringLiteral("dev-a"));
    int64_t clients = 0;
    int64_t references = 0;
    counters(&clients, &references);
    EXPECT_EQ(clients, baseClients + 1);
    EXPECT_EQ(references, baseReferences + 1);

    std::vector<QCoro::Task<QByteArray>> inFlight;
    for (int i = 0; i < 8; ++i)
        inFlight.push_back(a->createKeyPackage());
    counters(&clients, &references);
    // The handle and eight calls give at most 1 + 8 = 9. The lower bound is only 1, since some or
    // all calls may already be done when the counters are read.
    EXPECT_GE(references, baseReferences + 1);
    EXPECT_LE(references, baseReferences + 9) << "one per call at most, on top of the handle's";
    for (auto& task : inFlight)
        EXPECT_FALSE(runTask(std::move(task)).isEmpty());
    counters(&clients, &references);
    EXPECT_EQ(references, baseReferences + 1) << "each call's reference was released";

    // Dropped mid-call: the call completes, and the client ends with it.
    auto last = a->createKeyPackage();
    // The running call holds a reference of its own, so the client outlives the handle until the
    // call is done; then both counts are back where they started.
    a.client.reset();
    EXPECT_FALSE(runTask(std::move(last)).isEmpty());
    counters(&clients, &references);
    EXPECT_EQ(clients, baseClients);
    EXPECT_EQ(references, baseReferences);
}
