#pragma once

#include "bytes.h"

#include <filesystem>
#include <optional>
#include <string>

// The store's file primitives. Failures throw Failure with the system's reason.
namespace zeltavo::native {

[[noreturn]] void ioFailure(const std::string& what, int error);

// Writes `data` to `path` through a temporary file in the same directory and a rename; the file
// and the directory are synced, so the new content is durable once this returns.
void writeFileAtomically(const std::filesystem::path& path, ByteView data);
// None when the file does not exist.
std::optional<Bytes> readFile(const std::filesystem::path& path);
// No failure when the file does not exist.
void removeFile(const std::filesystem::path& path);

// Writes all of `data` at `offset`.
void writeAt(int fd, ByteView data, uint64_t offset);
// Makes what was written to `fd` durable: its data and the size needed to read it back, not its
// other metadata.
void syncData(int fd);

} // namespace zeltavo::native
