/*
 * Reads, replaces and removes whole files through POSIX descriptors, and offers writeAt and
 * syncData to callers that hold a descriptor of their own. An atomic write fills a temporary file,
 * syncs it, renames it over the target and then syncs the directory. That order matters: a rename
 * before the data sync could leave the target's name on incomplete content after a crash. Read and
 * write errors end in ioFailure, which throws Failure.
 */
#include "files.h"

#include "failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zeltavo::native {

namespace fs = std::filesystem;

namespace {

void syncDirectory(const fs::path& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

void ioFailure(const std::string& what, int error) {
    throw Failure("the store could not be " + what + ": " + std::strerror(error));
}

void writeAt(int fd, ByteView data, uint64_t offset) {
    size_t done = 0;
    while (done < data.size()) {
        // pwrite may take only a part: if it writes 60 of 100 bytes, the next round sends the last
        // 40 at offset + 60.
        const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ioFailure("written", errno);
        }
        done += size_t(n);
    }
}

void syncData(int fd) {
#if defined(__APPLE__)
    // fsync on macOS leaves the data in the drive's cache.
    const int result = ::fcntl(fd, F_FULLFSYNC);
#elif defined(__linux__)
    const int result = ::fdatasync(fd);
#else
    const int result = ::fsync(fd);
#endif
    if (result != 0)
        ioFailure("written", errno);
}

void writeFileAtomically(const fs::path& path, ByteView data) {
    // Staying on one file system is what lets the rename replace the target in a single step.
    fs::path temporary = path;
    temporary += ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        ioFailure("written", errno);
    try {
        writeAt(fd, data, 0);
        syncData(fd);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (::close(fd) != 0) {
        // Saved before the unlink, which may overwrite errno.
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
    struct stat st {};
    // The size is only a hint for the reservation; the loop below reads until the end of the file,
    // whatever fstat said.
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        out.reserve(size_t(st.st_size));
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

void removeFile(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        ioFailure("changed", errno);
}

} // namespace zeltavo::native
