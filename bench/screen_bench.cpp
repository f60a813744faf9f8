// The screen layer and its framebuffer back end on the emulated fb0
// (1080 x 1920, 32 bpp, double-buffered), against a memset and a memcpy of
// one frame in the same run: the ratios are what count. Goals: a clear, a
// full-screen box and the line-built patterns within 2x of the memset; a
// double-buffered show within 2x of the memcpy. The per-pixel patterns,
// text at scale 3 and a large ellipse are reported as ratios only.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_kit.h"
#include "f_screen/f_screen.h"
#include "screen/screen.h"
#include "screenconf/screenconf.h"

namespace {

constexpr size_t FRAME = 1080u * 1920u * 4u;
screenconf cfg = {"", "/dev/graphics/fb", "mdssfb_80000", 0, 0, 1};
std::vector<uint8_t> a(FRAME), b(FRAME);

void BM_memset_frame(benchmark::State& s)
{
    uint8_t v = 0;
    for (auto _ : s) {
        std::memset(a.data(), ++v, FRAME);
        benchmark::ClobberMemory();
    }
}
void BM_memcpy_frame(benchmark::State& s)
{
    for (auto _ : s) {
        std::memcpy(b.data(), a.data(), FRAME);
        benchmark::ClobberMemory();
    }
}
void BM_screen_clear(benchmark::State& s)
{
    uint32_t c = 0;
    for (auto _ : s)
        screen_clear(++c);
}
void BM_dbox_full(benchmark::State& s)
{
    uint32_t c = 0;
    for (auto _ : s) {
        ++c;
        screen_rectangle(0, 0, 1080, 1920, c, c, 1);
    }
}
void BM_pattern(benchmark::State& s)
{
    for (auto _ : s)
        f_screen_pattern(static_cast<uint32_t>(s.range(0)), 0);
}
void BM_invalidate(benchmark::State& s)
{
    for (auto _ : s)
        screen_invalidate();
}
void BM_text_scale3(benchmark::State& s)
{
    for (auto _ : s)
        for (uint32_t y = 0; y + 48 < 1920; y += 48)
            screen_print("The quick brown fox jump", 0, y, 0x123456);
}
void BM_ellipse_large(benchmark::State& s)
{
    for (auto _ : s)
        screen_ellipse(540, 960, 1000, 1800, 0x654321, 1);
}

} // namespace

BENCHMARK(BM_memset_frame);
BENCHMARK(BM_memcpy_frame);
BENCHMARK(BM_screen_clear);
BENCHMARK(BM_dbox_full);
BENCHMARK(BM_pattern)->Arg(24)->Arg(28)->Arg(32)->Arg(36);  // stripes and gradients
BENCHMARK(BM_invalidate);
BENCHMARK(BM_pattern)->Arg(1)->Arg(48)->Arg(0);  // chess 1, RGB ramp, TV card
BENCHMARK(BM_text_scale3);
BENCHMARK(BM_ellipse_large);

int main(int argc, char** argv)
{
    if (!bench_phone_attach())
        return 1;
    if (!bench_screen_start(0, &cfg, "fb0"))
        return 1;
    benchmark::Initialize(&argc, argv);
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double set = rep.ns["BM_memset_frame"], cpy = rep.ns["BM_memcpy_frame"];
    std::printf("\nratio to one frame's memset (goal <= 2 for clear, box, stripes, gradients) or memcpy (show):\n");
    for (const auto& [name, t] : rep.ns) {
        if (name == "BM_memset_frame" || name == "BM_memcpy_frame" || set <= 0 || cpy <= 0)
            continue;
        bool show = name == "BM_invalidate";
        std::printf("  %-24s %8.2f x %s\n", name.c_str(), t / (show ? cpy : set), show ? "memcpy" : "memset");
    }
    benchmark::Shutdown();
    emu_detach();
    return 0;
}
