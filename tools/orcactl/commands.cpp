#include "tools/orcactl/commands.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "driver/framework/register_access.h"
#include "platform/common/system_root.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/status_text.h"
#include "platform/registry/winerror.h"
#include "platform/streamclass/ksmedia.h"
#include "platform/streamclass/remote/host_client.h"
#include "platform/common/run_folder.h"
#include "platform/dshow/ksproxy/device_access.h"
#include "tools/host/camera_host.h"
#include "tools/orcactl/commands_install.h"
#include "tools/orcactl/commands_registry.h"
#include "tools/orcactl/controls_command.h"
#include "tools/orcactl/devices_command.h"
#include "tools/orcactl/ext_command.h"
#include "tools/orcactl/grab_command.h"
#include "tools/orcactl/graphs_command.h"
#include "tools/orcactl/host_commands.h"
#include "tools/orcactl/output.h"
#include "tools/orcactl/property_commands.h"
#include "tools/orcactl/regsvr_command.h"
#include "tools/orcactl/sensor_commands.h"
#include "tools/orcactl/sti_commands.h"
#include "tools/orcactl/store_checks.h"
#include "tools/orcactl/stream_command.h"
#include "tools/orcactl/video_inputs.h"

namespace orcactl {
namespace {

// `stream --button-at N` holds the camera's button down for this many frames.
constexpr std::uint32_t kButtonHeldFrames = 3;
// The private item that loads and saves the user settings, and its value that saves them.
constexpr std::uint32_t kItemSettingsStore = 21;
constexpr std::uint32_t kSaveSettings = 1;

std::string Hex(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02X", value);
    return text;
}

const char* SubtypeName(const GUID& subtype) {
    if (subtype == KSDATAFORMAT_SUBTYPE_RGB24) {
        return "RGB24";
    }
    if (subtype == KSDATAFORMAT_SUBTYPE_MJPG) {
        return "MJPG";
    }
    if (subtype == KSDATAFORMAT_SUBTYPE_RGB565) {
        return "RGB565";
    }
    if (subtype == KSDATAFORMAT_SUBTYPE_UYVY) {
        return "UYVY";
    }
    return "unknown";
}

struct PinFormat {
    const char* subtype;
    LONG width;
    LONG height;
    LONGLONG frameInterval;  // 100 ns units
};

// The frame interval a client gets with this range: its AvgTimePerFrame within the interval
// range the pin offers, as the driver settles it when the client asks for the format.
LONGLONG FrameInterval(const KS_DATARANGE_VIDEO& range) {
    return std::clamp(
        range.VideoInfoHeader.AvgTimePerFrame, range.ConfigCaps.MinFrameInterval,
        std::max(range.ConfigCaps.MinFrameInterval, range.ConfigCaps.MaxFrameInterval));
}

// "640x480 30 fps", "7.5 fps": frames per second to two decimals, trailing zeros dropped.
std::string SizeAndRate(const PinFormat& format) {
    std::string text = std::to_string(format.width) + "x" + std::to_string(format.height);
    if (format.frameInterval <= 0) {
        return text;
    }
    char rate[32];
    std::snprintf(rate, sizeof(rate), "%.2f", 1e7 / static_cast<double>(format.frameInterval));
    std::string fps = rate;
    fps.erase(fps.find_last_not_of('0') + 1);
    if (fps.back() == '.') {
        fps.pop_back();
    }
    return text + " " + fps + " fps";
}

// The formats a pin offers, as a client sees them through the filter.
bool ReadPinFormats(streamclass::KsFilter& filter, ULONG pin, std::vector<PinFormat>* formats,
                    std::string* error) {
    std::vector<std::vector<std::uint8_t>> ranges;
    const NTSTATUS status = filter.PinDataRanges(pin, &ranges);
    if (!NT_SUCCESS(status)) {
        *error = "cannot read the formats of pin " + std::to_string(pin) + ": " +
                 kernel::StatusText(status);
        return false;
    }
    for (const auto& bytes : ranges) {
        if (bytes.size() < sizeof(KS_DATARANGE_VIDEO)) {
            continue;  // not a video range
        }
        KS_DATARANGE_VIDEO range;
        std::memcpy(&range, bytes.data(), sizeof(range));
        formats->push_back(PinFormat{
            SubtypeName(range.DataRange.SubFormat), range.VideoInfoHeader.bmiHeader.biWidth,
            range.VideoInfoHeader.bmiHeader.biHeight, FrameInterval(range)});
    }
    return true;
}

sim::CameraOptions OptionsOf(const Arguments& arguments) {
    sim::CameraOptions options;
    options.sensorType = arguments.sensorType;
    options.chipId = arguments.chipId;
    options.variant = arguments.variant;
    return options;
}

// Whether the command goes to a device host running for the root (unless --no-host).
bool ThroughHost(const Arguments& arguments) {
    return !arguments.noHost && platform::RunningHost().has_value();
}

// The camera a command works on: the device host's when one runs for the root, else one plugged
// in here for the command.
class Session {
  public:
    Session(const Arguments& arguments, unsigned waitScale,
            StoreUse storeUse = StoreUse::kCameraStart)
        : arguments_(arguments), waitScale_(waitScale), storeUse_(storeUse) {}

