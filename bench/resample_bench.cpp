// The resamplers against a memcpy of their output size, measured in the same run. After Google
// Benchmark's table each ratio is printed on a line of its own ("ratio resample_cif 1.23").
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/pipeline/resample.h"

namespace {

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

BENCHMARK(Memcpy)
    ->Arg(kCifPictureBytes)
    ->Arg(kQcifPictureBytes)
    ->Arg(kSvgaPictureBytes)
    ->Arg(kDoubleVgaPictureBytes);
BENCHMARK(DownscaleBench<DownscaleVgaToCif, kCifPictureBytes>)->Name("resample_cif");
BENCHMARK(DownscaleBench<DownscaleVgaToQcif, kQcifPictureBytes>)->Name("resample_qcif");
BENCHMARK(UpscaleBench<UpscaleVgaToSvga, kSvgaPictureBytes>)->Name("resample_800x600");
BENCHMARK(UpscaleBench<DoubleVga, kDoubleVgaPictureBytes>)->Name("resample_1280x960");

// Keeps each run's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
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
    const std::pair<const char*, ULONG> ratios[] = {{"resample_cif", kCifPictureBytes},
                                                    {"resample_qcif", kQcifPictureBytes},
                                                    {"resample_800x600", kSvgaPictureBytes},
                                                    {"resample_1280x960", kDoubleVgaPictureBytes}};
    for (const auto& [name, size] : ratios) {
        const auto resample = reporter.times.find(name);
        const auto copy = reporter.times.find("Memcpy/" + std::to_string(size));
        if (resample != reporter.times.end() && copy != reporter.times.end() && copy->second > 0) {
            std::printf("ratio %s %.2f\n", name, resample->second / copy->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
