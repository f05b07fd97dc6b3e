/*
 * Sets up the ProxyTest fixture in two layers: once per suite a temporary system root is created
 * and a camera host installs into it, and for each test COM is initialised, the proxy's classes
 * are registered and in-process device access is selected. SetUp records the live COM object count
 * and TearDown compares against it, so any interface a test keeps past its scope fails the test.
 * StartCamera starts a per-test host on demand, and CapturePath and BindFirstDevice reach that
 * camera through the pnp interface list and the system device enumerator. TearDown drops the host
 * before clearing device access and uninitialising COM.
 */
#include "tests/platform/ksproxy/proxy_fixture.h"

#include "platform/com/moniker.h"
#include "platform/dshow/graph_interfaces.h"
#include "platform/dshow/guids.h"
#include "platform/dshow/ksproxy/register_classes.h"
#include "platform/kernel/clock.h"
#include "platform/pnp/interface_list.h"
#include "platform/streamclass/ks.h"

namespace ksproxy::testing {

// Shared by every test in the suite; created in SetUpTestSuite and deleted in TearDownTestSuite.
testing_support::TempRoot* ProxyTest::root_ = nullptr;

void ProxyTest::SetUpTestSuite() {
    // The root is created before the host installs, so the installation lands in it and persists
    // for all tests.
    root_ = new testing_support::TempRoot();
    // A local host used only for installing; it is destroyed when this function returns.
    host::CameraHost host;
    ASSERT_EQ(host.Install(), STATUS_SUCCESS);
}

void ProxyTest::TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
}

void ProxyTest::SetUp() {
    // SUCCEEDED also accepts S_FALSE, which COM returns when the thread was already initialised.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    RegisterClasses();
    SetDeviceAccess(InProcessDevices());
    // Taken after RegisterClasses, so objects created by registration are not counted as leaks by
    // TearDown.
    objectsBefore_ = com::LiveObjects();
}

void ProxyTest::TearDown() {
    // Every interface the test took was released by its holder.
    EXPECT_EQ(com::LiveObjects(), objectsBefore_);
    // The host is released while device access and COM are still set up, before either is torn
    // down.
    host_.reset();
    SetDeviceAccess(nullptr);
    CoUninitialize();
}

void ProxyTest::StartCamera() {
    host_ = std::make_unique<host::CameraHost>();
    // The time scale lasts only until StartCamera returns, so it speeds up the waits inside Start
    // and nothing after.
    kernel::clock::ScopedTimeScale fastWaits(50);
    ASSERT_EQ(host_->Start(), STATUS_SUCCESS);
    host_->Bus().SetIsoPacing(usb::IsoPacing::AsFastAsConsumed);
    host_->Camera().Stream().SetFramePeriod(0);
}

std::string ProxyTest::CapturePath() {
    // Returns an empty string when no capture interface is enabled, for example when the camera
    // was never started.
    const std::vector<pnp::OpenableInterface> list = pnp::EnabledInterfaces(KSCATEGORY_CAPTURE);
    return list.empty() ? std::string() : list.front().path;
}

com::ComPtr<IBaseFilter> ProxyTest::BindFirstDevice() {
    com::ComPtr<ICreateDevEnum> devices;
    EXPECT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICreateDevEnum, devices.PutVoid()),
              S_OK);
    com::ComPtr<IEnumMoniker> monikers;
    com::ComPtr<IMoniker> moniker;
    com::ComPtr<IBaseFilter> filter;
    // The conditions short-circuit, so monikers is only used after CreateClassEnumerator returned
    // S_OK; S_FALSE for an empty category counts as failure too.
    if (!devices ||
        devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0) != S_OK ||
        monikers->Next(1, moniker.Put(), nullptr) != S_OK) {
        ADD_FAILURE() << "no video input device";
        // Returns a null filter, recording the failure without aborting the test.
        return filter;
    }
    EXPECT_EQ(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
    return filter;
}

}  // namespace ksproxy::testing
