// The conditions a system root's registry meets in use, made for a test: a read-only root, a full
// file system, another program's write lock, damaged pages.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <filesystem>
#include <string>

// The bytes of a file (empty when it cannot be read).
std::string FileBytes(const std::filesystem::path& path);

// A read-only root: through a read-only bind mount when we are the superuser (who may write
// anything else), through the permissions otherwise.
class ReadOnlyRoot {
  public:
    explicit ReadOnlyRoot(const std::filesystem::path& root);
    ~ReadOnlyRoot();
    bool Usable() const { return usable_; }

  private:
    std::filesystem::path root_;
    bool mounted_ = false;
    bool usable_ = false;
};

// The root's folder replaced by a small file system (a tmpfs mounted over it, in a mount namespace
// of this process's own) that holds `store` as its registry and is then filled up to `leave` free
// bytes. Needs the superuser.
class FullRoot {
  public:
    FullRoot(const std::filesystem::path& root, const std::string& store, std::size_t leave);
    ~FullRoot();
    bool Usable() const { return usable_; }

  private:
    std::filesystem::path root_;
    bool mounted_ = false;
    bool usable_ = false;
};

// Another program in the middle of a write: holds the store's write lock until destroyed.
class WriteLock {
  public:
    explicit WriteLock(const std::filesystem::path& store);
    ~WriteLock();
    bool Held() const { return held_; }

  private:
    sqlite3* db_ = nullptr;
    bool held_ = false;
};

// Overwrites `count` pages of 4096 bytes from page index `first` (counted from 0) with fixed
// bytes that are no valid page, as a failing disk or a stray write would.
void DamagePages(const std::filesystem::path& file, std::size_t first, std::size_t count);
