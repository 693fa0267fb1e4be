/*
 * Keeps a client's identity, signing key, unused init keys and groups in one directory, with the
 * groups in use cached in memory. Operations look a group up in memory and then on disk, change
 * its state and save it before they return; reading messages only marks the group, and a later
 * save or persistReads writes it. When a change or save fails, the cached group is dropped and the
 * next call reads the files again. Opening a directory twice gives the same live store. Apart from
 * open, the methods leave locking to the caller.
 */
#include "store.h"

#include "crypto.h"
#include "failure.h"
#include "key_package.h"
#include "labels.h"

#include <algorithm>

namespace zeltavo::native {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kClientMagic = 0x5A564331; // "ZVC1"
constexpr char kClientFile[] = "client.zvs";
constexpr char kGroupsDir[] = "groups";
// Per group, named by the hash of its id: the state's two slots, the counters' two slots, and the
// single state file of the earlier layout.
constexpr std::string_view kStateSlots[] = {".0.zvg", ".1.zvg"};
constexpr std::string_view kCounterSlots[] = {".0.zvm", ".1.zvm"};
constexpr std::string_view kSingleStateFile = ".zvg";
// Unused init keys kept; the oldest go first. A welcome for a dropped one can no longer be used.
constexpr size_t kMaxInitKeys = 256;

// Allocated once and never destroyed, like the registry below, so a thread still running while the
// process exits does not meet a destroyed mutex.
std::mutex& registryMutex() {
    static auto* m = new std::mutex;
    return *m;
}
// Weak pointers let a store end with its last user. An expired entry stays until the same
// directory is opened again and replaces it.
std::map<std::string, std::weak_ptr<Store>>& registry() {
    static auto* r = new std::map<std::string, std::weak_ptr<Store>>;
    return *r;
}

// Covers the past epochs and the pending commit as well as the current epoch. A new secret in the
// group state has to be added here, since forget, replaceGroup and the destructor rely on it.
void wipeState(GroupState& state) {
    crypto::wipe(state.encryptionSecret);
    crypto::wipe(state.current.secret);
    for (Epoch& e : state.past)
        crypto::wipe(e.secret);
    if (state.pending)
        crypto::wipe(state.pending->next.secret);
}

// Holds a reference, so it wipes what the buffer contains when the scope ends, including bytes
// moved in later. Declare it after the buffer, so that it runs while the buffer still exists.
struct WipeOnExit {
    Bytes& bytes;
    ~WipeOnExit() { crypto::wipe(bytes); }
};

[[noreturn]] void damagedGroup() {
    throw Failure("the store's file of this group is damaged");
}

// A counters record: the digest of the state record it builds on, then the counters.
std::optional<ByteView> countersOn(ByteView record, ByteView stateDigest) {
    try {
        wire::Reader r(record);
        if (!equal(r.bytes(), stateDigest))
            return std::nullopt;
        return record.subspan(r.position());
    } catch (const wire::WireError&) {
        return std::nullopt;
    }
}

// Secret first, then public key, 64 bytes together; decodeKeyPair splits at the same place.
Bytes encodeKeyPair(const crypto::KeyPair& pair) {
    Bytes out = pair.secret;
    append(out, pair.publicKey);
    return out;
}

// The public half is derived again from the secret, so a pair whose halves do not belong together
// is refused.
crypto::KeyPair decodeKeyPair(ByteView bytes) {
    if (bytes.size() != 2 * crypto::kKeySize)
        throw Failure("invalid signing key pair");
    crypto::KeyPair pair{toBytes(bytes.first(crypto::kKeySize)), toBytes(bytes.subspan(crypto::kKeySize))};
    if (!equal(crypto::ed25519PublicKey(pair.secret), pair.publicKey))
        throw Failure("invalid signing key pair");
    return pair;
}

} // namespace

Store::Store(fs::path directory) : _dir(std::move(directory)) {}

Store::~Store() {
    crypto::wipe(_self.signing.secret);
    for (InitKey& k : _initKeys)
        crypto::wipe(k.key.secret);
    for (auto& [id, group] : _groups)
        wipeState(group.state);
}

// Checked before the store's files are read or written. Signing and exporting the key pair use
// only memory and still work on a detached store.
void Store::requireAttached() const {
    if (_detached)
        throw Failure("the store's directory was removed; open the store again");
}

