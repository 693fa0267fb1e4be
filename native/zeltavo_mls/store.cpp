#include "store.h"

#include "crypto.h"
#include "failure.h"
#include "key_package.h"
#include "labels.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zeltavo::native {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kClientMagic = 0x5A564331; // "ZVC1"
constexpr char kClientFile[] = "client.zvs";
constexpr char kGroupsDir[] = "groups";
// Unused init keys kept; the oldest go first. A welcome for a dropped one can no longer be used.
constexpr size_t kMaxInitKeys = 256;

std::mutex& registryMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<std::string, std::weak_ptr<Store>>& registry() {
    static auto* r = new std::map<std::string, std::weak_ptr<Store>>;
    return *r;
}

[[noreturn]] void ioFailure(const std::string& what, int error) {
    throw Failure("the store could not be " + what + ": " + std::strerror(error));
}

void writeAll(int fd, ByteView data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ioFailure("written", errno);
        }
        done += size_t(n);
    }
}

void syncDirectory(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

Bytes encodeKeyPair(const crypto::KeyPair& pair) {
    Bytes out = pair.secret;
    append(out, pair.publicKey);
    return out;
}

crypto::KeyPair decodeKeyPair(ByteView bytes) {
    if (bytes.size() != 2 * crypto::kKeySize)
        throw Failure("invalid signing key pair");
    crypto::KeyPair pair{toBytes(bytes.first(crypto::kKeySize)), toBytes(bytes.subspan(crypto::kKeySize))};
    if (!equal(crypto::ed25519PublicKey(pair.secret), pair.publicKey))
        throw Failure("invalid signing key pair");
    return pair;
}

} // namespace

void writeFileAtomically(const fs::path& path, ByteView data) {
    fs::path temporary = path;
    temporary += ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        ioFailure("written", errno);
    try {
        writeAll(fd, data);
        if (::fsync(fd) != 0)
            ioFailure("written", errno);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        ioFailure("written", error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        ioFailure("written", error);
    }
    syncDirectory(path.parent_path());
}

std::optional<Bytes> readFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        ioFailure("read", errno);
    }
    Bytes out;
    uint8_t chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            ioFailure("read", error);
        }
        if (n == 0)
            break;
        out.insert(out.end(), chunk, chunk + n);
    }
    ::close(fd);
    return out;
}

Store::Store(fs::path directory) : _dir(std::move(directory)) {}

Store::~Store() {
    crypto::wipe(_self.signing.secret);
    for (InitKey& k : _initKeys)
        crypto::wipe(k.key.secret);
    for (auto& [id, group] : _groups) {
        crypto::wipe(group.encryptionSecret);
        crypto::wipe(group.current.secret);
        for (Epoch& e : group.past)
            crypto::wipe(e.secret);
        if (group.pending)
            crypto::wipe(group.pending->next.secret);
    }
}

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
    const bool existed = fs::exists(dir, ec);
    fs::create_directories(dir / kGroupsDir, ec);
    if (ec)
        throw Failure("the store directory could not be created: " + ec.message());
    if (!existed)
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ec);
    const fs::path canonical = fs::canonical(dir, ec);
    if (ec)
        throw Failure("the store directory could not be opened: " + ec.message());

    std::lock_guard lock(registryMutex());
    auto& stores = registry();
    if (const auto it = stores.find(canonical.string()); it != stores.end()) {
        if (std::shared_ptr<Store> live = it->second.lock()) {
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
    store->load(identity, sealedKeyPair);
    stores[canonical.string()] = store;
    return store;
}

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
    checkOpen(identity, sealedKeyPair);
}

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

size_t Store::approximateSize() const {
    size_t size = sizeof(Store) + _initKeys.size() * sizeof(InitKey) * 2;
    for (const auto& [id, group] : _groups)
        size += id.size() + sizeof(GroupState) +
                (group.current.members.size() + group.past.size() * 4) * sizeof(Member) * 2;
    return size;
}

fs::path Store::groupPath(ByteView groupId) const {
    // Hashed: group ids are arbitrary bytes of any length.
    return _dir / kGroupsDir / (toHex(crypto::sha256(groupId)) + ".zvg");
}

GroupState* Store::findGroup(ByteView groupId) {
    requireAttached();
    const Bytes key = toBytes(groupId);
    if (const auto it = _groups.find(key); it != _groups.end())
        return &it->second;
    const std::optional<Bytes> file = readFile(groupPath(groupId));
    if (!file)
        return nullptr;
    GroupState state;
    try {
        state = deserializeGroup(*file);
    } catch (const wire::WireError&) {
        throw Failure("the store's file of this group is damaged");
    }
    if (!equal(state.groupId, groupId))
        throw Failure("the store's file of this group is damaged");
    return &_groups.emplace(key, std::move(state)).first->second;
}

