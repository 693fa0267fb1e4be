#pragma once

#include "bytes.h"
#include "files.h"
#include "group.h"
#include "slot_pair.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zeltavo::native {

// One client store: a directory holding this identity's signing key and its unused init keys
// (client.zvs, replaced through a temporary file and a rename) and two records per group, each in
// a SlotPair: the group state (epochs, members, secrets), written on commits, merges and joins,
// and the group's counters (send counter, replay windows), written on every send and bound to
// the state record they build on. A crash leaves each record either old or new. What
// processIncoming reads (a message's counter, a commit's new state) is held in memory only until
// persistReads: the caller first keeps what it decrypted, so a crash in between reads it again. A group file
// of the earlier single-file layout is still read; the group's first write replaces it. Opening the same
// directory twice in one process gives the same Store, so concurrent clients on it share one lock.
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
    // Makes what processIncoming read of the group durable; nothing when it read nothing.
    void persistReads(ByteView groupId);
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

    // A group as held in memory, with where its records are. The files hold what memory holds:
    // when an operation fails after it may have changed the state, the group is dropped and read
    // again when next used.
    struct Group {
        GroupState state;
        SlotPair stateFiles;
        SlotPair counterFiles;
        Bytes stateDigest;         // the state record that the counters build on; empty until one is written
        bool stateUnsaved = false; // a commit read but not yet written
        bool countersUnsaved = false; // a message read but not yet written
    };

    explicit Store(std::filesystem::path directory);
    void load(const std::string& identity, const std::optional<Bytes>& sealedKeyPair);
    void checkOpen(const std::string& identity, const std::optional<Bytes>& sealedKeyPair) const;
    void requireAttached() const;
    void saveClient(const std::vector<InitKey>& initKeys) const;
    std::filesystem::path groupFile(ByteView groupId, std::string_view suffix) const;
    Group filesOf(ByteView groupId) const;
    Group* findGroup(ByteView groupId);
    Group& requireGroup(ByteView groupId);
    void forget(ByteView groupId);
    // Runs `change` on the group's state in place and writes the whole state.
    void changeGroup(ByteView groupId, const std::function<void(GroupState&)>& change);
    void replaceGroup(GroupState state);
    void saveState(Group& group);
    void saveCounters(Group& group);
    // Writes what memory holds beyond the files: the whole state when it changed, else the counters.
    void saveUnsaved(Group& group);

    std::mutex _mutex;
    std::filesystem::path _dir;
    Self _self;
    std::vector<InitKey> _initKeys;
    std::map<Bytes, Group> _groups; // groups read or written so far
    bool _detached = false;         // another Store took over the directory
};

} // namespace zeltavo::native
