#pragma once

#include "bytes.h"

#include <filesystem>
#include <functional>
#include <optional>

namespace zeltavo::native {

// One record kept durably in two files that are written in turn. A write goes in place, with a
// single data sync, into the file that does not hold the record last kept, so a crash that tears
// it leaves the other file whole. Each file holds
//   magic (u32), sequence number (u64), payload length (u64), payload, SHA-256 of all before it
// (little-endian), maybe followed by padding; of the files whose hash verifies, the one with the
// higher sequence number is the newest. A file is first created through a temporary file and a
// rename, so a file that exists once held a whole record: when neither verifies, it is damage,
// not a crash.
class SlotPair {
public:
    SlotPair(std::filesystem::path first, std::filesystem::path second);

    struct Record {
        Bytes payload;
        Bytes digest; // the file's hash: names this one write of the record
    };
    struct Loaded {
        bool anyFile = false;  // at least one of the two files exists
        bool anyValid = false; // at least one of them holds a whole record
        std::optional<Record> record;
    };

    // Reads both files and takes the newest whole record that `accept` takes (any, when it is
    // empty); the next write keeps that one.
    Loaded load(const std::function<bool(ByteView payload)>& accept = {});
    // Makes `payload` the newest record; gives its digest. The buffers that held it are wiped.
    Bytes write(ByteView payload);

private:
    std::filesystem::path _paths[2];
    int _kept = -1;         // the file holding the record a write must not touch; none yet
    uint64_t _sequence = 0; // the highest sequence number of a whole record in either file
};

} // namespace zeltavo::native
