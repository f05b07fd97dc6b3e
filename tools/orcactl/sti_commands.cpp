/*
 * Runs `orcactl sti` by dispatching on the verb and the exact argument count. `list` needs the
 * device host running. It prints each still-image device with the applications its button starts,
 * then every registered launch application. `register` and `unregister` check their input first
 * and the registry's writability next, and only then change the registration. Each path returns 0
 * or the exit code from Fail, with kUsageError for malformed input.
 */
#include "tools/orcactl/sti_commands.h"

#include <cstdio>
#include <iostream>

#include "platform/sti/command_line.h"
#include "platform/sti/registration.h"
#include "platform/sti/still_image.h"
#include "platform/streamclass/ksmedia.h"
#include "tools/orcactl/host_commands.h"
#include "tools/orcactl/output.h"
#include "tools/orcactl/store_checks.h"

namespace orcactl {

namespace {

const char* const kStiUsage =
    "usage: orcactl sti list | sti register NAME COMMAND-LINE | sti unregister NAME";

// Joins the names with ", " and gives an empty string for no applications; {A, B} gives "A, B".
std::string Names(const std::vector<sti::RegisteredApplication>& applications) {
    std::string text;
    for (const auto& application : applications) {
        text += (text.empty() ? "" : ", ") + application.name;
    }
    return text;
}

// GetDeviceList runs only when Initialize succeeded, so either failure ends up in the one "did not
// answer" message with its HRESULT.
int List() {
    std::string error;
    if (!HostRunning(&error)) {
        return Fail(error);
    }
    sti::StillImage still;
    std::vector<sti::StiDeviceInformation> devices;
    HRESULT result = still.Initialize(nullptr, sti::STI_VERSION);
    if (SUCCEEDED(result)) {
        result = still.GetDeviceList(sti::StiDeviceTypeDefault, 0, &devices);
    }
    if (FAILED(result)) {
        return Fail("the still-image service did not answer (" + HresultText(result) + ")");
    }
    if (devices.empty()) {
        std::cout << "no still-image device\n";
    }
    // Each device's button applications are looked up under that device's driver key for the
    // video-capture-to-still event set; none prints "nothing".
    for (const sti::StiDeviceInformation& device : devices) {
        const auto launched =
            sti::ApplicationsForEvent(device.driverKeyPath, KSEVENTSETID_VIDCAPTOSTI);
        std::cout << device.internalName << "\n"
                  << "  friendly name: " << device.friendlyName << "\n"
                  << "  port name:     " << device.portName << "\n"
                  << "  button starts: " << (launched.empty() ? "nothing" : Names(launched))
                  << "\n";
    }
    // The registered applications are printed even when no device was found.
    const auto registered = sti::RegisteredApplications();
    std::cout << "registered applications:" << (registered.empty() ? " none\n" : "\n");
    for (const auto& application : registered) {
        std::cout << "  " << application.name << " = " << application.commandLine << "\n";
    }
    return 0;
}

int Register(const std::string& name, const std::string& commandLine) {
    // The name is checked before the registry is touched, so a malformed name gives a usage error
    // without waiting on the store.
    if (name.empty() || name.find(',') != std::string::npos) {
        return Fail("an application's name must not be empty or hold a comma, not " + Quoted(name),
                    kUsageError);
    }
    std::string problem;
    // The command line must split cleanly; `problem` receives the reason it does not.
    if (!sti::SplitCommandLine(commandLine, &problem)) {
        return Fail("cannot use the command line " + Quoted(commandLine) + ": " + problem,
                    kUsageError);
    }
    // A write use refuses a read-only or full store, and a busy one after the wait.
    if (const int code = CheckStoreBefore(StoreUse::kWrite); code != 0) {
        return code;
    }
    const LONG error = sti::RegisterLaunchApplication(name, commandLine);
    if (error != ERROR_SUCCESS) {
        return Fail("cannot register " + Quoted(name) + ": " + ErrorText(error));
    }
    std::cout << "registered " << Quoted(name) << " for still-image events\n";
    return 0;
}

int Unregister(const std::string& name) {
    if (const int code = CheckStoreBefore(StoreUse::kWrite); code != 0) {
        return code;
    }
    const LONG error = sti::UnregisterLaunchApplication(name);
    // A name that is not registered gets its own message instead of the generic error text.
    if (error == ERROR_FILE_NOT_FOUND) {
        return Fail("no application named " + Quoted(name) + " is registered");
    }
    if (error != ERROR_SUCCESS) {
        return Fail("cannot unregister " + Quoted(name) + ": " + ErrorText(error));
    }
    std::cout << "unregistered " << Quoted(name) << "\n";
    return 0;
}

}  // namespace

int StiCommand(const Arguments& arguments) {
    const std::vector<std::string>& command = arguments.command;
    // command[1] is the verb; with fewer than two words it stays empty and falls through to the
    // usage line.
    const std::string verb = command.size() >= 2 ? command[1] : std::string();
    // Counts are exact: `list` takes nothing more, `register` two words, `unregister` one. Any
    // extra word gives the usage error.
    if (verb == "list" && command.size() == 2) {
        return List();
    }
    if (verb == "register" && command.size() == 4) {
        return Register(command[2], command[3]);
    }
    if (verb == "unregister" && command.size() == 3) {
        return Unregister(command[2]);
    }
    return Fail(kStiUsage, kUsageError);
}

}  // namespace orcactl
