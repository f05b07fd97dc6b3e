/*
 * Keeps one process-wide table of open keys, each reached by the token that AddOpenKey returns.
 * Each function holds the table's mutex for its whole body, so any thread may add, find, remove or
 * count keys. Finding and removing both require the stored view to match, so a token opened in one
 * view is refused in the other. Each new token is 4 above the last, so the first is 4, then 8, 12
 * and so on.
 */
#include "platform/registry/open_keys.h"

#include <mutex>
#include <unordered_map>

namespace registry::detail {
namespace {

// Handle values are multiples of 4, as on the platform; the predefined HKEYs sit at 0x80000000 and
// above (sign-extended), far beyond anything this counter reaches.
constexpr KeyToken kTokenStep = 4;

struct OpenKeyTable {
    std::mutex mutex;
    std::unordered_map<KeyToken, OpenKey> keys;
    // The most recent token handed out; AddOpenKey raises it before each insert.
    KeyToken last = 0;
};

OpenKeyTable& Table() {
    // A function-local static, built on first use.
    static OpenKeyTable table;
    return table;
}

}  // namespace

KeyToken AddOpenKey(const OpenKey& key) {
    OpenKeyTable& table = Table();
    std::lock_guard lock(table.mutex);
    table.last += kTokenStep;
    table.keys.emplace(table.last, key);
    return table.last;
}

bool FindOpenKey(KeyToken token, KeyView view, OpenKey* key) {
    OpenKeyTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto found = table.keys.find(token);
    // A token that is open only in the other view counts as not open here.
    if (found == table.keys.end() || found->second.view != view) {
        return false;
    }
    *key = found->second;
    return true;
}

bool RemoveOpenKey(KeyToken token, KeyView view) {
    OpenKeyTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto found = table.keys.find(token);
    if (found == table.keys.end() || found->second.view != view) {
        return false;
    }
    table.keys.erase(found);
    return true;
}

std::size_t OpenKeyCount(KeyView view) {
    OpenKeyTable& table = Table();
    std::lock_guard lock(table.mutex);
    std::size_t count = 0;
    // Walks every open key, so the cost grows with the number of keys open in either view.
    for (const auto& entry : table.keys) {
        count += entry.second.view == view ? 1 : 0;
    }
    return count;
}

}  // namespace registry::detail
