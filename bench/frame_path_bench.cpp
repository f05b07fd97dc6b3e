// The frame path and the resamplers, each against a reference measured in the same run:
// - frame_path: what the driver spends on one delivered 640 x 480 RGB24 frame (the packet walk
//   with frame assembly, the decode, the conversion, and the white balance as it runs in mode 2:
//   block statistics and decision in one frame of four, gain steps and gain writes), fed with
//   recorded packets of the simulated camera, against a bare libjpeg-turbo decode of the same
//   JPEG frame to BGR;
// - resample_*: each resampler against a memcpy of its output size, in alternation (the table's
//   resample_* and Memcpy rows are for reading; the ratios come from the paired rounds);
// - resample_qcif_floor: the least a QCIF downscale can cost, against the same memcpy (see
//   QcifFloor).
// After Google Benchmark's table each ratio is printed on a line of its own
// ("ratio frame_path 1.04", "ratio resample_cif 1.23").
#include <benchmark/benchmark.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/paired_ratio.h"
#include "driver/camera/camera_callbacks.h"
#include "driver/framework/stream_channel.h"
#include "driver/pipeline/jpeg_decode.h"
#include "driver/pipeline/resample.h"
#include "driver/pipeline/white_balance.h"
#include "driver/pipeline/white_balance_internal.h"
#include "platform/kernel/kernel.h"
#include "sim/packet_recorder.h"
#include "tools/host/frame_path_rig.h"

