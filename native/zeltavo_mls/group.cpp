/*
 * Moves a group's shared secret from epoch to epoch and turns messages into sealed, signed bytes
 * and back. Adding or removing a member stages a pending commit: commitTo draws a commit secret,
 * seals it to the other members and mixes it with the current epoch secret, and the author enters
 * the new epoch only at mergePending. Receivers derive the same epoch in processIncoming, and a
 * joiner gets it from the welcome through joinFromWelcome. Past epochs are kept for late messages.
 * Callers persist the state whole with serializeGroup, or just its counters with
 * serializeCounters.
 */
#include "group.h"

#include "failure.h"
#include "labels.h"

#include <algorithm>

namespace zeltavo::native {

namespace {

constexpr uint32_t kMessageVersion = 1;
constexpr uint32_t kWelcomeVersion = 1;
constexpr uint32_t kStateMagic = 0x5A564731;    // "ZVG1"
constexpr uint32_t kCountersMagic = 0x5A564D31; // "ZVM1"

// The labels go into key derivation, so peers must agree on them byte for byte; changing one makes
// this side's messages or welcomes unreadable to clients that use the old text.
constexpr std::string_view kSenderDataLabel = "zeltavo-mls sender data";
constexpr std::string_view kContentLabel = "zeltavo-mls content";
constexpr std::string_view kCommitSecretLabel = "zeltavo-mls commit secret";
constexpr std::string_view kEpochLabel = "zeltavo-mls epoch";
constexpr std::string_view kWelcomeLabel = "zeltavo-mls welcome";
constexpr std::string_view kConfirmationLabel = "zeltavo-mls confirmation";

// Shared by the sender data and content checks, so the error text does not tell which of the two
// tags failed.
const std::string kAuthenticationFailed =
    "message authentication failed: it was altered or is not for this group";

// Joins the parts without separators or lengths, so a part's own encoding has to mark where it
// ends. Headers and sender data come from encode and do that.
Bytes labelled(std::string_view label, std::initializer_list<ByteView> parts) {
    Bytes out = toBytes(label);
    for (const ByteView part : parts)
        append(out, part);
    return out;
}

// HKDF with the label and context as its info input: one epoch secret yields unrelated 32-byte
// keys for sender data, content and confirmation because their labels differ.
Bytes derive(ByteView secret, ByteView salt, std::string_view label,
             std::initializer_list<ByteView> context) {
    return crypto::hkdf(secret, salt, labelled(label, context), crypto::kKeySize);
}

// The plain front of a message. parseMessage reads these fields in this order, and the same bytes
// serve as associated data, key context and signed input, so a change here changes all of those.
Bytes headerBytes(uint32_t contentType, ByteView groupId, uint64_t epoch) {
    return encode([&](Writer& w) {
        w.u32(kMessageVersion);
        w.u32(contentType);
        w.bytes(groupId);
        w.u64(epoch);
    });
}

Bytes senderBytes(std::string_view sender, uint64_t counter) {
    return encode([&](Writer& w) {
        w.text(sender);
        w.u64(counter);
    });
}

// The pointer leads into the vector and is valid only until that vector changes. Null when nobody
// has the identity.
const Member* findMember(const std::vector<Member>& members, std::string_view identity) {
    const auto it =
        std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.identity == identity; });
    return it == members.end() ? nullptr : &*it;
}

// Gives 0 for an unknown identity as well, which cannot be told from the first member, so callers
// pass only identities known to be in the list.
uint32_t indexOf(const std::vector<Member>& members, std::string_view identity) {
    for (size_t i = 0; i < members.size(); ++i)
        if (members[i].identity == identity)
            return uint32_t(i);
    return 0;
}

// Sealer and receiver each build these bytes, for the key derivation and as associated data. A
// sealed secret therefore opens only for the group, epoch, recipient and keys it was made for.
Bytes commitSecretContext(ByteView groupId, uint64_t newEpoch, std::string_view recipient, ByteView ephemeral,
                          ByteView recipientKey) {
    return encode([&](Writer& w) {
        w.bytes(groupId);
        w.u64(newEpoch);
        w.text(recipient);
        w.bytes(ephemeral);
        w.bytes(recipientKey);
    });
}

void writeMembers(Writer& w, const std::vector<Member>& members) {
    w.count(members.size());
    for (const Member& m : members) {
        w.text(m.identity);
        w.bytes(m.signatureKey);
        w.bytes(m.encryptionKey);
    }
}

std::vector<Member> readMembers(wire::Reader& r) {
    std::vector<Member> members;
    const int32_t n = r.count();
    for (int32_t i = 0; i < n; ++i) {
        Member m;
        m.identity = std::string(r.text());
        m.signatureKey = toBytes(r.bytes());
        m.encryptionKey = toBytes(r.bytes());
        members.push_back(std::move(m));
    }
    return members;
}

// Moves the current epoch to the front of past, newest first, and leaves state.current emptied, so
// the caller must assign a new epoch right after. Epochs beyond kPastEpochs have their secrets
// wiped before they are dropped.
void pushPast(GroupState& state) {
    state.past.insert(state.past.begin(), std::move(state.current));
    if (state.past.size() > kPastEpochs) {
        for (size_t i = kPastEpochs; i < state.past.size(); ++i)
            crypto::wipe(state.past[i].secret);
        state.past.resize(kPastEpochs);
    }
}

