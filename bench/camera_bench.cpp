// The camera driver's frame callback at 1920 x 1080 with a grab pending,
// against one memcpy of the frame in the same run. Goal: the callback within
// 3x of the memcpy. The display's composing inside the callback (the glue's
// overlay plays: the display hardware's work on the phone, the emulated
// panel's here) is timed apart and reported apart.
//
// The bench is the middleware's frame thread: it calls the callback the
// driver registered at open with one of the driver's own preview buffers,
// which it fills itself; the emulated stream is stalled so that no other
// frame comes. A second thread is the commanding thread, grabbing one frame
// after the other through the camera layer. Each frame carries a sequence
// number in its first bytes; a timed call counts only when the grab that
// came back holds that frame, so every timed call is one that had a grab
// pending.
//
// The driver maps a grab buffer once and keeps it while the viewfinder
// runs, so grab after grab copies into the same pages; the memcpy into a
// freshly mapped buffer (what a grab cost when each grab mapped its own) is
// reported beside the memcpy the goal is set against, which runs in a loop
// on warm buffers. The maps counter is the grab mappings per timed call.
//
// The bench is a host tool: it calls libc directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "bench_kit.h"
#include "camconf/camconf.h"
#include "camera/camera.h"
#include "camera_hexamorne/camera_hexamorne.h"
#include "camera_hexamorne_msm/camera_hexamorne_msm.h"
#include "emu/emu_camera.h"
#include "tmr/tmr.h"
#include "vrel/vrel.h"

