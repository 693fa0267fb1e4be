// Inner parts of the stand-in library that the bridge cannot reach: known-answer tests of the
// primitives, messages crafted by someone holding the group's keys but not a member's signing key,
// the replay window and the store files.

#include "crypto.h"
#include "failure.h"
#include "group.h"
#include "key_package.h"
#include "labels.h"
#include "store.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

using namespace zeltavo::native;

namespace {

// Tests the cryptographic and group code beneath the store by calling it directly. Small builders
// set up working groups: TwoMembers for a pair, Members for several seats that adds and commits
// move from epoch to epoch in step. craftCommit then frames commits that the normal path would not
// produce, and a receiver has to refuse them in processIncoming with a given text. Refusals are
// read through failureText, so the checks depend on the wording of the Failure messages. The store
// tests write real files to a temporary directory and damage them.
Bytes fromHex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Runs the call and gives the message of the Failure it throws. If nothing is thrown the test is
// marked failed and the text is empty, so a search in it finds nothing. Exceptions of other types
// pass through to the test framework.
std::string failureText(const std::function<void()>& run) {
    try {
        run();
    } catch (const Failure& f) {
        return f.what();
    }
    ADD_FAILURE() << "no failure";
    return {};
}

// Makes a new signing key on each call, so two members with the same identity are still different
// signers.
Self member(const std::string& identity) {
    return {identity, crypto::ed25519Generate()};
}

// Alice's and Bob's views of one group of the two, at epoch 1.
struct TwoMembers {
    // Both identities are initialised before the constructor's body runs, which needs their keys
    // from its first step on.
    Self alice = member("alice");
    Self bob = member("bob");
    GroupState atAlice;
    GroupState atBob;

    // Takes the same path as a real invitation: Bob publishes a key package, Alice commits the add
    // and merges it, and Bob joins from the welcome. The `init` pair passed to joinFromWelcome
    // must be the one whose public half went into the key package. Until mergePending runs,
    // Alice's own state stays in the old epoch.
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

// A group as its members see it: each member's own state, kept in step by hand.
struct Members {
    // Keeps a member's keys beside its state because the group calls take both: the state does not
    // stand in for the signer.
    struct Seat {
        Self self;
        GroupState state;
    };
    // Seat 0 is the one that commits in the methods below; it merges its own commits while the
    // other seats read them.
    std::vector<Seat> seats;
    // Declared with its value, so it is ready before the constructor's body uses it to create the
    // group.
    const Bytes groupId = toBytes(std::string_view("g"));

    // Needs at least one identity, as the first one creates the group. Each further identity costs
    // one epoch: {"alice", "bob", "carol"} goes from epoch 0 to 1 when bob joins and to 2 when
    // carol does.
    explicit Members(const std::vector<std::string>& identities) {
        seats.push_back({member(identities[0]), {}});
        seats[0].state = createGroup(groupId, seats[0].self);
        for (size_t i = 1; i < identities.size(); ++i)
            add(identities[i]);
    }

    // Gives the first seat with that identity. The reference points into the vector, so it must
    // not be used after `add`, which can move the seats; commitAddingAStranger adds no seat and
    // leaves such references valid.
    Seat& at(const std::string& identity) {
        for (Seat& s : seats)
            if (s.self.identity == identity)
                return s;
        throw std::logic_error("no seat " + identity);
    }

    // The first member adds a newcomer; everyone else reads the commit, the newcomer joins.
    void add(const std::string& identity) {
        // Kept outside `seats` until the end, so that the loop below does not make the newcomer
        // read the commit that adds it.
        Seat joiner{member(identity), {}};
        const crypto::KeyPair init = crypto::x25519Generate();
        const KeyPackage kp =
            parseKeyPackage(buildKeyPackage(joiner.self.identity, joiner.self.signing, init.publicKey));
        const AddResult added = addMember(seats[0].state, seats[0].self, kp);
        // Seat 0 merges its pending commit instead of reading it back, which is why the loop over
        // the other seats starts at 1.
        mergePending(seats[0].state);
        for (size_t i = 1; i < seats.size(); ++i)
            processIncoming(seats[i].state, seats[i].self, groupId, added.commit);
        // The welcome puts the newcomer straight into the new epoch; it holds no state for the
        // ones before.
        joiner.state = joinFromWelcome(added.welcome, joiner.self, init);
        seats.push_back(std::move(joiner));
    }

