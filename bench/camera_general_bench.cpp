// The general chart test against one memcpy of the same frame in the same
// run, at 1920 x 1080 and 1944 x 1720, in layouts 2 and 0: the clean chart,
// no markers (the edge search alone) and a tilted chart (a geometry
// failure). Goal: each within 3x of its memcpy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "camconf/camconf.h"
#include "camera/camera.h"
#include "camera_general/camera_general.h"
#include "emu/emu_chart.h"

namespace {

// The ninth value is 2 in the first row and 0 in the second, the same pairing of camera and layout
// that BM_general uses.
cam_prd_spec prd[2] = {
    {1, 1, "m", 7, "/", "/dev/video0", 2, 0, 2, "/dev/i2c-4", 0x20, "n0", 0},
    {2, 2, "m", 7, "/", "/dev/video2", 3, 0, 0, "/dev/i2c-4", 0x6c, "n1", 0},
};
// Indexed by the scene argument; main's names array must keep the same order.
const std::vector<std::string> scenes[3] = {{}, {"markers", "0"}, {"tilt", "15"}};

std::map<std::string, std::vector<uint8_t>> frames;

// Renders a chart on first use and keeps it, so repeated calls of a benchmark function reuse the
// bytes. Scene 1 at 1920 x 1080 in layout 2 has the key "1920x1080/2/1". The returned reference
// stays valid as frames grows, since a std::map does not move its elements on insertion.
const std::vector<uint8_t>& frame(uint32_t w, uint32_t h, int layout, int scene)
{
    std::string key = std::to_string(w) + "x" + std::to_string(h) + "/" + std::to_string(layout) + "/" +
                      std::to_string(scene);
    auto it = frames.find(key);
    if (it != frames.end())
        return it->second;
    std::vector<uint8_t> rgb;
    emu_chart_rgb(emu_chart_parse(scenes[scene]), w, h, &rgb);
    return frames[key] = emu_chart_yuv(rgb, w, h, layout);
}

// Copies scene 0 only; main sets all three scenes of a size and layout against this one time.
void BM_memcpy(benchmark::State& s)
{
    const auto& f = frame(static_cast<uint32_t>(s.range(0)), static_cast<uint32_t>(s.range(1)),
                          static_cast<int>(s.range(2)), 0);
    std::vector<uint8_t> dst(f.size());
    for (auto _ : s) {
        std::memcpy(dst.data(), f.data(), f.size());
        benchmark::ClobberMemory();
    }
}

void BM_general(benchmark::State& s)
{
    auto w = static_cast<uint32_t>(s.range(0)), h = static_cast<uint32_t>(s.range(1));
    int layout = static_cast<int>(s.range(2));
    const auto& f = frame(w, h, layout, static_cast<int>(s.range(3)));
    // The request holds just the bytes, width and height, so the camera must be chosen to match
    // the layout: 2 for layout 0, 1 for layout 2.
    camera_set_current_camera(layout == 0 ? 2 : 1);
    cam_gen_req req{f.data(), w, h};
    cam_gen_res res{};
    for (auto _ : s) {
        // Only the return value is checked, not the verdict in res, so a chart that fails the test
        // can still be timed.
        if (camera_general_do_test(&req, &res) != 1)
            s.SkipWithError("not run");
        benchmark::DoNotOptimize(res);
    }
}

class ratio_reporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // A name that is reported again overwrites its earlier time.
        for (const Run& r : runs)
            ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

// Registers 4 argument sets, or 12 with scenes. Their order becomes the run's name, which main
// parses, so both must change together.
void sizes(benchmark::internal::Benchmark* b, bool scenes_too)
{
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{1944, 1720}})
        for (int layout : {2, 0}) {
            if (!scenes_too) {
                b->Args({w, h, layout});
                continue;
            }
            for (int sc = 0; sc < 3; sc++)
                b->Args({w, h, layout, sc});
        }
}

} // namespace

BENCHMARK(BM_memcpy)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, false); });
BENCHMARK(BM_general)->Apply([](benchmark::internal::Benchmark* b) { sizes(b, true); });

int main(int argc, char** argv)
{
    camconf_init();
    camconf_set_prd_spec(prd, 2);
    camera_init();
    benchmark::Initialize(&argc, argv);
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    const char* names[3] = {"clean", "no markers", "tilted"};
    std::printf("\nratio to one memcpy of the frame (goal <= 3):\n");
    // Looking up a missing base below inserts a 0 entry, which does not disturb this iteration of
    // the map.
    for (const auto& [name, t] : rep.ns) {
        int w, h, layout, sc;
        // The memcpy entries do not match the prefix and are skipped here.
        if (std::sscanf(name.c_str(), "BM_general/%d/%d/%d/%d", &w, &h, &layout, &sc) != 4)
            continue;
        // BM_general/1920/1080/2/1 is divided by BM_memcpy/1920/1080/2: 600 ns against 300 ns
        // would print 2.00 x. A base that did not run, for instance because of a filter, reads as
        // 0 and its row is left out.
        double base = rep.ns["BM_memcpy/" + std::to_string(w) + "/" + std::to_string(h) + "/" + std::to_string(layout)];
        if (base > 0)
            std::printf("  %dx%d layout %d %-10s %8.2f x\n", w, h, layout, names[sc], t / base);
    }
    benchmark::Shutdown();
    return 0;
}
