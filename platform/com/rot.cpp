/*
 * Implements a running object table shared between processes through a folder of files. Each
 * registration writes a file named by pid and cookie that holds the pid and the moniker's display
 * name, while the object and moniker pointers stay in an in-process table keyed by cookie. Listing
 * and IsRunning read the folder, so they see other processes' registrations, and they delete files
 * whose process has ended. GetObject and item-moniker binding look only in the in-process table,
 * so only this process's own objects can be bound. Revoke takes its entry out under the lock and
 * releases the references after it.
 */
#include "platform/com/rot.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/com/memory.h"
#include "platform/com/simple_object.h"
#include "platform/common/run_folder.h"
#include "platform/common/system_root.h"
#include "platform/kernel/rtl.h"

namespace fs = std::filesystem;

namespace com {
namespace {

struct Registration {
    IUnknown* object;
    IMoniker* moniker;
    std::u16string displayName;
    fs::path file;
};

struct Table {
    std::mutex mutex;
    // Cookies start at 1 and only grow, so 0 never names a registration and Register can leave it
    // on failure.
    DWORD nextCookie = 1;
    std::map<DWORD, Registration> entries;
};

Table& Registrations() {
    static Table table;
    return table;
}

// The folder is private to the root's user: registrations name the processes that run.
bool MakePrivateFolder(const fs::path& folder) {
    // Mode 0700 keeps a new folder to its owner; an existing path is accepted when it is a
    // directory.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
    }
    return fs::is_directory(folder);
}

fs::path RotFolder() {
    platform::SystemRoot();
    return platform::RunFolder() / "rot";
}

std::u16string DisplayName(IMoniker* moniker, HRESULT* result) {
    WCHAR* name = nullptr;
    *result = moniker->GetDisplayName(nullptr, nullptr, &name);
    if (FAILED(*result)) {
        return {};
    }
    std::u16string text(name);
    CoTaskMemFree(name);
    return text;
}

// Writes "<pid>\n<display name>" into a new file of its own, readable by its owner only.
bool WriteRegistrationFile(const fs::path& file, const std::u16string& displayName) {
    // O_EXCL makes creation fail when the file exists, which is why Register unlinks a leftover
    // one first.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    const std::string text = std::to_string(::getpid()) + "\n" + kernel::ToUtf8(displayName);
    // A short write counts as failure, and the partial file is removed.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) {
        ::unlink(file.c_str());
    }
    return written;
}

