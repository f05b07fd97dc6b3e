/*
 * Control requests go through the camera in one way. Scripted faults are checked first. Standard
 * requests then go to the USB function and vendor requests to the bridge registers, and each
 * request ends up in the trace. The video stream's producer calls back into the camera twice: once
 * for each frame's size code and header setting, and once through ShapeFrame. ShapeFrame reads the
 * sensor's exposure and read direction and the bridge's colour registers, then stores the gains it
 * applied for the readback register. One mutex guards the registers, the function, the trace and
 * the fault counters. A request that drops the streaming interface from a nonzero setting to 0
 * stops the stream.
 */
#include "sim/camera.h"

#include "sim/descriptors.h"
#include "sim/vendor_requests.h"

namespace sim {
namespace {

// Bits 5 and 6 of bmRequestType give the request type; class requests (0x20) and the reserved type
// fall to the default case in Carry and are stalled.
constexpr std::uint8_t kRequestTypeMask = 0x60;
constexpr std::uint8_t kStandardRequest = 0x00;
constexpr std::uint8_t kVendorRequest = 0x40;

// A Stall, or any kind not listed, is recorded as Stalled.
ControlOutcome OutcomeOf(usb::ControlResult::Kind kind) {
    switch (kind) {
        case usb::ControlResult::Kind::Ok:
            return ControlOutcome::Accepted;
        case usb::ControlResult::Kind::NoBandwidth:
            return ControlOutcome::Refused;
        case usb::ControlResult::Kind::NoAnswer:
            return ControlOutcome::Unanswered;
        case usb::ControlResult::Kind::Stall:
            break;
    }
    return ControlOutcome::Stalled;
}

}  // namespace

Camera::Camera(CameraOptions options)
    : registers_(options), stream_([this] {
          std::lock_guard lock(mutex_);
          return FrameSettings{registers_.Peek(kSensorRegister),
                               (registers_.Peek(kJpegHeaderRegister) & 0x01) == 0};
      }) {
    stream_.SetPictureStage(
        [this](Picture& picture, const StageFrame& frame) { ShapeFrame(picture, frame); });
}

void Camera::ShapeFrame(Picture& picture, const StageFrame& frame) {
    // The sensor starts integrating a frame with the exposure it holds at that moment: an
    // exposure loaded later belongs to the frames after it.
    LightInputs inputs;
    inputs.light = frame.light;
    bool mirror = false;
    bool flip = false;
    {
        std::lock_guard lock(mutex_);
        const SensorBus& sensor = registers_.Sensor();
        // Sensors whose model has no read direction are never mirrored or flipped.
        if (const std::optional<ReadDirection>& direction = sensor.Model().direction) {
            const std::uint16_t readMode = sensor.SensorRegister(direction->reg);
            mirror = direction->Mirrored(readMode);
            flip = direction->Flipped(readMode);
        }
        inputs.layout = ExposureLayoutOf(sensor.Model().name);
        // Without a known exposure layout for the sensor, the exposure in `inputs` keeps its
        // default.
        if (inputs.layout != nullptr) {
            inputs.exposure = ReadExposure(
                *inputs.layout, [&sensor](std::uint8_t reg) { return sensor.SensorRegister(reg); });
        }
        inputs.bridge.gains = {registers_.Peek(kRedGainRegister),
                               registers_.Peek(kGreenGainRegister),
                               registers_.Peek(kBlueGainRegister)};
        inputs.bridge.balancesItself =
            (registers_.Peek(kColourControlRegister) & kBridgeBalancesBit) != 0;
        // Taking over, the bridge starts from the gains it finds on its first frame.
        if (inputs.bridge.balancesItself && balancedLastFrame_) {
            inputs.bridge.ownGains = registers_.GainsInUse();
        }
        // Updated under the same lock as the check above, so any frame made with bit 2 clear makes
        // the next balanced frame a fresh takeover.
        balancedLastFrame_ = inputs.bridge.balancesItself;
    }
    // Shaping runs without the lock, so control requests are not held up by picture work. The
    // gains it returns are the ones actually applied.
    const std::array<std::uint8_t, 3> applied = ShapePicture(picture, inputs);
    Reverse(picture, mirror, flip);
    // The lock is taken again only to publish the applied gains for the 0xA4 readback.
    std::lock_guard lock(mutex_);
    registers_.SetGainsInUse(applied);
}

usb::ControlResult Camera::Control(const usb::SetupPacket& setup, std::span<std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    ControlRecord record{setup, {}, ControlOutcome::Accepted};
    if (!setup.IsIn()) {
        // OUT data is copied before the request is carried out, so the record holds exactly what
        // the host sent.
        record.data.assign(data.begin(), data.end());
    }
    // Kept so that a request which ends streaming, such as selecting setting 0, stops the stream
    // while the lock is still held.
    const std::uint8_t setting = function_.alternateSetting();
    usb::ControlResult result = Carry(setup, data);
    if (setting != 0 && function_.alternateSetting() == 0) {
        stream_.Stop();
    }
    record.outcome = OutcomeOf(result.kind);
    if (setup.IsIn() && result.kind == usb::ControlResult::Kind::Ok) {
        // IN data is recorded only for accepted requests, and only the result.bytes that were
        // actually returned.
        record.data.assign(data.begin(), data.begin() + result.bytes);
    }
    trace_.push_back(std::move(record));
    return result;
}

usb::ControlResult Camera::Carry(const usb::SetupPacket& setup, std::span<std::uint8_t> data) {
    // Time-outs win over stalls. For example, TimeOutControls(2) then StallControls(1) leaves
    // requests 1 and 2 unanswered, stalls request 3 and carries out request 4. An unlimited
    // time-out leaves the counter alone.
    if (timeOutAll_ || timeOuts_ > 0) {
        timeOuts_ -= timeOuts_ > 0 ? 1 : 0;
        return usb::ControlResult::Silent();
    }
    if (stalls_ > 0) {
        --stalls_;
        return usb::ControlResult::Stalled();
    }
    switch (setup.bmRequestType & kRequestTypeMask) {
        case kStandardRequest:
            return function_.StandardRequest(setup, data);
        case kVendorRequest:
            return VendorRequest(registers_, setup, data);
        default:
            return usb::ControlResult::Stalled();
    }
}

usb::IsoPacketResult Camera::IsochronousIn(std::uint8_t endpointAddress, std::uint64_t busFrame,
                                           std::span<std::uint8_t> packet) {
    // Any other endpoint gets an empty, successful packet.
    if (endpointAddress != kVideoEndpoint) {
        return {0, USBD_STATUS_SUCCESS};
    }
    // Under the camera's lock, so that a packet never goes out after a control request ended
    // the stream. The packet is a copy of prepared bytes: control requests hardly wait.
    std::lock_guard lock(mutex_);
    // The stream gets the current alternate setting, so a packet matches the bandwidth the host
    // selected.
    return stream_.Packet(function_.alternateSetting(), busFrame, packet);
}

void Camera::IsochronousTransferStarting(std::uint8_t endpointAddress, std::uint64_t /*startFrame*/,
                                         std::uint32_t packets) {
    // Only the video endpoint's transfers reach the stream; the same holds in
    // AwaitIsochronousData.
    if (endpointAddress == kVideoEndpoint) {
        stream_.TransferStarting(packets);
    }
}

void Camera::AwaitIsochronousData(std::uint8_t endpointAddress, std::uint64_t startFrame,
                                  std::uint32_t packets) {
    if (endpointAddress == kVideoEndpoint) {
        stream_.AwaitFrame(startFrame, packets);
    }
}

std::uint8_t Camera::Configuration() const {
    std::lock_guard lock(mutex_);
    return function_.configuration();
}

std::uint8_t Camera::AlternateSetting() const {
    std::lock_guard lock(mutex_);
    return function_.alternateSetting();
}

void Camera::RefuseAlternateSetting(std::uint8_t setting) {
    std::lock_guard lock(mutex_);
    function_.Refuse(setting);
}

void Camera::RefuseAlternateSettings(std::initializer_list<std::uint8_t> settings) {
    std::lock_guard lock(mutex_);
    // Refusals add up; only AcceptAllAlternateSettings undoes them.
    for (std::uint8_t setting : settings) {
        function_.Refuse(setting);
    }
}

void Camera::AcceptAllAlternateSettings() {
    std::lock_guard lock(mutex_);
    function_.AcceptAll();
}

std::uint8_t Camera::PeekRegister(std::uint8_t index) const {
    std::lock_guard lock(mutex_);
    return registers_.Peek(index);
}

void Camera::PokeRegister(std::uint8_t index, std::uint8_t value) {
    std::lock_guard lock(mutex_);
    registers_.Poke(index, value);
}

std::vector<SensorAccess> Camera::SensorTrace() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can read it after the lock is released.
    return registers_.Sensor().Trace();
}

