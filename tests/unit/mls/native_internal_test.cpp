// Inner parts of the stand-in library that the bridge cannot reach: known-answer tests of the
// primitives, messages crafted by someone holding the group's keys but not a member's signing key,
// the replay window and the store files.

#include "crypto.h"
#include "failure.h"
#include "group.h"
#include "key_package.h"
#include "store.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

using namespace zeltavo::native;

namespace {

// Takes two digits per byte. A leftover odd digit is dropped, so "abc" gives the single byte 0xab.
Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Returns the message so that callers can check which failure occurred, not merely that one did.
// If nothing is thrown, the test is marked as failed and the empty result makes the caller's
// search fail too. Exceptions other than Failure pass through.
std::string failureText(const std::function<void()>& run) {
    try {
        run();
    } catch (const Failure& f) {
        return f.what();
    }
    ADD_FAILURE() << "no failure";
    return {};
}

Self member(const std::string& identity) {
    return {identity, crypto::ed25519Generate()};
}

// Alice's and Bob's views of one group of the two, at epoch 1.
struct TwoMembers {
    Self alice = member("alice");
    Self bob = member("bob");
    GroupState atAlice;
    GroupState atBob;

    // The order matters. Bob's key package carries the public half of init, and the same pair must
    // be given to joinFromWelcome. Alice's add stays pending until mergePending, which has to run
    // before her state is used as the counterpart of Bob's.
    TwoMembers() {
        const Bytes groupId = toBytes(std::string_view("g"));
        atAlice = createGroup(groupId, alice);
        const crypto::KeyPair init = crypto::x25519Generate();
        const KeyPackage kp = parseKeyPackage(buildKeyPackage(bob.identity, bob.signing, init.publicKey));
        const AddResult added = addMember(atAlice, alice, kp);
        mergePending(atAlice);
        atBob = joinFromWelcome(added.welcome, bob, init);
    }
};

} // namespace

