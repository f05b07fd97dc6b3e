// The video processing amplifier set: five of the user settings in the standard form, manual
// control only.
#include "driver/camera/camera_context.h"
#include "driver/sensor/apply_setting.h"
#include "driver/sensor/config_store.h"
#include "driver/sensor/property_handlers.h"
#include "platform/kernel/rtl.h"
#include "platform/streamclass/ksmedia.h"

namespace {

// The user setting behind an item, or false for an item the set does not have.
bool SettingOf(ULONG id, ULONG* index) {
    // Maps each of the five processing-amplifier item ids to its user-setting index; *index is
    // written only when true is returned.
    switch (id) {
        case KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS:
            *index = kBrightness;
            return true;
        case KSPROPERTY_VIDEOPROCAMP_CONTRAST:
            *index = kContrast;
            return true;
        case KSPROPERTY_VIDEOPROCAMP_SATURATION:
            *index = kSaturation;
            return true;
        case KSPROPERTY_VIDEOPROCAMP_SHARPNESS:
            *index = kSharpness;
            return true;
        case KSPROPERTY_VIDEOPROCAMP_GAMMA:
            *index = kGamma;
            return true;
        default:
            return false;
    }
}

}  // namespace

NTSTATUS GetProcAmpProperty(CameraContext* context, const PropertyRequest& request) {
    ULONG index = 0;
    if (!SettingOf(request.id, &index)) {
        return STATUS_NOT_SUPPORTED;
    }
    // The size check comes before any byte is written to request.data, so a short buffer gets
    // STATUS_BUFFER_TOO_SMALL and *bytesReturned stays untouched.
    if (request.dataSize < sizeof(KSPROPERTY_VIDEOPROCAMP_S)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    KSPROPERTY_VIDEOPROCAMP_S answer{};
    // The reply starts with a copy of the client's own property header.
    answer.Property = *request.property;
    answer.Value = static_cast<LONG>(ReadUserSetting(context, index));
    // Flags and Capabilities both report manual control only; no automatic mode is offered.
    answer.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
    answer.Capabilities = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
    RtlCopyMemory(request.data, &answer, sizeof(answer));
    *request.bytesReturned = sizeof(answer);
    return STATUS_SUCCESS;
}

NTSTATUS SetProcAmpProperty(CameraContext* context, const PropertyRequest& request) {
    ULONG index = 0;
    if (!SettingOf(request.id, &index)) {
        return STATUS_NOT_SUPPORTED;
    }
    if (request.dataSize < sizeof(KSPROPERTY_VIDEOPROCAMP_S)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    KSPROPERTY_VIDEOPROCAMP_S wanted;
    // Only Value is used from the client's structure; its Flags are not read.
    RtlCopyMemory(&wanted, request.data, sizeof(wanted));
    // SetUserSetting takes the item number, kFirstSettingItem plus the index, not the bare index;
    // the signed Value is passed as its bit pattern, so -1 arrives as 0xFFFFFFFF.
    const NTSTATUS status =
        SetUserSetting(context, kFirstSettingItem + index, static_cast<ULONG>(wanted.Value));
    // A failing SetUserSetting status is returned as it came, with no bytes reported.
    if (!NT_SUCCESS(status)) {
        return status;
    }
    *request.bytesReturned = sizeof(KSPROPERTY_VIDEOPROCAMP_S);
    return STATUS_SUCCESS;
}
