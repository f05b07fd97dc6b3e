// Registration makes the proxy load both classes: the handler through the property set's
// MediaInterfaces entry, the page through its MediaSets entry.
#include <string>

#include "platform/com/guid.h"
#include "platform/com/server/registration.h"
#include "platform/registry/winreg.h"
#include "proppage/camera_extension.h"
#include "proppage/control_page.h"
#include "proppage/exports.h"
#include "proppage/templates.h"

namespace {

const std::string kMediaSets = "System\\CurrentControlSet\\Control\\MediaSets";
const std::string kMediaInterfaces = "System\\CurrentControlSet\\Control\\MediaInterfaces";

// Opens the key, or creates it together with any missing parents, with full access.
LONG CreateKey(HKEY parent, const std::string& path, HKEY* key) {
    return RegCreateKeyEx(parent, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key,
                          nullptr);
}

}  // namespace

HRESULT DllRegisterServer() {
    const std::string module = server::ModulePath();
    // Each template is registered as an in-process server with the Both threading model. The first
    // failure returns at once, so later templates and the proxy keys are not written.
    for (int i = 0; i < g_cTemplates; ++i) {
        const HRESULT registered = AMovieSetupRegisterServer(
            *g_Templates[i].m_ClsID, g_Templates[i].m_Name, module.c_str(), "Both",
            "InprocServer32");
        if (FAILED(registered)) {
            return registered;
        }
    }

    const std::string setName = com::GuidString(PROPSETID_CameraExtension);
    // The page is a convenience: the handler works without it.
    HKEY pageKey = nullptr;
    // A failure to create the page's key is ignored; only the handler's keys decide the result.
    if (CreateKey(HKEY_LOCAL_MACHINE,
                  kMediaSets + "\\" + setName + "\\PropertyPages\\" +
                      com::GuidString(CLSID_CameraControlPage),
                  &pageKey) == ERROR_SUCCESS) {
        // The page key's default value is the page's name.
        server::SetStringValue(pageKey, nullptr, kPageName);
        RegCloseKey(pageKey);
    }

    HKEY interfaceKey = nullptr;
    const LONG created = CreateKey(HKEY_LOCAL_MACHINE, kMediaInterfaces + "\\" + setName,
                                   &interfaceKey);
    if (created != ERROR_SUCCESS) {
        return HRESULT_FROM_WIN32(created);
    }
    // The MediaInterfaces key gets the handler's name as its default value and the interface GUID
    // as a 16-byte binary IID value.
    LONG status = server::SetStringValue(interfaceKey, nullptr, kHandlerName);
    const LONG iidStatus = RegSetValueEx(interfaceKey, "IID", 0, REG_BINARY,
                                         reinterpret_cast<const BYTE*>(&IID_ICameraExtension),
                                         sizeof(IID_ICameraExtension));
    // A failed IID write takes over the status; a status of zero maps to S_OK.
    if (iidStatus != ERROR_SUCCESS) {
        status = iidStatus;
    }
    RegCloseKey(interfaceKey);
    return HRESULT_FROM_WIN32(status);
}

HRESULT DllUnregisterServer() {
    // Classes are removed in the reverse order of registration, and their results are ignored.
    for (int i = g_cTemplates - 1; i >= 0; --i) {
        AMovieSetupUnregisterServer(*g_Templates[i].m_ClsID);
    }

    const std::string setName = com::GuidString(PROPSETID_CameraExtension);
    HKEY setKey = nullptr;
    if (CreateKey(HKEY_LOCAL_MACHINE, kMediaSets + "\\" + setName, &setKey) == ERROR_SUCCESS) {
        HKEY pagesKey = nullptr;
        if (CreateKey(setKey, "PropertyPages", &pagesKey) == ERROR_SUCCESS) {
            // Keys are deleted innermost first: the page's GUID key, then PropertyPages, then the
            // set's own key under MediaSets. Each step runs only if the one before it succeeded,
            // since RegDeleteKey does not remove a key that still has subkeys.
            if (RegDeleteKey(pagesKey, com::GuidString(CLSID_CameraControlPage).c_str()) ==
                    ERROR_SUCCESS &&
                RegDeleteKey(setKey, "PropertyPages") == ERROR_SUCCESS) {
                HKEY setsKey = nullptr;
                if (RegOpenKey(HKEY_LOCAL_MACHINE, kMediaSets.c_str(), &setsKey) ==
                    ERROR_SUCCESS) {
                    RegDeleteKey(setsKey, setName.c_str());
                    RegCloseKey(setsKey);
                }
            }
            RegCloseKey(pagesKey);
        }
        RegCloseKey(setKey);
    }

    HKEY interfacesKey = nullptr;
    // The answer is the result of removing the handler's key alone; a missing MediaInterfaces key
    // makes unregistration fail.
    LONG status = RegOpenKey(HKEY_LOCAL_MACHINE, kMediaInterfaces.c_str(), &interfacesKey);
    if (status != ERROR_SUCCESS) {
        return HRESULT_FROM_WIN32(status);
    }
    status = RegDeleteKey(interfacesKey, setName.c_str());
    RegCloseKey(interfacesKey);
    return HRESULT_FROM_WIN32(status);
}
