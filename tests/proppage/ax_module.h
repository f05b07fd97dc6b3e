// The tests reach orca2270.ax as the proxy does: loaded as a module, through its exports.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/com/object_count.h"
#include "platform/com/unknown.h"
#include "proppage/camera_extension.h"
#include "tests/support/temp_root.h"

// The handler's class has the interface's GUID.
inline constexpr CLSID kHandlerClsid = IID_ICameraExtension;
// {F7EFF208-2E89-465F-909F-A6D8BE410E98}
inline constexpr CLSID kPageClsid{
    0xF7EFF208, 0x2E89, 0x465F, {0x90, 0x9F, 0xA6, 0xD8, 0xBE, 0x41, 0x0E, 0x98}};

struct AxModule {
    AxModule();
    ~AxModule();
    AxModule(const AxModule&) = delete;
    AxModule& operator=(const AxModule&) = delete;

    void* handle = nullptr;
    HRESULT (*registerServer)() = nullptr;
    HRESULT (*unregisterServer)() = nullptr;
    HRESULT (*getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
};

class AxTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(module_.getClassObject, nullptr); }
    void TearDown() override {
        EXPECT_EQ(com::LiveObjects(), start_);
        EXPECT_EQ(module_.canUnloadNow(), S_OK);
    }

    // The handler's class object.
    IClassFactory* HandlerFactory();

    testing_support::TempRoot root_;
    AxModule module_;
    const std::int64_t start_ = com::LiveObjects();
};

// Makes the next nothrow allocation of this process fail.
void FailNextNothrowAllocation();