// A received commit body, read in place: a receiver needs only its own sealed secret.
struct CommitView {
    // The views here point into the decrypted message content, so a CommitView must not outlive
    // that buffer.
    std::vector<ByteView> added;
    std::vector<std::string_view> removed;
    ByteView ephemeral;
    std::optional<SealedSecret> mine;
};

CommitView decodeCommitBody(ByteView bytes, std::string_view self) {
    CommitView body;
    try {
        wire::Reader r(bytes);
        const int32_t added = r.count();
        for (int32_t i = 0; i < added; ++i)
            body.added.push_back(r.bytes());
        const int32_t removed = r.count();
        for (int32_t i = 0; i < removed; ++i)
            body.removed.push_back(r.text());
        body.ephemeral = r.bytes();
        const int32_t sealed = r.count();
        for (int32_t i = 0; i < sealed; ++i) {
            const std::string_view recipient = r.text();
            const ByteView nonce = r.bytes();
            const ByteView ciphertext = r.bytes();
            // Entries for other recipients are still read, since that is how the reader gets past
            // them. If this client is listed twice, the first entry counts.
            if (recipient == self && !body.mine)
                body.mine = SealedSecret{std::string(recipient), toBytes(nonce), toBytes(ciphertext)};
        }
        // Bytes left over after the last field make the whole commit malformed.
        if (r.remaining() != 0)
            throw Failure("malformed commit");
    } catch (const wire::WireError&) {
        throw Failure("malformed commit");
    }
    return body;
}

// Proves to a receiver that it derived the committer's epoch: the signature it covers binds the
// whole commit, and only a holder of the new epoch secret can make the tag.
Bytes confirmationTag(ByteView newEpochSecret, ByteView header, ByteView senderData, ByteView signature) {
    Bytes key = derive(newEpochSecret, {}, kConfirmationLabel, {});
    const Bytes tag = crypto::hmacSha256(key, labelled("", {header, senderData, signature}));
    crypto::wipe(key);
    return tag;
}

void requireActive(const GroupState& state) {
    if (state.removed)
        throw Failure("this client is no longer a member of the group");
}

// The state has room for one pending commit, and its next epoch is built on the current one, so a
// second commit has to wait until the first is merged or cleared.
void requireNoPending(const GroupState& state) {
    if (state.pending)
        throw Failure("the group has a pending commit; merge or clear it first");
}

// Counters start at 1 in each epoch, because ReplayWindow refuses 0. The number is used up even if
// the message is never sent; using one twice would make receivers refuse the second message as a
// replay.
uint64_t nextCounter(GroupState& state) {
    return ++state.sentInEpoch;
}

// The views borrow from the raw message, which must outlive this struct; the group id and header
// are copies.
struct ParsedMessage {
    uint32_t contentType = 0;
    Bytes groupId;
    uint64_t epoch = 0;
    Bytes header;
    ByteView senderNonce;
    ByteView senderCiphertext;
    ByteView contentNonce;
    ByteView contentCiphertext;
};

ParsedMessage parseMessage(ByteView message) {
    ParsedMessage m;
    try {
        wire::Reader r(message);
        if (r.u32() != kMessageVersion)
            throw Failure("unsupported message version");
        m.contentType = r.u32();
        m.groupId = toBytes(r.bytes());
        m.epoch = r.u64();
        // Cut from the received bytes instead of being encoded again, so that the associated data
        // and the signed input are exactly what the sender used.
        m.header = toBytes(message.first(r.position()));
        m.senderNonce = r.bytes();
        m.senderCiphertext = r.bytes();
        m.contentNonce = r.bytes();
        m.contentCiphertext = r.bytes();
    } catch (const wire::WireError&) {
        throw Failure("malformed message");
    }
    if (m.contentType != kContentApplication && m.contentType != kContentCommit)
        throw Failure("malformed message");
    return m;
}

// Each member's index is its position in `list`, which must contain it: added members are numbered
// in the new list, removed ones in the old.
std::vector<MemberView> views(const std::vector<Member>& members, const std::vector<Member>& list) {
    std::vector<MemberView> out;
    for (const Member& m : members)
        out.push_back({indexOf(list, m.identity), m.identity, m.signatureKey});
    return out;
}

} // namespace

// Takes the commit secret as key input and the old epoch secret as salt, so both are needed. A
// removed member knows the old secret but is sent no commit secret; an outsider who learned the
// commit secret still lacks the old one. Committer and receivers both call this and must pass the
// same values.
Bytes nextEpochSecret(ByteView commitSecret, ByteView oldSecret, ByteView groupId, uint64_t newEpoch) {
    const Bytes context = encode([&](Writer& w) {
        w.bytes(groupId);
        w.u64(newEpoch);
    });
    return derive(commitSecret, oldSecret, kEpochLabel, {context});
}

// decodeCommitBody reads the same fields in the same order, so the two have to change together.
Bytes encodeCommitBody(const CommitBody& body) {
    return encode([&](Writer& w) {
        w.count(body.added.size());
        for (const Bytes& keyPackage : body.added)
            w.bytes(keyPackage);
        w.count(body.removed.size());
        for (const std::string& id : body.removed)
            w.text(id);
        w.bytes(body.ephemeral);
        w.count(body.sealed.size());
        for (const SealedSecret& s : body.sealed) {
            w.text(s.recipient);
            w.bytes(s.nonce);
            w.bytes(s.ciphertext);
        }
    });
}

