// orcactl: the package's command-line tool. It starts the camera driver on the simulated camera
// and shows what the driver reports.
#include <exception>
#include <iostream>

#include "tools/orcactl/arguments.h"
#include "tools/orcactl/commands.h"

int main(int argc, char** argv) {
    std::string error;
    const auto arguments = orcactl::ParseArguments(argc, argv, &error);
    if (!arguments) {
        std::cerr << "orcactl: " << error << "\n";
        return 2;
    }
    if (arguments->help) {
        std::cout << orcactl::kUsage;
        return 0;
    }
    if (arguments->command.empty()) {
        std::cerr << "orcactl: no command given (see orcactl --help)\n";
        return 2;
    }
    try {
        return orcactl::RunCommand(*arguments);
    } catch (const std::exception& failure) {
        std::cerr << "orcactl: " << failure.what() << "\n";
        return 1;
    }
}