namespace {

using clk = std::chrono::steady_clock;

constexpr uint16_t W = 1920, H = 1080;
constexpr size_t FRAME = size_t{W} * H * 3 / 2;

const sizeconfig map_main[] = {{0, 640, 480, 0}, {1, W, H, 0}, {0xffff, 0, 0, 0}};
const sizeconfig* const maps[2] = {map_main, map_main};
const sizeconfig FULL_HD = {1, W, H, 0};
const camera_mem_cfg mem_cfg = {1, 1};
screenconf main_cfg = {"", "/dev/graphics/fb", "mdssfb_80000", 0, 1, 0};
cam_prd_spec prd[2] = {
    {1, 1, "kavo_camera_v4l2", 3, "/system/modules/", "/dev/video0", 0, 0, 2, "/dev/i2c-4", 0x20, "kavo_camera_0", 0},
    {2, 2, "kavo_camera_v4l2", 3, "/system/modules/", "/dev/video2", 3, 0, 2, "/dev/i2c-4", 0x6c, "kavo_camera_1", 0},
};

// ---- the client's operations, seen from the middleware's side ----

// The client's own table, with open and start preview passed through after
// the bench has noted the callbacks and the preview buffers they carry.
vrel_op_fn ops[VREL_OP_END / 4];
const vrel_op_fn* stack_ops;
const vrel_callbacks* callbacks;
std::vector<vrel_buf_desc> preview_bufs;

int noting_open(void* h, uint32_t index, uint32_t zero, const vrel_callbacks* cb, uint32_t zero2)
{
    callbacks = cb;
    return reinterpret_cast<vrel_open_fn>(stack_ops[VREL_OP_OPEN / 4])(h, index, zero, cb, zero2);
}

int noting_start_preview(void* h, const uint16_t* count, vrel_buf_desc* const* bufs)
{
    preview_bufs.clear();
    for (uint16_t i = 0; count && i < *count; i++)
        preview_bufs.push_back(*bufs[i]);
    return reinterpret_cast<vrel_bufs_fn>(stack_ops[VREL_OP_START_PREVIEW / 4])(h, count, bufs);
}

void note_client_ops()
{
    vrel_client* c = Vrel_Client_Create();
    stack_ops = c->ops;
    std::memcpy(ops, stack_ops, sizeof ops);
    ops[VREL_OP_OPEN / 4] = reinterpret_cast<vrel_op_fn>(noting_open);
    ops[VREL_OP_START_PREVIEW / 4] = reinterpret_cast<vrel_op_fn>(noting_start_preview);
    c->ops = ops;
}

// ---- the display's composing, timed inside the callback ----

// Without `compose` the display slot answers at once, as the display
// hardware takes a frame on the phone, and the callback runs with the
// caches its own work left.
int (*glue_send_yuv)(uint32_t, int32_t, const void*);
std::atomic<bool> compose;
clk::duration composing;  // the frame thread's (the bench's main thread)

int timed_send_yuv(uint32_t ignored, int32_t rotation, const void* request)
{
    if (!compose)
        return 1;
    auto t0 = clk::now();
    int r = glue_send_yuv(ignored, rotation, request);
    composing += clk::now() - t0;
    return r;
}

// ---- the grab's buffer ----

// The phone's camera memory has its pages present once mapped; the
// emulator's memory gets them at the first touch, which is the first
// callback's copy into a new mapping. With `populate` the bench touches a
// grab's buffer as it is mapped, on the commanding thread, before the grab
// waits.
uintptr_t (*glue_mmap)(uint32_t, void*);
std::atomic<bool> populate;
std::atomic<uint64_t> grab_maps;

uintptr_t noting_mmap(uint32_t size, void* heap)
{
    uintptr_t a = glue_mmap(size, heap);
    if (a && populate)
        std::memset(reinterpret_cast<void*>(a), 0, size);
    ++grab_maps;
    return a;
}

// ---- the commanding thread ----

// Grabs one frame per request and says which frame it got.
class grabber {
public:
    grabber() : t_([this] { run(); }) {}
    ~grabber()
    {
        {
            std::lock_guard<std::mutex> l(mu_);
            quit_ = true;
        }
        cv_.notify_all();
        t_.join();
    }
    // Starts a grab; returns once the commanding thread has taken it.
    void request()
    {
        {
            std::lock_guard<std::mutex> l(mu_);
            want_ = true, done_ = false;
        }
        cv_.notify_all();
        auto until = clk::now() + std::chrono::seconds(1);
        for (;;) {
            {
                std::lock_guard<std::mutex> l(mu_);
                if (!want_ || clk::now() >= until)
                    return;
            }
            std::this_thread::yield();
        }
    }
    // True with the grabbed frame's number when the grab ended within `limit`.
    bool ended(clk::duration limit, int* result, uint64_t* seq)
    {
        std::unique_lock<std::mutex> l(mu_);
        if (!cv_.wait_for(l, limit, [&] { return done_; }))
            return false;
        *result = result_, *seq = seq_;
        return true;
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> l(mu_);
        for (;;) {
            cv_.wait(l, [&] { return quit_ || want_; });
            if (quit_)
                return;
            want_ = false;
            l.unlock();
            int r = camera_grab_viewfinder_frame(&FULL_HD);
            uint64_t seq = 0;
            if (r == 1 && current_snapshot.buffer && current_snapshot.nbr_of_bytes >= sizeof seq)
                std::memcpy(&seq, current_snapshot.buffer, sizeof seq);
            l.lock();
            result_ = r, seq_ = seq, done_ = true;
            cv_.notify_all();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    bool want_ = false, done_ = false, quit_ = false;
    int result_ = 0;
    uint64_t seq_ = 0;
    std::thread t_;
};

// ---- the runs ----

uint8_t* frame_bytes() { return reinterpret_cast<uint8_t*>(preview_bufs[0].addr); }

vrel_frame frame_of(const vrel_buf_desc& b, uint32_t seq)
{
    vrel_frame f{};
    f.kind = 0;
    f.seq = seq;
    f.width = W, f.height = H;
    f.format = 2;
    f.camera = 1;
    f.addr = b.addr;
    f.mem_handle = b.mem_handle;
    f.size = static_cast<uint32_t>(b.size);
    return f;
}

double callback_us, composing_us;  // per timed call, of the last run

void BM_FrameMemcpy(benchmark::State& state)
{
    std::vector<uint8_t> out(FRAME);
    for (auto _ : state) {
        std::memcpy(out.data(), frame_bytes(), FRAME);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FRAME));
}

// The same into shared memory mapped just before, as a grab's buffer is.
// Argument: 1 when its pages are touched on mapping (0: the copy pays for
// the first touch).
void BM_FrameMemcpyFreshMapping(benchmark::State& state)
{
    bool touch = state.range(0) == 1;
    for (auto _ : state) {
        state.PauseTiming();
        vrel_heap heap{};
        if (Vrel_Util_AllocSharedMemory(9, FRAME, 1, 1, &heap) < 0) {
            state.SkipWithError("no shared memory");
            return;
        }
        if (touch)
            std::memset(reinterpret_cast<void*>(heap.base), 0, FRAME);
        state.ResumeTiming();
        std::memcpy(reinterpret_cast<void*>(heap.base), frame_bytes(), FRAME);
        benchmark::ClobberMemory();
        state.PauseTiming();
        Vrel_Util_FreeSharedMemory(&heap);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FRAME));
}

std::vector<uint8_t> scene;  // the frame's bytes

// A new viewfinder: new preview buffers, holding the scene, and no grab
// mapping kept (a held grab would keep its own).
bool restart_viewfinder()
{
    if (current_snapshot.buffer)
        camera_release_snapshot(&FULL_HD, 0);
    camera_stop_viewfinder();
    if (camera_start_viewfinder(&FULL_HD, 0) != 1 || preview_bufs.empty() || preview_bufs[0].size < FRAME)
        return false;
    std::memcpy(frame_bytes(), scene.data(), std::min(scene.size(), FRAME));
    return true;
}

// Timed: the callback without the composing inside it. Arguments: 1 when
// the grab's buffer has its pages present (0: every grab is the first of a
// new viewfinder, into a new mapping whose pages the copy touches first),
// 1 when the frame is composed on the panel.
void BM_FrameCallbackGrabPending(benchmark::State& state)
{
    populate = state.range(0) == 1;
    compose = state.range(1) == 1;
    grabber g;
    uint64_t seq = 0, maps_before = grab_maps;
    long misses = 0, calls = 0;
    clk::duration total{}, composed{};
    struct call {
        uint64_t seq;
        clk::duration took, composing;
    };
    std::vector<call> sent;
    for (auto _ : state) {
        if (!populate && !restart_viewfinder()) {
            state.SkipWithError("the viewfinder did not start again");
            return;
        }
        g.request();
        // From taking the request to its wait the grab only releases the
        // last one and arms itself.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        sent.clear();
        int result = 0;
        uint64_t got = 0;
        do {
            ++seq;
            std::memcpy(frame_bytes(), &seq, sizeof seq);
            composing = {};
            auto t0 = clk::now();
            callbacks->PreviewReady(frame_of(preview_bufs[0], static_cast<uint32_t>(seq)));
            sent.push_back({seq, clk::now() - t0, composing});
        } while (!g.ended(std::chrono::milliseconds(50), &result, &got));
        // The call whose frame the grab holds is the one that had it pending.
        const call* hit = nullptr;
        for (const call& c : sent)
            hit = c.seq == got ? &c : hit;
        if (result != 1 || !hit) {
            state.SkipWithError("the grab did not get a frame delivered");
            return;
        }
        misses += static_cast<long>(sent.size()) - 1;
        state.SetIterationTime(std::chrono::duration<double>(hit->took - hit->composing).count());
        total += hit->took, composed += hit->composing;
        calls++;
    }
    state.counters["compose_us"] = calls ? std::chrono::duration<double, std::micro>(composed).count() / calls : 0;
    state.counters["misses"] = static_cast<double>(misses);
    state.counters["maps"] = calls ? static_cast<double>(grab_maps - maps_before) / calls : 0;
    if (calls && populate && !compose)
        callback_us = std::chrono::duration<double, std::micro>(total).count() / calls;
    if (calls && populate && compose)
        composing_us = std::chrono::duration<double, std::micro>(composed).count() / calls;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FRAME));
}

