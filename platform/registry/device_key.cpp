// IoOpenDeviceRegistryKey: the registry keys of a device, found from its device node.
#include <string>

#include "platform/kernel/rtl.h"
#include "platform/registry/kernel_keys.h"
#include "platform/registry/key_path.h"
#include "platform/registry/key_tree.h"
#include "platform/registry/zw.h"

using namespace registry::detail;

// Opens either the device's hardware parameters key or its driver key, resolved from the device
// node against the machine root.
NTSTATUS IoOpenDeviceRegistryKey(DEVICE_OBJECT* deviceObject, ULONG devInstKeyType,
                                 ACCESS_MASK desiredAccess, HANDLE* devInstRegKey) {
    if (NTSTATUS level = CheckPassiveLevel("IoOpenDeviceRegistryKey"); !NT_SUCCESS(level)) {
        return level;
    }
    if (deviceObject == nullptr || devInstRegKey == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const DEVICE_NODE* node = deviceObject->DeviceNode;
    if (node == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    std::string path;
    bool create = false;
    // For the device key, an empty instance ID means the node has no instance key to open.
    if (devInstKeyType == PLUGPLAY_REGKEY_DEVICE) {
        if (node->instanceId.empty()) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        // The hardware key's "Device Parameters" is made on first use, as the platform does.
        path = "SYSTEM\\CurrentControlSet\\Enum\\" + node->instanceId + "\\Device Parameters";
        create = true;
    } else if (devInstKeyType == PLUGPLAY_REGKEY_DRIVER) {
        // Only installation makes a driver key: a device that was never installed has none.
        if (node->driverKeyName.empty()) {
            return STATUS_OBJECT_NAME_NOT_FOUND;
        }
        // driverKeyName is relative to the class root, for example "{class GUID}\NNNN".
        path = "SYSTEM\\CurrentControlSet\\Control\\Class\\" + node->driverKeyName;
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    std::vector<std::u16string> names;
    NTSTATUS status = SplitRelativePath(kernel::ToUtf16(path), &names);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KeyId key = 0;
    Epoch epoch = kAnyEpoch;
    // Records the transaction's epoch so that the handle made afterwards is tied to the state it
    // was resolved in.
    auto find = [&](Transaction& transaction) {
        epoch = transaction.epoch;
        if (!create) {
            return FindPath(transaction.db, kMachineRoot, names, &key);
        }
        bool created = false;
        return CreatePath(transaction.db, kMachineRoot, names, true, &key, &created);
    };
    // A write transaction is used only when the path may have to be created; a lookup needs only a
    // read.
    status = create ? WriteTransaction(kAnyEpoch, find) : ReadTransaction(kAnyEpoch, find);
    // A missing intermediate key and a missing final key both come back as
    // STATUS_OBJECT_NAME_NOT_FOUND.
    if (status == STATUS_OBJECT_PATH_NOT_FOUND) {
        status = STATUS_OBJECT_NAME_NOT_FOUND;
    }
    return NT_SUCCESS(status) ? NewKernelHandle(key, desiredAccess, epoch, devInstRegKey) : status;
}
