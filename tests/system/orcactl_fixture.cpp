/*
 * Runs orcactl through the shell with a scaled clock and, unless told otherwise, the test's system
 * root. Stdout comes back through a pipe, while stderr goes to a file beside the root folder,
 * outside it. That file is read back and removed once the process ends. MakeRoot runs one registry
 * dump so that the root exists before a test puts files in it.
 */
#include "orcactl_fixture.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

Outcome OrcactlTest::Orcactl(const std::string& arguments, bool withRoot) {
    const std::string errFile =
        (root_.Path().parent_path() / (root_.Path().filename().string() + "-stderr.txt")).string();
    // The driver's fixed waits for the camera (sensor power-up and start) need not cost the
    // tests real seconds; streams keep real time.
    std::string command = std::string(ORCACTL_PATH) + " --time-scale 25";
    if (withRoot) {
        command += " --root '" + root_.Path().string() + "'";
    }
    command += " " + arguments + " 2>'" + errFile + "'";
    Outcome run{};
    FILE* pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    std::array<char, 4096> chunk{};
    size_t n;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        run.out.append(chunk.data(), n);
    }
    const int status = pclose(pipe);
    // A run ended by a signal reports -1, never an exit code.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream err(errFile);
    std::stringstream text;
    text << err.rdbuf();
    run.err = text.str();
    std::remove(errFile.c_str());
    return run;
}

void OrcactlTest::MakeRoot() {
    const Outcome made = Orcactl("registry dump HKCR");
    ASSERT_EQ(made.exitCode, 0) << made.err;
}