std::shared_ptr<Store> Store::open(const std::string& directory, const std::string& identity,
                                   const std::optional<Bytes>& sealedKeyPair) {
    if (directory.empty())
        throw Failure("the store directory must not be empty");
    if (identity.empty())
        throw Failure("the identity must not be empty");

    std::error_code ec;
    const fs::path dir(directory);
    // Noted before the directories are created, so that only a new directory gets owner-only
    // permissions and an existing one keeps its own.
    const bool existed = fs::exists(dir, ec);
    fs::create_directories(dir / kGroupsDir, ec);
    if (ec)
        throw Failure("the store directory could not be created: " + ec.message());
    if (!existed)
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    // Resolves links and relative parts, so that different spellings of one directory share one
    // registry key. The path must exist for this, which is why creation comes first.
    const fs::path canonical = fs::canonical(dir, ec);
    if (ec)
        throw Failure("the store directory could not be opened: " + ec.message());

    // Held until the end, so two threads opening one directory cannot each make a store for it.
    // The registry's lock is taken before a store's lock; code that holds a store's mutex must not
    // wait for this one.
    std::lock_guard lock(registryMutex());
    auto& stores = registry();
    if (const auto it = stores.find(canonical.string()); it != stores.end()) {
        if (std::shared_ptr<Store> live = it->second.lock()) {
            // Waits for a running operation to finish, so the store is not detached halfway
            // through a write.
            std::lock_guard storeLock(live->_mutex);
            if (fs::exists(canonical / kClientFile, ec)) {
                live->checkOpen(identity, sealedKeyPair);
                return live;
            }
            // The directory was removed or moved aside under a live client: that client must not
            // write into the fresh store that takes its place.
            live->_detached = true;
        }
    }
    std::shared_ptr<Store> store(new Store(canonical));
    // Registered only after loading succeeds; a store that fails to load is never handed to a
    // later open.
    store->load(identity, sealedKeyPair);
    stores[canonical.string()] = store;
    return store;
}

// Without a sealed pair only the identity is compared. The sealed bytes must have the layout that
// encodeKeyPair produces.
void Store::checkOpen(const std::string& identity, const std::optional<Bytes>& sealedKeyPair) const {
    if (identity != _self.identity)
        throw Failure("identity mismatch: the store in this directory belongs to another identity");
    if (sealedKeyPair && !equal(*sealedKeyPair, encodeKeyPair(_self.signing)))
        throw Failure("the sealed signing key pair does not match the signing key of this store");
}

void Store::load(const std::string& identity, const std::optional<Bytes>& sealedKeyPair) {
    if (sealedKeyPair)
        (void)decodeKeyPair(*sealedKeyPair); // an invalid pair fails even for an existing store
    const std::optional<Bytes> file = readFile(_dir / kClientFile);
    // No client file means a new client. Its key is saved at once, so the identity cannot come
    // back with a different key after a restart; if the save fails, open fails too.
    if (!file) {
        _self.identity = identity;
        _self.signing = sealedKeyPair ? decodeKeyPair(*sealedKeyPair) : crypto::ed25519Generate();
        saveClient({});
        return;
    }
    try {
        wire::Reader r(*file);
        if (r.u32() != kClientMagic)
            throw Failure("the store's client file is damaged");
        _self.identity = std::string(r.text());
        _self.signing.secret = toBytes(r.bytes());
        _self.signing.publicKey = toBytes(r.bytes());
        const int32_t n = r.count();
        for (int32_t i = 0; i < n; ++i) {
            InitKey k;
            k.ref = toBytes(r.bytes());
            k.key.secret = toBytes(r.bytes());
            k.key.publicKey = toBytes(r.bytes());
            _initKeys.push_back(std::move(k));
        }
    } catch (const wire::WireError&) {
        throw Failure("the store's client file is damaged");
    }
    // Signing trusts the stored public key; a damaged one must not reach it.
    if (_self.signing.secret.size() != crypto::kKeySize ||
        !equal(crypto::ed25519PublicKey(_self.signing.secret), _self.signing.publicKey))
        throw Failure("the store's client file is damaged");
    // Comes after the damage checks, so a damaged file is reported as damage and not as a
    // mismatch.
    checkOpen(identity, sealedKeyPair);
}

// The init keys come as an argument, so callers can write the new list first and change _initKeys
// only once the write has succeeded. If it throws, memory still holds the old list.
void Store::saveClient(const std::vector<InitKey>& initKeys) const {
    requireAttached();
    Bytes data = encode([&](Writer& w) {
        w.u32(kClientMagic);
        w.text(_self.identity);
        w.bytes(_self.signing.secret);
        w.bytes(_self.signing.publicKey);
        w.count(initKeys.size());
        for (const InitKey& k : initKeys) {
            w.bytes(k.ref);
            w.bytes(k.key.secret);
            w.bytes(k.key.publicKey);
        }
    });
    writeFileAtomically(_dir / kClientFile, data);
    crypto::wipe(data);
}

