/*
 * Implements the `orcactl host` verbs. Start checks the operands, forks and execs the device host
 * program that sits beside orcactl's own executable, and waits up to 60 s on a pipe for the host
 * to write exactly "ready\n". Any other text, or an early close, becomes the failure reason, and
 * the child is stopped. Every other verb first checks through platform::RunningHost that a host
 * runs for the system root, connects a HostClient to the root's socket path, makes one request and
 * prints the answer. All errors leave through Fail as one line.
 */
#include "tools/orcactl/host_commands.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>
#include <thread>

#include "platform/common/system_root.h"
#include "platform/kernel/status_text.h"
#include "platform/streamclass/ksmedia.h"
#include "platform/streamclass/remote/host_client.h"
#include "platform/common/run_folder.h"
#include "tools/orcactl/host_start_options.h"
#include "tools/orcactl/output.h"

namespace orcactl {

namespace {

// How long `host start` waits for the camera to come up, and `host stop` for the host to end.
constexpr auto kStartWait = std::chrono::seconds(60);
constexpr auto kStopWait = std::chrono::seconds(30);
// The frames `host button` holds the button down, as `stream --button-at` does.
constexpr std::uint32_t kButtonHeldFrames = 3;

// The system root path in single quotes, used in each message that names which root's host is
// meant.
std::string RootText() {
    return "'" + platform::SystemRootPath().string() + "'";
}

// The host program is looked for in the folder of the running orcactl executable, which
// /proc/self/exe names.
std::filesystem::path HostProgram() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return self.parent_path() / "orca-devhost";
}

// The last line the host wrote to its log, to say why it did not start.
std::string LastLogLine() {
    // Reads the whole log and keeps its last non-empty line. If the log cannot be opened, the
    // first getline fails and the result is empty.
    std::ifstream log(platform::LogPath());
    std::string line;
    std::string last;
    while (std::getline(log, line)) {
        if (!line.empty()) {
            last = line;
        }
    }
    return last;
}

int Start(const Arguments& arguments) {
    // The camera's scene and pacing are checked here, so that a mistake is told before anything
    // starts; the host is handed the same operands.
    const std::vector<std::string> operands(arguments.command.begin() + 2, arguments.command.end());
    SceneOptions scene;
    bool fast = false;
    if (std::string error; !ParseHostCameraOptions(operands, &scene, &fast, &error)) {
        return Fail(error, kUsageError);
    }
    // Only one host may run for a root, so a second start is refused before anything is created.
    if (const auto pid = platform::RunningHost(); pid.has_value()) {
        return Fail("a device host already runs for " + RootText() + " (pid " +
                    std::to_string(*pid) + ")");
    }
    const std::filesystem::path program = HostProgram();
    // Checking X_OK here gives a plain message; otherwise the child would fail its exec and exit
    // with 127.
    if (::access(program.c_str(), X_OK) != 0) {
        return Fail("cannot find the device host program '" + program.string() + "'");
    }
    const std::filesystem::path run = platform::RunFolder();
    ::mkdir(run.c_str(), 0700);
    int ready[2];
    // O_CLOEXEC keeps both ends out of the exec'd host by default. In the child, only the write
    // end has the flag cleared.
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        return Fail("cannot start the device host: no pipe");
    }
    // Example result: "orca-devhost --root R --sensor S --chip C [--variant V] [--time-scale T] --
    // OPERANDS"; the bracketed flags are added below only when they are set.
    std::vector<std::string> words = {program.string(),
                                      "--root",
                                      platform::SystemRootPath().string(),
                                      "--sensor",
                                      std::to_string(arguments.sensorType),
                                      "--chip",
                                      std::to_string(arguments.chipId)};
    if (!arguments.variant.empty()) {
        words.insert(words.end(), {"--variant", arguments.variant});
    }
    // A time scale of 0 is not passed at all, so the host keeps its own default.
    if (arguments.timeScale != 0) {
        words.insert(words.end(), {"--time-scale", std::to_string(arguments.timeScale)});
    }
    // The scene operands follow "--", so they stay apart from the flags this command sets itself.
    words.emplace_back("--");
    words.insert(words.end(), operands.begin(), operands.end());
    // Everything the child needs is made before the fork: between fork and exec it may only
    // make system calls, not allocate (another thread may hold the allocator's lock).
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // The host learns which descriptor number is the write end of the pipe from this variable.
    std::string readyVariable = "ORCA_DEVHOST_READY_FD=" + std::to_string(ready[1]);
    std::vector<char*> environment;
    // Copies the environment but drops any inherited ORCA_DEVHOST_READY_FD entry (rfind at
    // position 0 is a prefix test). The host therefore sees only the value set here.
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::string_view(*variable).rfind("ORCA_DEVHOST_READY_FD=", 0) != 0) {
            environment.push_back(*variable);
        }
    }
    environment.push_back(readyVariable.data());
    environment.push_back(nullptr);
    const std::string log = platform::LogPath().string();
    // The log path, argv and environment already exist at this point, so the child below makes
    // only system calls.
    const pid_t child = ::fork();
    if (child < 0) {
        return Fail("cannot start the device host: fork failed");
    }
    if (child == 0) {
        // The host outlives this command: its own session, no terminal, its output in its log.
        ::setsid();
        // If /dev/null or the log cannot be opened, the child exits 127. Its write end then
        // closes, the parent reads end-of-file, and the reason falls back to the log's last line.
        const int null = ::open("/dev/null", O_RDONLY);
        const int output = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (null < 0 || output < 0) {
            ::_exit(127);
        }
        ::dup2(null, 0);
        ::dup2(output, 1);
        ::dup2(output, 2);
        ::fcntl(ready[1], F_SETFD, 0);  // the one descriptor the host inherits
        ::execve(argv[0], argv.data(), environment.data());
        ::_exit(127);
    }
    ::close(ready[1]);
    // Collects everything the host writes on the pipe until it closes the pipe or the deadline
    // passes.
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + kStartWait;
    for (;;) {
        // The remaining time is recomputed on every round, so several partial reads together still
        // wait at most kStartWait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{ready[0], POLLIN, 0};
        // A poll timeout or error ends the wait. A closed write end makes poll return with
        // POLLHUP, and the read below then returns 0.
        if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[256];
        const ssize_t got = ::read(ready[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        said.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(ready[0]);
    // Only the exact text "ready\n" counts as success; anything else the host wrote is its reason
    // for failing.
    if (said == "ready\n") {
        std::cout << "device host started for " << RootText() << " (pid " << child << ")\n";
        return 0;
    }
    int status = 0;
    // WNOHANG returns 0 while the child still runs; it is then terminated and reaped. A child that
    // has already exited is reaped by this call itself.
    if (::waitpid(child, &status, WNOHANG) == 0) {
        ::kill(child, SIGTERM);
        ::waitpid(child, &status, 0);
    }
    // Trailing newlines are stripped so that the reason fits on Fail's single line.
    while (!said.empty() && said.back() == '\n') {
        said.pop_back();
    }
    return Fail("the device host did not start: " + (said.empty() ? LastLogLine() : said));
}

// A connection to the running host; an error message when there is none.
std::unique_ptr<streamclass::remote::HostClient> Connect(std::string* error) {
    // The RunningHost check comes first, so with no host the user gets the hint to start one
    // rather than a socket error.
    if (!HostRunning(error)) {
        return nullptr;
    }
    std::unique_ptr<streamclass::remote::HostClient> client;
    const NTSTATUS status =
        streamclass::remote::HostClient::Connect(platform::SocketPath(), &client);
    if (!NT_SUCCESS(status)) {
        *error =
            "cannot reach the device host of " + RootText() + ": " + kernel::StatusText(status);
        return nullptr;
    }
    return client;
}

int Stop() {
    std::string error;
    const std::unique_ptr<streamclass::remote::HostClient> client = Connect(&error);
    if (client == nullptr) {
        return Fail(error);
    }
    // StopHost only asks the host to stop; the loop below waits until RunningHost no longer finds
    // it, polling every 20 ms.
    const NTSTATUS status = client->StopHost();
    if (!NT_SUCCESS(status)) {
        return Fail("the device host did not take the stop: " + kernel::StatusText(status));
    }
    const auto deadline = std::chrono::steady_clock::now() + kStopWait;
    while (platform::RunningHost().has_value()) {
        if (std::chrono::steady_clock::now() > deadline) {
            // kStopWait.count() is in seconds, so the message reads "after 30 s".
            return Fail("the device host has not ended after " + std::to_string(kStopWait.count()) +
                        " s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::cout << "device host stopped\n";
    return 0;
}

int Status() {
    std::string error;
    const std::unique_ptr<streamclass::remote::HostClient> client = Connect(&error);
    if (client == nullptr) {
        return Fail(error);
    }
    std::string text;
    // The host composes the status text; it is printed unchanged under a header naming the root.
    const NTSTATUS status = client->HostStatus(&text);
    if (!NT_SUCCESS(status)) {
        return Fail("the device host did not answer: " + kernel::StatusText(status));
    }
    std::cout << "device host of " << RootText() << "\n" << text;
    return 0;
}

int Button() {
    std::string error;
    const std::unique_ptr<streamclass::remote::HostClient> client = Connect(&error);
    if (client == nullptr) {
        return Fail(error);
    }
    // Holds the button for kButtonHeldFrames (3) frames, the same as `stream --button-at`.
    const NTSTATUS status = client->PressButton(kButtonHeldFrames);
    if (!NT_SUCCESS(status)) {
        return Fail("the button could not be pressed: " + kernel::StatusText(status));
    }
    std::cout << "button pressed for " << kButtonHeldFrames << " frames\n";
    return 0;
}

// `host unplug` and `host plug`: the simulated camera pulled out while clients may use it, and
// put back.
int UnplugOrPlug(bool plug) {
    std::string error;
    const std::unique_ptr<streamclass::remote::HostClient> client = Connect(&error);
    if (client == nullptr) {
        return Fail(error);
    }
    const NTSTATUS status = plug ? client->PlugCamera() : client->UnplugCamera();
    // The two "already in that state" statuses are tested before the generic check, each only for
    // its own verb, so that they get plain messages instead of status text.
    if (status == STATUS_DEVICE_NOT_CONNECTED && !plug) {
        return Fail("the camera is not plugged in");
    }
    if (status == STATUS_DEVICE_ALREADY_ATTACHED && plug) {
        return Fail("the camera is already plugged in");
    }
    if (!NT_SUCCESS(status)) {
        return Fail(
            std::string(plug ? "the camera did not start: " : "the camera's removal failed: ") +
            kernel::StatusText(status));
    }
    std::cout << (plug ? "camera plugged in and started\n" : "camera unplugged\n");
    return 0;
}

// Maps the known class GUIDs to short words; any other GUID prints as "other".
const char* ClassName(const GUID& interfaceClass) {
    if (interfaceClass == KSCATEGORY_CAPTURE) {
        return "capture";
    }
    if (interfaceClass == KSCATEGORY_VIDEO) {
        return "video";
    }
    if (interfaceClass == PINNAME_VIDEO_STILL) {
        return "still";
    }
    return "other";
}

// The device interfaces of every class the host's camera registered.
int Interfaces() {
    std::string error;
    const std::unique_ptr<streamclass::remote::HostClient> client = Connect(&error);
    if (client == nullptr) {
        return Fail(error);
    }
    std::vector<streamclass::remote::InterfaceEntry> list;
    const NTSTATUS status = client->ListInterfaces(GUID{}, &list);
    if (!NT_SUCCESS(status)) {
        return Fail("the device host did not answer: " + kernel::StatusText(status));
    }
    for (const auto& entry : list) {
        // Each line reads "CLASS  PATH", followed by "  NAME" when the interface has a friendly
        // name.
        std::cout << ClassName(entry.interfaceClass) << "  " << entry.path;
        if (!entry.friendlyName.empty()) {
            std::cout << "  " << entry.friendlyName;
        }
        std::cout << "\n";
    }
    return 0;
}

}  // namespace

// Only looks for a running host's process through platform::RunningHost; it does not connect to
// it.
bool HostRunning(std::string* error) {
    if (!platform::RunningHost().has_value()) {
        *error = "no device host runs for " + RootText() + " (start one with 'orcactl host start')";
        return false;
    }
    return true;
}

// Dispatches on command[1]. "start" accepts trailing operands, every other verb requires exactly
// two words, and anything else returns the usage text with kUsageError (2).
int HostCommand(const Arguments& arguments) {
    const std::vector<std::string>& command = arguments.command;
    const std::string verb = command.size() >= 2 ? command[1] : std::string();
    if (verb == "start") {
        return Start(arguments);
    }
    if (command.size() == 2 && verb == "stop") {
        return Stop();
    }
    if (command.size() == 2 && verb == "status") {
        return Status();
    }
    if (command.size() == 2 && verb == "button") {
        return Button();
    }
    if (command.size() == 2 && (verb == "unplug" || verb == "plug")) {
        return UnplugOrPlug(verb == "plug");
    }
    if (command.size() == 2 && verb == "interfaces") {
        return Interfaces();
    }
    return Fail(
        "usage: orcactl host start [--fast] [scene options] | stop | status | button | unplug | "
        "plug | interfaces",
        kUsageError);
}

}  // namespace orcactl
