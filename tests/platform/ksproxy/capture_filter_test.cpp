// The proxy's capture filter over the driver: its pins and formats, property requests, the
// processing amplifier, the handlers it aggregates and the pages it lists.
#include <atomic>
#include <cstring>
#include <map>
#include <vector>

#include "driver/sensor/config_store.h"
#include "driver/sensor/property_handlers.h"
#include "driver/sensor/property_sets.h"
#include "platform/com/builtin_classes.h"
#include "platform/com/guid.h"
#include "platform/com/memory.h"
#include "platform/dshow/device_interfaces.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/guids.h"
#include "platform/dshow/ks_property_set.h"
#include "platform/dshow/ksproxy/capture_filter.h"
#include "platform/registry/win32_key.h"
#include "platform/registry/winerror.h"
#include "platform/streamclass/ksmedia.h"
#include "tests/platform/ksproxy/proxy_fixture.h"

namespace ksproxy::testing {
namespace {

constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);  // ERROR_NOT_FOUND

// Takes each pin from the enumerator one at a time and adopts the returned reference; if no
// enumerator came back, the list is empty.
std::vector<com::ComPtr<IPin>> Pins(IBaseFilter* filter) {
    std::vector<com::ComPtr<IPin>> pins;
    com::ComPtr<IEnumPins> list;
    EXPECT_EQ(filter->EnumPins(list.Put()), S_OK);
    IPin* pin = nullptr;
    while (list && list->Next(1, &pin, nullptr) == S_OK) {
        pins.push_back(com::ComPtr<IPin>::Attach(pin));
    }
    return pins;
}

// Reads the pin category through the pin's IKsPropertySet; a pin without that interface gives a
// zeroed GUID.
GUID CategoryOf(IPin* pin) {
    com::ComPtr<IKsPropertySet> properties;
    GUID category{};
    DWORD returned = 0;
    if (SUCCEEDED(pin->QueryInterface(IID_IKsPropertySet, properties.PutVoid()))) {
        EXPECT_EQ(properties->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category,
                                  sizeof(category), &returned),
                  S_OK);
    }
    return category;
}

