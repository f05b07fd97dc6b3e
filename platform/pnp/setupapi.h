// The SetupAPI calls of device installation (ANSI forms) and the co-installer interface.
#pragma once

#include "platform/common/win_types.h"
#include "platform/kernel/types.h"
#include "platform/registry/winerror.h"
#include "platform/win32/last_error.h"
#include "platform/win32/rundll.h"

using HDEVINFO = void*;
using DI_FUNCTION = std::uint32_t;
inline const HDEVINFO INVALID_HANDLE_VALUE = reinterpret_cast<HDEVINFO>(static_cast<LONG_PTR>(-1));

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
static_assert(sizeof(SP_DEVINFO_DATA) == 32);

struct COINSTALLER_CONTEXT_DATA {
    BOOL PostProcessing;
    DWORD InstallResult;
    PVOID PrivateData;
};

// A co-installer's entry: called before the installer's own work (PostProcessing FALSE) and,
// when it answered ERROR_DI_POSTPROCESSING_REQUIRED, once more afterwards.
using COINSTALLER_ROUTINE = DWORD (*)(DI_FUNCTION installFunction, HDEVINFO deviceInfoSet,
                                      SP_DEVINFO_DATA* deviceInfoData,
                                      COINSTALLER_CONTEXT_DATA* context);

constexpr DI_FUNCTION DIF_SELECTDEVICE = 0x01;
constexpr DI_FUNCTION DIF_INSTALLDEVICE = 0x02;
constexpr DI_FUNCTION DIF_REMOVE = 0x05;
constexpr DI_FUNCTION DIF_REGISTER_COINSTALLERS = 0x22;
constexpr DI_FUNCTION DIF_INSTALLDEVICEFILES = 0x15;

// Setup's own error codes (customer bit and the setup facility).
constexpr DWORD ERROR_DI_POSTPROCESSING_REQUIRED = 0xE0000226;
constexpr DWORD ERROR_INVALID_REG_PROPERTY = 0xE0000209;
constexpr DWORD ERROR_NO_SUCH_DEVINST = 0xE000020B;
constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;

// Flags of SetupDiGetClassDevs.
constexpr DWORD DIGCF_DEFAULT = 0x01;
constexpr DWORD DIGCF_PRESENT = 0x02;
constexpr DWORD DIGCF_ALLCLASSES = 0x04;
constexpr DWORD DIGCF_PROFILE = 0x08;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;

// Device registry properties.
constexpr DWORD SPDRP_DEVICEDESC = 0x00;
constexpr DWORD SPDRP_HARDWAREID = 0x01;
constexpr DWORD SPDRP_SERVICE = 0x04;
constexpr DWORD SPDRP_CLASS = 0x07;
constexpr DWORD SPDRP_CLASSGUID = 0x08;
constexpr DWORD SPDRP_DRIVER = 0x09;

// The devices whose instance ID begins with `enumerator` and a backslash (null: every
// enumerator), of the class `classGuid` unless DIGCF_ALLCLASSES, and with DIGCF_PRESENT only
// those attached now. INVALID_HANDLE_VALUE on failure (GetLastError says why). Device interface
// lists (DIGCF_DEVICEINTERFACE) are not offered: ERROR_NOT_SUPPORTED.
HDEVINFO SetupDiGetClassDevs(const GUID* classGuid, const char* enumerator, HWND parent,
                             DWORD flags);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO deviceInfoSet);
// The device at `memberIndex`; FALSE with ERROR_NO_MORE_ITEMS past the last one.
// `deviceInfoData->cbSize` must be sizeof(SP_DEVINFO_DATA).
BOOL SetupDiEnumDeviceInfo(HDEVINFO deviceInfoSet, DWORD memberIndex,
                           SP_DEVINFO_DATA* deviceInfoData);
// A property of the device's instance key: SPDRP_HARDWAREID (REG_MULTI_SZ), SPDRP_DRIVER (REG_SZ,
// the driver key relative to the class root), SPDRP_DEVICEDESC, SPDRP_SERVICE, SPDRP_CLASS,
// SPDRP_CLASSGUID. A property the device does not have: ERROR_INVALID_DATA. A buffer too small:
// ERROR_INSUFFICIENT_BUFFER with `*requiredSize` (may be nullptr) the size needed.
BOOL SetupDiGetDeviceRegistryProperty(HDEVINFO deviceInfoSet, SP_DEVINFO_DATA* deviceInfoData,
                                      DWORD property, DWORD* propertyRegDataType,
                                      BYTE* propertyBuffer, DWORD propertyBufferSize,
                                      DWORD* requiredSize);
