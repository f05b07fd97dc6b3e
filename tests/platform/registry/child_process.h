// A second process for the tests: the helper program, started with fork and exec, whose standard
// output the test reads line by line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class ChildProcess {
  public:
    // Starts the registry test helper with `arguments`.
    explicit ChildProcess(const std::vector<std::string>& arguments);
    // Kills the child if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return pid_ > 0; }
    // The next line the child wrote (without its newline); nothing at the end of its output or
    // when `timeout` passes first.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
    void Kill(int signal);
    // Waits for the child to end and returns its wait status.
    int Wait();

  private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
};
