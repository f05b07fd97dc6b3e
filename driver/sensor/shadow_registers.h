// The bridge registers whose bits several settings share. The driver keeps a copy of each, edits
// single bits there and writes the whole byte; a copy changes only when its write succeeded.
#pragma once

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/types.h"

struct CameraContext;

constexpr ULONG kShadowRegisterCount = 13;
extern const UCHAR kShadowRegisters[kShadowRegisterCount];

// The copy of bridge register `reg`, or nullptr when the driver does not mirror it.
UCHAR* ShadowRegister(CameraContext* context, UCHAR reg);

// Writes one register and, on success, its copy.
NTSTATUS WriteShadowed(CameraContext* context, UCHAR reg, UCHAR value);
// Writes one register and, on success, only the bits of `mask` into its copy: the copy of
// register 0x80 holds a bit (the white-balance permission) that the camera does not.
NTSTATUS WriteShadowedBits(CameraContext* context, UCHAR reg, UCHAR value, UCHAR mask);
// Writes (register, value) pairs in one request and, on success, the copies of the mirrored ones
// (a later pair wins).
NTSTATUS WriteShadowedBlock(CameraContext* context, const UCHAR* pairs, ULONG count);

// Reads the mirrored registers one by one into their copies; the first failing status.
NTSTATUS ReadShadowRegisters(CameraContext* context);
