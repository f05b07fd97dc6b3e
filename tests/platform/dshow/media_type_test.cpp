/*
 * Tests the media-type helpers on RGB24 types made by Rgb24Type. Copies must own a separate format
 * block. Freeing must clear the pointer and size. Partial matching must compare only the fields a
 * partial type sets. VideoInfoOf must refuse a format block that is too short or of another format
 * type.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/memory.h"
#include "platform/dshow/guids.h"
#include "platform/dshow/media_type.h"
#include "tests/platform/dshow/test_source.h"

namespace dshow::test {
namespace {

TEST(MediaTypeTest, CopyOwnsItsOwnFormatBlock) {
    AM_MEDIA_TYPE original = Rgb24Type();
    AM_MEDIA_TYPE copy;
    ASSERT_EQ(CopyMediaType(&copy, &original), S_OK);
    ASSERT_NE(copy.pbFormat, original.pbFormat);
    // Writing through the original's block must leave the copy's width alone, which proves the
    // block was duplicated and not shared.
    reinterpret_cast<VIDEOINFOHEADER*>(original.pbFormat)->bmiHeader.biWidth = 1;
    EXPECT_EQ(VideoInfoOf(copy)->bmiHeader.biWidth, kWidth);
    FreeMediaType(original);
    EXPECT_EQ(original.pbFormat, nullptr);
    EXPECT_EQ(original.cbFormat, 0u);

    // CreateMediaType returns a heap copy, released with DeleteMediaType rather than
    // FreeMediaType.
    AM_MEDIA_TYPE* created = CreateMediaType(&copy);
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(MediaTypesEqual(*created, copy));
    DeleteMediaType(created);
    FreeMediaType(copy);
}

TEST(MediaTypeTest, PartialTypesMatchOnTheFieldsTheyName) {
    AM_MEDIA_TYPE rgb24 = Rgb24Type();
    AM_MEDIA_TYPE other = Rgb24Type(320, 240);
    AM_MEDIA_TYPE anyVideo{};
    anyVideo.majortype = MEDIATYPE_Video;
    AM_MEDIA_TYPE rgb32{};
    rgb32.majortype = MEDIATYPE_Video;
    rgb32.subtype = MEDIASUBTYPE_RGB32;
    struct Case {
        const char* name;
        const AM_MEDIA_TYPE& partial;
        bool matches;
    } cases[] = {
        {"nothing named", AM_MEDIA_TYPE{}, true}, {"video", anyVideo, true},
        {"another subtype", rgb32, false},        {"the same format block", rgb24, true},
        {"another format block", other, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MediaTypeMatchesPartial(rgb24, c.partial), c.matches) << c.name;
    }
    FreeMediaType(rgb24);
    FreeMediaType(other);
}

TEST(MediaTypeTest, VideoInfoNeedsAWholeHeader) {
    AM_MEDIA_TYPE type = Rgb24Type();
    EXPECT_NE(VideoInfoOf(type), nullptr);
    // One byte short of a whole VIDEOINFOHEADER is enough to be refused.
    type.cbFormat = sizeof(VIDEOINFOHEADER) - 1;
    EXPECT_EQ(VideoInfoOf(type), nullptr);
    // The size is restored first so that only the wrong format type causes the refusal.
    type.cbFormat = sizeof(VIDEOINFOHEADER);
    type.formattype = GUID_NULL;
    EXPECT_EQ(VideoInfoOf(type), nullptr);
    FreeMediaType(type);
}

}  // namespace
}  // namespace dshow::test
