/*
 * Keeps one process-wide handle table that maps numeric handles to an object, its kind and a close
 * routine. CreateHandle adds entries, LookupHandle resolves them only for the matching kind, and
 * ZwClose removes one and runs its close routine; one mutex guards the map.
 */
#include "platform/kernel/object.h"

#include <mutex>
#include <unordered_map>

namespace {

struct HandleEntry {
    PVOID object;
    ObjectKind kind;
    kernel::CloseRoutine close;
};

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<ULONG_PTR, HandleEntry> entries;
    // Advanced by 4 before each use, so the first handle is 0x80000004 and no value is handed out
    // twice.
    ULONG_PTR next = 0x80000000;  // kernel handles have the top bit of the low word set
};

HandleTable& Table() {
    // Allocated once and never deleted, so handles can still be closed during static destruction.
    static HandleTable* table = new HandleTable;
    return *table;
}

}  // namespace

namespace kernel {

HANDLE CreateHandle(PVOID object, ObjectKind kind, CloseRoutine close) {
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    table.next += 4;
    table.entries.emplace(table.next, HandleEntry{object, kind, close});
    return reinterpret_cast<HANDLE>(table.next);
}

PVOID LookupHandle(HANDLE handle, ObjectKind kind) {
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.entries.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == table.entries.end() || it->second.kind != kind) {
        return nullptr;
    }
    return it->second.object;
}

ULONG OpenHandleCount() {
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    return static_cast<ULONG>(table.entries.size());
}

}  // namespace kernel

NTSTATUS ZwClose(HANDLE handle) {
    HandleTable& table = Table();
    HandleEntry entry{};
    {
        std::lock_guard lock(table.mutex);
        auto it = table.entries.find(reinterpret_cast<ULONG_PTR>(handle));
        if (it == table.entries.end()) {
            return STATUS_INVALID_HANDLE;
        }
        entry = it->second;
        table.entries.erase(it);
    }
    // The close routine runs after the mutex is released, so it may itself create or close
    // handles.
    if (entry.close != nullptr) {
        entry.close(entry.object);
    }
    return STATUS_SUCCESS;
}
