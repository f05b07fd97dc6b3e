/*
 * Reads the sensor configuration block and the user settings from the device's driver key, writes
 * the block's start-up registers, and applies and saves the settings. ConfigureDevice runs these
 * in order: it loads and writes the block, starts white balance knowing whether the block loaded,
 * then loads the settings (custom first, else the sensor's defaults) and applies all 18. The two
 * configState bits record which of these steps finished, and RepeatMissingConfiguration redoes
 * only the steps whose bit is clear. Settings live in context->settings and are read and stored
 * only through UserSettingValue and StoreUserSettingValue. skipFirstMonitor is armed before a load
 * and restored when applying fails.
 */
#include "driver/sensor/config_store.h"

#include "driver/camera/camera_context.h"
#include "driver/framework/register_access.h"
#include "driver/sensor/apply_setting.h"
#include "driver/sensor/shadow_registers.h"
#include "driver/pipeline/white_balance.h"
#include "platform/registry/zw.h"

// These are the registry value names for both reading and saving, in UserSetting enum order, so
// index N of the array is setting N.
const WCHAR* const kUserSettingNames[kUserSettingCount] = {
    u"Mirror", u"Flip",       u"Backlight", u"Monitor",      u"Brightness", u"Contrast",
    u"Gamma",  u"Saturation", u"Sharpness", u"WhiteBalance", u"Rgain",      u"Ggain",
    u"Bgain",  u"Flicker",    u"OpMode",    u"Effect",       u"Led",        u"Bulb"};

// This is a relaxed atomic load: each value is read whole, but no ordering with other fields is
// implied. The index is not checked here, so callers keep it below kUserSettingCount.
ULONG UserSettingValue(CameraContext* context, ULONG index) {
    return SharedField(context->settings[index]).load(std::memory_order_relaxed);
}

void StoreUserSettingValue(CameraContext* context, ULONG index, ULONG value) {
    SharedField(context->settings[index]).store(value, std::memory_order_relaxed);
}

namespace {

// This is the byte offset of Data in the partial-information block, which is the header the query
// writes in front of the value bytes.
constexpr ULONG kPartialHeader = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
// A block value longer than 164 bytes makes the query return a non-success status, and that ends
// LoadSensorConfiguration at that value.
constexpr ULONG kBlockQueryBytes = kPartialHeader + 164;
constexpr ULONG kSettingQueryBytes = kPartialHeader + sizeof(ULONG);
constexpr ULONG kSettingAttempts = 3;
// This counts the terminator, so at most 39 characters are kept; after the 14 of "DefaultConfig\"
// that leaves 25 for the sensor name.
constexpr ULONG kSubkeyChars = 40;

// "DefaultConfig\" + name, or "CustomConfig\"; an empty name gives "DefaultConfig\" itself.
void SubkeyName(const CameraContext* context, bool custom, WCHAR (&buffer)[kSubkeyChars]) {
    // The custom key never includes the sensor name, and a null sensor name reads from
    // "DefaultConfig\" itself.
    const WCHAR* parts[2] = {custom ? u"CustomConfig\\" : u"DefaultConfig\\",
                             custom || context->sensorName == nullptr ? u"" : context->sensorName};
    ULONG length = 0;
    for (const WCHAR* part : parts) {
        for (; *part != 0 && length + 1 < kSubkeyChars; ++part) {
            buffer[length++] = *part;
        }
    }
    buffer[length] = 0;
}

// Opens (or, for writing, creates) a subkey of the device's driver key.
NTSTATUS OpenConfigKey(CameraContext* context, bool custom, bool write, HANDLE* key) {
    HANDLE driverKey = nullptr;
    NTSTATUS status = IoOpenDeviceRegistryKey(context->physicalDeviceCopy, PLUGPLAY_REGKEY_DRIVER,
                                              write ? KEY_WRITE : KEY_READ, &driverKey);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    WCHAR name[kSubkeyChars];
    SubkeyName(context, custom, name);
    UNICODE_STRING subkey;
    RtlInitUnicodeString(&subkey, name);
    OBJECT_ATTRIBUTES attributes;
    // The name is resolved relative to driverKey. OBJ_KERNEL_HANDLE keeps the handle out of the
    // calling process's handle table.
    InitializeObjectAttributes(&attributes, &subkey, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               driverKey, nullptr);
    if (write) {
        // "CustomConfig" sits directly below the driver key.
        status =
            ZwCreateKey(key, KEY_WRITE, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
    } else {
        // Reading never creates the key, so a missing subkey fails the open and every loader
        // returns false.
        status = ZwOpenKey(key, KEY_READ, &attributes);
    }
    ZwClose(driverKey);
    return status;
}

// Queries one value into `buffer` (a partial-information block of `bufferBytes`).
bool QueryValue(HANDLE key, const WCHAR* valueName, UCHAR* buffer, ULONG bufferBytes) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    ULONG resultLength = 0;
    return NT_SUCCESS(ZwQueryValueKey(key, &name, KeyValuePartialInformation, buffer, bufferBytes,
                                      &resultLength));
}

// Applies Bulb with value 0 to write the normal colour correction. ApplySetting does not store, so
// the current Bulb setting is kept.
NTSTATUS WriteColourCorrection(CameraContext* context) {
    return ApplySetting(context, kFirstSettingItem + kBulb, 0);
}

// This is declared ahead because LoadSettingsThenDefaults uses it before its definition below.
bool ReadSettings(CameraContext* context, bool fromCustom, LONG onlyIndex, bool noStore,
                  ULONG* copyOut);

// The defaults stand in for the saved settings only when those cannot be read: saved settings
// that the camera refuses for now stay loaded, to be applied again on the next use, and are never
// replaced (and later saved over) by the defaults.
bool LoadSettingsThenDefaults(CameraContext* context) {
    // The defaults are read only when the custom read fails. Either read stores values into the
    // context as it goes.
    if (!ReadSettings(context, true, kAllSettings, false, nullptr) &&
        !ReadSettings(context, false, kAllSettings, false, nullptr)) {
        return false;
    }
    // Saved so it can be put back: applying the settings may consume the armed skip.
    const UCHAR skipMonitor = context->skipFirstMonitor;
    if (ApplyAllSettings(context)) {
        return true;
    }
    // Nothing was applied whole: the next attempt must still keep the loaded Brightness to
    // Sharpness from the Monitor preset.
    context->skipFirstMonitor = skipMonitor;
    return false;
}

}  // namespace

