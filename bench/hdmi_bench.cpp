// The four HDMI painters on the emulated fb1 (1920 x 1080, 32 bpp) against a
// memset of one frame in the same run: the ratios are what count. Goal: the
// colour and grey ramps within 2x of the memset; white and the bars are
// reported as ratios only.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_kit.h"
#include "hdmi_msm/hdmi_msm.h"
#include "screenconf/screenconf.h"

namespace {

constexpr size_t FRAME = 1920u * 1080u * 4u;
screenconf cfg = {"", "/dev/graphics/fb", "mdssfb_70000", 1, 1, 0};
std::vector<uint8_t> a(FRAME);

void BM_memset_frame(benchmark::State& s)
{
    uint8_t v = 0;
    for (auto _ : s) {
        std::memset(a.data(), ++v, FRAME);
        benchmark::ClobberMemory();
    }
}
void BM_colour_ramp(benchmark::State& s)
{
    for (auto _ : s)
        set_display_pattern();
}
void BM_grey_ramp(benchmark::State& s)
{
    for (auto _ : s)
        set_display_gray_ramp_pattern();
}
void BM_all_white(benchmark::State& s)
{
    for (auto _ : s)
        set_display_all_white_pattern();
}
void BM_rgb_bars(benchmark::State& s)
{
    for (auto _ : s)
        set_display_rgb_bar_pattern();
}

} // namespace

BENCHMARK(BM_memset_frame);
BENCHMARK(BM_colour_ramp);
BENCHMARK(BM_grey_ramp);
BENCHMARK(BM_all_white);
BENCHMARK(BM_rgb_bars);

int main(int argc, char** argv)
{
    if (!bench_phone_attach())
        return 1;
    if (!bench_screen_start(2, &cfg, "fb1"))
        return 1;
    benchmark::Initialize(&argc, argv);
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double set = rep.ns["BM_memset_frame"];
    std::printf("\nratio to one frame's memset (goal <= 2 for the colour and grey ramps):\n");
    for (const auto& [name, t] : rep.ns)
        if (name != "BM_memset_frame" && set > 0)
            std::printf("  %-20s %8.2f x\n", name.c_str(), t / set);
    benchmark::Shutdown();
    emu_detach();
    return 0;
}