bool camera_up()
{
    std::vector<std::string> out;
    // The probe's wait and the grab's bound run on the phone's clock.
    if (!emu_console_run("time scale 50", out))
        return false;
    tmr_init();
    if (!bench_screen_start(0, &main_cfg, "fb0"))
        return false;
    camconf_init();
    camconf_sizeconfig_set_map_tab(maps, 2);
    camconf_set_prd_spec(prd, 2);
    camconf_set_mem_config(&mem_cfg);
    camconf_sizeconfig_set_map(1);
    camera_init();
    camera_hexamorne_init();
    camera_hexamorne_msm_init();
    camera_platform_co* co = camera_get_platform_callout();
    glue_send_yuv = co->send_yuv_to_screen;
    glue_mmap = co->mmap;
    co->mmap = noting_mmap;
    co->send_yuv_to_screen = timed_send_yuv;
    note_client_ops();
    emu_camera_fault_set(emu_camera_fault::stall);  // only the bench's frames
    if (camera_start(1) != 1 || camera_start_viewfinder(&FULL_HD, 0) != 1) {
        std::fprintf(stderr, "the camera did not start\n");
        return false;
    }
    if (!callbacks || !callbacks->PreviewReady || preview_bufs.empty() || preview_bufs[0].size < FRAME) {
        std::fprintf(stderr, "no frame callback or preview buffer\n");
        return false;
    }
    scene = emu_camera_render(1, W, H, false);
    std::memcpy(frame_bytes(), scene.data(), std::min(scene.size(), FRAME));
    return true;
}

} // namespace

BENCHMARK(BM_FrameMemcpy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameMemcpyFreshMapping)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameCallbackGrabPending)->Args({1, 0})->Args({1, 1})->Args({0, 0})->UseManualTime()->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    if (!bench_phone_attach())
        return 1;
    if (!camera_up())
        return 1;
    benchmark::Initialize(&argc, argv);
    ratio_reporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    // Every run is in microseconds.
    double copy = rep.ns["BM_FrameMemcpy"], fresh = rep.ns["BM_FrameMemcpyFreshMapping/0"];
    double fresh_touched = rep.ns["BM_FrameMemcpyFreshMapping/1"];
    double touching = rep.ns["BM_FrameCallbackGrabPending/0/0/manual_time"];
    double composed = rep.ns["BM_FrameCallbackGrabPending/1/1/manual_time"];
    if (copy > 0 && callback_us > 0 && fresh_touched > 0) {
        auto row = [&](const char* what, double us) { std::printf("  %-52s %8.2f x\n", what, us / copy); };
        std::printf("\nratio to one memcpy of the 1920x1080 frame, warm (%.1f us):\n", copy);
        row("frame callback, grab pending (goal <= 3)", callback_us);
        row("memcpy into a fresh shared buffer, pages present", fresh_touched);
        row("frame callback, first grab into a new mapping, untouched", touching);
        row("memcpy into a fresh shared buffer, first touch", fresh);
        row("frame callback after composing, the composing out", composed);
        row("display composing in the callback, apart", composing_us);
        std::printf("the callback against the memcpy into a fresh shared buffer: %.2f x\n",
                    callback_us / fresh_touched);
    }
    benchmark::Shutdown();
    camera_stop_viewfinder();
    camera_stop();
    emu_detach();
    return 0;
}
