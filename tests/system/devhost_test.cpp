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

#include "devhost_fixture.h"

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

}  // namespace
