// The device host: one per system root, started and stopped by orcactl, reached by clients in
// other processes whose frames arrive in shared memory.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "orcactl_fixture.h"

namespace {

class DeviceHostTest : public OrcactlTest {
  protected:
    void TearDown() override {
        if (const pid_t pid = HostPid(); pid > 0) {
            Orcactl("host stop");
            ::kill(pid, SIGKILL);  // only if the stop did not end it
        }
        // The host's own failures (a sanitizer's report in the sanitizer builds) are in its log.
        std::ifstream log(Run() / "devhost.log");
        for (std::string line; std::getline(log, line);) {
            EXPECT_EQ(line.find("Sanitizer"), std::string::npos) << line;
            EXPECT_EQ(line.find("runtime error"), std::string::npos) << line;
        }
    }
    std::filesystem::path Run() const { return root_.Path() / "run"; }
    // Whether a process runs (a zombie that no one has reaped yet has ended).
    static bool Alive(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        std::getline(stat, text);
        const std::size_t end = text.rfind(')');
        return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z';
    }
    pid_t HostPid() const {
        std::ifstream file(Run() / "devhost.pid");
        pid_t pid = 0;
        file >> pid;
        return pid;
    }
    // Runs the test client against the host; its first line of output.
    std::string Client(const std::string& arguments) {
        const std::string command = std::string(DEVHOST_CLIENT_PATH) + " '" +
                                    (Run() / "devhost.socket").string() + "' " + arguments;
        FILE* pipe = popen(command.c_str(), "r");
        char line[256] = {};
        if (pipe == nullptr || std::fgets(line, sizeof line, pipe) == nullptr) {
            line[0] = '\0';
        }
        if (pipe != nullptr) {
            pclose(pipe);
        }
        return line;
    }
    // The test client running beside the test, read line by line.
    class Running {
      public:
        Running(const std::filesystem::path& socket, const std::string& arguments)
            : pipe_(popen(
                  (std::string(DEVHOST_CLIENT_PATH) + " '" + socket.string() + "' " + arguments)
                      .c_str(),
                  "r")) {}
        ~Running() { End(); }
        // Its next line, without the newline; empty when it ended.
        std::string Line() {
            char line[512] = {};
            if (pipe_ == nullptr || std::fgets(line, sizeof line, pipe_) == nullptr) {
                return {};
            }
            std::string text = line;
            if (!text.empty() && text.back() == '\n') {
                text.pop_back();
            }
            return text;
        }
        // Waits for it to end; its exit code.
        int End() {
            if (pipe_ == nullptr) {
                return -1;
            }
            const int status = pclose(pipe_);
            pipe_ = nullptr;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }

      private:
        FILE* pipe_;
    };
    // A value from `host status`, by the start of its line.
    static long StatusValue(const std::string& status, const std::string& key) {
        std::smatch match;
        if (!std::regex_search(status, match, std::regex(key + ": (\\d+)"))) {
            return -1;
        }
        return std::stol(match[1]);
    }
};

TEST_F(DeviceHostTest, OneHostARootStartedAndStoppedByOrcactl) {
    Outcome run = Orcactl("host start");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("device host started for"), std::string::npos) << run.out;
    const pid_t pid = HostPid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ((std::filesystem::status(Run() / "devhost.socket").permissions() &
               std::filesystem::perms::all),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    run = Orcactl("host start");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("already runs for"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("pid " + std::to_string(pid)), std::string::npos) << run.err;

    run = Orcactl("devices");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("capture  \\??\\USB#VID_3C5E&PID_0752#"), std::string::npos) << run.out;
    run = Orcactl("host status");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("camera: started"), std::string::npos) << run.out;
    EXPECT_EQ(StatusValue(run.out, "open pins"), 0) << run.out;

    run = Orcactl("host stop");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_FALSE(std::filesystem::exists(Run() / "devhost.socket"));
    EXPECT_FALSE(std::filesystem::exists(Run() / "devhost.pid"));
    EXPECT_FALSE(Alive(pid));
    run = Orcactl("host status");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("no device host runs for"), std::string::npos) << run.err;
}

TEST_F(DeviceHostTest, AHostThatDiedIsReplacedWithTheRegistryIntact) {
    ASSERT_EQ(Orcactl("host start").exitCode, 0);
    const pid_t pid = HostPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    // The killed host is the child of no one here: wait until it is gone.
    for (int i = 0; i < 500 && Alive(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(std::filesystem::exists(Run() / "devhost.socket"));  // stale
    Outcome run = Orcactl("host status");
    EXPECT_EQ(run.exitCode, 1) << run.out;
    run = Orcactl("host start");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(HostPid(), pid);
    EXPECT_EQ(Client("stream 2").rfind("frames 2 ", 0), 0u);
    run = Orcactl("registry dump 'HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class'");
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

// orcactl's property commands go to the host's camera, so a setting lasts from one command to
// the next; --no-host starts a camera of its own; tuning, whose record carries an address of
// orcactl's own memory, runs on a camera in orcactl's process.
TEST_F(DeviceHostTest, PropertyCommandsGoThroughTheHost) {
    ASSERT_EQ(Orcactl("host start").exitCode, 0);
    Outcome run = Orcactl("prop set Brightness 3");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = Orcactl("prop get Brightness");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Brightness = 3\n");
    run = Orcactl("--no-host prop get Brightness");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "Brightness = 7\n");
    run = Orcactl("tune 10");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "tune 10: module code 10\n");
    run = Orcactl("formats");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind("pin 0: RGB24 640x480 30 fps\n", 0), 0u) << run.out;
    // Two commands went through the host (this status is the third client).
    EXPECT_NE(Orcactl("host status").out.find("3 served before"), std::string::npos);
}

