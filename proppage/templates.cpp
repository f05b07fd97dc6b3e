/*
 * Lists the two classes the shared factory code creates, the property page and the interface
 * handler, each with its name, class id and creation function. The count comes from the array's
 * size, so it stays in step with the table.
 */
#include "proppage/templates.h"

#include "proppage/control_page.h"
#include "proppage/extension_handler.h"

namespace {

// The handler's class carries the interface's GUID.
constexpr CLSID CLSID_CameraExtensionHandler = IID_ICameraExtension;

}  // namespace

const CFactoryTemplate g_Templates[] = {
    {kPageName, &CLSID_CameraControlPage, CreateCameraControlPage, nullptr, nullptr},
    {kHandlerName, &CLSID_CameraExtensionHandler, CameraExtensionHandler::CreateInstance, nullptr,
     nullptr},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
