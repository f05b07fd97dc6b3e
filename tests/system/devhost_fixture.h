// A system root with a device host started by orcactl, and clients of it in processes of their
// own: what the device host's tests share.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>

#include <cstdio>

#include <filesystem>
#include <string>

#include "orcactl_fixture.h"

class DeviceHostTest : public OrcactlTest {
  protected:
    // Stops the host if it still runs, and checks its log for the sanitizers' reports.
    void TearDown() override;
    std::filesystem::path Run() const { return root_.Path() / "run"; }
    // Whether a process runs (a zombie that no one has reaped yet has ended).
    static bool Alive(pid_t pid);
    pid_t HostPid() const;
    // Runs the test client against the host; its first line of output.
    std::string Client(const std::string& arguments);
    // A value from `host status`, by the start of its line.
    static long StatusValue(const std::string& status, const std::string& key);
};

// The test client running beside the test (through a shell), read line by line.
class LineClient {
  public:
    LineClient(const std::filesystem::path& socket, const std::string& arguments)
        : pipe_(popen(
              (std::string(DEVHOST_CLIENT_PATH) + " '" + socket.string() + "' " + arguments)
                  .c_str(),
              "r")) {}
    ~LineClient() { End(); }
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

// The test client (devhost_client SOCKET MODE) running in the background, started without a
// shell; killed by its pid when the object goes.
class BackgroundClient {
  public:
    BackgroundClient(const std::filesystem::path& socket, const std::string& mode,
                     const std::filesystem::path& output);
    ~BackgroundClient();
    BackgroundClient(const BackgroundClient&) = delete;
    BackgroundClient& operator=(const BackgroundClient&) = delete;

    // Waits until the client's output holds `text`: false when it ended first or did not get
    // there within a minute.
    bool WaitFor(const std::string& text);
    // Kills it with `signal` and reaps it.
    void Kill(int signal);
    pid_t Pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    std::filesystem::path output_;
};
