/*
 * Wraps an opened kernel-streaming device as a capture filter. CreateCaptureFilter opens the
 * device through the current device access. Create then reads the device's property sets, makes a
 * CapturePin for each readable output pin, and aggregates a handler object for each registered set
 * the device lists. QueryInterface tries the base filter first and then those handlers.
 * Property-set, processing-amplifier and video-control calls are packed into KS request records
 * and sent to device_ through the shared property helpers. State changes pass through the pins in
 * order, and stream failures become graph events.
 */
#include "platform/dshow/ksproxy/capture_filter.h"

#include <algorithm>
#include <cstring>

#include "platform/com/activation.h"
#include "platform/com/guid.h"
#include "platform/com/memory.h"
#include "platform/dshow/event_codes.h"
#include "platform/dshow/ksproxy/device_access.h"
#include "platform/dshow/ksproxy/ks_status.h"
#include "platform/dshow/ksproxy/property_request.h"
#include "platform/kernel/rtl.h"
#include "platform/registry/win32_key.h"
#include "platform/registry/winerror.h"
#include "platform/streamclass/ksmedia.h"

namespace ksproxy {
namespace {

// Subkey names here are property-set GUIDs. Each one is also used as the class id of the handler
// that AggregateHandlers creates for a set the device lists.
constexpr char kMediaInterfaces[] = "System\\CurrentControlSet\\Control\\MediaInterfaces";
// Under each set's subkey, PropertyPages holds property page GUIDs as subkey names; GetPages
// collects them.
constexpr char kMediaSets[] = "System\\CurrentControlSet\\Control\\MediaSets";

// The names of the subkeys of HKLM `path` that are GUIDs, in the registry's order.
std::vector<GUID> GuidSubkeys(const std::string& path) {
    std::vector<GUID> guids;
    registry::Key key;
    // A key that cannot be opened is not an error; it simply gives an empty list.
    if (key.Open(path) != ERROR_SUCCESS) {
        return guids;
    }
    for (const std::string& name : registry::SubkeyNames(key.get())) {
        // Subkeys whose names do not parse as GUIDs are skipped.
        if (std::optional<GUID> guid = com::ParseGuid(name)) {
            guids.push_back(*guid);
        }
    }
    return guids;
}

// The property sets the device has, as it lists them.
std::vector<GUID> DeviceSets(streamclass::KsFilter& device) {
    // A zero set GUID with SETSUPPORT asks for the list of sets. The first call passes no buffer
    // and expects STATUS_BUFFER_OVERFLOW with the needed size in bytes.
    const KSPROPERTY all{GUID{}, 0, KSPROPERTY_TYPE_SETSUPPORT};
    ULONG bytes = 0;
    std::vector<GUID> sets;
    if (device.Property(all, nullptr, 0, nullptr, 0, &bytes) != STATUS_BUFFER_OVERFLOW ||
        bytes == 0) {
        return sets;
    }
    // For example, 48 bytes gives 3 GUIDs. A remainder that is not a whole GUID is dropped by the
    // division.
    sets.resize(bytes / sizeof(GUID));
    if (!NT_SUCCESS(device.Property(all, nullptr, 0, sets.data(),
                                    static_cast<ULONG>(sets.size() * sizeof(GUID)), &bytes))) {
        // If the second request fails, the list is emptied rather than partly trusted.
        sets.clear();
    }
    return sets;
}

std::u16string PinName(const GUID& category) {
    // Every category other than still is named Capture, so two non-still pins share a name.
    return category == PIN_CATEGORY_STILL ? u"Still" : u"Capture";
}

// A processing-amplifier request: the property part and the data are the same record.
KSPROPERTY_VIDEOPROCAMP_S ProcAmpRecord(LONG property, ULONG flags) {
    // The record starts value-initialised; callers fill in Value and Flags where they need them.
    KSPROPERTY_VIDEOPROCAMP_S record{};
    record.Property = {PROPSETID_VIDCAP_VIDEOPROCAMP, static_cast<ULONG>(property), flags};
    return record;
}

}  // namespace

HRESULT CreateCaptureFilter(const std::string& path, const std::string& name, REFIID iid,
                            void** object) {
    std::unique_ptr<streamclass::KsFilter> device;
    const NTSTATUS status = CurrentDeviceAccess()->Open(path, &device);
    if (!NT_SUCCESS(status)) {
        return HResultFromDeviceStatus(status);
    }
    CaptureFilter* filter = nullptr;
    const HRESULT created = CaptureFilter::Create(std::move(device), name, &filter);
    if (FAILED(created)) {
        return created;
    }
    // Whatever QueryInterface returns is passed on; the filter pointer from Create is released
    // either way.
    const HRESULT result = filter->QueryInterface(iid, object);
    filter->Release();
    return result;
}

HRESULT CaptureFilter::Create(std::unique_ptr<streamclass::KsFilter> device, std::string name,
                              CaptureFilter** filter) {
    if (filter == nullptr) {
        return E_POINTER;
    }
    auto* made = new CaptureFilter(std::move(device), std::move(name));
    // sets_ must be filled before AggregateHandlers and before any QueryOtherInterface call, since
    // HasSet reads it.
    made->sets_ = DeviceSets(*made->device_);
    const ULONG count = made->device_->PinCount();
    for (ULONG id = 0; id < count; ++id) {
        streamclass::KsPinDescription description;
        // Pins whose description cannot be read, or that are not outputs, get no CapturePin. So an
        // index into pins_ is not the device pin id. For example, device pins 0 (in), 1 (out) and
        // 2 (out) give pins_[0] with id 1.
        if (!NT_SUCCESS(made->device_->PinDescription(id, &description)) ||
            description.dataFlow != KSPIN_DATAFLOW_OUT) {
            continue;
        }
        made->pins_.push_back(std::make_unique<CapturePin>(made, id, PinName(description.category),
                                                           description.category,
                                                           PinFormats(*made->device_, id)));
    }
    // Handlers are aggregated last, once sets_ and the pins exist.
    made->AggregateHandlers();
    *filter = made;
    return S_OK;
}

CaptureFilter::CaptureFilter(std::unique_ptr<streamclass::KsFilter> device, std::string name)
    : BaseFilter(CLSID_Proxy), device_(std::move(device)), name_(std::move(name)) {}

CaptureFilter::~CaptureFilter() {
    // The handlers go first: they may still hold the filter's interfaces, without references.
    for (IUnknown* handler : handlers_) {
        handler->Release();
    }
    // Clearing here destroys the pins after the handlers are released and before the other members
    // of the filter.
    pins_.clear();
}

// Each handler is created as an object aggregated by this filter; one that cannot be created is
// left out, and the filter works without its interfaces.
void CaptureFilter::AggregateHandlers() {
    // The outer unknown passed is the filter's IBaseFilter, so each aggregated handler answers
    // through this filter.
    for (const GUID& set : GuidSubkeys(kMediaInterfaces)) {
        if (!HasSet(set)) {
            continue;
        }
        IUnknown* inner = nullptr;
        if (SUCCEEDED(CoCreateInstance(set, static_cast<IBaseFilter*>(this), CLSCTX_INPROC_SERVER,
                                       IID_IUnknown, reinterpret_cast<void**>(&inner)))) {
            // Handlers keep registry order, and QueryInterface asks them in that order.
            handlers_.push_back(inner);
        }
    }
}

bool CaptureFilter::HasSet(const GUID& set) const {
    for (const GUID& each : sets_) {
        if (each == set) {
            return true;
        }
    }
    return false;
}

HRESULT CaptureFilter::QueryInterface(REFIID iid, void** object) {
    // Any base result other than E_NOINTERFACE is returned as is, including other failures.
    const HRESULT result = BaseFilter::QueryInterface(iid, object);
    if (result != E_NOINTERFACE) {
        return result;
    }
    // The first handler that answers wins; when two expose the same interface, the earlier
    // registered one answers.
    for (IUnknown* handler : handlers_) {
        if (SUCCEEDED(handler->QueryInterface(iid, object))) {
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

HRESULT CaptureFilter::QueryOtherInterface(REFIID iid, void** object) {
    // IKsPropertySet and ISpecifyPropertyPages are always offered. The processing-amplifier and
    // video-control interfaces are offered only when the device listed their set.
    if (iid == IID_IKsPropertySet) {
        *object = static_cast<IKsPropertySet*>(this);
    } else if (iid == IID_IAMVideoProcAmp && HasSet(PROPSETID_VIDCAP_VIDEOPROCAMP)) {
        *object = static_cast<IAMVideoProcAmp*>(this);
    } else if (iid == IID_IAMVideoControl && HasSet(PROPSETID_VIDCAP_VIDEOCONTROL)) {
        *object = static_cast<IAMVideoControl*>(this);
    } else if (iid == IID_ISpecifyPropertyPages) {
        *object = static_cast<ISpecifyPropertyPages*>(this);
    } else {
        return E_NOINTERFACE;
    }
    return S_OK;
}

HRESULT CaptureFilter::QueryVendorInfo(LPWSTR* info) {
    if (info == nullptr) {
        return E_POINTER;
    }
    const std::u16string text = kernel::ToUtf16(name_);
    // Counts the terminator too. With WCHAR as 2 bytes, a name of "Cam" gives 4 characters, or 8
    // bytes. The caller frees the string with CoTaskMemFree.
    const size_t bytes = (text.size() + 1) * sizeof(WCHAR);
    *info = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
    if (*info == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(*info, text.c_str(), bytes);
    return S_OK;
}

dshow::BasePin* CaptureFilter::PinAt(int index) {
    // Indexes outside 0 to PinCount() - 1 give null.
    return index >= 0 && index < PinCount() ? pins_[index].get() : nullptr;
}

HRESULT CaptureFilter::OnStateChange(FILTER_STATE from, FILTER_STATE to) {
    // On leaving the stopped state, the video stream is prepared for a connected still pin before
    // any pin changes state.
    if (from == State_Stopped) {
        RunVideoForStill();
    }
    // Streams open and start in pin order (the video stream before the still stream that takes
    // from it), and pause and stop in the reverse order.
    std::vector<CapturePin*> order;
    for (const std::unique_ptr<CapturePin>& pin : pins_) {
        order.push_back(pin.get());
    }
    // FILTER_STATE orders Stopped < Paused < Running, so going from running to paused or stopped
    // walks the pins in reverse.
    if (to < from) {
        std::reverse(order.begin(), order.end());
    }
    HRESULT result = S_OK;
    // Every pin is told even after one fails; the first failure is what gets returned.
    for (CapturePin* pin : order) {
        const HRESULT changed = pin->OnStateChange(from, to);
        if (FAILED(changed) && SUCCEEDED(result)) {
            result = changed;
        }
    }
    if (to == State_Stopped) {
        // Resetting on stop lets a device loss be reported again after a restart.
        lostReported_ = false;
    }
    return result;
}

void CaptureFilter::RunVideoForStill() {
    CapturePin* video = nullptr;
    CapturePin* still = nullptr;
    for (const std::unique_ptr<CapturePin>& pin : pins_) {
        (pin->Category() == PIN_CATEGORY_STILL ? still : video) = pin.get();
    }
    // The still stream takes from the video stream. When only the still pin is connected, the
    // video stream is run privately with the still pin's connected type.
    if (video != nullptr && still != nullptr && !video->IsConnected() && still->IsConnected()) {
        video->RunPrivately(still->ConnectedType());
    }
}

void CaptureFilter::StreamFailed(NTSTATUS status) {
    // These three statuses mean the device is gone. The event carries the filter in param1 and 0
    // in param2. The graph's Notify treats that as the device being lost and, unless its default
    // handling is cancelled, stops the graph in the background.
    if (status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_NO_SUCH_DEVICE ||
        status == STATUS_PIPE_BROKEN) {
        // Once for the filter, however many of its pins hear of it.
        if (!lostReported_.exchange(true)) {
            NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)),
                        0);
        }
        return;
    }
    // Any other failure aborts with the status translated into an HRESULT in param1.
    NotifyEvent(EC_ERRORABORT, HResultFromDeviceStatus(status), 0);
}

HRESULT CaptureFilter::Set(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data,
                           DWORD dataLength) {
    // The IKsPropertySet methods pass straight through to the shared helpers against device_.
    return SetProperty(*device_, set, id, instance, instanceLength, data, dataLength);
}

HRESULT CaptureFilter::Get(REFGUID set, DWORD id, void* instance, DWORD instanceLength, void* data,
                           DWORD dataLength, DWORD* bytesReturned) {
    return GetProperty(*device_, set, id, instance, instanceLength, data, dataLength,
                       bytesReturned);
}

HRESULT CaptureFilter::QuerySupported(REFGUID set, DWORD id, DWORD* typeSupport) {
    return QueryPropertySupport(*device_, set, id, typeSupport);
}

// Makes two requests: BASICSUPPORT for the item's description and members, then GET for the
// capabilities.
HRESULT CaptureFilter::GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                                LONG* capsFlags) {
    if (min == nullptr || max == nullptr || step == nullptr || defaultValue == nullptr ||
        capsFlags == nullptr) {
        return E_POINTER;
    }
    // The item's description with its members: a stepped range and the default value.
    KSPROPERTY_VIDEOPROCAMP_S part = ProcAmpRecord(property, KSPROPERTY_TYPE_BASICSUPPORT);
    // The buffer has room for the description, two member headers, one stepped range and one LONG
    // default.
    std::uint8_t answer[sizeof(KSPROPERTY_DESCRIPTION) + 2 * sizeof(KSPROPERTY_MEMBERSHEADER) +
                        sizeof(KSPROPERTY_STEPPING_LONG) + sizeof(LONG)] = {};
    ULONG returned = 0;
    // The part of the record after the KSPROPERTY header is sent as instance data.
    const NTSTATUS status = device_->Property(
        part.Property, reinterpret_cast<std::uint8_t*>(&part) + sizeof(KSPROPERTY),
        sizeof(part) - sizeof(KSPROPERTY), answer, sizeof(answer), &returned);
    if (!NT_SUCCESS(status)) {
        return HResultFromDeviceStatus(status);
    }
    KSPROPERTY_DESCRIPTION description;
    // Copied out of the byte buffer so the struct is read aligned.
    std::memcpy(&description, answer, sizeof(description));
    bool haveRange = false;
    bool haveDefault = false;
    size_t offset = sizeof(description);
    for (ULONG i = 0; i < description.MembersListCount; ++i) {
        KSPROPERTY_MEMBERSHEADER header;
        // Each header is followed by MembersSize * MembersCount bytes. The walk stops as soon as a
        // header would run past what the driver returned.
        if (offset + sizeof(header) > returned) {
            break;
        }
        std::memcpy(&header, answer + offset, sizeof(header));
        offset += sizeof(header);
        // The default flag is checked first, so a header marked default is never read as the
        // range.
        if ((header.Flags & KSPROPERTY_MEMBER_FLAG_DEFAULT) != 0 &&
            offset + sizeof(LONG) <= returned) {
            std::memcpy(defaultValue, answer + offset, sizeof(LONG));
            haveDefault = true;
        } else if (header.MembersFlags == KSPROPERTY_MEMBER_STEPPEDRANGES &&
                   offset + sizeof(KSPROPERTY_STEPPING_LONG) <= returned) {
            KSPROPERTY_STEPPING_LONG steps;
            std::memcpy(&steps, answer + offset, sizeof(steps));
            *min = steps.Bounds.SignedMinimum;
            *max = steps.Bounds.SignedMaximum;
            *step = static_cast<LONG>(steps.SteppingDelta);
            haveRange = true;
        }
        // The offset advances by the declared size even when the members were not read. The next
        // bounds check catches any overrun.
        offset += header.MembersSize * header.MembersCount;
    }
    // Both a range and a default are needed. min, max, step and defaultValue may already have been
    // written when E_FAIL comes back.
    if (!haveRange || !haveDefault) {
        return E_FAIL;  // the driver described the item without a range or a default
    }
    // The capabilities come with the item's value.
    KSPROPERTY_VIDEOPROCAMP_S current = ProcAmpRecord(property, KSPROPERTY_TYPE_GET);
    const HRESULT got =
        GetProperty(*device_, PROPSETID_VIDCAP_VIDEOPROCAMP, static_cast<DWORD>(property),
                    reinterpret_cast<std::uint8_t*>(&current) + sizeof(KSPROPERTY),
                    sizeof(current) - sizeof(KSPROPERTY), &current, sizeof(current), nullptr);
    if (FAILED(got)) {
        return got;
    }
    *capsFlags = static_cast<LONG>(current.Capabilities);
    return S_OK;
}

HRESULT CaptureFilter::Set(LONG property, LONG value, LONG flags) {
    KSPROPERTY_VIDEOPROCAMP_S record = ProcAmpRecord(property, KSPROPERTY_TYPE_SET);
    record.Value = value;
    // The caller's flags go into the record unchecked.
    record.Flags = static_cast<ULONG>(flags);
    return SetProperty(*device_, PROPSETID_VIDCAP_VIDEOPROCAMP, static_cast<DWORD>(property),
                       reinterpret_cast<std::uint8_t*>(&record) + sizeof(KSPROPERTY),
                       sizeof(record) - sizeof(KSPROPERTY), &record, sizeof(record));
}

HRESULT CaptureFilter::Get(LONG property, LONG* value, LONG* flags) {
    if (value == nullptr || flags == nullptr) {
        return E_POINTER;
    }
    KSPROPERTY_VIDEOPROCAMP_S record = ProcAmpRecord(property, KSPROPERTY_TYPE_GET);
    const HRESULT result =
        GetProperty(*device_, PROPSETID_VIDCAP_VIDEOPROCAMP, static_cast<DWORD>(property),
                    reinterpret_cast<std::uint8_t*>(&record) + sizeof(KSPROPERTY),
                    sizeof(record) - sizeof(KSPROPERTY), &record, sizeof(record), nullptr);
    // Outputs are written only on success.
    if (SUCCEEDED(result)) {
        *value = record.Value;
        *flags = static_cast<LONG>(record.Flags);
    }
    return result;
}

// Gives the device pin id, not the pins_ index. A pin not owned by this filter returns false and
// leaves *index untouched.
bool CaptureFilter::StreamIndexOf(IPin* pin, ULONG* index) const {
    for (const std::unique_ptr<CapturePin>& each : pins_) {
        if (static_cast<IPin*>(each.get()) == pin) {
            *index = each->PinId();
            return true;
        }
    }
    return false;
}

HRESULT CaptureFilter::GetCaps(IPin* pin, LONG* flags) {
    if (flags == nullptr) {
        return E_POINTER;
    }
    KSPROPERTY_VIDEOCONTROL_CAPS_S record{};
    // An unknown pin returns E_INVALIDARG without writing *flags.
    if (!StreamIndexOf(pin, &record.StreamIndex)) {
        return E_INVALIDARG;
    }
    record.Property = {PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_CAPS,
                       KSPROPERTY_TYPE_GET};
    const HRESULT result =
        GetProperty(*device_, PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_CAPS,
                    reinterpret_cast<std::uint8_t*>(&record) + sizeof(KSPROPERTY),
                    sizeof(record) - sizeof(KSPROPERTY), &record, sizeof(record), nullptr);
    *flags = SUCCEEDED(result) ? static_cast<LONG>(record.VideoControlCaps) : 0;
    return result;
}

HRESULT CaptureFilter::SetMode(IPin* pin, LONG mode) {
    KSPROPERTY_VIDEOCONTROL_MODE_S record{};
    if (!StreamIndexOf(pin, &record.StreamIndex)) {
        return E_INVALIDARG;
    }
    record.Property = {PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_MODE,
                       KSPROPERTY_TYPE_SET};
    record.Mode = mode;
    return SetProperty(*device_, PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_MODE,
                       reinterpret_cast<std::uint8_t*>(&record) + sizeof(KSPROPERTY),
                       sizeof(record) - sizeof(KSPROPERTY), &record, sizeof(record));
}

HRESULT CaptureFilter::GetMode(IPin* pin, LONG* mode) {
    if (mode == nullptr) {
        return E_POINTER;
    }
    KSPROPERTY_VIDEOCONTROL_MODE_S record{};
    if (!StreamIndexOf(pin, &record.StreamIndex)) {
        return E_INVALIDARG;
    }
    record.Property = {PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_MODE,
                       KSPROPERTY_TYPE_GET};
    const HRESULT result =
        GetProperty(*device_, PROPSETID_VIDCAP_VIDEOCONTROL, KSPROPERTY_VIDEOCONTROL_MODE,
                    reinterpret_cast<std::uint8_t*>(&record) + sizeof(KSPROPERTY),
                    sizeof(record) - sizeof(KSPROPERTY), &record, sizeof(record), nullptr);
    *mode = SUCCEEDED(result) ? record.Mode : 0;
    return result;
}

// Frame rates are not asked of the driver by anything of the package.
HRESULT CaptureFilter::GetCurrentActualFrameRate(IPin* /*pin*/, LONGLONG* /*timePerFrame*/) {
    return E_NOTIMPL;
}

HRESULT CaptureFilter::GetMaxAvailableFrameRate(IPin* /*pin*/, LONG /*index*/, SIZE /*dimensions*/,
                                                LONGLONG* /*timePerFrame*/) {
    return E_NOTIMPL;
}

HRESULT CaptureFilter::GetFrameRateList(IPin* /*pin*/, LONG /*index*/, SIZE /*dimensions*/,
                                        LONG* /*count*/, LONGLONG** /*list*/) {
    return E_NOTIMPL;
}

HRESULT CaptureFilter::GetPages(CAUUID* pages) {
    if (pages == nullptr) {
        return E_POINTER;
    }
    // Pages are gathered set by set, in device order. A page listed under two sets appears twice.
    std::vector<GUID> found;
    for (const GUID& set : sets_) {
        const std::string path =
            std::string(kMediaSets) + "\\" + com::GuidString(set) + "\\PropertyPages";
        for (const GUID& page : GuidSubkeys(path)) {
            found.push_back(page);
        }
    }
    // With no pages, the result is S_OK with a count of 0 and a null array.
    pages->cElems = static_cast<ULONG>(found.size());
    pages->pElems = nullptr;
    if (found.empty()) {
        return S_OK;
    }
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(found.size() * sizeof(GUID)));
    if (pages->pElems == nullptr) {
        // When allocation fails, the count goes back to 0 so the caller never reads a null array.
        // The array is freed with CoTaskMemFree.
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    std::memcpy(pages->pElems, found.data(), found.size() * sizeof(GUID));
    return S_OK;
}

}  // namespace ksproxy
