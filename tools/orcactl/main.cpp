// orcactl: the package's command-line tool. It starts the camera driver on the simulated camera
// and shows what the driver reports.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>

#include "tools/orcactl/arguments.h"
#include "tools/orcactl/commands.h"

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

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto arguments = orcactl::ParseArguments(argc, argv, &error);
    if (!arguments) {
        std::cerr << "orcactl: " << error << "\n";
        return 2;
    }
    if (arguments->help) {
        std::cout << orcactl::kUsage;
        return FinishOutput(0);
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
