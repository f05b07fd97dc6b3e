// What the package's own tools ask of the camera beyond its filter: the driver's state, the
// camera's registers, the user settings as the driver keeps them, the loops' last report. A
// camera in the tool's own process answers from the driver's context (LocalCamera); a camera in a
// device host answers the same questions through the host (RemoteCamera), which serves them with
// a LocalCamera of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "driver/camera/loop_report.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"
#include "platform/streamclass/remote/server_session.h"

struct CameraContext;

namespace streamclass::remote {
class HostClient;
}

namespace devhost {

struct CameraFacts {
    UCHAR chipId = 0;
    UCHAR sensorId = 0;
    UCHAR moduleCode = 0;
    std::string sensorName;  // the configuration's name, empty when the sensor has none
    ULONG configState = 0;   // kBlockLoaded, kSettingsLoaded
    ULONG notificationCounter = 0;
};

class CameraSide {
  public:
    virtual ~CameraSide() = default;
    virtual NTSTATUS Facts(CameraFacts* facts) = 0;
    // Reads (`read`) or writes one camera register.
    virtual NTSTATUS AccessRegister(UCHAR reg, UCHAR* value, bool read) = 0;
    // Sets user setting `index` to `*set` when given (as the property set does), else finishes
    // the configuration as a property read would; `value` receives the setting's value after.
    virtual NTSTATUS UserSetting(ULONG index, std::optional<ULONG> set, ULONG* value) = 0;
    virtual NTSTATUS Loops(LoopReport* report) = 0;
};

class LocalCamera final : public CameraSide {
  public:
    explicit LocalCamera(CameraContext* context) : context_(context) {}
    NTSTATUS Facts(CameraFacts* facts) override;
    NTSTATUS AccessRegister(UCHAR reg, UCHAR* value, bool read) override;
    NTSTATUS UserSetting(ULONG index, std::optional<ULONG> set, ULONG* value) override;
    NTSTATUS Loops(LoopReport* report) override;

  private:
    CameraContext* const context_;
};

class RemoteCamera final : public CameraSide {
  public:
    explicit RemoteCamera(streamclass::remote::HostClient& client) : client_(client) {}
    NTSTATUS Facts(CameraFacts* facts) override;
    NTSTATUS AccessRegister(UCHAR reg, UCHAR* value, bool read) override;
    NTSTATUS UserSetting(ULONG index, std::optional<ULONG> set, ULONG* value) override;
    NTSTATUS Loops(LoopReport* report) override;

  private:
    streamclass::remote::HostClient& client_;
};

// Where the camera's property data names a buffer of the caller's by its address (the tuning
// record's reply buffer), for a host that serves other processes.
std::optional<streamclass::remote::DeviceDirectory::CallerBuffer> CameraCallerBuffer(
    const KSPROPERTY& property, std::span<const std::uint8_t> data);

// The host's side of a RemoteCamera request: decodes it, asks `camera` (null: no camera is
// plugged in) and encodes the answer. False when the request is malformed.
bool ServeCameraRequest(CameraSide* camera, std::span<const std::uint8_t> request, NTSTATUS* status,
                        std::vector<std::uint8_t>* reply);

}  // namespace devhost