// The camera's pins follow driver order, capture then still. Each pin's IAMStreamConfig
// capabilities are checked against the data ranges read straight from the driver through
// OpenFilter.
TEST_F(ProxyTest, PinsAreTheDriversWithTheirCategoriesAndFormats) {
    StartCamera();
    com::ComPtr<IBaseFilter> filter = BindFirstDevice();
    ASSERT_TRUE(filter);
    std::vector<com::ComPtr<IPin>> pins = Pins(filter.Get());
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(CategoryOf(pins[0].Get()), PIN_CATEGORY_CAPTURE);
    EXPECT_EQ(CategoryOf(pins[1].Get()), PIN_CATEGORY_STILL);

    std::unique_ptr<streamclass::KsFilter> device;
    ASSERT_EQ(host_->OpenFilter(&device), STATUS_SUCCESS);
    // The loop index is both the position in pins and the driver's pin id, because enumeration
    // keeps driver order.
    for (ULONG id = 0; id < 2; ++id) {
        SCOPED_TRACE(id);
        PIN_DIRECTION direction;
        ASSERT_EQ(pins[id]->QueryDirection(&direction), S_OK);
        EXPECT_EQ(direction, PINDIR_OUTPUT);
        std::vector<std::vector<std::uint8_t>> ranges;
        ASSERT_EQ(device->PinDataRanges(id, &ranges), STATUS_SUCCESS);

        // One capability per data range, each a video-info type of the range's subtype.
        com::ComPtr<IAMStreamConfig> config;
        ASSERT_EQ(pins[id]->QueryInterface(IID_IAMStreamConfig, config.PutVoid()), S_OK);
        int count = 0;
        int size = 0;
        ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
        EXPECT_EQ(static_cast<size_t>(count), ranges.size());
        EXPECT_EQ(size, static_cast<int>(sizeof(VIDEO_STREAM_CONFIG_CAPS)));
        for (int i = 0; i < count; ++i) {
            KS_DATARANGE_VIDEO range;
            // Each raw range is read as a video data range, so its subformat, width and config
            // caps can be compared with what the proxy built.
            std::memcpy(&range, ranges[i].data(), sizeof(range));
            AM_MEDIA_TYPE* type = nullptr;
            VIDEO_STREAM_CONFIG_CAPS caps{};
            ASSERT_EQ(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
            EXPECT_EQ(type->majortype, MEDIATYPE_Video);
            EXPECT_EQ(type->subtype, range.DataRange.SubFormat);
            EXPECT_EQ(type->formattype, FORMAT_VideoInfo);
            const VIDEOINFOHEADER* info = dshow::VideoInfoOf(*type);
            ASSERT_NE(info, nullptr);
            EXPECT_EQ(info->bmiHeader.biWidth, range.VideoInfoHeader.bmiHeader.biWidth);
            // The sample size follows the image size in the bitmap header.
            EXPECT_EQ(type->lSampleSize, info->bmiHeader.biSizeImage);
            EXPECT_EQ(std::memcmp(&caps, &range.ConfigCaps, sizeof(caps)), 0);
            DeleteMediaType(type);
        }
        AM_MEDIA_TYPE* none = nullptr;
        EXPECT_EQ(config->GetStreamCaps(count, &none, nullptr), E_POINTER);

        // Before any connection the current format is the first one.
        AM_MEDIA_TYPE* current = nullptr;
        ASSERT_EQ(config->GetFormat(&current), S_OK);
        AM_MEDIA_TYPE* first = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps{};
        ASSERT_EQ(config->GetStreamCaps(0, &first, reinterpret_cast<BYTE*>(&caps)), S_OK);
        EXPECT_TRUE(dshow::MediaTypesEqual(*current, *first));
        DeleteMediaType(first);

        // A size the driver does not offer is refused; an offered one becomes the only type.
        VIDEOINFOHEADER odd = *dshow::VideoInfoOf(*current);
        odd.bmiHeader.biWidth = 123;
        AM_MEDIA_TYPE oddType = *current;
        oddType.pbFormat = reinterpret_cast<BYTE*>(&odd);
        EXPECT_EQ(config->SetFormat(&oddType), VFW_E_INVALIDMEDIATYPE);
        // The switch to the second capability runs only when the pin offers more than one.
        if (count > 1) {
            AM_MEDIA_TYPE* second = nullptr;
            ASSERT_EQ(config->GetStreamCaps(1, &second, reinterpret_cast<BYTE*>(&caps)), S_OK);
            ASSERT_EQ(config->SetFormat(second), S_OK);
            AM_MEDIA_TYPE* now = nullptr;
            ASSERT_EQ(config->GetFormat(&now), S_OK);
            EXPECT_TRUE(dshow::MediaTypesEqual(*now, *second));
            DeleteMediaType(now);
            DeleteMediaType(second);
        }
        DeleteMediaType(current);
    }
}

// Setting items are numbered from kFirstSettingItem, and the two-zero instance goes with the
// request. The written value is checked both in the driver's stored user setting and through Get.
TEST_F(ProxyTest, PropertyRequestsReachTheDriverAndItsStatusComesBack) {
    StartCamera();
    com::ComPtr<IBaseFilter> filter = BindFirstDevice();
    com::ComPtr<IKsPropertySet> properties;
    ASSERT_EQ(filter->QueryInterface(IID_IKsPropertySet, properties.PutVoid()), S_OK);
    const ULONG item = kFirstSettingItem + kBrightness;
    std::uint32_t instance[2] = {0, 0};
    std::uint32_t value = 11;
    ASSERT_EQ(properties->Set(PROPSETID_CameraExtension, item, instance, sizeof(instance), &value,
                              sizeof(value)),
              S_OK);
    EXPECT_EQ(ReadUserSetting(host_->Context(), kBrightness), 11u);
    value = 0;
    DWORD returned = 0;
    ASSERT_EQ(properties->Get(PROPSETID_CameraExtension, item, instance, sizeof(instance), &value,
                              sizeof(value), &returned),
              S_OK);
    EXPECT_EQ(value, 11u);
    EXPECT_EQ(returned, sizeof(value));

    // Refusals come back as the errors a device request gives.
    const GUID unknown{0x0BADF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    // An unknown set fails with kNotFound and reports zero bytes returned.
    EXPECT_EQ(properties->Get(unknown, 0, nullptr, 0, &value, sizeof(value), &returned), kNotFound);
    EXPECT_EQ(returned, 0u);
    // An item that needs an instance, sent without one, never reaches the driver.
    EXPECT_EQ(properties->Set(PROPSETID_CameraExtension, item, nullptr, 0, &value, sizeof(value)),
              HRESULT_FROM_WIN32(122));
    DWORD support = 0;
    // QuerySupported on an unknown set gives the same error as Get.
    EXPECT_EQ(properties->QuerySupported(unknown, 0, &support), kNotFound);
}

// The brightness range comes from the driver's set, 0 to 15 in steps of 1, manual only, and a Set
// through the amplifier lands in the driver's stored user setting.
TEST_F(ProxyTest, ProcessingAmplifierPresentsTheDriversSet) {
    StartCamera();
    com::ComPtr<IBaseFilter> filter = BindFirstDevice();
    com::ComPtr<IAMVideoProcAmp> amplifier;
    ASSERT_EQ(filter->QueryInterface(IID_IAMVideoProcAmp, amplifier.PutVoid()), S_OK);
    // Every output starts at -1, so an output left unwritten fails its check.
    LONG min = -1, max = -1, step = -1, defaultValue = -1, caps = -1;
    ASSERT_EQ(amplifier->GetRange(VideoProcAmp_Brightness, &min, &max, &step, &defaultValue, &caps),
              S_OK);
    EXPECT_EQ(min, 0);
    EXPECT_EQ(max, 15);
    EXPECT_EQ(step, 1);
    EXPECT_GE(defaultValue, min);
    EXPECT_LE(defaultValue, max);
    EXPECT_EQ(caps, VideoProcAmp_Flags_Manual);

    ASSERT_EQ(amplifier->Set(VideoProcAmp_Brightness, 9, VideoProcAmp_Flags_Manual), S_OK);
    EXPECT_EQ(ReadUserSetting(host_->Context(), kBrightness), 9u);
    LONG value = -1, flags = -1;
    ASSERT_EQ(amplifier->Get(VideoProcAmp_Brightness, &value, &flags), S_OK);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(flags, VideoProcAmp_Flags_Manual);
    // Hue is not an item of the driver's set.
    EXPECT_TRUE(FAILED(amplifier->Get(VideoProcAmp_Hue, &value, &flags)));
    EXPECT_TRUE(
        FAILED(amplifier->GetRange(VideoProcAmp_Hue, &min, &max, &step, &defaultValue, &caps)));
}

// A device with a capture pin, a still pin and the video control set, which the camera's driver
// does not have: what the filter makes of that set.
class VideoControlDevice final : public streamclass::KsFilter {
  public:
    // modes keeps the last mode set for each stream; requests counts property calls that passed
    // the set and size checks.
    std::map<ULONG, LONG> modes;  // by stream index
    int requests = 0;

    ULONG PinCount() override { return 2; }
    NTSTATUS PinDescription(ULONG pin, streamclass::KsPinDescription* description) override {
        description->dataFlow = KSPIN_DATAFLOW_OUT;
        description->category = pin == 0 ? PINNAME_VIDEO_CAPTURE : PINNAME_VIDEO_STILL;
        return STATUS_SUCCESS;
    }
    NTSTATUS PinDataRanges(ULONG, std::vector<std::vector<std::uint8_t>>* ranges) override {
        ranges->clear();
        return STATUS_SUCCESS;
    }
    std::vector<GUID> Categories() override { return {KSCATEGORY_CAPTURE}; }
    NTSTATUS DataIntersection(ULONG, const KSDATARANGE*, void*, ULONG, ULONG*) override {
        return STATUS_NOT_SUPPORTED;
    }
    // A set-support request lists the one supported set when asked with a zeroed set, or else says
    // whether the named set is supported. Every other request must be the video control set with a
    // mode record's exact instance and data sizes, and it is answered by property id.
    NTSTATUS Property(const KSPROPERTY& property, const void* instance, ULONG instanceSize,
                      void* data, ULONG dataSize, ULONG* bytesReturned) override {
        *bytesReturned = 0;
        if ((property.Flags & KSPROPERTY_TYPE_SETSUPPORT) != 0) {
            if (property.Set == GUID{}) {
                *bytesReturned = sizeof(GUID);
                // With no buffer, the caller learns the needed size, sizeof(GUID), from
                // bytesReturned together with STATUS_BUFFER_OVERFLOW.
                if (dataSize == 0) {
                    return STATUS_BUFFER_OVERFLOW;
                }
                std::memcpy(data, &PROPSETID_VIDCAP_VIDEOCONTROL, sizeof(GUID));
                return STATUS_SUCCESS;
            }
            return property.Set == PROPSETID_VIDCAP_VIDEOCONTROL ? STATUS_SUCCESS
                                                                 : STATUS_NOT_FOUND;
        }
        // The instance is the mode record without its KSPROPERTY header and the data is the whole
        // record; any other size is refused before requests is counted.
        if (!(property.Set == PROPSETID_VIDCAP_VIDEOCONTROL) ||
            instanceSize != sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S) - sizeof(KSPROPERTY) ||
            dataSize != sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S)) {
            return STATUS_NOT_FOUND;
        }
        requests++;
        ULONG stream = 0;
        // The first ULONG of the instance is the stream index the filter sends for the pin.
        std::memcpy(&stream, instance, sizeof(stream));
        KSPROPERTY_VIDEOCONTROL_MODE_S record;
        std::memcpy(&record, data, sizeof(record));
        if (property.Id == KSPROPERTY_VIDEOCONTROL_CAPS) {
            // Only the still pin can be triggered.
            record.Mode =
                stream == 1 ? VideoControlFlag_Trigger | VideoControlFlag_ExternalTriggerEnable : 0;
        } else if (property.Id == KSPROPERTY_VIDEOCONTROL_MODE &&
                   (property.Flags & KSPROPERTY_TYPE_SET) != 0) {
            // A set stores the mode for that stream and a later get reads it back; a get on a
            // stream never set reads 0 and inserts a default entry into the map.
            modes[stream] = record.Mode;
        } else if (property.Id == KSPROPERTY_VIDEOCONTROL_MODE) {
            record.Mode = modes[stream];
        } else {
            return STATUS_NOT_FOUND;
        }
        // Each answered request writes the whole record back.
        std::memcpy(data, &record, sizeof(record));
        *bytesReturned = sizeof(record);
        return STATUS_SUCCESS;
    }
    NTSTATUS EnableEvent(const KSEVENT&, std::unique_ptr<streamclass::KsEvent>*) override {
        return STATUS_NOT_SUPPORTED;
    }
    NTSTATUS OpenPin(ULONG, const KSDATAFORMAT*, std::unique_ptr<streamclass::KsPin>*) override {
        return STATUS_NOT_SUPPORTED;
    }
};