bool LoadSensorConfiguration(CameraContext* context) {
    HANDLE key = nullptr;
    if (!NT_SUCCESS(OpenConfigKey(context, false, false, &key))) {
        return false;
    }
    // One buffer is reused for all 141 queries and freed on every path after the loop.
    auto* buffer = static_cast<UCHAR*>(ExAllocatePool(PagedPool, kBlockQueryBytes));
    if (buffer == nullptr) {
        ZwClose(key);
        return false;
    }
    const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
    auto* block = reinterpret_cast<UCHAR*>(&context->config);
    ULONG read = 0;
    for (const ConfigurationValue& value : kConfigurationValues) {
        if (!QueryValue(key, value.name, buffer, kBlockQueryBytes)) {
            break;
        }
        // A short value leaves the rest of its slot zero rather than stale query bytes.
        const ULONG copied = info->DataLength < value.length ? info->DataLength : value.length;
        RtlZeroMemory(block + value.offset, value.length);
        RtlCopyMemory(block + value.offset, info->Data, copied);
        // RegCnt precedes Reg in block order, so it is already read here. For example, RegCnt 80
        // with 20 bytes of Reg gives 10 held pairs, and RegCnt becomes 10.
        if (value.offset == offsetof(SensorConfiguration, Reg)) {
            // A count beyond the pairs the list holds would send the zero fill to register 0x00.
            const ULONG held = copied / 2;
            if (context->config.RegCnt > held) {
                context->config.RegCnt = static_cast<UCHAR>(held);
            }
        }
        ++read;
    }
    ExFreePool(buffer);
    ZwClose(key);
    // A failure leaves every value read before it in the block.
    return read == kConfigurationValueCount;
}

