/*
 * Runs the registry test helper as a child process. The constructor forks, points the child's
 * standard output at a pipe and execs the helper, and the parent keeps the read end of the pipe.
 * ReadLine splits that output into lines through pending_. Kill signals the child and Wait reaps
 * it; once reaped, pid_ is -1 and neither call does anything more. The destructor kills and reaps
 * a child that still runs.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) {
    int pipeEnds[2];
    // On failure pid_ stays -1, so Started() is false and the destructor has nothing to do.
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return;
    }
    std::vector<std::string> all{REGISTRY_TEST_HELPER};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // Built before fork, so between fork and execv the child does no allocation.
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (std::string& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_ = ::fork();
    // dup2 does not copy close-on-exec, so only standard output keeps the pipe across execv. If
    // execv fails, the child's exit code is 127.
    if (pid_ == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    // The parent's copy of the write end is closed above, so read returns 0 once the child exits
    // instead of waiting for the timeout.
    output_ = pipeEnds[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        Kill(SIGKILL);
        Wait();
    }
    if (output_ >= 0) {
        ::close(output_);
    }
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Lines already buffered come back before any poll. A last piece without a newline stays
        // in pending_ and is never returned.
        if (std::size_t end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (output_ < 0 || left.count() <= 0) {
            return std::nullopt;
        }
        pollfd ready{output_, POLLIN, 0};
        // On a timeout the loop comes back with left at or below 0 and ends. Poll errors are
        // retried until the deadline.
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[256];
        ssize_t got = ::read(output_, buffer, sizeof(buffer));
        if (got <= 0) {
            return std::nullopt;
        }
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

void ChildProcess::Kill(int signal) {
    if (pid_ > 0) {
        ::kill(pid_, signal);
    }
}

int ChildProcess::Wait() {
    int status = 0;
    if (pid_ > 0) {
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    return status;
}
