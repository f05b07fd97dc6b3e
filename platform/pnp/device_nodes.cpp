/*
 * Keeps a process-wide list of device nodes guarded by one mutex. A node's DevInst is its position
 * plus one, so numbers start at 1 and 0 never names a node. Looking up an instance ID matches it
 * case-insensitively and creates the node when it is missing, so a number once handed out keeps
 * naming the same ID. Presence is a counter raised on attach and lowered on removal, and
 * PresentDevices reports the nodes whose count is positive.
 */
#include "platform/pnp/device_nodes.h"

#include <mutex>

#include "platform/pnp/pnp.h"

namespace pnp::detail {
namespace {

struct Node {
    std::string instanceId;
    int present = 0;  // attachments that are not yet removed
};

std::mutex nodesMutex;
// Only appended to here, so every DevInst already issued stays valid.
std::vector<Node> nodes;  // DevInst is the index + 1

// Instance IDs are compared without regard to case, as the registry compares key names.
bool SameId(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // ASCII-only folding: 'a'..'z' minus 32 become 'A'..'Z', and every other byte is compared
        // as it is.
        auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
        if (upper(a[i]) != upper(b[i])) {
            return false;
        }
    }
    return true;
}

DWORD FindLocked(const std::string& instanceId) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (SameId(nodes[i].instanceId, instanceId)) {
            return static_cast<DWORD>(i + 1);
        }
    }
    nodes.push_back(Node{instanceId, 0});
    return static_cast<DWORD>(nodes.size());
}

}  // namespace

DWORD DevInstOf(const std::string& instanceId) {
    std::lock_guard lock(nodesMutex);
    return FindLocked(instanceId);
}

bool InstanceIdOf(DWORD devInst, std::string* instanceId) {
    std::lock_guard lock(nodesMutex);
    if (devInst == 0 || devInst > nodes.size()) {
        return false;
    }
    *instanceId = nodes[devInst - 1].instanceId;
    return true;
}

void SetPresent(const std::string& instanceId, bool present) {
    std::lock_guard lock(nodesMutex);
    // FindLocked creates the node when needed, so marking an unseen ID also assigns its number.
    Node& node = nodes[FindLocked(instanceId) - 1];
    if (present) {
        ++node.present;
    } else if (node.present > 0) {
        --node.present;
    }
}

std::vector<KnownDevice> PresentDevices() {
    std::lock_guard lock(nodesMutex);
    std::vector<KnownDevice> present;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i].present > 0) {
            present.push_back(KnownDevice{static_cast<DWORD>(i + 1), nodes[i].instanceId});
        }
    }
    return present;
}

}  // namespace pnp::detail

namespace pnp {

const char* const kClassRoot = "SYSTEM\\CurrentControlSet\\Control\\Class";

std::string InstanceKeyPath(const std::string& instanceId) {
    return "SYSTEM\\CurrentControlSet\\Enum\\" + instanceId;
}

}  // namespace pnp
