// The system device enumerator over the video input category.
#include <string>

#include "platform/com/moniker.h"
#include "platform/com/property_bag.h"
#include "platform/dshow/graph_interfaces.h"
#include "platform/dshow/guids.h"
#include "platform/kernel/rtl.h"
#include "tests/platform/ksproxy/proxy_fixture.h"

namespace ksproxy::testing {
namespace {

// Creates a fresh system device enumerator; it uses EXPECT rather than ASSERT because gtest's
// fatal assertions only work in functions returning void, so on failure the caller gets a null
// pointer.
com::ComPtr<ICreateDevEnum> DeviceEnumerator() {
    com::ComPtr<ICreateDevEnum> devices;
    // An in-process server only: the enumerator class must have been registered by the fixture's
    // SetUp in this process.
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICreateDevEnum, devices.PutVoid()),
              S_OK);
    return devices;
}

// Returns the named property as UTF-8, or an empty string when the read fails or yields something
// other than a string.
std::string ReadText(IPropertyBag* bag, const char16_t* name) {
    VARIANT value;
    VariantInit(&value);
    // For IPropertyBag::Read the incoming vt states the type wanted, so the bag is asked for a
    // BSTR.
    value.vt = VT_BSTR;
    std::string text;
    // The type is checked again after the read because a bag may hand back a different variant
    // type; only a BSTR is converted, using its stored length rather than a terminating zero.
    if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR) {
        text = kernel::ToUtf8(std::u16string_view(value.bstrVal, SysStringLen(value.bstrVal)));
    }
    // Runs on every path, freeing the BSTR when the read produced one.
    VariantClear(&value);
    return text;
}

TEST_F(ProxyTest, EachCaptureDeviceIsAMonikerWithItsPathAndName) {
    // The camera must be started before enumerating, or the video input category is empty and
    // CreateClassEnumerator answers S_FALSE with no enumerator.
    StartCamera();
    com::ComPtr<ICreateDevEnum> devices = DeviceEnumerator();
    com::ComPtr<IEnumMoniker> monikers;
    ASSERT_EQ(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0),
              S_OK);
    com::ComPtr<IMoniker> moniker;
    // S_OK from Next with a count of 1 means exactly one moniker was returned.
    ASSERT_EQ(monikers->Next(1, moniker.Put(), nullptr), S_OK);
    com::ComPtr<IPropertyBag> bag;
    ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()), S_OK);
    const std::string path = ReadText(bag.Get(), u"DevicePath");
    EXPECT_EQ(path, CapturePath());
    // The path must carry the same vendor and product pair that the pnp tests use as the camera's
    // hardware ID.
    EXPECT_NE(path.find("VID_3C5E&PID_0752"), std::string::npos) << path;
    EXPECT_FALSE(ReadText(bag.Get(), u"FriendlyName").empty());

    com::ComPtr<IBaseFilter> filter;
    // Binding the same moniker to an object yields the capture filter that BindFirstDevice also
    // returns.
    EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
    EXPECT_TRUE(filter);
    // One camera, one moniker: its video interface is not a second device.
    com::ComPtr<IMoniker> second;
    // S_FALSE means fewer monikers than requested were left, here none.
    EXPECT_EQ(monikers->Next(1, second.Put(), nullptr), S_FALSE);
}

TEST_F(ProxyTest, AnEmptyOrForeignCategoryGivesNoEnumerator) {
    com::ComPtr<ICreateDevEnum> devices = DeviceEnumerator();
    // No camera started: the category is empty.
    IEnumMoniker* monikers = reinterpret_cast<IEnumMoniker*>(0x1);
    EXPECT_EQ(devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0),
              S_FALSE);
    EXPECT_EQ(monikers, nullptr);
    StartCamera();
    // A category GUID other than video input, named `audio`; even with the camera running it must
    // produce no enumerator.
    const CLSID audio{0x33D9A762, 0x90C8, 0x11D0, {0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
    monikers = reinterpret_cast<IEnumMoniker*>(0x1);
    EXPECT_EQ(devices->CreateClassEnumerator(audio, &monikers, 0), S_FALSE);
    EXPECT_EQ(monikers, nullptr);
}

TEST_F(ProxyTest, ThroughAHostThatDoesNotRunTheEnumeratorFailsClearly) {
    // Replaces the in-process device access installed by SetUp; TearDown resets it to nullptr
    // afterwards.
    SetDeviceAccess(HostDevices());
    com::ComPtr<ICreateDevEnum> devices = DeviceEnumerator();
    com::ComPtr<IEnumMoniker> monikers;
    const HRESULT result =
        devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0);
    // Any failure code passes; it is streamed in hex so that a success code shows up readably in
    // the failure message.
    EXPECT_TRUE(FAILED(result)) << std::hex << result;
    EXPECT_FALSE(monikers);
}

}  // namespace
}  // namespace ksproxy::testing
