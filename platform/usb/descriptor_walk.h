// Walks the descriptors packed one after the other in a configuration descriptor, never reading
// past the bytes it was given. Descriptors come from the device, so every length is checked.
#pragma once

#include "platform/usb/usb.h"

namespace usb {

class DescriptorWalk {
  public:
    // Walks [position, end); a position outside the range gives an empty walk.
    DescriptorWalk(const UCHAR* begin, const UCHAR* position, const UCHAR* end)
        : position_(position >= begin && position < end ? position : end), end_(end) {}

    // The bytes wTotalLength announces for `configuration`, from its start.
    explicit DescriptorWalk(const USB_CONFIGURATION_DESCRIPTOR* configuration)
        : DescriptorWalk(Begin(configuration), Begin(configuration), End(configuration)) {}

    // The next whole descriptor, or nullptr at the end or at a descriptor whose length is below
    // its two-byte header or runs past the end (the rest cannot be trusted then).
    const USB_COMMON_DESCRIPTOR* Next() {
        if (end_ - position_ < static_cast<std::ptrdiff_t>(sizeof(USB_COMMON_DESCRIPTOR))) {
            return nullptr;
        }
        const auto* common = reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(position_);
        if (common->bLength < sizeof(USB_COMMON_DESCRIPTOR) || common->bLength > end_ - position_) {
            position_ = end_;
            return nullptr;
        }
        position_ += common->bLength;
        return common;
    }

    // The next interface descriptor that is long enough to be one, or nullptr.
    const USB_INTERFACE_DESCRIPTOR* NextInterface() {
        while (const USB_COMMON_DESCRIPTOR* common = Next()) {
            if (common->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE &&
                common->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
                return reinterpret_cast<const USB_INTERFACE_DESCRIPTOR*>(common);
            }
        }
        return nullptr;
    }

    static const UCHAR* Begin(const USB_CONFIGURATION_DESCRIPTOR* configuration) {
        return reinterpret_cast<const UCHAR*>(configuration);
    }
    static const UCHAR* End(const USB_CONFIGURATION_DESCRIPTOR* configuration) {
        return Begin(configuration) + configuration->wTotalLength;
    }

  private:
    const UCHAR* position_;
    const UCHAR* end_;
};

}  // namespace usb
