/*
 * Keeps a process-wide list of class IDs and their creation functions behind one mutex, so
 * registration and lookup may come from any thread. Lookup is a linear scan.
 */
#include "platform/com/builtin_classes.h"

#include <mutex>
#include <utility>
#include <vector>

namespace com {
namespace {

struct Table {
    std::mutex mutex;
    std::vector<std::pair<CLSID, CreateFunction>> classes;
};

Table& Classes() {
    // A function-local static, built on first use by either call.
    static Table table;
    return table;
}

}  // namespace

void RegisterBuiltInClass(const CLSID& clsid, CreateFunction create) {
    Table& table = Classes();
    std::lock_guard lock(table.mutex);
    for (auto& entry : table.classes) {
        if (entry.first == clsid) {
            entry.second = create;
            return;
        }
    }
    table.classes.emplace_back(clsid, create);
}

CreateFunction FindBuiltInClass(const CLSID& clsid) {
    Table& table = Classes();
    std::lock_guard lock(table.mutex);
    for (const auto& entry : table.classes) {
        if (entry.first == clsid) {
            return entry.second;
        }
    }
    return nullptr;
}

}  // namespace com
