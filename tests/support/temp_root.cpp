#include "tests/support/temp_root.h"

#include <cstdlib>
#include <string>

#include "platform/common/system_root.h"

namespace testing_support {

TempRoot::TempRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orca-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::abort();
    }
    path_ = pattern;
    platform::SetSystemRoot(path_);
}

TempRoot::~TempRoot() {
    platform::SetSystemRoot({});
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace testing_support
