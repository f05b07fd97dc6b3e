/*
 * Answers the tools' camera questions in two ways. LocalCamera reads and changes the driver's
 * CameraContext directly. RemoteCamera writes each question as an ipc message, sends it through
 * the HostClient and reads the answer back. On the host, ServeCameraRequest decodes the same
 * message, asks a CameraSide and encodes the reply, so for each Query the fields a RemoteCamera
 * method writes and reads must match, in order and width, what ServeCameraRequest reads and
 * writes. Exchange wraps one round trip, and its Finish turns a reply whose fields were not all
 * read into STATUS_INTERNAL_ERROR.
 */
#include "tools/devhost/camera_side.h"

#include <cstddef>
#include <cstring>

#include "driver/camera/camera_context.h"
#include "driver/framework/register_access.h"
#include "driver/sensor/apply_setting.h"
#include "driver/sensor/config_store.h"
#include "driver/sensor/property_sets.h"
#include "driver/sensor/tuning_record.h"
#include "platform/ipc/wire.h"
#include "platform/kernel/rtl.h"
#include "platform/streamclass/remote/host_client.h"

namespace devhost {

namespace {

// The requests, as the operation of their message (the request number is unused: they travel
// inside one of the host's own requests).
enum Query : std::uint32_t {
    // Numbering starts at 1 and the rest follow in order, so inserting a query renumbers the later
    // ones, and both ends must be rebuilt together.
    kFacts = 1,  // (nothing)                    -> chip, sensor, module, name, state, counter
    kRegister,   // register, read (1) or write (0), value -> value
    kSetting,    // index, 1 and a value to set or 0 -> value
    kLoops,      // (nothing)                    -> the report's values
};

}  // namespace

NTSTATUS LocalCamera::Facts(CameraFacts* facts) {
    facts->chipId = context_->chipId;
    facts->sensorId = context_->sensorId;
    facts->moduleCode = context_->moduleCode;
    // A null name becomes the empty string rather than being converted.
    facts->sensorName = context_->sensorName != nullptr ? kernel::ToUtf8(context_->sensorName) : "";
    facts->configState = context_->configState;
    facts->notificationCounter = context_->notificationCounter;
    return STATUS_SUCCESS;
}

NTSTATUS LocalCamera::AccessRegister(UCHAR reg, UCHAR* value, bool read) {
    return RegisterAccess(context_, 0, reg, value, read ? 1 : 0);
}

NTSTATUS LocalCamera::UserSetting(ULONG index, std::optional<ULONG> set, ULONG* value) {
    // The index is checked here because settings[index] is read below; with kUserSettingCount
    // settings, only 0 through kUserSettingCount - 1 get through.
    if (index >= kUserSettingCount) {
        return STATUS_INVALID_PARAMETER;
    }
    if (set.has_value()) {
        // The driver's item number is offset from the setting's index: index 0 is item
        // kFirstSettingItem.
        const NTSTATUS status = SetUserSetting(context_, kFirstSettingItem + index, *set);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    } else {
        // Without a value to set, this does what a property read would do first; its result is not
        // checked.
        RepeatMissingConfiguration(context_);
    }
    *value = context_->settings[index];
    return STATUS_SUCCESS;
}

NTSTATUS LocalCamera::Loops(LoopReport* report) {
    *report = ReadLoopReport(context_);
    return STATUS_SUCCESS;
}

namespace {

// Sends one request and reads its answer; the answer's reader is valid when the status is.
class Exchange {
  public:
    Exchange(streamclass::remote::HostClient& client, const ipc::Writer& request) {
        status_ = client.CameraRequest(request.Message(), &reply_);
        // The reader is built even when the request failed, so In() and Finish() can always use
        // it.
        reader_.emplace(reply_);
        if (NT_SUCCESS(status_) && !reader_->Ok()) {
            status_ = STATUS_INTERNAL_ERROR;
        }
    }
    NTSTATUS Status() const { return status_; }
    ipc::Reader& In() { return *reader_; }
    // The status, or STATUS_INTERNAL_ERROR when the answer did not hold every field.
    NTSTATUS Finish() const {
        // A status that already failed is returned unchanged; a successful one fails if fields
        // were left unread.
        return NT_SUCCESS(status_) && !reader_->Done() ? STATUS_INTERNAL_ERROR : status_;
    }

