#include "platform/streamclass/remote/event_relay.h"

#include "platform/streamclass/remote/protocol.h"

namespace streamclass::remote {

namespace {

// How often the relay looks whether it is to stop while no signal comes.
constexpr ULONG kStopCheckMs = 100;

}  // namespace

EventRelay::EventRelay(std::unique_ptr<KsEvent> event, std::uint32_t handle,
                       std::shared_ptr<ipc::Channel> channel)
    : event_(std::move(event)), handle_(handle), channel_(std::move(channel)) {
    relay_ = std::thread([this] { Relay(); });
}

EventRelay::~EventRelay() {
    stopping_ = true;
    event_->Disable();
    relay_.join();
}

void EventRelay::Relay() {
    while (!stopping_) {
        const NTSTATUS status = event_->Wait(kStopCheckMs);
        if (status == STATUS_TIMEOUT) {
            continue;
        }
        // A disabled event ends without a word: the client asked for it.
        if (stopping_) {
            return;
        }
        ipc::Writer signalled(kEventSignalled, 0);
        signalled.U32(handle_).U32(static_cast<std::uint32_t>(status));
        channel_->Send(signalled.Message());
        if (status != STATUS_SUCCESS) {
            return;  // the device is gone: no signal follows
        }
    }
}

}  // namespace streamclass::remote
