/*
 * Finds a module by name, loads it with the dynamic loader and calls one of its exports in the
 * rundll32 calling form. FindModule looks for a bare name first in the running program's folder,
 * then in the system root's system32 folder. RunDll uses it, looks the entry up with dlsym, passes
 * a writable zero-terminated copy of the command line, and unloads the module once the call
 * returns. Failures come back as Windows error codes, with an optional readable detail.
 */
#include "platform/win32/rundll.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/common/system_root.h"
#include "platform/registry/winerror.h"

namespace win32 {

std::string FindModule(const std::string& name) {
    // Any slash counts as a folder, so the name is returned unchecked; a name with only
    // backslashes is still searched for.
    if (name.find('/') != std::string::npos) {
        return name;
    }
    std::error_code error;
    std::vector<std::filesystem::path> folders;
    // When /proc/self/exe cannot be read, only system32 is searched.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        folders.push_back(program.parent_path());
    }
    folders.push_back(platform::SystemRootPath() / "windows" / "system32");
    for (const std::filesystem::path& folder : folders) {
        const std::filesystem::path candidate = folder / name;
        // The error_code overload keeps a missing or unreadable candidate from throwing; the loop
        // just moves on to the next folder.
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate.string();
        }
    }
    return {};
}

LONG RunDll(const std::string& module, const std::string& entry, const std::string& commandLine,
            std::string* detail) {
    const std::string path = FindModule(module);
    if (path.empty()) {
        if (detail != nullptr) {
            *detail = "no module '" + module + "'";
        }
        return ERROR_MOD_NOT_FOUND;
    }
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        if (detail != nullptr) {
            // dlerror may return null, and then the path is reported instead.
            const char* message = dlerror();
            *detail = message != nullptr ? message : path;
        }
        return ERROR_MOD_NOT_FOUND;
    }
    auto function = reinterpret_cast<RUNDLL_ENTRY>(dlsym(handle, entry.c_str()));
    if (function == nullptr) {
        if (detail != nullptr) {
            *detail = "'" + module + "' has no entry '" + entry + "'";
        }
        // The module is unloaded before returning, so a missing entry leaves no handle open.
        dlclose(handle);
        return ERROR_PROC_NOT_FOUND;
    }
    // The entry may keep the pointer only for the call, and may write into the line.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    function(nullptr, nullptr, line.data(), SW_SHOWDEFAULT);
    // Unloading waits until the entry has returned, since the entry's code lives in the module.
    dlclose(handle);
    return ERROR_SUCCESS;
}

}  // namespace win32
