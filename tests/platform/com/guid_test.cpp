// GUIDs go to the brace form in upper case and come back from it in either case; anything else
// is not taken for a GUID.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/guid.h"

namespace {

constexpr GUID kSample{0x4974E468, 0xF177, 0x4F9E, {0xBE, 0xDE, 0x7B, 0x5F, 0xE0, 0x21, 0x87, 0x5D}};
// kSmall has small values in every field, so formatting must pad each group to its full width: 0x1
// becomes 00000001 and 0x0002 becomes 0002.
constexpr GUID kSmall{0x00000001, 0x0002, 0x0003, {0, 4, 0, 0, 0, 0, 0, 5}};

TEST(GuidTextTest, WritesTheUpperCaseBraceFormNarrowAndWide) {
    EXPECT_EQ(com::GuidString(kSample), "{4974E468-F177-4F9E-BEDE-7B5FE021875D}");
    EXPECT_EQ(com::GuidString(kSmall), "{00000001-0002-0003-0004-000000000005}");

    // kGuidStringLength counts the terminating zero. The brace form has 38 characters, so the call
    // writes 39 and returns that count. The one extra element keeps its '#', showing nothing is
    // written past the given size.
    WCHAR text[kGuidStringLength + 1];
    std::fill(std::begin(text), std::end(text), u'#');
    ASSERT_EQ(StringFromGUID2(kSample, text, kGuidStringLength), kGuidStringLength);
    EXPECT_EQ(std::u16string(text), u"{4974E468-F177-4F9E-BEDE-7B5FE021875D}");
    EXPECT_EQ(text[kGuidStringLength], u'#');
}

TEST(GuidTextTest, RefusesABufferOneCharacterShort) {
    WCHAR text[kGuidStringLength];
    std::fill(std::begin(text), std::end(text), u'#');
    // A size of kGuidStringLength - 1 leaves no room for the terminator. The call returns 0 and
    // leaves the buffer untouched, as the unchanged text[0] shows.
    EXPECT_EQ(StringFromGUID2(kSample, text, kGuidStringLength - 1), 0);
    EXPECT_EQ(text[0], u'#');
}

TEST(GuidTextTest, ParsesEitherCaseAndRejectsOtherText) {
    // Lower-case digits parse to the same GUID that formats in upper case.
    EXPECT_EQ(com::ParseGuid("{4974e468-f177-4f9e-bede-7b5fe021875d}"), kSample);
    EXPECT_EQ(com::ParseGuid(com::GuidString(kSmall)), kSmall);
    CLSID parsed{};
    EXPECT_EQ(CLSIDFromString(u"{4974E468-F177-4F9E-BEDE-7B5FE021875D}", &parsed), S_OK);
    EXPECT_EQ(parsed, kSample);

    // The rejected forms are: empty, no braces, one digit short, one digit too many, a non-hex
    // digit, a dash moved to the end, and the closing brace missing.
    for (const char* bad : {"", "4974E468-F177-4F9E-BEDE-7B5FE021875D",
                            "{4974E468-F177-4F9E-BEDE-7B5FE021875}", "{4974E468-F177-4F9E-BEDE-7B5FE021875DD}",
                            "{4974E468-F177-4F9E-BEDE-7B5FE021875G}", "{4974E468F177-4F9E-BEDE-7B5FE021875D-}",
                            "{4974E468-F177-4F9E-BEDE-7B5FE021875D"}) {
        EXPECT_FALSE(com::ParseGuid(bad).has_value()) << bad;
    }
    // Where ParseGuid gives an empty optional, CLSIDFromString reports CO_E_CLASSSTRING.
    EXPECT_EQ(CLSIDFromString(u"not a guid", &parsed), CO_E_CLASSSTRING);
}

}  // namespace
