/*
 * Finds the symbol name of the RegSetValueEx the program itself resolves to, then asks the dynamic
 * linker for the next definition of that name.
 */
#include "tests/support/registry_set_value.h"

#include <dlfcn.h>

namespace testing_support {

SetValueFunction RegistrySetValue() {
    // Computed once and kept for later calls; nullptr when dladdr yields no symbol name.
    static const SetValueFunction real = [] {
        Dl_info self{};
        if (dladdr(reinterpret_cast<void*>(&RegSetValueEx), &self) == 0 ||
            self.dli_sname == nullptr) {
            return SetValueFunction{nullptr};
        }
        return reinterpret_cast<SetValueFunction>(dlsym(RTLD_NEXT, self.dli_sname));
    }();
    return real;
}

}  // namespace testing_support