// Seals the one commit secret separately for each recipient. A single ephemeral key serves them
// all, yet each gets its own key, since the shared secret and the context both depend on the
// member's encryption key. With no recipients, as in a group of one, the list is empty.
std::vector<SealedSecret> sealToMembers(const crypto::X25519Key& ephemeral, ByteView groupId,
                                        uint64_t newEpoch, const std::vector<Member>& recipients,
                                        ByteView commitSecret) {
    std::vector<SealedSecret> out;
    out.reserve(recipients.size());
    for (const Member& m : recipients) {
        Bytes shared = ephemeral.shared(m.encryptionKey);
        const Bytes context =
            commitSecretContext(groupId, newEpoch, m.identity, ephemeral.publicKey(), m.encryptionKey);
        Bytes key = derive(shared, {}, kCommitSecretLabel, {context});
        SealedSecret s{m.identity, crypto::random(crypto::kNonceSize), {}};
        // The context is authenticated too, so a ciphertext moved to another recipient's entry
        // fails to open.
        s.ciphertext = crypto::aesGcmSeal(key, s.nonce, context, commitSecret);
        crypto::wipe(shared);
        crypto::wipe(key);
        out.push_back(std::move(s));
    }
    return out;
}

// Hands a joiner the new epoch: signs its contents as a member, then encrypts contents and
// signature to the init key of the joiner's key package. `epoch` must already be the one that
// includes the joiner, because joinFromWelcome looks for itself in the member list.
Bytes buildWelcome(const KeyPackage& joiner, const Epoch& epoch, ByteView groupId, const Self& committer) {
    const Bytes kpRef = joiner.ref();
    const Bytes inner = encode([&](Writer& w) {
        w.bytes(groupId);
        w.u64(epoch.number);
        w.bytes(epoch.secret);
        writeMembers(w, epoch.members);
        w.text(committer.identity);
    });
    // The signature also covers the key package reference, which ties the welcome to this one key
    // package.
    const Bytes signature =
        crypto::ed25519Sign(committer.signing, labelled(kWelcomeSignLabel, {kpRef, inner}));
    // The signature follows the signed part, so joinFromWelcome can note the reader's position
    // before it and verify exactly the bytes up to there.
    Bytes plaintext = inner;
    append(plaintext, encode([&](Writer& w) { w.bytes(signature); }));

    const crypto::X25519Key ephemeral = crypto::X25519Key::generate();
    Bytes shared = ephemeral.shared(joiner.initKey);
    // The joiner builds the same context from its own init key. The init key itself is not sent,
    // so a welcome made for another key does not open.
    const Bytes context = encode([&](Writer& w) {
        w.u32(kWelcomeVersion);
        w.bytes(kpRef);
        w.bytes(ephemeral.publicKey());
        w.bytes(joiner.initKey);
    });
    Bytes key = derive(shared, {}, kWelcomeLabel, {context});
    const Bytes nonce = crypto::random(crypto::kNonceSize);
    const Bytes ciphertext = crypto::aesGcmSeal(key, nonce, context, plaintext);
    crypto::wipe(shared);
    crypto::wipe(key);
    crypto::wipe(plaintext);
    return encode([&](Writer& w) {
        w.u32(kWelcomeVersion);
        w.bytes(kpRef);
        w.bytes(ephemeral.publicKey());
        w.bytes(nonce);
        w.bytes(ciphertext);
    });
}

// Accepts each counter once, in any order within 64 below the highest. Bit i of `below` marks
// highest - 1 - i as seen. After 1 and 2, highest is 2 and below is 1. Then 5 shifts by 3: below
// becomes 8, plus 4 for the old highest, so 12. A late 3 has distance 2, sets bit 1 and gives 14;
// a second 3 is refused.
bool ReplayWindow::accept(uint64_t counter) {
    if (counter == 0)
        return false;
    if (counter > highest) {
        const uint64_t shift = counter - highest;
        // Shifting a 64-bit value by 64 or more is undefined in C++, so larger jumps clear the
        // window outright.
        below = shift >= 64 ? 0 : (below << shift);
        // The old highest becomes one of the seen counters. At a shift of 64 it still fits, in bit
        // 63. A highest of 0 means nothing was accepted yet, so there is nothing to mark.
        if (highest != 0 && shift <= 64)
            below |= uint64_t(1) << (shift - 1);
        highest = counter;
        return true;
    }
    const uint64_t distance = highest - counter;
    // A distance of 0 repeats the highest. Beyond 64 the window has no record, so the counter is
    // refused as a possible replay: with highest 100, 36 can still be accepted and 35 cannot.
    if (distance == 0 || distance > 64)
        return false;
    const uint64_t bit = uint64_t(1) << (distance - 1);
    if (below & bit)
        return false;
    below |= bit;
    return true;
}

// Starts at epoch 0 with the creator as sole member. The encryption pair is made for this group
// alone: its public half goes into the member list and its secret half into the state, and later
// commits are opened with the two together.
GroupState createGroup(ByteView groupId, const Self& self) {
    if (groupId.empty())
        throw Failure("group id must not be empty");
    const crypto::KeyPair encryption = crypto::x25519Generate();
    GroupState state;
    state.groupId = toBytes(groupId);
    state.current.number = 0;
    state.current.secret = crypto::random(crypto::kKeySize);
    state.current.members.push_back({self.identity, self.signing.publicKey, encryption.publicKey});
    state.encryptionSecret = encryption.secret;
    return state;
}