    // The first member's commit moves every seat but the listed laggards to the next epoch.
    void commitAddingAStranger(const std::vector<std::string>& laggards = {}) {
        // The epoch number keeps the names apart. From epoch 1 the first commit adds "stranger-1",
        // and after the merge the next one adds "stranger-2".
        const Self stranger = member("stranger-" + std::to_string(seats[0].state.current.number));
        // The secret half of this init key is dropped at once, so the stranger is listed as a
        // member but can never join. It only gives the commit something to add, and gets no seat.
        const KeyPackage kp = parseKeyPackage(
            buildKeyPackage(stranger.identity, stranger.signing, crypto::x25519Generate().publicKey));
        const AddResult added = addMember(seats[0].state, seats[0].self, kp);
        mergePending(seats[0].state);
        for (size_t i = 1; i < seats.size(); ++i)
            if (std::find(laggards.begin(), laggards.end(), seats[i].self.identity) == laggards.end())
                processIncoming(seats[i].state, seats[i].self, groupId, added.commit);
    }
};

// A commit by `committer` (a real member with its real signing key) whose body and sealed secrets
// the test chooses: each recipient gets the commit secret given for it, and the confirmation tag
// is made under the epoch that `tagSecret` leads to.
struct CraftedSeal {
    // Points into a group state's member list and does not own the member; the list must stay
    // unchanged until the commit is built.
    const Member* recipient;
    Bytes commitSecret;
};
// Builds the commit from `state` without moving that state to the new epoch: only its send counter
// is raised, so the committer can craft several commits from one epoch. For a commit that should
// be accepted, pass the same secret in every seal and as `tagSecret`; a difference between them is
// what the receivers have to notice.
Bytes craftCommit(GroupState& state, const Self& committer, std::vector<Bytes> added,
                  const std::vector<CraftedSeal>& seals, ByteView tagSecret) {
    const uint64_t newEpoch = state.current.number + 1;
    // One ephemeral key serves all recipients, since the body has room for a single public key.
    const crypto::X25519Key ephemeral = crypto::X25519Key::generate();
    CommitBody body;
    body.added = std::move(added);
    body.ephemeral = ephemeral.publicKey();
    for (const CraftedSeal& seal : seals) {
        // sealToMembers seals one secret for a whole list. Calling it once for each recipient and
        // joining the results lets two members of one commit be given different secrets.
        const auto sealed =
            sealToMembers(ephemeral, state.groupId, newEpoch, {*seal.recipient}, seal.commitSecret);
        body.sealed.insert(body.sealed.end(), sealed.begin(), sealed.end());
    }
    // The next epoch depends on the current epoch's secret as well as on the commit secret, so a
    // receiver reaches the same value only if both agree with the committer's.
    const Bytes next = nextEpochSecret(tagSecret, state.current.secret, state.groupId, newEpoch);
    // The counter is raised before it is used, so each crafted commit carries a new one and is not
    // refused as a replay of the one before.
    return frameCommit(state, committer, ++state.sentInEpoch, encodeCommitBody(body), next);
}

// Gives a reference into the current epoch's member list, so it holds only while that list is left
// as it is. An unknown identity throws instead of giving an empty member.
const Member& memberOf(const GroupState& state, const std::string& identity) {
    for (const Member& m : state.current.members)
        if (m.identity == identity)
            return m;
    throw std::logic_error("no member " + identity);
}

Bytes text(std::string_view s) {
    return toBytes(s);
}

} // namespace

// Compares each primitive with fixed outputs, which a round trip could not replace: a wrong but
// consistent implementation would still open what it sealed itself.
TEST(NativeCrypto, PrimitivesMatchTheirPublishedTestVectors) {
    // HKDF-SHA256, RFC 5869 case 1.
    EXPECT_EQ(toHex(crypto::hkdf(Bytes(22, 0x0b), fromHex("000102030405060708090a0b0c"),
                                 fromHex("f0f1f2f3f4f5f6f7f8f9"), 42)),
              "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
    // Ed25519, RFC 8032 test 1 (empty message).
    const Bytes seed = fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
    // The public key is derived from the 32-byte seed alone, which checks the derivation apart
    // from signing.
    EXPECT_EQ(toHex(crypto::ed25519PublicKey(seed)),
              "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    // Ed25519 signatures are deterministic, so the same seed and message must give these exact
    // bytes.
    EXPECT_EQ(toHex(crypto::ed25519Sign(seed, {})), "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065"
                                                    "224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0"
                                                    "595bbe24655141438e7a100b");
    // X25519, RFC 7748 section 6.1.
    const Bytes aliceSecret = fromHex("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb");
    const Bytes bobPublic = fromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
    // The arguments are one's own secret and the peer's public key; swapping the two gives another
    // result.
    EXPECT_EQ(toHex(crypto::x25519Shared(aliceSecret, bobPublic)),
              "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    EXPECT_EQ(toHex(crypto::sha256(toBytes(std::string_view("abc")))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Seals once, then changes one input at a time: the ciphertext, the additional data and the key.
// Authentication covers all three, so each change alone has to make opening fail.
TEST(NativeCrypto, AesGcmRefusesAnyChange) {
    const Bytes key = crypto::random(32);
    const Bytes nonce = crypto::random(12);
    const Bytes aad = toBytes(std::string_view("header"));
    const Bytes sealed = crypto::aesGcmSeal(key, nonce, aad, toBytes(std::string_view("secret")));
    EXPECT_EQ(crypto::aesGcmOpen(key, nonce, aad, sealed), toBytes(std::string_view("secret")));
    Bytes flipped = sealed;
    // Flipping a single bit is enough, since the authentication tag depends on every bit of the
    // ciphertext.
    flipped[0] ^= 1;
    EXPECT_FALSE(crypto::aesGcmOpen(key, nonce, aad, flipped));
    EXPECT_FALSE(crypto::aesGcmOpen(key, nonce, toBytes(std::string_view("other")), sealed));
    EXPECT_FALSE(crypto::aesGcmOpen(crypto::random(32), nonce, aad, sealed));
    // Failure is reported in two ways: aesGcmOpen gives an empty optional, while x25519Shared
    // throws.
    EXPECT_THROW(crypto::x25519Shared(crypto::random(32), Bytes(32, 0)), Failure) << "a low-order point";
}

// Holding the epoch's keys is enough to frame a readable message but not to speak for a member.
// The signature is checked against the key listed for the claimed identity, so the name "alice"
// with another key fails on the signature, and the name "eve" fails because no such member is
// listed.
TEST(NativeGroup, MessagesThatAreNotSignedByTheirSenderAreRefused) {
    TwoMembers g;
    // Mallory holds the epoch secret (say, leaked) but not Alice's signing key.
    const Self mallory{"alice", crypto::ed25519Generate()};
    // The counter 1000 lies far above those Alice has used. If a forgery could move Bob's replay
    // window there, everything below 936 would be too old and the genuine message at the end would
    // be refused.
    const Bytes forged =
        frameMessage(g.atAlice, mallory, kContentApplication, 1000, toBytes(std::string_view("x")));
    EXPECT_NE(failureText([&] {
                  processIncoming(g.atBob, g.bob, g.atBob.groupId, forged);
              }).find("signature verification failed"),
              std::string::npos);

    // The body is just filler bytes: the refusal has to name the signature, so that is checked
    // before the body can matter.
    const Bytes forgedCommit = frameMessage(g.atAlice, mallory, kContentCommit, 1001, Bytes(12, 0));
    EXPECT_NE(failureText([&] {
                  processIncoming(g.atBob, g.bob, g.atBob.groupId, forgedCommit);
              }).find("signature verification failed"),
              std::string::npos);

    const Self stranger = member("eve");
    const Bytes fromStranger = frameMessage(g.atAlice, stranger, kContentApplication, 1, {});
    EXPECT_NE(failureText([&] {
                  processIncoming(g.atBob, g.bob, g.atBob.groupId, fromStranger);
              }).find("not a member"),
              std::string::npos);

    // The genuine article still reads.
    const Bytes genuine = encryptApplication(g.atAlice, g.alice, toBytes(std::string_view("hi")));
    EXPECT_EQ(processIncoming(g.atBob, g.bob, g.atBob.groupId, genuine).plaintext,
              toBytes(std::string_view("hi")));
}

TEST(NativeGroup, GroupStateSurvivesSerialisation) {
    TwoMembers g;
    // Sending first makes the state differ from a fresh one, and the removal below is left
    // unmerged so that a pending commit is serialised too.
    encryptApplication(g.atAlice, g.alice, {});
    removeMember(g.atAlice, g.alice, "bob");
    const GroupState back = deserializeGroup(serializeGroup(g.atAlice));
    // Compares the bytes written from the restored state, so a value that is lost or altered on
    // reading shows without comparing the fields one by one.
    EXPECT_EQ(serializeGroup(back), serializeGroup(g.atAlice));
    EXPECT_TRUE(back.pending.has_value());
    // Bob still counts, because his removal is only pending; the current epoch changes when it is
    // merged.
    EXPECT_EQ(back.current.members.size(), 2u);
    // The one past epoch is epoch 0, which Alice left when she merged the add of Bob.
    EXPECT_EQ(back.past.size(), 1u);
}

// Counters may arrive out of order, but each is taken once and none from too far back. The window
// reaches 64 below the highest counter seen: after 100, 36 is accepted and 35 refused; after 70, 6
// is accepted and 5 refused. Counter 0 is refused even by an empty window.
TEST(NativeGroup, TheReplayWindowAcceptsEachCounterOnce) {
    struct Step {
        uint64_t counter;
        bool accepted;
    };
    const std::vector<std::vector<Step>> sequences = {
        {{1, true}, {2, true}, {2, false}, {1, false}},
        {{5, true}, {3, true}, {4, true}, {3, false}, {5, false}, {6, true}},
        {{100, true}, {36, true}, {35, false}, {100, false}},
        {{1, true}, {70, true}, {6, true}, {5, false}, {1, false}},
        {{0, false}},
    };
    for (size_t i = 0; i < sequences.size(); ++i) {
        SCOPED_TRACE(i);
        // Each sequence starts with an empty window, since the result of a step depends on all the
        // steps before it.
        ReplayWindow window;
        for (const Step& s : sequences[i])
            EXPECT_EQ(window.accept(s.counter), s.accepted) << "counter " << s.counter;
    }
}

TEST(NativeStore, FilesAreWrittenPrivatelyAndDamageIsReported) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string dir = tmp.filePath("store").toStdString();
    const Bytes groupId = toBytes(std::string_view("g"));
    {
        const auto store = Store::open(dir, "dev-a", std::nullopt);
        // Declared after `store`, so the lock is released before the store that owns the mutex is
        // let go.
        std::lock_guard lock(store->mutex());
        store->createGroup(groupId);
        store->createKeyPackage();
    }
    namespace fs = std::filesystem;
    int groupFiles = 0;
    // Walks the whole tree, so the rule on permissions holds for the client and key package files
    // as well as for the group's.
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        EXPECT_NE(entry.path().extension(), ".tmp") << "no temporary file is left behind";
        if (entry.is_regular_file()) {
            struct stat st {};
            ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
            // The mask drops the file type bits from st_mode; what is left must be read and write
            // for the owner and nothing for others.
            EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
            groupFiles += entry.path().extension() == ".zvg";
        }
    }
    // A group written once occupies a single state file. The count also guards the loop above,
    // which would pass on an empty directory.
    EXPECT_EQ(groupFiles, 1);

    for (const auto& entry : fs::directory_iterator(fs::path(dir) / "groups"))
        writeFileAtomically(entry.path(), toBytes(std::string_view("scrambled")));
    // Opening still works, as the client file is whole. The damaged group is reported when it is
    // used, not when the store is opened.
    const auto store = Store::open(dir, "dev-a", std::nullopt);
    std::lock_guard lock(store->mutex());
    EXPECT_NE(failureText([&] { store->listMembers(groupId); }).find("damaged"), std::string::npos);

    writeFileAtomically(fs::path(dir) / "client.zvs", toBytes(std::string_view("scrambled")));
    // The damaged client file is opened from a second directory, while `store` still has the first
    // one open.
    const std::string other = tmp.filePath("other").toStdString();
    fs::create_directories(other);
    fs::copy_file(fs::path(dir) / "client.zvs", fs::path(other) / "client.zvs");
    EXPECT_NE(failureText([&] { Store::open(other, "dev-a", std::nullopt); }).find("damaged"),
              std::string::npos);
}

// Two late messages from the same past epoch get different answers. With three seats the group is
// at epoch 2 and the removal moves it to 3; both messages carry epoch 2, and only the one whose
// sender is still in the current member list is read.
TEST(NativeGroup, PastEpochMessagesAreReadOnlyFromSendersWhoAreStillMembers) {
    Members g({"alice", "bob", "carol"});
    const uint64_t before = g.at("carol").state.current.number;
    // Carol writes before she reads the removal; bob never reads it.
    const Bytes fromCarol = encryptApplication(g.at("carol").state, g.at("carol").self, text("carol, late"));
    const RemoveResult removal = removeMember(g.at("alice").state, g.at("alice").self, "bob");
    mergePending(g.at("alice").state);
    processIncoming(g.at("carol").state, g.at("carol").self, g.groupId, removal.commit);
    ASSERT_EQ(g.at("carol").state.current.number, before + 1);

    // Bob's own state never saw the removal, so he encrypts with valid keys of epoch 2 and signs
    // with his real key. Membership in the reader's current epoch is the only ground left to
    // refuse him.
    const Bytes fromBob = encryptApplication(g.at("bob").state, g.at("bob").self, text("bob, removed"));
    for (const char* reader : {"alice", "carol"}) {
        SCOPED_TRACE(reader);
        Members::Seat& seat = g.at(reader);
        EXPECT_NE(failureText([&] {
                      processIncoming(seat.state, seat.self, g.groupId, fromBob);
                  }).find("no longer a member"),
                  std::string::npos);
    }
    EXPECT_EQ(processIncoming(g.at("alice").state, g.at("alice").self, g.groupId, fromCarol).plaintext,
              text("carol, late"))
        << "a member's late message from the past epoch still reads";
}

// The loop covers epochs 1 to 7 and the messages are read only at the end, at epoch 7. Those of
// epochs 2 to 7 are at most five back and must open; the one of epoch 1 is six back and its keys
// are gone.
TEST(NativeGroup, ThePastEpochWindowHoldsFiveEpochs) {
    Members g({"alice", "bob"});
    // One message each way per epoch; the first member's commits move both on.
    std::vector<std::pair<uint64_t, Bytes>> fromAlice;
    std::vector<std::pair<uint64_t, Bytes>> fromBob;
    for (int i = 0; i < 7; ++i) {
        // The first round sends in the group's starting epoch, so seven rounds make six commits.
        if (i > 0)
            g.commitAddingAStranger();
        const uint64_t epoch = g.at("alice").state.current.number;
        fromAlice.emplace_back(epoch, encryptApplication(g.at("alice").state, g.at("alice").self, text("a")));
        fromBob.emplace_back(epoch, encryptApplication(g.at("bob").state, g.at("bob").self, text("b")));
    }
    // Alice moved on by merging her own commits, bob by reading them.
    for (const auto& [reader, messages] : {std::pair{"bob", fromAlice}, std::pair{"alice", fromBob}}) {
        Members::Seat& seat = g.at(reader);
        // Reading application messages does not move the epoch, so the value taken here holds for
        // the whole loop.
        const uint64_t current = seat.state.current.number;
        for (const auto& [epoch, message] : messages) {
            SCOPED_TRACE(std::string(reader) + " reads epoch " + std::to_string(epoch) + " at " +
                         std::to_string(current));
            if (current - epoch <= 5) {
                EXPECT_TRUE(processIncoming(seat.state, seat.self, g.groupId, message).plaintext.has_value());
            } else {
                EXPECT_NE(failureText([&] {
                              processIncoming(seat.state, seat.self, g.groupId, message);
                          }).find("does not hold"),
                          std::string::npos);
            }
        }
        // Guards the test itself: with fewer commits the refusing branch would never run.
        EXPECT_EQ(current - messages.front().first, 6u) << "the oldest message is six epochs back";
    }
}

TEST(NativeGroup, ACommitAddsOnlyMembersWithTheirOwnSignedKeyPackage) {
    Members g({"alice", "bob"});
    Members::Seat& alice = g.at("alice");
    Members::Seat& bob = g.at("bob");

    const Self dave = member("dave");
    const crypto::KeyPair daveInit = crypto::x25519Generate();
    const Bytes genuine = buildKeyPackage(dave.identity, dave.signing, daveInit.publicKey);
    // Dave's identity and signature key with an init key of the committer's choosing, signed by
    // the committer since dave would not sign it.
    const crypto::KeyPair chosen = crypto::x25519Generate();
    const Bytes withChosenInitKey = [&] {
        // Written by hand because buildKeyPackage signs with the same key pair it lists, and here
        // the listed key and the signer have to differ.
        Bytes kp = encode([&](Writer& w) {
            w.u32(1);
            w.text(dave.identity);
            w.bytes(dave.signing.publicKey);
            w.bytes(chosen.publicKey);
        });
        // The signature covers the label followed by the package's fields. The label is not sent,
        // so the receiver has to put it in front again before it verifies.
        Bytes toBeSigned = toBytes(kKeyPackageSignLabel);
        append(toBeSigned, kp);
        append(kp, encode([&](Writer& w) { w.bytes(crypto::ed25519Sign(alice.self.signing, toBeSigned)); }));
        return kp;
    }();
    Bytes alteredInitKey = genuine;
    // The offset skips the leading number (4 bytes), the identity's length and text (4 + 4 for
    // "dave"), the signature key's length and bytes (4 + 32) and the init key's length (4). That
    // gives 52, the first byte of the init key.
    alteredInitKey[4 + 4 + dave.identity.size() + 4 + 32 + 4] ^= 0x01;
    // The fields of a member entry without the leading number and the signature.
    const Bytes bareMember = encode([&](Writer& w) {
        w.text(dave.identity);
        w.bytes(dave.signing.publicKey);
        w.bytes(chosen.publicKey);
    });

    struct Case {
        const char* what;
        const Bytes& added;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"keys that the key package's owner did not sign", withChosenInitKey,
         "signature verification failed"},
        {"a key package altered after signing", alteredInitKey, "signature verification failed"},
        {"a member's keys without a key package", bareMember, "key package"},
    };
    // The same secret goes into the seal and the tag, so these commits are sound apart from the
    // added entry and must be refused because of it.
    const Bytes secret = crypto::random(32);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes commit = craftCommit(alice.state, alice.self, {c.added},
                                         {{&memberOf(alice.state, "bob"), secret}}, secret);
        const uint64_t epoch = bob.state.current.number;
        const std::string text =
            failureText([&] { processIncoming(bob.state, bob.self, g.groupId, commit); });
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        // A refused commit has to leave the receiver's epoch alone, or Bob could not read the
        // genuine commit that follows.
        EXPECT_EQ(bob.state.current.number, epoch) << "the group did not move";
    }

    // The same commit with dave's genuine key package goes through, with the key package's keys.
    const Bytes commit =
        craftCommit(alice.state, alice.self, {genuine}, {{&memberOf(alice.state, "bob"), secret}}, secret);
    const Processed read = processIncoming(bob.state, bob.self, g.groupId, commit);
    ASSERT_EQ(read.added.size(), 1u);
    EXPECT_EQ(read.added[0].identity, "dave");
    EXPECT_EQ(read.added[0].signatureKey, dave.signing.publicKey);
    // The newcomer's init key becomes its encryption key in the group, so a replaced init key
    // would have let its owner open what is sealed to dave.
    EXPECT_EQ(memberOf(bob.state, "dave").encryptionKey, daveInit.publicKey);
}

// A commit signed by a real member can still split the group by sealing different secrets. The
// confirmation tag ties it to one epoch: a receiver derives the next epoch from the secret it was
// given and refuses if the tag does not match. In the first case Bob accepts and Carol refuses the
// very same bytes.
TEST(NativeGroup, ACommitThatDoesNotGiveEveryMemberTheCommittersEpochIsRefused) {
    Members g({"alice", "bob", "carol"});
    Members::Seat& alice = g.at("alice");
    // Both references point into Alice's current member list, so she must not merge a commit while
    // they are in use.
    const Member& bob = memberOf(alice.state, "bob");
    const Member& carol = memberOf(alice.state, "carol");
    const Bytes secret = crypto::random(32);
    const Bytes other = crypto::random(32);

    struct Case {
        const char* what;
        std::function<Bytes()> commit;
        std::vector<std::string> refusedBy;
    };
    const std::vector<Case> cases = {
        {"carol gets another secret than bob",
         [&] {
             return craftCommit(alice.state, alice.self, {}, {{&bob, secret}, {&carol, other}}, secret);
         },
         {"carol"}},
        {"the tag is made under an epoch that nobody derives",
         [&] {
             return craftCommit(alice.state, alice.self, {}, {{&bob, secret}, {&carol, secret}}, other);
         },
         {"bob", "carol"}},
        {"no tag at all",
         [&] {
             CommitBody body;
             const crypto::X25519Key ephemeral = crypto::X25519Key::generate();
             body.ephemeral = ephemeral.publicKey();
             body.sealed = sealToMembers(ephemeral, alice.state.groupId, alice.state.current.number + 1,
                                         {bob, carol}, secret);
             // frameMessage is used directly, as frameCommit is the call that takes the next epoch
             // for the tag.
             return frameMessage(alice.state, alice.self, kContentCommit, ++alice.state.sentInEpoch,
                                 encodeCommitBody(body));
         },
         {"bob", "carol"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes commit = c.commit();
        for (const char* reader : {"bob", "carol"}) {
            SCOPED_TRACE(reader);
            // Each case starts from the same epoch.
            GroupState state = g.at(reader).state;
            const bool refused =
                std::find(c.refusedBy.begin(), c.refusedBy.end(), reader) != c.refusedBy.end();
            if (refused) {
                EXPECT_NE(failureText([&] {
                              processIncoming(state, g.at(reader).self, g.groupId, commit);
                          }).find("confirmation tag"),
                          std::string::npos);
                // Compares the whole serialised state and not just the epoch number, so a partly
                // applied commit shows as well.
                EXPECT_EQ(serializeGroup(state), serializeGroup(g.at(reader).state)) << "nothing was merged";
            } else {
                EXPECT_EQ(processIncoming(state, g.at(reader).self, g.groupId, commit).kind,
                          IncomingKindCode::handshake);
            }
        }
    }
}

TEST(NativeGroup, AWelcomeMustBeSignedByItsCommitter) {
    Members g({"alice", "bob"});
    Members::Seat& alice = g.at("alice");
    const Self carol = member("carol");
    const crypto::KeyPair init = crypto::x25519Generate();
    const KeyPackage kp = parseKeyPackage(buildKeyPackage(carol.identity, carol.signing, init.publicKey));
    // The add is left pending on purpose: the welcome describes the epoch it leads to, and `next`
    // below refers into that pending commit.
    addMember(alice.state, alice.self, kp);
    const Epoch& next = alice.state.pending->next;

    struct Case {
        const char* what;
        Self signer;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"signed by the committer", alice.self, true},
        {"signed by another key in the committer's name", {"alice", crypto::ed25519Generate()}, false},
        {"signed by another member's key in the committer's name",
         {"alice", g.at("bob").self.signing},
         false},
        {"signed by someone outside the group", member("mallory"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each welcome has the same contents and recipient; only the signer changes, so a refusal
        // can come from nothing else.
        const Bytes welcome = buildWelcome(kp, next, g.groupId, c.signer);
        if (c.accepted) {
            // Joining returns a new state and leaves carol and her init key as they were, so the
            // same pair serves every case.
            EXPECT_EQ(joinFromWelcome(welcome, carol, init).current.number, next.number);
        } else {
            EXPECT_NE(failureText([&] {
                          joinFromWelcome(welcome, carol, init);
                      }).find("signature verification failed"),
                      std::string::npos);
        }
    }
}

TEST(NativeStore, AClientFileWhosePublicKeyIsNotItsSecretsIsDamaged) {
    // Signing trusts the stored public key: a wrong one must stop the store from opening.
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string dir = tmp.filePath("store").toStdString();
    Bytes publicKey;
    {
        const auto store = Store::open(dir, "dev-a", std::nullopt);
        publicKey = store->self().signing.publicKey;
    }
    const auto file = std::filesystem::path(dir) / "client.zvs";
    Bytes bytes = *readFile(file);
    // Finds the key by its contents, so the test does not depend on where the file's layout puts
    // it.
    const auto at = std::search(bytes.begin(), bytes.end(), publicKey.begin(), publicKey.end());
    ASSERT_NE(at, bytes.end());
    *at ^= 0x01;
    // Only the public key has changed and the file is otherwise complete, so opening has to derive
    // the public key from the secret and compare the two.
    writeFileAtomically(file, bytes);
    EXPECT_NE(failureText([&] { Store::open(dir, "dev-a", std::nullopt); }).find("damaged"),
              std::string::npos);
}
