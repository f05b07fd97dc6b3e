// The whole frame path on a started device: the packets of completed isochronous transfers go
// through the packet walk (frame assembly, the copy into the raw buffers), and every finished
// frame through ProcessRawFrame into the client's picture: the sensor module's frame step and the
// exposure loop, the decode, the resamplers, and the driver's white balance (mode 2 with
// illuminant classes: statistics, estimator, gain steps). The device is the simulated OV7670
// camera, installed and started once per process in a temporary system root; each input opens
// one of the stream's formats and starts capture afresh, so the loops start over as at every
// capture start (what the camera itself keeps, such as its gain registers, carries over as it does
// from one capture to the next).
//
// Input: byte 0 chooses the format (the video pin's RGB24 sizes, then its MJPG sizes); byte 1
// bits 0-1 the reads waiting (1 to 3), bit 2 makes 352 x 288 and 176 x 144 from 640 x 480 frames,
// bit 3 the decoder's merged upsampling. Then packets, each
//   length (2 bytes, little-endian, at most 1024), control byte, `length` bytes;
// control bit 0: the bus reports an error for the packet, bit 1: the transfer ends after it (it
// also ends after 32 packets). Nothing may touch memory outside the packets, the raw buffers and
// the picture (AddressSanitizer), nor report more bytes than the picture holds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/camera/camera_callbacks.h"
#include "driver/camera/camera_registers.h"
#include "driver/framework/register_access.h"
#include "driver/framework/video_formats.h"
#include "driver/pipeline/jpeg_decode.h"
#include "platform/kernel/clock.h"
#include "platform/registry/winreg.h"
#include "tests/support/temp_root.h"
#include "tools/host/camera_host.h"
#include "tools/host/frame_path_rig.h"

namespace {

constexpr ULONG kSlotBytes = 1024;  // alternate setting 2's packet size
constexpr UCHAR kControlBusError = 0x01;
constexpr UCHAR kControlEndTransfer = 0x02;

// Daylight, reddish and bluish light, as a user's configuration gives them (the loops test's).
constexpr std::int32_t kClasses[4][14] = {
    {0, 0, 0, 0, 0},
    {18, 25, 54, 75, 30},
    {27, 37, 27, 37, 30},
    {38, 48, 31, 42, 30},
};

void InstallIlluminantClasses() {
    HKEY key = nullptr;
    if (RegOpenKey(HKEY_LOCAL_MACHINE,
                   "SYSTEM\\CurrentControlSet\\Control\\Class\\"
                   "{6BDD1FC6-810F-11D0-BEC7-08002BE2092F}\\0000\\DefaultConfig\\OV7670",
                   &key) != ERROR_SUCCESS) {
        std::abort();
    }
    for (int n = 0; n < 4; ++n) {
        const std::string name = "KVNTTemp" + std::to_string(n);
        RegSetValueEx(key, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(kClasses[n]),
                      sizeof(kClasses[n]));
    }
    RegCloseKey(key);
}

// The camera installed in a system root of its own, its driver started with the classes in its
// configuration. Kept for the whole run; the root is removed at exit.
class StartedCamera {
  public:
    StartedCamera() {
        host_ = std::make_unique<host::CameraHost>();
        host_->Bus().SetControlCompletion(usb::ControlCompletion::Immediate);
        if (!NT_SUCCESS(host_->Plug())) {
            std::abort();
        }
        InstallIlluminantClasses();
        if (!NT_SUCCESS(host_->Start())) {
            std::abort();
        }
        // The classes configured, the driver balances: the statistics and the estimator run.
        if (host_->Context()->whiteBalance.mode != 2) {
            std::fprintf(stderr, "frame_path_fuzz: the driver's white balance is off\n");
            std::abort();
        }
    }

    CameraContext* Context() { return host_->Context(); }
    FrameworkDevice* Device() { return FrameworkOf(host_->Context()); }

