#include "driver/framework/adapter_request.h"

NTSTATUS ChangePowerState(FrameworkDevice* device, DEVICE_POWER_STATE newState) {
    const ULONG current = device->powerState;
    if (newState == current) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (newState < PowerDeviceD0 || newState > PowerDeviceD3) {
        status = STATUS_INVALID_PARAMETER;
    } else if (newState == PowerDeviceD0 && current == PowerDeviceD3) {
        status = device->callbacks.RestoreState(device->busDevice, CameraOf(device));
    } else if (newState == PowerDeviceD3 && current == PowerDeviceD0) {
        status = device->callbacks.SaveState(device->busDevice, CameraOf(device));
    }
    device->powerState = newState;  // recorded even when the state is refused
    return status;
}