std::vector<MemberView> listMembers(const GroupState& state) {
    return views(state.current.members, state.current.members);
}

namespace {

// Frames a message; a commit's content carries its confirmation tag after the signature.
Bytes frame(const GroupState& state, const Self& sender, uint32_t contentType, uint64_t counter,
            ByteView body, std::optional<ByteView> newEpochSecret) {
    const Epoch& epoch = state.current;
    const Bytes header = headerBytes(contentType, state.groupId, epoch.number);
    const Bytes senderData = senderBytes(sender.identity, counter);

    // Derived without the sender, since a receiver has to open the sender data before it knows who
    // wrote. The key is therefore the same for all messages of one type in an epoch, and the
    // random nonce is what keeps them apart.
    Bytes senderKey = derive(epoch.secret, {}, kSenderDataLabel, {header});
    const Bytes senderNonce = crypto::random(crypto::kNonceSize);
    const Bytes senderCiphertext = crypto::aesGcmSeal(senderKey, senderNonce, header, senderData);
    crypto::wipe(senderKey);

    // Signed together with its length prefix, just as it stands in the content, so the receiver
    // can verify the bytes it read without encoding them again.
    const Bytes encodedBody = encode([&](Writer& w) { w.bytes(body); });
    const Bytes signature =
        crypto::ed25519Sign(sender.signing, labelled(kContentSignLabel, {header, senderData, encodedBody}));
    Bytes content = encodedBody;
    append(content, encode([&](Writer& w) {
               w.bytes(signature);
               if (newEpochSecret)
                   w.bytes(confirmationTag(*newEpochSecret, header, senderData, signature));
           }));
    // Binds the content to the sealed sender data beside it; exchanging that part for another
    // message's makes the content tag fail.
    const Bytes contentAad = labelled("", {header, encode([&](Writer& w) {
                                               w.bytes(senderNonce);
                                               w.bytes(senderCiphertext);
                                           })});
    // The sender data holds identity and counter, so each counter value gives its sender a new
    // content key.
    Bytes contentKey = derive(epoch.secret, {}, kContentLabel, {header, senderData});
    const Bytes contentNonce = crypto::random(crypto::kNonceSize);
    const Bytes contentCiphertext = crypto::aesGcmSeal(contentKey, contentNonce, contentAad, content);
    crypto::wipe(contentKey);
    crypto::wipe(content);

    // The header stays readable, because the receiver needs the group and epoch from it to choose
    // the keys.
    Bytes message = header;
    append(message, encode([&](Writer& w) {
               w.bytes(senderNonce);
               w.bytes(senderCiphertext);
               w.bytes(contentNonce);
               w.bytes(contentCiphertext);
           }));
    return message;
}

// The commit message that moves the group to `next`, the epoch with `members`, sealing a fresh
// commit secret to `recipients`.
Bytes commitTo(GroupState& state, const Self& self, CommitBody body, std::vector<Member> members,
               const std::vector<Member>& recipients, Epoch& next) {
    const uint64_t newEpoch = state.current.number + 1;
    // Drawn anew for each commit. The committer uses it directly and the recipients get it sealed,
    // so both sides reach the same next secret.
    Bytes commitSecret = crypto::random(crypto::kKeySize);
    const crypto::X25519Key ephemeral = crypto::X25519Key::generate();
    body.ephemeral = ephemeral.publicKey();
    body.sealed = sealToMembers(ephemeral, state.groupId, newEpoch, recipients, commitSecret);

    next.number = newEpoch;
    next.secret = nextEpochSecret(commitSecret, state.current.secret, state.groupId, newEpoch);
    next.members = std::move(members);
    crypto::wipe(commitSecret);
    // The commit is framed under the current epoch, whose keys the receivers still hold. Only the
    // counter in `state` changes here; state.current stays until the commit is merged.
    return frameCommit(state, self, nextCounter(state), encodeCommitBody(body), next.secret);
}

} // namespace

Bytes frameMessage(const GroupState& state, const Self& sender, uint32_t contentType, uint64_t counter,
                   ByteView body) {
    return frame(state, sender, contentType, counter, body, std::nullopt);
}

// Passes the new epoch's secret down rather than a finished tag, because the tag covers the
// signature that frame makes.
Bytes frameCommit(const GroupState& state, const Self& sender, uint64_t counter, ByteView body,
                  ByteView newEpochSecret) {
    return frame(state, sender, kContentCommit, counter, body, newEpochSecret);
}

