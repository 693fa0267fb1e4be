#pragma once

#include "bytes.h"
#include "group.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zeltavo::native {

// One client store: a directory holding this identity's signing key, its unused init keys and one
// file per group. Every change is written to a temporary file and renamed into place before it is
// used, so a crash leaves either the old or the new state. Opening the same directory twice in
// one process gives the same Store, so concurrent clients on it share one lock.
//
// Every method but `open` needs `mutex()` held.
class Store {
public:
    // Creates the store when the directory holds none. `sealedKeyPair` (seed and public key, as
    // exportSigningKeypair gives them) becomes the signing key of a new store and must match the
    // key of an existing one.
    static std::shared_ptr<Store> open(const std::string& directory, const std::string& identity,
                                       const std::optional<Bytes>& sealedKeyPair);

    std::mutex& mutex() { return _mutex; }

    const Self& self() const { return _self; }
    size_t approximateSize() const;

    Bytes createGroup(ByteView groupId);
    bool hasGroup(ByteView groupId);
    void deleteGroup(ByteView groupId);
    std::vector<MemberView> listMembers(ByteView groupId);
    AddResult addMember(ByteView groupId, ByteView keyPackage);
    RemoveResult removeMember(ByteView groupId, std::string_view identity);
    uint64_t mergePending(ByteView groupId);
    void clearPending(ByteView groupId);
    Bytes encrypt(ByteView groupId, ByteView plaintext);
    Processed processIncoming(ByteView groupId, ByteView message);
    Bytes joinGroup(ByteView welcome);
    Bytes createKeyPackage();
    MemberView keyPackageInfo(ByteView keyPackage) const;
    Bytes exportSigningKeypair() const;
    Bytes sign(ByteView data) const;

    ~Store();

private:
    struct InitKey {
        Bytes ref;
        crypto::KeyPair key;
    };

    explicit Store(std::filesystem::path directory);
    void load(const std::string& identity, const std::optional<Bytes>& sealedKeyPair);
    void checkOpen(const std::string& identity, const std::optional<Bytes>& sealedKeyPair) const;
    void requireAttached() const;
    void saveClient(const std::vector<InitKey>& initKeys) const;
    std::filesystem::path groupPath(ByteView groupId) const;
    GroupState* findGroup(ByteView groupId);
    GroupState requireGroup(ByteView groupId);
    void saveGroup(GroupState state);

    std::mutex _mutex;
    std::filesystem::path _dir;
    Self _self;
    std::vector<InitKey> _initKeys;
    std::map<Bytes, GroupState> _groups; // groups read or written so far
    bool _detached = false;              // another Store took over the directory
};

// Writes `data` to `path` through a temporary file in the same directory and a rename.
void writeFileAtomically(const std::filesystem::path& path, ByteView data);
// None when the file does not exist.
std::optional<Bytes> readFile(const std::filesystem::path& path);

} // namespace zeltavo::native
