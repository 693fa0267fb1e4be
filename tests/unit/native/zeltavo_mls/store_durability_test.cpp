// The stand-in's client store on disk: records in slot pairs survive a torn or damaged newest
// write, what was read stays read across a reopen, messages leave the group state's files alone,
// and a store of the earlier single-file layout still opens.

#include "crypto.h"
#include "failure.h"
#include "group.h"
#include "key_package.h"
#include "slot_pair.h"
#include "store.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace zeltavo::native;
namespace fs = std::filesystem;

namespace {

// Checks what a client store still knows after its files are damaged, its writes fail or it is
// opened again. The slot pair is tested alone first: writes alternate between two files, and
// loading takes the newest whole record. The store tests then build on it with two real stores,
// Alice and Bob, that exchange messages. Group state and replay counters live in separate slot
// pairs, and a read reaches the disk only with persistReads or a later send, so most tests read,
// reopen and then ask whether the same message is refused.
std::string failureText(const std::function<void()>& run) {
    try {
        run();
    } catch (const Failure& f) {
        return f.what();
    }
    ADD_FAILURE() << "no failure";
    return {};
}

Bytes text(std::string_view s) {
    return toBytes(s);
}

// Reads the eight bytes at offsets 4 to 11, lowest byte first: 01 00 00 … gives 1 and 00 01 00 …
// gives 256. The loop starts at the highest byte and shifts it up. A file too short for this
// throws from `at`.
uint64_t sequenceOf(const Bytes& file) {
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k)
        v = (v << 8) | file.at(4 + size_t(k));
    return v;
}

// Of a slot pair's two files, the one holding the higher sequence number.
fs::path newestOf(const fs::path& first, const fs::path& second) {
    // Looks at the sequence number alone and does not check the record, so it has to be called
    // before a file is damaged. If only one file exists that one is the newest.
    const std::optional<Bytes> a = readFile(first);
    const std::optional<Bytes> b = readFile(second);
    if (!a || !b)
        return a ? first : second;
    return sequenceOf(*a) > sequenceOf(*b) ? first : second;
}

// The file must exist and be longer than `at`. The length stays the same, so the damage can be
// found only by checking the contents.
void flipByte(const fs::path& file, size_t at) {
    Bytes bytes = *readFile(file);
    bytes.at(at) ^= 0x01;
    writeFileAtomically(file, bytes);
}

// ---- the slot pair alone

class SlotPairTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(_tmp.isValid()); }
    fs::path first() const { return fs::path(_tmp.path().toStdString()) / "r.0"; }
    fs::path second() const { return fs::path(_tmp.path().toStdString()) / "r.1"; }
    // A new object knows nothing of earlier writes, so it stands for the process after a restart:
    // what it finds has to come from the files.
    SlotPair pair() const { return SlotPair(first(), second()); }

    // Loading also tells `p` which file holds the record it took, and a later write through the
    // same object goes to the other one.
    static std::optional<Bytes> payloadOf(SlotPair& p) {
        const SlotPair::Loaded loaded = p.load();
        return loaded.record ? std::optional(loaded.record->payload) : std::nullopt;
    }

private:
    QTemporaryDir _tmp;
};