// Stages the addition and returns the commit for the present members and the welcome for the
// joiner. The group stays in its current epoch until mergePending, and a failed check leaves the
// state as it was.
AddResult addMember(GroupState& state, const Self& self, const KeyPackage& keyPackage) {
    requireActive(state);
    requireNoPending(state);
    if (findMember(state.current.members, keyPackage.identity))
        throw Failure("the key package's identity is already a member of the group");

    // The committer leaves itself out because it derives the next epoch on the spot. The joiner is
    // not listed either; it receives the finished epoch secret in the welcome.
    std::vector<Member> recipients;
    recipients.reserve(state.current.members.size());
    for (const Member& m : state.current.members)
        if (m.identity != self.identity)
            recipients.push_back(m);
    std::vector<Member> members = state.current.members;
    // The joiner's init key becomes its encryption key in the group. joinFromWelcome relies on
    // this when it keeps the init secret as its encryption secret.
    members.push_back({keyPackage.identity, keyPackage.signatureKey, keyPackage.initKey});

    CommitBody body;
    // Sent in its encoded form, so that each receiver can parse and check the key package for
    // itself.
    body.added.push_back(keyPackage.encoded);
    Epoch next;
    AddResult result;
    result.commit = commitTo(state, self, std::move(body), std::move(members), recipients, next);
    // Needs the epoch that commitTo has just filled in, so it cannot come earlier.
    result.welcome = buildWelcome(keyPackage, next, state.groupId, self);
    result.keyPackageRef = keyPackage.ref();
    result.epoch = next.number;
    // Comes last, since it moves `next` away after the welcome and the epoch number were taken
    // from it.
    state.pending = PendingCommit{result.commit, std::move(next)};
    return result;
}

// Locks a member out by leaving it without a sealed commit secret: it still holds the old epoch
// secret but cannot derive the next. As with addMember, nothing takes effect before mergePending.
RemoveResult removeMember(GroupState& state, const Self& self, std::string_view identity) {
    requireActive(state);
    requireNoPending(state);
    if (identity == self.identity)
        throw Failure("a client cannot remove itself from a group");
    const Member* target = findMember(state.current.members, identity);
    if (!target)
        throw Failure("no member of the group has that identity");

    // `remaining` becomes the next member list and includes this client; `recipients` is the same
    // list without it.
    std::vector<Member> remaining;
    std::vector<Member> recipients;
    for (const Member& m : state.current.members) {
        if (m.identity == identity)
            continue;
        remaining.push_back(m);
        if (m.identity != self.identity)
            recipients.push_back(m);
    }

    CommitBody body;
    body.removed.emplace_back(identity);
    Epoch next;
    RemoveResult result;
    result.removedSignatureKey = target->signatureKey;
    result.commit = commitTo(state, self, std::move(body), std::move(remaining), recipients, next);
    result.epoch = next.number;
    state.pending = PendingCommit{result.commit, std::move(next)};
    return result;
}

// Enters the epoch staged by addMember or removeMember. At epoch 4 with a commit pending for 5,
// epoch 4 moves to the front of past, 5 becomes current and 5 is returned.
uint64_t mergePending(GroupState& state) {
    if (!state.pending)
        throw Failure("the group has no pending commit");
    Epoch next = std::move(state.pending->next);
    state.pending.reset();
    pushPast(state);
    state.current = std::move(next);
    // Receivers keep a replay window for each epoch, so counting can start over without clashing
    // with earlier messages.
    state.sentInEpoch = 0;
    return state.current.number;
}

// Does nothing when no commit is pending. The counter the commit used is not given back, so the
// next message in this epoch takes a higher one.
void clearPending(GroupState& state) {
    if (state.pending)
        crypto::wipe(state.pending->next.secret);
    state.pending.reset();
}

// Allowed while a commit is pending; the message then still goes out under the current epoch.
Bytes encryptApplication(GroupState& state, const Self& self, ByteView plaintext) {
    requireActive(state);
    return frameMessage(state, self, kContentApplication, nextCounter(state), plaintext);
}

