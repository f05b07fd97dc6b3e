// Test helpers for talking to the USB bus driver as a client driver does: one IRP per request,
// a completion routine that signals an event and keeps the IRP, and a fixture that checks that
// every IRP and pool block is gone when a test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/usb/usb.h"

namespace usbtest {

class BusRequest {
  public:
    explicit BusRequest(DEVICE_OBJECT* pdo);
    // The request must have completed; one that has not is cancelled (and the test fails).
    ~BusRequest();
    BusRequest(const BusRequest&) = delete;
    BusRequest& operator=(const BusRequest&) = delete;

    // The bus driver's stack location, for requests other than internal device control.
    IO_STACK_LOCATION& Next();
    // Arms the completion routine and calls the bus; returns what IofCallDriver returned.
    NTSTATUS Call();
    // An internal device-control request with `argument` in Argument1.
    NTSTATUS Send(ULONG ioControlCode, PVOID argument);

    // Waits for the completion (with a generous guard) and returns the IRP's final status, or
    // STATUS_TIMEOUT when it never came.
    NTSTATUS Wait();
    bool Completed();
    IRP* irp() const { return irp_; }

  private:
    static NTSTATUS OnComplete(DEVICE_OBJECT* deviceObject, IRP* irp, PVOID context);

    DEVICE_OBJECT* pdo_;
    IRP* irp_;
    KEVENT done_;
};

// Submits `urb` and waits for it; returns the IRP's final status.
NTSTATUS SubmitUrb(DEVICE_OBJECT* pdo, URB* urb);

struct PoolDeleter {
    void operator()(void* block) const { ExFreePool(block); }
};
template <typename T>
using PoolPtr = std::unique_ptr<T, PoolDeleter>;

// Reads a descriptor through the bus with a buffer of `length` bytes; `status` receives the
// IRP status. Returns the bytes the bus reported.
std::vector<std::uint8_t> ReadDescriptor(DEVICE_OBJECT* pdo, UCHAR type, USHORT length,
                                         NTSTATUS* status = nullptr);

// Names the cases of a parameterised test after their `name` field.
struct CaseName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& testCase) const {
        return testCase.param.name;
    }
};

// Ends with a check that every IRP and every pool block of the test has been freed. Derived
// fixtures release what they own in their TearDown before calling this one.
class AccountedTest : public ::testing::Test {
  protected:
    void TearDown() override;
};

}  // namespace usbtest
