// A camera context for white-balance tests without a camera: the loop's start values, four
// illuminant classes that a test can reason about by hand, and synthetic bottom-up BGR pictures.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "driver/camera/camera_context.h"
#include "driver/framework/framework_device.h"
#include "driver/pipeline/white_balance.h"
#include "driver/pipeline/white_balance_internal.h"

namespace driver_testing {

// With K = 32 a grey block balances with gains 32. Class 2 takes red and blue gains from 26 to 40
// (daylight), class 1 red 14-25 and blue 41-80 (reddish light), class 3 the mirror image, class 0
// both 14-25. A tolerance of 100 % makes the locus test pass for anything inside the ranges.
inline constexpr LONG kTestClasses[4][14] = {
    {14, 25, 14, 25, 100},
    {14, 25, 41, 80, 100},
    {26, 40, 26, 40, 100},
    {41, 80, 14, 25, 100},
};

class WhiteBalanceUnitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        InitializeWhiteBalance(Context(), false);
        UseClasses(kTestClasses);
        State().state = 2;
        State().mode = 2;
        SetWhiteBalancePermission(Context(), true);
    }

    void UseClasses(const LONG (*q)[14]) { LoadIlluminantClasses(State(), q); }

    CameraContext* Context() { return &extension_->camera; }
    WhiteBalanceState& State() { return extension_->camera.whiteBalance; }

    // Sets block i of the records to one colour, unflagged.
    void SetBlock(ULONG i, ULONG red, ULONG green, ULONG blue) {
        State().blocks[i].red = red;
        State().blocks[i].green = green;
        State().blocks[i].blue = blue;
        State().blocks[i].count = 1;
        State().grid.blockFlag[i] = 0;
    }
    void FillBlocks(ULONG from, ULONG to, ULONG red, ULONG green, ULONG blue) {
        for (ULONG i = from; i < to; ++i) {
            SetBlock(i, red, green, blue);
        }
    }

    static std::vector<UCHAR> Picture(ULONG width, ULONG height, UCHAR red, UCHAR green,
                                      UCHAR blue) {
        std::vector<UCHAR> picture(static_cast<size_t>(width) * height * 3);
        for (size_t i = 0; i < picture.size(); i += 3) {
            picture[i] = blue;
            picture[i + 1] = green;
            picture[i + 2] = red;
        }
        return picture;
    }
    static void SetPixel(std::vector<UCHAR>& picture, ULONG width, ULONG x, ULONG y, UCHAR red,
                         UCHAR green, UCHAR blue) {
        const size_t at = (static_cast<size_t>(y) * width + x) * 3;
        picture[at] = blue;
        picture[at + 1] = green;
        picture[at + 2] = red;
    }

    std::unique_ptr<DeviceExtension> extension_ = std::make_unique<DeviceExtension>();
};

}  // namespace driver_testing
