/*
 * Puts a test's system root into the conditions its registry store meets in use, each as an object
 * whose constructor sets the condition up and whose destructor undoes it. ReadOnlyRoot and
 * FullRoot report through Usable whether the condition really holds, since either can fail to make
 * it. FullRoot acts only as the superuser, inside a mount namespace of this process's own.
 * WriteLock keeps an SQLite write transaction open on the store until it is destroyed, and
 * DamagePages overwrites whole pages of a file in place. FileBytes reads a file back in binary for
 * comparisons.
 */
#include "store_conditions.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

// Binary mode keeps every byte as it is; a file that cannot be opened gives no characters, so the
// result is empty.
std::string FileBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

ReadOnlyRoot::ReadOnlyRoot(const std::filesystem::path& root) : root_(root) {
    // As the superuser, permission bits do not stop writes, so the root is bind-mounted onto
    // itself and the bind is remounted read-only; both mounts must succeed for the root to count
    // as usable.
    if (geteuid() == 0) {
        mounted_ =
            mount(root.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
            mount(nullptr, root.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        usable_ = mounted_;
    } else {
        // Without write permission on the folder, no file can be created in it; without it on
        // registry.db, the store itself cannot be written.
        std::filesystem::permissions(root, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::remove);
        std::filesystem::permissions(root / "registry.db", std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::remove);
        usable_ = true;
    }
}

// Undoes whichever path the constructor took: it unmounts the bind, or, for a non-superuser, gives
// the owner's write bits back so the root can be written and removed again.
ReadOnlyRoot::~ReadOnlyRoot() {
    if (mounted_) {
        umount(root_.c_str());
    } else if (geteuid() != 0) {
        std::filesystem::permissions(root_, std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
        std::filesystem::permissions(root_ / "registry.db", std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add);
    }
}

FullRoot::FullRoot(const std::filesystem::path& root, const std::string& store, std::size_t leave)
    : root_(root) {
    // Without the superuser nothing is mounted, and Usable stays false.
    if (geteuid() != 0) {
        return;
    }
    // A namespace of our own: the mount goes with the process, whatever becomes of the test.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return;
    }
    const std::string size = "size=" + std::to_string(2 * 1024 * 1024);
    // A tmpfs of 2 * 1024 * 1024 = 2,097,152 bytes is mounted over the root, hiding the folder's
    // earlier contents.
    mounted_ = mount("tmpfs", root.c_str(), "tmpfs", 0, size.c_str()) == 0;
    if (!mounted_) {
        return;
    }
    // The fresh file system starts empty, so the windows folder and the store must be created on
    // it anew.
    std::filesystem::create_directory(root / "windows");
    std::ofstream(root / "registry.db", std::ios::binary) << store;
    {
        // Writes 4096-byte blocks of zeros until a write fails because the tmpfs is full; the
        // inner scope closes the file before its size is read.
        std::ofstream fill(root / "fill", std::ios::binary);
        const std::vector<char> block(4096, 0);
        while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
        }
    }
    std::error_code error;
    // Example: if the fill reached 1,900,000 bytes and leave is 8192, the file is cut to 1,891,808
    // bytes, freeing about 8192. The fill must be larger than leave, and with leave 0 the file is
    // left full.
    const std::uintmax_t filled = std::filesystem::file_size(root / "fill", error);
    usable_ = !error && filled > leave;
    if (usable_ && leave != 0) {
        std::filesystem::resize_file(root / "fill", filled - leave, error);
        usable_ = !error;
    }
}

// Unmounting drops the tmpfs and everything written to it, which uncovers the folder's earlier
// contents.
FullRoot::~FullRoot() {
    if (mounted_) {
        umount(root_.c_str());
    }
}

WriteLock::WriteLock(const std::filesystem::path& store) {
    // BEGIN IMMEDIATE takes the write lock at once, and the update leaves a write pending; held_
    // is true only if the open and both statements succeed.
    held_ = sqlite3_open(store.c_str(), &db_) == SQLITE_OK &&
            sqlite3_exec(db_, "BEGIN IMMEDIATE; UPDATE keys SET last_write = 1;", nullptr, nullptr,
                         nullptr) == SQLITE_OK;
}

// Rolling back releases the lock and leaves the store unchanged; it runs even when Held was false.
WriteLock::~WriteLock() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
}

void DamagePages(const std::filesystem::path& file, std::size_t first, std::size_t count) {
    constexpr std::size_t kPage = 4096;
    std::string bytes(count * kPage, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Example: byte 0 is 7 and byte 1 is (131 + 7) & 0xFF = 138, a fixed pattern that is the
        // same on every run.
        bytes[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    }
    // Opening with in and out keeps the file from being truncated; with first 2, the write starts
    // at byte 8192.
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(first * kPage));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
