#pragma once

#include "bytes.h"
#include "crypto.h"
#include "key_package.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The group scheme of the stand-in. Every message (application or commit) is framed as
//   header (version, content type, group id, epoch)
//   sender data: AES-256-GCM under a key from the epoch secret, holding sender identity and counter
//   content: AES-256-GCM under a key from the epoch secret, sender and counter, holding the body and
//            the sender's Ed25519 signature over header, sender, counter and body
// so the server sees only the group id and the epoch. A commit's body carries the key package of
// every added member (each receiver checks its owner's signature and takes the member's keys from
// it), the removed members and a fresh commit secret sealed (X25519 with one ephemeral key per
// commit, HKDF, AES-256-GCM) to every remaining member's encryption key; the next epoch secret is
// HKDF of the commit secret salted with the old epoch secret, so removed members cannot follow.
// After the signature a commit carries a confirmation tag, an HMAC under a key from the new epoch
// secret, which every receiver checks before it moves on, so all members provably share the new
// epoch. Messages of past epochs are read only from senders who are still members. A welcome seals
// the new epoch to the joiner's init key. All state is a value, which the store persists before a
// result is used.
namespace zeltavo::native {

struct Member {
    std::string identity;
    Bytes signatureKey;
    Bytes encryptionKey; // X25519
};

// Which counters of one sender in one epoch were already read: the highest, and a bitmap of the
// 64 below it.
struct ReplayWindow {
    uint64_t highest = 0;
    uint64_t below = 0;
    // False for a counter already seen or too old to tell; marks it otherwise.
    bool accept(uint64_t counter);
};

struct Epoch {
    uint64_t number = 0;
    Bytes secret;
    std::vector<Member> members;
    std::map<std::string, ReplayWindow> received;
};

struct PendingCommit {
    Bytes message;
    Epoch next;
};

struct GroupState {
    Bytes groupId;
    Epoch current;
    std::vector<Epoch> past; // newest first, bounded, for messages that arrive late
    Bytes encryptionSecret;  // this client's X25519 secret in this group
    uint64_t sentInEpoch = 0;
    bool removed = false; // a commit removed this client; only older epochs stay readable
    std::optional<PendingCommit> pending;
};

// This client as the group code needs it.
struct Self {
    std::string identity;
    crypto::KeyPair signing;
};

struct MemberView {
    uint32_t index = 0;
    std::string identity;
    Bytes signatureKey;
};

enum class IncomingKindCode : int32_t { application = 0, handshake = 1, own = 2, rejectedExternalJoin = 3 };

struct Processed {
    IncomingKindCode kind = IncomingKindCode::application;
    std::optional<std::string> sender;
    std::optional<Bytes> plaintext;
    std::optional<uint64_t> epoch;
    std::vector<MemberView> added;
    std::vector<MemberView> removed;
};

struct AddResult {
    Bytes commit;
    Bytes welcome;
    Bytes keyPackageRef;
    uint64_t epoch = 0;
};

struct RemoveResult {
    Bytes commit;
    Bytes removedSignatureKey;
    uint64_t epoch = 0;
};

inline constexpr size_t kPastEpochs = 5;

GroupState createGroup(ByteView groupId, const Self& self);
std::vector<MemberView> listMembers(const GroupState& state);

// Both leave the commit as the group's pending commit.
AddResult addMember(GroupState& state, const Self& self, const KeyPackage& keyPackage);
RemoveResult removeMember(GroupState& state, const Self& self, std::string_view identity);
uint64_t mergePending(GroupState& state);
void clearPending(GroupState& state);

Bytes encryptApplication(GroupState& state, const Self& self, ByteView plaintext);
// Leaves `state` as it was when it throws, so a refused message costs the store nothing. An
// application message changes only its epoch's replay window; a commit of another member changes
// the rest.
Processed processIncoming(GroupState& state, const Self& self, ByteView groupId, ByteView message);

// The key package reference a welcome is sealed to.
Bytes welcomeKeyPackageRef(ByteView welcome);
// Opens a welcome with the init key pair of the key package it names.
GroupState joinFromWelcome(ByteView welcome, const Self& self, const crypto::KeyPair& initKey);

Bytes serializeGroup(const GroupState& state);
GroupState deserializeGroup(ByteView bytes);
// What messages change between commits: the send counter and the replay windows of the epochs
// held. applyCounters puts them back into a state of the same epochs.
Bytes serializeCounters(const GroupState& state);
void applyCounters(GroupState& state, ByteView bytes);

// Building blocks, exposed for tests that craft messages.

// One member's copy of a commit secret, sealed to its X25519 key.
struct SealedSecret {
    std::string recipient;
    Bytes nonce;
    Bytes ciphertext;
};

struct CommitBody {
    std::vector<Bytes> added; // each joiner's key package, as its owner signed it
    std::vector<std::string> removed;
    Bytes ephemeral; // the X25519 public key that every sealed secret is agreed with
    std::vector<SealedSecret> sealed;
};

Bytes encodeCommitBody(const CommitBody& body);
// Seals the commit secret to each recipient (every member of the next epoch except the committer
// and the members that join through a welcome). One ephemeral key serves all of them: each
// recipient's key comes from its own agreement and a context naming it and its key.
std::vector<SealedSecret> sealToMembers(const crypto::X25519Key& ephemeral, ByteView groupId,
                                        uint64_t newEpoch, const std::vector<Member>& recipients,
                                        ByteView commitSecret);
Bytes nextEpochSecret(ByteView commitSecret, ByteView oldSecret, ByteView groupId, uint64_t newEpoch);

// A message of the sender in the state's current epoch. A commit framed this way has no
// confirmation tag; frameCommit adds the tag under the secret of the epoch the commit creates.
Bytes frameMessage(const GroupState& state, const Self& sender, uint32_t contentType, uint64_t counter,
                   ByteView body);
Bytes frameCommit(const GroupState& state, const Self& sender, uint64_t counter, ByteView body,
                  ByteView newEpochSecret);
// The welcome that `committer` signs for `joiner` into `epoch`.
Bytes buildWelcome(const KeyPackage& joiner, const Epoch& epoch, ByteView groupId, const Self& committer);

inline constexpr uint32_t kContentApplication = 1;
inline constexpr uint32_t kContentCommit = 2;

} // namespace zeltavo::native