    // Starts the camera, or connects to the host's; false (with the message printed) when
    // neither works.
    bool Start() {
        if (ThroughHost(arguments_)) {
            // The host's camera has started long ago; a write still needs a store that takes it.
            if (storeUse_ == StoreUse::kWrite && CheckStoreBefore(storeUse_) != 0) {
                return false;
            }
            return StartThroughHost();
        }
        // A store that cannot be used is named as such, before the camera is plugged in.
        if (CheckStoreBefore(storeUse_) != 0) {
            return false;
        }
        host_ = std::make_unique<host::CameraHost>(OptionsOf(arguments_));
        NTSTATUS status;
        {
            // Sensor detection and start-up wait for the camera by the clock.
            kernel::clock::ScopedTimeScale fastWaits(waitScale_);
            status = host_->Start();
        }
        ShowCoInstallerOutput(host_->LastInstall().coInstallerOutput);
        if (host_->LastInstall().error != ERROR_SUCCESS) {
            Fail("the camera could not be installed: " + host_->LastInstall().detail + ": " +
                 ErrorText(host_->LastInstall().error));
            return false;
        }
        if (!NT_SUCCESS(status)) {
            Fail("the camera did not start: " + kernel::StatusText(status));
            return false;
        }
        const NTSTATUS filterStatus = host_->OpenFilter(&filter_);
        if (!NT_SUCCESS(filterStatus)) {
            Fail("cannot open the camera's filter: " + kernel::StatusText(filterStatus));
            return false;
        }
        camera_ = std::make_unique<devhost::LocalCamera>(host_->Context());
        return true;
    }

    streamclass::KsFilter& Filter() { return *filter_; }
    devhost::CameraSide& Camera() { return *camera_; }
    // The camera in this process; null when it is the device host's.
    host::CameraHost* Local() { return host_.get(); }
    // The connection to the device host; null when the camera is in this process.
    streamclass::remote::HostClient* Client() { return client_.get(); }

  private:
    // Camera options given with a host: the host's camera answers as 'host start' made it, which
    // the user hears when it is not the camera the options ask for.
    void NoteOtherCamera() {
        const Arguments defaults;
        const bool sensorGiven = arguments_.sensorType != defaults.sensorType;
        const bool chipGiven = arguments_.chipId != defaults.chipId;
        if (!sensorGiven && !chipGiven && arguments_.variant.empty()) {
            return;
        }
        devhost::CameraFacts facts;
        if (!NT_SUCCESS(camera_->Facts(&facts))) {
            return;  // nothing to compare with: the command's own request will say why
        }
        if ((!sensorGiven || facts.sensorId == arguments_.sensorType) &&
            (!chipGiven || facts.chipId == arguments_.chipId) &&
            (arguments_.variant.empty() ||
             strcasecmp(arguments_.variant.c_str(), facts.sensorName.c_str()) == 0)) {
            return;
        }
        std::cerr << "orcactl: the device host's camera answers (sensor type "
                  << unsigned{facts.sensorId} << ", chip " << Hex(facts.chipId)
                  << ", as 'host start' made it); --no-host starts a camera of these options "
                     "here\n";
    }

