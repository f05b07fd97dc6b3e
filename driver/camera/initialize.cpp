#include "driver/camera/camera_callbacks.h"
#include "driver/camera/camera_registers.h"
#include "driver/framework/register_access.h"
#include "driver/framework/video_formats.h"
#include "driver/pipeline/white_balance.h"
#include "driver/sensor/config_store.h"
#include "driver/sensor/sensor_detect.h"
#include "driver/sensor/sensor_modules.h"
#include "driver/sensor/shadow_registers.h"
#include "platform/registry/zw.h"
#include "platform/sti/sti_class.h"

namespace {

constexpr ULONG kScratchPictureBytes = 921600;

// The still-image service finds the camera through this interface and the "CreateFileName" value
// in the device's driver key; both are best effort.
void RegisterStillImageInterface(CameraContext* context) {
    context->deviceInterfaceName = UNICODE_STRING{};
    if (NT_SUCCESS(IoRegisterDeviceInterface(context->physicalDeviceCopy, &GUID_DEVINTERFACE_IMAGE,
                                             nullptr, &context->deviceInterfaceName))) {
        context->deviceInterfaceOn =
            NT_SUCCESS(IoSetDeviceInterfaceState(&context->deviceInterfaceName, TRUE)) ? 1 : 0;
    }
    HANDLE key = nullptr;
    if (NT_SUCCESS(IoOpenDeviceRegistryKey(context->physicalDeviceCopy, PLUGPLAY_REGKEY_DRIVER,
                                           READ_CONTROL, &key))) {
        UNICODE_STRING valueName;
        RtlInitUnicodeString(&valueName, u"CreateFileName");
        ZwSetValueKey(key, &valueName, 0, REG_EXPAND_SZ, context->deviceInterfaceName.Buffer,
                      context->deviceInterfaceName.Length);
        ZwClose(key);
    }
}

}  // namespace

// A failed start is never followed by Uninitialize: everything Initialize took is given back here,
// the saved interface copy included.
static NTSTATUS FailStart(DEVICE_OBJECT* busDevice, CameraContext* context, NTSTATUS status) {
    Uninitialize(busDevice, context);
    return status;
}

NTSTATUS Initialize(DEVICE_OBJECT* busDevice, CameraContext* context) {
    // Without the scratch picture only the pictures scaled from VGA frames are affected.
    context->scratchPicture =
        static_cast<UCHAR*>(ExAllocatePool(NonPagedPool, kScratchPictureBytes));
    context->notificationKeyOpen = 0;
    KeInitializeTimer(&context->buttonTimer);
    // Start values that hold even when the configuration cannot be loaded now; configuring the
    // device sets them again with what it loaded.
    InitializeWhiteBalance(context, false);

    RegisterStillImageInterface(context);

    NTSTATUS status = RegisterAccess(context, 0, kRegChipId, &context->chipId, 1);
    if (!NT_SUCCESS(status)) {
        return FailStart(busDevice, context, status);
    }
    status = RegisterAccess(context, 0, kRegSizeCode, &context->sensorId, 1);
    if (!NT_SUCCESS(status)) {
        return FailStart(busDevice, context, status);
    }
    context->sensorId &= 0x0F;
    context->running = 0;

    DetectSensor(context);
    InstallSensorModule(context);
    if (!NT_SUCCESS(ReadShadowRegisters(context))) {
        // The device starts unconfigured; the next stream open or property read tries again.
        return STATUS_SUCCESS;
    }
    status = ConfigureDevice(context);
    if (!NT_SUCCESS(status)) {
        return FailStart(busDevice, context, status);
    }

    BuildFormatLists(context);
    context->productId = static_cast<USHORT>(FrameworkOf(context)->idProduct);
    context->streamOpenMark = 0;
    context->eventFlags = 0;
    return STATUS_SUCCESS;
}

NTSTATUS Uninitialize(DEVICE_OBJECT* /*busDevice*/, CameraContext* context) {
    if (context->moduleState != nullptr) {
        // Removed while capturing: the module never got its stop.
        ExFreePool(context->moduleState);
        context->moduleState = nullptr;
    }
    if (context->scratchPicture != nullptr) {
        ExFreePool(context->scratchPicture);
        context->scratchPicture = nullptr;
    }
    if (context->savedInterface != nullptr) {
        ExFreePool(context->savedInterface);
        context->savedInterface = nullptr;
    }
    if (context->deviceInterfaceOn != 0) {
        IoSetDeviceInterfaceState(&context->deviceInterfaceName, FALSE);
        context->deviceInterfaceOn = 0;
    }
    RtlFreeUnicodeString(&context->deviceInterfaceName);
    return STATUS_SUCCESS;
}
