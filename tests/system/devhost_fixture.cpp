/*
 * Test support for the device host. DeviceHostTest finds the host through files in the root's run
 * directory (its pid, socket and log), runs the test client through a shell and keeps its first
 * line of output, and reads numbers out of `host status` text. At teardown it stops the host and
 * fails the test on sanitizer reports in the host's log. BackgroundClient forks and execs the
 * client with its output in a file, polls that file for expected text, and reaps the process.
 */
#include "devhost_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

// Bounds each WaitFor call.
constexpr auto kPatience = std::chrono::seconds(60);

}  // namespace

void DeviceHostTest::TearDown() {
    if (const pid_t pid = HostPid(); pid > 0) {
        Orcactl("host stop");
        ::kill(pid, SIGKILL);  // only if the stop did not end it
    }
    // The host's own failures (a sanitizer's report in the sanitizer builds) are in its log.
    std::ifstream log(Run() / "devhost.log");
    // Each log line containing either marker fails the test and is printed.
    for (std::string line; std::getline(log, line);) {
        EXPECT_EQ(line.find("Sanitizer"), std::string::npos) << line;
        EXPECT_EQ(line.find("runtime error"), std::string::npos) << line;
    }
}

bool DeviceHostTest::Alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The stat line reads "pid (name) state ...", so the state letter sits two past the last ')'.
    // For "123 (devhost) S", ')' is at index 12 and 'S' at 14. A missing file gives empty text,
    // which counts as not alive.
    const std::size_t end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() && text[end + 2] != 'Z';
}

pid_t DeviceHostTest::HostPid() const {
    std::ifstream file(Run() / "devhost.pid");
    pid_t pid = 0;
    // With no readable pid file, pid stays 0, and TearDown skips the stop.
    file >> pid;
    return pid;
}

std::string DeviceHostTest::Client(const std::string& arguments) {
    // Only the socket path is quoted, so the shell splits the arguments into words.
    const std::string command = std::string(DEVHOST_CLIENT_PATH) + " '" +
                                (Run() / "devhost.socket").string() + "' " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    char line[256] = {};
    if (pipe == nullptr || std::fgets(line, sizeof line, pipe) == nullptr) {
        line[0] = '\0';
    }
    if (pipe != nullptr) {
        // pclose waits for the client to end.
        pclose(pipe);
    }
    return line;
}

long DeviceHostTest::StatusValue(const std::string& status, const std::string& key) {
    std::smatch match;
    // The first "key: digits" match wins, so "open pins: 2" gives 2; a missing key gives -1.
    if (!std::regex_search(status, match, std::regex(key + ": (\\d+)"))) {
        return -1;
    }
    return std::stol(match[1]);
}

BackgroundClient::BackgroundClient(const std::filesystem::path& socket, const std::string& mode,
                                   const std::filesystem::path& output)
    : output_(output) {
    const std::string program = DEVHOST_CLIENT_PATH;
    const std::string socketText = socket.string();
    // O_CLOEXEC keeps this descriptor out of the exec'd client; dup2 makes a stdout copy without
    // that flag.
    const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::execl(program.c_str(), program.c_str(), socketText.c_str(), mode.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (out >= 0) {
        ::close(out);
    }
    // If fork failed, pid_ stays negative, so WaitFor and Kill do nothing.
    EXPECT_GT(pid_, 0) << "cannot start the client";
}

BackgroundClient::~BackgroundClient() {
    Kill(SIGKILL);
}

bool BackgroundClient::WaitFor(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        std::ifstream file(output_);
        std::stringstream got;
        got << file.rdbuf();
        if (got.str().find(text) != std::string::npos) {
            return true;
        }
        // Output is searched before the exit check, so text written just before the client ends
        // still counts. Setting pid_ to -1 stops Kill from signalling a reaped pid.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void BackgroundClient::Kill(int signal) {
    // Kill does nothing a second time, so the destructor's call after an explicit Kill is
    // harmless.
    if (pid_ > 0) {
        ::kill(pid_, signal);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}
