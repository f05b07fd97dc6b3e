// orcactl regsvr registers a COM server by its own entry points and says so in one line; a file
// that is missing, is no library or is no COM server, and a server that fails, give one line on
// stderr and exit code 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/registry/winreg.h"
#include "tests/support/temp_root.h"
#include "tools/orcactl/regsvr_command.h"

namespace {

// What one run of the command produced: its exit code, stdout and stderr.
struct Outcome {
    int code;
    std::string out;
    std::string err;
};

// Stderr capture starts before the call, so every line the command writes there is caught. Stdout
// goes to the stream passed in.
Outcome Regsvr(const std::vector<std::string>& command) {
    std::ostringstream out;
    testing::internal::CaptureStderr();
    const int code = orcactl::RegsvrCommand(command, out);
    return {code, out.str(), testing::internal::GetCapturedStderr()};
}

// True when the server's InprocServer32 key exists under HKEY_CLASSES_ROOT. The key is opened for
// reading only and closed again.
bool HandlerRegistered() {
    HKEY key = nullptr;
    const bool found = RegOpenKeyEx(HKEY_CLASSES_ROOT,
                                    "CLSID\\{4974E468-F177-4F9E-BEDE-7B5FE021875D}\\InprocServer32",
                                    0, KEY_READ, &key) == ERROR_SUCCESS;
    if (found) {
        RegCloseKey(key);
    }
    return found;
}

TEST(RegsvrCommandTest, RegistersAndUnregistersTheServer) {
    testing_support::TempRoot root;
    // The output is expected to name the canonical path, not the path as it was passed.
    const std::string module = std::filesystem::canonical(ORCA2270_AX).string();
    Outcome registered = Regsvr({"regsvr", ORCA2270_AX});
    EXPECT_EQ(registered.code, 0) << registered.err;
    EXPECT_EQ(registered.out, "registered " + module + " (DllRegisterServer succeeded)\n");
    EXPECT_TRUE(HandlerRegistered());

    Outcome unregistered = Regsvr({"regsvr", "-u", ORCA2270_AX});
    EXPECT_EQ(unregistered.code, 0) << unregistered.err;
    EXPECT_EQ(unregistered.out, "unregistered " + module + " (DllUnregisterServer succeeded)\n");
    EXPECT_FALSE(HandlerRegistered());
}

TEST(RegsvrCommandTest, EachFailureIsOneLineAndExitCodeOne) {
    testing_support::TempRoot root;
    const std::string text = (root.Path() / "notes.ax").string();
    // An existing file that is not a library.
    std::ofstream(text) << "not a library";
    struct Case {
        std::vector<std::string> command;
        std::string says;
    };
    const Case cases[] = {
        {{"regsvr", (root.Path() / "missing.ax").string()}, "no file '"},
        {{"regsvr", text}, "cannot load '"},
        {{"regsvr", COM_NO_EXPORT_SERVER}, "has no DllRegisterServer"},
        // Nothing registered: the server's own failure, in hexadecimal.
        {{"regsvr", "-u", ORCA2270_AX}, "DllUnregisterServer of '"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = Regsvr(c.command);
        EXPECT_EQ(outcome.code, 1) << c.says;
        EXPECT_TRUE(outcome.out.empty()) << c.says;
        EXPECT_EQ(outcome.err.rfind("orcactl: ", 0), 0u) << outcome.err;
        EXPECT_NE(outcome.err.find(c.says), std::string::npos) << outcome.err;
        // The first newline must be the last character, so the message is one line. An empty
        // message would also pass this check, since npos equals 0 minus 1, but the "orcactl: "
        // prefix check above rules that out.
        EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
    }
    // Runs the same unregistration again, this time checking that the server's failing status is
    // printed in hexadecimal.
    const Outcome failed = Regsvr({"regsvr", "-u", ORCA2270_AX});
    EXPECT_NE(failed.err.find("failed: 0x80070002"), std::string::npos) << failed.err;
}

// Usage errors exit with 2, which is distinct from the 1 of a failed registration.
TEST(RegsvrCommandTest, UsageErrors) {
    testing_support::TempRoot root;
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"regsvr"}, {"regsvr", "-u"}, {"regsvr", "a", "b"},
          {"regsvr", "-x", "a"}}) {
        EXPECT_EQ(Regsvr(command).code, 2) << command.size();
    }
}

}  // namespace
