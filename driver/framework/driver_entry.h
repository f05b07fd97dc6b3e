// The driver's entry points as the stream class sees them.
#pragma once

#include "platform/streamclass/strmini.h"

extern "C" NTSTATUS DriverEntry(DRIVER_OBJECT* driverObject, UNICODE_STRING* registryPath);

void HandleAdapterRequest(HW_STREAM_REQUEST_BLOCK* srb);

// Called by the stream class for stream requests it cancels or that time out.
void CancelRequest(HW_STREAM_REQUEST_BLOCK* srb);
void RequestTimeout(HW_STREAM_REQUEST_BLOCK* srb);

// Registration values: the extension sizes the stream class allocates for the driver.
constexpr ULONG kPerRequestExtensionSize = 172;
constexpr ULONG kPerStreamExtensionSize = 1200;
