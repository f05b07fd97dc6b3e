// The button counter in the registry: a user-mode watcher waits for changes of this value and
// starts the snapshot program. The key is held open from capture start to capture stop and the
// count restarts at 0 with each opening.
#include "driver/camera/notification_value.h"

#include "driver/camera/camera_context.h"
#include "platform/registry/zw.h"

namespace {

constexpr USHORT kNameBufferBytes = 128;
constexpr WCHAR kNotificationKeyPath[] = u"\\Registry\\Machine\\SOFTWARE\\Lensworks\\";
constexpr WCHAR kCounterValueName[] = u"orca2270";

// A failed write is not retried: the next press writes the whole count again.
void WriteCounter(CameraContext* context) {
    ULONG value = context->notificationCounter;
    ZwSetValueKey(context->notificationKey, &context->notificationName, 0, REG_DWORD, &value,
                  sizeof(value));
}

void FreeNameBuffer(CameraContext* context) {
    if (context->notificationName.Buffer != nullptr) {
        ExFreePool(context->notificationName.Buffer);
    }
    context->notificationName = UNICODE_STRING{};
}

}  // namespace

void OpenNotificationKey(CameraContext* context) {
    if (context->notificationKeyOpen != 0) {
        return;
    }
    auto* buffer = static_cast<WCHAR*>(ExAllocatePool(NonPagedPool, kNameBufferBytes));
    if (buffer == nullptr) {
        return;
    }
    RtlZeroMemory(buffer, kNameBufferBytes);
    context->notificationName = UNICODE_STRING{0, kNameBufferBytes, buffer};
    RtlAppendUnicodeToString(&context->notificationName, kNotificationKeyPath);

    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &context->notificationName,
                               OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key = nullptr;
    if (!NT_SUCCESS(ZwCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr,
                                REG_OPTION_NON_VOLATILE, nullptr))) {
        context->notificationKeyOpen = 0;
        FreeNameBuffer(context);
        return;
    }
    context->notificationKey = key;
    RtlZeroMemory(buffer, kNameBufferBytes);
    context->notificationName.Length = 0;
    RtlAppendUnicodeToString(&context->notificationName, kCounterValueName);
    context->notificationCounter = 0;
    WriteCounter(context);
    context->notificationKeyOpen = 1;
}

void CloseNotificationKey(CameraContext* context) {
    if (context->notificationKeyOpen == 0) {
        return;
    }
    ZwClose(context->notificationKey);
    context->notificationKey = nullptr;
    FreeNameBuffer(context);
    context->notificationKeyOpen = 0;
}

void CountButtonPress(CameraContext* context) {
    if ((ClearEventFlags(context, kEventButtonPressed) & kEventButtonPressed) == 0) {
        return;
    }
    if (context->notificationKeyOpen != 0) {
        context->notificationCounter += 1;
        WriteCounter(context);
    }
}