// Frames reach a client in another process, and a client killed with reads waiting leaves
// nothing open in the host.
TEST_F(DeviceHostTest, ClientsStreamAndAKilledClientLeavesNothingOpen) {
    ASSERT_EQ(Orcactl("host start").exitCode, 0);
    const std::string streamed = Client("stream 5");
    EXPECT_EQ(streamed.rfind("frames 5 bytes 921600 distinct ", 0), 0u) << streamed;
    // A picture, not a filled buffer.
    EXPECT_GT(std::stol(streamed.substr(streamed.rfind(' ') + 1)), 16) << streamed;
    const long poolBefore = StatusValue(Orcactl("host status").out, "pool");

    for (int round = 0; round < 3; ++round) {
        const std::string command = std::string(DEVHOST_CLIENT_PATH) + " '" +
                                    (Run() / "devhost.socket").string() + "' hold";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[64] = {};
        ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
        ASSERT_STREQ(line, "holding\n");
        EXPECT_EQ(StatusValue(Orcactl("host status").out, "open pins"), 1);
        // The client is the shell's child: kill the whole group of the pipe's command.
        std::system("pkill -KILL -f 'devhost_client .* hold'");
        pclose(pipe);
        Outcome status;
        for (int i = 0; i < 200; ++i) {
            status = Orcactl("host status");
            if (StatusValue(status.out, "open pins") == 0) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(StatusValue(status.out, "open pins"), 0) << status.out;
        EXPECT_EQ(StatusValue(status.out, "pool"), poolBefore) << status.out;
    }
    // The video pin is free for the next client.
    EXPECT_EQ(Client("stream 2").rfind("frames 2 ", 0), 0u);
}

// `host unplug` pulls the camera out under a client that streams: its stream ends with the
// camera gone, and the handles it keeps fail cleanly; `host plug` puts the camera back into its
// port, the client hears the arrival of the same path and streams again on a new open. Unplug
// and plug in a row leave the pool as it was.
TEST_F(DeviceHostTest, UnplugEndsAStreamAndPlugBringsTheCameraBack) {
    ASSERT_EQ(Orcactl("host start").exitCode, 0);
    ASSERT_EQ(Client("stream 2").rfind("frames 2 ", 0), 0u);
    const long poolBefore = StatusValue(Orcactl("host status").out, "pool");
    const std::string devices = Orcactl("devices").out;
    const std::size_t capture = devices.find("capture  ");
    ASSERT_NE(capture, std::string::npos) << devices;
    const std::string path = devices.substr(capture + 9, devices.find('\n', capture) - capture - 9);

    Running client(Run() / "devhost.socket", "replug");
    ASSERT_EQ(client.Line(), "streaming");
    Outcome run = Orcactl("host unplug");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "camera unplugged\n");
    // The read under way ends cancelled, as in process (or the next one finds the device gone);
    // what the client asks of its old pin after that finds the device gone.
    const std::string gone = client.Line();
    EXPECT_TRUE(std::regex_match(
        gone, std::regex("the camera is gone: the read after frame \\d+ ended with "
                         "(STATUS_CANCELLED|STATUS_DEVICE_NOT_CONNECTED) .*; a new read: "
                         "STATUS_DEVICE_NOT_CONNECTED .*; stop: STATUS_DEVICE_NOT_CONNECTED .*")))
        << gone;

    run = Orcactl("host unplug");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "orcactl: the camera is not plugged in\n");
    run = Orcactl("host status");
    EXPECT_NE(run.out.find("camera: unplugged"), std::string::npos) << run.out;
    EXPECT_EQ(Orcactl("devices").out.find("capture"), std::string::npos);
    EXPECT_EQ(Orcactl("host button").exitCode, 1);

    run = Orcactl("host plug");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "camera plugged in and started\n");
    // The same port, so the same instance and path.
    EXPECT_EQ(client.Line(), "arrived " + path);
    EXPECT_EQ(client.Line().rfind("frames 2 bytes 921600 ", 0), 0u);
    EXPECT_EQ(client.End(), 0);
    run = Orcactl("host plug");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "orcactl: the camera is already plugged in\n");

    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(Orcactl("host unplug").exitCode, 0);
        ASSERT_EQ(Orcactl("host plug").exitCode, 0);
        EXPECT_EQ(Client("stream 2").rfind("frames 2 ", 0), 0u);
    }
    run = Orcactl("host status");
    EXPECT_NE(run.out.find("camera: started"), std::string::npos) << run.out;
    EXPECT_EQ(StatusValue(run.out, "open pins"), 0) << run.out;
    EXPECT_EQ(StatusValue(run.out, "pool"), poolBefore) << run.out;
    // A host stops also with its camera pulled out.
    ASSERT_EQ(Orcactl("host unplug").exitCode, 0);
    run = Orcactl("host stop");
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

}  // namespace