  private:
    // Made before the camera, whose registry it holds, and removed after it.
    testing_support::TempRoot root_;
    std::unique_ptr<host::CameraHost> host_;
};

// The sensor's start-up waits are the same at any clock speed; here they need not take real time.
StartedCamera& Camera() {
    static kernel::clock::ScopedTimeScale fast(1000);
    static StartedCamera camera;
    return camera;
}

// The stream open and running in `format` for one input, as the camera's open of the video
// stream and the framework's start of its resources leave it (without the port, the transfers and
// the processing thread); capture stops and the bandwidth goes at the end of it.
class RunningStream {
  public:
    RunningStream(StartedCamera& camera, const KS_DATAFORMAT_VIDEOINFOHEADER& format)
        : context_(camera.Context()), device_(camera.Device()) {
        if (context_->savedInterface != nullptr) {
            context_->savedInterface->AlternateSetting =
                FirstAlternateSetting(format.VideoInfoHeader.bmiHeader.biWidth);
        }
        UCHAR header = 0;
        context_->addHeader = NT_SUCCESS(RegisterAccess(context_, 0, kRegHeaderControl, &header, 1))
                                  ? (header & 1)
                                  : 0;
        context_->frameToggle = 0;
        context_->frameSequence = 0;
        context_->openFormat = format;
        ApplyVideoFormat(context_, &context_->openFormat);
        allocated_ = NT_SUCCESS(device_->callbacks.AllocateBandwidth(
            device_->busDevice, context_, &rawFrameBytes_, &context_->openFormat, kVideoStream));
        started_ = allocated_ && NT_SUCCESS(device_->callbacks.StartCapture(
                                     device_->busDevice, context_, kVideoStream));
    }
    ~RunningStream() {
        if (started_) {
            device_->callbacks.StopCapture(device_->busDevice, context_, kVideoStream);
        }
        if (allocated_) {
            device_->callbacks.FreeBandwidth(device_->busDevice, context_, kVideoStream);
        }
    }
    RunningStream(const RunningStream&) = delete;
    RunningStream& operator=(const RunningStream&) = delete;

    bool Running() const { return started_; }
    ULONG RawFrameBytes() const { return rawFrameBytes_; }

  private:
    CameraContext* context_;
    FrameworkDevice* device_;
    ULONG rawFrameBytes_ = 0;
    bool allocated_ = false;
    bool started_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    StartedCamera& camera = Camera();
    const std::size_t formats = std::size(kRgbSizes) + std::size(kMjpgSizes);
    const ULONG entry = data[0] % formats;
    const KS_DATARANGE_VIDEO* range = entry < std::size(kRgbSizes)
                                          ? RgbRange(kVideoStream, entry)
                                          : MjpgRange(kVideoStream, entry - std::size(kRgbSizes));
    const KS_DATAFORMAT_VIDEOINFOHEADER format = host::FormatOfRange(range);
    const ULONG pictureBytes = format.VideoInfoHeader.bmiHeader.biSizeImage;
    const std::size_t reads = 1 + (data[1] & 3) % 3;
    CameraContext* context = camera.Context();
    const UCHAR scaleFlag = context->config.VGATOCIFQCIFFlag;
    const ULONG jpegFlag = context->config.nJpegFlag;
    context->config.VGATOCIFQCIFFlag = (data[1] & 4) != 0 ? 1 : 0;
    context->config.nJpegFlag = (data[1] & 8) != 0 ? (jpegFlag | kDecodeMergedUpsampling)
                                                   : (jpegFlag & ~kDecodeMergedUpsampling);
    data += 2;
    size -= 2;
    {
        RunningStream stream(camera, format);
        if (stream.Running()) {
            host::FramePathRig rig(camera.Device(), stream.RawFrameBytes(), pictureBytes, reads);
            std::vector<UCHAR> buffer(kPacketsPerTransfer * kSlotBytes);
            std::vector<USBD_ISO_PACKET_DESCRIPTOR> packets;
            while (size >= 3) {
                const ULONG length = std::min<std::size_t>(
                    {static_cast<std::size_t>(data[0] | (data[1] << 8)), kSlotBytes, size - 3});
                const UCHAR control = data[2];
                USBD_ISO_PACKET_DESCRIPTOR packet{};
                packet.Offset = static_cast<ULONG>(packets.size()) * kSlotBytes;
                packet.Length = length;
                packet.Status = (control & kControlBusError) != 0 ? USBD_STATUS_STALL_PID : 0;
                std::memcpy(buffer.data() + packet.Offset, data + 3, length);
                packets.push_back(packet);
                data += 3 + length;
                size -= 3 + length;
                const bool last = size < 3;
                if ((control & kControlEndTransfer) != 0 || packets.size() == kPacketsPerTransfer ||
                    last) {
                    for (const auto& delivered : rig.Complete(buffer.data(), packets)) {
                        if (NT_SUCCESS(delivered.status) ? delivered.bytes > pictureBytes
                                                         : delivered.bytes != 0) {
                            __builtin_trap();
                        }
                    }
                    packets.clear();
                }
            }
        }
    }
    context->config.VGATOCIFQCIFFlag = scaleFlag;
    context->config.nJpegFlag = jpegFlag;
    return 0;
}
