#include "tools/devhost/detached_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string_view>

extern char** environ;

namespace devhost {

namespace {

// The program's path: words[0] itself when it names a folder, else the first executable of that
// name on PATH.
bool FindProgram(const std::string& name, std::string* path) {
    if (name.find('/') != std::string::npos) {
        *path = name;
        return true;
    }
    const char* searched = std::getenv("PATH");
    std::istringstream folders(searched != nullptr ? searched : "/usr/local/bin:/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0 && !std::filesystem::is_directory(candidate)) {
            *path = candidate;
            return true;
        }
    }
    return false;
}

std::string_view VariableName(std::string_view entry) {
    return entry.substr(0, entry.find('='));
}

// Reads exactly `size` bytes unless the other end closes first; the bytes read.
std::size_t ReadAll(int fd, void* buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, static_cast<char*>(buffer) + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// In the started program, before exec: only system calls from here on.
[[noreturn]] void ExecProgram(const char* path, char* const* argv, char* const* envp, int null,
                              int report) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);  // the host blocks its stop signals
    for (int signal = 1; signal < NSIG; ++signal) {
        ::signal(signal, SIG_DFL);  // and ignores SIGPIPE
    }
    ::dup2(null, STDIN_FILENO);
    // Everything else the host had open ends at exec; the report pipe tells of a failed exec.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(path, argv, envp);
    const int failure = errno;
    [[maybe_unused]] const ssize_t written = ::write(report, &failure, sizeof failure);
    ::_exit(127);
}

}  // namespace

bool StartDetached(const std::vector<std::string>& words,
                   const std::vector<std::string>& environment, pid_t* pid, std::string* error) {
    std::string path;
    if (words.empty() || !FindProgram(words[0], &path)) {
        *error = words.empty() ? "no program" : "'" + words[0] + "' is not found on PATH";
        return false;
    }
    // Everything the children need is made here: between fork and exec they may only make
    // system calls, not allocate (another thread may hold the allocator's lock).
    std::vector<std::string> argumentText = words;
    std::vector<char*> argv;
    for (std::string& word : argumentText) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environmentText = environment;
    std::vector<char*> envp;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        bool replaced = false;
        for (const std::string& entry : environment) {
            replaced = replaced || VariableName(entry) == VariableName(*variable);
        }
        if (!replaced) {
            envp.push_back(*variable);
        }
    }
    for (std::string& entry : environmentText) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int report[2];
    if (null < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        *error = std::string("cannot prepare the start: ") + std::strerror(errno);
        if (null >= 0) {
            ::close(null);
        }
        return false;
    }
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::setsid();
        const pid_t program = ::fork();
        if (program == 0) {
            ExecProgram(path.c_str(), argv.data(), envp.data(), null, report[1]);
        }
        [[maybe_unused]] const ssize_t written = ::write(report[1], &program, sizeof program);
        ::_exit(program < 0 ? 1 : 0);
    }
    ::close(report[1]);
    ::close(null);
    if (middle < 0) {
        ::close(report[0]);
        *error = std::string("fork failed: ") + std::strerror(errno);
        return false;
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t program = -1;
    int failure = 0;
    const bool forked =
        ReadAll(report[0], &program, sizeof program) == sizeof program && program > 0;
    // The pipe ends at the program's exec (or exit); a number before that is exec's errno.
    const bool failed = forked && ReadAll(report[0], &failure, sizeof failure) == sizeof failure;
    ::close(report[0]);
    if (!forked) {
        *error = "fork failed";
        return false;
    }
    if (failed) {
        *error = "cannot run '" + path + "': " + std::strerror(failure);
        return false;
    }
    *pid = program;
    return true;
}

}  // namespace devhost
