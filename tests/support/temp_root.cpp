/*
 * Creates a uniquely named temporary folder and, through TempRoot, makes it the platform's system
 * root while the object lives.
 */
#include "tests/support/temp_root.h"

#include <cstdlib>
#include <string>

#include "platform/common/system_root.h"

namespace testing_support {

std::filesystem::path MakeTempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    // mkdtemp replaces the X characters in place, so pattern becomes the created path.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();  // no temporary folder, no test
    }
    return pattern;
}

TempRoot::TempRoot() : path_(MakeTempFolder("orca-test")) {
    platform::SetSystemRoot(path_);
}

TempRoot::~TempRoot() {
    // The root is cleared before the folder is removed; removal errors are ignored.
    platform::SetSystemRoot({});
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace testing_support
