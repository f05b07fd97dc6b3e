// A client of the device host for the system tests, as a separate program would be one:
//   devhost_client SOCKET stream N   reads N frames (past those the driver drops) of 640 x 480
//   RGB24 and prints
//                                    "frames N bytes B distinct D" (D: distinct byte values
//                                    of the last frame)
//   devhost_client SOCKET hold       opens the video pin, runs it, keeps three reads waiting,
//                                    prints "holding" and waits to be killed
//   devhost_client SOCKET run        streams until it is killed; prints "streaming" once the
//                                    first frame has arrived
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/status_text.h"
#include "platform/streamclass/ksmedia.h"
#include "platform/streamclass/remote/host_client.h"
#include "tools/host/camera_host.h"

using namespace streamclass;

namespace {

int Failed(const std::string& what, NTSTATUS status) {
    std::printf("failed: %s: %s\n", what.c_str(), kernel::StatusText(status).c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return 2;
    }
    std::unique_ptr<remote::HostClient> client;
    NTSTATUS status = remote::HostClient::Connect(argv[1], &client);
    if (!NT_SUCCESS(status)) {
        return Failed("connect", status);
    }
    std::vector<remote::InterfaceEntry> interfaces;
    status = client->ListInterfaces(KSCATEGORY_CAPTURE, &interfaces);
    if (!NT_SUCCESS(status) || interfaces.empty()) {
        return Failed("no capture interface", status);
    }
    std::unique_ptr<KsFilter> filter;
    status = client->OpenFilter(interfaces[0].path, &filter);
    if (!NT_SUCCESS(status)) {
        return Failed("open filter", status);
    }
    std::vector<std::vector<std::uint8_t>> ranges;
    status = filter->PinDataRanges(0, &ranges);
    if (!NT_SUCCESS(status) || ranges.empty()) {
        return Failed("ranges", status);
    }
    KS_DATARANGE_VIDEO range;
    std::memcpy(&range, ranges[0].data(), sizeof range);
    const KS_DATAFORMAT_VIDEOINFOHEADER format = host::FormatOfRange(&range);
    std::unique_ptr<KsPin> pin;
    status = filter->OpenPin(0, &format.DataFormat, &pin);
    if (!NT_SUCCESS(status)) {
        return Failed("open pin", status);
    }
    status = pin->SetState(KSSTATE_RUN);
    if (!NT_SUCCESS(status)) {
        return Failed("run", status);
    }
    const ULONG size = format.VideoInfoHeader.bmiHeader.biSizeImage;
    const std::string mode = argv[2];
    if (mode == "hold") {
        std::vector<std::shared_ptr<std::uint8_t[]>> buffers;
        std::vector<std::unique_ptr<KsPendingRead>> reads(3);
        for (auto& read : reads) {
            buffers.push_back(remote::ReadBufferFor(*pin, size));
            status = pin->BeginRead(buffers.back().get(), size, &read);
            if (!NT_SUCCESS(status)) {
                return Failed("begin read", status);
            }
        }
        std::printf("holding\n");
        std::fflush(stdout);
        for (;;) {
            ::pause();
        }
    }
    const bool endless = mode == "run";
    const int frames = argc > 3 ? std::atoi(argv[3]) : 1;
    std::shared_ptr<std::uint8_t[]> buffer = remote::ReadBufferFor(*pin, size);
    KsReadResult result;
    int read = 0;
    // The driver drops the frames of the sensor's start: they complete cancelled.
    for (int dropped = 0; endless || read < frames;) {
        status = pin->Read(buffer.get(), size, 5000, &result);
        if (status == STATUS_CANCELLED && result.dataUsed == 0 && ++dropped < 30) {
            continue;
        }
        if (!NT_SUCCESS(status)) {
            return Failed("read " + std::to_string(read), status);
        }
        if (++read == 1 && endless) {
            std::printf("streaming\n");
            std::fflush(stdout);
        }
    }
    const std::set<std::uint8_t> distinct(buffer.get(), buffer.get() + result.dataUsed);
    std::printf("frames %d bytes %u distinct %zu\n", read, result.dataUsed, distinct.size());
    return 0;
}
