/*
 * Helpers for tests that run orcactl or a shell script as separate processes. RunScript writes the
 * script to a file, runs it under bash and collects its stdout. RunningOrcactl forks a shell that
 * becomes orcactl, with stdout and stderr sent to files unique to each run. A test may poll stderr
 * for a text, send signals, then Wait for the exit code. The destructor kills and reaps any
 * process not yet waited for. Exit codes follow the shell convention of 128 plus the signal number
 * for a killed process.
 */
#include "tests/system/orcactl_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

// Bounds every wait for a command: far beyond what any of them takes.
constexpr auto kPatience = std::chrono::seconds(60);

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Each command its own files: what an earlier one wrote is never taken for this one's.
std::string RunName(const char* stream) {
    static unsigned runs = 0;
    return "running-" + std::to_string(++runs) + "-" + stream + ".txt";
}

int ExitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // A process killed by SIGTERM (15) thus reports 143, as a shell would.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

}  // namespace

::testing::AssertionResult FfmpegInstalled() {
    if (std::system("command -v ffprobe >/dev/null 2>&1 && command -v ffmpeg >/dev/null 2>&1") ==
        0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "ffprobe and ffmpeg are needed to read the videos orcactl writes: run "
              "scripts/setup.sh (it installs Debian's ffmpeg)";
}

// An empty format lets ffprobe pick the format from the input. The output is one CSV line of
// codec, width, height and counted frames.
std::string ProbeCommand(const std::string& input, const std::string& format) {
    return "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
           "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " +
           (format.empty() ? std::string() : "-f " + format + " ") + input;
}

ScriptRun RunScript(const std::filesystem::path& folder, const std::string& script) {
    const std::filesystem::path file = folder / "script.sh";
    std::ofstream(file) << script << "\n";
    ScriptRun run{-1, {}};
    // pipefail makes a pipeline fail when any of its commands fails, not only the last one.
    FILE* pipe = popen(("bash -o pipefail '" + file.string() + "'").c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run bash";
        return run;
    }
    std::array<char, 4096> chunk{};
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        run.out.append(chunk.data(), n);
    }
    run.exitCode = ExitCodeOf(pclose(pipe));
    return run;
}

RunningOrcactl::RunningOrcactl(const std::filesystem::path& root, const std::string& arguments)
    : out_(root / RunName("stdout")), err_(root / RunName("stderr")) {
    // exec makes the shell replace itself with orcactl, so pid_ is orcactl's own pid and signals
    // reach it directly.
    const std::string command = "exec " + std::string(ORCACTL_PATH) + " --time-scale 25 --root '" +
                                root.string() + "' " + arguments + " >'" + out_.string() + "' 2>'" +
                                err_.string() + "'";
    pid_ = fork();
    if (pid_ == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        // _exit rather than exit, so the forked child runs none of the test process's atexit
        // handlers and flushes none of its buffered output.
        _exit(127);
    }
    EXPECT_GT(pid_, 0) << "cannot start orcactl";
}

RunningOrcactl::~RunningOrcactl() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool RunningOrcactl::WaitForStderr(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (ReadText(err_).find(text) != std::string::npos) {
            return true;
        }
        // Ended (left for Wait to collect)?
        siginfo_t ended{};
        // WNOWAIT only peeks, leaving the ended process unreaped so Wait can collect its status.
        // Stderr is read once more because the text may have been written just before exit.
        if (pid_ <= 0 ||
            waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            ended.si_pid != 0) {
            return ReadText(err_).find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void RunningOrcactl::Signal(int signal) {
    ASSERT_GT(pid_, 0) << "orcactl is not running";
    kill(pid_, signal);
}

int RunningOrcactl::Wait() {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (pid_ > 0) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // Marking the process as reaped keeps the destructor from killing a pid that may since
            // have been reused.
            pid_ = -1;
            return ExitCodeOf(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "orcactl did not end";
            return -1;  // the destructor kills it
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

std::string RunningOrcactl::Stdout() const {
    return ReadText(out_);
}

std::string RunningOrcactl::Stderr() const {
    return ReadText(err_);
}
