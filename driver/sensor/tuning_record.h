// The data of the tuning item (private item 96, set): what a client sends to run one tuning
// command. Commands that return data or take a table point at the client's own buffer.
#pragma once

#include <cstddef>

#include "platform/kernel/types.h"

struct TuningRecord {
    ULONG command;
    ULONG argument;  // some commands take only its first byte, or its first two bytes
    ULONG length;    // bytes of the client's buffer
    PVOID buffer;    // the client's buffer, or null for commands without one
};
static_assert(offsetof(TuningRecord, buffer) == 16 && sizeof(TuningRecord) == 24);

// A record as short as the command and the argument is enough for the commands without a buffer.
constexpr ULONG kTuningRecordShortBytes = offsetof(TuningRecord, length);
