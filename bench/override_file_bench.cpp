// The co-installer's reading of a large override file: building its working table from a 1 MiB
// "orca2270a.ini" (every sensor type overridden, every value given, RegCnt 80 with its 80
// registers), against the reference of reading that file into memory once, measured in
// alternation in the same run. Before each build the file's time changes, so that every build
// finds a changed file and reads it. Prints "ratio override_file X.XX": the cost of the whole
// call sequence in file reads.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "bench/paired_ratio.h"
#include "coinstaller/config_layout.h"
#include "coinstaller/working_table.h"
#include "platform/common/system_root.h"

namespace {

constexpr std::size_t kFileBytes = 1 << 20;

// Values as byte tokens, each long enough that the sections together fill kFileBytes.
std::string OverrideFile() {
    const auto& layout = coinstaller::ConfigLayout();
    const std::size_t keys =
        coinstaller::kSensorCount * (coinstaller::kSettingCount + coinstaller::kValueCount + 80);
    const std::size_t tokens = kFileBytes / keys / 5 + 2;
    std::string value;
    for (std::size_t t = 0; t < tokens; ++t) {
        value += "0x" + std::to_string(10 + t % 90) + " ";
    }
    std::ostringstream file;
    for (const char* sensor : coinstaller::kSensorNames) {
        file << "[" << sensor << "]\n";
        for (const char* setting : coinstaller::kSettingNames) {
            file << setting << "=1\n";
        }
        for (std::size_t i = 0; i < coinstaller::kRegIndex; ++i) {
            file << layout[i].name << "=" << (i == coinstaller::kRegCntIndex ? "80" : value)
                 << "\n";
        }
        for (int k = 0; k < 80; ++k) {
            char key[8];
            std::snprintf(key, sizeof(key), "Reg%03d", k);
            file << key << "=" << value << "\n";
        }
    }
    return file.str();
}

std::string ReadWhole(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

}  // namespace

int main() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "orca-bench-override-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "override_file_bench: no temporary folder\n";
        return 1;
    }
    const std::filesystem::path root = pattern;
    std::filesystem::create_directories(root / "windows");
    platform::SetSystemRoot(root);
    const std::filesystem::path ini = root / "windows" / "orca2270a.ini";
    const std::string text = OverrideFile();
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << text;

    // Old times, one per build, all long past, so that each build sees another file.
    auto stamp = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    auto table = std::make_unique<coinstaller::WorkingTable>();
    std::size_t bytes = 0;
    const double ratio = bench::PairedRatio([&] { bytes += ReadWhole(ini).size(); },
                                            [&] {
                                                stamp += std::chrono::seconds(1);
                                                std::filesystem::last_write_time(ini, stamp);
                                                *table = coinstaller::WorkingTable{};
                                            },
                                            [&] { coinstaller::BuildWorkingTable(*table); },
                                            {.warmUp = 1, .rounds = 11});
    if (bytes == 0 || !table->fromFile[0]) {
        std::cerr << "override_file_bench: the override file was not read\n";
        return 1;
    }
    std::printf("override file: %zu bytes, %zu sensor types\n", text.size(),
                coinstaller::kSensorCount);
    std::printf("ratio override_file %.2f\n", ratio);
    std::filesystem::remove_all(root);
    return 0;
}
