// A client's registration for device notifications: the kernel's Plug and Play notification of
// device interface changes, passed on to the client as each change is made.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/ipc/channel.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"

namespace streamclass::remote {

class NotificationRelay {
  public:
    // Registers for the interfaces of `interfaceClass` (every class when it is zero); each
    // change goes to the client as kDeviceArrival or kDeviceRemoval under `handle`.
    static NTSTATUS Register(const GUID& interfaceClass, std::uint32_t handle,
                             std::shared_ptr<ipc::Channel> channel,
                             std::unique_ptr<NotificationRelay>* relay);
    // Unregisters: once it returns, nothing more is sent for this registration.
    ~NotificationRelay();
    NotificationRelay(const NotificationRelay&) = delete;
    NotificationRelay& operator=(const NotificationRelay&) = delete;

  private:
    NotificationRelay(std::uint32_t handle, std::shared_ptr<ipc::Channel> channel);
    static NTSTATUS Changed(PVOID notificationStructure, PVOID context);

    const std::uint32_t handle_;
    const std::shared_ptr<ipc::Channel> channel_;
    PVOID entry_ = nullptr;
};

}  // namespace streamclass::remote
