/*
 * Tests how a filter over the fake minidriver describes its pins, and how opening, controlling and
 * closing a pin become requests the fake logs. Each test calls Start from the fixture first. It
 * then works through filter_, reads fake::GetLog() to see what the minidriver received, or changes
 * fake::GetScript() to steer its answers.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/platform/streamclass/stream_class_fixture.h"

namespace streamclass::testing {
namespace {

TEST_F(StreamClassTest, PinsDescribeThemselves) {
    Start();
    // Pin 0 is the capture stream and pin 1 the still stream, as the fake lays them out.
    ASSERT_EQ(filter_->PinCount(), 2u);
    KsPinDescription capture;
    ASSERT_EQ(filter_->PinDescription(0, &capture), STATUS_SUCCESS);
    EXPECT_EQ(capture.possibleInstances, 1u);
    EXPECT_EQ(capture.dataFlow, KSPIN_DATAFLOW_OUT);
    EXPECT_TRUE(capture.dataAccessible);
    EXPECT_EQ(capture.category, PINNAME_VIDEO_CAPTURE);
    EXPECT_EQ(capture.name, PINNAME_VIDEO_CAPTURE);
    ASSERT_EQ(capture.mediums.size(), 1u);
    EXPECT_EQ(capture.mediums[0].Set, KSMEDIUMSETID_Standard);

    KsPinDescription still;
    ASSERT_EQ(filter_->PinDescription(1, &still), STATUS_SUCCESS);
    EXPECT_EQ(still.category, PINNAME_VIDEO_STILL);
    EXPECT_TRUE(still.mediums.empty());
    // Index 2 is one past the last pin, so it is refused.
    EXPECT_EQ(filter_->PinDescription(2, &still), STATUS_INVALID_PARAMETER);

    EXPECT_EQ(filter_->Categories(),
              (std::vector<GUID>{KSCATEGORY_VIDEO, PINNAME_VIDEO_STILL, KSCATEGORY_CAPTURE}));
}

TEST_F(StreamClassTest, PinDataRangesAreCopiesOfTheMinidriversRanges) {
    Start();
    for (ULONG pin : {0u, 1u}) {
        SCOPED_TRACE(pin);
        std::vector<std::vector<std::uint8_t>> ranges;
        ASSERT_EQ(filter_->PinDataRanges(pin, &ranges), STATUS_SUCCESS);
        const std::vector<const KS_DATARANGE_VIDEO*> expected = fake::Ranges(pin);
        ASSERT_EQ(ranges.size(), expected.size());
        for (size_t i = 0; i < ranges.size(); i++) {
            // Each range comes back as its own byte vector holding exactly one KS_DATARANGE_VIDEO.
            ASSERT_EQ(ranges[i].size(), sizeof(KS_DATARANGE_VIDEO));
            // Copies are byte for byte, padding included.
            // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
            EXPECT_EQ(std::memcmp(ranges[i].data(), expected[i], sizeof(KS_DATARANGE_VIDEO)), 0);
        }
    }
    std::vector<std::vector<std::uint8_t>> none;
    EXPECT_EQ(filter_->PinDataRanges(2, &none), STATUS_INVALID_PARAMETER);
}

TEST_F(StreamClassTest, DataIntersectionAnswersSizeQueriesAndLeavesTheClientsRangeAlone) {
    Start();
    // Start from the fake's own first capture range so the intersection can match.
    KS_DATARANGE_VIDEO range = *fake::Ranges(0)[0];
    range.VideoInfoHeader.bmiHeader.biHeight = -480;  // the fake rewrites this in its copy
    const KS_DATARANGE_VIDEO original = range;
    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    ULONG bytes = 0;

    // With no buffer and a length of 0 the call only reports the size it needs, under
    // STATUS_BUFFER_OVERFLOW.
    EXPECT_EQ(filter_->DataIntersection(0, &range.DataRange, nullptr, 0, &bytes),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(bytes, sizeof(KS_DATAFORMAT_VIDEOINFOHEADER));
    // 100 bytes cannot hold a whole KS_DATAFORMAT_VIDEOINFOHEADER, so a buffer that is given but
    // too short gets a different status from a pure size query.
    EXPECT_EQ(filter_->DataIntersection(0, &range.DataRange, &format, 100, &bytes),
              STATUS_BUFFER_TOO_SMALL);
    ASSERT_EQ(filter_->DataIntersection(0, &range.DataRange, &format, sizeof(format), &bytes),
              STATUS_SUCCESS);
    EXPECT_EQ(bytes, sizeof(KS_DATAFORMAT_VIDEOINFOHEADER));
    EXPECT_EQ(format.DataFormat.FormatSize, sizeof(KS_DATAFORMAT_VIDEOINFOHEADER));
    // The answer is 640 by 480 with a positive height, although the range asked for -480; the
    // memcmp below shows that rewrite happened only in the fake's copy.
    EXPECT_EQ(format.VideoInfoHeader.bmiHeader.biWidth, 640);
    EXPECT_EQ(format.VideoInfoHeader.bmiHeader.biHeight, 480);
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison): the client's range is untouched
    EXPECT_EQ(std::memcmp(&range, &original, sizeof(range)), 0);

    // A width of 100 matches none of the fake's ranges.
    range.VideoInfoHeader.bmiHeader.biWidth = 100;
    EXPECT_EQ(filter_->DataIntersection(0, &range.DataRange, &format, sizeof(format), &bytes),
              STATUS_NO_MATCH);
    EXPECT_EQ(filter_->DataIntersection(5, &range.DataRange, &format, sizeof(format), &bytes),
              STATUS_INVALID_PARAMETER);
    // A range declaring a size shorter than KSDATARANGE is refused as invalid, like the unknown
    // pin 5 above.
    range.DataRange.FormatSize = sizeof(KSDATARANGE) - 1;
    EXPECT_EQ(filter_->DataIntersection(0, &range.DataRange, &format, sizeof(format), &bytes),
              STATUS_INVALID_PARAMETER);
}

TEST_F(StreamClassTest, OpenGivesTheMinidriverTheFormatAndAZeroedStreamExtension) {
    Start();
    const KS_DATAFORMAT_VIDEOINFOHEADER format = CaptureFormat();
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(filter_->OpenPin(0, &format.DataFormat, &pin), STATUS_SUCCESS);
    const fake::Log log = fake::GetLog();
    // The open reached the fake as SRB_OPEN_STREAM for stream 0, with a zeroed stream extension
    // and the client's format byte for byte.
    EXPECT_EQ(log.adapter.back(), SRB_OPEN_STREAM);
    EXPECT_EQ(log.openedStream, 0u);
    EXPECT_TRUE(log.streamExtensionWasZero);
    ASSERT_EQ(log.openFormat.size(), sizeof(format));
    EXPECT_EQ(std::memcmp(log.openFormat.data(), &format, sizeof(format)), 0);

    EXPECT_EQ(pin->Close(), STATUS_SUCCESS);
    EXPECT_EQ(fake::GetLog().adapter.back(), SRB_CLOSE_STREAM);
    // Once closed, the pin refuses every further call, a second Close included, with
    // STATUS_INVALID_HANDLE.
    EXPECT_EQ(pin->Close(), STATUS_INVALID_HANDLE);
    EXPECT_EQ(pin->SetState(KSSTATE_RUN), STATUS_INVALID_HANDLE);
}

TEST_F(StreamClassTest, RefusedOpenLeavesNothingBehind) {
    Start();
    const KS_DATAFORMAT_VIDEOINFOHEADER format = CaptureFormat();
    std::unique_ptr<KsPin> pin;
    // The fake refuses the open here, and the pool block count taken before the call must be the
    // same after it.
    fake::GetScript().openStatus = STATUS_INVALID_PARAMETER;
    const ULONG64 blocks = kernel::pool::OutstandingTotal().blocks;
    EXPECT_EQ(filter_->OpenPin(0, &format.DataFormat, &pin), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(pin, nullptr);
    EXPECT_EQ(kernel::pool::OutstandingTotal().blocks, blocks);

    // A format shorter than KSDATAFORMAT and a pin index past the last are both refused.
    KSDATAFORMAT tooShort = format.DataFormat;
    tooShort.FormatSize = sizeof(KSDATAFORMAT) - 1;
    EXPECT_EQ(filter_->OpenPin(0, &tooShort, &pin), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(filter_->OpenPin(2, &format.DataFormat, &pin), STATUS_INVALID_PARAMETER);
}

TEST_F(StreamClassTest, StateAndFormatRequestsGoToTheStreamsControlEntry) {
    Start();
    const KS_DATAFORMAT_VIDEOINFOHEADER format = CaptureFormat();
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(filter_->OpenPin(0, &format.DataFormat, &pin), STATUS_SUCCESS);
    KSSTATE state = KSSTATE_STOP;
    EXPECT_EQ(pin->SetState(KSSTATE_PAUSE), STATUS_SUCCESS);
    // While paused, the fake answers the state query with STATUS_NO_DATA_DETECTED but still fills
    // in the state; once running, it answers success.
    EXPECT_EQ(pin->GetState(&state), STATUS_NO_DATA_DETECTED);
    EXPECT_EQ(state, KSSTATE_PAUSE);
    EXPECT_EQ(pin->SetState(KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(pin->GetState(&state), STATUS_SUCCESS);
    EXPECT_EQ(state, KSSTATE_RUN);

    EXPECT_EQ(pin->ProposeDataFormat(&format.DataFormat), STATUS_SUCCESS);
    KS_DATAFORMAT_VIDEOINFOHEADER mjpg = format;
    mjpg.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_MJPG;
    EXPECT_EQ(pin->ProposeDataFormat(&mjpg.DataFormat), STATUS_NO_MATCH);
    // SetDataFormat still reaches the stream's control entry, and the log below lists every
    // control request in order, refused ones included.
    EXPECT_EQ(pin->SetDataFormat(&format.DataFormat), STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(
        fake::GetLog().control,
        (std::vector<SRB_COMMAND>{SRB_SET_STREAM_STATE, SRB_GET_STREAM_STATE, SRB_SET_STREAM_STATE,
                                  SRB_GET_STREAM_STATE, SRB_PROPOSE_DATA_FORMAT,
                                  SRB_PROPOSE_DATA_FORMAT, SRB_SET_DATA_FORMAT}));
}

TEST_F(StreamClassTest, RemovedDeviceStaysUntilItsLastPinIsClosed) {
    Start();
    const KS_DATAFORMAT_VIDEOINFOHEADER format = CaptureFormat();
    std::unique_ptr<KsPin> pin;
    ASSERT_EQ(filter_->OpenPin(0, &format.DataFormat, &pin), STATUS_SUCCESS);
    // With a pin still open, the removed device stays attached to pdo_ and pin calls fail with
    // STATUS_DEVICE_NOT_CONNECTED; closing that last pin sends SRB_CLOSE_STREAM, and only then
    // does the device detach.
    ASSERT_EQ(device_->Remove(true), STATUS_SUCCESS);
    EXPECT_NE(pdo_->AttachedDevice, nullptr);
    EXPECT_EQ(pin->SetState(KSSTATE_RUN), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(pin->Close(), STATUS_SUCCESS);
    EXPECT_EQ(fake::GetLog().adapter.back(), SRB_CLOSE_STREAM);
    EXPECT_EQ(pdo_->AttachedDevice, nullptr);
}

}  // namespace
}  // namespace streamclass::testing