// Fixed answers catch mistakes that a round trip would miss, such as an error made in the same way
// when sealing and opening.
TEST(NativeCrypto, PrimitivesMatchTheirPublishedTestVectors) {
    // HKDF-SHA256, RFC 5869 case 1.
    EXPECT_EQ(toHex(crypto::hkdf(Bytes(22, 0x0b), fromHex("000102030405060708090a0b0c"),
                                 fromHex("f0f1f2f3f4f5f6f7f8f9"), 42)),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // Ed25519, RFC 8032 test 1 (empty message).
    const Bytes seed = fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    EXPECT_EQ(toHex(crypto::ed25519PublicKey(seed)),
              "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    // Ed25519 signatures are deterministic, so the exact bytes can be compared.
    EXPECT_EQ(toHex(crypto::ed25519Sign(seed, {})), "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065"
                                                    "224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0"
                                                    "595bbe24655141438e7a100b");
    // X25519, RFC 7748 section 6.1.
    const Bytes aliceSecret = fromHex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
    const Bytes bobPublic = fromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    EXPECT_EQ(toHex(crypto::x25519Shared(aliceSecret, bobPublic)),
              "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(toHex(crypto::sha256(toBytes(std::string_view("abc")))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(NativeCrypto, AesGcmRefusesAnyChange) {
    const Bytes key = crypto::random(32);
    const Bytes nonce = crypto::random(12);
    const Bytes aad = toBytes(std::string_view("header"));
    const Bytes sealed = crypto::aesGcmSeal(key, nonce, aad, toBytes(std::string_view("secret")));
    EXPECT_EQ(crypto::aesGcmOpen(key, nonce, aad, sealed), toBytes(std::string_view("secret")));
    // Ciphertext, header and key are each altered alone while the other inputs stay correct, so
    // every refusal has a single cause. Opening reports refusal through an empty result, whereas
    // the key agreement at the end throws.
    Bytes flipped = sealed;
    flipped[0] ^= 1;
    EXPECT_FALSE(crypto::aesGcmOpen(key, nonce, aad, flipped));
    EXPECT_FALSE(crypto::aesGcmOpen(key, nonce, toBytes(std::string_view("other")), sealed));
    EXPECT_FALSE(crypto::aesGcmOpen(crypto::random(32), nonce, aad, sealed));
    EXPECT_THROW(crypto::x25519Shared(crypto::random(32), Bytes(32, 0)), Failure) << "a low-order point";
}

TEST(NativeGroup, MessagesThatAreNotSignedByTheirSenderAreRefused) {
    TwoMembers g;
    // Mallory holds the epoch secret (say, leaked) but not Alice's signing key.
    const Self mallory{"alice", crypto::ed25519Generate()};
    // Framed from Alice's own group state and under her identity, so the signing key is the one
    // thing that is wrong. Checking the message text makes sure that the refusal comes from the
    // signature and not from an earlier step.
    const Bytes forged =
        frameMessage(g.atAlice, mallory, kContentApplication, 1000, toBytes(std::string_view("x")));
    EXPECT_NE(failureText([&] {
                  processIncoming(g.atBob, g.bob, g.atBob.groupId, forged);
              }).find("signature verification failed"),
              std::string::npos);

    // The commit body is twelve zero bytes, yet the expected failure is the signature, so the
    // sender has to be verified before a complaint about the body can surface.
    const Bytes forgedCommit = frameMessage(g.atAlice, mallory, kContentCommit, 1001, Bytes(12, 0));
    EXPECT_NE(failureText([&] {
                  processIncoming(g.atBob, g.bob, g.atBob.groupId, forgedCommit);
              }).find("signature verification failed"),
              std::string::npos);

    // Here the signature matches the sender's own key, but "eve" is not in the group, so a
    // different failure is expected.
    const Self stranger = member("eve");
    const Bytes fromStranger = frameMessage(g.atAlice, stranger, kContentApplication, 1, {});
    EXPECT_NE(failureText([&] {
                  processIncoming(g.atBob, g.bob, g.atBob.groupId, fromStranger);
              }).find("not a member"),
              std::string::npos);

    // The genuine article still reads.
    const Bytes genuine = encryptApplication(g.atAlice, g.alice, toBytes(std::string_view("hi")));
    // Bob's state has already met three refused messages, so this also shows that refusals do not
    // stop him from reading later ones.
    EXPECT_EQ(processIncoming(g.atBob, g.bob, g.atBob.groupId, genuine).plaintext,
              toBytes(std::string_view("hi")));
}

TEST(NativeGroup, GroupStateSurvivesSerialisation) {
    TwoMembers g;
    encryptApplication(g.atAlice, g.alice, {});
    // Deliberately left unmerged: the removal is only pending, which is why two current members
    // are still expected below.
    removeMember(g.atAlice, g.alice, "bob");
    const GroupState back = deserializeGroup(serializeGroup(g.atAlice));
    // Equal bytes alone would not reveal a field that serialisation leaves out, so the checks
    // after this look at the restored fields directly.
    EXPECT_EQ(serializeGroup(back), serializeGroup(g.atAlice));
    EXPECT_TRUE(back.pending.has_value());
    EXPECT_EQ(back.current.members.size(), 2u);
    // The past epoch is the one left behind when TwoMembers merged Bob's addition.
    EXPECT_EQ(back.past.size(), 1u);
}

TEST(NativeGroup, TheReplayWindowAcceptsEachCounterOnce) {
    struct Step {
        uint64_t counter;
        bool accepted;
    };
    // Late counters are accepted once, up to 64 behind the highest seen. After 100, counter 36 is
    // exactly 64 behind and passes, while 35 is 65 behind and fails. After 70, the same limit
    // falls between 6 and 5. Counter 0 is refused even by a fresh window.
    const std::vector<std::vector<Step>> sequences = {
        {{1, true}, {2, true}, {2, false}, {1, false}},
        {{5, true}, {3, true}, {4, true}, {3, false}, {5, false}, {6, true}},
        {{100, true}, {36, true}, {35, false}, {100, false}},
        {{1, true}, {70, true}, {6, true}, {5, false}, {1, false}},
        {{0, false}},
    };
    for (size_t i = 0; i < sequences.size(); ++i) {
        SCOPED_TRACE(i);
        // Each sequence gets its own window, but the steps within it share one, so their order
        // decides the outcome.
        ReplayWindow window;
        for (const Step& s : sequences[i])
            EXPECT_EQ(window.accept(s.counter), s.accepted) << "counter " << s.counter;
    }
}

TEST(NativeStore, FilesAreWrittenPrivatelyAndDamageIsReported) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // This folder does not exist yet; opening the store has to create it.
    const std::string dir = tmp.filePath("store").toStdString();
    const Bytes groupId = toBytes(std::string_view("g"));
    {
        const auto store = Store::open(dir, "dev-a", std::nullopt);
        // The caller holds the store's mutex around its calls. Being declared after the store, the
        // lock is released first at the end of the block, while the mutex still exists.
        std::lock_guard lock(store->mutex());
        store->createGroup(groupId);
        store->createKeyPackage();
    }
    namespace fs = std::filesystem;
    int groupFiles = 0;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        EXPECT_NE(entry.path().extension(), ".tmp") << "no temporary file is left behind";
        // Directories are skipped because the expected mode applies to files only.
        if (entry.is_regular_file()) {
            struct stat st {};
            ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
            // The mask removes the file type bits: 0100600 becomes 0600, read and write for the
            // owner alone.
            EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
            // Adds one when the comparison is true.
            groupFiles += entry.path().extension() == ".zvg";
        }
    }
    EXPECT_EQ(groupFiles, 1);

    for (const auto& entry : fs::directory_iterator(fs::path(dir) / "groups"))
        writeFileAtomically(entry.path(), toBytes(std::string_view("scrambled")));
    // Opening succeeds although the group file is scrambled; the damage is reported once that
    // group is used.
    const auto store = Store::open(dir, "dev-a", std::nullopt);
    std::lock_guard lock(store->mutex());
    EXPECT_NE(failureText([&] { store->listMembers(groupId); }).find("damaged"), std::string::npos);

    writeFileAtomically(fs::path(dir) / "client.zvs", toBytes(std::string_view("scrambled")));
    // The first store is still open and locked here, so the scrambled client file is copied to a
    // second folder and opened from there. Unlike a bad group file, it makes opening itself fail.
    const std::string other = tmp.filePath("other").toStdString();
    fs::create_directories(other);
    fs::copy_file(fs::path(dir) / "client.zvs", fs::path(other) / "client.zvs");
    EXPECT_NE(failureText([&] { Store::open(other, "dev-a", std::nullopt); }).find("damaged"),
              std::string::npos);
}