void Camera::ClearSensorTrace() {
    std::lock_guard lock(mutex_);
    registers_.Sensor().ClearTrace();
}

std::uint16_t Camera::PeekSensorRegister(std::uint8_t reg) const {
    std::lock_guard lock(mutex_);
    return registers_.Sensor().SensorRegister(reg);
}

std::string Camera::SensorName() const {
    std::lock_guard lock(mutex_);
    return registers_.Sensor().Model().name;
}

std::vector<ControlRecord> Camera::Trace() const {
    std::lock_guard lock(mutex_);
    return trace_;
}

void Camera::ClearTrace() {
    std::lock_guard lock(mutex_);
    trace_.clear();
}

void Camera::TimeOutControls(unsigned count) {
    std::lock_guard lock(mutex_);
    // Replaces any count still pending rather than adding to it.
    timeOuts_ = count;
}

void Camera::TimeOutAllControls() {
    std::lock_guard lock(mutex_);
    timeOutAll_ = true;
}

void Camera::StallControls(unsigned count) {
    std::lock_guard lock(mutex_);
    stalls_ = count;
}

// Clears the unlimited time-out as well as both counters.
void Camera::ClearControlFaults() {
    std::lock_guard lock(mutex_);
    timeOuts_ = 0;
    timeOutAll_ = false;
    stalls_ = 0;
}

}  // namespace sim
