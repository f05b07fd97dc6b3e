// The cost of one camera register read through the driver (vendor request, URB, IRP, the bus
// thread and back), against the reference of the same control transfer sent to the bus directly
// with a pre-built URB and IRP. The ratio is the driver's overhead per access.
#include <benchmark/benchmark.h>

#include <cstring>

#include "driver/framework/register_access.h"
#include "platform/common/system_root.h"
#include "tools/host/camera_host.h"

namespace {

host::CameraHost& Host() {
    static host::CameraHost* host = [] {
        platform::SetSystemRoot(std::filesystem::temp_directory_path() / "orca-bench-root");
        auto* started = new host::CameraHost;
        if (!NT_SUCCESS(started->Start())) {
            std::abort();
        }
        return started;
    }();
    return *host;
}

void DriverRegisterRead(benchmark::State& state) {
    CameraContext* context = Host().Context();
    UCHAR value = 0;
    for (auto _ : state) {
        RegisterAccess(context, 0, 0x12, &value, 1);
        benchmark::DoNotOptimize(value);
    }
}

NTSTATUS SignalDone(DEVICE_OBJECT*, IRP*, PVOID context) {
    KeSetEvent(static_cast<KEVENT*>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void BusControlTransfer(benchmark::State& state) {
    DEVICE_OBJECT* pdo = Host().PhysicalDevice();
    URB urb;
    UCHAR value = 0;
    KEVENT done;
    IRP* irp = IoAllocateIrp(pdo->StackSize, FALSE);
    for (auto _ : state) {
        std::memset(&urb, 0, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
        UsbBuildVendorRequest(
            &urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
            USBD_TRANSFER_DIRECTION_IN, 0, 0, 0, 0x12, &value, nullptr, 1, nullptr);
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IoReuseIrp(irp, STATUS_SUCCESS);
        IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
        next->Parameters.Others.Argument1 = &urb;
        IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
        if (IofCallDriver(pdo, irp) == STATUS_PENDING) {
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        }
        benchmark::DoNotOptimize(value);
    }
    IoFreeIrp(irp);
}

BENCHMARK(BusControlTransfer)->UseRealTime();
BENCHMARK(DriverRegisterRead)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
