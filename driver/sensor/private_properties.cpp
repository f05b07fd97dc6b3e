// The private property set: the block of item 0, single registers (items 1 and 2), the user
// settings with their defaults and availability (items 3 to 20), loading and saving them (21),
// tuning (96), the software snapshot (128) and the still-image interface (129).
#include "driver/camera/camera_context.h"
#include "driver/framework/framework_device.h"
#include "driver/framework/register_access.h"
#include "driver/sensor/apply_setting.h"
#include "driver/sensor/config_store.h"
#include "driver/sensor/property_handlers.h"
#include "driver/sensor/property_sets.h"
#include "driver/sensor/shadow_registers.h"
#include "platform/kernel/device_interface.h"
#include "platform/kernel/rtl.h"
#include "platform/sti/sti_class.h"

namespace {

// These are the property item ids of the private set, compared against request.id.
constexpr ULONG kItemBlock = 0;
constexpr ULONG kItemRegisterAddress = 1;
constexpr ULONG kItemRegister = 2;
// This works out as 3 + 18 - 1 = 20, the item of Bulb.
constexpr ULONG kItemLastSetting = kFirstSettingItem + kUserSettingCount - 1;  // 20
constexpr ULONG kItemDefault = 21;
constexpr ULONG kItemSnapshot = 128;
constexpr ULONG kItemStillInterface = 129;

// Item 0's 16 bytes: a version word of 1, the device's product number, and the tuning word.
constexpr ULONG kBlockBytes = 16;
// The layout is ULONG 1 at offset 0, a 16-bit product number at 4, the tuning word at 8; bytes 6,
// 7 and 12 to 15 stay zero.
constexpr ULONG kBlockProductOffset = 4;
constexpr ULONG kBlockWordOffset = 8;

// Item 2's 3 bytes: the address pair stored by item 1 (selector, register) and the value.
constexpr ULONG kRegisterPairBytes = 2;
// Item 2 echoes selector, register and value, so it needs one byte more than item 1.
constexpr ULONG kRegisterBytes = 3;

// The setting query word of items 3 to 20, the first word of the instance.
constexpr ULONG kQueryDefault = 0x80000000;
// Bit 31 (default) is tested first, so a query word with both bits set returns the default.
constexpr ULONG kQueryAvailable = 0x40000000;

// The sensor type whose sensor cannot mirror or flip.
constexpr UCHAR kSensorWithoutMirror = 3;

// Item 21's commands.
constexpr UCHAR kLoadDefaults = 0;
// Any other command byte gives STATUS_NOT_SUPPORTED.
constexpr UCHAR kSaveCustom = 1;
constexpr UCHAR kLoadCustom = 2;

// The Led setting's availability: the LED line is read back on register 0x0A bit 3 after its
// drive bit in register 0x0B is released.
constexpr UCHAR kLedDriveRegister = 0x0B;
constexpr UCHAR kLedSenseRegister = 0x0A;
constexpr UCHAR kLedBit = 0x08;

// These copy byte-wise, so the request buffer needs no ULONG alignment.
void PutUlong(UCHAR* data, ULONG offset, ULONG value) {
    RtlCopyMemory(data + offset, &value, sizeof(value));
}

ULONG GetUlong(const UCHAR* data, ULONG offset) {
    ULONG value = 0;
    RtlCopyMemory(&value, data + offset, sizeof(value));
    return value;
}

// Every success path reports its byte count this way, so request.bytesReturned must be valid.
NTSTATUS Returned(const PropertyRequest& request, ULONG bytes) {
    *request.bytesReturned = bytes;
    return STATUS_SUCCESS;
}

// This is inclusive of both ends: items 3 to 20 map to settings 0 to 17.
bool IsSettingItem(ULONG id) {
    return id >= kFirstSettingItem && id <= kItemLastSetting;
}

NTSTATUS GetBlock(CameraContext* context, const PropertyRequest& request) {
    // A short buffer gives STATUS_UNSUCCESSFUL here, not STATUS_BUFFER_TOO_SMALL, and the same
    // holds in SetBlock.
    if (request.dataSize < kBlockBytes) {
        return STATUS_UNSUCCESSFUL;
    }
    RtlZeroMemory(request.data, kBlockBytes);
    PutUlong(request.data, 0, 1);
    // The product number is cut to 16 bits.
    const auto product = static_cast<USHORT>(FrameworkOf(context)->idProduct);
    RtlCopyMemory(request.data + kBlockProductOffset, &product, sizeof(product));
    PutUlong(request.data, kBlockWordOffset, context->properties.tuningWord);
    return Returned(request, kBlockBytes);
}

NTSTATUS ReadRegisterItem(CameraContext* context, const PropertyRequest& request) {
    if (request.dataSize < kRegisterBytes) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // The address comes from the last item 1 request; item 2's own first two bytes are only
    // outputs.
    const UCHAR selector = context->properties.registerPair[0];
    const UCHAR reg = context->properties.registerPair[1];
    UCHAR value = 0;
    // The last argument is 1 for this read; WriteRegisterItem passes 0 for a write.
    const NTSTATUS status = RegisterAccess(context, selector, reg, &value, 1);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    request.data[0] = selector;
    request.data[1] = reg;
    request.data[2] = value;
    return Returned(request, kRegisterBytes);
}

// Bit 30 of the query word: whether the camera has what the setting needs. Settings with
// nothing to ask leave the caller's buffer as it was.
NTSTATUS GetAvailability(CameraContext* context, ULONG index, const PropertyRequest& request) {
    ULONG available = 0;
    switch (index) {
        case kMirror:
        case kFlip:
            available = context->sensorId != kSensorWithoutMirror ? 1 : 0;
            break;
        case kFlicker:
        case kOpMode:
            available = 1;
            break;
        case kLed: {
            // The drive bit is cleared in the shadowed value and written, and it stays released
            // after the query.
            const UCHAR* drive = ShadowRegister(context, kLedDriveRegister);
            NTSTATUS status =
                WriteShadowed(context, kLedDriveRegister, static_cast<UCHAR>(*drive & ~kLedBit));
            if (!NT_SUCCESS(status)) {
                return status;
            }
            UCHAR sense = 0;
            status = RegisterAccess(context, 0, kLedSenseRegister, &sense, 1);
            if (!NT_SUCCESS(status)) {
                return status;
            }
            // A set sense bit after release reports the LED as present.
            available = (sense & kLedBit) != 0 ? 1 : 0;
            break;
        }
        case kBulb:
            // Bulb always reports 0.
            available = 0;
            break;
        default:
            return Returned(request, sizeof(ULONG));
    }
    PutUlong(request.data, 0, available);
    return Returned(request, sizeof(ULONG));
}

NTSTATUS GetSetting(CameraContext* context, const PropertyRequest& request) {
    if (request.dataSize < sizeof(ULONG)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // IsSettingItem already limited id to 3 to 20, so index is 0 to 17.
    const ULONG index = request.id - kFirstSettingItem;
    // A missing or short instance counts as a query word of 0, a plain read of the current value.
    const ULONG query = request.instanceSize >= sizeof(ULONG) ? GetUlong(request.instance, 0) : 0;
    if ((query & kQueryDefault) != 0) {
        // The array starts zeroed, so a default that cannot be read (the result is not checked)
        // reports 0. noStore keeps both the context and the camera unchanged.
        ULONG defaults[kUserSettingCount] = {};
        LoadSettings(context, false, static_cast<LONG>(index), true, defaults);
        PutUlong(request.data, 0, defaults[index]);
        return Returned(request, sizeof(ULONG));
    }
    if ((query & kQueryAvailable) != 0) {
        return GetAvailability(context, index, request);
    }
    // While either configState bit is clear after the retry, this reports 0 rather than the stored
    // value.
    PutUlong(request.data, 0, ReadUserSetting(context, index));
    return Returned(request, sizeof(ULONG));
}

// "registered and listed": the driver still has the interface on, and the system lists it among
// the enabled still-image interfaces of this device.
bool StillInterfaceListed(CameraContext* context) {
    if (context->deviceInterfaceOn == 0 || context->deviceInterfaceName.Buffer == nullptr) {
        return false;
    }
    WCHAR* list = nullptr;
    if (!NT_SUCCESS(IoGetDeviceInterfaces(&GUID_DEVINTERFACE_IMAGE, context->physicalDeviceCopy, 0,
                                          &list)) ||
        list == nullptr) {
        return false;
    }
    const UNICODE_STRING& name = context->deviceInterfaceName;
    const SIZE_T nameChars = name.Length / sizeof(WCHAR);
    bool listed = false;
    // The walk ends at the empty string that closes the list, or at the first match.
    for (const WCHAR* entry = list; *entry != 0 && !listed;) {
        SIZE_T chars = 0;
        while (entry[chars] != 0) {
            ++chars;
        }
        listed =
            chars == nameChars && RtlCompareMemory(entry, name.Buffer, name.Length) == name.Length;
        entry += chars + 1;
    }
    ExFreePool(list);
    return listed;
}

NTSTATUS SetBlock(CameraContext* context, const PropertyRequest& request) {
    if (request.dataSize < kBlockBytes) {
        return STATUS_UNSUCCESSFUL;
    }
    // Only the tuning word is taken; the version and product bytes of the request are not checked.
    context->properties.tuningWord = GetUlong(request.data, kBlockWordOffset);
    return Returned(request, kBlockBytes);
}

NTSTATUS SetRegisterAddress(CameraContext* context, const PropertyRequest& request) {
    if (request.dataSize < kRegisterPairBytes) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // This only stores the address pair; no register is touched until item 2.
    context->properties.registerPair[0] = request.data[0];
    context->properties.registerPair[1] = request.data[1];
    return Returned(request, kRegisterPairBytes);
}

NTSTATUS WriteRegisterItem(CameraContext* context, const PropertyRequest& request) {
    if (request.dataSize < kRegisterBytes) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Only byte 2 is used. The address comes from item 1, not from the request's first two bytes.
    UCHAR value = request.data[2];
    const NTSTATUS status = RegisterAccess(context, context->properties.registerPair[0],
                                           context->properties.registerPair[1], &value, 0);
    return NT_SUCCESS(status) ? Returned(request, kRegisterBytes) : status;
}

NTSTATUS SetSetting(CameraContext* context, const PropertyRequest& request) {
    if (request.dataSize < sizeof(ULONG)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // request.id is passed as the item (3 to 20); the value is stored only when applying
    // succeeded.
    const NTSTATUS status = SetUserSetting(context, request.id, GetUlong(request.data, 0));
    return NT_SUCCESS(status) ? Returned(request, sizeof(ULONG)) : status;
}

// Item 21: load the defaults, save the settings, or load the saved ones.
NTSTATUS RunDefaultCommand(CameraContext* context, const PropertyRequest& request) {
    if (request.dataSize < 1) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    bool done = false;
    switch (request.data[0]) {
        case kLoadDefaults:
            // This reads "DefaultConfig\<sensor>" into the context and applies all 18, without
            // arming the Monitor skip.
            done = LoadSettings(context, false, kAllSettings, false, nullptr);
            break;
        case kSaveCustom:
            done = SaveSettings(context);
            break;
        case kLoadCustom: {
            // The saved Brightness to Sharpness must survive the Monitor preset. A load that
            // fails must not leave the skip armed for an unrelated later change of Monitor.
            const UCHAR skipBefore = context->skipFirstMonitor;
            context->skipFirstMonitor = 1;
            done = LoadSettings(context, true, kAllSettings, false, nullptr);
            if (!done) {
                context->skipFirstMonitor = skipBefore;
            }
            break;
        }
        default:
            return STATUS_NOT_SUPPORTED;
    }
    // After a failed load, the values already read stay in the context even though not all were
    // applied.
    if (!done) {
        return STATUS_UNSUCCESSFUL;
    }
    // A successful load sets kSettingsLoaded so ReadUserSetting stops retrying the start-up load;
    // saving leaves the bits as they were.
    if (request.data[0] != kSaveCustom) {
        context->configState |= kSettingsLoaded;
    }
    return Returned(request, 1);
}

NTSTATUS SetStillInterfaceOff(CameraContext* context, const PropertyRequest& request) {
    // Once switched off, a repeat request makes no call and succeeds. A failed call leaves the
    // flag on, so a later request tries again.
    if (context->deviceInterfaceOn != 0) {
        const NTSTATUS status = IoSetDeviceInterfaceState(&context->deviceInterfaceName, FALSE);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        context->deviceInterfaceOn = 0;
    }
    return Returned(request, 0);
}

}  // namespace

ULONG ReadUserSetting(CameraContext* context, ULONG index) {
    // The retry runs before the index check, so even an out-of-range read may touch the registry
    // and the camera.
    RepeatMissingConfiguration(context);
    constexpr ULONG kBothLoaded = kBlockLoaded | kSettingsLoaded;
    if ((context->configState & kBothLoaded) != kBothLoaded || index >= kUserSettingCount) {
        return 0;
    }
    return UserSettingValue(context, index);
}

NTSTATUS GetPrivateProperty(DEVICE_OBJECT* /*busDevice*/, CameraContext* context,
                            const PropertyRequest& request) {
    // Setting items are tested before the switch. Items 1, 21 and the tuning and snapshot items
    // cannot be read and give STATUS_NOT_SUPPORTED.
    if (IsSettingItem(request.id)) {
        return GetSetting(context, request);
    }
    switch (request.id) {
        case kItemBlock:
            return GetBlock(context, request);
        case kItemRegister:
            return ReadRegisterItem(context, request);
        case kItemStillInterface:
            if (request.dataSize < sizeof(ULONG)) {
                return STATUS_BUFFER_TOO_SMALL;
            }
            // Writes 1 when the interface is registered and listed, else 0.
            PutUlong(request.data, 0, StillInterfaceListed(context) ? 1 : 0);
            return Returned(request, sizeof(ULONG));
        default:
            return STATUS_NOT_SUPPORTED;
    }
}

NTSTATUS SetPrivateProperty(DEVICE_OBJECT* busDevice, CameraContext* context,
                            const PropertyRequest& request) {
    if (IsSettingItem(request.id)) {
        return SetSetting(context, request);
    }
    switch (request.id) {
        case kItemBlock:
            return SetBlock(context, request);
        case kItemRegisterAddress:
            return SetRegisterAddress(context, request);
        case kItemRegister:
            return WriteRegisterItem(context, request);
        case kItemDefault:
            return RunDefaultCommand(context, request);
        case kItemTuning:
            // This is the only path that passes busDevice on.
            return RunTuningCommand(busDevice, context, request);
        case kItemSnapshot:
            // The request data is ignored and 0 bytes are reported.
            RequestSnapshot(context);
            return Returned(request, 0);
        case kItemStillInterface:
            return SetStillInterfaceOff(context, request);
        default:
            return STATUS_NOT_SUPPORTED;
    }
}