namespace {

// ---- the frame path ---------------------------------------------------------------------------

// Frames in one pass over the recording; even, so that the toggle bit goes on alternating when
// the recording starts over.
constexpr std::uint32_t kRecordedFrames = 8;
constexpr ULONG kPacketSize = 1024;  // alternate setting 2
constexpr ULONG kRawFrameBytes = kVgaPictureBytes;

sim::RecordOptions Recording(std::uint32_t frames) {
    sim::RecordOptions options;
    options.frames = frames;
    options.alternateSetting = 2;
    options.framePeriod = 0;
    return options;
}

// The JPEG stream of the recording's first frame: the payloads of its data packets.
std::vector<UCHAR> FirstFrame(const std::vector<sim::RecordedPacket>& packets) {
    std::vector<UCHAR> frame;
    for (const auto& packet : packets) {
        if (packet.bytes.size() >= 2 && packet.bytes[0] == 0x02) {
            frame.insert(frame.end(), packet.bytes.begin() + 2, packet.bytes.end());
        } else if (packet.bytes.size() >= 2 && packet.bytes[0] == 0x5A) {
            break;  // the status packet ends the frame
        }
    }
    return frame;
}

// The transfers the bus would complete, 32 packets each, as the driver's URBs describe them.
struct RecordedTransfer {
    std::vector<UCHAR> data;
    std::vector<USBD_ISO_PACKET_DESCRIPTOR> packets;
};

std::vector<RecordedTransfer> Transfers(const std::vector<sim::RecordedPacket>& packets) {
    std::vector<RecordedTransfer> transfers;
    for (std::size_t first = 0; first < packets.size(); first += kPacketsPerTransfer) {
        RecordedTransfer transfer;
        transfer.data.assign(kPacketsPerTransfer * kPacketSize, 0);
        for (std::size_t i = first; i < packets.size() && i < first + kPacketsPerTransfer; ++i) {
            USBD_ISO_PACKET_DESCRIPTOR descriptor{};
            descriptor.Offset = static_cast<ULONG>((i - first) * kPacketSize);
            descriptor.Length = static_cast<ULONG>(packets[i].bytes.size());
            descriptor.Status = packets[i].status;
            std::memcpy(transfer.data.data() + descriptor.Offset, packets[i].bytes.data(),
                        packets[i].bytes.size());
            transfer.packets.push_back(descriptor);
        }
        transfers.push_back(std::move(transfer));
    }
    return transfers;
}

// A bus that answers every vendor request at once, as if the camera were infinitely fast:
// register reads give 32 (a white-balance gain of 1.0). The white balance reads the gains back
// and writes new ones; their cost on the bus is not the driver's.
NTSTATUS InstantBusDispatch(DEVICE_OBJECT* /*deviceObject*/, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    URB* urb = static_cast<URB*>(stack->Parameters.Others.Argument1);
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST& vendor = urb->UrbControlVendorClassRequest;
    if ((vendor.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0 &&
        vendor.TransferBuffer != nullptr) {
        std::memset(vendor.TransferBuffer, 32, vendor.TransferBufferLength);
    }
    urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Daylight, reddish and bluish light and a dim class, so that the estimator has work to do.
constexpr LONG kBenchClasses[4][14] = {
    {14, 25, 14, 25, 100},
    {14, 25, 41, 80, 100},
    {26, 40, 26, 40, 100},
    {41, 80, 14, 25, 100},
};

// One device with its video stream open and reads waiting, without a port: the completed
// transfers go through the frame-path rig as the completion routine and the processing thread
// hand them on.
class FramePath {
  public:
    explicit FramePath(bool driverBalances = true)
        : extension_(std::make_unique<DeviceExtension>()) {
        std::memset(static_cast<void*>(extension_.get()), 0, sizeof(DeviceExtension));
        FrameworkDevice* device = &extension_->framework;
        device->callbacks = CameraCallbackTable;
        KeInitializeSpinLock(&device->packetLock);
        InitializeListHead(&device->frameQueue);
        KeInitializeSpinLock(&device->frameQueueLock);
        KeInitializeSemaphore(&device->frameSemaphore, 0, 0x7FFFFFFF);

        KeInitializeSemaphore(&device->urbLock, 1, 1);
        busDriver_.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = InstantBusDispatch;
        bus_.DriverObject = &busDriver_;
        bus_.StackSize = 1;
        device->busDevice = &bus_;

        CameraContext* camera = &extension_->camera;
        camera->outputKind = kOutputRgb24;
        camera->formatIndex = 0;
        // The driver balances (mode 2) with the permission of register 0x80's copy.
        InitializeWhiteBalance(camera, false);
        LoadIlluminantClasses(camera->whiteBalance, kBenchClasses);
        camera->whiteBalance.state = 2;
        camera->whiteBalance.mode = driverBalances ? 2 : 1;
        SetWhiteBalancePermission(camera, true);

        // Several reads wait, as a client's allocator keeps them queued: a frame that starts in
        // the transfer that finished the previous one finds its read.
        rig_ = std::make_unique<host::FramePathRig>(device, kRawFrameBytes, kVgaPictureBytes);
    }

    // Walks one completed transfer; returns the frames it finished, each processed into the
    // client's picture.
    unsigned Complete(RecordedTransfer& recorded) {
        unsigned frames = 0;
        for (const auto& delivered : rig_->Complete(recorded.data.data(), recorded.packets)) {
            frames += NT_SUCCESS(delivered.status) && delivered.bytes == kVgaPictureBytes ? 1 : 0;
        }
        return frames;
    }

    // A statistics pass leaves the number of blocks it measured.
    bool StatisticsRan() const { return extension_->camera.whiteBalance.measuredBlocks != 0; }

  private:
    std::unique_ptr<DeviceExtension> extension_;
    DRIVER_OBJECT busDriver_{};
    DEVICE_OBJECT bus_{};
    std::unique_ptr<host::FramePathRig> rig_;
};

void RunFramePath(benchmark::State& state, bool driverBalances) {
    std::vector<RecordedTransfer> transfers =
        Transfers(sim::RecordPackets(Recording(kRecordedFrames)));
    FramePath path(driverBalances);
    for (auto& transfer : transfers) {
        path.Complete(transfer);  // the first pass fills the pipeline
    }
    unsigned frames = 0;
    for (auto _ : state) {
        for (auto& transfer : transfers) {
            frames += path.Complete(transfer);
        }
    }
    if (frames != state.iterations() * kRecordedFrames) {
        state.SkipWithError("the driver did not deliver every recorded frame");
    }
    if (driverBalances && !path.StatisticsRan()) {
        state.SkipWithError("the white-balance statistics never ran");
    }
    state.SetItemsProcessed(frames);
    state.counters["frames_per_pass"] = kRecordedFrames;
}

void FramePathBench(benchmark::State& state) {
    RunFramePath(state, true);
}

// The same path while the bridge balances (mode 1): what the white balance adds is the difference.
void FramePathBridgeBalanceBench(benchmark::State& state) {
    RunFramePath(state, false);
}

// The reference: libjpeg-turbo decoding the same frame to BGR with the driver's settings, rows
// top-down into a plain buffer, nothing else.
void BareDecodeBench(benchmark::State& state) {
    const std::vector<UCHAR> frame = FirstFrame(sim::RecordPackets(Recording(1)));
    std::vector<UCHAR> picture(kVgaPictureBytes);
    for (auto _ : state) {
        jpeg_decompress_struct info;
        jpeg_error_mgr errors;
        info.err = jpeg_std_error(&errors);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, frame.data(), static_cast<unsigned long>(frame.size()));
        jpeg_read_header(&info, TRUE);
        info.out_color_space = JCS_EXT_BGR;
        info.dct_method = JDCT_IFAST;
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height) {
            JSAMPROW row = picture.data() + info.output_scanline * info.output_width * 3;
            jpeg_read_scanlines(&info, &row, 1);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        benchmark::ClobberMemory();
    }
}

// ---- the resamplers -----------------------------------------------------------------------------

std::vector<UCHAR> Picture(size_t size) {
    std::vector<UCHAR> picture(size);
    for (size_t i = 0; i < size; ++i) {
        picture[i] = static_cast<UCHAR>(i * 31 + (i >> 11));
    }
    return picture;
}

void Memcpy(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    const std::vector<UCHAR> source = Picture(size);
    std::vector<UCHAR> destination(size);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), size);
        benchmark::ClobberMemory();
    }
}

