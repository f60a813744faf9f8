// The test screens on the emulated fb0 (1080 x 1920): one touch on a
// button of a 10-widget screen until its frame is shown (the pressed
// redraw, the handler, the redraw and the flip), against the touch poll's
// 20 ms period: the goal is under one period, so the queue never backs up.
// Also the layout of a 50-widget tree (every widget's box), reported.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "bench_kit.h"
#include "cfg/cfg.h"
#include "dcp/dcp.h"
#include "luigi/luigi.h"
#include "luigi/luigi_widget.h"
#include "screenconf/screenconf.h"
#include "tmr/tmr.h"

namespace {

screenconf cfg = {"", "/dev/graphics/fb", "mdssfb_80000", 0, 0, 1};
const char* const START = "/system/scripts/bench.lua";

const char* const TEN = R"(
    screen.init()
    local root = canvas.new()
    local result = label.new("none yet")
    canvas.add(root, label.new("Ten widgets"))
    for i = 1, 6 do
        canvas.add(root, button.new("Test " .. i, function(self, x, y) label.set_text(result, "ran " .. x) end))
    end
    canvas.add(root, result)
    canvas.add(root, custom.new())
    taboret.push(root)
)";

const char* const FIFTY = R"(
    screen.init()
    local root = canvas.new()
    local box = canvas.new()
    canvas.add(root, box)
    for i = 1, 48 do canvas.add(box, i % 2 == 0 and label.new("row " .. i) or canvas.new()) end
    taboret.push(root)
)";

bool start(const char* script)
{
    std::string host;
    if (!emu_host_path(START, &host))
        return false;
    std::ofstream(host) << script;
    if (luigi_state()) {
        std::ofstream(host) << "";
        luigi_message stop = {tmr_get(), LUIGI_MSG_STOP, reinterpret_cast<uintptr_t>(strdup(START)), 0, 0};
        luigi_process(&stop);
        std::ofstream(host) << script;
    }
    luigi_message m = {tmr_get(), LUIGI_MSG_START, reinterpret_cast<uintptr_t>(strdup(START)), 0, 0};
    luigi_process(&m);
    return luigi_state() != nullptr;
}

void BM_touch_to_frame(benchmark::State& s)
{
    if (!start(TEN)) {
        s.SkipWithError("the screen did not start");
        return;
    }
    // The second button: below the title (8 + 4 + 52 + 8) and the first.
    uint32_t y = 72 + 116 + 50;
    for (auto _ : s) {
        luigi_message m = {tmr_get(), LUIGI_MSG_TOUCH, 500, y, LUIGI_TOUCH_PRESS};
        luigi_process(&m);
    }
}

uint32_t walk(luigi_canvas* w)
{
    uint32_t sum = w->ops->get_x(w) + w->ops->get_y(w) + w->ops->get_width(w) + w->ops->get_height(w);
    for (luigi_canvas* c = w->first_child; c; c = c->next_sibling)
        sum += walk(c);
    return sum;
}

void BM_layout_50(benchmark::State& s)
{
    if (!start(FIFTY)) {
        s.SkipWithError("the screen did not start");
        return;
    }
    for (auto _ : s)
        benchmark::DoNotOptimize(walk(luigi_taboret_get_top()));
}

} // namespace

BENCHMARK(BM_touch_to_frame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_layout_50)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    if (!bench_phone_attach())
        return 1;
    tmr_init();
    cfg_init();
    cfg_set("luigi", "canvas_padding", CFG_TYPE_INT, 8);
    cfg_set("luigi", "button_padding", CFG_TYPE_INT, 30);
    dcp_init();
    bench_screen_init(0, &cfg);
    benchmark::Initialize(&argc, argv);
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    double touch = rep.ns["BM_touch_to_frame"];
    std::printf("\none touch to its frame: %.2f ms, %.2f of the 20 ms touch poll period (goal < 1)\n", touch,
                touch / 20.0);
    std::printf("layout of 50 widgets: %.1f us\n", rep.ns["BM_layout_50"]);
    benchmark::Shutdown();
    emu_detach();
    return 0;
}
