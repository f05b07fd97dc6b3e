// The formats the pins offer, data intersection, and applying an opened format to the camera.
#include <cstdint>
#include <string>
#include <vector>

#include "driver/framework/video_formats.h"
#include "tests/driver/driver_fixture.h"

namespace {

using driver_testing::DriverTest;
using FormatsTest = DriverTest;

struct Size {
    LONG width;
    LONG height;
    bool mjpg;
    friend bool operator==(const Size&, const Size&) = default;
};

std::vector<Size> ListOf(CameraContext* context, ULONG pin) {
    std::vector<Size> sizes;
    for (ULONG i = 0; i < context->formatCount[pin]; ++i) {
        const auto* range =
            reinterpret_cast<const KS_DATARANGE_VIDEO*>(context->formatList[pin][i]);
        sizes.push_back({range->VideoInfoHeader.bmiHeader.biWidth,
                         range->VideoInfoHeader.bmiHeader.biHeight,
                         range->DataRange.SubFormat == KSDATAFORMAT_SUBTYPE_MJPG});
    }
    return sizes;
}

const std::vector<Size> kBaseOrder = {{640, 480, false}, {320, 240, false}, {160, 120, false},
                                      {352, 288, false}, {176, 144, false}, {800, 600, false},
                                      {1280, 960, false}};
const std::vector<Size> kCompressed = {{352, 288, true}, {176, 144, true}};

TEST_F(FormatsTest, ResFlagMovesOneSizeToTheFrontOfTheVideoPin) {
    Started();
    for (UCHAR k = 0; k <= 7; ++k) {
        Context()->config.ResFlag = k;
        BuildFormatLists(Context());
        std::vector<Size> expected;
        if (k <= 6) {
            expected.push_back(kBaseOrder[k]);
            for (UCHAR i = 0; i < 7; ++i) {
                if (i != k) {
                    expected.push_back(kBaseOrder[i]);
                }
            }
        }
        EXPECT_EQ(ListOf(Context(), 0), expected) << "ResFlag " << int(k);
        EXPECT_EQ(ListOf(Context(), 1), kBaseOrder) << "the still pin keeps the base order";
    }
}

TEST_F(FormatsTest, IdentityRegistersChooseTheLists) {
    struct Case {
        UCHAR sensorType;
        UCHAR chipId;
        std::vector<Size> video;
        std::vector<Size> still;
    };
    const Case cases[] = {
        {5, 0x08, kBaseOrder, kBaseOrder},
        {11, 0x08, kCompressed, kCompressed},
        {5, 0x00, {}, kBaseOrder},
        {11, 0xF7, {}, kCompressed},
    };
    for (const Case& c : cases) {
        Started(sim::CameraOptions{c.sensorType, c.chipId});
        EXPECT_EQ(Context()->sensorId, c.sensorType);
        EXPECT_EQ(ListOf(Context(), 0), c.video)
            << "sensor " << int(c.sensorType) << " chip " << int(c.chipId);
        EXPECT_EQ(ListOf(Context(), 1), c.still)
            << "sensor " << int(c.sensorType) << " chip " << int(c.chipId);
    }
}

// A client's copy of an offered range, as a capture graph would send it.
KS_DATARANGE_VIDEO ClientRange(ULONG pin, ULONG entry) {
    return *RgbRange(pin, entry);
}

struct Intersection {
    NTSTATUS status;
    ULONG bytes;
    KS_DATAFORMAT_VIDEOINFOHEADER format;
};

Intersection Intersect(streamclass::KsFilter& filter, ULONG pin, const KS_DATARANGE_VIDEO& range,
                       ULONG size) {
    Intersection result{};
    std::vector<UCHAR> buffer(size == 0 ? 1 : size);
    result.status = filter.DataIntersection(
        pin, &range.DataRange, size == 0 ? nullptr : buffer.data(), size, &result.bytes);
    if (NT_SUCCESS(result.status) && size >= sizeof(result.format)) {
        std::memcpy(&result.format, buffer.data(), sizeof(result.format));
    }
    return result;
}

TEST_F(FormatsTest, DataIntersectionClampsTheFrameIntervalWithItsBitRate) {
    host::CameraHost& host = Started();
    std::unique_ptr<streamclass::KsFilter> filter;
    ASSERT_EQ(host.OpenFilter(&filter), STATUS_SUCCESS);
    struct Case {
        ULONG pin;
        LONGLONG interval;
        LONGLONG expectedInterval;
        DWORD expectedBitRate;
    };
    const Case cases[] = {
        {0, 100000, 333333, 221184000},  // below the minimum
        {0, 2000000, 333333,
         221184000},  // above the maximum, which for the video pin is the minimum too
        {1, 100000, 1000000, 73728000},
        {1, 1000000, 1000000, 73728000},
    };
    for (const Case& c : cases) {
        KS_DATARANGE_VIDEO range = ClientRange(c.pin, 0);
        range.VideoInfoHeader.AvgTimePerFrame = c.interval;
        const Intersection answer =
            Intersect(*filter, c.pin, range, sizeof(KS_DATAFORMAT_VIDEOINFOHEADER));
        ASSERT_EQ(answer.status, STATUS_SUCCESS);
        EXPECT_EQ(answer.bytes, 152U);
        EXPECT_EQ(answer.format.DataFormat.FormatSize, 152U);
        EXPECT_EQ(answer.format.VideoInfoHeader.AvgTimePerFrame, c.expectedInterval)
            << "pin " << c.pin;
        EXPECT_EQ(answer.format.VideoInfoHeader.dwBitRate, c.expectedBitRate) << "pin " << c.pin;
    }
}

TEST_F(FormatsTest, DataIntersectionAnswersBottomUpWithTheImageSize) {
    host::CameraHost& host = Started();
    std::unique_ptr<streamclass::KsFilter> filter;
    ASSERT_EQ(host.OpenFilter(&filter), STATUS_SUCCESS);
    KS_DATARANGE_VIDEO range = ClientRange(0, 0);
    range.VideoInfoHeader.bmiHeader.biHeight = -480;
    const Intersection answer = Intersect(*filter, 0, range, 200);
    ASSERT_EQ(answer.status, STATUS_SUCCESS);
    EXPECT_EQ(answer.format.VideoInfoHeader.bmiHeader.biHeight, 480);
    EXPECT_EQ(answer.format.VideoInfoHeader.bmiHeader.biSizeImage, 921600U);
    EXPECT_EQ(answer.format.DataFormat.SampleSize, 921600U);
    EXPECT_EQ(answer.format.DataFormat.SubFormat, KSDATAFORMAT_SUBTYPE_RGB24);
}

TEST_F(FormatsTest, DataIntersectionSizesAndMismatches) {
    host::CameraHost& host = Started();
    std::unique_ptr<streamclass::KsFilter> filter;
    ASSERT_EQ(host.OpenFilter(&filter), STATUS_SUCCESS);
    const KS_DATARANGE_VIDEO offered = ClientRange(0, 1);

    Intersection query = Intersect(*filter, 0, offered, 0);
    EXPECT_EQ(query.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(query.bytes, 152U);
    EXPECT_EQ(Intersect(*filter, 0, offered, 151).status, STATUS_BUFFER_TOO_SMALL);

    KS_DATARANGE_VIDEO otherWidth = offered;
    otherWidth.VideoInfoHeader.bmiHeader.biWidth = 321;
    EXPECT_EQ(Intersect(*filter, 0, otherWidth, 152).status, STATUS_NO_MATCH);
    KS_DATARANGE_VIDEO otherCaps = offered;
    otherCaps.ConfigCaps.CropAlignX = 2;
    EXPECT_EQ(Intersect(*filter, 0, otherCaps, 152).status, STATUS_NO_MATCH);
    KS_DATARANGE_VIDEO stillFlags = offered;  // a still range does not match on the video pin
    stillFlags.StreamDescriptionFlags = KS_VIDEOSTREAM_STILL;
    EXPECT_EQ(Intersect(*filter, 0, stillFlags, 152).status, STATUS_NO_MATCH);

    // The most negative height has no magnitude in 32 bits: it matches nothing (and is not
    // negated).
    KS_DATARANGE_VIDEO mostNegative = offered;
    mostNegative.VideoInfoHeader.bmiHeader.biHeight = INT32_MIN;
    EXPECT_EQ(Intersect(*filter, 0, mostNegative, 152).status, STATUS_NO_MATCH);

    // A bitmap header that claims to be longer than the range holds is not copied past its end.
    KS_DATARANGE_VIDEO longHeader = offered;
    longHeader.VideoInfoHeader.bmiHeader.biSize = 4096;
    EXPECT_EQ(Intersect(*filter, 0, longHeader, 8192).status, STATUS_INVALID_PARAMETER);
}

KS_DATAFORMAT_VIDEOINFOHEADER FormatOf(const KS_DATARANGE_VIDEO& range) {
    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    format.DataFormat = range.DataRange;
    format.DataFormat.FormatSize = sizeof(format);
    format.VideoInfoHeader = range.VideoInfoHeader;
    return format;
}

TEST_F(FormatsTest, OfferedFormatsCompareSubtypeAndSizesExactly) {
    Started();
    KS_DATAFORMAT_VIDEOINFOHEADER vga = FormatOf(ClientRange(0, 0));
    EXPECT_TRUE(IsFormatOffered(Context(), &vga.DataFormat, 0));
    EXPECT_TRUE(IsFormatOffered(Context(), &vga.DataFormat, 1));
    EXPECT_FALSE(IsFormatOffered(Context(), &vga.DataFormat, 2));
    KS_DATAFORMAT_VIDEOINFOHEADER topDown = vga;
    topDown.VideoInfoHeader.bmiHeader.biHeight = -480;
    EXPECT_FALSE(IsFormatOffered(Context(), &topDown.DataFormat, 0));
    KS_DATAFORMAT_VIDEOINFOHEADER otherImageSize = vga;
    otherImageSize.VideoInfoHeader.bmiHeader.biSizeImage += 3;
    EXPECT_FALSE(IsFormatOffered(Context(), &otherImageSize.DataFormat, 0));
    KS_DATAFORMAT_VIDEOINFOHEADER mjpg = FormatOf(*MjpgRange(0, 0));
    EXPECT_FALSE(IsFormatOffered(Context(), &mjpg.DataFormat, 0));  // this sensor offers RGB only
    KS_DATAFORMAT_VIDEOINFOHEADER shortFormat = vga;
    shortFormat.DataFormat.FormatSize = sizeof(KSDATAFORMAT);
    EXPECT_FALSE(IsFormatOffered(Context(), &shortFormat.DataFormat, 0));
}

TEST_F(FormatsTest, OpeningAFormatThePinDoesNotOfferFails) {
    host::CameraHost& host = Started();
    std::unique_ptr<streamclass::KsFilter> filter;
    ASSERT_EQ(host.OpenFilter(&filter), STATUS_SUCCESS);
    KS_DATAFORMAT_VIDEOINFOHEADER odd = FormatOf(ClientRange(0, 0));
    odd.VideoInfoHeader.bmiHeader.biWidth = 100;
    std::unique_ptr<streamclass::KsPin> pin;
    EXPECT_EQ(filter->OpenPin(0, &odd.DataFormat, &pin), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(pin, nullptr);
}

std::vector<std::uint8_t> WindowRow(int row) {
    static const std::uint8_t rows[3][8] = {{0x07, 0x00, 0x88, 0x02, 0x06, 0x00, 0xE7, 0x01},
                                            {0x95, 0x00, 0xF6, 0x01, 0x65, 0x00, 0x86, 0x01},
                                            {0x05, 0x00, 0x66, 0x01, 0x05, 0x00, 0x26, 0x01}};
    std::vector<std::uint8_t> pairs;
    for (int i = 0; i < 8; ++i) {
        pairs.push_back(static_cast<std::uint8_t>(0xB3 + i));
        pairs.push_back(rows[row][i]);
    }
    return pairs;
}

TEST_F(FormatsTest, ApplyingAFormatWritesSizeCodeWindowAndOutput) {
    struct Case {
        UCHAR sensorType;
        UCHAR vgaToCif;
        const KS_DATARANGE_VIDEO* range;
        UCHAR sizeCode;
        int windowRow;
        ULONG formatIndex;
        ULONG outputKind;
    };
    const Case cases[] = {
        {5, 0, RgbRange(0, 4), 0x50, 1, 4, kOutputRgb24},   // 176 x 144 from the sensor
        {5, 1, RgbRange(0, 4), 0x00, 0, 4, kOutputRgb24},   // 176 x 144 scaled from VGA
        {5, 0, RgbRange(0, 3), 0x40, 1, 3, kOutputRgb24},   // 352 x 288
        {5, 0, RgbRange(0, 2), 0x20, 0, 2, kOutputRgb24},   // 160 x 120
        {5, 0, RgbRange(0, 1), 0x10, 0, 1, kOutputRgb24},   // 320 x 240
        {5, 0, RgbRange(0, 6), 0x00, 0, 6, kOutputRgb24},   // 1280 x 960
        {11, 0, MjpgRange(0, 1), 0x50, 2, 4, kOutputMjpg},  // compressed QCIF
        // Compressed frames are passed on as the camera sends them, so never from VGA.
        {11, 1, MjpgRange(0, 0), 0x40, 2, 3, kOutputMjpg},
    };
    for (const Case& c : cases) {
        Started(sim::CameraOptions{c.sensorType, 0x08});
        Context()->config.VGATOCIFQCIFFlag = c.vgaToCif;
        Camera().ClearTrace();
        const KS_DATAFORMAT_VIDEOINFOHEADER format = FormatOf(*c.range);
        ApplyVideoFormat(Context(), &format);
        const auto trace = Camera().Trace();
        ASSERT_EQ(trace.size(), 3U);
        EXPECT_EQ(trace[0].setup, (usb::SetupPacket{0x40, 0, 1, 0, 6}));
        EXPECT_EQ(trace[0].data,
                  (std::vector<std::uint8_t>{0x07, c.sizeCode, 0x0D, 0x60, 0x0E, 0x80}))
            << "width " << format.VideoInfoHeader.bmiHeader.biWidth;
        EXPECT_EQ(trace[1].data, WindowRow(c.windowRow))
            << "width " << format.VideoInfoHeader.bmiHeader.biWidth;
        EXPECT_EQ(trace[2].setup, (usb::SetupPacket{0x40, 0, 0, 0x0013, 0}));
        EXPECT_EQ(Context()->formatIndex, c.formatIndex);
        EXPECT_EQ(Context()->outputKind, c.outputKind);
        // The sensor type survives the size code in register 0x07.
        EXPECT_EQ(Camera().PeekRegister(0x07) & 0x0F, c.sensorType);
    }
}

TEST_F(FormatsTest, OutputRegisterIsWrittenEvenWhenTheSizeWriteFails) {
    Started();
    Camera().ClearTrace();
    Camera().StallControls(1);
    const KS_DATAFORMAT_VIDEOINFOHEADER format = FormatOf(*RgbRange(0, 0));
    ApplyVideoFormat(Context(), &format);
    const auto trace = Camera().Trace();
    ASSERT_EQ(trace.size(), 2U);  // the failed size block, no window table, the output register
    EXPECT_EQ(trace[0].outcome, sim::ControlOutcome::Stalled);
    EXPECT_EQ(trace[1].setup.wIndex, 0x0013);
}

}  // namespace
