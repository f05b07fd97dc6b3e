/*
 * Exposes the module's class factories and its unload check by handing the template table and the
 * module counts to the shared server code.
 */
#include "platform/com/server/module_counts.h"
#include "proppage/exports.h"
#include "proppage/templates.h"

HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    return server::GetClassObject(g_Templates, g_cTemplates, clsid, iid, object);
}

HRESULT DllCanUnloadNow() {
    return server::CanUnloadNow();
}
