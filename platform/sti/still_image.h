// The still-image API as applications call it: the still-image object, its device list, a
// device object and the launch information. It talks to the still-image service in the device
// host of the system root (ORCA_SYSTEM_ROOT, else the default root) over the host's socket and
// reads the registry; the device list is built as the service builds it (device_list.h).
// Results are HRESULTs; failures leave the outputs untouched.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/hresult.h"
#include "platform/registry/winerror.h"
#include "platform/sti/device_list.h"

namespace streamclass::remote {
class HostClient;
}

namespace sti {

constexpr DWORD STI_VERSION_REAL = 0x00000002;
constexpr DWORD STI_VERSION_FLAG_UNICODE = 0x01000000;
constexpr DWORD STI_VERSION = STI_VERSION_REAL | STI_VERSION_FLAG_UNICODE;

// CreateDevice modes.
constexpr DWORD STI_DEVICE_CREATE_STATUS = 0x00000001;
constexpr DWORD STI_DEVICE_CREATE_DATA = 0x00000002;
constexpr DWORD STI_DEVICE_CREATE_BOTH = 0x00000003;

constexpr std::size_t STI_MAX_NOTIFICATION_DATA = 64;

constexpr LONG ERROR_NOT_READY = 21;
constexpr LONG ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr LONG ERROR_OLD_WIN_VERSION = 1150;
constexpr HRESULT STIERR_GENERIC = E_FAIL;
constexpr HRESULT STIERR_INVALID_PARAM = E_INVALIDARG;
constexpr HRESULT STIERR_NOT_INITIALIZED = HRESULT_FROM_WIN32(ERROR_NOT_READY);
constexpr HRESULT STIERR_INVALID_DEVICE_NAME = HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
constexpr HRESULT STIERR_NOEVENTS = HRESULT_FROM_WIN32(ERROR_NO_MORE_ITEMS);
constexpr HRESULT STIERR_OLD_VERSION = HRESULT_FROM_WIN32(ERROR_OLD_WIN_VERSION);
// No device host (and so no still-image service) runs for the system root.
constexpr HRESULT STIERR_SERVICE_NOT_ACTIVE = HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE);

struct STINOTIFY {
    DWORD dwSize = sizeof(STINOTIFY);
    GUID guidNotificationCode{};
    BYTE abNotificationData[STI_MAX_NOTIFICATION_DATA] = {};
};

// One device opened by CreateDevice.
class StiDevice {
  public:
    // The device's last event as the service saw it: STIERR_NOEVENTS when there was none.
    HRESULT GetLastNotificationData(STINOTIFY* notify);
    const std::string& InternalName() const { return name_; }
    DWORD Mode() const { return mode_; }

  private:
    friend class StillImage;
    StiDevice(std::shared_ptr<streamclass::remote::HostClient> host, std::string name, DWORD mode)
        : host_(std::move(host)), name_(std::move(name)), mode_(mode) {}
    std::shared_ptr<streamclass::remote::HostClient> host_;
    std::string name_;
    DWORD mode_;
};

class StillImage {
  public:
    // The device host of the system root.
    StillImage();
    // The device host listening at `socket`.
    explicit StillImage(std::filesystem::path socket);
    ~StillImage();
    StillImage(const StillImage&) = delete;
    StillImage& operator=(const StillImage&) = delete;

    // Connects to the service: STIERR_OLD_VERSION for a version other than STI_VERSION_REAL
    // (with or without the Unicode flag), STIERR_SERVICE_NOT_ACTIVE when no host runs. Every
    // other call but the registration ones and GetSTILaunchInformation needs it first
    // (STIERR_NOT_INITIALIZED).
    HRESULT Initialize(void* instance, DWORD version);

    // The still-image devices, of `type` only unless it is StiDeviceTypeDefault. `flags` is
    // not used.
    HRESULT GetDeviceList(DWORD type, DWORD flags, std::vector<StiDeviceInformation>* devices);
    // STIERR_INVALID_DEVICE_NAME for a name that is no device of the list,
    // STIERR_INVALID_PARAM for a mode that is none of STI_DEVICE_CREATE_*.
    HRESULT CreateDevice(const std::string& deviceName, DWORD mode,
                         std::unique_ptr<StiDevice>* device);
    HRESULT GetDeviceInfo(const std::string& deviceName, StiDeviceInformation* information);
    // Whether the service acts on the device's events (it does until told otherwise).
    HRESULT EnableHwNotifications(const std::string& deviceName, BOOL enable);

    // The device and event this program was started for, from its command line: S_OK, or
    // STIERR_GENERIC when it was not started for an event. The event is named by its GUID
    // ("{...}"); `eventCode` (may be null) is always 0.
    HRESULT GetSTILaunchInformation(std::string* deviceName, DWORD* eventCode,
                                    std::string* eventName);
    static HRESULT GetSTILaunchInformation(const std::vector<std::string>& arguments,
                                           std::string* deviceName, DWORD* eventCode,
                                           std::string* eventName);

    // The application registry (registration.h), as HRESULTs.
    HRESULT RegisterLaunchApplication(const std::string& name, const std::string& commandLine);
    HRESULT UnregisterLaunchApplication(const std::string& name);

  private:
    HRESULT Find(const std::string& deviceName, StiDeviceInformation* information);

    std::filesystem::path socket_;
    std::shared_ptr<streamclass::remote::HostClient> host_;
};

// What a status of the service's answers means to an application.
HRESULT HresultFromStatus(NTSTATUS status);

}  // namespace sti