// A rough figure over the loaded groups only. Each past epoch counts as four members: a group with
// 10 members and 2 past epochs counts 18, doubled to 36 times the size of a member.
size_t Store::approximateSize() const {
    size_t size = sizeof(Store) + _initKeys.size() * sizeof(InitKey) * 2;
    for (const auto& [id, group] : _groups)
        size += id.size() + sizeof(Group) +
                (group.state.current.members.size() + group.state.past.size() * 4) * sizeof(Member) * 2;
    return size;
}

fs::path Store::groupFile(ByteView groupId, std::string_view suffix) const {
    // Hashed: group ids are arbitrary bytes of any length.
    return _dir / kGroupsDir / (toHex(crypto::sha256(groupId)) + std::string(suffix));
}

// Only names the paths; no file is touched. The empty state digest means that no state record is
// known yet, which findGroup, saveState and saveCounters test for.
Store::Group Store::filesOf(ByteView groupId) const {
    return Group{{},
                 SlotPair(groupFile(groupId, kStateSlots[0]), groupFile(groupId, kStateSlots[1])),
                 SlotPair(groupFile(groupId, kCounterSlots[0]), groupFile(groupId, kCounterSlots[1])),
                 {}};
}

// Looks in memory, then in the state slots, then for the single file of the earlier layout. Null
// means that none of them exists; files that exist but cannot be used throw instead, so damage is
// not taken for an unknown group.
Store::Group* Store::findGroup(ByteView groupId) {
    requireAttached();
    const Bytes key = toBytes(groupId);
    if (const auto it = _groups.find(key); it != _groups.end())
        return &it->second;

    Group group = filesOf(groupId);
    SlotPair::Loaded saved = group.stateFiles.load();
    Bytes bytes;
    const WipeOnExit wipeBytes{bytes};
    if (saved.record) {
        bytes = std::move(saved.record->payload);
        group.stateDigest = std::move(saved.record->digest);
    } else if (saved.anyFile) {
        // The single file is not tried here: once slot files exist, it could only bring back an
        // older state.
        damagedGroup();
    } else if (std::optional<Bytes> single = readFile(groupFile(groupId, kSingleStateFile))) {
        bytes = std::move(*single);
    } else {
        return nullptr;
    }
    try {
        group.state = deserializeGroup(bytes);
        // The file name is only a hash of the id, so the id inside is compared too; a file put
        // under another group's name is refused.
        if (!equal(group.state.groupId, groupId))
            damagedGroup();
        // A state from the single file has no digest and so no counters record to look for.
        if (!group.stateDigest.empty()) {
            // Only counters bound to this very state record are taken. Valid counters of an
            // earlier state are passed over, and the counters inside the state record stand.
            const SlotPair::Loaded counters = group.counterFiles.load(
                [&](ByteView record) { return countersOn(record, group.stateDigest).has_value(); });
            if (counters.record)
                applyCounters(group.state, *countersOn(counters.record->payload, group.stateDigest));
            else if (counters.anyFile && !counters.anyValid)
                damagedGroup(); // the state alone would hold older replay windows
        }
    } catch (const wire::WireError&) {
        wipeState(group.state);
        damagedGroup();
    } catch (...) {
        // The group is not in _groups yet, so neither forget nor the destructor would wipe its
        // secrets.
        wipeState(group.state);
        throw;
    }
    return &_groups.emplace(key, std::move(group)).first->second;
}

Store::Group& Store::requireGroup(ByteView groupId) {
    Group* group = findGroup(groupId);
    if (!group)
        throw Failure("unknown group: this client holds no group with that id");
    return *group;
}

// Drops only the copy in memory and leaves the files, so the next lookup starts again from what
// was last saved. References to the group are invalid afterwards.
void Store::forget(ByteView groupId) {
    if (const auto it = _groups.find(toBytes(groupId)); it != _groups.end()) {
        wipeState(it->second.state);
        _groups.erase(it);
    }
}

void Store::saveState(Group& group) {
    requireAttached();
    Bytes data = serializeGroup(group.state);
    const WipeOnExit wipeData{data};
    // Read before the write below replaces the digest. It is true for a group whose state was not
    // yet saved to the slots by this store.
    const bool first = group.stateDigest.empty();
    // The new digest also retires the counters records on file, since they name the previous one.
    // Both unsaved marks can be cleared because the whole state has been written.
    group.stateDigest = group.stateFiles.write(data);
    group.stateUnsaved = false;
    group.countersUnsaved = false;
    // Removed only after the slot is written. A crash in between leaves both, and findGroup then
    // prefers the slot.
    if (first)
        removeFile(groupFile(group.state.groupId, kSingleStateFile));
}