// Peels a message in a fixed order: header, epoch keys, sender data, membership, content,
// signature, and only then its effect. The state is not changed before the signature has verified,
// so a message that fails on the way costs nothing. Application messages may belong to a held past
// epoch; commits must be for the current one.
Processed processIncoming(GroupState& state, const Self& self, ByteView groupId, ByteView message) {
    const ParsedMessage m = parseMessage(message);
    if (!equal(m.groupId, groupId))
        throw Failure("the message belongs to another group");

    // Points at the epoch whose keys and replay windows apply to this message, either the current
    // one or one of those kept in past.
    Epoch* epoch = nullptr;
    if (state.current.number == m.epoch) {
        epoch = &state.current;
    } else {
        for (Epoch& e : state.past)
            if (e.number == m.epoch)
                epoch = &e;
    }
    if (!epoch) {
        // After its removal a client stays at its last epoch, so later messages get this clearer
        // reason instead of the general one below.
        if (state.removed && m.epoch > state.current.number)
            throw Failure("this client was removed from the group and cannot read later epochs");
        throw Failure("the message is for epoch " + std::to_string(m.epoch) +
                      ", whose keys this client does not hold (the group is at epoch " +
                      std::to_string(state.current.number) + ")");
    }

    Bytes senderKey = derive(epoch->secret, {}, kSenderDataLabel, {m.header});
    const std::optional<Bytes> senderData =
        crypto::aesGcmOpen(senderKey, m.senderNonce, m.header, m.senderCiphertext);
    crypto::wipe(senderKey);
    if (!senderData)
        throw Failure(kAuthenticationFailed);
    std::string sender;
    uint64_t counter = 0;
    try {
        wire::Reader r(*senderData);
        sender = std::string(r.text());
        counter = r.u64();
    } catch (const wire::WireError&) {
        throw Failure("malformed message");
    }
    // Looked up in the member list of the message's own epoch, since membership may have changed
    // since then.
    const Member* author = findMember(epoch->members, sender);
    if (!author)
        throw Failure("the sender is not a member of the group");
    if (epoch != &state.current) {
        // A removed member that has not seen its removal still holds the old epoch's keys.
        const Member* now = findMember(state.current.members, sender);
        // The key is compared as well as the name, so someone removed and added again with a new
        // signature key does not get messages under the old key accepted.
        if (!now || !equal(now->signatureKey, author->signatureKey))
            throw Failure("the sender is no longer a member of the group; its messages of past epochs "
                          "are refused");
    }

    // Must repeat byte for byte what frame authenticated: header, sender nonce, sender ciphertext.
    const Bytes contentAad = labelled("", {m.header, encode([&](Writer& w) {
                                               w.bytes(m.senderNonce);
                                               w.bytes(m.senderCiphertext);
                                           })});
    Bytes contentKey = derive(epoch->secret, {}, kContentLabel, {m.header, *senderData});
    std::optional<Bytes> content =
        crypto::aesGcmOpen(contentKey, m.contentNonce, contentAad, m.contentCiphertext);
    crypto::wipe(contentKey);
    if (!content)
        throw Failure(kAuthenticationFailed);
    // This reader is used again further down: for a commit, the confirmation tag follows the
    // signature.
    wire::Reader contentReader(*content);
    ByteView body;
    ByteView encodedBody;
    ByteView signature;
    try {
        body = contentReader.bytes();
        encodedBody = ByteView(*content).first(contentReader.position());
        signature = contentReader.bytes();
    } catch (const wire::WireError&) {
        throw Failure("malformed message");
    }
    // The epoch's keys are shared by all its members, so opening the content proves only that some
    // member wrote it. The signature shows which one.
    if (!crypto::ed25519Verify(author->signatureKey,
                               labelled(kContentSignLabel, {m.header, *senderData, encodedBody}), signature))
        throw Failure("signature verification failed: the message was not signed by its sender");

    Processed out;
    out.sender = sender;
    out.epoch = m.epoch;
    // Returns before any replay window is touched. A client's own commit takes effect through
    // mergePending, not through its echo.
    if (sender == self.identity) {
        // This client's own message or commit, echoed back: nothing to read or apply.
        out.kind = IncomingKindCode::own;
        return out;
    }

    if (m.contentType == kContentApplication) {
        // Marked only now that the message is authenticated, so a forged one cannot use up a
        // counter. A sender's first message in the epoch creates an empty window.
        if (!epoch->received[sender].accept(counter))
            throw Failure("the message was already processed (replay)");
        out.kind = IncomingKindCode::application;
        out.plaintext = toBytes(body);
        return out;
    }

    // A commit of another member.
    if (m.epoch != state.current.number)
        throw Failure("the commit is for epoch " + std::to_string(m.epoch) + ", but the group is at epoch " +
                      std::to_string(state.current.number) + " (stale commit)");
    // Application messages have already returned above, so a removed client can still read those
    // of the epochs it holds.
    requireActive(state);
    ByteView tag;
    try {
        tag = contentReader.bytes();
    } catch (const wire::WireError&) {
        throw Failure("malformed commit: it carries no confirmation tag");
    }
    const CommitView commit = decodeCommitBody(body, self.identity);

    std::vector<Member> removed;
    for (const std::string_view id : commit.removed) {
        const Member* member = findMember(state.current.members, id);
        // Every removed identity must be a current member and may be listed only once.
        if (!member || findMember(removed, id))
            throw Failure("malformed commit");
        removed.push_back(*member);
    }
    // Members who stay keep their order and new ones are appended, the same order addMember and
    // removeMember build, so that member indices agree between clients.
    std::vector<Member> next;
    next.reserve(state.current.members.size() + commit.added.size());
    for (const Member& member : state.current.members)
        if (!findMember(removed, member.identity))
            next.push_back(member);
    std::vector<Member> added;
    for (const ByteView keyPackage : commit.added) {
        // The joiner's own signature vouches for the keys it is added with.
        KeyPackage kp = parseKeyPackage(keyPackage);
        // Checked against the list without the removed members, so one commit may remove an
        // identity and add it again with new keys.
        if (findMember(next, kp.identity))
            throw Failure("malformed commit: it adds a member twice");
        added.push_back({std::move(kp.identity), std::move(kp.signatureKey), std::move(kp.initKey)});
        next.push_back(added.back());
    }

    out.kind = IncomingKindCode::handshake;
    out.added = views(added, next);
    out.removed = views(removed, state.current.members);
    // Reports the epoch the commit leads to, even when this client is removed and does not enter
    // it.
    out.epoch = state.current.number + 1;

    // Returns before the confirmation check, which needs the new epoch's secret; removeMember
    // seals none for the member it removes. The current epoch stays in place for messages that
    // still arrive.
    if (findMember(removed, self.identity)) {
        state.removed = true;
        clearPending(state);
        return out;
    }

    const uint64_t newEpoch = state.current.number + 1;
    const Member* me = findMember(state.current.members, self.identity);
    if (!commit.mine || !me)
        throw Failure("the commit holds no secret for this client");
    const Bytes context =
        commitSecretContext(state.groupId, newEpoch, self.identity, commit.ephemeral, me->encryptionKey);
    // The public key in the member list must belong to encryptionSecret. createGroup stores the
    // two from one pair, and joinFromWelcome checks its init key against its own list entry.
    Bytes shared = crypto::x25519Shared(state.encryptionSecret, me->encryptionKey, commit.ephemeral);
    Bytes key = derive(shared, {}, kCommitSecretLabel, {context});
    std::optional<Bytes> commitSecret =
        crypto::aesGcmOpen(key, commit.mine->nonce, context, commit.mine->ciphertext);
    crypto::wipe(shared);
    crypto::wipe(key);
    if (!commitSecret || commitSecret->size() != crypto::kKeySize)
        throw Failure("the commit's secret for this client could not be opened");

    Epoch nextEpoch;
    nextEpoch.number = newEpoch;
    nextEpoch.secret = nextEpochSecret(*commitSecret, state.current.secret, state.groupId, newEpoch);
    nextEpoch.members = std::move(next);
    crypto::wipe(*commitSecret);
    // Compared before the state is touched. If this client derived another secret than the
    // committer, for instance because a different one was sealed to it, it stays in the old epoch
    // rather than splitting off into one of its own.
    if (!crypto::constantTimeEqual(tag,
                                   confirmationTag(nextEpoch.secret, m.header, *senderData, signature))) {
        crypto::wipe(nextEpoch.secret);
        throw Failure("confirmation tag mismatch: this client did not derive the epoch that the committer "
                      "created");
    }

    // Another member's commit won: a pending commit of ours is for an epoch that is gone.
    clearPending(state);
    pushPast(state);
    state.current = std::move(nextEpoch);
    state.sentInEpoch = 0;
    return out;
}

