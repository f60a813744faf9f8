// The four HDMI painters on the emulated fb1 (1920 x 1080, 32 bpp) against a
// memset of one frame in the same run: the ratios are what count. Goal: the
// colour and grey ramps within 2x of the memset; white and the bars are
// reported as ratios only.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "emu/emu.h"
#include "hdmi_msm/hdmi_msm.h"
#include "screen/screen.h"
#include "screen_linux/screen_linux.h"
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

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK(BM_memset_frame);
BENCHMARK(BM_colour_ramp);
BENCHMARK(BM_grey_ramp);
BENCHMARK(BM_all_white);
BENCHMARK(BM_rgb_bars);

int main(int argc, char** argv)
{
    emu_options o;
    o.serial = o.console = false;
    if (emu_attach(o) != 0)
        return 1;
    screen_init();
    screenconf_init();
    screenconf_set(2, &cfg);
    screen_linux_init();
    if (screen_start(2, 0) != 1) {
        std::fprintf(stderr, "fb1 did not start\n");
        return 1;
    }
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