void Store::saveCounters(Group& group) {
    if (group.stateDigest.empty()) {
        // Read from the earlier layout: counters need a state record to build on.
        saveState(group);
        return;
    }
    requireAttached();
    // The digest goes first because countersOn reads it back from there to match the record with
    // its state.
    Bytes data = encode([&](Writer& w) { w.bytes(group.stateDigest); });
    append(data, serializeCounters(group.state));
    group.counterFiles.write(data);
    group.countersUnsaved = false;
}

void Store::saveUnsaved(Group& group) {
    // Counters bound to the state on file must not carry a newer epoch's windows.
    if (group.stateUnsaved)
        saveState(group);
    else if (group.countersUnsaved)
        saveCounters(group);
}

// Applies the change and saves it as one step. If either part throws, the cached group is
// forgotten, so a half-made or unsaved change is not seen by later calls.
void Store::changeGroup(ByteView groupId, const std::function<void(GroupState&)>& change) {
    Group& group = requireGroup(groupId);
    try {
        change(group.state);
        saveState(group);
    } catch (...) {
        forget(groupId);
        throw;
    }
}

void Store::replaceGroup(GroupState state) {
    requireAttached();
    // A copy, because the state is moved away below and the key is still needed if saving fails.
    const Bytes key = state.groupId;
    auto it = _groups.find(key);
    if (it == _groups.end()) {
        Group fresh = filesOf(key);
        // Only where the last record is: the new one must not overwrite it.
        SlotPair::Loaded previous = fresh.stateFiles.load();
        // Loading is needed for the slot it remembers, not for the payload, which may hold secrets
        // and is wiped unread.
        if (previous.record)
            crypto::wipe(previous.record->payload);
        it = _groups.emplace(key, std::move(fresh)).first;
    }
    Group& group = it->second;
    // The old secrets are wiped before the assignment replaces them. For a group just added there
    // is nothing in them yet.
    wipeState(group.state);
    group.state = std::move(state);
    try {
        saveState(group);
    } catch (...) {
        forget(key);
        throw;
    }
}

Bytes Store::createGroup(ByteView groupId) {
    // A group found on disk counts as well, so creating one cannot overwrite a saved group.
    if (findGroup(groupId))
        throw Failure("the group already exists");
    replaceGroup(native::createGroup(groupId, _self));
    return toBytes(groupId);
}

bool Store::hasGroup(ByteView groupId) {
    return findGroup(groupId) != nullptr;
}

void Store::deleteGroup(ByteView groupId) {
    requireAttached();
    forget(groupId);
    // The old single file first, the counters last: a state must never outlive its counters.
    std::vector<std::string_view> suffixes = {kSingleStateFile};
    suffixes.insert(suffixes.end(), std::begin(kStateSlots), std::end(kStateSlots));
    suffixes.insert(suffixes.end(), std::begin(kCounterSlots), std::end(kCounterSlots));
    for (const std::string_view suffix : suffixes) {
        std::error_code ec;
        // A file that does not exist is not an error here, so deleting an unknown group succeeds.
        // After a real error the remaining files stay, and a repeated call carries on with them.
        fs::remove(groupFile(groupId, suffix), ec);
        if (ec)
            throw Failure("the group could not be deleted: " + ec.message());
    }
}

std::vector<MemberView> Store::listMembers(ByteView groupId) {
    return native::listMembers(requireGroup(groupId).state);
}

AddResult Store::addMember(ByteView groupId, ByteView keyPackage) {
    // Parsed before the group is touched, so a bad key package is refused without dropping the
    // cached state.
    const KeyPackage kp = parseKeyPackage(keyPackage);
    AddResult result;
    changeGroup(groupId, [&](GroupState& state) { result = native::addMember(state, _self, kp); });
    return result;
}

RemoveResult Store::removeMember(ByteView groupId, std::string_view identity) {
    RemoveResult result;
    changeGroup(groupId, [&](GroupState& state) { result = native::removeMember(state, _self, identity); });
    return result;
}

uint64_t Store::mergePending(ByteView groupId) {
    uint64_t epoch = 0;
    changeGroup(groupId, [&](GroupState& state) { epoch = native::mergePending(state); });
    return epoch;
}

