// The camera's side of its streams: what opening the video pin sets up, and the control requests
// the camera answers itself.
#include "driver/camera/camera_registers.h"
#include "tests/driver/stream_fixture.h"

namespace driver_testing {
namespace {

using CameraStreamTest = StreamTest;

// Each case sets the header-control register, opens pin 0 with an entry of the RGB list and checks
// what the open set up. In the first case, register value 0x01 with entry 1 gives width 320,
// alternate setting 1 and addHeader 1. In the second, 0xFE with entry 0 gives width 640, alternate
// setting 2 and addHeader 0.
TEST_F(CameraStreamTest, OpeningTheVideoPinPreparesTheCameraForItsFormat) {
    struct Case {
        ULONG entry;  // of the RGB list
        std::uint8_t register12;
        LONG width;
        std::uint8_t alternateSetting;
        UCHAR addHeader;
    };
    for (const Case& c : {Case{1, 0x01, 320, 1, 1}, Case{0, 0xFE, 640, 2, 0}}) {
        Camera().PokeRegister(kRegHeaderControl, c.register12);
        // These are nonzero before the open, so reading 0 afterwards shows that opening the pin
        // clears them rather than leaving earlier values.
        Context()->frameToggle = 1;
        Context()->frameSequence = 7;
        streamclass::KsPin* pin = nullptr;
        // ASSERT rather than EXPECT, because a failed open would leave pin null for Close below.
        ASSERT_EQ(Open(0, Format(0, c.entry), &pin), STATUS_SUCCESS);
        EXPECT_EQ(Context()->addHeader, c.addHeader) << c.width;
        EXPECT_EQ(Context()->frameToggle, 0);
        EXPECT_EQ(Context()->frameSequence, 0u);
        EXPECT_EQ(Context()->streamOpenMark, 1);
        EXPECT_EQ(Context()->openFormat.VideoInfoHeader.bmiHeader.biWidth, c.width);
        EXPECT_EQ(Camera().AlternateSetting(), c.alternateSetting) << c.width;
        EXPECT_EQ(pin->Close(), STATUS_SUCCESS);
        // Every case closes its pin, so the next case starts from alternate setting 0 again.
        EXPECT_EQ(Camera().AlternateSetting(), 0);  // bandwidth given back
    }
}

TEST_F(CameraStreamTest, RunningFollowsTheVideoPinsState) {
    streamclass::KsPin* pin = nullptr;
    ASSERT_EQ(Open(0, Format(0, 0), &pin), STATUS_SUCCESS);
    const struct {
        KSSTATE state;
        UCHAR running;
    } steps[] = {{KSSTATE_PAUSE, 0},
                 {KSSTATE_RUN, 1},
                 {KSSTATE_PAUSE, 0},
                 {KSSTATE_RUN, 1},
                 {KSSTATE_STOP, 0}};
    // The steps go through pause and run twice, so running must be cleared and set again, not just
    // changed once.
    for (const auto& step : steps) {
        ASSERT_EQ(pin->SetState(step.state), STATUS_SUCCESS);
        EXPECT_EQ(Context()->running, step.running) << "state " << step.state;
    }
}

TEST_F(CameraStreamTest, FormatRequestsOnAnOpenPin) {
    streamclass::KsPin* pin = nullptr;
    ASSERT_EQ(Open(0, Format(0, 0), &pin), STATUS_SUCCESS);
    KS_DATAFORMAT_VIDEOINFOHEADER qvga = Format(0, 1);
    KS_DATAFORMAT_VIDEOINFOHEADER odd = qvga;
    odd.VideoInfoHeader.bmiHeader.biWidth = 100;
    EXPECT_EQ(pin->ProposeDataFormat(&qvga.DataFormat), STATUS_SUCCESS);
    EXPECT_EQ(pin->ProposeDataFormat(&odd.DataFormat), STATUS_NO_MATCH);
    EXPECT_EQ(pin->SetDataFormat(&odd.DataFormat), STATUS_NO_MATCH);
    // A refused SetDataFormat leaves the open format at 640.
    EXPECT_EQ(Context()->openFormat.VideoInfoHeader.bmiHeader.biWidth, 640);

    ASSERT_EQ(pin->SetDataFormat(&qvga.DataFormat), STATUS_SUCCESS);
    EXPECT_EQ(Context()->openFormat.VideoInfoHeader.bmiHeader.biWidth, 320);
    // The stream's own copy changed too: reads and framing follow the new picture size.
    KSALLOCATOR_FRAMING framing{};
    KSPROPERTY property{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
                        KSPROPERTY_TYPE_GET};
    ULONG bytes = 0;
    ASSERT_EQ(pin->Property(property, nullptr, 0, &framing, sizeof(framing), &bytes),
              STATUS_SUCCESS);
    // Three bytes per pixel at 320 by 240 gives 230400 bytes.
    EXPECT_EQ(framing.FrameSize, 320u * 240u * 3u);
}

}  // namespace
}  // namespace driver_testing
