/*
 * Serves the private-profile calls by parsing INI-style files into ordered sections of key/value
 * entries. Relative names are resolved under the Windows directory. Parsed files are cached by
 * path and stat identity. Sections and keys are matched without regard to ASCII case, and results
 * are copied into the caller's buffer with truncation and the double-zero list layout. Each call
 * holds a shared pointer to its parsed profile, so an eviction from the cache during the call does
 * not free what it reads.
 */
#include "platform/win32/profile.h"

#include <sys/stat.h>

#include <ctime>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/last_error.h"

namespace {

struct Entry {
    std::string key;
    std::string value;
};

struct Section {
    std::string name;
    std::vector<Entry> entries;
};

constexpr std::string_view kBlanks = " \t\r\n\v\f";

// All-blank text gives an empty view. Otherwise the slice runs from the first to the last
// non-blank character, e.g. "  a b \r" gives "a b".
std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Upper-cases ASCII letters only, so bytes outside a to z must match exactly.
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Upper(x) == Upper(y); });
}

// A name that still has no '/' after HostPath is put under the Windows directory. An empty path
// results when that directory cannot be read or does not fit in 4096 bytes.
std::string FilePath(const char* fileName) {
    std::string path = win32::HostPath(fileName);
    if (path.find('/') == std::string::npos) {
        char windows[4096];
        const UINT length = GetWindowsDirectory(windows, sizeof(windows));
        if (length == 0 || length >= sizeof(windows)) {
            return {};
        }
        path = std::string(windows) + "/" + path;
    }
    return path;
}

using Profile = std::vector<Section>;

// The sections of the file, in file order; a missing or unreadable file has none.
Profile ParseProfile(const std::string& path) {
    Profile sections;
    std::ifstream file(path, std::ios::binary);
    std::string raw;
    Section* current = nullptr;
    while (std::getline(file, raw)) {
        const std::string_view line = Trim(raw);
        // Lines are trimmed first, so an indented ';' comment or '[' header is still recognised.
        if (line.empty() || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            // A header without ']' takes the rest of the line as its name. A repeated header opens
            // a second section, but FindSection only ever finds the first one.
            const std::size_t close = line.find(']');
            sections.push_back(Section{
                std::string(Trim(line.substr(
                    1, close == std::string_view::npos ? std::string_view::npos : close - 1))),
                {}});
            current = &sections.back();
            continue;
        }
        const std::size_t equals = line.find('=');
        // Lines before any header or without '=' are dropped. The key ends at the first '=', so
        // "a=b=c" gives key a and value b=c.
        if (current == nullptr || equals == std::string_view::npos) {
            continue;
        }
        current->entries.push_back(Entry{std::string(Trim(line.substr(0, equals))),
                                         std::string(Trim(line.substr(equals + 1)))});
    }
    return sections;
}

// What tells one state of a file from another without reading it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    // Both modification and status-change times are compared to the nanosecond, so a rewrite of
    // equal size is still noticed once either time moves.
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

bool RecentlyModified(const FileIdentity& identity) {
    constexpr time_t kSettleSeconds = 2;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Only whole seconds are compared. A file modified within the last two seconds, or stamped in
    // the future, counts as recent and is not cached.
    return identity.modified.tv_sec >= now.tv_sec - kSettleSeconds;
}

// A caller such as the co-installer asks for hundreds of values of one file in a row: each file
// is parsed once and kept while it stays the same. A call looks at the file's identity, size and
// times and parses it again when any of them changed. A few files are kept; the oldest goes first.
class ProfileCache {
  public:
    std::shared_ptr<const Profile> Get(const std::string& path) {
        const std::optional<FileIdentity> identity = IdentityOf(path);
        if (!identity) {
            return std::make_shared<const Profile>();  // a missing file has no sections
        }
        {
            std::lock_guard lock(mutex_);
            for (const Kept& kept : kept_) {
                if (kept.path == path && kept.identity == *identity) {
                    return kept.profile;
                }
            }
        }
        // The file is parsed outside the lock, so two threads may parse the same file at once; the
        // last to finish replaces the other's entry.
        auto profile = std::make_shared<const Profile>(ParseProfile(path));
        // A file changed while it was read is not kept, nor one written within the last moments:
        // a second write in the same tick of the file system's clock, of the same size, would
        // leave everything looked at as it is.
        if (IdentityOf(path) != identity || RecentlyModified(*identity)) {
            return profile;
        }
        std::lock_guard lock(mutex_);
        // Removing any older entry for this path keeps each path at most once. If four entries are
        // still kept, the earliest inserted one goes.
        std::erase_if(kept_, [&](const Kept& kept) { return kept.path == path; });
        if (kept_.size() >= kFilesKept) {
            kept_.erase(kept_.begin());
        }
        kept_.push_back(Kept{path, *identity, profile});
        return profile;
    }

  private:
    static constexpr std::size_t kFilesKept = 4;
    struct Kept {
        std::string path;
        FileIdentity identity;
        std::shared_ptr<const Profile> profile;
    };
    std::mutex mutex_;
    std::vector<Kept> kept_;
};

