#include "proppage/control_page.h"

CUnknown* CreateCameraControlPage(IUnknown* /*outer*/, HRESULT* result) {
    // The page comes with its dialog, which needs the window platform; until then the class is
    // registered (the proxy lists it) but cannot be created.
    *result = E_NOTIMPL;
    return nullptr;
}
