/*
 * Checks the colour converter in two ways. ConvertRgb24ToRgb32 is called directly on hand-made
 * buffers to check that each pixel keeps its bytes, row padding is skipped and nothing is written
 * past the picture. The filter is also placed in a graph behind the test source: it offers RGB32
 * of the input's size only after its input is connected, and it drops samples too short to hold a
 * whole picture without failing Receive.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/dshow/base/media_sample.h"
#include "platform/dshow/colour_converter.h"
#include "platform/dshow/filter_graph.h"
#include "platform/dshow/video_renderer.h"
#include "tests/platform/dshow/dshow_fixture.h"
#include "tests/platform/dshow/test_source.h"

namespace dshow::test {
namespace {

// Widths whose 24-bit rows need 0 to 3 bytes of padding, across the converter's steps of four
// pixels.
TEST(ColourConverterTest, EachPixelGetsItsOwnBytesAndRowPaddingIsSkipped) {
    for (LONG width : {1, 2, 3, 4, 5, 6, 7, 8, 9}) {
        const LONG height = 3;
        // Rows of 24-bit pixels are padded to a multiple of 4 bytes. Width 5 gives 15 bytes + 1 =
        // 16 bytes, width 4 gives 12 bytes + 0 = 12 bytes.
        const LONG stride = width * 3 + (4 - width * 3 % 4) % 4;
        std::vector<BYTE> source(stride * height, 0xEE);  // padding stays 0xEE
        for (LONG row = 0; row < height; ++row) {
            for (LONG i = 0; i < width * 3; ++i) {
                // Every pixel byte is distinct within a row, and all of them differ from the 0xEE
                // padding. The largest value, at row 2 and width 9, is 100 + 26 + 1 = 127.
                source[row * stride + i] = static_cast<BYTE>(row * 50 + i + 1);
            }
        }
        // The four extra 0x55 bytes catch any write beyond width * height * 4.
        std::vector<BYTE> target(width * height * 4 + 4, 0x55);  // 4 bytes past the end
        ConvertRgb24ToRgb32(source.data(), target.data(), width, height);
        for (LONG row = 0; row < height; ++row) {
            for (LONG x = 0; x < width; ++x) {
                for (int channel = 0; channel < 3; ++channel) {
                    // Byte x * 3 + channel of a source row lands at byte x * 4 + channel. For
                    // example, row 1, x 1, channel 2 expects 50 + 3 + 2 + 1 = 56.
                    ASSERT_EQ(target[(row * width + x) * 4 + channel],
                              row * 50 + x * 3 + channel + 1)
                        << "width " << width << " row " << row << " x " << x;
                }
                // The fourth byte of each output pixel is written as 0.
                ASSERT_EQ(target[(row * width + x) * 4 + 3], 0);
            }
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(target[width * height * 4 + i], 0x55) << "written past the picture";
        }
    }
}

// DshowTest adds the check that every object made in the test is released.
class ColourConverterFilterTest : public DshowTest {};

TEST_F(ColourConverterFilterTest, OffersTheInputPictureAs32BitRgbOfTheSameSizeAndOrientation) {
    com::ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CreateFilterGraph(nullptr, IID_IGraphBuilder, graph.PutVoid()), S_OK);
    com::ComPtr<TestSource> source = TestSource::Create();
    com::ComPtr<IBaseFilter> converter;
    ASSERT_EQ(CreateColourConverter(nullptr, IID_IBaseFilter, converter.PutVoid()), S_OK);
    ASSERT_EQ(graph->AddFilter(source.Get(), u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(converter.Get(), u"Converter"), S_OK);

    com::ComPtr<IPin> output = PinOf(converter.Get(), PINDIR_OUTPUT);
    com::ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(output->EnumMediaTypes(types.Put()), S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    // Before its input is connected the converter has no size to offer, so Next returns S_FALSE
    // and gives no type.
    EXPECT_EQ(types->Next(1, &type, nullptr), S_FALSE) << "nothing to offer before the input";

    ASSERT_EQ(graph->Connect(source->CapturePin(), PinOf(converter.Get(), PINDIR_INPUT).Get()),
              S_OK);
    // A new enumerator is needed to see the type that the connection made available.
    ASSERT_EQ(output->EnumMediaTypes(types.Put()), S_OK);
    ASSERT_EQ(types->Next(1, &type, nullptr), S_OK);
    EXPECT_TRUE(type->subtype == MEDIASUBTYPE_RGB32);
    const VIDEOINFOHEADER* info = VideoInfoOf(*type);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->bmiHeader.biWidth, kWidth);
    EXPECT_EQ(info->bmiHeader.biHeight, kHeight);  // bottom-up stays bottom-up
    EXPECT_EQ(info->bmiHeader.biBitCount, 32);
    // 32-bit rows need no padding, so the image size is exactly width * height * 4.
    EXPECT_EQ(info->bmiHeader.biSizeImage, static_cast<DWORD>(kWidth * kHeight * 4));
    EXPECT_EQ(type->lSampleSize, static_cast<ULONG>(kWidth * kHeight * 4));
    // The enumerator hands each type to the caller, who must delete it.
    DeleteMediaType(type);
}

TEST_F(ColourConverterFilterTest, DropsASampleShorterThanItsPicture) {
    com::ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CreateFilterGraph(nullptr, IID_IGraphBuilder, graph.PutVoid()), S_OK);
    com::ComPtr<TestSource> source = TestSource::Create();
    com::ComPtr<IBaseFilter> converter;
    ASSERT_EQ(CreateColourConverter(nullptr, IID_IBaseFilter, converter.PutVoid()), S_OK);
    com::ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(CreateVideoRenderer(nullptr, IID_IBaseFilter, renderer.PutVoid()), S_OK);
    ASSERT_EQ(graph->AddFilter(source.Get(), u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(converter.Get(), u"Converter"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.Get(), u"Renderer"), S_OK);
    ASSERT_EQ(graph->Connect(source->CapturePin(), PinOf(converter.Get(), PINDIR_INPUT).Get()),
              S_OK);
    ASSERT_EQ(graph->Connect(PinOf(converter.Get(), PINDIR_OUTPUT).Get(),
                             PinOf(renderer.Get(), PINDIR_INPUT).Get()),
              S_OK);
    com::ComPtr<IMediaControl> control;
    ASSERT_EQ(graph.As(IID_IMediaControl, &control), S_OK);
    ASSERT_EQ(control->Pause(), S_OK);  // samples are taken, the source sends none
    com::ComPtr<IMemInputPin> input;
    ASSERT_EQ(PinOf(converter.Get(), PINDIR_INPUT).As(IID_IMemInputPin, &input), S_OK);
    // FramesDrawn is not part of any interface, so the renderer is reached through its class.
    auto* shown = dynamic_cast<VideoRenderer*>(renderer.Get());

    // One whole 24-bit picture: 640 * 480 * 3 bytes.
    const LONG whole = kWidth * kHeight * 3;
    std::vector<BYTE> buffer(whole, 0x80);
    // One byte short, and empty: neither holds a whole picture.
    for (LONG length : {whole - 1, LONG{0}}) {
        auto sample =
            com::ComPtr<IMediaSample>::Attach(MediaSample::Create(buffer.data(), length, nullptr));
        // Receive still returns S_OK for a dropped sample, so the drop shows only in FramesDrawn.
        EXPECT_EQ(input->Receive(sample.Get()), S_OK);
        EXPECT_EQ(shown->FramesDrawn(), 0) << length << " bytes are not a picture";
    }
    auto sample =
        com::ComPtr<IMediaSample>::Attach(MediaSample::Create(buffer.data(), whole, nullptr));
    EXPECT_EQ(input->Receive(sample.Get()), S_OK);
    EXPECT_EQ(shown->FramesDrawn(), 1);
    // The graph is stopped before the fixture checks that every object is gone.
    EXPECT_EQ(control->Stop(), S_OK);
}

}  // namespace
}  // namespace dshow::test
