/*
 * Defines the two property sets each stream advertises. Each holds one item whose get handler is
 * only a non-null marker and whose set handler is null, so both properties can only be read.
 */
#include "driver/framework/stream_properties.h"

namespace {

// Non-null handler fields only mark a direction as supported; requests arrive as request blocks.
PVOID const kSupported = reinterpret_cast<PVOID>(1);

// The request is a bare KSPROPERTY and the answer is one framing structure, which is also the
// item's serialized size.
const KSPROPERTY_ITEM kConnectionItems[] = {
    {KSPROPERTY_CONNECTION_ALLOCATORFRAMING, kSupported, sizeof(KSPROPERTY),
     sizeof(KSALLOCATOR_FRAMING), nullptr, nullptr, 0, nullptr, nullptr,
     sizeof(KSALLOCATOR_FRAMING)},
};

// The request carries its own dropped-frames structure, and the answer is that same structure.
const KSPROPERTY_ITEM kDroppedFramesItems[] = {
    {KSPROPERTY_DROPPEDFRAMES_CURRENT, kSupported, sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S),
     sizeof(KSPROPERTY_DROPPEDFRAMES_CURRENT_S), nullptr, nullptr, 0, nullptr, nullptr, 0},
};

}  // namespace

KSPROPERTY_SET StreamPropertySets[kStreamPropertySetCount] = {
    {&KSPROPSETID_Connection, 1, kConnectionItems, 0, nullptr},
    {&PROPSETID_VIDCAP_DROPPEDFRAMES, 1, kDroppedFramesItems, 0, nullptr},
};
