// A client of the device host for the system tests, as a separate program would be one:
//   devhost_client SOCKET stream N   reads N frames (past those the driver drops) of 640 x 480
//   RGB24 and prints
//                                    "frames N bytes B distinct D" (D: distinct byte values
//                                    of the last frame)
//   devhost_client SOCKET hold       opens the video pin, runs it, keeps three reads waiting,
//                                    prints "holding" and waits to be killed
//   devhost_client SOCKET run        streams with three reads waiting until it is killed;
//                                    prints "streaming" once the first frame has arrived
//   devhost_client SOCKET replug     registers for device notifications and streams: prints
//                                    "streaming" after the first frame; when a read fails on
//                                    the removal of the camera, "the camera is gone: ..." with
//                                    what the old handles answer; then waits for the camera's
//                                    arrival, prints "arrived", streams 2 frames on a new open
//                                    (the old handles still open) and prints "frames 2 ..."
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel/status_text.h"
#include "platform/streamclass/ksmedia.h"
#include "platform/streamclass/remote/host_client.h"
#include "tools/host/camera_host.h"
#include "tools/orcactl/read_queue.h"

using namespace streamclass;

namespace {

int Failed(const std::string& what, NTSTATUS status) {
    std::printf("failed: %s: %s\n", what.c_str(), kernel::StatusText(status).c_str());
    return 1;
}

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The video pin of the camera's capture interface, running.
struct Stream {
    std::unique_ptr<KsFilter> filter;
    std::unique_ptr<KsPin> pin;
    ULONG size = 0;
    std::shared_ptr<std::uint8_t[]> buffer;
    KsReadResult result;
};

NTSTATUS Open(remote::HostClient& client, const std::string& path, Stream* stream,
              std::string* what) {
    *what = "open filter";
    NTSTATUS status = client.OpenFilter(path, &stream->filter);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    *what = "ranges";
    std::vector<std::vector<std::uint8_t>> ranges;
    status = stream->filter->PinDataRanges(0, &ranges);
    if (!NT_SUCCESS(status) || ranges.empty()) {
        return NT_SUCCESS(status) ? STATUS_NOT_FOUND : status;
    }
    KS_DATARANGE_VIDEO range;
    std::memcpy(&range, ranges[0].data(), sizeof range);
    const KS_DATAFORMAT_VIDEOINFOHEADER format = host::FormatOfRange(&range);
    *what = "open pin";
    status = stream->filter->OpenPin(0, &format.DataFormat, &stream->pin);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    *what = "run";
    stream->size = format.VideoInfoHeader.bmiHeader.biSizeImage;
    stream->buffer = remote::ReadBufferFor(*stream->pin, stream->size);
    return stream->pin->SetState(KSSTATE_RUN);
}

// One frame, past those the driver drops at the sensor's start (they complete cancelled);
// `*first` the status of the first read that did not deliver one.
NTSTATUS ReadFrame(Stream& stream, NTSTATUS* first = nullptr) {
    NTSTATUS status = STATUS_CANCELLED;
    for (int dropped = 0; dropped < 30; ++dropped) {
        status = stream.pin->Read(stream.buffer.get(), stream.size, 5000, &stream.result);
        if (first != nullptr && dropped == 0) {
            *first = status;
        }
        if (status != STATUS_CANCELLED || stream.result.dataUsed != 0) {
            return status;
        }
    }
    return status;
}

int StreamFrames(Stream& stream, int frames) {
    for (int read = 0; read < frames; ++read) {
        const NTSTATUS status = ReadFrame(stream);
        if (!NT_SUCCESS(status)) {
            return Failed("read " + std::to_string(read), status);
        }
    }
    const std::set<std::uint8_t> distinct(stream.buffer.get(),
                                          stream.buffer.get() + stream.result.dataUsed);
    std::printf("frames %d bytes %u distinct %zu\n", frames, stream.result.dataUsed,
                distinct.size());
    return 0;
}

// The device changes heard, for the thread that waits for them.
class Changes {
  public:
    void Add(const remote::DeviceChange& change) {
        {
            std::lock_guard lock(mutex_);
            heard_.push_back(change);
        }
        arrived_.notify_all();
    }
    // The next change of `kind` (of `path` when it is given) within `seconds`; false on time.
    bool Wait(remote::DeviceChange::Kind kind, const std::string& path, int seconds,
              remote::DeviceChange* change) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::seconds(seconds), [&] {
            while (!heard_.empty()) {
                *change = heard_.front();
                heard_.pop_front();
                if (change->kind == kind && (path.empty() || change->path == path)) {
                    return true;
                }
            }
            return false;
        });
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<remote::DeviceChange> heard_;
};

