// The co-installer's override files are outside input: any file must load without a fault, and no
// sensor may end up with more register pairs than its list holds.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "coinstaller/working_table.h"
#include "platform/common/system_root.h"

namespace {

const std::filesystem::path& Root() {
    static const std::filesystem::path root = [] {
        char pattern[] = "/tmp/orca-override-fuzz-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            std::abort();
        }
        platform::SetSystemRoot(pattern);
        std::filesystem::create_directories(std::filesystem::path(pattern) / "windows");
        return std::filesystem::path(pattern);
    }();
    return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream file(Root() / "windows" / "orca2270a.ini",
                           std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    static coinstaller::WorkingTable table;
    table = coinstaller::WorkingTable{};
    coinstaller::BuildWorkingTable(table);
    const auto& layout = coinstaller::ConfigLayout();
    for (const coinstaller::SensorConfig& config : table.configs) {
        if (config.bytes[layout[coinstaller::kRegCntIndex].offset] >
            coinstaller::kMaxRegisterPairs) {
            std::abort();
        }
    }
    return 0;
}
