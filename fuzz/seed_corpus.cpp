// Writes the seed corpora of two fuzz targets into the folder given as argument:
// - frame_path/: a few frames of each video format as the simulated camera sends them, in the
//   input layout of frame_path_fuzz (format byte, option byte, then the packets);
// - decode_jpeg/: progressive JPEG frames as libjpeg-turbo writes them, in the camera's sampling,
//   in the input layout of decode_jpeg_fuzz (option byte, then the frame).
// - host_session/: a client's connection in the input layout of host_session_fuzz: a greeting
//   and a filter, then a pin opened in 640 x 480 RGB24, run, memory shared, reads begun and
//   cancelled, the pin closed; a tuning record with its reply buffer, and the tools' camera
//   requests.
// Built and run with the fuzz targets, so that a fresh build directory has its seeds.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "driver/framework/video_formats.h"
#include "driver/sensor/property_sets.h"
#include "driver/sensor/tuning_record.h"
#include "platform/ipc/wire.h"
#include "platform/streamclass/remote/protocol.h"
#include "sim/packet_recorder.h"
#include "tools/host/camera_host.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr unsigned kPacketsPerShortTransfer = 4;

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file) {
        std::cerr << "fuzz_seeds: cannot write " << path << "\n";
        std::exit(1);
    }
}

// The value of register 0x07 that makes the camera send frames of `width` x `height` (sizes
// without a code of their own come as 640 x 480 frames).
std::uint8_t SizeRegister(LONG width, LONG height) {
    for (unsigned code = 0; code < 16; ++code) {
        const auto value = static_cast<std::uint8_t>(code << 4 | 0x05);
        const sim::FrameSize size = sim::FrameSizeOfCode(value);
        if (size.width == width && size.height == height) {
            return value;
        }
    }
    return 0x05;
}

// Sixteen frames of one format (capture start drops the first seven, the loops act in one frame of
// four), coarsely quantized to keep the inputs small, in transfers of four packets.
Bytes FramePathSeed(std::uint8_t formatByte, std::uint8_t optionByte, PictureSize size,
                    bool withHeader) {
    sim::RecordOptions options;
    options.frames = 16;
    options.quality = 24;
    options.sensorRegister = SizeRegister(size.width, size.height);
    options.withHeader = withHeader;
    options.alternateSetting = 2;
    Bytes input{formatByte, optionByte};
    unsigned n = 0;
    for (const sim::RecordedPacket& packet : sim::RecordPackets(options)) {
        const auto length = static_cast<std::uint16_t>(packet.bytes.size());
        input.push_back(static_cast<std::uint8_t>(length & 0xFF));
        input.push_back(static_cast<std::uint8_t>(length >> 8));
        // Short transfers: the small formats' frames then find their reads free again.
        const std::uint8_t endTransfer = ++n % kPacketsPerShortTransfer == 0 ? 2 : 0;
        input.push_back(static_cast<std::uint8_t>((packet.status == USBD_STATUS_SUCCESS ? 0 : 1) |
                                                  endTransfer));
        input.insert(input.end(), packet.bytes.begin(), packet.bytes.end());
    }
    return input;
}

// A progressive JPEG of smooth gradients, luma sampled 2 x 1 and chroma 1 x 1 as the camera
// samples.
Bytes ProgressiveJpeg(int width, int height, int quality) {
    std::vector<JSAMPLE> pixels(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            JSAMPLE* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            p[0] = static_cast<JSAMPLE>(x * 255 / width);
            p[1] = static_cast<JSAMPLE>(y * 255 / height);
            p[2] = static_cast<JSAMPLE>((x + y) * 127 / (width + height) + 64);
        }
    }
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&info, &out, &outSize);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    info.comp_info[0].h_samp_factor = 2;
    info.comp_info[0].v_samp_factor = 1;
    for (int c = 1; c < 3; ++c) {
        info.comp_info[c].h_samp_factor = 1;
        info.comp_info[c].v_samp_factor = 1;
    }
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = &pixels[static_cast<std::size_t>(info.next_scanline) * width * 3];
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    Bytes jpeg(out, out + outSize);
    jpeg_destroy_compress(&info);
    std::free(out);
    return jpeg;
}

// One message with its 2-byte length, as host_session_fuzz reads them.
void AddMessage(Bytes* input, const std::vector<std::uint8_t>& message) {
    input->push_back(static_cast<std::uint8_t>(message.size()));
    input->push_back(static_cast<std::uint8_t>(message.size() >> 8));
    input->insert(input->end(), message.begin(), message.end());
}

