// The tuning item: reads the client's tuning record, runs the commands that belong to no loop
// here and hands the loops their own. The record's buffer belongs to the client; nothing is read
// from or written to it beyond the length the record gives.
#include "driver/sensor/tuning.h"

#include <cstddef>

#include "driver/camera/camera_context.h"
#include "driver/framework/driver_globals.h"
#include "driver/framework/register_access.h"
#include "driver/pipeline/auto_exposure.h"
#include "driver/sensor/property_handlers.h"
#include "driver/sensor/shadow_registers.h"
#include "driver/sensor/tuning_record.h"
#include "platform/kernel/rtl.h"

namespace {

// Commands run here.
constexpr ULONG kFirstIdleCommand = 2;  // 2 to 8 do nothing
constexpr ULONG kLastIdleCommand = 8;
constexpr ULONG kModuleCode = 10;
constexpr ULONG kTuningValue = 11;
constexpr ULONG kSensorType = 23;
constexpr ULONG kSetRegisterBits = 36;
constexpr ULONG kClearRegisterBits = 37;
constexpr ULONG kJpegFlag = 40;
constexpr ULONG kTransfersPerStream = 41;
constexpr ULONG kStatistics = 48;
constexpr ULONG kConfigurationTable = 144;

// The last status packet's statistics as clients know them: bytes 24 to 53 of the packet.
constexpr ULONG kStatisticsReplyBytes = 30;

bool IsExposureCommand(ULONG command) {
    return (command >= 16 && command <= 18) || (command >= 20 && command <= 22) ||
           (command >= 24 && command <= 35) || command == 38;
}

bool IsWhiteBalanceCommand(ULONG command) {
    return command >= 49 && command <= 108;
}

// A buffer the command writes or reads `bytes` of: present and at least that long.
bool HasBuffer(const TuningRequest& request, ULONG bytes) {
    return request.buffer != nullptr && request.length >= bytes;
}

NTSTATUS ReturnUlong(const TuningRequest& request, ULONG value) {
    if (!HasBuffer(request, sizeof(ULONG))) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    RtlCopyMemory(request.buffer, &value, sizeof(value));
    return STATUS_SUCCESS;
}

// Commands 36 and 37: argument byte 0 is the mask, byte 1 the register. The masked bits of the
// register's copy, if the driver keeps one, follow the write so later settings do not undo the
// change; its other bits (the white-balance permission among them) stay as they are.
NTSTATUS ChangeRegisterBits(CameraContext* context, const TuningRequest& request, bool set) {
    const auto mask = static_cast<UCHAR>(request.argument & 0xFF);
    const auto reg = static_cast<UCHAR>((request.argument >> 8) & 0xFF);
    UCHAR value = 0;
    const NTSTATUS status = RegisterAccess(context, 0, reg, &value, 1);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    value = set ? static_cast<UCHAR>(value | mask) : static_cast<UCHAR>(value & ~mask);
    return WriteShadowedBits(context, reg, value, mask);
}

NTSTATUS ReturnStatistics(CameraContext* context, const TuningRequest& request) {
    if (!HasBuffer(request, kStatisticsReplyBytes)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // The packet is kept up to byte 52; the reply's last byte has no packet byte behind it.
    UCHAR reply[kStatisticsReplyBytes] = {};
    LoadSharedBytes(reply, context->statistics, sizeof(context->statistics));
    RtlCopyMemory(request.buffer, reply, sizeof(reply));
    return STATUS_SUCCESS;
}

// Command 144: one table of the sensor configuration from the buffer. The argument selects the
// table and the buffer must hold exactly that table.
NTSTATUS ReplaceConfigurationTable(CameraContext* context, const TuningRequest& request) {
    SensorConfiguration& config = context->config;
    const ULONG selector = request.argument;
    void* table = nullptr;
    ULONG bytes = 0;
    if (selector == 1) {
        table = config.Noise;
        bytes = sizeof(config.Noise);
    } else if (selector == 2) {
        table = config.ColorCorrection;
        bytes = sizeof(config.ColorCorrection);
    } else if (selector >= 3 && selector <= 6) {
        table = config.KVNTTemp[selector - 3];
        bytes = sizeof(config.KVNTTemp[0]);
    } else if (selector >= 7 && selector <= 15) {
        struct {
            void* table;
            ULONG bytes;
        } const gainTables[] = {
            {config.GS0, sizeof(config.GS0)},     {config.GS1, sizeof(config.GS1)},
            {config.GS2, sizeof(config.GS2)},     {config.MinG0, sizeof(config.MinG0)},
            {config.MaxG0, sizeof(config.MaxG0)}, {config.MinG1, sizeof(config.MinG1)},
            {config.MaxG1, sizeof(config.MaxG1)}, {config.MinG2, sizeof(config.MinG2)},
            {config.MaxG2, sizeof(config.MaxG2)},
        };
        table = gainTables[selector - 7].table;
        bytes = gainTables[selector - 7].bytes;
    } else if (selector == 16) {
        bytes = 1;
    } else if (selector == 17) {
        table = config.GAMMA;
        bytes = sizeof(config.GAMMA);
    } else if (selector == 18) {
        table = config.NormalWeight;
        bytes = sizeof(config.NormalWeight);
    } else if (selector == 19) {
        table = config.BackLightWeight;
        bytes = sizeof(config.BackLightWeight);
    } else {
        return STATUS_NOT_SUPPORTED;
    }
    if (request.buffer == nullptr) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (request.length != bytes) {
        return STATUS_NOT_SUPPORTED;
    }
    if (selector == 16) {
        // The top exposure index of the normal, high-quality and high-frame-rate modes, and the
        // loop's current one.
        const UCHAR top = request.buffer[0];
        SetTuned(config.FrameRate[1], top);
        SetTuned(config.FrameRate[3], top);
        SetTuned(config.FrameRate[5], top);
        SetTuned(context->topIndex, top);
        return STATUS_SUCCESS;
    }
    // The frame step reads these tables under the module-state lock, which it takes for every
    // frame anyway: a copy made under it is seen whole or not at all, and costs the frame path
    // nothing.
    LockModuleState(context);
    RtlCopyMemory(table, request.buffer, bytes);
    UnlockModuleState(context);
    return STATUS_SUCCESS;
}

NTSTATUS RunCommand(DEVICE_OBJECT* busDevice, CameraContext* context,
                    const TuningRequest& request) {
    const ULONG command = request.command;
    if (command >= kFirstIdleCommand && command <= kLastIdleCommand) {
        return STATUS_SUCCESS;
    }
    if (IsExposureCommand(command)) {
        return TuneExposure(busDevice, context, request);
    }
    if (IsWhiteBalanceCommand(command)) {
        return TuneWhiteBalance(busDevice, context, request);
    }
    switch (command) {
        case kModuleCode:
            return ReturnUlong(request, context->moduleCode);
        case kTuningValue:
            context->properties.tuningValue = request.argument;
            return STATUS_SUCCESS;
        case kSensorType:
            return ReturnUlong(request, context->sensorId);
        case kSetRegisterBits:
            return ChangeRegisterBits(context, request, true);
        case kClearRegisterBits:
            return ChangeRegisterBits(context, request, false);
        case kJpegFlag:
            SharedField(context->config.nJpegFlag)
                .store(request.argument, std::memory_order_relaxed);
            return STATUS_SUCCESS;
        case kTransfersPerStream:
            // The stream record has room for two transfers.
            if (request.argument < 1 || request.argument > 2) {
                return STATUS_INVALID_PARAMETER;
            }
            IsoTransfersPerStream = request.argument;
            return STATUS_SUCCESS;
        case kStatistics:
            return ReturnStatistics(context, request);
        case kConfigurationTable:
            return ReplaceConfigurationTable(context, request);
        default:
            return STATUS_NOT_SUPPORTED;
    }
}

}  // namespace

NTSTATUS RunTuningCommand(DEVICE_OBJECT* busDevice, CameraContext* context,
                          const PropertyRequest& request) {
    if (request.dataSize < kTuningRecordShortBytes) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    TuningRecord record{};
    const ULONG recordBytes =
        request.dataSize >= sizeof(TuningRecord) ? sizeof(TuningRecord) : kTuningRecordShortBytes;
    RtlCopyMemory(&record, request.data, recordBytes);
    // A record without a buffer address, or with a null one, offers no buffer at all.
    const TuningRequest tuning{record.command, record.argument,
                               record.buffer != nullptr ? record.length : 0,
                               static_cast<UCHAR*>(record.buffer)};
    const NTSTATUS status = RunCommand(busDevice, context, tuning);
    if (NT_SUCCESS(status)) {
        *request.bytesReturned = recordBytes;
    }
    return status;
}