// Reads just the version and the reference, both in the clear, to tell which key package the
// welcome is for without opening it.
Bytes welcomeKeyPackageRef(ByteView welcome) {
    try {
        wire::Reader r(welcome);
        if (r.u32() != kWelcomeVersion)
            throw Failure("unsupported welcome version");
        return toBytes(r.bytes());
    } catch (const wire::WireError&) {
        throw Failure("malformed welcome");
    }
}

// Undoes buildWelcome: agrees on the key, opens the sealed part, checks the signature and then
// this client's own entry. `initKey` must be the pair from the key package the welcome refers to;
// with another one the tag does not verify.
GroupState joinFromWelcome(ByteView welcome, const Self& self, const crypto::KeyPair& initKey) {
    Bytes kpRef;
    ByteView ephemeral;
    ByteView nonce;
    ByteView ciphertext;
    try {
        wire::Reader r(welcome);
        if (r.u32() != kWelcomeVersion)
            throw Failure("unsupported welcome version");
        kpRef = toBytes(r.bytes());
        ephemeral = r.bytes();
        nonce = r.bytes();
        ciphertext = r.bytes();
    } catch (const wire::WireError&) {
        throw Failure("malformed welcome");
    }

    Bytes shared = crypto::x25519Shared(initKey.secret, initKey.publicKey, ephemeral);
    // Has to match the context in buildWelcome field by field, since both the key and the tag
    // depend on it.
    const Bytes context = encode([&](Writer& w) {
        w.u32(kWelcomeVersion);
        w.bytes(kpRef);
        w.bytes(ephemeral);
        w.bytes(initKey.publicKey);
    });
    Bytes key = derive(shared, {}, kWelcomeLabel, {context});
    std::optional<Bytes> plaintext = crypto::aesGcmOpen(key, nonce, context, ciphertext);
    crypto::wipe(shared);
    crypto::wipe(key);
    if (!plaintext)
        throw Failure("the welcome could not be opened: it was altered or is not for this client");

    GroupState state;
    std::string committer;
    ByteView signature;
    size_t innerEnd = 0;
    try {
        wire::Reader r(*plaintext);
        state.groupId = toBytes(r.bytes());
        state.current.number = r.u64();
        state.current.secret = toBytes(r.bytes());
        state.current.members = readMembers(r);
        committer = std::string(r.text());
        // Everything before this position is the signed part; the signature follows it.
        innerEnd = r.position();
        signature = r.bytes();
    } catch (const wire::WireError&) {
        crypto::wipe(*plaintext);
        throw Failure("malformed welcome");
    }
    const Member* author = findMember(state.current.members, committer);
    const Member* me = findMember(state.current.members, self.identity);
    // `signature` is a view into the plaintext, and the signed bytes are there too, so the check
    // has to come before the wipe below.
    const bool signedByMember =
        author && crypto::ed25519Verify(
                      author->signatureKey,
                      labelled(kWelcomeSignLabel, {kpRef, ByteView(*plaintext).first(innerEnd)}), signature);
    crypto::wipe(*plaintext);
    if (!signedByMember)
        throw Failure("signature verification failed: the welcome was not signed by a member of the group");
    // The list must show this client with exactly its own keys. With another signature key its
    // messages would be refused by the others; with another encryption key it could not open the
    // commit secrets sealed to it.
    if (!me || !equal(me->signatureKey, self.signing.publicKey) ||
        !equal(me->encryptionKey, initKey.publicKey) || state.groupId.empty() ||
        state.current.secret.size() != crypto::kKeySize)
        throw Failure("malformed welcome");
    // addMember entered the init key as this member's encryption key, so its secret half now opens
    // the group's commits.
    state.encryptionSecret = initKey.secret;
    return state;
}

