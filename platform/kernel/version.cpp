/*
 * Holds the reported driver-model version in two atomics, 6.0 unless SetWdmVersion changes it. A
 * requested version is available when its major is lower, or the majors are equal and its minor is
 * not higher.
 */
#include "platform/kernel/version.h"

#include <atomic>

namespace {

std::atomic<UCHAR> systemMajor{6};
std::atomic<UCHAR> systemMinor{0};

}  // namespace

BOOLEAN IoIsWdmVersionAvailable(UCHAR majorVersion, UCHAR minorVersion) {
    const UCHAR major = systemMajor.load();
    const UCHAR minor = systemMinor.load();
    return (majorVersion < major || (majorVersion == major && minorVersion <= minor)) ? TRUE
                                                                                      : FALSE;
}

namespace kernel {

void SetWdmVersion(UCHAR majorVersion, UCHAR minorVersion) {
    systemMajor.store(majorVersion);
    systemMinor.store(minorVersion);
}

}  // namespace kernel
