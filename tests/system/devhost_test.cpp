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

#include "devhost_fixture.h"
#include "orcactl_process.h"

namespace {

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

    run = Orcactl("host interfaces");
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("capture  \\??\\USB#VID_3C5E&PID_0752#"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("}  Orca 2270 USB Camera\n"), std::string::npos) << run.out;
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

// orcactl's camera commands go to the host's camera, so what one command changes the next one
// finds; --no-host starts a camera of its own. The host's camera has another sensor than the
// default one, so that every answer shows which camera gave it.
TEST_F(DeviceHostTest, CameraCommandsGoThroughTheHost) {
    ASSERT_EQ(Orcactl("host start --sensor 1").exitCode, 0);
    struct Step {
        const char* command;
        const char* expected;  // the start of the output, or of stderr for a failure
        int exitCode = 0;
    };
    const Step steps[] = {
        {"prop set Brightness 3", ""},
        {"prop get Brightness", "Brightness = 3\n"},
        {"--no-host prop get Brightness", "Brightness = 7\n"},
        {"setting set Contrast 9", "Contrast = 9\n"},
        {"setting get Contrast", "Contrast = 9\n"},
        // The tuning record names orcactl's reply buffer by its address.
        {"tune 10", "tune 10: module code 3\n"},
        {"--no-host tune 10", "tune 10: module code 10\n"},
        {"tune 23", "tune 23: sensor type 1\n"},
        {"reg write 0x20 0x5A", ""},
        {"reg read 0x20", "register 0x20 = 0x5A\n"},
        {"info", "device: USB 3C5E:0752, simulated camera\nchip id (register 0x06): 0x08\n"
                 "sensor type (register 0x07, low nibble): 1\n"},
        {"formats", "pin 0: RGB24 640x480 30 fps\n"},
        {"prop set 21 1", ""},
        {"stream --frames 3", "3 frames of 640x480:rgb24"},
        {"stream --frames 5 --unplug-at 2", "orcactl: the fault options act on a camera in", 2},
    };
    for (const Step& step : steps) {
        const Outcome run = Orcactl(step.command);
        EXPECT_EQ(run.exitCode, step.exitCode) << step.command << ": " << run.err;
        const std::string& shown = step.exitCode == 0 ? run.out : run.err;
        EXPECT_EQ(shown.rfind(step.expected, 0), 0u) << step.command << ": " << shown;
    }
    // Camera options name the camera they ask for: the host's answers, and says so when it is
    // another.
    Outcome run = Orcactl("--sensor 1 formats");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    run = Orcactl("--sensor 3 formats");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err,
              "orcactl: the device host's camera answers (sensor type 1, chip 0x08, as 'host "
              "start' made it); --no-host starts a camera of these options here\n");
    const Outcome controls = Orcactl("controls");
    EXPECT_NE(controls.out.find("Contrast      0..15  step 1  default 7   value 9"),
              std::string::npos)
        << controls.out;
    // Every command but the two with --no-host and the refused stream went through the host,
    // and so did the two formats and `controls`; this status is the last.
    const std::string served = std::to_string(std::size(steps) - 3 + 3) + " served before";
    EXPECT_NE(Orcactl("host status").out.find(served), std::string::npos);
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
        BackgroundClient holding(Run() / "devhost.socket", "hold",
                                 root_.Path() / ("hold-" + std::to_string(round) + ".txt"));
        ASSERT_TRUE(holding.WaitFor("holding\n"));
        EXPECT_EQ(StatusValue(Orcactl("host status").out, "open pins"), 1);
        holding.Kill(SIGKILL);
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

// The number before " dropped" in a stream's summary; -1 when there is none.
long Dropped(const std::string& summary) {
    std::smatch match;
    if (!std::regex_search(summary, match, std::regex(", (\\d+) dropped"))) {
        return -1;
    }
    return std::stol(match[1]);
}

// Two programs at once: one streams while the other asks the camera again and again; both get
// every answer. How many frames the stream loses beside the other depends on the machine's load:
// the test records the figure rather than judge it.
TEST_F(DeviceHostTest, TwoProgramsShareTheCameraAndNeitherStallsTheOther) {
    ASSERT_EQ(Orcactl("host start").exitCode, 0);

    RunningOrcactl streaming(root_.Path(), "stream --frames 200");
    ASSERT_TRUE(streaming.WaitForStderr("streaming ")) << streaming.Stderr();
    int asked = 0;
    while (streaming.Stdout().find(" frames of ") == std::string::npos && asked < 400) {
        const Outcome brightness = Orcactl("prop get Brightness");
        EXPECT_EQ(brightness.exitCode, 0) << brightness.err;
        EXPECT_EQ(brightness.out, "Brightness = 7\n");
        const Outcome tune = Orcactl("tune 10");
        EXPECT_EQ(tune.exitCode, 0) << tune.err;
        EXPECT_EQ(tune.out, "tune 10: module code 10\n");
        ++asked;
    }
    ASSERT_EQ(streaming.Wait(), 0) << streaming.Stderr();
    EXPECT_GE(asked, 2) << "the stream ended before the other program had its turns";
    EXPECT_NE(streaming.Stdout().find("200 frames of"), std::string::npos) << streaming.Stdout();
    RecordProperty("dropped", std::to_string(Dropped(streaming.Stdout())));
}

// Streaming clients killed -9 one after the other, each in the middle of its stream: the host
// closes what each left open, its pool does not grow, and the next stream works.
TEST_F(DeviceHostTest, ClientsKilledMidStreamLeaveTheHostAsItWas) {
    ASSERT_EQ(Orcactl("host start").exitCode, 0);
    ASSERT_EQ(Orcactl("stream --frames 3").exitCode, 0);
    const long poolBefore = StatusValue(Orcactl("host status").out, "pool");
    ASSERT_GT(poolBefore, 0);
    for (int round = 0; round < 20; ++round) {
        // Killed once its pin runs and its reads wait.
        RunningOrcactl streaming(root_.Path(), "stream --frames 0");
        ASSERT_TRUE(streaming.WaitForStderr("streaming ")) << streaming.Stderr();
        streaming.Signal(SIGKILL);
        EXPECT_EQ(streaming.Wait(), 128 + SIGKILL);
        Outcome status;
        for (int i = 0; i < 200; ++i) {
            status = Orcactl("host status");
            if (StatusValue(status.out, "open pins") == 0 &&
                StatusValue(status.out, "clients") == 1) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(StatusValue(status.out, "open pins"), 0) << "round " << round << status.out;
        ASSERT_EQ(StatusValue(status.out, "pool"), poolBefore) << "round " << round << status.out;
    }
    const Outcome after = Orcactl("stream --frames 3");
    EXPECT_EQ(after.exitCode, 0) << after.err;
}

// The host killed -9 under its clients: each ends what it waits for with a clear message and a
// failure, and a new host starts on the registry the old one left.
TEST_F(DeviceHostTest, AKilledHostEndsItsClientsClearly) {
    ASSERT_EQ(Orcactl("host start").exitCode, 0);
    ASSERT_EQ(Orcactl("prop set Brightness 4").exitCode, 0);
    ASSERT_EQ(Orcactl("prop set 21 1").exitCode, 0);  // saved: a new host loads it
    RunningOrcactl video(root_.Path(), "stream --frames 0 --still");
    ASSERT_TRUE(video.WaitForStderr("frames ")) << video.Stderr();
    // The video pin takes one client at a time: the second hears why it cannot have it.
    const Outcome second = Orcactl("stream --frames 3");
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_EQ(second.err,
              "orcactl: cannot open the video pin: another program streams from the camera (the "
              "pin takes one at a time; STATUS_DEVICE_BUSY (0x80000011))\n");
    const pid_t pid = HostPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_EQ(video.Wait(), 1) << video.Stderr();
    EXPECT_NE(video.Stderr().find("orcactl: the device host is gone"), std::string::npos)
        << video.Stderr();
    for (int i = 0; i < 500 && Alive(pid); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const Outcome restart = Orcactl("host start");
    ASSERT_EQ(restart.exitCode, 0) << restart.err;
    const Outcome brightness = Orcactl("prop get Brightness");
    EXPECT_EQ(brightness.exitCode, 0) << brightness.err;
    EXPECT_EQ(brightness.out, "Brightness = 4\n");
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

// `host unplug` pulls the camera out under a client that streams: its stream ends with the
// camera gone, and the handles it keeps fail cleanly; `host plug` puts the camera back into its
// port, the client hears the arrival of the same path and streams again on a new open. Unplug
// and plug in a row leave the pool as it was.
TEST_F(DeviceHostTest, UnplugEndsAStreamAndPlugBringsTheCameraBack) {
    ASSERT_EQ(Orcactl("host start").exitCode, 0);
    ASSERT_EQ(Client("stream 2").rfind("frames 2 ", 0), 0u);
    const long poolBefore = StatusValue(Orcactl("host status").out, "pool");
    const std::string devices = Orcactl("host interfaces").out;
    const std::size_t capture = devices.find("capture  ");
    ASSERT_NE(capture, std::string::npos) << devices;
    // The path, before the device's name.
    const std::string path = devices.substr(capture + 9, devices.find("  ", capture + 9) - capture - 9);

    LineClient client(Run() / "devhost.socket", "replug");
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
    EXPECT_EQ(Orcactl("host interfaces").out.find("capture"), std::string::npos);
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
    // The still-image service watches the camera that came back.
    EXPECT_NE(run.out.find("still-image devices: 1 devices, 1 watched"), std::string::npos)
        << run.out;

    // orcactl's stream through the host ends with the camera gone, and says so.
    RunningOrcactl streaming(root_.Path(), "stream --frames 0");
    ASSERT_TRUE(streaming.WaitForStderr("streaming ")) << streaming.Stderr();
    ASSERT_EQ(Orcactl("host unplug").exitCode, 0);
    EXPECT_EQ(streaming.Wait(), 1);
    EXPECT_NE(streaming.Stderr().find("orcactl: the camera is gone: it was unplugged"),
              std::string::npos)
        << streaming.Stderr();
    // A host stops also with its camera pulled out.
    run = Orcactl("host stop");
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

}  // namespace
