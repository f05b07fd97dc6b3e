/*
 * Implements the kernel view's handle handling and argument checks. A kernel key handle wraps a
 * token from the open-key table: NewKernelHandle adds a table entry and then the handle,
 * LookupKernelKey goes from a handle back to its entry, and CloseKernelKey removes the entry when
 * the handle is closed. ResolveObjectName turns OBJECT_ATTRIBUTES into a start key, an epoch and a
 * list of names, starting either from the machine root for an absolute name or from an open kernel
 * handle for a relative one.
 */
#include "platform/registry/kernel_keys.h"

#include <string>

#include "platform/kernel/fault.h"
#include "platform/kernel/irql.h"
#include "platform/registry/key_path.h"

namespace registry::detail {
namespace {

// Close callback given to kernel::CreateHandle. The handle's object is the token from AddOpenKey,
// so closing the handle drops that entry from the kernel view of the table.
void CloseKernelKey(PVOID object) {
    RemoveOpenKey(reinterpret_cast<KeyToken>(object), KeyView::Kernel);
}

}  // namespace

NTSTATUS CheckPassiveLevel(const char* routine) {
    if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
        return STATUS_SUCCESS;
    }
    kernel::ReportFault(std::string(routine) + " called at IRQL " +
                        std::to_string(KeGetCurrentIrql()) +
                        "; the registry is reached at PASSIVE_LEVEL only");
    return STATUS_UNSUCCESSFUL;
}

NTSTATUS LookupKernelKey(HANDLE handle, OpenKey* key) {
    if (handle == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    PVOID object = kernel::LookupHandle(handle, ObjectKind::Key);
    // A handle of another object kind, or a token the open-key table no longer holds under the
    // kernel view, both come out as STATUS_INVALID_HANDLE.
    if (object == nullptr ||
        !FindOpenKey(reinterpret_cast<KeyToken>(object), KeyView::Kernel, key)) {
        return STATUS_INVALID_HANDLE;
    }
    return STATUS_SUCCESS;
}

NTSTATUS NewKernelHandle(KeyId id, ACCESS_MASK access, Epoch epoch, HANDLE* handle) {
    KeyToken token = AddOpenKey(OpenKey{id, access, epoch, KeyView::Kernel});
    HANDLE created =
        kernel::CreateHandle(reinterpret_cast<PVOID>(token), ObjectKind::Key, CloseKernelKey);
    // CloseKernelKey only runs for a handle that was created, so when creation fails the table
    // entry just added is removed here; otherwise it would stay in the table for good.
    if (created == nullptr) {
        RemoveOpenKey(token, KeyView::Kernel);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *handle = created;
    return STATUS_SUCCESS;
}

NTSTATUS StringArgument(const UNICODE_STRING* string, std::u16string_view* text) {
    // Length counts bytes of UTF-16 text, so it must be even; a length of 6 gives a view of 3 code
    // units. A zero length is accepted even with a null Buffer and gives the empty view.
    if (string == nullptr || string->Length % 2 != 0 ||
        (string->Length != 0 && string->Buffer == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    *text = string->Length == 0 ? std::u16string_view()
                                : std::u16string_view(string->Buffer, string->Length / 2);
    return STATUS_SUCCESS;
}

NTSTATUS ResolveObjectName(const OBJECT_ATTRIBUTES* attributes, KeyTarget* target) {
    if (attributes == nullptr || attributes->Length != sizeof(OBJECT_ATTRIBUTES)) {
        return STATUS_INVALID_PARAMETER;
    }
    // This is checked before StringArgument so that a missing or odd-length name gives
    // STATUS_OBJECT_NAME_INVALID rather than STATUS_INVALID_PARAMETER.
    if (attributes->ObjectName == nullptr || attributes->ObjectName->Length % 2 != 0) {
        return STATUS_OBJECT_NAME_INVALID;
    }
    std::u16string_view name;
    NTSTATUS status = StringArgument(attributes->ObjectName, &name);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Without a root handle, the name must be absolute under \Registry\Machine; it is followed
    // from kMachineRoot and any epoch is accepted. With a root handle, the name is relative to
    // that handle's key and bound to the handle's epoch.
    if (attributes->RootDirectory == nullptr) {
        target->start = kMachineRoot;
        target->epoch = kAnyEpoch;
        return SplitMachinePath(name, &target->names);
    }
    OpenKey root{};
    status = LookupKernelKey(attributes->RootDirectory, &root);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    target->start = root.id;
    target->epoch = root.epoch;
    return SplitRelativePath(name, &target->names);
}

}  // namespace registry::detail
