/*
 * Reads and writes one record that alternates between two files. Loading remembers which file
 * holds the accepted record and the highest sequence number seen; writing goes to the other file
 * with the next number. Where files already exist, load has to run before the first write, or the
 * write could hit the newest record.
 */
#include "slot_pair.h"

#include "crypto.h"
#include "files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zeltavo::native {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSlotMagic = 0x5A565331; // "ZVS1"
constexpr size_t kHeaderSize = 4 + 8 + 8;
// Files grow in whole blocks, so a record that grows a little is still an overwrite, which needs
// no metadata sync.
constexpr size_t kBlock = 4096;

struct Slot {
    uint64_t sequence = 0;
    ByteView payload;
    ByteView digest;
};

// The slot's payload and digest are views into the given bytes and are valid only as long as that
// buffer is.
std::optional<Slot> parse(ByteView file) {
    if (file.size() < kHeaderSize + crypto::kHashSize)
        return std::nullopt;
    wire::Reader r(file);
    if (r.u32() != kSlotMagic)
        return std::nullopt;
    Slot slot;
    slot.sequence = r.u64();
    const uint64_t length = r.u64();
    // The sizes are subtracted from the file size, not added to the length, so a huge stored
    // length cannot overflow. The size check above keeps the subtraction from wrapping.
    if (length > file.size() - kHeaderSize - crypto::kHashSize)
        return std::nullopt;
    const ByteView covered = file.first(kHeaderSize + size_t(length));
    slot.payload = covered.subspan(kHeaderSize);
    slot.digest = file.subspan(covered.size(), crypto::kHashSize);
    if (!equal(crypto::sha256(covered), slot.digest))
        return std::nullopt;
    return slot;
}

// Gives 4096 for 1 and for 4096, and 8192 for 4097.
size_t roundUp(size_t n) {
    return (n + kBlock - 1) / kBlock * kBlock;
}

} // namespace

SlotPair::SlotPair(fs::path first, fs::path second) : _paths{std::move(first), std::move(second)} {}

SlotPair::Loaded SlotPair::load(const std::function<bool(ByteView)>& accept) {
    Loaded out;
    _kept = -1;
    _sequence = 0;
    std::optional<Bytes> files[2];
    std::optional<Slot> taken;
    for (int i = 0; i < 2; ++i) {
        files[i] = readFile(_paths[i]);
        if (!files[i])
            continue;
        out.anyFile = true;
        const std::optional<Slot> slot = parse(*files[i]);
        if (!slot)
            continue;
        out.anyValid = true;
        // Records that accept refuses count too, so the next write gets a higher number than
        // either file holds.
        _sequence = std::max(_sequence, slot->sequence);
        if ((!taken || slot->sequence > taken->sequence) && (!accept || accept(slot->payload))) {
            taken = slot;
            _kept = i;
        }
    }
    if (taken)
        out.record = Record{toBytes(taken->payload), toBytes(taken->digest)};
    for (std::optional<Bytes>& file : files)
        if (file)
            crypto::wipe(*file);
    return out;
}

Bytes SlotPair::write(ByteView payload) {
    // With nothing kept yet, the first file is the target.
    const int target = _kept == 0 ? 1 : 0;
    const uint64_t sequence = _sequence + 1;
    Bytes file = encode([&](Writer& w) {
        w.u32(kSlotMagic);
        w.u64(sequence);
        w.u64(payload.size());
    });
    append(file, payload);
    const Bytes digest = crypto::sha256(file);
    append(file, digest);
    const fs::path& path = _paths[target];

    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) {
        crypto::wipe(file);
        ioFailure("written", errno);
    }
    try {
        if (fd < 0) {
            file.resize(roundUp(file.size()), 0);
            writeFileAtomically(path, file);
        } else {
            struct stat st {};
            if (::fstat(fd, &st) != 0)
                ioFailure("written", errno);
            const size_t size = size_t(st.st_size);
            const size_t needed = roundUp(file.size());
            // Only growth adds padding: 5000 bytes going into a 4096-byte file are written as
            // 8192. In a larger file the old tail stays behind the record, where parse ignores it.
            if (file.size() > size)
                file.resize(needed, 0);
            writeAt(fd, file, 0);
            // A record that shrank a lot (a group that lost most of its members) gives the space back.
            if (size > 2 * needed && ::ftruncate(fd, off_t(needed)) != 0)
                ioFailure("written", errno);
            syncData(fd);
        }
    } catch (...) {
        if (fd >= 0)
            ::close(fd);
        crypto::wipe(file);
        throw;
    }
    crypto::wipe(file);
    if (fd >= 0 && ::close(fd) != 0)
        ioFailure("written", errno);
    // Moved on only after success, so a retry after a failed write aims at the same file and still
    // spares the kept record.
    _kept = target;
    _sequence = sequence;
    return digest;
}

} // namespace zeltavo::native