// The filter is built directly over the made-up device, and Attach adopts the reference Create
// returns. Answers must follow the stream index the device sees: pin 1 can trigger, pin 0 cannot.
TEST_F(ProxyTest, VideoControlTellsTheDriverOfEachPinByItsStreamIndex) {
    auto owned = std::make_unique<VideoControlDevice>();
    VideoControlDevice* device = owned.get();
    CaptureFilter* made = nullptr;
    ASSERT_EQ(CaptureFilter::Create(std::move(owned), "made up", &made), S_OK);
    com::ComPtr<IBaseFilter> filter = com::ComPtr<IBaseFilter>::Attach(made);
    com::ComPtr<IAMVideoControl> control;
    ASSERT_EQ(filter->QueryInterface(IID_IAMVideoControl, control.PutVoid()), S_OK);
    std::vector<com::ComPtr<IPin>> pins = Pins(filter.Get());
    ASSERT_EQ(pins.size(), 2u);
    LONG caps = -1;
    ASSERT_EQ(control->GetCaps(pins[1].Get(), &caps), S_OK);
    EXPECT_EQ(caps, VideoControlFlag_Trigger | VideoControlFlag_ExternalTriggerEnable);
    ASSERT_EQ(control->GetCaps(pins[0].Get(), &caps), S_OK);
    EXPECT_EQ(caps, 0);
    ASSERT_EQ(control->SetMode(pins[1].Get(), VideoControlFlag_Trigger), S_OK);
    // Only stream 1 got a mode; stream 0 was never written.
    EXPECT_EQ(device->modes[1], VideoControlFlag_Trigger);
    EXPECT_EQ(device->modes.count(0), 0u);
    LONG mode = 0;
    ASSERT_EQ(control->GetMode(pins[1].Get(), &mode), S_OK);
    EXPECT_EQ(mode, VideoControlFlag_Trigger);
    // A pin of no filter of this device never reaches it.
    const int before = device->requests;
    EXPECT_EQ(control->SetMode(nullptr, VideoControlFlag_Trigger), E_INVALIDARG);
    EXPECT_EQ(device->requests, before);
}

