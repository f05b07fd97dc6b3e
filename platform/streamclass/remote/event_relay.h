// An event a client of the device host enabled: a thread waits for each signal and passes it
// on to the client, until the event is disabled or the device goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/ipc/channel.h"
#include "platform/streamclass/client.h"

namespace streamclass::remote {

class EventRelay {
  public:
    EventRelay(std::unique_ptr<KsEvent> event, std::uint32_t handle,
               std::shared_ptr<ipc::Channel> channel);
    // Disables the event and waits for the relay to end.
    ~EventRelay();
    EventRelay(const EventRelay&) = delete;
    EventRelay& operator=(const EventRelay&) = delete;

  private:
    void Relay();

    std::unique_ptr<KsEvent> event_;
    const std::uint32_t handle_;
    const std::shared_ptr<ipc::Channel> channel_;
    std::atomic<bool> stopping_{false};
    std::thread relay_;
};

}  // namespace streamclass::remote
