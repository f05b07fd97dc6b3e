// Which applications the still-image service starts for a device's events, as the registry
// says:
//
//   HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\StillImage\Registered Applications
//       NAME = COMMAND-LINE (REG_SZ): the applications that may be started for events
//   <the device's driver key>\Events\<any key name>        (optional, as a device's INF writes it)
//       "GUID"               = "{event GUID}" (REG_SZ)
//       "LaunchApplications" = "*" (every registered application) or "NAME,NAME,..." (REG_SZ)
//
// A device whose driver key has no "Events" key starts every registered application for any of
// its events, as the camera's INF entry "LaunchApplications" = "*" would. Names are compared
// without regard to case, as registry value names are.
#pragma once

#include <string>
#include <vector>

#include "platform/kernel/types.h"

namespace sti {

extern const char* const kRegisteredApplicationsKey;

struct RegisteredApplication {
    std::string name;
    std::string commandLine;
};

// ERROR_INVALID_PARAMETER for an empty name, a name with a comma (it could not be listed in
// "LaunchApplications") or a command line that does not split into words; else the registry's
// answer. Registering a name again replaces its command line.
LONG RegisterLaunchApplication(const std::string& name, const std::string& commandLine);
// ERROR_FILE_NOT_FOUND when no application of that name is registered.
LONG UnregisterLaunchApplication(const std::string& name);
// In the order they were registered.
std::vector<RegisteredApplication> RegisteredApplications();

// The applications to start for `event` of the device whose driver key is `driverKeyPath`
// (below HKEY_LOCAL_MACHINE); names listed but not registered are left out.
std::vector<RegisteredApplication> ApplicationsForEvent(const std::string& driverKeyPath,
                                                        const GUID& event);

}  // namespace sti