Bytes HostSessionSeed(bool read) {
    using namespace streamclass::remote;
    Bytes input{0x5A};  // greeted, the camera's filter open as handle 1
    const KS_DATAFORMAT_VIDEOINFOHEADER format = host::FormatOfRange(RgbRange(0, 0));
    AddMessage(&input, ipc::Writer(kPinDescription, 3).U32(1).U32(0).Message());
    AddMessage(&input, ipc::Writer(kPinDataRanges, 4).U32(1).U32(1).Message());
    AddMessage(&input,
               ipc::Writer(kOpenPin, 5).U32(1).U32(0).Bytes(&format, sizeof format).Message());
    if (read) {
        AddMessage(&input, ipc::Writer(kSetState, 6).U32(2).U32(KSSTATE_RUN).Message());
        AddMessage(&input, ipc::Writer(kShareMemory, 7).U32(2).U64(1 << 20).Message());
        AddMessage(&input,
                   ipc::Writer(kBeginRead, 8).U32(2).U32(0).U64(0).U32(921600).U32(1).Message());
        AddMessage(&input, ipc::Writer(kCancelRead, 9).U32(2).U32(1).Message());
    }
    AddMessage(&input, ipc::Writer(kCloseHandle, 10).U32(2).Message());
    return input;
}

// The tuning record's reply buffer (the host puts its own in place of the address), then each
// of the tools' camera requests.
Bytes HostCameraSeed() {
    using namespace streamclass::remote;
    Bytes input{0x5A};
    const KSPROPERTY tune{PROPSETID_CameraExtension, kItemTuning, KSPROPERTY_TYPE_SET};
    std::uint8_t reply[32];
    const TuningRecord record{48, 0, sizeof reply, reply};
    ipc::Writer property(kProperty, 3);
    property.U32(1);
    streamclass::remote::Write(property, tune);
    property.Bytes(nullptr, 0).Bytes(&record, sizeof record);
    AddMessage(&input, property.Message());
    const std::vector<std::uint8_t> requests[] = {
        ipc::Writer(1, 0).Message(),                                 // facts
        ipc::Writer(2, 0).U8(0x06).U8(1).U8(0).Message(),            // register read
        ipc::Writer(3, 0).U32(4).U8(1).U32(9).Message(),             // setting set
        ipc::Writer(4, 0).Message(),                                 // loops
    };
    std::uint32_t number = 4;
    for (const std::vector<std::uint8_t>& request : requests) {
        AddMessage(&input, ipc::Writer(kHostCamera, number++).Bytes(request).Message());
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_seeds FOLDER\n";
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::filesystem::path framePath = root / "frame_path";
    const std::filesystem::path decode = root / "decode_jpeg";
    std::filesystem::create_directories(framePath);
    std::filesystem::create_directories(decode);
    const std::filesystem::path session = root / "host_session";
    std::filesystem::create_directories(session);
    WriteFile(session / "open-pin", HostSessionSeed(false));
    WriteFile(session / "open-run-read-cancel", HostSessionSeed(true));
    WriteFile(session / "tune-and-camera-requests", HostCameraSeed());

    // Each RGB24 size (CIF and QCIF both made from 640 x 480 frames and decoded at their own
    // size), then the MJPG sizes, whose frames come without a header.
    constexpr std::uint8_t kFromVga = 0x04;
    std::uint8_t formatByte = 0;
    for (const PictureSize size : kRgbSizes) {
        const std::string name =
            "rgb24-" + std::to_string(size.width) + "x" + std::to_string(size.height);
        WriteFile(framePath / name, FramePathSeed(formatByte, 2, size, true));
        if (size.width == 352 || size.width == 176) {
            WriteFile(framePath / (name + "-from-vga"),
                      FramePathSeed(formatByte, 2 | kFromVga, PictureSize{640, 480}, true));
        }
        ++formatByte;
    }
    for (const PictureSize size : kMjpgSizes) {
        WriteFile(
            framePath / ("mjpg-" + std::to_string(size.width) + "x" + std::to_string(size.height)),
            FramePathSeed(formatByte++, 2, size, false));
    }

    // decode_jpeg_fuzz's option byte: bits 3 and up choose the destination (0: 640 x 480,
    // 1: 160 x 120, 2: 176 x 144), bit 2 the merged upsampling.
    struct Progressive {
        const char* name;
        int width;
        int height;
        std::uint8_t options;
    };
    const Progressive frames[] = {
        {"progressive-640x480", 640, 480, 0x00},
        {"progressive-160x120", 160, 120, 0x08},
        {"progressive-176x144-merged", 176, 144, 0x10 | 0x04},
        {"progressive-160x120-too-large-for-64x48", 160, 120, 0x18},
    };
    for (const Progressive& frame : frames) {
        Bytes input{frame.options};
        const Bytes jpeg = ProgressiveJpeg(frame.width, frame.height, 85);
        input.insert(input.end(), jpeg.begin(), jpeg.end());
        WriteFile(decode / frame.name, input);
    }
    return 0;
}