// Without a pending commit nothing is written. The call still throws for a group this client does
// not hold.
void Store::clearPending(ByteView groupId) {
    if (!requireGroup(groupId).state.pending)
        return;
    changeGroup(groupId, [](GroupState& state) { native::clearPending(state); });
}

Bytes Store::encrypt(ByteView groupId, ByteView plaintext) {
    Group& group = requireGroup(groupId);
    try {
        // The counter is persisted before the ciphertext leaves, so no key is ever used twice.
        Bytes message = encryptApplication(group.state, _self, plaintext);
        // If earlier messages left the state unsaved, saveUnsaved writes the whole state, the new
        // counter included; otherwise the small counters record is enough. When saving fails, the
        // message is not returned and the group is forgotten.
        group.countersUnsaved = true;
        saveUnsaved(group);
        return message;
    } catch (...) {
        forget(groupId);
        throw;
    }
}

Processed Store::processIncoming(ByteView groupId, ByteView message) {
    Group& group = requireGroup(groupId);
    // A refused message left the state as it was. A read one is refused again in this process
    // at once, and after a restart once persistReads kept it.
    Processed result = native::processIncoming(group.state, _self, groupId, message);
    // An application message changes only counters. A message of the client's own marks nothing,
    // and the remaining kinds mark the whole state for saving.
    if (result.kind == IncomingKindCode::application)
        group.countersUnsaved = true;
    else if (result.kind != IncomingKindCode::own)
        group.stateUnsaved = true;
    return result;
}

// Writes what processIncoming only marked. With nothing marked there is no write, so repeated
// calls are cheap.
void Store::persistReads(ByteView groupId) {
    Group* group = findGroup(groupId);
    if (!group)
        return; // deleted meanwhile: nothing left to keep
    try {
        saveUnsaved(*group);
    } catch (...) {
        forget(groupId);
        throw;
    }
}

// The group is saved before the init key is dropped. A crash in between leaves a spare key and the
// welcome can be used again; the other order could lose both the key and the group.
Bytes Store::joinGroup(ByteView welcome) {
    const Bytes ref = welcomeKeyPackageRef(welcome);
    const auto it =
        std::find_if(_initKeys.begin(), _initKeys.end(), [&](const InitKey& k) { return k.ref == ref; });
    if (it == _initKeys.end())
        throw Failure("the welcome is not for any key package of this client");
    GroupState state = joinFromWelcome(welcome, _self, it->key);
    // Copied before the state is moved into replaceGroup.
    const Bytes groupId = state.groupId;
    // A welcome replaces whatever this client still held of the group (a re-added device).
    replaceGroup(std::move(state));

    std::vector<InitKey> remaining;
    for (const InitKey& k : _initKeys)
        if (k.ref != ref)
            remaining.push_back(k);
    // The list is written without the used key before memory follows, so a failed write leaves the
    // key usable.
    saveClient(remaining);
    _initKeys = std::move(remaining);
    return groupId;
}

// The init key's secret is on disk before the package is returned, so a welcome for it can still
// be opened after a restart. The reference is the hash of the encoded package, the same value
// KeyPackage::ref gives.
Bytes Store::createKeyPackage() {
    InitKey init;
    init.key = crypto::x25519Generate();
    Bytes keyPackage = buildKeyPackage(_self.identity, _self.signing, init.key.publicKey);
    init.ref = crypto::sha256(keyPackage);

    std::vector<InitKey> keys = _initKeys;
    keys.push_back(std::move(init));
    // With 257 keys the first one goes; new keys are added at the end, so that is the oldest.
    if (keys.size() > kMaxInitKeys)
        keys.erase(keys.begin(), keys.begin() + std::ptrdiff_t(keys.size() - kMaxInitKeys));
    saveClient(keys);
    _initKeys = std::move(keys);
    return keyPackage;
}

MemberView Store::keyPackageInfo(ByteView keyPackage) const {
    const KeyPackage kp = parseKeyPackage(keyPackage);
    // A key package has no place in a group, so the index is given as 0.
    return {0, kp.identity, kp.signatureKey};
}

// The result has the layout that open accepts as a sealed pair. It contains the secret, so the
// caller has to wipe it.
Bytes Store::exportSigningKeypair() const {
    return encodeKeyPair(_self.signing);
}

Bytes Store::sign(ByteView data) const {
    // Only a whole label at the very start is refused; data that is shorter than a label or has
    // one further in is signed.
    if (startsWithSigningLabel(data))
        throw Failure("refusing to sign: the data begins with one of this library's own signing labels");
    return crypto::ed25519Sign(_self.signing, data);
}

} // namespace zeltavo::native
