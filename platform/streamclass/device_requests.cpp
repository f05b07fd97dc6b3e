// Device-level client requests: pin descriptions and data ranges, the topology's categories,
// data intersection and device properties.

#include <cstring>
#include <memory>

#include "platform/kernel/fault.h"
#include "platform/streamclass/class_device.h"
#include "platform/streamclass/property_request.h"

namespace streamclass::detail {

ULONG PortDevice::PinCount() {
    DeviceCall call(*this);
    // Returns 0 both when the device cannot be entered and when it has no streams.
    return call.Entered() ? StreamHeader().NumberOfStreams : 0;
}

NTSTATUS PortDevice::PinDescription(ULONG pin, KsPinDescription* description) {
    DeviceCall call(*this);
    if (!call.Entered()) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    const HW_STREAM_INFORMATION* info = StreamInformation(pin);
    // A null result from StreamInformation is treated as an invalid pin number.
    if (info == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    *description = KsPinDescription{};
    description->possibleInstances = info->NumberOfPossibleInstances;
    description->dataFlow = info->DataFlow;
    description->dataAccessible = info->DataAccessible != FALSE;
    description->bridgeStream = info->BridgeStream != FALSE;
    if (info->Category != nullptr) {
        description->category = *info->Category;
    }
    if (info->Name != nullptr) {
        description->name = *info->Name;
    }
    if (info->Mediums != nullptr) {
        // MediumsCount is read only when the Mediums pointer is set.
        description->mediums.assign(info->Mediums, info->Mediums + info->MediumsCount);
    }
    return STATUS_SUCCESS;
}

NTSTATUS PortDevice::PinDataRanges(ULONG pin, std::vector<std::vector<std::uint8_t>>* ranges) {
    DeviceCall call(*this);
    if (!call.Entered()) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    const HW_STREAM_INFORMATION* info = StreamInformation(pin);
    if (info == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // Cleared first so the result holds only this pin's ranges.
    ranges->clear();
    for (ULONG i = 0; info->StreamFormatsArray != nullptr && i < info->NumberOfFormatArrayEntries;
         i++) {
        const KSDATARANGE* range = info->StreamFormatsArray[i];
        // Null entries are skipped, so the result can have fewer ranges than
        // NumberOfFormatArrayEntries.
        if (range == nullptr) {
            continue;
        }
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(range);
        // FormatSize bytes are copied from the range header, so the format-specific part after
        // KSDATARANGE comes along too.
        ranges->emplace_back(bytes, bytes + range->FormatSize);
    }
    return STATUS_SUCCESS;
}

std::vector<GUID> PortDevice::Categories() {
    DeviceCall call(*this);
    if (!call.Entered()) {
        return {};
    }
    const KSTOPOLOGY* topology = StreamHeader().Topology;
    // Returns an empty list when there is no topology or no category array.
    if (topology == nullptr || topology->Categories == nullptr) {
        return {};
    }
    return std::vector<GUID>(topology->Categories,
                             topology->Categories + topology->CategoriesCount);
}

NTSTATUS PortDevice::Notify(SRB_COMMAND command) {
    DeviceCall call(*this);
    if (!call.Entered()) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    SrbRecord* record = AllocateAdapterRequest(command);
    // On this path the record is not freed here.
    if (!SendAdapterRequest(record)) {
        return STATUS_IO_TIMEOUT;
    }
    const NTSTATUS status = record->srb.Status;
    FreeSrb(record);
    return status;
}

NTSTATUS PortDevice::DataIntersection(ULONG pin, const KSDATARANGE* range, void* buffer, ULONG size,
                                      ULONG* bytesReturned) {
    *bytesReturned = 0;
    DeviceCall call(*this);
    if (!call.Entered()) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    if (StreamInformation(pin) == nullptr || range == nullptr ||
        range->FormatSize < sizeof(KSDATARANGE) || (size != 0 && buffer == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }
    // The minidriver may adjust the range it is given; the client's stays as it is.
    std::unique_ptr<std::uint64_t[]> rangeCopy(new std::uint64_t[(range->FormatSize + 7) / 8]);
    std::memcpy(rangeCopy.get(), range, range->FormatSize);

    SrbRecord* record = AllocateAdapterRequest(SRB_GET_DATA_INTERSECTION);
    STREAM_DATA_INTERSECT_INFO& info = record->parameters.intersect;
    info.StreamNumber = pin;
    info.DataRange = reinterpret_cast<KSDATARANGE*>(rangeCopy.get());
    info.DataFormatBuffer = buffer;
    info.SizeOfDataFormatBuffer = size;
    record->srb.CommandData.IntersectInfo = &info;
    std::uint64_t* rangeMemory = rangeCopy.get();
    // On success, rangeCopy frees the copy when the method returns. On timeout, the lambda deletes
    // it later instead.
    if (!SendAdapterRequest(record, [rangeMemory] { delete[] rangeMemory; })) {
        static_cast<void>(rangeCopy.release());  // the minidriver's until it completes
        return STATUS_IO_TIMEOUT;
    }
    const NTSTATUS status = record->srb.Status;
    const ULONG transferred = record->srb.ActualBytesTransferred;
    FreeSrb(record);
    // A completed request that claims more bytes than the buffer holds is reported as a fault, and
    // *bytesReturned stays 0.
    if (NT_SUCCESS(status) && transferred > size) {
        kernel::ReportFault(
            "stream class: a data intersection reports more bytes than its buffer holds");
        return STATUS_INTERNAL_ERROR;
    }
    *bytesReturned = transferred;
    return status;
}

NTSTATUS PortDevice::Property(const KSPROPERTY& property, const void* instance, ULONG instanceSize,
                              void* data, ULONG dataSize, ULONG* bytesReturned) {
    *bytesReturned = 0;
    DeviceCall call(*this);
    if (!call.Entered()) {
        return STATUS_DEVICE_NOT_CONNECTED;
    }
    const HW_STREAM_HEADER& header = StreamHeader();
    // The device's property table and its get and set commands go through the same
    // SendPropertyRequest used elsewhere.
    const PropertyRoute route{header.DevicePropertiesArray,
                              header.NumDevPropArrayEntries,
                              SRB_GET_DEVICE_PROPERTY,
                              SRB_SET_DEVICE_PROPERTY,
                              SrbKind::Device,
                              hwDeviceExtension_,
                              hwInitData_.PerRequestExtensionSize,
                              nullptr,
                              hwInitData_.HwReceivePacket};
    return SendPropertyRequest(route, property, instance, instanceSize, data, dataSize,
                               bytesReturned);
}

}  // namespace streamclass::detail
