/*
 * Handles property requests for a device or stream against the property sets the minidriver
 * advertised. SendPropertyRequest answers set-support queries itself through AnswerSetSupport. Any
 * other request is checked by ValidatePropertyRequest, which finds the set and item. Basic support
 * for an item without a SupportHandler is answered by AnswerBasicSupport from the item's value
 * description. Every other request copies the identifier and instance into one aligned block,
 * sends it to the minidriver as an SRB and waits for it to complete.
 */
#include "platform/streamclass/property_request.h"

#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/kernel/fault.h"

namespace streamclass::detail {

namespace {

// A request must carry exactly one of these three bits; other flag bits are masked off before the
// check.
constexpr ULONG kRequestKinds =
    KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;

// Access follows from which handlers exist: an item with only a get handler reports
// KSPROPERTY_TYPE_GET.
ULONG AccessFlags(const KSPROPERTY_ITEM& item) {
    return (item.GetPropertyHandler != nullptr ? KSPROPERTY_TYPE_GET : 0) |
           (item.SetPropertyHandler != nullptr ? KSPROPERTY_TYPE_SET : 0);
}

// The product is taken in 64 bits, so a large MembersSize times MembersCount cannot wrap.
ULONGLONG MembersListBytes(const KSPROPERTY_MEMBERSLIST& list) {
    return sizeof(KSPROPERTY_MEMBERSHEADER) +
           ULONGLONG{list.MembersHeader.MembersSize} * list.MembersHeader.MembersCount;
}

}  // namespace

NTSTATUS ValidatePropertyRequest(const KSPROPERTY_SET* sets, ULONG setCount,
                                 const KSPROPERTY& property, ULONG propertySize, ULONG dataSize,
                                 ULONG* setIndex, const KSPROPERTY_ITEM** item) {
    const KSPROPERTY_SET* set = nullptr;
    // The first set whose GUID matches wins, and its position is what the minidriver later
    // receives as PropertySetID. Entries with a null Set are skipped.
    for (ULONG i = 0; sets != nullptr && i < setCount; i++) {
        if (sets[i].Set != nullptr && *sets[i].Set == property.Set) {
            set = &sets[i];
            *setIndex = i;
            break;
        }
    }
    if (set == nullptr) {
        return STATUS_NOT_FOUND;
    }
    const KSPROPERTY_ITEM* found = nullptr;
    for (ULONG i = 0; set->PropertyItem != nullptr && i < set->PropertiesCount; i++) {
        if (set->PropertyItem[i].PropertyId == property.Id) {
            found = &set->PropertyItem[i];
            break;
        }
    }
    if (found == nullptr) {
        return STATUS_NOT_FOUND;
    }
    const ULONG kind = property.Flags & kRequestKinds;
    // GET and SET asked together mask to a value equal to none of the three, so they are rejected
    // like a request that asks for nothing.
    if (kind != KSPROPERTY_TYPE_GET && kind != KSPROPERTY_TYPE_SET &&
        kind != KSPROPERTY_TYPE_BASICSUPPORT) {
        return STATUS_INVALID_PARAMETER;
    }
    if ((kind == KSPROPERTY_TYPE_GET && found->GetPropertyHandler == nullptr) ||
        (kind == KSPROPERTY_TYPE_SET && found->SetPropertyHandler == nullptr)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // MinProperty is measured against the whole property part: the KSPROPERTY header plus the
    // instance data.
    if (propertySize < found->MinProperty) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Basic support is exempt from MinData, because its buffer receives a description rather than
    // the property's value.
    if (kind != KSPROPERTY_TYPE_BASICSUPPORT && dataSize < found->MinData) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    *item = found;
    return STATUS_SUCCESS;
}

NTSTATUS AnswerBasicSupport(const KSPROPERTY_ITEM& item, void* data, ULONG dataSize,
                            ULONG* bytesReturned) {
    *bytesReturned = 0;
    // A buffer of exactly 4 bytes asks only for the access flags.
    if (dataSize == sizeof(ULONG)) {
        const ULONG access = AccessFlags(item);
        std::memcpy(data, &access, sizeof(access));
        *bytesReturned = sizeof(access);
        return STATUS_SUCCESS;
    }
    if (dataSize < sizeof(KSPROPERTY_DESCRIPTION)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    const KSPROPERTY_VALUES* values = item.Values;
    const ULONG listCount =
        values != nullptr && values->MembersList != nullptr ? values->MembersListCount : 0;
    // Example: one members list with MembersSize 4 and MembersCount 3 gives the description, plus
    // one members header, plus 12 bytes.
    ULONGLONG total = sizeof(KSPROPERTY_DESCRIPTION);
    for (ULONG i = 0; i < listCount; i++) {
        total += MembersListBytes(values->MembersList[i]);
    }
    // DescriptionSize is a ULONG, so a description longer than that cannot be reported.
    if (total > std::numeric_limits<ULONG>::max()) {
        return STATUS_INVALID_PARAMETER;
    }

    KSPROPERTY_DESCRIPTION description{};
    description.AccessFlags = AccessFlags(item);
    description.DescriptionSize = static_cast<ULONG>(total);
    if (values != nullptr) {
        description.PropTypeSet = values->PropTypeSet;
    } else {
        description.PropTypeSet.Set = KSPROPTYPESETID_General;
    }
    description.MembersListCount = listCount;
    auto* out = static_cast<std::uint8_t*>(data);
    std::memcpy(out, &description, sizeof(description));
    // A buffer that holds the description but not the lists gets only the description. Its
    // DescriptionSize tells the caller how large a buffer the whole answer needs.
    if (dataSize < total) {
        *bytesReturned = sizeof(description);
        return STATUS_SUCCESS;
    }

    size_t offset = sizeof(description);
    for (ULONG i = 0; i < listCount; i++) {
        const KSPROPERTY_MEMBERSLIST& list = values->MembersList[i];
        std::memcpy(out + offset, &list.MembersHeader, sizeof(list.MembersHeader));
        offset += sizeof(list.MembersHeader);
        const size_t bytes =
            static_cast<size_t>(MembersListBytes(list)) - sizeof(list.MembersHeader);
        if (bytes != 0) {
            // Lists that declare members but give no array are zero-filled, so the bytes written
            // still add up to DescriptionSize.
            if (list.Members != nullptr) {
                std::memcpy(out + offset, list.Members, bytes);
            } else {
                std::memset(out + offset, 0, bytes);
            }
        }
        offset += bytes;
    }
    *bytesReturned = static_cast<ULONG>(total);
    return STATUS_SUCCESS;
}

NTSTATUS AnswerSetSupport(const KSPROPERTY_SET* sets, ULONG setCount, const GUID& set, void* data,
                          ULONG dataSize, ULONG* bytesReturned) {
    *bytesReturned = 0;
    std::vector<GUID> advertised;
    for (ULONG i = 0; sets != nullptr && i < setCount; i++) {
        if (sets[i].Set != nullptr) {
            advertised.push_back(*sets[i].Set);
        }
    }
    // A non-null GUID is a membership test; success then writes no data.
    if (!(set == GUID{})) {
        for (const GUID& each : advertised) {
            if (each == set) {
                return STATUS_SUCCESS;
            }
        }
        return STATUS_NOT_FOUND;
    }
    const ULONG needed = static_cast<ULONG>(advertised.size() * sizeof(GUID));
    // A query with no data is a size query: it returns the size needed together with
    // STATUS_BUFFER_OVERFLOW.
    if (dataSize == 0) {
        *bytesReturned = needed;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (dataSize < needed) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if (needed != 0) {
        std::memcpy(data, advertised.data(), needed);
    }
    *bytesReturned = needed;
    return STATUS_SUCCESS;
}

NTSTATUS SendPropertyRequest(const PropertyRoute& route, const KSPROPERTY& property,
                             const void* instance, ULONG instanceSize, void* data, ULONG dataSize,
                             ULONG* bytesReturned) {
    *bytesReturned = 0;
    // The instance size is bounded so that sizeof(KSPROPERTY) plus instanceSize cannot wrap a
    // ULONG.
    if ((instanceSize != 0 && instance == nullptr) || (dataSize != 0 && data == nullptr) ||
        instanceSize > std::numeric_limits<ULONG>::max() - sizeof(KSPROPERTY)) {
        return STATUS_INVALID_PARAMETER;
    }
    // Set support is answered before any item lookup, because it names no property id.
    if ((property.Flags & KSPROPERTY_TYPE_SETSUPPORT) != 0) {
        return AnswerSetSupport(route.sets, route.setCount, property.Set, data, dataSize,
                                bytesReturned);
    }
    const ULONG propertySize = static_cast<ULONG>(sizeof(KSPROPERTY) + instanceSize);
    ULONG setIndex = 0;
    const KSPROPERTY_ITEM* item = nullptr;
    NTSTATUS status = ValidatePropertyRequest(route.sets, route.setCount, property, propertySize,
                                              dataSize, &setIndex, &item);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const bool basicSupport = (property.Flags & KSPROPERTY_TYPE_BASICSUPPORT) != 0;
    // Basic support reaches the minidriver only when the item has its own SupportHandler.
    if (basicSupport && item->SupportHandler == nullptr) {
        return AnswerBasicSupport(*item, data, dataSize, bytesReturned);
    }

    // The identifier and the instance data, contiguous and aligned as the minidriver reads them.
    std::unique_ptr<std::uint64_t[]> propertyPart(new std::uint64_t[(propertySize + 7) / 8]);
    std::memcpy(propertyPart.get(), &property, sizeof(KSPROPERTY));
    if (instanceSize != 0) {
        std::memcpy(reinterpret_cast<std::uint8_t*>(propertyPart.get()) + sizeof(KSPROPERTY),
                    instance, instanceSize);
    }

    // Any request without the SET bit, including basic support routed to a SupportHandler, is sent
    // with the get command.
    const bool set = (property.Flags & KSPROPERTY_TYPE_SET) != 0;
    SrbRecord* record =
        AllocateSrb(route.kind, set ? route.setCommand : route.getCommand, route.hwDeviceExtension,
                    route.requestExtensionSize, route.streamObject);
    STREAM_PROPERTY_DESCRIPTOR& descriptor = record->parameters.property;
    descriptor.Property = reinterpret_cast<KSPROPERTY*>(propertyPart.get());
    descriptor.PropertySetID = setIndex;
    descriptor.PropertyInfo = data;
    descriptor.PropertyInputSize = propertySize;
    descriptor.PropertyOutputSize = dataSize;
    record->srb.CommandData.PropertyInfo = &descriptor;
    record->srb.NumberOfBytesToTransfer = dataSize;
    std::uint64_t* propertyMemory = propertyPart.get();
    // If the request is never completed, the property block stays allocated for the minidriver,
    // and the callback given here is what frees it.
    if (!SendSrbAndWait(record, route.entry, [propertyMemory] { delete[] propertyMemory; })) {
        static_cast<void>(propertyPart.release());  // the minidriver's until it completes
        return STATUS_IO_TIMEOUT;
    }
    // The status and the byte count are read before FreeSrb, because the record is no longer
    // usable after it.
    status = record->srb.Status;
    const ULONG transferred = record->srb.ActualBytesTransferred;
    FreeSrb(record);
    // A success that claims more bytes than the caller's buffer holds is reported as a fault and
    // not passed on.
    if (NT_SUCCESS(status) && transferred > dataSize) {
        kernel::ReportFault(
            "stream class: a property request reports more bytes than its buffer holds");
        return STATUS_INTERNAL_ERROR;
    }
    *bytesReturned = transferred;
    return status;
}

}  // namespace streamclass::detail
