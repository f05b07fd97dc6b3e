#include "platform/streamclass/remote/notification_relay.h"

#include "platform/kernel/pnp_notification.h"
#include "platform/kernel/rtl.h"
#include "platform/streamclass/remote/protocol.h"

namespace streamclass::remote {

NotificationRelay::NotificationRelay(std::uint32_t handle, std::shared_ptr<ipc::Channel> channel)
    : handle_(handle), channel_(std::move(channel)) {}

NTSTATUS NotificationRelay::Register(const GUID& interfaceClass, std::uint32_t handle,
                                     std::shared_ptr<ipc::Channel> channel,
                                     std::unique_ptr<NotificationRelay>* relay) {
    std::unique_ptr<NotificationRelay> made(new NotificationRelay(handle, std::move(channel)));
    GUID wanted = interfaceClass;
    const NTSTATUS status =
        IoRegisterPlugPlayNotification(EventCategoryDeviceInterfaceChange, 0, &wanted, nullptr,
                                       Changed, made.get(), &made->entry_);
    if (NT_SUCCESS(status)) {
        *relay = std::move(made);
    }
    return status;
}

NotificationRelay::~NotificationRelay() {
    IoUnregisterPlugPlayNotification(entry_);
}

// On the thread that changed the interface: the removal reaches the client before the
// completions of the reads the removal ends, which follow it on the same socket.
NTSTATUS NotificationRelay::Changed(PVOID notificationStructure, PVOID context) {
    const auto& change = *static_cast<DEVICE_INTERFACE_CHANGE_NOTIFICATION*>(notificationStructure);
    const auto* relay = static_cast<NotificationRelay*>(context);
    ipc::Writer message(
        change.Event == GUID_DEVICE_INTERFACE_ARRIVAL ? kDeviceArrival : kDeviceRemoval, 0);
    message.U32(relay->handle_)
        .Text(kernel::ToUtf8(*change.SymbolicLinkName))
        .Guid(change.InterfaceClassGuid);
    relay->channel_->Send(message.Message());  // a client already gone hears nothing more
    return STATUS_SUCCESS;
}

}  // namespace streamclass::remote
