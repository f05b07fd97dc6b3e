/*
 * Turns the kernel-streaming records that cross the host's socket (identifiers, pin descriptions
 * and read results) into message fields and back. Each Read function takes its fields in exactly
 * the order its Write counterpart puts them down, so the two halves of a pair must change
 * together. The readers put a cap on counts that come from the peer.
 */
#include "platform/streamclass/remote/protocol.h"

namespace streamclass::remote {

namespace {

// A pin has a handful of mediums; more in a message is a broken peer.
constexpr std::uint32_t kMaxMediums = 16;

}  // namespace

void Write(ipc::Writer& writer, const KSIDENTIFIER& identifier) {
    writer.Guid(identifier.Set).U32(identifier.Id).U32(identifier.Flags);
}

KSIDENTIFIER ReadIdentifier(ipc::Reader& reader) {
    KSIDENTIFIER identifier{};
    identifier.Set = reader.Guid();
    identifier.Id = reader.U32();
    identifier.Flags = reader.U32();
    return identifier;
}

void Write(ipc::Writer& writer, const KsPinDescription& description) {
    writer.U32(description.possibleInstances)
        .U32(static_cast<std::uint32_t>(description.dataFlow))
        .U8(description.dataAccessible ? 1 : 0)
        .U8(description.bridgeStream ? 1 : 0)
        .Guid(description.category)
        .Guid(description.name)
        .U32(static_cast<std::uint32_t>(description.mediums.size()));
    // Each medium goes out as an identifier, and ReadPinDescription reads it back with
    // ReadIdentifier. The count written just before tells the reader how many follow.
    for (const KSPIN_MEDIUM& medium : description.mediums) {
        Write(writer, medium);
    }
}

KsPinDescription ReadPinDescription(ipc::Reader& reader) {
    KsPinDescription description;
    description.possibleInstances = reader.U32();
    description.dataFlow = static_cast<KSPIN_DATAFLOW>(reader.U32());
    description.dataAccessible = reader.U8() != 0;
    description.bridgeStream = reader.U8() != 0;
    description.category = reader.Guid();
    description.name = reader.Guid();
    const std::uint32_t mediums = reader.U32();
    // The loop stops at kMaxMediums or at the reader's first failure. With a count of 20, sixteen
    // mediums are read and then the reader is failed below.
    for (std::uint32_t i = 0; i < mediums && i < kMaxMediums && reader.Ok(); ++i) {
        description.mediums.push_back(ReadIdentifier(reader));
    }
    if (mediums > kMaxMediums) {
        reader.Fail();  // the mediums left are never read
    }
    return description;
}

// PinServer::Completed writes these fields into kReadDone after the pin, read number and status,
// and ReadReadResult must take them in this order.
void Write(ipc::Writer& writer, const KsReadResult& result) {
    writer.U32(result.dataUsed)
        .U32(result.optionsFlags)
        .U32(result.typeSpecificFlags)
        .I64(result.presentationTime.Time)
        .U32(result.presentationTime.Numerator)
        .U32(result.presentationTime.Denominator)
        .I64(result.duration)
        .Bytes(result.extendedHeader);
}

KsReadResult ReadReadResult(ipc::Reader& reader) {
    KsReadResult result;
    result.dataUsed = reader.U32();
    result.optionsFlags = reader.U32();
    result.typeSpecificFlags = reader.U32();
    result.presentationTime.Time = reader.I64();
    result.presentationTime.Numerator = reader.U32();
    result.presentationTime.Denominator = reader.U32();
    result.duration = reader.I64();
    result.extendedHeader = reader.Bytes(4096);
    return result;
}

}  // namespace streamclass::remote
