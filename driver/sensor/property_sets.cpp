/*
 * Builds the two device property tables the stream class checks requests against, and routes each
 * get or set that passes to the private or the processing-amplifier handlers. Private items carry
 * only their minimum sizes and which of get and set they allow. The five processing-amplifier
 * items also carry a 0-based stepped range and a default value, built once into kProcAmp at static
 * initialization. HandleDeviceProperty checks the descriptor, repackages it as a PropertyRequest
 * whose instance bytes follow the 24-byte header, and dispatches on the set GUID, reporting bytes
 * only for a successful status.
 */
#include "driver/sensor/property_sets.h"

#include "driver/sensor/property_handlers.h"

namespace {

// Non-null marker for a supported get or set slot; the value 1 is no routine's address, and
// requests are dispatched by HandleDeviceProperty instead.
PVOID const kSupported = reinterpret_cast<PVOID>(1);

// Type of the values of the video processing amplifier items: a signed 32-bit number.
constexpr GUID KSPROPTYPESETID_General = {
    0x97E99BA0, 0xBDEA, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}};
constexpr ULONG VT_I4 = 3;

// The set slot is always filled and the get slot only when get is true, so items 1 and 21 are
// set-only. minProperty counts the 24-byte header, so 32 leaves 8 instance bytes.
KSPROPERTY_ITEM PrivateItem(ULONG id, ULONG minProperty, ULONG minData, bool get) {
    return KSPROPERTY_ITEM{id,
                           get ? reinterpret_cast<PVOID>(1) : nullptr,
                           minProperty,
                           minData,
                           reinterpret_cast<PVOID>(1),
                           nullptr,
                           0,
                           nullptr,
                           nullptr,
                           0};
}

const KSPROPERTY_ITEM kPrivateItems[] = {
    PrivateItem(0, 32, 16, true),  PrivateItem(1, 24, 3, false),  PrivateItem(2, 24, 3, true),
    PrivateItem(3, 32, 4, true),   PrivateItem(4, 32, 4, true),   PrivateItem(5, 32, 4, true),
    PrivateItem(6, 32, 4, true),   PrivateItem(7, 32, 4, true),   PrivateItem(8, 32, 4, true),
    PrivateItem(9, 32, 4, true),   PrivateItem(10, 32, 4, true),  PrivateItem(11, 32, 4, true),
    PrivateItem(12, 32, 4, true),  PrivateItem(13, 32, 4, true),  PrivateItem(14, 32, 4, true),
    PrivateItem(15, 32, 4, true),  PrivateItem(16, 32, 4, true),  PrivateItem(17, 32, 4, true),
    PrivateItem(18, 32, 4, true),  PrivateItem(19, 32, 4, true),  PrivateItem(20, 32, 4, true),
    PrivateItem(21, 32, 4, false), PrivateItem(22, 32, 4, true),  PrivateItem(96, 24, 4, true),
    PrivateItem(128, 24, 4, true), PrivateItem(129, 24, 4, true),
};
// Keeps the table at 26 entries: ids 0 to 22, 96, 128 and 129.
static_assert(sizeof(kPrivateItems) / sizeof(kPrivateItems[0]) == 26);

// One processing-amplifier item: a stepped range of 1 and a default value.
struct ProcAmpValues {
    KSPROPERTY_STEPPING_LONG stepping;
    LONG defaultValue;
    KSPROPERTY_MEMBERSLIST members[2];
    KSPROPERTY_VALUES values;
};

// members and values point into item itself, so a ProcAmpValues must stay where it was described;
// a copy would still point at the original's fields.
void Describe(ProcAmpValues& item, LONG maximum, LONG defaultValue) {
    // Step 1 over 0 to maximum: Describe(contrast, 14, 7) allows 0 to 14 with default 7.
    item.stepping = KSPROPERTY_STEPPING_LONG{1, 0, {0, maximum}};
    item.defaultValue = defaultValue;
    item.members[0] = KSPROPERTY_MEMBERSLIST{
        {KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(item.stepping), 1, 0}, &item.stepping};
    item.members[1] = KSPROPERTY_MEMBERSLIST{
        {KSPROPERTY_MEMBER_VALUES, sizeof(item.defaultValue), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT},
        &item.defaultValue};
    item.values = KSPROPERTY_VALUES{{KSPROPTYPESETID_General, VT_I4, 0}, 2, item.members};
}

