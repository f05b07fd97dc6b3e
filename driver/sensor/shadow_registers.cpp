#include "driver/sensor/shadow_registers.h"

#include "driver/framework/register_access.h"

const UCHAR kShadowRegisters[kShadowRegisterCount] = {0x0A, 0x0B, 0x66, 0x80, 0x81, 0x8E, 0x8F,
                                                      0xA5, 0xA6, 0xA8, 0xBB, 0xBC, 0xC6};

UCHAR* ShadowRegister(CameraContext* context, UCHAR reg) {
    for (ULONG i = 0; i < kShadowRegisterCount; ++i) {
        if (kShadowRegisters[i] == reg) {
            return &context->shadowRegisters[i];
        }
    }
    return nullptr;
}

NTSTATUS WriteShadowed(CameraContext* context, UCHAR reg, UCHAR value) {
    UCHAR data = value;
    const NTSTATUS status = RegisterAccess(context, 0, reg, &data, 0);
    if (NT_SUCCESS(status)) {
        if (UCHAR* shadow = ShadowRegister(context, reg); shadow != nullptr) {
            *shadow = value;
        }
    }
    return status;
}

NTSTATUS WriteShadowedBlock(CameraContext* context, const UCHAR* pairs, ULONG count) {
    const NTSTATUS status = WriteRegisterBlock(context, pairs, count);
    if (NT_SUCCESS(status)) {
        for (ULONG i = 0; i < count; ++i) {
            if (UCHAR* shadow = ShadowRegister(context, pairs[2 * i]); shadow != nullptr) {
                *shadow = pairs[2 * i + 1];
            }
        }
    }
    return status;
}

NTSTATUS ReadShadowRegisters(CameraContext* context) {
    for (ULONG i = 0; i < kShadowRegisterCount; ++i) {
        const NTSTATUS status =
            RegisterAccess(context, 0, kShadowRegisters[i], &context->shadowRegisters[i], 1);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
    return STATUS_SUCCESS;
}
