// Strings keep their byte length before the characters (so they may hold zeros), and variants
// own what they hold: a copy is deep, a clear frees it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/com/oleauto.h"

namespace {

TEST(BstrTest, KeepsTheByteLengthBeforeTheCharactersAndATerminatorAfter) {
    const WCHAR withZero[] = {u'a', 0, u'b'};
    BSTR text = SysAllocStringLen(withZero, 3);
    ASSERT_NE(text, nullptr);
    std::uint32_t bytes = 0;
    // The 4 bytes just before the returned pointer hold the length in bytes, not characters: 3
    // characters of 2 bytes each give 6.
    std::memcpy(&bytes, reinterpret_cast<const char*>(text) - 4, 4);
    EXPECT_EQ(bytes, 6u);
    // SysStringLen uses the stored length, not the first zero, so the embedded zero at index 1
    // still counts and the result is 3.
    EXPECT_EQ(SysStringLen(text), 3u);
    EXPECT_EQ(text[1], 0);
    EXPECT_EQ(text[2], u'b');
    // One zero follows the last character, so the string also reads as a terminated wide string.
    EXPECT_EQ(text[3], 0);
    SysFreeString(text);

    BSTR copied = SysAllocString(u"Device");
    EXPECT_EQ(std::u16string(copied), u"Device");
    EXPECT_EQ(SysStringLen(copied), 6u);
    SysFreeString(copied);

    // With no source, room for 2 characters is allocated. The first reads as zero and the length
    // is still 2.
    BSTR zeroed = SysAllocStringLen(nullptr, 2);
    EXPECT_EQ(zeroed[0], 0);
    EXPECT_EQ(SysStringLen(zeroed), 2u);
    SysFreeString(zeroed);

    // A null source gives a null string; a null string has length 0, and freeing it is allowed.
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(BstrTest, RefusesALengthWhoseBytesDoNotFitTheLengthWord) {
    // 0x80000000 characters need 0x100000000 bytes, one more than a 32-bit length word can hold,
    // so the allocation gives null.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
}

TEST(VariantTest, CopyOfAStringIsItsOwnAndClearLeavesItEmpty) {
    VARIANT source;
    VariantInit(&source);
    EXPECT_EQ(source.vt, VT_EMPTY);
    source.vt = VT_BSTR;
    source.bstrVal = SysAllocString(u"\\\\?\\usb#vid_3c5e");

    VARIANT copy;
    VariantInit(&copy);
    copy.vt = VT_BSTR;
    copy.bstrVal = SysAllocString(u"replaced");  // freed by the copy (the sanitizer build sees it)
    // The copy gets a new string of its own, so the two variants hold separate buffers.
    ASSERT_EQ(VariantCopy(&copy, &source), S_OK);
    ASSERT_EQ(copy.vt, VT_BSTR);
    EXPECT_NE(copy.bstrVal, source.bstrVal);
    // Clearing frees the source's string and sets VT_EMPTY. The copy stays readable afterwards,
    // which shows it does not share the freed buffer.
    EXPECT_EQ(VariantClear(&source), S_OK);
    EXPECT_EQ(source.vt, VT_EMPTY);
    EXPECT_EQ(std::u16string(copy.bstrVal), u"\\\\?\\usb#vid_3c5e");
    EXPECT_EQ(VariantClear(&copy), S_OK);

    VARIANT number;
    VariantInit(&number);
    number.vt = VT_UI4;
    number.ulVal = 0xFFFFFFFFu;
    // `copy` is VT_EMPTY after the clear above. A plain number is copied as is, and the all-ones
    // value shows no bits are lost.
    ASSERT_EQ(VariantCopy(&copy, &number), S_OK);
    EXPECT_EQ(copy.vt, VT_UI4);
    EXPECT_EQ(copy.ulVal, 0xFFFFFFFFu);
}

TEST(VariantTest, RefusesATypeItDoesNotKnow) {
    VARIANT odd;
    VariantInit(&odd);
    odd.vt = 0x4000 | VT_BSTR;  // by reference: nothing here owns such a thing
    VARIANT copy;
    VariantInit(&copy);
    // The unknown type is refused without touching the destination, and VariantClear refuses it
    // too.
    EXPECT_EQ(VariantCopy(&copy, &odd), DISP_E_BADVARTYPE);
    EXPECT_EQ(copy.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&odd), DISP_E_BADVARTYPE);
}

}  // namespace
