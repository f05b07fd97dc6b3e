// The property sets every stream advertises: the connection set (allocator framing) and the
// dropped-frames set.
#pragma once

#include "platform/streamclass/ksmedia.h"

constexpr ULONG kStreamPropertySetCount = 2;
extern KSPROPERTY_SET StreamPropertySets[kStreamPropertySetCount];