struct ProcAmpTable {
    ProcAmpValues brightness, sharpness, saturation, contrast, gamma;
    KSPROPERTY_ITEM items[5];

    ProcAmpTable() {
        Describe(brightness, 15, 7);
        Describe(sharpness, 15, 4);
        Describe(saturation, 15, 4);
        Describe(contrast, 14, 7);
        Describe(gamma, 15, 8);
        const struct {
            ULONG id;
            const ProcAmpValues* values;
        } order[5] = {{KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, &brightness},
                      {KSPROPERTY_VIDEOPROCAMP_SHARPNESS, &sharpness},
                      {KSPROPERTY_VIDEOPROCAMP_SATURATION, &saturation},
                      {KSPROPERTY_VIDEOPROCAMP_CONTRAST, &contrast},
                      {KSPROPERTY_VIDEOPROCAMP_GAMMA, &gamma}};
        // Both minimum sizes are sizeof(KSPROPERTY_VIDEOPROCAMP_S), the same size the procamp
        // handlers check again.
        for (int i = 0; i < 5; ++i) {
            items[i] = KSPROPERTY_ITEM{order[i].id,
                                       kSupported,
                                       sizeof(KSPROPERTY_VIDEOPROCAMP_S),
                                       sizeof(KSPROPERTY_VIDEOPROCAMP_S),
                                       kSupported,
                                       &order[i].values->values,
                                       0,
                                       nullptr,
                                       nullptr,
                                       0};
        }
    }
};

// One namespace-scope object, so the items' value pointers into it stay valid for as long as
// DevicePropertySets is in use.
const ProcAmpTable kProcAmp;

}  // namespace

KSPROPERTY_SET DevicePropertySets[kDevicePropertySetCount] = {
    {&PROPSETID_CameraExtension, sizeof(kPrivateItems) / sizeof(kPrivateItems[0]), kPrivateItems, 0,
     nullptr},
    {&PROPSETID_VIDCAP_VIDEOPROCAMP, 5, kProcAmp.items, 0, nullptr},
};

void HandleDeviceProperty(BOOLEAN set, DEVICE_OBJECT* busDevice, CameraContext* context,
                          HW_STREAM_REQUEST_BLOCK* srb) {
    // Cleared first so every early return reports zero bytes.
    srb->ActualBytesTransferred = 0;
    const STREAM_PROPERTY_DESCRIPTOR* descriptor = srb->CommandData.PropertyInfo;
    // An output size of 0 with no buffer passes here; the procamp handlers then reject dataSize 0
    // with STATUS_BUFFER_TOO_SMALL.
    if (context == nullptr || descriptor == nullptr || descriptor->Property == nullptr ||
        descriptor->PropertyInputSize < sizeof(KSPROPERTY) ||
        (descriptor->PropertyOutputSize != 0 && descriptor->PropertyInfo == nullptr)) {
        srb->Status = STATUS_INVALID_PARAMETER;
        return;
    }
    const KSPROPERTY& property = *descriptor->Property;
    ULONG bytesReturned = 0;
    // instanceSize cannot wrap because PropertyInputSize was checked against sizeof(KSPROPERTY);
    // an input of exactly 24 bytes gives 0 instance bytes.
    const PropertyRequest request{
        &property,
        property.Id,
        reinterpret_cast<const UCHAR*>(descriptor->Property) + sizeof(KSPROPERTY),
        descriptor->PropertyInputSize - static_cast<ULONG>(sizeof(KSPROPERTY)),
        static_cast<UCHAR*>(descriptor->PropertyInfo),
        descriptor->PropertyOutputSize,
        &bytesReturned};

    // A set GUID other than the two advertised ones ends as STATUS_NOT_SUPPORTED.
    NTSTATUS status = STATUS_NOT_SUPPORTED;
    if (property.Set == PROPSETID_CameraExtension) {
        status = set ? SetPrivateProperty(busDevice, context, request)
                     : GetPrivateProperty(busDevice, context, request);
    } else if (property.Set == PROPSETID_VIDCAP_VIDEOPROCAMP) {
        status = set ? SetProcAmpProperty(context, request) : GetProcAmpProperty(context, request);
    }
    srb->Status = status;
    // A failed handler's byte count is never reported, whatever it wrote.
    srb->ActualBytesTransferred = NT_SUCCESS(status) ? bytesReturned : 0;
}