  private:
    std::vector<std::uint8_t> reply_;
    std::optional<ipc::Reader> reader_;
    NTSTATUS status_;
};

}  // namespace

NTSTATUS RemoteCamera::Facts(CameraFacts* facts) {
    Exchange exchange(client_, ipc::Writer(kFacts, 0));
    if (NT_SUCCESS(exchange.Status())) {
        ipc::Reader& in = exchange.In();
        facts->chipId = in.U8();
        facts->sensorId = in.U8();
        facts->moduleCode = in.U8();
        facts->sensorName = in.Text();
        facts->configState = in.U32();
        facts->notificationCounter = in.U32();
    }
    return exchange.Finish();
}

NTSTATUS RemoteCamera::AccessRegister(UCHAR reg, UCHAR* value, bool read) {
    ipc::Writer request(kRegister, 0);
    // The value is sent even for a read, because the server always reads three bytes and rejects a
    // request with bytes missing or left over.
    request.U8(reg).U8(read ? 1 : 0).U8(*value);
    Exchange exchange(client_, request);
    if (NT_SUCCESS(exchange.Status())) {
        *value = exchange.In().U8();
    }
    return exchange.Finish();
}

NTSTATUS RemoteCamera::UserSetting(ULONG index, std::optional<ULONG> set, ULONG* value) {
    ipc::Writer request(kSetting, 0);
    // The value is always sent, as 0 when nothing is set, so the request has one fixed layout.
    request.U32(index).U8(set.has_value() ? 1 : 0).U32(set.value_or(0));
    Exchange exchange(client_, request);
    if (NT_SUCCESS(exchange.Status())) {
        *value = exchange.In().U32();
    }
    return exchange.Finish();
}

NTSTATUS RemoteCamera::Loops(LoopReport* report) {
    Exchange exchange(client_, ipc::Writer(kLoops, 0));
    if (NT_SUCCESS(exchange.Status())) {
        ULONG values[kLoopReportValues];
        for (ULONG& value : values) {
            value = exchange.In().U32();
        }
        // This guarantees that LoopReport is exactly kLoopReportValues ULONGs, so the copy fills
        // it with nothing left over. When the exchange fails, the report is left untouched.
        static_assert(sizeof values == sizeof(LoopReport));
        std::memcpy(report, values, sizeof values);
    }
    return exchange.Finish();
}

std::optional<streamclass::remote::DeviceDirectory::CallerBuffer> CameraCallerBuffer(
    const KSPROPERTY& property, std::span<const std::uint8_t> data) {
    // A record too short to hold an address names none: the driver takes the short form of the
    // commands without a buffer.
    if (property.Set != PROPSETID_CameraExtension || property.Id != kItemTuning ||
        data.size() < sizeof(TuningRecord)) {
        return std::nullopt;
    }
    TuningRecord record;
    // The record is copied out because the span's bytes need not be aligned for TuningRecord.
    std::memcpy(&record, data.data(), sizeof record);
    // The buffer's address sits at the offset of `buffer` within the data, and its size is the
    // record's own `length`.
    return streamclass::remote::DeviceDirectory::CallerBuffer{offsetof(TuningRecord, buffer),
                                                              record.length};
}

bool ServeCameraRequest(CameraSide* camera, std::span<const std::uint8_t> request, NTSTATUS* status,
                        std::vector<std::uint8_t>* reply) {
    ipc::Reader in(request);
    ipc::Writer out(0, 0);
    const std::uint32_t query = in.Head().operation;
    // Every field of the request is read before the camera is asked.
    UCHAR reg = 0;
    UCHAR value = 0;
    bool read = false;
    ULONG index = 0;
    std::optional<ULONG> set;
    // This first pass only decodes. Each query's fields are read in the order RemoteCamera writes
    // them, and an unknown operation is malformed.
    switch (query) {
        case kFacts:
        case kLoops:
            break;
        case kRegister:
            reg = in.U8();
            read = in.U8() != 0;
            value = in.U8();
            break;
        case kSetting: {
            index = in.U32();
            const bool setting = in.U8() != 0;
            const ULONG setTo = in.U32();
            if (setting) {
                set = setTo;
            }
            break;
        }
        default:
            return false;
    }
    // A request cut short or with bytes left over is refused whole, before any camera call can
    // have an effect.
    if (!in.HasHeader() || !in.Done()) {
        return false;
    }
    // A well-formed request with no camera is still answered. The failing status makes
    // RemoteCamera skip reading the empty reply.
    if (camera == nullptr) {
        *status = STATUS_DEVICE_NOT_CONNECTED;
        reply->clear();
        return true;
    }
    // The answer's fields are written whatever the status, so the reply's layout does not depend
    // on success.
    switch (query) {
        case kFacts: {
            CameraFacts facts;
            *status = camera->Facts(&facts);
            out.U8(facts.chipId).U8(facts.sensorId).U8(facts.moduleCode).Text(facts.sensorName);
            out.U32(facts.configState).U32(facts.notificationCounter);
            break;
        }
        case kRegister:
            *status = camera->AccessRegister(reg, &value, read);
            out.U8(value);
            break;
        case kSetting: {
            ULONG after = 0;
            *status = camera->UserSetting(index, set, &after);
            out.U32(after);
            break;
        }
        case kLoops: {
            // The report starts zeroed, so a failing Loops still encodes defined values.
            LoopReport report{};
            *status = camera->Loops(&report);
            ULONG values[kLoopReportValues];
            std::memcpy(values, &report, sizeof values);
            for (ULONG each : values) {
                out.U32(each);
            }
            break;
        }
        default:
            return false;
    }
    *reply = out.Message();
    return true;
}

}  // namespace devhost
