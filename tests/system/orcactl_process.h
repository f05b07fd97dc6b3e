// orcactl started in the background, as a user leaves it running: to stop it with a signal, to
// kill it, or to pipe what it writes into another program.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

// The tests that read video need ffprobe and ffmpeg (Debian's ffmpeg, which scripts/setup.sh
// installs); a test calls this first and fails, with the reason, when they are missing.
::testing::AssertionResult FfmpegInstalled();

// What ffprobe reads of the first video stream of `input` ("-" for its stdin): "codec,width,
// height,frames", every frame decoded and counted. `format` forces the input format (mjpeg,
// yuv4mpegpipe) when not empty.
std::string ProbeCommand(const std::string& input, const std::string& format = "");

// Runs `script` with bash, with pipefail: its exit code and stdout.
struct ScriptRun {
    int exitCode;
    std::string out;
};
ScriptRun RunScript(const std::filesystem::path& folder, const std::string& script);

class RunningOrcactl {
  public:
    // Starts orcactl with `arguments` (shell words) on the system root `root`, with the fixture's
    // --time-scale; stdout and stderr go to files in `root`.
    RunningOrcactl(const std::filesystem::path& root, const std::string& arguments);
    // Kills the command if it still runs.
    ~RunningOrcactl();
    RunningOrcactl(const RunningOrcactl&) = delete;
    RunningOrcactl& operator=(const RunningOrcactl&) = delete;

    // Waits until the command's stderr holds `text`: false when it ended first, or did not get
    // there within a minute (a hung command must not hang the test).
    bool WaitForStderr(const std::string& text);
    void Signal(int signal);
    // Waits for the command to end: its exit code, or 128 + the signal that ended it; -1 when it
    // did not end within a minute (it is then killed).
    int Wait();

    std::string Stdout() const;
    std::string Stderr() const;

  private:
    pid_t pid_ = -1;
    std::filesystem::path out_;
    std::filesystem::path err_;
};
