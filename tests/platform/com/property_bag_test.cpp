// The in-memory property bag hands out copies of its values by name, in the type the reader
// asks for or in its own.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/object_count.h"
#include "platform/com/property_bag.h"

namespace {

class PropertyBagTest : public ::testing::Test {
  protected:
    void TearDown() override { EXPECT_EQ(com::LiveObjects(), start_); }

    const std::int64_t start_ = com::LiveObjects();
};

TEST_F(PropertyBagTest, ReadsCopiesOfItsValuesByName) {
    // Attach adopts the reference CreatePropertyBag returns. Values go in as narrow strings and
    // come back as wide BSTRs; the second holds a non-ASCII character.
    com::ComPtr<IPropertyBag> bag = com::ComPtr<IPropertyBag>::Attach(com::CreatePropertyBag(
        {{"DevicePath", "\\\\?\\usb#vid_3c5e&pid_0752#5&1"}, {"FriendlyName", "Caméra"}}));
    // VT_EMPTY takes the value in the bag's own type, and VT_BSTR asks for a string. Both give the
    // same string back.
    for (const VARTYPE asked : {VT_EMPTY, VT_BSTR}) {
        VARIANT value;
        VariantInit(&value);
        value.vt = asked;
        ASSERT_EQ(bag->Read(u"DevicePath", &value, nullptr), S_OK);
        ASSERT_EQ(value.vt, VT_BSTR);
        EXPECT_EQ(std::u16string(value.bstrVal), u"\\\\?\\usb#vid_3c5e&pid_0752#5&1");
        // Each Read returns a fresh copy that the caller owns and frees with VariantClear.
        VariantClear(&value);
    }
    VARIANT name;
    VariantInit(&name);
    ASSERT_EQ(bag->Read(u"FriendlyName", &name, nullptr), S_OK);
    EXPECT_EQ(std::u16string(name.bstrVal), u"Caméra");
    VariantClear(&name);
}

TEST_F(PropertyBagTest, MissingNamesAndOtherTypesFail) {
    com::ComPtr<IPropertyBag> bag =
        com::ComPtr<IPropertyBag>::Attach(com::CreatePropertyBag({{"DevicePath", "x"}}));
    VARIANT value;
    VariantInit(&value);
    // The unknown name gives E_INVALIDARG and leaves the variant VT_EMPTY.
    EXPECT_EQ(bag->Read(u"devicepath2", &value, nullptr), E_INVALIDARG);
    EXPECT_EQ(value.vt, VT_EMPTY);
    value.vt = VT_I4;
    // Asking for VT_I4 from a string value fails, and vt stays as the caller set it.
    EXPECT_TRUE(FAILED(bag->Read(u"DevicePath", &value, nullptr)));
    EXPECT_EQ(value.vt, VT_I4);
}

TEST_F(PropertyBagTest, WriteReplacesAValue) {
    com::ComPtr<IPropertyBag> bag =
        com::ComPtr<IPropertyBag>::Attach(com::CreatePropertyBag({{"Count", "old"}}));
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    number.lVal = -7;
    // A number replaces the stored string. A VT_EMPTY read afterwards gets the written type,
    // VT_I4, and its value.
    ASSERT_EQ(bag->Write(u"Count", &number), S_OK);
    VARIANT read;
    VariantInit(&read);
    ASSERT_EQ(bag->Read(u"Count", &read, nullptr), S_OK);
    EXPECT_EQ(read.vt, VT_I4);
    EXPECT_EQ(read.lVal, -7);
}

TEST_F(PropertyBagTest, AnswersItsInterfaceAndIUnknownOnly) {
    com::ComPtr<IPropertyBag> bag =
        com::ComPtr<IPropertyBag>::Attach(com::CreatePropertyBag({}));
    com::ComPtr<IUnknown> unknown;
    // The bag answers IUnknown and IPropertyBag. Asking for any other interface gives
    // E_NOINTERFACE and leaves the out pointer empty.
    EXPECT_EQ(bag.As(IID_IUnknown, &unknown), S_OK);
    com::ComPtr<IClassFactory> other;
    EXPECT_EQ(bag.As(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_FALSE(other);
}

}  // namespace
