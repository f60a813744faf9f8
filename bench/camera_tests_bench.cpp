// The camera module tests on full-size frames (1920 x 1080 as captured, in
// the 4:2:0 layout; 1944 x 1720 as loaded, in the packed layout 0) against
// one memcpy of the same frame in the same run: the ratios are what count.
// Goals (<= 3x): the blemish test on a flat field, the focus window, the
// intensity and alignment tests, and the data-line analysis over a whole
// 640 x 480 grab (healthy and with a stuck line, which walks it all).
// Reported only: the blemish test with both spot lists full, PN9 on random
// data.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "camera_alignment/camera_alignment.h"
#include "camera_blemish/camera_blemish.h"
#include "camera_connection/camera_connection.h"
#include "camera_focus/camera_focus.h"
#include "camera_intensity/camera_intensity.h"
#include "camera_pn9/camera_pn9.h"

namespace {

const uint32_t BLEMISH[12] = {30, 100, 5, 30, 30, 170, 2, 2, 4, 4, 0, 0};
const camera_focus_cfg FOCUS = {64, 24};

struct frame {
    uint32_t w, h;
    int32_t layout;
    std::vector<uint8_t> bytes, copy;
    frame(uint32_t w_, uint32_t h_, int32_t layout_) : w(w_), h(h_), layout(layout_)
    {
        bytes.assign(layout == 2 ? size_t{w} * h * 3 / 2 : size_t{w} * h * 2, 128);
        copy.resize(bytes.size());
    }
    void set_y(uint32_t x, uint32_t y, uint8_t v)
    {
        size_t i = size_t{y} * w + x;
        bytes[layout == 2 ? i : i * 2] = v;
    }
    camera_image image(uint32_t format = 0) const
    {
        return {bytes.data(), static_cast<uint32_t>(bytes.size()), w, h, format, layout};
    }
};

// A flat field with a little seeded noise, or an alignment cross on black.
frame make_flat(uint32_t w, uint32_t h, int32_t layout, bool cross)
{
    frame f(w, h, layout);
    std::mt19937 rng(1);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            f.set_y(x, y, cross ? 10 : static_cast<uint8_t>(126 + rng() % 5));
    if (cross) {
        for (uint32_t y = 0; y < h; y++)
            f.set_y(w / 2, y, 250);
        for (uint32_t x = 0; x < w; x++)
            f.set_y(x, h / 2, 250);
    }
    return f;
}

frame captured = make_flat(1920, 1080, 2, false);
frame loaded = make_flat(1944, 1720, 0, false);
frame captured_cross = make_flat(1920, 1080, 2, true);
frame loaded_cross = make_flat(1944, 1720, 0, true);

frame& of(benchmark::State& s) { return s.range(0) ? loaded : captured; }

void BM_memcpy_frame(benchmark::State& s)
{
    frame& f = of(s);
    for (auto _ : s) {
        std::memcpy(f.copy.data(), f.bytes.data(), f.bytes.size());
        benchmark::ClobberMemory();
    }
}

void BM_blemish_flat(benchmark::State& s)
{
    frame& f = of(s);
    uint32_t r[6];
    for (auto _ : s) {
        benchmark::DoNotOptimize(camera_blemish_do_test(BLEMISH, r, f.image()));
        benchmark::ClobberMemory();
    }
}

void BM_focus_window(benchmark::State& s)
{
    frame& f = of(s);
    uint32_t r[3];
    for (auto _ : s)
        benchmark::DoNotOptimize(camera_focus_do_test(6, r, f.image(), 0, 0, 0, 0, &FOCUS));
}

void BM_intensity(benchmark::State& s)
{
    frame& f = of(s);
    uint32_t avg, n;
    for (auto _ : s)
        benchmark::DoNotOptimize(camera_intensity_get_average_intensity(200, 1, f.image(), &avg, &n));
}

void BM_alignment(benchmark::State& s)
{
    frame& f = s.range(0) ? loaded_cross : captured_cross;
    camera_align_cfg cfg{20, 40, 200};
    camera_align_result r;
    for (auto _ : s)
        benchmark::DoNotOptimize(camera_alignment_test(&cfg, &r, f.image()));
}

// The grab of the data-line test: the toggling pattern, healthy or with
// line 3 stuck.
frame make_grab(bool stuck)
{
    frame f(640, 480, 2);
    for (size_t i = 0; i < f.bytes.size(); i++)
        f.bytes[i] = static_cast<uint8_t>(i % 640) & (stuck ? 0xF7 : 0xFF);
    return f;
}
frame grab_ok = make_grab(false), grab_stuck = make_grab(true);

void BM_memcpy_grab(benchmark::State& s)
{
    for (auto _ : s) {
        std::memcpy(grab_ok.copy.data(), grab_ok.bytes.data(), grab_ok.bytes.size());
        benchmark::ClobberMemory();
    }
}

void BM_lines_grab(benchmark::State& s)
{
    frame& f = s.range(0) ? grab_stuck : grab_ok;
    uint32_t a, b;
    for (auto _ : s)
        benchmark::DoNotOptimize(camera_connection_lines(f.image(), 0xFFFFFFFF, &a, &b));
}

frame make_spotty()
{
    frame f(1920, 1080, 2);
    for (uint32_t y = 0; y < 1080; y++)
        std::memset(&f.bytes[size_t{y} * 1920], y / 5 % 2 ? 0 : 200, 1920);
    return f;
}
frame spotty = make_spotty();

void BM_blemish_full_lists(benchmark::State& s)
{
    uint32_t r[6];
    for (auto _ : s)
        benchmark::DoNotOptimize(camera_blemish_do_test(BLEMISH, r, spotty.image()));
}

frame make_random()
{
    frame f(1920, 1080, 2);
    std::mt19937 rng(7);
    for (auto& b : f.bytes)
        b = static_cast<uint8_t>(rng());
    return f;
}
frame noise = make_random();

void BM_pn9_random(benchmark::State& s)
{
    uint32_t errors;
    camera_image im = noise.image(5);
    for (auto _ : s)
        benchmark::DoNotOptimize(pn9_checkTestPattern(im, 0xFFFFFFFF, &errors));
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

// Argument 0: the captured 1920 x 1080 frame, 1: the loaded 1944 x 1720 one.
BENCHMARK(BM_memcpy_frame)->Arg(0)->Arg(1);
BENCHMARK(BM_blemish_flat)->Arg(0)->Arg(1);
BENCHMARK(BM_focus_window)->Arg(0)->Arg(1);
BENCHMARK(BM_intensity)->Arg(0)->Arg(1);
BENCHMARK(BM_alignment)->Arg(0)->Arg(1);
BENCHMARK(BM_memcpy_grab);
BENCHMARK(BM_lines_grab)->Arg(0)->Arg(1);
BENCHMARK(BM_blemish_full_lists);
BENCHMARK(BM_pn9_random);

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    std::printf("\nratio to one memcpy of the same frame (goal <= 3 except the last two):\n");
    for (const auto& [name, t] : rep.ns) {
        if (name.rfind("BM_memcpy", 0) == 0)
            continue;
        std::string base = name.rfind("BM_lines_grab", 0) == 0 ? "BM_memcpy_grab"
                           : name.find("/1") != std::string::npos ? "BM_memcpy_frame/1"
                                                                  : "BM_memcpy_frame/0";
        double b = rep.ns[base];
        if (b > 0)
            std::printf("  %-28s %8.2f x %s\n", name.c_str(), t / b, base.c_str());
    }
    benchmark::Shutdown();
    return 0;
}