std::shared_ptr<const Profile> ReadProfile(const char* fileName) {
    // One cache is shared by every caller in the process and is created on first use.
    static ProfileCache cache;
    if (fileName == nullptr || *fileName == '\0') {
        return std::make_shared<const Profile>();
    }
    return cache.Get(FilePath(fileName));
}

const Section* FindSection(const Profile& sections, std::string_view name) {
    for (const Section& section : sections) {
        if (SameName(section.name, name)) {
            return &section;
        }
    }
    return nullptr;
}

std::optional<std::string> FindValue(const Profile& sections, const char* appName,
                                     const char* keyName) {
    const Section* section = FindSection(sections, appName);
    if (section == nullptr) {
        return std::nullopt;
    }
    for (const Entry& entry : section->entries) {
        if (SameName(entry.key, keyName)) {
            std::string value = entry.value;
            // One pair of matching quotes is stripped, so 'x' gives x. A lone or mismatched quote
            // stays.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front()) {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
    }
    return std::nullopt;
}

// Copies a list of names as zero-terminated strings followed by one more zero.
DWORD CopyList(const std::vector<std::string>& names, char* buffer, DWORD size) {
    // A null or empty buffer gets nothing written. A one-byte buffer gets a single zero and zero
    // is returned.
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    if (size == 1) {
        buffer[0] = '\0';
        return 0;
    }
    DWORD used = 0;
    for (const std::string& name : names) {
        // Room for the name, its zero and the list's final zero.
        if (used + name.size() + 2 > size) {
            if (used + 2 < size) {
                std::memcpy(buffer + used, name.data(), size - used - 2);
            }
            buffer[size - 2] = '\0';
            buffer[size - 1] = '\0';
            return size - 2;
        }
        std::memcpy(buffer + used, name.data(), name.size());
        used += static_cast<DWORD>(name.size());
        buffer[used++] = '\0';
    }
    // The checks keep used below size here, and an empty list yields two zeros.
    buffer[used] = '\0';
    if (used == 0 && size > 1) {
        buffer[1] = '\0';
    }
    return used;
}

DWORD CopyText(std::string_view text, char* buffer, DWORD size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    // At most size - 1 bytes are copied and the text is always terminated. A return of size - 1
    // may therefore mean it was cut.
    const DWORD length = static_cast<DWORD>(std::min<std::size_t>(text.size(), size - 1));
    if (length > 0) {
        std::memcpy(buffer, text.data(), length);
    }
    buffer[length] = '\0';
    return length;
}

}  // namespace

DWORD GetPrivateProfileSectionNames(char* returnedString, DWORD size, const char* fileName) {
    std::vector<std::string> names;
    const std::shared_ptr<const Profile> profile = ReadProfile(fileName);
    for (const Section& section : *profile) {
        names.push_back(section.name);
    }
    return CopyList(names, returnedString, size);
}

DWORD GetPrivateProfileString(const char* appName, const char* keyName, const char* defaultValue,
                              char* returnedString, DWORD size, const char* fileName) {
    const std::shared_ptr<const Profile> profile = ReadProfile(fileName);
    const Profile& sections = *profile;
    // A null section name lists every section name, and a null key lists the section's keys, both
    // in file order and in the same double-zero layout.
    if (appName == nullptr) {
        std::vector<std::string> names;
        for (const Section& section : sections) {
            names.push_back(section.name);
        }
        return CopyList(names, returnedString, size);
    }
    if (keyName == nullptr) {
        std::vector<std::string> keys;
        if (const Section* section = FindSection(sections, appName); section != nullptr) {
            for (const Entry& entry : section->entries) {
                keys.push_back(entry.key);
            }
        }
        return CopyList(keys, returnedString, size);
    }
    if (std::optional<std::string> value = FindValue(sections, appName, keyName)) {
        SetLastError(ERROR_SUCCESS);
        return CopyText(*value, returnedString, size);
    }
    // Only a single-value lookup sets the last error. Trailing spaces are cut from the default, so
    // "on  " is returned as "on".
    SetLastError(ERROR_FILE_NOT_FOUND);
    std::string_view fallback = defaultValue != nullptr ? defaultValue : "";
    const std::size_t end = fallback.find_last_not_of(' ');
    fallback = end == std::string_view::npos ? std::string_view() : fallback.substr(0, end + 1);
    return CopyText(fallback, returnedString, size);
}

UINT GetPrivateProfileInt(const char* appName, const char* keyName, INT defaultValue,
                          const char* fileName) {
    if (appName == nullptr || keyName == nullptr) {
        return static_cast<UINT>(defaultValue);
    }
    const std::optional<std::string> value = FindValue(*ReadProfile(fileName), appName, keyName);
    if (!value || value->empty()) {
        return static_cast<UINT>(defaultValue);
    }
    std::string_view text = *value;
    bool negative = false;
    // An optional sign is read, then leading digits up to the first other character: "12abc" gives
    // 12, and "abc" gives 0 rather than the default. A minus negates in unsigned arithmetic, so
    // "-1" returns 0xFFFFFFFF.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    UINT number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        number = number * 10 + static_cast<UINT>(c - '0');
    }
    return negative ? 0u - number : number;
}
