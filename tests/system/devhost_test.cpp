// The device host: one per system root, started and stopped by orcactl, reached by clients in
// other processes whose frames arrive in shared memory.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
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

// The camera's options are given to `host start`: the host's camera films the given scene in
// the given light at the given pacing for every client, and `host status` names each option on
// a line of its own.
TEST_F(DeviceHostTest, HostStartGivesItsCameraTheSceneLightAndPacing) {
    MakeRoot();
    // One flat colour: a frame of it has a few byte values where the test scene has hundreds.
    const std::filesystem::path scene = root_.Path() / "flat.ppm";
    {
        std::ofstream file(scene, std::ios::binary);
        file << "P6\n64 48\n255\n";
        for (int pixel = 0; pixel < 64 * 48; ++pixel) {
            file.write("\xb4\x5a\x28", 3);
        }
    }
    Outcome run = Orcactl("host start --fast --scene '" + scene.string() +
                          "' --scene-light 40 --illuminant tungsten --change-at 100 "
                          "--scene-light=80");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    run = Orcactl("host status");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const std::string& line :
         std::vector<std::string>{"sensor type: 5", "chip id: 0x08", "variant: default",
                                  "pacing: fast", "scene: " + scene.string(), "scene light: 40",
                                  "illuminant: tungsten", "scene change: frame 100 light 80"}) {
        EXPECT_NE(run.out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << run.out;
    }
    const std::string streamed = Client("stream 3");
    ASSERT_EQ(streamed.rfind("frames 3 ", 0), 0u) << streamed;
    EXPECT_LE(std::stol(streamed.substr(streamed.rfind(' ') + 1)), 8) << streamed;

    // Without options: the test scene, nominal light, real time.
    ASSERT_EQ(Orcactl("host stop").exitCode, 0);
    ASSERT_EQ(Orcactl("host start --variant R74").exitCode, 0);
    run = Orcactl("host status");
    for (const std::string& line : std::vector<std::string>{
             "sensor type: 0", "variant: R74", "pacing: real time", "scene: built-in test scene",
             "scene light: 100", "illuminant: daylight"}) {
        EXPECT_NE(run.out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << run.out;
    }
    EXPECT_EQ(run.out.find("scene change:"), std::string::npos) << run.out;
}

// A host start option that cannot be used is a usage error of one line, and no host starts.
TEST_F(DeviceHostTest, BadHostStartOptionsStartNothing) {
    MakeRoot();
    const struct {
        const char* options;
        const char* error;
    } cases[] = {
        {"--scene-light 0", "--scene-light takes a percentage from 1 to 10,000"},
        {"--illuminant candle", "--illuminant takes daylight, tungsten or fluorescent"},
        {"--change-at 50", "--change-at 50 needs the new --scene-light or --illuminant"},
        {"--scene /nonexistent/scene.ppm", "cannot use '/nonexistent/scene.ppm' as the scene"},
        {"--loops", "--loops belongs to 'stream'"},
        {"--frames 10", "unknown host start option '--frames'"},
    };
    for (const auto& bad : cases) {
        const Outcome run = Orcactl(std::string("host start --fast ") + bad.options);
        EXPECT_EQ(run.exitCode, 2) << bad.options;
        EXPECT_EQ(run.err.find("orcactl: "), 0u) << run.err;
        EXPECT_NE(run.err.find(bad.error), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_FALSE(std::filesystem::exists(Run() / "devhost.pid")) << bad.options;
        EXPECT_FALSE(std::filesystem::exists(Run() / "devhost.log")) << bad.options;
    }
    EXPECT_EQ(Orcactl("host status").exitCode, 1);
}

}  // namespace