// The camera's driver has no video control set, so the filter offers no IAMVideoControl.
TEST_F(ProxyTest, WithoutTheVideoControlSetThereIsNoVideoControl) {
    StartCamera();
    com::ComPtr<IBaseFilter> filter = BindFirstDevice();
    com::ComPtr<IAMVideoControl> control;
    EXPECT_EQ(filter->QueryInterface(IID_IAMVideoControl, control.PutVoid()), E_NOINTERFACE);
}

// ---- interface handlers and property pages ---------------------------------------------------

// {6E1B52A0-0C2D-4C1A-9D1E-6B7B1F0A2C31}
constexpr IID IID_ITestExtension{
    0x6E1B52A0, 0x0C2D, 0x4C1A, {0x9D, 0x1E, 0x6B, 0x7B, 0x1F, 0x0A, 0x2C, 0x31}};

// A test-only interface with one call, so aggregation can be seen through the filter's
// QueryInterface.
struct ITestExtension : IUnknown {
    virtual HRESULT Brightness(std::uint32_t* value) = 0;
};

// An interface handler as the proxy aggregates one: its own unknown is the non-delegating one,
// its interface delegates to the outer filter, and it keeps the filter's IKsPropertySet without
// a reference.
class TestHandler final : public ITestExtension {
  public:
    // Counts live handlers, so the test can see when the filter releases the handler it
    // aggregated.
    static inline std::atomic<int> alive{0};

