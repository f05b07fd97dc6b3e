// The fake minidriver as a loadable module: the entry point a module exports by name.
#include "tests/platform/streamclass/fake_minidriver.h"

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(
    DRIVER_OBJECT* driverObject, UNICODE_STRING* registryPath) {
    return fake::DriverEntry(driverObject, registryPath);
}
