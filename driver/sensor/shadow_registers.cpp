/*
 * Keeps copies of selected bridge registers in the camera context and changes a copy only after
 * its hardware write succeeds. ShadowRegister finds a register's slot by its position in
 * kShadowRegisters. The write helpers call it after the bus write, and ReadShadowRegisters fills
 * every slot from the camera. Every copy is stored through an atomic reference because other
 * threads read the copies.
 */
#include "driver/sensor/shadow_registers.h"

#include "driver/camera/camera_context.h"
#include "driver/framework/register_access.h"

namespace {

// The processing thread reads the copy of register 0x80 (the white-balance permission) while
// property requests change the copies: every store is atomic.
void StoreShadow(UCHAR* shadow, UCHAR value) {
    SharedField(*shadow).store(value, std::memory_order_relaxed);
}

void StoreShadowBits(UCHAR* shadow, UCHAR value, UCHAR mask) {
    std::atomic_ref<UCHAR> copy = SharedField(*shadow);
    UCHAR old = copy.load(std::memory_order_relaxed);
    // Retries until no other store came in between, so bits outside mask are kept: old 0xF0, value
    // 0x0F and mask 0x03 give 0xF3.
    while (!copy.compare_exchange_weak(old, static_cast<UCHAR>((old & ~mask) | (value & mask)),
                                       std::memory_order_relaxed)) {
    }
}

}  // namespace

const UCHAR kShadowRegisters[kShadowRegisterCount] = {0x0A, 0x0B, 0x66, 0x80, 0x81, 0x8E, 0x8F,
                                                      0xA5, 0xA6, 0xA8, 0xBB, 0xBC, 0xC6};

UCHAR* ShadowRegister(CameraContext* context, UCHAR reg) {
    // A linear search: the slot index in shadowRegisters equals the register's position in
    // kShadowRegisters.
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
            StoreShadow(shadow, value);
        }
    }
    return status;
}

NTSTATUS WriteShadowedBits(CameraContext* context, UCHAR reg, UCHAR value, UCHAR mask) {
    UCHAR data = value;
    const NTSTATUS status = RegisterAccess(context, 0, reg, &data, 0);
    if (NT_SUCCESS(status)) {
        if (UCHAR* shadow = ShadowRegister(context, reg); shadow != nullptr) {
            StoreShadowBits(shadow, value, mask);
        }
    }
    return status;
}

NTSTATUS WriteShadowedBlock(CameraContext* context, const UCHAR* pairs, ULONG count) {
    const NTSTATUS status = WriteRegisterBlock(context, pairs, count);
    if (NT_SUCCESS(status)) {
        for (ULONG i = 0; i < count; ++i) {
            // Even entries are registers and odd ones are values; a failed block leaves every copy
            // unchanged.
            if (UCHAR* shadow = ShadowRegister(context, pairs[2 * i]); shadow != nullptr) {
                StoreShadow(shadow, pairs[2 * i + 1]);
            }
        }
    }
    return status;
}

NTSTATUS ReadShadowRegisters(CameraContext* context) {
    for (ULONG i = 0; i < kShadowRegisterCount; ++i) {
        UCHAR value = 0;
        const NTSTATUS status = RegisterAccess(context, 0, kShadowRegisters[i], &value, 1);
        // Copies read before the failure keep their new values.
        if (!NT_SUCCESS(status)) {
            return status;
        }
        StoreShadow(&context->shadowRegisters[i], value);
    }
    return STATUS_SUCCESS;
}
