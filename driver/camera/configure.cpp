#include "driver/camera/camera_callbacks.h"

namespace {

constexpr CHAR kCameraSignature[4] = {'K', 'V', 'N', 'T'};
constexpr ULONG kPipe0MaximumTransferSize = 0x8000;

// Two bytes per pipe, in pipe order: association, flags. Pipe 0 carries video and stills; pipe 1
// is not used for streaming.
constexpr UCHAR kPipeTable[2][2] = {{0x03, 0x02}, {0x00, 0x08}};

}  // namespace

NTSTATUS Configure(DEVICE_OBJECT* /*busDevice*/, CameraContext* context,
                   USBD_INTERFACE_INFORMATION* interfaceInfo,
                   USB_CONFIGURATION_DESCRIPTOR* /*configurationDescriptor*/, ULONG pipeCount,
                   UCHAR* pipeConfig, USB_DEVICE_DESCRIPTOR* /*deviceDescriptor*/) {
    std::memcpy(context->signature, kCameraSignature, sizeof(kCameraSignature));
    context->signatureSize = kCameraSignatureSize;
    if (context->savedInterface != nullptr) {
        ExFreePool(context->savedInterface);
        context->savedInterface = nullptr;
    }
    if (interfaceInfo == nullptr) {
        return STATUS_SUCCESS;
    }
    auto* copy = static_cast<USBD_INTERFACE_INFORMATION*>(
        ExAllocatePool(NonPagedPool, interfaceInfo->Length));
    if (copy == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    interfaceInfo->AlternateSetting = 0;
    if (interfaceInfo->NumberOfPipes > 0) {
        interfaceInfo->Pipes[0].MaximumTransferSize = kPipe0MaximumTransferSize;
    }
    std::memcpy(copy, interfaceInfo, interfaceInfo->Length);
    context->savedInterface = copy;
    context->streamCount = 2;
    for (ULONG i = 0; i < pipeCount; ++i) {
        // Pipes beyond the camera's two are not used for streaming.
        pipeConfig[2 * i] = i < 2 ? kPipeTable[i][0] : 0x00;
        pipeConfig[2 * i + 1] = i < 2 ? kPipeTable[i][1] : 0x08;
    }
    return STATUS_SUCCESS;
}