template <bool (*Downscale)(const UCHAR*, UCHAR*, ULONG), ULONG kSize>
void DownscaleBench(benchmark::State& state) {
    const std::vector<UCHAR> vga = Picture(kVgaPictureBytes);
    std::vector<UCHAR> destination(kSize);
    for (auto _ : state) {
        Downscale(vga.data(), destination.data(), kSize);
        benchmark::ClobberMemory();
    }
}

// In place: each round starts from the decoded picture, as a frame does. The refill is timed
// apart and subtracted, since the decode writes it in the real path.
template <bool (*Upscale)(UCHAR*, ULONG), ULONG kSize>
void UpscaleBench(benchmark::State& state) {
    const std::vector<UCHAR> vga = Picture(kVgaPictureBytes);
    std::vector<UCHAR> buffer(kSize);
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(buffer.data(), vga.data(), kVgaPictureBytes);
        state.ResumeTiming();
        Upscale(buffer.data(), kSize);
        benchmark::ClobberMemory();
    }
}

// The ratio of a resampler to a memcpy of its output size, measured in alternation (see
// paired_ratio.h). `prepare` runs untimed before each resampling.
template <typename Prepare, typename Resample>
double PairedRatio(size_t outputBytes, Prepare prepare, Resample resample) {
    const std::vector<UCHAR> source = Picture(outputBytes);
    std::vector<UCHAR> copy(outputBytes);
    return bench::PairedRatio([&] { std::memcpy(copy.data(), source.data(), outputBytes); },
                              prepare, resample, {.warmUp = 20, .rounds = 401});
}

template <bool (*Downscale)(const UCHAR*, UCHAR*, ULONG), ULONG kSize>
double DownscaleRatio() {
    const std::vector<UCHAR> vga = Picture(kVgaPictureBytes);
    std::vector<UCHAR> destination(kSize);
    return PairedRatio(
        kSize, [] {}, [&] { Downscale(vga.data(), destination.data(), kSize); });
}

// QCIF keeps 3 of each 10 columns, and the kept pixels lie in every cache line of a kept row's
// span: a downscale must bring in 3.4 times the bytes a memcpy of its output reads. This reads one
// word of each of those cache lines and stores the output rows, and nothing else.
double QcifFloor() {
    constexpr size_t kStride = kVgaWidth * 3;
    constexpr size_t kSpanStart = 27 * 3;
    constexpr size_t kSpanBytes = 585 * 3;
    constexpr size_t kOutRow = 176 * 3;
    const std::vector<UCHAR> vga = Picture(kVgaPictureBytes);
    const std::vector<UCHAR> outRow = Picture(kOutRow);
    std::vector<UCHAR> destination(kQcifPictureBytes);
    return PairedRatio(
        kQcifPictureBytes, [] {},
        [&] {
            UCHAR* out = destination.data();
            for (size_t r = 0; r < kVgaHeight; ++r) {
                if (r % 10 != 0 && r % 10 != 4 && r % 10 != 8) {
                    continue;
                }
                std::uint64_t lines = 0;
                for (size_t o = kSpanStart; o < kSpanStart + kSpanBytes; o += 64) {
                    std::uint64_t word;
                    std::memcpy(&word, vga.data() + r * kStride + o, sizeof(word));
                    lines ^= word;
                }
                std::memcpy(out, outRow.data(), kOutRow);
                std::memcpy(out, &lines, sizeof(lines));
                out += kOutRow;
            }
        });
}

