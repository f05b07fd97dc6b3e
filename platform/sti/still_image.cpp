/*
 * Implements the still-image client object. In Initialize, StillImage connects to the stream-class
 * host over a socket, then asks it for the image interfaces and turns them into device records
 * through the registry. Device calls need a successful Initialize: GetDeviceList checks `host_`,
 * and Find, CreateDevice, GetDeviceInfo and EnableHwNotifications all reach the host through Find
 * and GetDeviceList first. StiDevice objects are made with `host_` and the device's internal name.
 * Host statuses become HRESULTs through HresultFromStatus. Launch information is read from the
 * process's own arguments.
 */
#include "platform/sti/still_image.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/kernel/rtl.h"
#include "platform/sti/command_line.h"
#include "platform/sti/registration.h"
#include "platform/sti/sti_class.h"
#include "platform/streamclass/remote/host_client.h"
#include "platform/common/run_folder.h"

namespace sti {

namespace {

// This process's arguments, after the program's name.
std::vector<std::string> OwnArguments() {
    // /proc/self/cmdline holds NUL-terminated arguments. A trailing NUL ends the loop without
    // adding an empty word, while an empty argument in the middle still becomes an empty word.
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> words;
    for (std::size_t start = 0; start < all.size();) {
        const std::size_t end = std::min(all.find('\0', start), all.size());
        words.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    if (!words.empty()) {
        // The first word is the program itself, which ParseLaunchArguments does not need.
        words.erase(words.begin());
    }
    return words;
}

}  // namespace

HRESULT HresultFromStatus(NTSTATUS status) {
    switch (status) {
        // These statuses map to still-image errors the client can act on. Note that a missing host
        // object and an unsupported call both read as the service not being active.
        case STATUS_SUCCESS:
            return S_OK;
        case STATUS_NOT_FOUND:
            return STIERR_INVALID_DEVICE_NAME;
        case STATUS_NO_MORE_ENTRIES:
            return STIERR_NOEVENTS;
        case STATUS_OBJECT_NAME_NOT_FOUND:
        case STATUS_NOT_SUPPORTED:
            return STIERR_SERVICE_NOT_ACTIVE;
        default:
            // Success statuses other than STATUS_SUCCESS also map to S_OK. Every failure not
            // listed above is wrapped with HRESULT_FROM_NT.
            return NT_SUCCESS(status) ? S_OK : HRESULT_FROM_NT(status);
    }
}

HRESULT StiDevice::GetLastNotificationData(STINOTIFY* notify) {
    if (notify == nullptr) {
        return STIERR_INVALID_PARAM;
    }
    GUID event{};
    std::vector<std::uint8_t> data;
    const NTSTATUS status = host_->LastStillNotification(name_, &event, &data);
    if (!NT_SUCCESS(status)) {
        return HresultFromStatus(status);
    }
    *notify = STINOTIFY{};
    notify->guidNotificationCode = event;
    if (!data.empty()) {
        std::memcpy(notify->abNotificationData, data.data(),
                    std::min(data.size(), sizeof notify->abNotificationData));
    }
    return S_OK;
}

StillImage::StillImage() : StillImage(platform::SocketPath()) {}

StillImage::StillImage(std::filesystem::path socket) : socket_(std::move(socket)) {}

StillImage::~StillImage() = default;

HRESULT StillImage::Initialize(void* /*instance*/, DWORD version) {
    // Only the Unicode flag may differ from STI_VERSION_REAL. Anything else is answered as an old
    // version.
    if ((version & ~STI_VERSION_FLAG_UNICODE) != STI_VERSION_REAL) {
        return STIERR_OLD_VERSION;
    }
    std::unique_ptr<streamclass::remote::HostClient> client;
    const NTSTATUS status = streamclass::remote::HostClient::Connect(socket_, &client);
    if (!NT_SUCCESS(status)) {
        return HresultFromStatus(status);
    }
    // `host_` is replaced only on success, so a failed Initialize leaves any earlier connection in
    // place.
    host_ = std::move(client);
    return S_OK;
}

HRESULT StillImage::GetDeviceList(DWORD type, DWORD /*flags*/,
                                  std::vector<StiDeviceInformation>* devices) {
    if (devices == nullptr) {
        return STIERR_INVALID_PARAM;
    }
    if (host_ == nullptr) {
        return STIERR_NOT_INITIALIZED;
    }
    std::vector<streamclass::remote::InterfaceEntry> interfaces;
    const NTSTATUS status = host_->ListInterfaces(GUID_DEVINTERFACE_IMAGE, &interfaces);
    if (!NT_SUCCESS(status)) {
        return HresultFromStatus(status);
    }
    std::vector<std::string> paths;
    for (const auto& entry : interfaces) {
        paths.push_back(entry.path);
    }
    // The host's enabled image interfaces select which registry devices are listed.
    std::vector<StiDeviceInformation> listed = ListStillImageDevices(paths);
    // ListStillImageDevices never sets deviceType, so each record keeps
    // StiDeviceTypeStreamingVideo. Asking for any other type yields an empty list.
    if (type != StiDeviceTypeDefault) {
        std::erase_if(listed, [type](const auto& device) { return device.deviceType != type; });
    }
    *devices = std::move(listed);
    return S_OK;
}

HRESULT StillImage::Find(const std::string& deviceName, StiDeviceInformation* information) {
    std::vector<StiDeviceInformation> devices;
    const HRESULT result = GetDeviceList(StiDeviceTypeDefault, 0, &devices);
    if (FAILED(result)) {
        return result;
    }
    for (StiDeviceInformation& device : devices) {
        // Internal names are compared without regard to case.
        if (::strcasecmp(device.internalName.c_str(), deviceName.c_str()) == 0) {
            *information = std::move(device);
            return S_OK;
        }
    }
    return STIERR_INVALID_DEVICE_NAME;
}

HRESULT StillImage::CreateDevice(const std::string& deviceName, DWORD mode,
                                 std::unique_ptr<StiDevice>* device) {
    // `mode` must be nonzero and use only STI_DEVICE_CREATE_BOTH bits.
    if (device == nullptr || mode == 0 || (mode & ~STI_DEVICE_CREATE_BOTH) != 0) {
        return STIERR_INVALID_PARAM;
    }
    StiDeviceInformation information;
    const HRESULT result = Find(deviceName, &information);
    if (SUCCEEDED(result)) {
        // `*device` is left untouched when the name is not found.
        device->reset(new StiDevice(host_, information.internalName, mode));
    }
    return result;
}

HRESULT StillImage::GetDeviceInfo(const std::string& deviceName,
                                  StiDeviceInformation* information) {
    if (information == nullptr) {
        return STIERR_INVALID_PARAM;
    }
    return Find(deviceName, information);
}

HRESULT StillImage::EnableHwNotifications(const std::string& deviceName, BOOL enable) {
    StiDeviceInformation information;
    const HRESULT result = Find(deviceName, &information);
    if (FAILED(result)) {
        return result;
    }
    // Any nonzero BOOL enables notifications. They are enabled by the internal name the registry
    // gave, not by the caller's spelling of it.
    return HresultFromStatus(
        host_->EnableStillNotifications(information.internalName, enable != FALSE));
}

HRESULT StillImage::GetSTILaunchInformation(std::string* deviceName, DWORD* eventCode,
                                            std::string* eventName) {
    return GetSTILaunchInformation(OwnArguments(), deviceName, eventCode, eventName);
}

// This form takes the arguments as a parameter, so launch information can be read from any
// argument list, not only this process's own.
HRESULT StillImage::GetSTILaunchInformation(const std::vector<std::string>& arguments,
                                            std::string* deviceName, DWORD* eventCode,
                                            std::string* eventName) {
    if (deviceName == nullptr || eventName == nullptr) {
        return STIERR_INVALID_PARAM;
    }
    const std::optional<LaunchInformation> launch = ParseLaunchArguments(arguments);
    if (!launch) {
        // No launch words, an empty device name or an event that is not a GUID all give
        // STIERR_GENERIC.
        return STIERR_GENERIC;
    }
    *deviceName = launch->deviceName;
    *eventName = kernel::GuidToString(launch->event);
    if (eventCode != nullptr) {
        *eventCode = 0;
    }
    return S_OK;
}

HRESULT StillImage::RegisterLaunchApplication(const std::string& name,
                                              const std::string& commandLine) {
    // ERROR_SUCCESS becomes S_OK, and every other registry answer becomes its HRESULT_FROM_WIN32
    // form.
    return HRESULT_FROM_WIN32(sti::RegisterLaunchApplication(name, commandLine));
}

HRESULT StillImage::UnregisterLaunchApplication(const std::string& name) {
    return HRESULT_FROM_WIN32(sti::UnregisterLaunchApplication(name));
}

}  // namespace sti