NTSTATUS WriteSensorConfiguration(CameraContext* context) {
    const SensorConfiguration& config = context->config;
    // These are three (register, value) pairs, hence the count of 3.
    const UCHAR bus[] = {0x61, config.I2c[0], 0x65, config.I2c[1], 0x60, config.I2c[2]};
    NTSTATUS status = WriteRegisterBlock(context, bus, 3);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // This is recorded only after the bus write succeeded.
    context->sensorBusCommand = config.I2c[2];
    // Reg holds 80 pairs, so a larger count, such as 200, writes 80. A count of 0 skips the list
    // and goes straight to colour correction.
    const ULONG pairs = config.RegCnt <= kMaxRegisterPairs ? config.RegCnt : kMaxRegisterPairs;
    if (pairs != 0) {
        status = WriteShadowedBlock(context, config.Reg, pairs);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return WriteColourCorrection(context);
}

namespace {

// Reads the settings LoadSettings asks for, without applying them; true when all were read.
bool ReadSettings(CameraContext* context, bool fromCustom, LONG onlyIndex, bool noStore,
                  ULONG* copyOut) {
    // onlyIndex must be kAllSettings or 0 to 17; anything else fails before the key is opened.
    if (onlyIndex != kAllSettings &&
        (onlyIndex < 0 || onlyIndex >= static_cast<LONG>(kUserSettingCount))) {
        return false;
    }
    HANDLE key = nullptr;
    if (!NT_SUCCESS(OpenConfigKey(context, fromCustom, false, &key))) {
        return false;
    }
    auto* buffer = static_cast<UCHAR*>(ExAllocatePool(PagedPool, kSettingQueryBytes));
    if (buffer == nullptr) {
        ZwClose(key);
        return false;
    }
    const auto* info = reinterpret_cast<const KEY_VALUE_PARTIAL_INFORMATION*>(buffer);
    const ULONG first = onlyIndex == kAllSettings ? 0 : static_cast<ULONG>(onlyIndex);
    // For example, onlyIndex 5 reads index 5 only (first 5, last 6), and kAllSettings reads 0 to
    // 17.
    const ULONG last = onlyIndex == kAllSettings ? kUserSettingCount : first + 1;
    bool complete = true;
    for (ULONG index = first; index < last; ++index) {
        if (!QueryValue(key, kUserSettingNames[index], buffer, kSettingQueryBytes) ||
            info->DataLength < sizeof(ULONG)) {
            complete = false;
            break;
        }
        ULONG value = 0;
        RtlCopyMemory(&value, info->Data, sizeof(value));
        // With noStore the context is untouched and only copyOut receives values, which is how a
        // default is queried without changing anything.
        if (!noStore) {
            StoreUserSettingValue(context, index, value);
        }
        if (copyOut != nullptr) {
            copyOut[index] = value;
        }
    }
    ExFreePool(buffer);
    ZwClose(key);
    return complete;
}

}  // namespace

bool LoadSettings(CameraContext* context, bool fromCustom, LONG onlyIndex, bool noStore,
                  ULONG* copyOut) {
    if (!ReadSettings(context, fromCustom, onlyIndex, noStore, copyOut)) {
        return false;
    }
    // Even when one setting was read, all 18 current values are applied.
    return noStore || ApplyAllSettings(context);
}

// The key is created when missing. The values written are the stored ones, which ApplyAllSettings
// has already reduced to what the camera carries out.
bool SaveSettings(CameraContext* context) {
    HANDLE key = nullptr;
    if (!NT_SUCCESS(OpenConfigKey(context, true, true, &key))) {
        return false;
    }
    bool complete = true;
    // Writing stops at the first failure; the values written before it stay in the registry.
    for (ULONG index = 0; index < kUserSettingCount && complete; ++index) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, kUserSettingNames[index]);
        ULONG value = UserSettingValue(context, index);
        complete = NT_SUCCESS(ZwSetValueKey(key, &name, 0, REG_DWORD, &value, sizeof(value)));
    }
    ZwClose(key);
    return complete;
}

bool ApplyAllSettings(CameraContext* context) {
    for (ULONG index = 0; index < kUserSettingCount; ++index) {
        const ULONG value = UserSettingValue(context, index);
        bool applied = false;
        // ApplySetting is tried up to three times before this setting is given up.
        for (ULONG attempt = 0; attempt < kSettingAttempts && !applied; ++attempt) {
            applied = NT_SUCCESS(ApplySetting(context, kFirstSettingItem + index, value));
        }
        if (!applied) {
            // Earlier settings stay applied and stored; later ones are neither applied nor
            // reduced.
            return false;
        }
        // The stored value becomes the part the camera carries out (an unknown Effect becomes
        // Normal, Flicker keeps 2 bits), so it reads back and saves as it acts.
        StoreUserSettingValue(context, index, AppliedSettingValue(index, value));
    }
    return true;
}

NTSTATUS ConfigureDevice(CameraContext* context) {
    // This is armed before any load so that loaded Brightness to Sharpness survive the Monitor
    // preset.
    context->skipFirstMonitor = 1;
    if (LoadSensorConfiguration(context)) {
        const NTSTATUS status = WriteSensorConfiguration(context);
        if (!NT_SUCCESS(status)) {
            context->configState &= ~kBlockLoaded;
            // A block that loaded but cannot be written is the only start-up failure; white
            // balance and the settings are then skipped.
            return status;
        }
        context->configState |= kBlockLoaded;
    } else {
        context->configState &= ~kBlockLoaded;
    }
    InitializeWhiteBalance(context, (context->configState & kBlockLoaded) != 0);
    // A settings failure does not fail start-up; it only leaves kSettingsLoaded clear for a later
    // retry.
    if (LoadSettingsThenDefaults(context)) {
        context->configState |= kSettingsLoaded;
    } else {
        context->configState &= ~kSettingsLoaded;
    }
    return STATUS_SUCCESS;
}

// This is called before every setting read (ReadUserSetting), so each retry reads the registry
// again and writes the camera. The block is written only after a complete load.
void RepeatMissingConfiguration(CameraContext* context) {
    if ((context->configState & kBlockLoaded) == 0 && LoadSensorConfiguration(context) &&
        NT_SUCCESS(WriteSensorConfiguration(context))) {
        context->configState |= kBlockLoaded;
    }
    if ((context->configState & kSettingsLoaded) == 0 && LoadSettingsThenDefaults(context)) {
        context->configState |= kSettingsLoaded;
    }
}
