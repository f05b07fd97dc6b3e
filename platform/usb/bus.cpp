/*
 * Forwards every call of the public Bus to a detail::BusCore that it owns, which keeps the bus's
 * thread, state and request handling out of bus.h. The constructor makes the core, and each method
 * passes its arguments through unchanged, so all ordering and locking rules are BusCore's.
 */
#include "platform/usb/bus.h"

#include "platform/usb/bus_core.h"

namespace usb {

Bus::Bus() : core_(std::make_unique<detail::BusCore>()) {}
// Defined here rather than in bus.h because unique_ptr needs BusCore to be a complete type to
// delete it, and only this file includes bus_core.h.
Bus::~Bus() = default;
DRIVER_OBJECT* Bus::DriverObject() const {
    return core_->driver();
}
DEVICE_OBJECT* Bus::Attach(std::shared_ptr<Device> device, ULONG port) {
    return core_->Attach(std::move(device), port);
}
ULONG Bus::PortNumber(DEVICE_OBJECT* pdo) const {
    return core_->PortNumber(pdo);
}
void Bus::Detach(DEVICE_OBJECT* pdo) {
    core_->Detach(pdo);
}
void Bus::Remove(DEVICE_OBJECT* pdo) {
    core_->Remove(pdo);
}
void Bus::SetPortEnabled(DEVICE_OBJECT* pdo, bool enabled) {
    core_->SetPortEnabled(pdo, enabled);
}
bool Bus::IsPortEnabled(DEVICE_OBJECT* pdo) const {
    return core_->IsPortEnabled(pdo);
}
DEVICE_POWER_STATE Bus::LastDevicePowerState(DEVICE_OBJECT* pdo) const {
    return core_->LastDevicePowerState(pdo);
}
void Bus::SetControlCompletion(ControlCompletion mode) {
    core_->SetControlCompletion(mode);
}
void Bus::SetIsoPacing(IsoPacing pacing) {
    core_->SetIsoPacing(pacing);
}
ULONG Bus::CurrentFrame() const {
    return core_->CurrentFrame();
}
void Bus::WaitIdle() {
    core_->WaitIdle();
}
ULONG Bus::PendingIrps(DEVICE_OBJECT* pdo) const {
    return core_->PendingIrps(pdo);
}
ULONG Bus::BadStartFrames() const {
    return core_->BadStartFrames();
}

}  // namespace usb
