/*
 * Loads a shared library by its absolute path and calls its exported DllRegisterServer, or
 * DllUnregisterServer with -u. It then prints the outcome and unloads the library again.
 */
#include "tools/orcactl/regsvr_command.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "platform/com/unknown.h"
#include "tools/orcactl/output.h"

namespace orcactl {
int RegsvrCommand(const std::vector<std::string>& command, std::ostream& out) {
    // "-u" counts only as the first of two operands. A "-u" given alone as the path, as in "regsvr
    // -u", gives the usage error.
    const bool unregister = command.size() == 3 && command[1] == "-u";
    if (command.size() != 2 + (unregister ? 1 : 0) || (!unregister && command[1] == "-u")) {
        return Fail("usage: orcactl regsvr [-u] PATH", kUsageError);
    }
    const std::string& given = command.back();
    std::error_code error;
    // dlopen searches the library path for a bare name; the user means the file here.
    const std::filesystem::path path = std::filesystem::absolute(given, error);
    if (error || !std::filesystem::is_regular_file(path, error)) {
        return Fail("no file " + Quoted(given));
    }
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* why = ::dlerror();
        return Fail("cannot load " + Quoted(given) + ": " + (why != nullptr ? why : "unknown"));
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    // The export is called as a function that takes no arguments and returns an HRESULT.
    auto function = reinterpret_cast<HRESULT (*)()>(::dlsym(module, entry));
    int code = 0;
    if (function == nullptr) {
        code = Fail(Quoted(given) + " has no " + entry + ": it is not a COM server");
    } else if (const HRESULT result = function(); FAILED(result)) {
        code = Fail(std::string(entry) + " of " + Quoted(given) + " failed: " + HresultText(result));
    } else {
        out << (unregister ? "unregistered " : "registered ") << path.string() << " ("
            << entry << " succeeded)\n";
    }
    ::dlclose(module);
    return code;
}

}  // namespace orcactl
