// An application registered for still-image events in the system tests, as the snapshot
// application would be one:
//   sti_recorder DIR WORD...   writes DIR/launch-PID: each of its arguments after DIR on a line
//                              of its own as "arg: WORD", then "root: $ORCA_SYSTEM_ROOT", then
//                              what the still-image API tells it: "launch: DEVICE EVENT",
//                              "devices: N", "notification: {GUID}" (or the failure's HRESULT).
// The file appears whole (written under another name, then renamed).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/kernel/rtl.h"
#include "platform/sti/still_image.h"

namespace {

std::string Hex(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::string name = "launch-" + std::to_string(::getpid());
    std::ofstream out(folder / (name + ".part"));
    for (int i = 2; i < argc; ++i) {
        out << "arg: " << argv[i] << "\n";
    }
    const char* root = std::getenv("ORCA_SYSTEM_ROOT");
    out << "root: " << (root != nullptr ? root : "") << "\n";

    sti::StillImage still;
    std::string device;
    std::string event;
    HRESULT result = still.GetSTILaunchInformation(&device, nullptr, &event);
    out << "launch: " << (SUCCEEDED(result) ? device + " " + event : Hex(result)) << "\n";
    std::vector<sti::StiDeviceInformation> devices;
    result = still.Initialize(nullptr, sti::STI_VERSION);
    if (SUCCEEDED(result)) {
        result = still.GetDeviceList(0, 0, &devices);
    }
    out << "devices: " << (SUCCEEDED(result) ? std::to_string(devices.size()) : Hex(result))
        << "\n";
    std::unique_ptr<sti::StiDevice> opened;
    sti::STINOTIFY notify;
    result = still.CreateDevice(device, sti::STI_DEVICE_CREATE_BOTH, &opened);
    if (SUCCEEDED(result)) {
        result = opened->GetLastNotificationData(&notify);
    }
    out << "notification: "
        << (SUCCEEDED(result) ? kernel::GuidToString(notify.guidNotificationCode) : Hex(result))
        << "\n";
    out.close();
    std::filesystem::rename(folder / (name + ".part"), folder / name);
    return 0;
}
