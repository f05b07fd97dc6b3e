/*
 * Writes a file under a temporary name beside its final path and renames it into place only when
 * complete. Create opens a fresh NAME.partPID-N exclusively, Write appends through WriteAll, and
 * Commit closes the file and renames it. Discard runs from the destructor, a new Create and a
 * failed Commit; it closes any open descriptor and unlinks any temporary file still named.
 */
#include "tools/orcactl/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace orcactl {

int WriteAll(int fd, std::span<const std::uint8_t> data) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            // A signal interrupting write is not a failure, so the same bytes are tried again.
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // A short write advances past what was written, and the loop writes the rest.
        data = data.subspan(static_cast<std::size_t>(written));
    }
    return 0;
}

AtomicFile::~AtomicFile() {
    Discard();
}

std::string AtomicFile::ErrorText(int what) const {
    return "cannot write '" + path_.string() + "': " + std::strerror(what);
}

bool AtomicFile::Create(const std::filesystem::path& path, std::string* error) {
    // Discarding first lets Create be called again without leaking the earlier descriptor or
    // temporary file.
    Discard();
    path_ = path;
    // Created the way any file is (the umask applies), under a name no other writer uses: the
    // process's id and a count, with O_EXCL against a leftover of an earlier process.
    static std::atomic<unsigned> created{0};
    // Up to 100 names are tried; only EEXIST moves on to the next count, and any other error stops
    // at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = path.string() + ".part" + std::to_string(::getpid()) + "-" +
                                 std::to_string(created.fetch_add(1));
        // Mode 0666 is narrowed by the umask, as for any new file.
        fd_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            temporary_ = name;
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    *error = ErrorText(errno);
    return false;
}

bool AtomicFile::Write(std::span<const std::uint8_t> data, std::string* error) {
    if (fd_ < 0) {
        *error = ErrorText(EBADF);
        return false;
    }
    if (const int failed = WriteAll(fd_, data); failed != 0) {
        *error = ErrorText(failed);
        return false;
    }
    return true;
}

bool AtomicFile::Commit(std::string* error) {
    if (fd_ < 0) {
        *error = ErrorText(EBADF);
        return false;
    }
    int failed = 0;
    if (::close(fd_) != 0) {
        failed = errno;  // a delayed write error (a full disk on a network file system)
    }
    fd_ = -1;
    // Renamed only after a clean close, so a file whose delayed writes failed never takes the
    // final name; rename replaces an existing file there.
    if (failed == 0 && ::rename(temporary_.c_str(), path_.c_str()) != 0) {
        failed = errno;
    }
    if (failed != 0) {
        *error = ErrorText(failed);
        // temporary_ is still set at this point, so Discard unlinks the temporary file.
        Discard();
        return false;
    }
    // Once the temporary name is cleared, the destructor's Discard leaves the renamed file alone.
    temporary_.clear();
    return true;
}

void AtomicFile::Discard() {
    // The descriptor is set to -1 after closing, so a second Discard does not close it again.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace orcactl