template <bool (*Upscale)(UCHAR*, ULONG), ULONG kSize>
double UpscaleRatio() {
    const std::vector<UCHAR> vga = Picture(kVgaPictureBytes);
    std::vector<UCHAR> buffer(kSize);
    return PairedRatio(
        kSize, [&] { std::memcpy(buffer.data(), vga.data(), kVgaPictureBytes); },
        [&] { Upscale(buffer.data(), kSize); });
}

// An iteration of frame_path is one pass over the recording (kRecordedFrames frames); one of
// bare_decode is one frame.
BENCHMARK(FramePathBench)->Name("frame_path");
BENCHMARK(FramePathBridgeBalanceBench)->Name("frame_path_bridge_balance");
BENCHMARK(BareDecodeBench)->Name("bare_decode");

// The copies and the resamplers take tens of microseconds, where a busy neighbour or a change of
// clock speed moves one run by half: each is run five times and compared by its median.
constexpr int kRepetitions = 5;

BENCHMARK(Memcpy)
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly()
    ->Arg(kCifPictureBytes)
    ->Arg(kQcifPictureBytes)
    ->Arg(kSvgaPictureBytes)
    ->Arg(kDoubleVgaPictureBytes);
BENCHMARK(DownscaleBench<DownscaleVgaToCif, kCifPictureBytes>)
    ->Name("resample_cif")
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly();
BENCHMARK(DownscaleBench<DownscaleVgaToQcif, kQcifPictureBytes>)
    ->Name("resample_qcif")
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly();
BENCHMARK(UpscaleBench<UpscaleVgaToSvga, kSvgaPictureBytes>)
    ->Name("resample_800x600")
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly();
BENCHMARK(UpscaleBench<DoubleVga, kDoubleVgaPictureBytes>)
    ->Name("resample_1280x960")
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly();

// Keeps each benchmark's time per iteration for the ratios: the median of its repetitions when
// it has them. Colours only on a terminal, as Google Benchmark's own reporter does: in a log or a
// pipe the colour codes would stick to the start of the ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median") {
                // The name without the "/repeats:N" the repetitions add.
                const std::string& args = run.run_name.args;
                times[run.run_name.function_name + (args.empty() ? "" : "/" + args)] =
                    run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto path = reporter.times.find("frame_path");
    const auto bare = reporter.times.find("bare_decode");
    if (path != reporter.times.end() && bare != reporter.times.end() && path->second > 0 &&
        bare->second > 0) {
        std::printf("ratio frame_path %.2f\n", path->second / kRecordedFrames / bare->second);
    }
    const auto bridge = reporter.times.find("frame_path_bridge_balance");
    if (path != reporter.times.end() && bridge != reporter.times.end() && bridge->second > 0) {
        std::printf("ratio white_balance %.3f\n", path->second / bridge->second);
    }
    // The resamplers' ratios come from alternating measurements (PairedRatio), not from the
    // table above.
    std::printf("ratio resample_cif %.2f\n", DownscaleRatio<DownscaleVgaToCif, kCifPictureBytes>());
    std::printf("ratio resample_qcif %.2f\n",
                DownscaleRatio<DownscaleVgaToQcif, kQcifPictureBytes>());
    std::printf("ratio resample_qcif_floor %.2f\n", QcifFloor());
    std::printf("ratio resample_800x600 %.2f\n",
                UpscaleRatio<UpscaleVgaToSvga, kSvgaPictureBytes>());
    std::printf("ratio resample_1280x960 %.2f\n",
                UpscaleRatio<DoubleVga, kDoubleVgaPictureBytes>());
    benchmark::Shutdown();
    return 0;
}