namespace {

// The replay windows are saved with the epoch, so a message read before a restart is still
// recognised afterwards. readEpoch must follow the same order.
void writeEpoch(Writer& w, const Epoch& e) {
    w.u64(e.number);
    w.bytes(e.secret);
    writeMembers(w, e.members);
    w.count(e.received.size());
    for (const auto& [sender, window] : e.received) {
        w.text(sender);
        w.u64(window.highest);
        w.u64(window.below);
    }
}

Epoch readEpoch(wire::Reader& r) {
    Epoch e;
    e.number = r.u64();
    e.secret = toBytes(r.bytes());
    e.members = readMembers(r);
    const int32_t n = r.count();
    for (int32_t i = 0; i < n; ++i) {
        std::string sender(r.text());
        ReplayWindow window;
        window.highest = r.u64();
        window.below = r.u64();
        // emplace keeps the first window if a sender appears twice.
        e.received.emplace(std::move(sender), window);
    }
    return e;
}

} // namespace

// The result contains the epoch secrets and the private encryption key, so it has to be handled as
// key material. Past epochs keep their order, newest first, which the counters record depends on.
Bytes serializeGroup(const GroupState& state) {
    return encode([&](Writer& w) {
        w.u32(kStateMagic);
        w.bytes(state.groupId);
        writeEpoch(w, state.current);
        w.count(state.past.size());
        for (const Epoch& e : state.past)
            writeEpoch(w, e);
        w.bytes(state.encryptionSecret);
        w.u64(state.sentInEpoch);
        w.boolean(state.removed);
        // This flag tells deserializeGroup whether the fields of a pending commit follow.
        w.boolean(state.pending.has_value());
        if (state.pending) {
            w.bytes(state.pending->message);
            writeEpoch(w, state.pending->next);
        }
    });
}

// Bytes that do not decode end in a WireError, not in a Failure as with messages from peers.
GroupState deserializeGroup(ByteView bytes) {
    wire::Reader r(bytes);
    if (r.u32() != kStateMagic)
        throw wire::WireError(wire::WireError::Kind::outOfRange, "not a group state");
    GroupState state;
    state.groupId = toBytes(r.bytes());
    state.current = readEpoch(r);
    const int32_t past = r.count();
    for (int32_t i = 0; i < past; ++i)
        state.past.push_back(readEpoch(r));
    state.encryptionSecret = toBytes(r.bytes());
    state.sentInEpoch = r.u64();
    state.removed = r.boolean();
    if (r.boolean()) {
        PendingCommit pending;
        pending.message = toBytes(r.bytes());
        pending.next = readEpoch(r);
        state.pending = std::move(pending);
    }
    return state;
}

namespace {

// The epoch number goes first so that applyCounters can tell whether the windows belong to the
// epoch it is filling.
void writeWindows(Writer& w, const Epoch& e) {
    w.u64(e.number);
    w.count(e.received.size());
    for (const auto& [sender, window] : e.received) {
        w.text(sender);
        w.u64(window.highest);
        w.u64(window.below);
    }
}

[[noreturn]] void otherCounters() {
    throw wire::WireError(wire::WireError::Kind::outOfRange, "not the counters of this group state");
}

} // namespace

// Saves only what sending and receiving application messages changes: the send counter and the
// replay windows. It is a supplement to a full state with the same epochs, not a replacement. With
// two past epochs the count is 3 and the current epoch comes first.
Bytes serializeCounters(const GroupState& state) {
    return encode([&](Writer& w) {
        w.u32(kCountersMagic);
        w.u64(state.sentInEpoch);
        w.count(1 + state.past.size());
        writeWindows(w, state.current);
        for (const Epoch& e : state.past)
            writeWindows(w, e);
    });
}

// Lays a counters record over a state loaded from serializeGroup. The epochs must match one by
// one: for a state at 7 with past 6 and 5, a record for 6, 5 and 4 has the right count but is
// refused at its first number. On any error the state is left as it was.
void applyCounters(GroupState& state, ByteView bytes) {
    wire::Reader r(bytes);
    if (r.u32() != kCountersMagic)
        otherCounters();
    const uint64_t sent = r.u64();
    const int32_t epochs = r.count();
    if (size_t(epochs) != 1 + state.past.size())
        otherCounters();
    // Read whole before any of it is applied.
    std::vector<std::map<std::string, ReplayWindow>> windows(static_cast<size_t>(epochs));
    for (size_t i = 0; i < windows.size(); ++i) {
        // Entry 0 is the current epoch and entry i is past[i - 1], as serializeCounters wrote
        // them.
        const Epoch& e = i == 0 ? state.current : state.past[i - 1];
        if (r.u64() != e.number)
            otherCounters();
        const int32_t n = r.count();
        for (int32_t k = 0; k < n; ++k) {
            std::string sender(r.text());
            ReplayWindow window;
            window.highest = r.u64();
            window.below = r.u64();
            windows[i].emplace(std::move(sender), window);
        }
    }
    if (r.remaining() != 0)
        otherCounters();
    // The values replace those in the state rather than being merged with them, so the caller has
    // to apply the latest record.
    state.sentInEpoch = sent;
    state.current.received = std::move(windows[0]);
    for (size_t i = 1; i < windows.size(); ++i)
        state.past[i - 1].received = std::move(windows[i]);
}

} // namespace zeltavo::native
