// orcactl: the package's command-line tool. It starts the camera driver on the simulated camera
// and shows what the driver reports.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "tools/orcactl/arguments.h"
#include "tools/orcactl/commands.h"
#include "tools/orcactl/commands_help.h"
#include "tools/orcactl/output.h"

namespace {

// Output that could not be written (a full disk, a closed pipe) is a failure of the command.
int FinishOutput(int code) {
    errno = 0;
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        const int writeError = errno;
        std::cerr << "orcactl: cannot write the output: "
                  << (writeError != 0 ? std::strerror(writeError) : "write error") << "\n";
        return 1;
    }
    return code;
}

// `orcactl --help`, `orcactl help [COMMAND]` and `orcactl COMMAND --help`.
int ShowHelp(const orcactl::Arguments& arguments) {
    std::vector<std::string> command = arguments.command;
    if (!command.empty() && command[0] == "help") {
        command.erase(command.begin());
    }
    if (command.empty()) {
        std::cout << orcactl::kUsage;
        return FinishOutput(0);
    }
    if (command.size() > 1 && arguments.command[0] == "help") {
        std::cerr << "orcactl: usage: orcactl help [COMMAND]\n";
        return 2;
    }
    const auto help = orcactl::CommandHelp(command[0]);
    if (!help) {
        std::cerr << "orcactl: unknown command " << orcactl::Quoted(command[0])
                  << " (see orcactl --help)\n";
        return 2;
    }
    std::cout << *help;
    return FinishOutput(0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto arguments = orcactl::ParseArguments(argc, argv, &error);
    if (!arguments) {
        std::cerr << "orcactl: " << error << "\n";
        return 2;
    }
    if (arguments->version) {
        std::cout << "orcactl " << orcactl::kVersion << "\n";
        return FinishOutput(0);
    }
    if (arguments->help || (!arguments->command.empty() && arguments->command[0] == "help")) {
        return ShowHelp(*arguments);
    }
    if (arguments->command.empty()) {
        std::cerr << "orcactl: no command given (see orcactl --help)\n";
        return 2;
    }
    int code = 1;
    try {
        code = orcactl::RunCommand(*arguments);
    } catch (const std::exception& failure) {
        std::cerr << "orcactl: " << failure.what() << "\n";
        return 1;
    }
    return FinishOutput(code);
}
