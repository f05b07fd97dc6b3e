// What the private property set remembers between requests: the block word of item 0, the
// register address of item 1 and the free tuning value of command 11. One member of the camera
// context; only property requests touch it.
#pragma once

#include "platform/kernel/types.h"

struct PropertyState {
    ULONG tuningWord;       // stored by a set of item 0, returned by its get
    UCHAR registerPair[2];  // selector and register stored by item 1 for item 2
    ULONG tuningValue;      // tuning command 11; the loops never read it
};