int Replug(remote::HostClient& client, const std::string& path) {
    Changes changes;
    std::unique_ptr<remote::DeviceNotification> notification;
    NTSTATUS status = client.RegisterDeviceNotification(
        KSCATEGORY_CAPTURE, [&](const remote::DeviceChange& change) { changes.Add(change); },
        &notification);
    if (!NT_SUCCESS(status)) {
        return Failed("register for device notifications", status);
    }
    Stream old;
    std::string what;
    status = Open(client, path, &old, &what);
    if (!NT_SUCCESS(status)) {
        return Failed(what, status);
    }
    status = ReadFrame(old);
    if (!NT_SUCCESS(status)) {
        return Failed("first read", status);
    }
    Say("streaming");
    unsigned frames = 1;
    NTSTATUS ended = STATUS_SUCCESS;
    while (NT_SUCCESS(status = ReadFrame(old, &ended))) {
        ++frames;
    }
    remote::DeviceChange change;
    if (!changes.Wait(remote::DeviceChange::Kind::kRemoval, path, 10, &change)) {
        return Failed("read " + std::to_string(frames) + " without a removal", status);
    }
    // The handles of the device that went fail, and fail cleanly, until they are closed.
    std::unique_ptr<KsPendingRead> late;
    const NTSTATUS lateRead = old.pin->BeginRead(old.buffer.get(), old.size, &late);
    const NTSTATUS state = old.pin->SetState(KSSTATE_STOP);
    Say("the camera is gone: the read after frame " + std::to_string(frames) + " ended with " +
        kernel::StatusText(ended) + "; a new read: " + kernel::StatusText(lateRead) +
        "; stop: " + kernel::StatusText(state));
    if (!changes.Wait(remote::DeviceChange::Kind::kArrival, "", 60, &change)) {
        return Failed("no arrival", STATUS_IO_TIMEOUT);
    }
    Say("arrived " + change.path);
    Stream again;
    status = Open(client, change.path, &again, &what);
    if (!NT_SUCCESS(status)) {
        return Failed(what + " after the arrival", status);
    }
    return StreamFrames(again, 2);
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
    const std::string mode = argv[2];
    if (mode == "replug") {
        return Replug(*client, interfaces[0].path);
    }
    Stream stream;
    std::string what;
    status = Open(*client, interfaces[0].path, &stream, &what);
    if (!NT_SUCCESS(status)) {
        return Failed(what, status);
    }
    if (mode == "hold") {
        std::vector<std::shared_ptr<std::uint8_t[]>> buffers;
        std::vector<std::unique_ptr<KsPendingRead>> reads(3);
        for (auto& read : reads) {
            buffers.push_back(remote::ReadBufferFor(*stream.pin, stream.size));
            status = stream.pin->BeginRead(buffers.back().get(), stream.size, &read);
            if (!NT_SUCCESS(status)) {
                return Failed("begin read", status);
            }
        }
        Say("holding");
        for (;;) {
            ::pause();
        }
    }
    if (mode == "run") {
        // Reads kept waiting side by side, as a capture graph keeps them: every frame finds one,
        // and with it the camera's button press its event, however slow this process runs.
        orcactl::ReadQueue reads(*stream.pin, stream.size, 3);
        status = reads.Start();
        for (int delivered = 0; NT_SUCCESS(status);) {
            status = reads.Next(5000, &stream.result);
            if (status == STATUS_CANCELLED) {
                status = STATUS_SUCCESS;  // a frame of the sensor's start, dropped
            } else if (NT_SUCCESS(status) && stream.result.dataUsed != 0 && delivered++ == 0) {
                Say("streaming");
            }
        }
        return Failed("read", status);
    }
    return StreamFrames(stream, argc > 3 ? std::atoi(argv[3]) : 1);
}
