// The user settings show in the pictures orcactl receives: Mirror and Flip saved for the camera
// turn the delivered frames around.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "platform/registry/winreg.h"
#include "tests/system/orcactl_fixture.h"

namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

// A scene that looks different from each side: brighter to the right, and a step brighter in its
// lower half.
std::filesystem::path WriteLopsidedScene(const std::filesystem::path& folder) {
    std::vector<std::uint8_t> rgb;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const auto level = static_cast<std::uint8_t>(30 + 150 * x / kWidth + (y < 60 ? 0 : 40));
            rgb.insert(rgb.end(), {level, level, level});
        }
    }
    const std::filesystem::path path = folder / "lopsided.ppm";
    std::ofstream file(path, std::ios::binary);
    file << "P6\n" << kWidth << " " << kHeight << "\n255\n";
    file.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    return path;
}

// The green of each pixel of a 24-bit bottom-up bitmap of 160 x 120, top row first.
std::vector<int> BitmapGreens(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(file), {});
    std::vector<int> greens;
    if (bytes.size() != 54u + kWidth * kHeight * 3) {
        ADD_FAILURE() << path << " is not a 160 x 120 bitmap";
        return greens;
    }
    for (int y = kHeight - 1; y >= 0; --y) {
        for (int x = 0; x < kWidth; ++x) {
            greens.push_back(bytes[54 + (y * kWidth + x) * 3 + 1]);
        }
    }
    return greens;
}

double Mean(const std::vector<int>& picture) {
    return std::accumulate(picture.begin(), picture.end(), 0.0) /
           static_cast<double>(picture.size());
}

// The mean difference between `picture` and `reference` read from the other side(s). The exposure
// loop settles on one of a few exposures inside its window, so the pictures are compared at the
// same mean level.
double MeanDifference(const std::vector<int>& picture, const std::vector<int>& reference,
                      bool mirror, bool flip) {
    const double scale = Mean(reference) / Mean(picture);
    double sum = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int rx = mirror ? kWidth - 1 - x : x;
            const int ry = flip ? kHeight - 1 - y : y;
            sum += std::abs(picture[y * kWidth + x] * scale - reference[ry * kWidth + rx]);
        }
    }
    return sum / (kWidth * kHeight);
}

class OrcactlPictureTest : public OrcactlTest {
  protected:
    // The last of 60 frames of the scene, with the saved settings.
    std::vector<int> LastFrame(const std::string& name) {
        const std::filesystem::path out = root_.Path() / name;
        const Outcome run =
            Orcactl("stream --fast --format 160x120 --frames 60 --scene '" +
                    WriteLopsidedScene(root_.Path()).string() + "' --out '" + out.string() + "'");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return BitmapGreens(out / "frame-00059.bmp");
    }

    void SaveSetting(const char* name, DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE,
                             "SYSTEM\\CurrentControlSet\\Control\\Class\\"
                             "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000\\CustomConfig",
                             &key),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                sizeof(value)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
};

TEST_F(OrcactlPictureTest, SavedMirrorAndFlipTurnTheDeliveredFramesAround) {
    // The camera's settings saved as they are (item 21, 1), then changed in the saved copy.
    ASSERT_EQ(Orcactl("prop set 21 1").exitCode, 0);
    const std::vector<int> upright = LastFrame("upright");
    ASSERT_EQ(upright.size(), static_cast<std::size_t>(kWidth * kHeight));
    const struct { DWORD mirror, flip; } cases[] = {{1, 0}, {0, 1}, {1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "Mirror " << c.mirror << " Flip " << c.flip);
        SaveSetting("Mirror", c.mirror);
        SaveSetting("Flip", c.flip);
        const std::vector<int> turned =
            LastFrame("turned-" + std::to_string(c.mirror) + std::to_string(c.flip));
        ASSERT_EQ(turned.size(), upright.size());
        // The same picture read from the other side, give or take the compression; not the
        // picture as it was.
        EXPECT_LT(MeanDifference(turned, upright, c.mirror != 0, c.flip != 0), 6.0);
        EXPECT_GT(MeanDifference(turned, upright, false, false), 30.0);
    }
}

}  // namespace