    // Accepts only aggregated creation that asks for IUnknown. It takes the outer's IKsPropertySet
    // and releases that reference at once, so the handler keeps the pointer without holding a
    // count on the filter. It then returns the inner unknown with its starting count of 1.
    static HRESULT Create(IUnknown* outer, REFIID iid, void** object) {
        *object = nullptr;
        if (outer == nullptr || !(iid == IID_IUnknown)) {
            return CLASS_E_NOAGGREGATION;
        }
        IKsPropertySet* properties = nullptr;
        if (HRESULT result =
                outer->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&properties));
            FAILED(result)) {
            return result;
        }
        auto* handler = new TestHandler(outer, properties);
        properties->Release();
        *object = &handler->inner_;
        return S_OK;
    }

    // Each outer-facing method forwards to the filter, so identity and lifetime belong to the
    // outer object.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return outer_->QueryInterface(iid, object);
    }
    ULONG AddRef() override { return outer_->AddRef(); }
    ULONG Release() override { return outer_->Release(); }
    // Reads brightness through the filter's property set with the same item and two-zero instance
    // as a direct request.
    HRESULT Brightness(std::uint32_t* value) override {
        std::uint32_t instance[2] = {0, 0};
        DWORD returned = 0;
        return properties_->Get(PROPSETID_CameraExtension, kFirstSettingItem + kBrightness,
                                instance, sizeof(instance), value, sizeof(*value), &returned);
    }

  private:
    // The non-delegating unknown. Only it changes references_, it answers IUnknown with itself and
    // ITestExtension with the handler, and it deletes the handler when the count reaches zero.
    struct Inner final : IUnknown {
        TestHandler* self;
        HRESULT QueryInterface(REFIID iid, void** object) override {
            if (iid == IID_IUnknown) {
                *object = this;
                AddRef();
                return S_OK;
            }
            if (iid == IID_ITestExtension) {
                *object = static_cast<ITestExtension*>(self);
                // This AddRef goes to the outer filter, because the returned interface delegates.
                self->AddRef();
                return S_OK;
            }
            *object = nullptr;
            return E_NOINTERFACE;
        }
        ULONG AddRef() override { return ++self->references_; }
        ULONG Release() override {
            const ULONG left = --self->references_;
            if (left == 0) {
                delete self;
            }
            return left;
        }
    };

    TestHandler(IUnknown* outer, IKsPropertySet* properties)
        : outer_(outer), properties_(properties) {
        inner_.self = this;
        alive++;
    }
    ~TestHandler() override { alive--; }

    IUnknown* outer_;
    IKsPropertySet* properties_;
    Inner inner_;
    // Starts at 1 for the inner unknown that Create hands out.
    ULONG references_ = 1;
};