bool ProcessAlive(pid_t pid) {
    // Signal 0 only probes: EPERM means the process exists under another user, so it still counts
    // as alive.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

class RunningObjectTable final : public SimpleObject<IRunningObjectTable, IID_IRunningObjectTable> {
  public:
    RunningObjectTable() {}

    HRESULT Register(DWORD /*flags*/, IUnknown* object, IMoniker* moniker, DWORD* cookie) override {
        if (object == nullptr || moniker == nullptr || cookie == nullptr) {
            return E_INVALIDARG;
        }
        *cookie = 0;
        HRESULT named = S_OK;
        std::u16string displayName = DisplayName(moniker, &named);
        if (FAILED(named)) {
            return named;
        }
        const fs::path folder = RotFolder();
        // The parent run folder is made first, then its rot subfolder.
        if (!MakePrivateFolder(folder.parent_path()) || !MakePrivateFolder(folder)) {
            return E_ACCESSDENIED;
        }
        // IsRunning reads the folder, so a name that any live process already registered still
        // registers here but yields MK_S_MONIKERALREADYREGISTERED.
        const bool known = IsRunning(moniker) == S_OK;
        Table& table = Registrations();
        std::lock_guard lock(table.mutex);
        const DWORD assigned = table.nextCookie++;
        const fs::path file =
            folder / (std::to_string(::getpid()) + "." + std::to_string(assigned));
        // A file of this pid that the table does not hold was left by a dead process whose pid
        // this one reuses.
        ::unlink(file.c_str());
        if (!WriteRegistrationFile(file, displayName)) {
            return E_ACCESSDENIED;
        }
        // The table keeps these references until Revoke drops them.
        object->AddRef();
        moniker->AddRef();
        table.entries.emplace(assigned,
                              Registration{object, moniker, std::move(displayName), file});
        *cookie = assigned;
        return known ? MK_S_MONIKERALREADYREGISTERED : S_OK;
    }

    HRESULT Revoke(DWORD cookie) override {
        Registration gone;
        {
            Table& table = Registrations();
            std::lock_guard lock(table.mutex);
            const auto found = table.entries.find(cookie);
            if (found == table.entries.end()) {
                return E_INVALIDARG;
            }
            // Moved out of the map so that the releases can run after the lock is dropped.
            gone = std::move(found->second);
            table.entries.erase(found);
        }
        ::unlink(gone.file.c_str());
        // The object may be a graph whose last release does a lot: not under the lock.
        gone.moniker->Release();
        gone.object->Release();
        return S_OK;
    }

    HRESULT IsRunning(IMoniker* moniker) override {
        if (moniker == nullptr) {
            return E_INVALIDARG;
        }
        HRESULT named = S_OK;
        const std::string name = kernel::ToUtf8(DisplayName(moniker, &named));
        if (FAILED(named)) {
            return named;
        }
        for (const RunningObject& running : ListRunningObjects()) {
            if (running.displayName == name) {
                return S_OK;
            }
        }
        return S_FALSE;
    }

    HRESULT GetObject(IMoniker* moniker, IUnknown** object) override {
        if (moniker == nullptr || object == nullptr) {
            return E_INVALIDARG;
        }
        HRESULT named = S_OK;
        const std::u16string name = DisplayName(moniker, &named);
        if (FAILED(named)) {
            return named;
        }
        *object = FindRunningObject(name);
        return *object != nullptr ? S_OK : MK_E_UNAVAILABLE;
    }

    HRESULT EnumRunning(IEnumMoniker** monikers) override {
        if (monikers == nullptr) {
            return E_INVALIDARG;
        }
        *monikers = nullptr;
        std::vector<IMoniker*> named;
        for (const RunningObject& running : ListRunningObjects()) {
            IMoniker* moniker = nullptr;
            // Monikers are rebuilt from the stored names with an empty delimiter; binding one
            // finds only objects this process registered.
            if (SUCCEEDED(CreateItemMoniker(u"", kernel::ToUtf16(running.displayName).c_str(),
                                            &moniker))) {
                named.push_back(moniker);
            }
        }
        *monikers = CreateMonikerEnumerator(named);
        // The enumerator took its own reference to each moniker, so the ones from creation are
        // dropped here.
        for (IMoniker* moniker : named) {
            moniker->Release();
        }
        return S_OK;
    }
};

// Reads one registration file; false when it is not one.
bool ReadRegistrationFile(const fs::path& file, RunningObject* running) {
    std::ifstream in(file, std::ios::binary);
    std::string pid;
    // The first line must be 1 to 9 digits, which keeps stol within range.
    if (!std::getline(in, pid) || pid.empty() ||
        !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        pid.size() > 9) {
        return false;
    }
    running->pid = static_cast<pid_t>(std::stol(pid));
    // The rest of the file, newlines included, is the display name.
    running->displayName.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

}  // namespace

std::vector<RunningObject> ListRunningObjects() {
    struct Found {
        fs::file_time_type written;
        std::string name;
        RunningObject running;
    };
    std::vector<Found> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(RotFolder(), error)) {
        Found item;
        if (!entry.is_regular_file(error) || !ReadRegistrationFile(entry.path(), &item.running)) {
            continue;
        }
        // Listing deletes the file of a process that is gone, so stale entries disappear as they
        // are found.
        if (!ProcessAlive(item.running.pid)) {
            fs::remove(entry.path(), error);
            continue;
        }
        item.written = entry.last_write_time(error);
        item.name = entry.path().filename().string();
        found.push_back(std::move(item));
    }
    // Ordered by write time, with the file name breaking ties, so older registrations come first.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return a.written != b.written ? a.written < b.written : a.name < b.name;
    });
    std::vector<RunningObject> result;
    for (Found& item : found) {
        result.push_back(std::move(item.running));
    }
    return result;
}

IUnknown* FindRunningObject(const std::u16string& displayName) {
    Table& table = Registrations();
    std::lock_guard lock(table.mutex);
    // The map is ordered by cookie, so when several registrations share a name, the earliest one
    // wins.
    for (const auto& [cookie, registration] : table.entries) {
        if (registration.displayName == displayName) {
            // The reference is added under the lock, so the object stays alive even if another
            // thread revokes it; the caller must release it.
            registration.object->AddRef();
            return registration.object;
        }
    }
    return nullptr;
}

}  // namespace com

// Each call creates a new table object, but they all share the one process-wide registration table
// and folder.
HRESULT GetRunningObjectTable(DWORD /*reserved*/, IRunningObjectTable** table) {
    if (table == nullptr) {
        return E_POINTER;
    }
    *table = new com::RunningObjectTable();
    return S_OK;
}
