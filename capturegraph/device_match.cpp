// Which video input device is the camera: the one whose device path names a listed vendor and a
// listed product.
#include <string_view>

#include "capturegraph/capture_graph.h"

#if CAPTUREGRAPH_TWAIN_SOURCE
const WCHAR* const VendorIdTable[20] = {u"VID_3C5E"};
const WCHAR* const ProductIdTable[20] = {u"PID_0742", u"PID_0752"};
#else
const WCHAR* const VendorIdTable[20] = {u"VID_3C5E"};
const WCHAR* const ProductIdTable[20] = {u"PID_0752"};
#endif

namespace {

bool Contains(const WCHAR* text, const WCHAR* part) {
    return std::u16string_view(text).find(part) != std::u16string_view::npos;
}

}  // namespace

bool MatchDevicePath(WCHAR* path) {
    if (path == nullptr) {
        return false;
    }
    for (WCHAR* c = path; *c != 0; ++c) {
        if (*c >= u'a' && *c <= u'z') {
            *c = static_cast<WCHAR>(*c - u'a' + u'A');
        }
    }
    for (const WCHAR* vendor : VendorIdTable) {
        for (const WCHAR* product : ProductIdTable) {
            if (vendor != nullptr && product != nullptr && Contains(path, vendor) &&
                Contains(path, product)) {
                return true;
            }
        }
    }
    return false;
}
