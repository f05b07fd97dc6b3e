/*
 * Keeps the applications the still-image service may start as REG_SZ values of the Registered
 * Applications key, one value per application name. ApplicationsForEvent first gathers the names
 * that the device's Events subkeys list for the event, or notes "*". It then filters
 * RegisteredApplications by those names, so the result follows registration order and contains
 * only registered applications. RegisterLaunchApplication checks that the command line splits into
 * words but stores it exactly as given.
 */
#include "platform/sti/registration.h"

#include <strings.h>

#include <sstream>

#include "platform/kernel/rtl.h"
#include "platform/registry/win32_key.h"
#include "platform/sti/command_line.h"

namespace sti {

const char* const kRegisteredApplicationsKey =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\StillImage\\Registered Applications";

namespace {

// Registry key and value names are at most this long.
constexpr DWORD kMaxName = 16384;

bool SameName(const std::string& a, const std::string& b) {
    return ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// All subkey names are collected first, so the caller can open each subkey afterwards. The list
// ends at the first index that does not enumerate.
std::vector<std::string> SubkeyNames(HKEY key) {
    std::vector<std::string> names;
    std::vector<char> name(kMaxName);
    for (DWORD index = 0;; ++index) {
        DWORD length = kMaxName;
        if (RegEnumKeyEx(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            return names;
        }
        names.emplace_back(name.data(), length);
    }
}

// "*" or the names of a "LaunchApplications" value: `all` for "*".
std::vector<std::string> ListedNames(const std::string& value, bool* all) {
    std::vector<std::string> names;
    std::istringstream list(value);
    for (std::string name; std::getline(list, name, ',');) {
        // Each comma-separated entry is trimmed of spaces and tabs, and blank entries are dropped:
        // " a , ,b" gives "a" and "b".
        const std::size_t first = name.find_first_not_of(" \t");
        if (first == std::string::npos) {
            continue;
        }
        name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
        *all = *all || name == "*";
        names.push_back(name);
    }
    return names;
}

}  // namespace

LONG RegisterLaunchApplication(const std::string& name, const std::string& commandLine) {
    std::string error;
    if (name.empty() || name.find(',') != std::string::npos ||
        !SplitCommandLine(commandLine, &error)) {
        return ERROR_INVALID_PARAMETER;
    }
    registry::Key key;
    LONG result = key.Create(kRegisteredApplicationsKey);
    if (result == ERROR_SUCCESS) {
        result = RegSetValueEx(key.get(), name.c_str(), 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(commandLine.c_str()),
                               static_cast<DWORD>(commandLine.size() + 1));
    }
    return result;
}

LONG UnregisterLaunchApplication(const std::string& name) {
    registry::Key key;
    LONG result = key.Open(kRegisteredApplicationsKey);
    if (result == ERROR_SUCCESS) {
        // An empty name would address the key's default value, so it is answered as not
        // registered.
        result = name.empty() ? ERROR_FILE_NOT_FOUND : RegDeleteValue(key.get(), name.c_str());
    }
    return result;
}

std::vector<RegisteredApplication> RegisteredApplications() {
    std::vector<RegisteredApplication> applications;
    registry::Key key;
    if (key.Open(kRegisteredApplicationsKey) != ERROR_SUCCESS) {
        return applications;
    }
    std::vector<char> name(kMaxName);
    for (DWORD index = 0;; ++index) {
        DWORD length = kMaxName;
        if (RegEnumValue(key.get(), index, name.data(), &length, nullptr, nullptr, nullptr,
                         nullptr) != ERROR_SUCCESS) {
            break;
        }
        RegisteredApplication application{std::string(name.data(), length), {}};
        // The default (empty-named) value and values that ReadString cannot read are left out.
        if (!application.name.empty() &&
            registry::ReadString(key.get(), application.name.c_str(), &application.commandLine)) {
            applications.push_back(std::move(application));
        }
    }
    return applications;
}

std::vector<RegisteredApplication> ApplicationsForEvent(const std::string& driverKeyPath,
                                                        const GUID& event) {
    bool all = false;
    std::vector<std::string> listed;
    registry::Key events;
    if (events.Open(driverKeyPath + "\\Events") != ERROR_SUCCESS) {
        // A missing "Events" key means every registered application is started. If an "Events" key
        // exists but none of its subkeys matches, no application is started.
        all = true;
    } else {
        for (const std::string& subkey : SubkeyNames(events.get())) {
            registry::Key handler;
            std::string guid;
            std::string launch;
            GUID handled{};
            // A subkey counts only if its "GUID" parses, equals `event`, and it has
            // "LaunchApplications". Several matching subkeys add their names together.
            if (handler.Open(driverKeyPath + "\\Events\\" + subkey) == ERROR_SUCCESS &&
                registry::ReadString(handler.get(), "GUID", &guid) &&
                kernel::ParseGuid(guid, &handled) && handled == event &&
                registry::ReadString(handler.get(), "LaunchApplications", &launch)) {
                for (std::string& name : ListedNames(launch, &all)) {
                    listed.push_back(std::move(name));
                }
            }
        }
    }
    std::vector<RegisteredApplication> chosen;
    for (RegisteredApplication& application : RegisteredApplications()) {
        // An application is chosen once even if several listed names match it, and the order
        // follows the registry, not the lists.
        bool named = all;
        for (const std::string& name : listed) {
            named = named || SameName(name, application.name);
        }
        if (named) {
            chosen.push_back(std::move(application));
        }
    }
    return chosen;
}

}  // namespace sti
