// orca-devhost: the device host of one system root. `orcactl host start` starts it in the
// background; it takes orcactl's options for the simulated camera and the system root, and
// after "--" the operands of `host start` (the scene, its light, --fast).
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "platform/common/system_root.h"
#include "tools/devhost/device_host.h"
#include "platform/common/run_folder.h"
#include "tools/orcactl/arguments.h"
#include "tools/orcactl/host_start_options.h"

namespace {

// `orcactl host start` waits on this descriptor for the word that the host is up, or for the
// reason it is not.
void Tell(const std::string& line) {
    const char* fd = std::getenv("ORCA_DEVHOST_READY_FD");
    if (fd == nullptr) {
        return;
    }
    const int descriptor = std::atoi(fd);
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = ::write(descriptor, text.data(), text.size());
    ::close(descriptor);
    ::unsetenv("ORCA_DEVHOST_READY_FD");
}

int Failed(const std::string& why) {
    std::cerr << "orca-devhost: " << why << std::endl;
    Tell(why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    const auto arguments = orcactl::ParseArguments(argc, argv, &error);
    devhost::HostOptions options;
    if (!arguments || !orcactl::ParseHostCameraOptions(arguments->command, &options.scene,
                                                       &options.fast, &error)) {
        return Failed(error);
    }
    if (!arguments->root.empty()) {
        platform::SetSystemRoot(arguments->root);
    }
    // Stop requests arrive as signals; they are taken by one thread, never by a thread that
    // holds a lock of the driver's.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    if (!platform::ClaimRunFolder(&error)) {
        return Failed(error);
    }
    options.camera.sensorType = arguments->sensorType;
    options.camera.chipId = arguments->chipId;
    options.camera.variant = arguments->variant;
    // As for `orcactl stream --fast`, fast mode speeds up the waits of the camera's start too.
    options.timeScale = arguments->timeScale != 0 ? arguments->timeScale
                        : options.fast            ? orcactl::kFastTimeScale
                                                  : 1;
    devhost::DeviceHost host;
    if (!host.Start(options, platform::SocketPath(), &error) || !platform::WritePidFile(&error)) {
        platform::ReleaseRunFolder();
        return Failed(error);
    }
    std::thread signals([&host, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        host.RequestStop();
    });
    std::clog << "orca-devhost: serving " << platform::SocketPath().string() << " (pid "
              << ::getpid() << ")" << std::endl;
    Tell("ready");
    host.Run();
    // A stop that came through the socket leaves the signal thread waiting: wake it.
    pthread_kill(signals.native_handle(), SIGHUP);
    signals.join();
    platform::ReleaseRunFolder();
    std::clog << "orca-devhost: stopped" << std::endl;
    return 0;
}
