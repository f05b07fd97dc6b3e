#include "sim/bridge_registers.h"

namespace sim {

BridgeRegisters::BridgeRegisters(const CameraOptions& options) : sensor_(options) {
    values_[kChipIdRegister] = options.chipId;
    values_[kSensorRegister] = options.sensorType & 0x0F;
    // Register 0x12 starts at 0: the bridge sends each frame with its JPEG header until the host
    // sets bit 0 and puts the header in front itself.
}

std::uint8_t BridgeRegisters::Read(std::uint8_t index) const {
    if (index == kBusCommandRegister) {
        return sensor_.CommandState(values_[index]);
    }
    if (index == kGainReadbackRegister) {
        switch (values_[index]) {
            case kGainReadbackRed:
                return gainsInUse_[0];
            case kGainReadbackBlue:
                return gainsInUse_[2];
            default:
                break;
        }
    }
    return values_[index];
}

void BridgeRegisters::Write(std::uint8_t index, std::uint8_t value) {
    switch (index) {
        case kChipIdRegister:
            // Read-only identity.
            return;
        case kSensorRegister:
            // Only the size code is writable; the sensor type is wired.
            values_[index] = static_cast<std::uint8_t>((value & 0xF0) | (values_[index] & 0x0F));
            return;
        case kBusCommandRegister:
            sensor_.Command(values_, value);
            return;
        default:
            values_[index] = value;
            return;
    }
}

}  // namespace sim