    // The first capture device the host offers.
    bool StartThroughHost() {
        const NTSTATUS connected =
            streamclass::remote::HostClient::Connect(platform::SocketPath(), &client_);
        if (!NT_SUCCESS(connected)) {
            Fail("cannot reach the device host of '" + platform::SystemRootPath().string() +
                 "': " + kernel::StatusText(connected) + " (--no-host starts a camera here)");
            return false;
        }
        std::vector<streamclass::remote::InterfaceEntry> interfaces;
        NTSTATUS status = client_->ListInterfaces(KSCATEGORY_CAPTURE, &interfaces);
        if (NT_SUCCESS(status) && interfaces.empty()) {
            status = STATUS_NO_SUCH_DEVICE;
        }
        if (NT_SUCCESS(status)) {
            status = client_->OpenFilter(interfaces.front().path, &filter_);
        }
        if (!NT_SUCCESS(status)) {
            Fail("the device host offers no camera to open: " + kernel::StatusText(status));
            return false;
        }
        camera_ = std::make_unique<devhost::RemoteCamera>(*client_);
        NoteOtherCamera();
        return true;
    }

    const Arguments& arguments_;
    unsigned waitScale_;
    StoreUse storeUse_;
    std::unique_ptr<host::CameraHost> host_;
    std::unique_ptr<streamclass::remote::HostClient> client_;
    std::unique_ptr<devhost::CameraSide> camera_;
    // Declared last: closed before the host or the connection it came from.
    std::unique_ptr<streamclass::KsFilter> filter_;
};

int Formats(Session& session, bool indented) {
    for (ULONG pin = 0; pin < session.Filter().PinCount(); ++pin) {
        std::vector<PinFormat> formats;
        std::string error;
        if (!ReadPinFormats(session.Filter(), pin, &formats, &error)) {
            return Fail(error);
        }
        if (indented) {
            std::cout << "pin " << pin << " (" << (pin == 0 ? "video capture" : "still")
                      << "): " << formats.size()
                      << (formats.size() == 1 ? " format\n" : " formats\n");
        }
        for (const PinFormat& format : formats) {
            if (indented) {
                std::cout << "  " << format.subtype << " " << SizeAndRate(format) << "\n";
            } else {
                std::cout << "pin " << pin << ": " << format.subtype << " " << SizeAndRate(format)
                          << "\n";
            }
        }
    }
    return 0;
}

int Info(Session& session) {
    devhost::CameraFacts facts;
    if (const NTSTATUS status = session.Camera().Facts(&facts); !NT_SUCCESS(status)) {
        return Fail("reading the driver's state failed: " + kernel::StatusText(status));
    }
    std::cout << "device: USB 3C5E:0752, simulated camera\n";
    std::cout << "chip id (register 0x06): " << Hex(facts.chipId) << "\n";
    std::cout << "sensor type (register 0x07, low nibble): " << unsigned{facts.sensorId} << "\n";
    PrintSensorInfo(std::cout, facts);
    return Formats(session, true);
}

int Register(Session& session, const std::vector<std::string>& command) {
    const bool read = command.size() == 3 && command[1] == "read";
    const bool write = command.size() == 4 && command[1] == "write";
    if (!read && !write) {
        return Fail("usage: orcactl reg read REG | orcactl reg write REG VALUE", kUsageError);
    }
    const auto reg = ParseNumber(command[2], 255);
    if (!reg) {
        return Fail(
            "register must be a number from " + RangeText(0, 255) + ", not " + Quoted(command[2]),
            kUsageError);
    }
    UCHAR value = 0;
    if (write) {
        const auto number = ParseNumber(command[3], 255);
        if (!number) {
            return Fail(
                "value must be a number from " + RangeText(0, 255) + ", not " + Quoted(command[3]),
                kUsageError);
        }
        value = static_cast<UCHAR>(*number);
    }
    if (!session.Start()) {
        return kFailure;
    }
    const NTSTATUS status = session.Camera().AccessRegister(static_cast<UCHAR>(*reg), &value, read);
    if (!NT_SUCCESS(status)) {
        return Fail(std::string(read ? "reading" : "writing") + " register " + Hex(*reg) +
                    " failed: " + kernel::StatusText(status));
    }
    if (read) {
        std::cout << "register " << Hex(*reg) << " = " << Hex(value) << "\n";
    }
    return 0;
}

// devices, grab and ext: a DirectShow program's view of the camera. The proxy reaches the device
// host's camera by default; a camera started here (--no-host, or no host runs) is reached in
// this process.
int DirectShowCommand(const Arguments& arguments, unsigned waitScale) {
    const std::vector<std::string>& command = arguments.command;
    const std::string& name = command.front();
    std::string problem;
    std::optional<GrabOptions> grab;
    std::optional<ExtRequest> ext;
    if (name == "grab" && !(grab = ParseGrabOptions(command, &problem))) {
        return Fail(problem, kUsageError);
    }
    if (name == "ext" && !(ext = ParseExtCommand(command, &problem))) {
        return Fail(problem, kUsageError);
    }
    if (name == "devices" && command.size() != 1) {
        return Fail("'devices' takes no operands", kUsageError);
    }
    // In this process a camera is started for the command; the device host's is reached
    // through the proxy alone, so that a host without a camera still answers `devices`.
    const bool throughHost = ThroughHost(arguments);
    std::optional<Session> session;
    std::unique_ptr<streamclass::remote::HostClient> client;
    if (!throughHost) {
        // The still pin's pictures are button presses: the counter is written.
        session.emplace(arguments, waitScale,
                        grab && grab->still ? StoreUse::kWrite : StoreUse::kCameraStart);
        if (!session->Start()) {
            return kFailure;
        }
    } else if (grab && grab->still) {
        if (const NTSTATUS status =
                streamclass::remote::HostClient::Connect(platform::SocketPath(), &client);
            !NT_SUCCESS(status)) {
            return Fail("cannot reach the device host of '" +
                        platform::SystemRootPath().string() + "': " + kernel::StatusText(status));
        }
    }
    struct AccessReset {
        ~AccessReset() { ksproxy::SetDeviceAccess(nullptr); }
    } accessReset;
    ksproxy::SetDeviceAccess(throughHost ? ksproxy::HostDevices() : ksproxy::InProcessDevices());
    const ComUse com;
    if (FAILED(com.Result())) {
        return Fail("COM did not start: " + HresultText(com.Result()));
    }
    if (name == "devices") {
        return DevicesCommand(command, std::cout);
    }
    if (ext) {
        return RunExtCommand(*ext, std::cout);
    }
    const PressButton press = [&session, &client](std::string* error) {
        if (session) {
            sim::VideoStream& stream = session->Local()->Camera().Stream();
            stream.HoldButtonDuring(stream.FramesPrepared(), kButtonHeldFrames);
            return true;
        }
        const NTSTATUS status = client->PressButton(kButtonHeldFrames);
        if (!NT_SUCCESS(status)) {
            *error = "the camera's button could not be pressed: " + kernel::StatusText(status);
            return false;
        }
        return true;
    };
    return RunGrab(*grab, press, std::cout);
}

int RunCommandOnRoot(const Arguments& arguments) {
    const std::vector<std::string>& command = arguments.command;
    const std::string& name = command.front();
    // Without a stream to keep in real time the whole command may run on the faster clock; a
    // stream speeds up only its start (Session::Start, RunStream).
    const unsigned waitScale = arguments.timeScale != 0 ? arguments.timeScale : 1;
    std::optional<kernel::clock::ScopedTimeScale> fastWaits;
    if (name != "stream") {
        fastWaits.emplace(waitScale);
    }
    if (name == "registry") {
        return RegistryDump(command);
    }
    if (name == "regsvr") {
        return RegsvrCommand(command, std::cout);
    }
    if (name == "graphs") {
        return GraphsCommand(command, std::cout);
    }
    if (name == "host") {
        return HostCommand(arguments);
    }
    if (name == "devices" || name == "grab" || name == "ext") {
        return DirectShowCommand(arguments, waitScale);
    }
    if (name == "sti") {
        return StiCommand(arguments);
    }
    if (name == "info" || name == "formats") {
        if (command.size() != 1) {
            return Fail(Quoted(name) + " takes no operands", kUsageError);
        }
        Session session(arguments, waitScale);
        if (!session.Start()) {
            return kFailure;
        }
        return name == "info" ? Info(session) : Formats(session, false);
    }
    if (name == "stream") {
        std::string problem;
        auto options = ParseStreamOptions({command.begin() + 1, command.end()}, &problem);
        if (!options) {
            return Fail(problem, kUsageError);
        }
        if (arguments.timeScale == 0 && options->fast) {
            options->waitScale = kFastTimeScale;  // fast mode is not about real time
        } else {
            options->waitScale = waitScale;
        }
        const bool throughHost = ThroughHost(arguments);
        if (throughHost && AnyFault(options->faults)) {
            return Fail("the fault options act on a camera in orcactl's own process: add --no-host",
                        kUsageError);
        }
        // The button counter is the stream's write; without a press the driver only resets it.
        Session session(arguments, options->waitScale,
                        options->buttonAt ? StoreUse::kWrite : StoreUse::kCameraStart);
        if (!session.Start()) {
            return kFailure;
        }
        if (host::CameraHost* local = session.Local()) {
            if (options->fast) {
                local->Bus().SetIsoPacing(usb::IsoPacing::AsFastAsConsumed);
                local->Camera().Stream().SetFramePeriod(0);
            }
            if (options->buttonAt) {
                local->Camera().Stream().HoldButtonDuring(*options->buttonAt, kButtonHeldFrames);
            }
            // The scene the camera films.
            if (std::string why;
                !ApplySceneOptions(local->Camera().Stream(), options->scene, &why)) {
                return Fail(why);
            }
        } else if (options->fast || SceneChosen(options->scene)) {
            std::cerr << "orcactl: the device host's camera keeps the pacing and scene "
                         "'host start' gave it; --no-host starts a camera with these here\n";
        }
        std::vector<DeliveredFrame> perFrame;
        if (options->scene.loops) {
            // With the video on stdout the lines go to stderr.
            std::ostream& lines = options->out == "-" ? std::cerr : std::cout;
            perFrame.push_back([&session, &lines](unsigned frame) {
                LoopReport report{};
                if (NT_SUCCESS(session.Camera().Loops(&report))) {
                    lines << FormatLoopLine(frame, report) << "\n";
                }
            });
        }
        if (session.Client() != nullptr && options->buttonAt) {
            // The host's camera has been sending since before this stream: the press goes out
            // when the stream has delivered that many frames.
            perFrame.push_back([&session, at = *options->buttonAt](unsigned frame) {
                if (frame == at) {
                    session.Client()->PressButton(kButtonHeldFrames);
                }
            });
        }
        DeliveredFrame delivered;
        if (!perFrame.empty()) {
            delivered = [perFrame](unsigned frame) {
                for (const DeliveredFrame& each : perFrame) {
                    each(frame);
                }
            };
        }
        WatchDriverWrites();
        const int code = RunStream(session.Local(), session.Filter(), *options, delivered);
        return options->buttonAt ? CheckButtonCounter(session.Camera(), code) : code;
    }
    if (name == "setting") {
        if (const auto problem = CheckSettingCommand(command)) {
            return Fail(*problem, kUsageError);
        }
        Session session(arguments, waitScale);
        if (!session.Start()) {
            return kFailure;
        }
        return RunSettingCommand(session.Camera(), command);
    }
    if (name == "prop" || name == "tune") {
        std::string problem;
        std::optional<PropCommand> prop;
        std::optional<TuneCommand> tune;
        if (name == "prop") {
            prop = ParsePropCommand(command, &problem);
        } else {
            tune = ParseTuneCommand(command, &problem);
        }
        if (!prop && !tune) {
            return Fail(problem, kUsageError);
        }
        const bool save =
            prop && prop->set && prop->item == kItemSettingsStore && prop->value == kSaveSettings;
        Session session(arguments, waitScale, save ? StoreUse::kWrite : StoreUse::kCameraStart);
        if (!session.Start()) {
            return kFailure;
        }
        if (save && session.Local() != nullptr) {
            // A driver in this process reports the writes it could not make.
            WatchDriverWrites();
            return ExplainFailedSave(*session.Local(),
                                     RunPropCommand(session.Filter(), *prop, std::cout));
        }
        return prop ? RunPropCommand(session.Filter(), *prop, std::cout)
                    : RunTuneCommand(session.Filter(), *tune, std::cout);
    }
    if (name == "controls") {
        if (command.size() != 1) {
            return Fail(Quoted(name) + " takes no operands", kUsageError);
        }
        Session session(arguments, waitScale);
        if (!session.Start()) {
            return kFailure;
        }
        return RunControls(session.Filter(), session.Camera(), std::cout);
    }
    if (name == "install" || name == "run-config") {
        if (const int code = CheckStoreBefore(StoreUse::kWrite); code != 0) {
            return code;
        }
        return name == "install" ? Install(arguments) : RunConfig(arguments);
    }
    if (name == "reg") {
        Session session(arguments, waitScale);
        return Register(session, command);
    }
    return Fail("unknown command " + Quoted(name) + " (see orcactl --help)", kUsageError);
}

}  // namespace

int RunCommand(const Arguments& arguments) {
    if (!arguments.root.empty()) {
        platform::SetSystemRoot(arguments.root);
    }
    bool newRoot = false;
    if (const int code = CheckSystemRoot(&newRoot); code != 0) {
        return code;
    }
    const int code = RunCommandOnRoot(arguments);
    if (newRoot) {
        NoteNewSystemRoot();
    }
    return code;
}

}  // namespace orcactl
