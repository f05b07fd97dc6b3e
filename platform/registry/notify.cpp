// Change notification across processes. Every write counts itself, in its own transaction, in the
// change counters of the key it touched and of every key above it (key_tree.cpp). A watch records
// the counters of its key when it is armed and polls them; between polls it only asks SQLite
// whether anything at all was committed since, which costs next to nothing.
#include <algorithm>
#include <thread>

#include "platform/registry/key_tree.h"
#include "platform/registry/win32_keys.h"
#include "platform/registry/winreg.h"

using namespace registry::detail;

namespace registry {
namespace {

constexpr std::chrono::milliseconds kPollInterval{5};
constexpr DWORD kKnownFilters = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES |
                                REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;

}  // namespace

struct ChangeWatch::State {
    Win32Key key;
    KeyId id;
    bool subtree;
    DWORD filter;
    ChangeCounters seen;
    CommitStamp stamp;

    // Whether the counters show a change this watch is waiting for.
    bool Differs(const ChangeCounters& now) const {
        bool names = subtree ? now.treeNames != seen.treeNames : now.ownNames != seen.ownNames;
        bool values = subtree ? now.treeValues != seen.treeValues : now.ownValues != seen.ownValues;
        return ((filter & REG_NOTIFY_CHANGE_NAME) != 0 && names) ||
               ((filter & REG_NOTIFY_CHANGE_LAST_SET) != 0 && values);
    }
};

ChangeWatch::ChangeWatch(HKEY key, bool watchSubtree, DWORD notifyFilter)
    : state_(std::make_unique<State>()) {
    State& state = *state_;
    state.subtree = watchSubtree;
    state.filter = notifyFilter;
    status_ = (notifyFilter == 0 || (notifyFilter & ~kKnownFilters) != 0)
                  ? ERROR_INVALID_PARAMETER
                  : LookupHkey(key, &state.key);
    if (status_ == ERROR_SUCCESS && (state.key.access & KEY_NOTIFY) == 0) {
        status_ = ERROR_ACCESS_DENIED;
    }
    if (status_ != ERROR_SUCCESS) {
        return;
    }
    // The stamp is taken before the counters: a commit between the two then shows up as a new
    // stamp at the first poll instead of being hidden in both.
    NTSTATUS status = TakeCommitStamp(state.key.epoch, &state.stamp);
    if (NT_SUCCESS(status)) {
        status = ReadTransaction(state.key.epoch, [&](Transaction& transaction) {
            NTSTATUS found = KeyIdOf(transaction.db, state.key, &state.id);
            return NT_SUCCESS(found) ? ReadCounters(transaction.db, state.id, &state.seen) : found;
        });
    }
    status_ = Win32Error(status);
}

ChangeWatch::~ChangeWatch() = default;

bool ChangeWatch::Wait(std::chrono::milliseconds timeout) {
    if (status_ != ERROR_SUCCESS) {
        return false;
    }
    State& state = *state_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        CommitStamp stamp{};
        NTSTATUS status = TakeCommitStamp(state.key.epoch, &stamp);
        if (NT_SUCCESS(status) && stamp != state.stamp) {
            state.stamp = stamp;
            ChangeCounters now{};
            status = ReadTransaction(state.key.epoch, [&](Transaction& transaction) {
                return ReadCounters(transaction.db, state.id, &now);
            });
            if (status == STATUS_KEY_DELETED) {
                status_ = ERROR_KEY_DELETED;
                return true;
            }
            if (NT_SUCCESS(status) && state.Differs(now)) {
                state.seen = now;
                return true;
            }
        }
        if (!NT_SUCCESS(status)) {
            status_ = Win32Error(status);
            return false;
        }
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return false;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, kPollInterval));
    }
}

bool WaitForChange(HKEY key, bool watchSubtree, std::chrono::milliseconds timeout,
                   DWORD notifyFilter) {
    ChangeWatch watch(key, watchSubtree, notifyFilter);
    return watch.Wait(timeout);
}

}  // namespace registry

LONG RegNotifyChangeKeyValue(HKEY hKey, BOOL watchSubtree, DWORD notifyFilter, void* /*hEvent*/,
                             BOOL asynchronous) {
    if (asynchronous) {
        return ERROR_INVALID_PARAMETER;
    }
    registry::ChangeWatch watch(hKey, watchSubtree != FALSE, notifyFilter);
    while (watch.Status() == ERROR_SUCCESS) {
        if (watch.Wait(std::chrono::hours(1))) {
            return ERROR_SUCCESS;
        }
    }
    return watch.Status();
}