GroupState Store::requireGroup(ByteView groupId) {
    const GroupState* state = findGroup(groupId);
    if (!state)
        throw Failure("unknown group: this client holds no group with that id");
    return *state;
}

void Store::saveGroup(GroupState state) {
    requireAttached();
    Bytes data = serializeGroup(state);
    writeFileAtomically(groupPath(state.groupId), data);
    crypto::wipe(data);
    const Bytes key = state.groupId;
    _groups.insert_or_assign(key, std::move(state));
}

Bytes Store::createGroup(ByteView groupId) {
    if (findGroup(groupId))
        throw Failure("the group already exists");
    saveGroup(native::createGroup(groupId, _self));
    return toBytes(groupId);
}

bool Store::hasGroup(ByteView groupId) {
    return findGroup(groupId) != nullptr;
}

void Store::deleteGroup(ByteView groupId) {
    requireAttached();
    std::error_code ec;
    fs::remove(groupPath(groupId), ec);
    if (ec)
        throw Failure("the group could not be deleted: " + ec.message());
    _groups.erase(toBytes(groupId));
}

std::vector<MemberView> Store::listMembers(ByteView groupId) {
    const GroupState* state = findGroup(groupId);
    if (!state)
        throw Failure("unknown group: this client holds no group with that id");
    return native::listMembers(*state);
}

AddResult Store::addMember(ByteView groupId, ByteView keyPackage) {
    const KeyPackage kp = parseKeyPackage(keyPackage);
    GroupState state = requireGroup(groupId);
    AddResult result = native::addMember(state, _self, kp);
    saveGroup(std::move(state));
    return result;
}

RemoveResult Store::removeMember(ByteView groupId, std::string_view identity) {
    GroupState state = requireGroup(groupId);
    RemoveResult result = native::removeMember(state, _self, identity);
    saveGroup(std::move(state));
    return result;
}

uint64_t Store::mergePending(ByteView groupId) {
    GroupState state = requireGroup(groupId);
    const uint64_t epoch = native::mergePending(state);
    saveGroup(std::move(state));
    return epoch;
}

void Store::clearPending(ByteView groupId) {
    GroupState state = requireGroup(groupId);
    if (!state.pending)
        return;
    native::clearPending(state);
    saveGroup(std::move(state));
}

Bytes Store::encrypt(ByteView groupId, ByteView plaintext) {
    GroupState state = requireGroup(groupId);
    // The counter is persisted before the ciphertext leaves, so no key is ever used twice.
    Bytes message = encryptApplication(state, _self, plaintext);
    saveGroup(std::move(state));
    return message;
}

Processed Store::processIncoming(ByteView groupId, ByteView message) {
    GroupState state = requireGroup(groupId);
    Processed result = native::processIncoming(state, _self, groupId, message);
    if (result.kind != IncomingKindCode::own)
        saveGroup(std::move(state));
    return result;
}

Bytes Store::joinGroup(ByteView welcome) {
    const Bytes ref = welcomeKeyPackageRef(welcome);
    const auto it =
        std::find_if(_initKeys.begin(), _initKeys.end(), [&](const InitKey& k) { return k.ref == ref; });
    if (it == _initKeys.end())
        throw Failure("the welcome is not for any key package of this client");
    GroupState state = joinFromWelcome(welcome, _self, it->key);
    const Bytes groupId = state.groupId;
    // A welcome replaces whatever this client still held of the group (a re-added device).
    saveGroup(std::move(state));

    std::vector<InitKey> remaining;
    for (const InitKey& k : _initKeys)
        if (k.ref != ref)
            remaining.push_back(k);
    saveClient(remaining);
    _initKeys = std::move(remaining);
    return groupId;
}

Bytes Store::createKeyPackage() {
    InitKey init;
    init.key = crypto::x25519Generate();
    Bytes keyPackage = buildKeyPackage(_self.identity, _self.signing, init.key.publicKey);
    init.ref = crypto::sha256(keyPackage);

    std::vector<InitKey> keys = _initKeys;
    keys.push_back(std::move(init));
    if (keys.size() > kMaxInitKeys)
        keys.erase(keys.begin(), keys.begin() + std::ptrdiff_t(keys.size() - kMaxInitKeys));
    saveClient(keys);
    _initKeys = std::move(keys);
    return keyPackage;
}

MemberView Store::keyPackageInfo(ByteView keyPackage) const {
    const KeyPackage kp = parseKeyPackage(keyPackage);
    return {0, kp.identity, kp.signatureKey};
}

Bytes Store::exportSigningKeypair() const {
    return encodeKeyPair(_self.signing);
}

Bytes Store::sign(ByteView data) const {
    if (startsWithSigningLabel(data))
        throw Failure("refusing to sign: the data begins with one of this library's own signing labels");
    return crypto::ed25519Sign(_self.signing, data);
}

} // namespace zeltavo::native