TEST_F(SlotPairTest, ATornOrDamagedNewestRecordGivesWayToThePreviousOne) {
    // Large enough that a tear falls inside the payload.
    const Bytes one(10000, 'a');
    const Bytes two(10000, 'b');
    const Bytes three(9000, 'c');

    // A torn in-place write leaves a prefix of the new file over the old one.
    const auto torn = [](size_t keep) {
        // With keep = 20 the new header stands before the old payload. With 9051 just the last
        // byte of the new hash is missing: that place holds a byte of the longer old file, whose
        // rest follows, so the mixed file is longer than the new record.
        return [keep](const Bytes& old, const Bytes& now) {
            Bytes mixed(now.begin(), now.begin() + std::ptrdiff_t(keep));
            // A new part longer than the old file leaves nothing of the old one to append.
            if (old.size() > keep)
                mixed.insert(mixed.end(), old.begin() + std::ptrdiff_t(keep), old.end());
            return mixed;
        };
    };
    struct Case {
        const char* what;
        std::function<Bytes(const Bytes& old, const Bytes& now)> damage;
    };
    const std::vector<Case> cases = {
        {"torn after the header", torn(20)},
        {"torn inside the payload", torn(4500)},
        {"torn before the last byte of the hash", torn(20 + 9000 + 31)},
        {"cut short", [](const Bytes&, const Bytes& now) { return Bytes(now.begin(), now.begin() + 30); }},
        {"emptied", [](const Bytes&, const Bytes&) { return Bytes(); }},
        {"a payload byte flipped",
         [](const Bytes&, const Bytes& now) {
             Bytes b = now;
             b[100] ^= 0x01;
             return b;
         }},
        {"a length beyond the file",
         [](const Bytes&, const Bytes& now) {
             Bytes b = now;
             // Byte 19 is the last of the 20-byte header and the top byte of the length, so the
             // record claims far more payload than the file holds. Loading must refuse that before
             // it reads so far.
             b[19] = 0x7f;
             return b;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts without files, so the first write goes to r.0 again and the order
        // below holds.
        fs::remove(first());
        fs::remove(second());
        SlotPair writer = pair();
        writer.write(one);
        writer.write(two);
        // Must be read before the third write replaces it. The writes go "one" to r.0, "two" to
        // r.1 and "three" to r.0, so the tear mixes "three" over "one" while "two" lies untouched
        // in the other file.
        const Bytes old = *readFile(first());
        writer.write(three);
        ASSERT_EQ(newestOf(first(), second()), first()) << "the writes take turns";
        const Bytes kept = *readFile(second());
        writeFileAtomically(first(), c.damage(old, *readFile(first())));

        SlotPair reader = pair();
        EXPECT_EQ(payloadOf(reader), two);
        // The next write goes over the damaged file, never over the record it fell back to.
        reader.write(text("four"));
        // If the write had gone to r.1, a second tear at that moment would leave no whole record
        // at all.
        EXPECT_EQ(readFile(second()), std::optional(kept));
        // Loads afresh, which shows that "four" was given a higher number than the record it
        // followed.
        SlotPair again = pair();
        EXPECT_EQ(payloadOf(again), text("four"));
    }
}

// Tells two situations apart that both give no record: without files there is nothing to lose,
// while files that exist but fail their check mean that something was lost.
TEST_F(SlotPairTest, NoFileIsNothingAndNoWholeFileIsDamage) {
    SlotPair p = pair();
    SlotPair::Loaded loaded = p.load();
    EXPECT_FALSE(loaded.anyFile);
    EXPECT_FALSE(loaded.record);

    p.write(text("one"));
    p.write(text("two"));
    // Offset 21 is the second byte of the payload, just behind the 20-byte header.
    flipByte(first(), 21);
    flipByte(second(), 21);
    loaded = pair().load();
    EXPECT_TRUE(loaded.anyFile);
    EXPECT_FALSE(loaded.anyValid);
    EXPECT_FALSE(loaded.record);
}

TEST_F(SlotPairTest, ARecordThatIsNotAcceptedIsPassedOverAndNotKept) {
    SlotPair writer = pair();
    writer.write(text("old"));
    writer.write(text("stale"));

    SlotPair reader = pair();
    // The newest record is whole but the caller turns it down, so loading goes on to the older one
    // and treats the other file as the one to overwrite.
    const SlotPair::Loaded loaded = reader.load([](ByteView payload) { return equal(payload, text("old")); });
    ASSERT_TRUE(loaded.record);
    EXPECT_EQ(loaded.record->payload, text("old"));
    reader.write(text("new"));
    EXPECT_EQ(payloadOf(reader), text("new"));
    // The stale record was the one overwritten: "old" is still there to fall back to.
    flipByte(newestOf(first(), second()), 21);
    // Trace: "old" is in r.0 and "stale" in r.1, and "new" replaces "stale". With "new" damaged,
    // "old" is what remains; had "new" gone to r.0, "stale" would come back here.
    EXPECT_EQ(payloadOf(reader), text("old"));
}

// ---- the store

// Alice's and Bob's stores in one temporary directory, with group "g" of the two.
class StoreDurabilityTest : public ::testing::Test {
protected:
    const Bytes groupId = text("g");

    // Leaves both stores in the epoch after Bob's add. Joining is Bob's first write of the group,
    // so just one of his two state slots exists, which later tests rely on when they name the next
    // slot.
    void SetUp() override {
        ASSERT_TRUE(_tmp.isValid());
        alice = Store::open(dirOf("alice"), "alice", std::nullopt);
        bob = Store::open(dirOf("bob"), "bob", std::nullopt);
        std::lock_guard a(alice->mutex());
        std::lock_guard b(bob->mutex());
        alice->createGroup(groupId);
        const AddResult added = alice->addMember(groupId, bob->createKeyPackage());
        alice->mergePending(groupId);
        bob->joinGroup(added.welcome);
    }

    std::string dirOf(const std::string& identity) const {
        return _tmp.filePath(QString::fromStdString(identity)).toStdString();
    }
    // Closes the store and opens it again from its files.
    void reopen(std::shared_ptr<Store>& store) {
        // Copied first, because the store it is read from is gone after the reset. The reset comes
        // before the new open, since a plain assignment would open the files while the old store
        // was still alive. The caller must not hold the store's lock.
        const std::string identity = store->self().identity;
        store.reset();
        store = Store::open(dirOf(identity), identity, std::nullopt);
    }

    fs::path groupFile(const std::string& identity, std::string_view suffix) const {
        // The name is the hex SHA-256 of the group id, so ids of any bytes give valid file names.
        // The suffix holds the slot number and the kind: .zvg for the state and .zvm for the
        // counters.
        return fs::path(dirOf(identity)) / "groups" / (toHex(crypto::sha256(groupId)) + std::string(suffix));
    }
    fs::path newestState(const std::string& identity) const {
        return newestOf(groupFile(identity, ".0.zvg"), groupFile(identity, ".1.zvg"));
    }
    fs::path newestCounters(const std::string& identity) const {
        return newestOf(groupFile(identity, ".0.zvm"), groupFile(identity, ".1.zvm"));
    }

    Bytes send(Store& from, std::string_view body) {
        std::lock_guard lock(from.mutex());
        return from.encrypt(groupId, text(body));
    }
    // Read and kept, as the app does once the message's row is stored.
    Processed read(Store& to, const Bytes& message) {
        std::lock_guard lock(to.mutex());
        Processed out = to.processIncoming(groupId, message);
        to.persistReads(groupId);
        return out;
    }
    // Stops where a process would have died between reading a message and storing it: the read is
    // known in memory but not on disk.
    Processed readUnkept(Store& to, const Bytes& message) {
        std::lock_guard lock(to.mutex());
        return to.processIncoming(groupId, message);
    }
    void keep(Store& to) {
        std::lock_guard lock(to.mutex());
        to.persistReads(groupId);
    }
    std::string refusal(Store& to, const Bytes& message) {
        // Goes through `read`, so a refused message throws before persistReads is reached and
        // nothing is written for it.
        return failureText([&] { read(to, message); });
    }
    // Alice adds a newcomer and merges; gives the commit.
    Bytes aliceAdds(const std::string& identity) {
        std::lock_guard lock(alice->mutex());
        // Both secret halves are dropped, so the newcomer never joins; the tests need only the
        // commit and the new epoch.
        const Bytes keyPackage =
            buildKeyPackage(identity, crypto::ed25519Generate(), crypto::x25519Generate().publicKey);
        const Bytes commit = alice->addMember(groupId, keyPackage).commit;
        alice->mergePending(groupId);
        return commit;
    }
    // The names come in the order of the member list, and the tests compare that order too.
    std::vector<std::string> membersAt(Store& store) {
        std::lock_guard lock(store.mutex());
        std::vector<std::string> out;
        for (const MemberView& m : store.listMembers(groupId))
            out.push_back(m.identity);
        return out;
    }

    std::shared_ptr<Store> alice;
    std::shared_ptr<Store> bob;

private:
    QTemporaryDir _tmp;
};

} // namespace

// Bob skips the middle one of three messages. The stored window therefore has to remember which
// counters were read and not just the highest one: after the reopen "early" and "current" are
// refused while the skipped message still opens, even one epoch later.
TEST_F(StoreDurabilityTest, WhatWasReadBeforeAReopenIsStillRefusedAfterIt) {
    const Bytes early = send(*alice, "early");
    const Bytes unread = send(*alice, "sent early, read late");
    const Bytes current = send(*alice, "current");
    ASSERT_EQ(read(*bob, early).plaintext, text("early"));
    ASSERT_EQ(read(*bob, current).plaintext, text("current"));
    reopen(bob);
    EXPECT_NE(refusal(*bob, early).find("replay"), std::string::npos);
    EXPECT_NE(refusal(*bob, current).find("replay"), std::string::npos);

    // A commit moves the group on: the reads of the epoch before are kept with the new state.
    ASSERT_EQ(read(*bob, aliceAdds("carol")).kind, IncomingKindCode::handshake);
    reopen(bob);
    EXPECT_NE(refusal(*bob, early).find("replay"), std::string::npos) << "read in the epoch before";
    EXPECT_EQ(read(*bob, unread).plaintext, text("sent early, read late"));
    // Sent after Alice merged carol's add, so it belongs to a new epoch with a window of its own;
    // the last two checks cover one message from each epoch.
    const Bytes next = send(*alice, "next epoch");
    EXPECT_EQ(read(*bob, next).plaintext, text("next epoch"));
    reopen(bob);
    EXPECT_NE(refusal(*bob, unread).find("replay"), std::string::npos);
    EXPECT_NE(refusal(*bob, next).find("replay"), std::string::npos);
}

// The order matters for a caller that stores messages itself: if the read were kept first and the
// process died, the message would be refused after the restart and lost. So a read counts at once
// in memory, but on disk only when the caller says so.
TEST_F(StoreDurabilityTest, AReadCountsAfterARestartOnlyOnceKept) {
    const Bytes first = send(*alice, "first");
    ASSERT_EQ(readUnkept(*bob, first).plaintext, text("first"));
    EXPECT_NE(refusal(*bob, first).find("replay"), std::string::npos) << "refused at once in memory";
    reopen(bob); // died before the caller stored the message
    ASSERT_EQ(readUnkept(*bob, first).plaintext, text("first")) << "read again after the restart";
    keep(*bob);
    keep(*bob); // nothing new: nothing written
    reopen(bob);
    EXPECT_NE(refusal(*bob, first).find("replay"), std::string::npos);

    // A commit likewise: unkept, the group is back before it and the commit reads again.
    const Bytes commit = aliceAdds("carol");
    ASSERT_EQ(readUnkept(*bob, commit).kind, IncomingKindCode::handshake);
    // Written in the epoch that the unkept commit leads to, so Bob can read it again after the
    // restart only once he has read the commit again.
    const Bytes onNewState = send(*alice, "on the new state");
    ASSERT_EQ(readUnkept(*bob, onNewState).plaintext, text("on the new state"));
    reopen(bob);
    EXPECT_EQ(membersAt(*bob), (std::vector<std::string>{"alice", "bob"}));
    ASSERT_EQ(readUnkept(*bob, commit).kind, IncomingKindCode::handshake);
    ASSERT_EQ(readUnkept(*bob, onNewState).plaintext, text("on the new state"));
    // A single call keeps both the new epoch and the read made in it.
    keep(*bob);
    reopen(bob);
    EXPECT_EQ(membersAt(*bob), (std::vector<std::string>{"alice", "bob", "carol"}));
    EXPECT_NE(refusal(*bob, onNewState).find("replay"), std::string::npos);

    // A send keeps the reads before it, with the state they were read on.
    const Bytes later = send(*alice, "later");
    // "later" was encrypted before this commit, so Bob's read of it belongs to the epoch he leaves
    // when he reads the commit. It has to be kept along with the new state.
    const Bytes commit2 = aliceAdds("dave");
    ASSERT_EQ(readUnkept(*bob, later).plaintext, text("later"));
    ASSERT_EQ(readUnkept(*bob, commit2).kind, IncomingKindCode::handshake);
    // No call to keep comes before the reopen: the send itself has to write the waiting reads and
    // the merged commit.
    const Bytes fromBob = send(*bob, "from bob");
    reopen(bob);
    EXPECT_EQ(membersAt(*bob), (std::vector<std::string>{"alice", "bob", "carol", "dave"}));
    EXPECT_NE(refusal(*bob, later).find("replay"), std::string::npos);
    EXPECT_EQ(read(*alice, fromBob).plaintext, text("from bob"));
}

// Nothing here asks Alice's store to keep anything, so encrypting has to leave the used counter on
// disk by itself.
TEST_F(StoreDurabilityTest, ASenderReopenedDoesNotReuseItsCounters) {
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(read(*bob, send(*alice, "before")).plaintext);
    reopen(alice);
    // A reused counter would read as a replay.
    EXPECT_EQ(read(*bob, send(*alice, "after")).plaintext, text("after"));
}

TEST_F(StoreDurabilityTest, ManyMessagesLeaveTheStateFilesAloneAndSurviveAReopen) {
    // A slot that does not exist yet is recorded as an empty optional, so a state file created
    // during the loop shows as a difference too.
    std::vector<std::optional<Bytes>> stateBefore;
    for (const char* who : {"alice", "bob"})
        for (const char* slot : {".0.zvg", ".1.zvg"})
            stateBefore.push_back(readFile(groupFile(who, slot)));

    Bytes firstFromAlice;
    // 150 messages each way go well past the 64 counters that a replay window reaches back, so the
    // window has to move on in both stores.
    for (int i = 0; i < 150; ++i) {
        const Bytes fromAlice = send(*alice, "a" + std::to_string(i));
        if (i == 0)
            firstFromAlice = fromAlice;
        ASSERT_EQ(read(*bob, fromAlice).plaintext, text("a" + std::to_string(i)));
        const Bytes fromBob = send(*bob, "b" + std::to_string(i));
        ASSERT_EQ(read(*alice, fromBob).plaintext, text("b" + std::to_string(i)));
        // Its own message echoed back changes nothing either.
        ASSERT_EQ(read(*alice, fromAlice).kind, IncomingKindCode::own);
    }

    std::vector<std::optional<Bytes>> stateAfter;
    for (const char* who : {"alice", "bob"})
        for (const char* slot : {".0.zvg", ".1.zvg"})
            stateAfter.push_back(readFile(groupFile(who, slot)));
    EXPECT_EQ(stateAfter, stateBefore) << "messages write only the counters";

    reopen(alice);
    reopen(bob);
    EXPECT_EQ(read(*bob, send(*alice, "after reopening")).plaintext, text("after reopening"));
    EXPECT_EQ(read(*alice, send(*bob, "me too")).plaintext, text("me too"));
    // The first message now lies 150 sends back, below the window, and still has to be refused as
    // a replay.
    EXPECT_NE(refusal(*bob, firstFromAlice).find("replay"), std::string::npos);
}

// Bob's older state slot holds the epoch before carol and the newer one the epoch with her. Losing
// the newer one costs him an epoch, but the commit can be read again and brings him back level
// with Alice.
TEST_F(StoreDurabilityTest, ADamagedNewestStateFallsBackToTheStateBeforeWithItsCounters) {
    const Bytes early = send(*alice, "early");
    ASSERT_TRUE(read(*bob, early).plaintext);
    const Bytes commit = aliceAdds("carol");
    ASSERT_EQ(read(*bob, commit).kind, IncomingKindCode::handshake);
    ASSERT_EQ(membersAt(*bob), (std::vector<std::string>{"alice", "bob", "carol"}));
    ASSERT_TRUE(read(*bob, send(*alice, "on the new state")).plaintext);

    // The state written for the commit is damaged: Bob is back before it, with the counters of
    // that state, not those of the damaged one.
    flipByte(newestState("bob"), 30);
    reopen(bob);
    EXPECT_EQ(membersAt(*bob), (std::vector<std::string>{"alice", "bob"}));
    // The newest counters belong to the state that was lost and cannot be used with this one.
    // Those from before the commit still know that "early" was read.
    EXPECT_NE(refusal(*bob, early).find("replay"), std::string::npos) << "the counters of that state";
    // Reading the commit writes the state again over the damaged slot, so both of Bob's state
    // files are whole before the next step damages them.
    EXPECT_EQ(read(*bob, commit).kind, IncomingKindCode::handshake) << "the commit reads again";
    EXPECT_EQ(read(*bob, send(*alice, "next epoch")).plaintext, text("next epoch"));

    // With neither state file whole the group is damaged, not gone or reset.
    for (const char* slot : {".0.zvg", ".1.zvg"})
        flipByte(groupFile("bob", slot), 30);
    reopen(bob);
    std::lock_guard lock(bob->mutex());
    // Throws instead of answering false, which a caller would take for a group that was never
    // there.
    EXPECT_NE(failureText([&] { bob->hasGroup(groupId); }).find("damaged"), std::string::npos);
}

// Each of the two reads writes one counters record, so the older one knows of "first" and not of
// "second". After the damage exactly that one step is lost.
TEST_F(StoreDurabilityTest, ADamagedNewestCountersRecordFallsBackToTheOneBefore) {
    const Bytes first = send(*alice, "first");
    const Bytes second = send(*alice, "second");
    ASSERT_TRUE(read(*bob, first).plaintext);
    ASSERT_TRUE(read(*bob, second).plaintext);

    // The read of "second" was never kept, so it was never given out either.
    flipByte(newestCounters("bob"), 40);
    reopen(bob);
    EXPECT_NE(refusal(*bob, first).find("replay"), std::string::npos);
    // Reading it again also writes a whole record over the damaged one, so the next part starts
    // with two good files.
    EXPECT_EQ(read(*bob, second).plaintext, text("second"));
    EXPECT_NE(refusal(*bob, second).find("replay"), std::string::npos);

    // With neither counters file whole the state alone would hold older windows: damage.
    for (const char* slot : {".0.zvm", ".1.zvm"})
        flipByte(groupFile("bob", slot), 40);
    reopen(bob);
    // The state file is whole, but using it alone would open "first" a second time, so the group
    // is refused as damaged.
    EXPECT_NE(refusal(*bob, first).find("damaged"), std::string::npos);
}

TEST_F(StoreDurabilityTest, WhatCouldNotBeWrittenIsNotHeldInMemoryEither) {
    // Puts the first counters record in slot 0, so the next one is due in slot 1, the name used
    // below.
    ASSERT_TRUE(read(*bob, send(*alice, "first")).plaintext);
    // A directory where the next record would go makes its write fail.
    const auto failingWrite = [&](const fs::path& next, const std::function<void()>& run) {
        // Shows that the expected slot really is the next one. If it already existed, the
        // directory could not be made there and the write would not be the one that fails.
        ASSERT_FALSE(fs::exists(next));
        fs::create_directory(next);
        EXPECT_NE(failureText(run).find("could not be written"), std::string::npos);
        // Frees the name again, so the retry that follows can write.
        fs::remove(next);
    };

    const Bytes second = send(*alice, "second");
    failingWrite(groupFile("bob", ".1.zvm"), [&] { read(*bob, second); });
    EXPECT_EQ(read(*bob, second).plaintext, text("second")) << "its read was not kept, so it reads again";

    const Bytes commit = aliceAdds("carol");
    failingWrite(groupFile("bob", ".1.zvg"), [&] { read(*bob, commit); });
    // The commit was merged in memory before its write failed, so Bob has to be put back to the
    // old members. Otherwise he would run ahead of his files.
    EXPECT_EQ(membersAt(*bob), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(read(*bob, commit).kind, IncomingKindCode::handshake);

    reopen(bob);
    EXPECT_EQ(membersAt(*bob), (std::vector<std::string>{"alice", "bob", "carol"}));
    EXPECT_NE(refusal(*bob, second).find("replay"), std::string::npos);
}

TEST_F(StoreDurabilityTest, ADeletedGroupLeavesNoFileBehind) {
    ASSERT_TRUE(read(*bob, send(*alice, "hello")).plaintext);
    {
        std::lock_guard lock(bob->mutex());
        bob->deleteGroup(groupId);
    }
    // Every file of the group starts with this hash, so one prefix covers both slots of the state
    // and of the counters.
    const std::string prefix = toHex(crypto::sha256(groupId));
    for (const auto& entry : fs::directory_iterator(fs::path(dirOf("bob")) / "groups"))
        EXPECT_NE(entry.path().filename().string().rfind(prefix, 0), 0u) << entry.path();
    reopen(bob);
    std::lock_guard lock(bob->mutex());
    // After the reopen the answer comes from the files, and it is a plain false, not damage.
    EXPECT_FALSE(bob->hasGroup(groupId));
}

TEST(StoreLayout, AGroupFileOfTheEarlierSingleFileLayoutStillOpens) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string dir = tmp.filePath("bob").toStdString();
    const Bytes groupId = text("g");

    // The group as the earlier layout kept it: one file of the serialised state, with a read.
    Self alice{"alice", crypto::ed25519Generate()};
    const Self bob{"bob", crypto::ed25519Generate()};
    GroupState atAlice = createGroup(groupId, alice);
    const crypto::KeyPair init = crypto::x25519Generate();
    const AddResult added = addMember(
        atAlice, alice, parseKeyPackage(buildKeyPackage(bob.identity, bob.signing, init.publicKey)));
    mergePending(atAlice);
    GroupState atBob = joinFromWelcome(added.welcome, bob, init);
    const Bytes early = encryptApplication(atAlice, alice, text("early"));
    // Bob reads before the state is serialised, so the single file carries a replay window that
    // the store has to take over.
    processIncoming(atBob, bob, groupId, early);
    // The key is handed over as the secret followed by the public half. The store must use the
    // same key as the state made by hand, or Bob could not sign as the member that Alice has
    // listed.
    Bytes keyPair = bob.signing.secret;
    append(keyPair, bob.signing.publicKey);
    const fs::path single = fs::path(dir) / "groups" / (toHex(crypto::sha256(groupId)) + ".zvg");
    {
        const auto store = Store::open(dir, "bob", keyPair);
        writeFileAtomically(single, serializeGroup(atBob));
    }

    // Reads and keeps under one lock. The keeping is the write that moves the group out of the
    // single file.
    const auto readAsBob = [&](std::shared_ptr<Store>& store, const Bytes& message) {
        std::lock_guard lock(store->mutex());
        Processed out = store->processIncoming(groupId, message);
        store->persistReads(groupId);
        return out;
    };
    auto store = Store::open(dir, "bob", std::nullopt);
    {
        std::lock_guard lock(store->mutex());
        // Listing the members only reads, so here the group is still served from the single file.
        ASSERT_EQ(store->listMembers(groupId).size(), 2u);
    }
    EXPECT_NE(failureText([&] { readAsBob(store, early); }).find("replay"), std::string::npos);
    const Bytes later = encryptApplication(atAlice, alice, text("later"));
    EXPECT_EQ(readAsBob(store, later).plaintext, text("later"));
    EXPECT_FALSE(fs::exists(single)) << "the first write moved the group to its slots";

    store.reset();
    store = Store::open(dir, "bob", std::nullopt);
    // The window now comes from the slots, as the single file is gone.
    EXPECT_NE(failureText([&] { readAsBob(store, later); }).find("replay"), std::string::npos);
    EXPECT_EQ(readAsBob(store, encryptApplication(atAlice, alice, text("last"))).plaintext, text("last"));
    Bytes fromBob;
    {
        std::lock_guard lock(store->mutex());
        fromBob = store->encrypt(groupId, text("from bob"));
    }
    // Alice's state never went through a store, so this shows that Bob's epoch and keys came
    // through the move unchanged.
    EXPECT_EQ(processIncoming(atAlice, alice, groupId, fromBob).plaintext, text("from bob"));
}