// An HKLM key made for one test and removed with it.
class ScopedKey {
  public:
    // The key is created here and deleted in the destructor, so the registration does not carry
    // over to other tests.
    explicit ScopedKey(std::string path) : path_(std::move(path)) {
        registry::Key key;
        EXPECT_EQ(key.Create(path_), ERROR_SUCCESS);
    }
    ~ScopedKey() { RegDeleteKey(HKEY_LOCAL_MACHINE, path_.c_str()); }

  private:
    std::string path_;
};

// Handlers are found under MediaInterfaces by the set's GUID string, and property pages under
// MediaSets, set GUID, PropertyPages.
const std::string kInterfaces = "System\\CurrentControlSet\\Control\\MediaInterfaces\\";
const std::string kSets = "System\\CurrentControlSet\\Control\\MediaSets\\";

// A binding with no handler registered lacks the interface. After the class and its key are
// registered, a new binding aggregates exactly one handler, which goes away once the last filter
// and extension references are released.
TEST_F(ProxyTest, ARegisteredHandlerOfTheDriversSetIsAggregatedIntoTheFilter) {
    StartCamera();
    {
        // Without a handler registered the filter has no such interface.
        com::ComPtr<IBaseFilter> filter = BindFirstDevice();
        com::ComPtr<ITestExtension> extension;
        EXPECT_EQ(filter->QueryInterface(IID_ITestExtension, extension.PutVoid()), E_NOINTERFACE);
    }
    com::RegisterBuiltInClass(PROPSETID_CameraExtension, TestHandler::Create);
    ScopedKey registered(kInterfaces + com::GuidString(PROPSETID_CameraExtension));
    // The filter is bound again because a filter bound before registration has no handler.
    com::ComPtr<IBaseFilter> filter = BindFirstDevice();
    ASSERT_TRUE(filter);
    EXPECT_EQ(TestHandler::alive.load(), 1);
    com::ComPtr<ITestExtension> extension;
    ASSERT_EQ(filter->QueryInterface(IID_ITestExtension, extension.PutVoid()), S_OK);
    // The handler's interface is the filter's: asked for the filter, it gives the filter.
    com::ComPtr<IBaseFilter> back;
    // Asking the handler's interface for IBaseFilter gives the same filter pointer, which shows it
    // delegates to the outer object.
    ASSERT_EQ(extension->QueryInterface(IID_IBaseFilter, back.PutVoid()), S_OK);
    EXPECT_EQ(back.Get(), filter.Get());
    back.Reset();
    std::uint32_t brightness = 99;
    ASSERT_EQ(extension->Brightness(&brightness), S_OK);
    EXPECT_EQ(brightness, ReadUserSetting(host_->Context(), kBrightness));
    extension.Reset();
    filter.Reset();
    // The handler went with its filter.
    EXPECT_EQ(TestHandler::alive.load(), 0);
}

// Only pages of sets the driver has are listed. The page under the camera extension set appears
// and the page under a set the driver lacks does not, so exactly one page comes back.
TEST_F(ProxyTest, PropertyPagesAreThoseRegisteredForTheDriversSets) {
    StartCamera();
    const GUID page{0xF7EFF208, 0x2E89, 0x465F, {0x90, 0x9F, 0xA6, 0xD8, 0xBE, 0x41, 0x0E, 0x98}};
    const GUID foreignSet{0x0BADF00D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    const GUID foreignPage{0x0BADF00D, 9, 9, {3, 4, 5, 6, 7, 8, 9, 10}};
    ScopedKey ours(kSets + com::GuidString(PROPSETID_CameraExtension) + "\\PropertyPages\\" +
                   com::GuidString(page));
    ScopedKey theirs(kSets + com::GuidString(foreignSet) + "\\PropertyPages\\" +
                     com::GuidString(foreignPage));
    com::ComPtr<IBaseFilter> filter = BindFirstDevice();
    com::ComPtr<ISpecifyPropertyPages> pages;
    ASSERT_EQ(filter->QueryInterface(IID_ISpecifyPropertyPages, pages.PutVoid()), S_OK);
    CAUUID list{};
    ASSERT_EQ(pages->GetPages(&list), S_OK);
    ASSERT_EQ(list.cElems, 1u);
    EXPECT_EQ(list.pElems[0], page);
    // The page array belongs to the caller, who frees it with CoTaskMemFree.
    CoTaskMemFree(list.pElems);
}

}  // namespace
}  // namespace ksproxy::testing
