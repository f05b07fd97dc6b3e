/*
 * Keeps the port's copy of the selected configuration descriptor and a growing list of PipeState
 * objects, which are never removed while the port lives. A pipe handle, which is a PipeState
 * address, can therefore always be compared safely by FindOpenPipe. Configure and Unconfigure
 * close every pipe. ActivateSetting closes the pipes of one interface, then reopens or creates one
 * pipe per endpoint of the new setting with a new generation. FindInterface and Endpoints read
 * descriptors only through DescriptorWalk, which checks each length.
 */
#include "platform/usb/port.h"

#include "platform/usb/descriptor_walk.h"

namespace usb::detail {

void Port::Configure(const USB_CONFIGURATION_DESCRIPTOR& descriptor) {
    const auto* bytes = reinterpret_cast<const UCHAR*>(&descriptor);
    // Exactly wTotalLength bytes are copied. The caller checked the descriptor's header, so
    // configured() is true afterwards.
    configuration_.assign(bytes, bytes + descriptor.wTotalLength);
    for (auto& pipe : pipes_) {
        // Pipes are closed rather than freed, so old handles stay distinguishable and OpenPipe can
        // reuse them.
        pipe->open = false;
    }
}

void Port::Unconfigure() {
    // configured() becomes false, though the address returned as the configuration handle stays
    // the same.
    configuration_.clear();
    for (auto& pipe : pipes_) {
        pipe->open = false;
    }
}

const USB_INTERFACE_DESCRIPTOR* Port::FindInterface(UCHAR number, UCHAR alternateSetting) const {
    if (!configured()) {
        return nullptr;
    }
    DescriptorWalk walk(configuration());
    // The first match in descriptor order is returned.
    while (const USB_INTERFACE_DESCRIPTOR* found = walk.NextInterface()) {
        if (found->bInterfaceNumber == number && found->bAlternateSetting == alternateSetting) {
            return found;
        }
    }
    return nullptr;
}

bool Port::Endpoints(const USB_CONFIGURATION_DESCRIPTOR& configuration,
                     const USB_INTERFACE_DESCRIPTOR& interface,
                     std::vector<const USB_ENDPOINT_DESCRIPTOR*>& endpoints) {
    endpoints.clear();
    // The walk starts right after the interface descriptor. An interface that lies outside
    // `configuration` gives an empty walk, so only an interface with zero endpoints succeeds.
    const auto* afterInterface = reinterpret_cast<const UCHAR*>(&interface) + interface.bLength;
    DescriptorWalk walk(DescriptorWalk::Begin(&configuration), afterInterface,
                        DescriptorWalk::End(&configuration));
    // The loop stops after bNumEndpoints endpoints, even if more follow before the next interface.
    while (endpoints.size() < interface.bNumEndpoints) {
        const USB_COMMON_DESCRIPTOR* common = walk.Next();
        // Reaching the next interface descriptor before enough endpoints have been seen means the
        // interface is short.
        if (common == nullptr || common->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE) {
            return false;
        }
        // Class-specific descriptors may sit between the endpoints.
        if (common->bDescriptorType == USB_ENDPOINT_DESCRIPTOR_TYPE &&
            common->bLength >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
            endpoints.push_back(reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(common));
        }
    }
    return true;
}

void Port::ActivateSetting(const USB_INTERFACE_DESCRIPTOR& interface,
                           USBD_INTERFACE_INFORMATION& info) {
    // Pipes of this interface number are closed in every setting and configuration, so only the
    // new setting's pipes end up open.
    for (auto& pipe : pipes_) {
        if (pipe->interfaceNumber == interface.bInterfaceNumber) {
            pipe->open = false;
        }
    }
    std::vector<const USB_ENDPOINT_DESCRIPTOR*> endpoints;
    // The result is not checked here. The callers shown have already run Endpoints for this
    // interface on the same bytes.
    Endpoints(*configuration(), interface, endpoints);

    info.InterfaceNumber = interface.bInterfaceNumber;
    info.AlternateSetting = interface.bAlternateSetting;
    info.Class = interface.bInterfaceClass;
    info.SubClass = interface.bInterfaceSubClass;
    info.Protocol = interface.bInterfaceProtocol;
    // The handle is the address of a std::map entry, created on first use. Map entries do not
    // move, so the handle stays fixed for the interface number.
    info.InterfaceHandle = &interfaceHandles_[interface.bInterfaceNumber];
    info.NumberOfPipes = static_cast<ULONG>(endpoints.size());
    // This loop writes one Pipes entry per endpoint, relying on the caller having checked that
    // `info` has room for them.
    for (size_t i = 0; i < endpoints.size(); ++i) {
        PipeState* pipe = OpenPipe(interface, *endpoints[i]);
        USBD_PIPE_INFORMATION& out = info.Pipes[i];
        out.MaximumPacketSize = pipe->maximumPacketSize;
        out.EndpointAddress = pipe->endpointAddress;
        out.Interval = pipe->interval;
        out.PipeType = pipe->type;
        out.PipeHandle = pipe;
    }
}

PipeState* Port::FindOpenPipe(USBD_PIPE_HANDLE handle) {
    for (auto& pipe : pipes_) {
        // Handles are compared by address only, so a pointer that is not one of the port's pipes
        // is never dereferenced.
        if (pipe.get() == handle && pipe->open) {
            return pipe.get();
        }
    }
    return nullptr;
}

PipeState* Port::OpenPipe(const USB_INTERFACE_DESCRIPTOR& interface,
                          const USB_ENDPOINT_DESCRIPTOR& endpoint) {
    const UCHAR configurationValue = configuration()->bConfigurationValue;
    PipeState* pipe = nullptr;
    // A pipe is reused when its configuration value, interface, setting and endpoint all match, so
    // reopening the same setting gives back the same handle.
    for (auto& candidate : pipes_) {
        if (candidate->configurationValue == configurationValue &&
            candidate->interfaceNumber == interface.bInterfaceNumber &&
            candidate->alternateSetting == interface.bAlternateSetting &&
            candidate->endpointAddress == endpoint.bEndpointAddress) {
            pipe = candidate.get();
            break;
        }
    }
    if (pipe == nullptr) {
        pipes_.push_back(std::make_unique<PipeState>());
        pipe = pipes_.back().get();
        pipe->configurationValue = configurationValue;
        pipe->interfaceNumber = interface.bInterfaceNumber;
        pipe->alternateSetting = interface.bAlternateSetting;
        pipe->endpointAddress = endpoint.bEndpointAddress;
        pipe->generation = 0;
        pipe->scheduled = 0;
    }
    // Transfers still counted in `scheduled` belong to the previous opening; the bus cancels them.
    pipe->type = static_cast<USBD_PIPE_TYPE>(endpoint.bmAttributes & USB_ENDPOINT_TYPE_MASK);
    pipe->maximumPacketSize = endpoint.wMaxPacketSize;
    pipe->interval = endpoint.bInterval;
    pipe->open = true;
    // The new generation marks transfers of the previous opening as stale. Resetting nextFrame
    // makes the next ASAP transfer start at the frame after the current one.
    pipe->generation += 1;
    pipe->nextFrame = 0;
    return pipe;
}

}  // namespace usb::detail
