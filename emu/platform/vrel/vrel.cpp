// Stand-in libvrel_client and libvrel_util over the emulated camera stack:
// one camera server with two cameras, a frame thread and an event thread
// per open camera, and shared memory as memfd mappings.
#include "vrel/vrel.h"

#include <cstdio>
#include <jpeglib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "emu/emu_camera.h"

namespace {

// Ids the client passes in vrel_param. op_set_param stores the sizes, flash, photometry and
// pattern and logs the grid, while op_get_param answers only for photometry, RGBY and EEPROM.
enum : uint32_t {
    P_PREVIEW_SIZE = 1, P_THUMB_SIZE = 5, P_PICTURE_SIZE = 8, P_FLASH = 13, P_PHOTOMETRY = 28, P_GRID = 29,
    P_PATTERN = 43, P_RGBY = 44, P_EEPROM = 45,
};

// Owns one memfd and its mapping, released when the last shared_ptr to it goes. The defaults
// matter while it is being built: if memfd_create worked but mmap failed, addr is still null, so
// only the descriptor is closed.
struct region {
    uint8_t* addr = nullptr;
    size_t len = 0;
    int fd = -1;
    emu_camera_mem mem{};
    ~region()
    {
        if (addr)
            ::munmap(addr, len);
        if (fd >= 0)
            ::close(fd);
    }
};

// Settings of one emulated camera. They outlive a session, so closing and reopening the camera
// keeps them until emu_camera_reset puts the defaults back.
struct camera_model {
    std::string scene = "uniform";
    std::vector<std::string> args = {"128", "128", "128"};
    double exposure = 1, gain = 1, lens = 0;  // lens: distance from focus, in pixels of blur
    double noise = 0;
    uint32_t seed = 1;
    // Its length must stay VREL_PARAM_BYTES, since op_get_param copies that many bytes from it
    // without looking at the size.
    std::vector<uint8_t> eeprom = std::vector<uint8_t>(VREL_PARAM_BYTES, 0);
    bool good = true;
    uint32_t sums[4] = {0x1000, 0x2000, 0x3000, 0x4000};
};

// State of one open camera, guarded by the stack's mu. The frame thread, the event thread and the
// queued jobs each hold it by shared_ptr, so it lives until the last of them lets go, even after
// stack::open is reset.
struct session {
    uint32_t camera = 0;
    const vrel_callbacks* cb = nullptr;
    uint16_t pw = 640, ph = 480, tw = 320, th = 240, cw = 640, ch = 480;
    uint32_t flash = 0, photometry = 0, pattern = 0;
    std::vector<vrel_buf_desc> bufs;
    std::vector<std::shared_ptr<region>> buf_mem;
    // True where the frame thread may write the buffer. It turns false on delivery and true again
    // when op_return_frame names the buffer's address.
    std::vector<bool> free_buf;
    vrel_buf_desc thumb{}, pic{};
    std::shared_ptr<region> thumb_mem, pic_mem;
    bool running = false, closing = false;
    std::thread frames, events;
    std::deque<std::function<void()>> jobs;
    // Raised by each start and cancel of the auto lock. A waiting lock job compares it with the
    // value it was queued with to learn whether it is still wanted.
    uint64_t lock_gen = 0;
    uint32_t seq = 0;
};

// All state shared by the client calls, the two threads and the console. mu guards everything here
// but mem, which has mem_mu. A function whose name ends in _locked expects its caller to hold mu,
// which is not recursive.
struct stack {
    std::mutex mu;
    std::condition_variable cv;
    emu_camera_hooks hooks;
    uint32_t count = 2, facing = 0;
    uint32_t buffers = 4, fps = 30;
    bool lock_ok = true;
    uint32_t lock_ms = 300;
    emu_camera_fault fault = emu_camera_fault::none;
    // The sensor's data lines (bit 7 first); -1: none.
    int stuck_line = -1, stuck_level = 0, short_a = -1, short_b = -1;
    // Indexed by camera number, so slots 1 and 2 are the ones in use.
    camera_model cams[3];
    std::shared_ptr<session> open;
    uint64_t delivered = 0, returned = 0, pictures = 0;
    size_t jpeg_len = 0;  // of the last picture
    std::vector<std::string> log;
    std::vector<uint8_t> last_rgb[2];  // 0 frame, 1 picture
    uint32_t last_w[2] = {}, last_h[2] = {};
    std::map<std::string, emu_camera_scene_kind> kinds;
    // Start of preview and the buffer setters take this while they hold mu, so the order is mu,
    // then mem_mu. Taking mu with mem_mu held could deadlock.
    std::mutex mem_mu;
    std::map<uintptr_t, std::shared_ptr<region>> mem;
};

// Lives for the process: its threads may still run when statics go.
stack& S()
{
    static stack* s = new stack;
    return *s;
}

// The stack's own hold on a client buffer, so that memory the client frees
// while a job or a frame still writes it stays mapped until then.
std::shared_ptr<region> region_of(uintptr_t handle)
{
    // The pointer is copied under the lock, so a free on another thread right after this cannot
    // unmap the region while the caller uses it.
    std::lock_guard<std::mutex> l(S().mem_mu);
    auto it = S().mem.find(handle);
    return it == S().mem.end() ? nullptr : it->second;
}

void log_locked(const std::string& line)
{
    stack& s = S();
    // Keeps the newest 500 lines, dropping the oldest, so a long run cannot grow the log without
    // end.
    if (s.log.size() >= 500)
        s.log.erase(s.log.begin());
    s.log.push_back(line);
}

// Rounds half away from zero, then limits to a byte: 127.5 gives 128, 300 gives 255 and -3 gives
// 0. Without the limit the cast would wrap.
uint8_t clip(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// RGB through exposure and gain, then BT.601 full-range Y and V,U.
std::vector<uint8_t> to_yuv(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h)
{
    // One byte of Y per pixel, then a V,U pair for each 2x2 block: 640x480 takes 307200 + 153600 =
    // 460800 bytes.
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3 / 2, 0);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            out[static_cast<size_t>(y) * w + x] = clip(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
        }
    uint8_t* c = out.data() + static_cast<size_t>(w) * h;
    for (uint32_t y = 0; y + 1 < h; y += 2)
        for (uint32_t x = 0; x + 1 < w; x += 2) {
            // The chroma of a block is that of its top left pixel, not an average. Pure red (255,
            // 0, 0) gives V 255.5, which is clipped to 255, and U 85.
            const uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            size_t at = static_cast<size_t>(y / 2) * w + x;
            c[at] = clip(128 + 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2]);      // V
            c[at + 1] = clip(128 - 0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2]);  // U
        }
    return out;
}

// A box blur of radius r, rows then columns, with running sums.
void blur(std::vector<uint8_t>* rgb, uint32_t w, uint32_t h, int r)
{
    if (r <= 0 || w == 0 || h == 0)
        return;
    // The passes cannot work in place: the running sum subtracts source samples at positions whose
    // output has already been written.
    std::vector<uint8_t> tmp(rgb->size());
    auto pass = [r](const uint8_t* src, uint8_t* dst, uint32_t n, size_t stride) {
        for (int c = 0; c < 3; c++) {
            long sum = 0;
            // Positions outside the line read its nearest edge sample, so the window has 2r + 1
            // samples everywhere and edges don't darken.
            auto at = [&](long i) { return src[static_cast<size_t>(std::clamp(i, 0L, static_cast<long>(n) - 1)) * stride + c]; };
            for (long i = -r; i <= r; i++)
                sum += at(i);
            for (long i = 0; i < static_cast<long>(n); i++) {
                dst[static_cast<size_t>(i) * stride + c] = static_cast<uint8_t>(sum / (2 * r + 1));
                // Slides the window by one: adds the sample that enters and removes the one that
                // leaves. With r = 1 and samples 0, 30, 60 the sums are 30, 90, 150, so the output
                // is 10, 30, 50.
                sum += at(i + r + 1) - at(i - r);
            }
        }
    };
    for (uint32_t y = 0; y < h; y++)
        pass(&(*rgb)[static_cast<size_t>(y) * w * 3], &tmp[static_cast<size_t>(y) * w * 3], w, 3);
    // The same pass runs down a column when its stride is a whole row of w * 3 bytes.
    for (uint32_t x = 0; x < w; x++)
        pass(&tmp[static_cast<size_t>(x) * 3], &(*rgb)[static_cast<size_t>(x) * 3], h, static_cast<size_t>(w) * 3);
}

// Draws the scene, blurs it, then applies brightness and noise to each byte. Any camera number but
// 2 means camera 1. A scene kind that is not registered leaves the picture black before noise. It
// calls the kind's render with mu held, so render must not call anything that locks mu.
std::vector<uint8_t> render_rgb_locked(int camera, uint32_t w, uint32_t h, double brighten)
{
    stack& s = S();
    const camera_model& m = s.cams[camera == 2 ? 2 : 1];
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 0);
    auto k = s.kinds.find(m.scene);
    if (k != s.kinds.end())
        k->second.render(m.args, w, h, &rgb);
    // The sign of lens is ignored and the radius is rounded: -2.5 blurs with radius 3, and
    // anything under 0.5 leaves the picture sharp.
    blur(&rgb, w, h, static_cast<int>(std::lround(std::fabs(m.lens))));
    double f = m.exposure * m.gain * brighten;
    // xorshift never leaves zero, so a seed of 0 is run as 1.
    uint32_t x = m.seed ? m.seed : 1;
    for (auto& b : rgb) {
        double v = b * f;
        if (m.noise > 0) {
            // xorshift: the same seed gives the same picture
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            // Maps the 32-bit state to -1..1 and scales it, so noise is the largest offset: 5
            // moves a value by at most 5 either way before clipping.
            v += (static_cast<double>(x) / 4294967295.0 * 2 - 1) * m.noise;
        }
        b = clip(v);
    }
    return rgb;
}

// Compresses to memory that libjpeg allocates, then copies the result out only if it fits in cap.
// If it doesn't fit, dst is left untouched, *len is 0 and the result is false.
bool jpeg_into(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h, uint8_t* dst, size_t cap, size_t* len)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // A null buffer and zero length make jpeg_mem_dest allocate and grow its own output, which is
    // the caller's to free, hence the free at the end.
    unsigned char* out = nullptr;
    unsigned long out_len = 0;
    jpeg_mem_dest(&c, &out, &out_len);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Must come after in_color_space is set, as the defaults depend on it, and before the quality,
    // which it would otherwise overwrite.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < h) {
        // libjpeg takes a non-const row pointer but only reads the samples when compressing.
        // next_scanline is advanced by the library as rows are written.
        JSAMPROW row = const_cast<JSAMPROW>(&rgb[static_cast<size_t>(c.next_scanline) * w * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    bool ok = out_len <= cap;
    if (ok)
        std::memcpy(dst, out, out_len);
    *len = ok ? out_len : 0;
    std::free(out);
    return ok;
}

// Waits through the console's sleep hook if there is one, else for real time. The hook is copied
// under mu and called without it, so other threads can use the stack during the wait; callers must
// not hold mu.
void sleep_ms(int ms)
{
    std::function<void(int)> f;
    {
        std::lock_guard<std::mutex> l(S().mu);
        f = S().hooks.sleep;
    }
    if (f)
        f(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Every byte the sensor sends passes its data lines: a stuck line holds
// its level, two shorted lines both carry the AND of the two.
std::array<uint8_t, 256> lines_locked()
{
    // The mapping depends only on the byte, so it is worked out once for all 256 values and
    // applied as a table.
    const stack& s = S();
    std::array<uint8_t, 256> lut;
    for (int v = 0; v < 256; v++) {
        int o = v;
        if (s.short_a >= 0) {
            int both = (v >> s.short_a) & (v >> s.short_b) & 1;
            o = (o & ~(1 << s.short_a) & ~(1 << s.short_b)) | both << s.short_a | both << s.short_b;
        }
        if (s.stuck_line >= 0)
            o = (o & ~(1 << s.stuck_line)) | s.stuck_level << s.stuck_line;
        lut[v] = static_cast<uint8_t>(o);
    }
    return lut;
}

// The sensor's output: the scene, or test pattern 1 (a ramp along each row,
// so every line toggles and every pair of lines differs within 256
// samples, grey chroma), through the data lines.
void sensor_out(uint32_t pattern, const std::array<uint8_t, 256>& lut, std::vector<uint8_t>* yuv, uint32_t w,
                uint32_t h)
{
    if (pattern == 1) {
        // The cast wraps the ramp every 256 pixels: column 300 holds 44.
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++)
                (*yuv)[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(x);
        std::fill(yuv->begin() + static_cast<ptrdiff_t>(w) * h, yuv->end(), 128);
    }
    // Runs over chroma as well as luma, and after the pattern is drawn, so the pattern shows line
    // faults too.
    for (auto& b : *yuv)
        b = lut[b];
}

// The line settings as text for the frame cache key. Any new setting that changes lines_locked
// must be added here, or preview would keep showing the old picture.
std::string lines_key_locked()
{
    const stack& s = S();
    char k[64];
    std::snprintf(k, sizeof k, " lines %d %d %d %d", s.stuck_line, s.stuck_level, s.short_a, s.short_b);
    return k;
}

// Body of the frame thread. Each round waits one frame time, finds a free buffer, fills it and
// calls PreviewReady. A round with no free buffer is skipped, so a client that returns nothing
// gets as many frames as it gave buffers and then none.
void frame_loop(std::shared_ptr<session> ss)
{
    stack& s = S();
    std::vector<uint8_t> cache;
    std::string key;
    for (;;) {
        uint32_t fps;
        {
            std::lock_guard<std::mutex> l(s.mu);
            if (!ss->running)
                return;
            fps = s.fps;
        }
        // 30 fps waits 33 ms. An fps of 0 counts as 1, which avoids a division by zero and waits a
        // full second.
        sleep_ms(static_cast<int>(1000 / std::max<uint32_t>(fps, 1)));
        vrel_frame f{};
        const vrel_callbacks* cb;
        {
            std::unique_lock<std::mutex> l(s.mu);
            // Checked again because preview may have been stopped during the sleep.
            if (!ss->running)
                return;
            // Going round again keeps the thread pacing itself, so frames resume once the fault is
            // cleared.
            if (s.fault == emu_camera_fault::stall)
                continue;
            size_t i = 0;
            while (i < ss->bufs.size() && !ss->free_buf[i])
                i++;
            if (i == ss->bufs.size())
                continue;
            // The key lists what the picture is made from: size, camera settings, scene, pattern
            // and data lines. Rendering runs only when it changes. A new input to rendering
            // belongs in it too.
            const camera_model& m = s.cams[ss->camera];
            char k[256];
            std::snprintf(k, sizeof k, "%ux%u %g %g %g %g %u", ss->pw, ss->ph, m.exposure, m.gain, m.lens, m.noise,
                          m.seed);
            // The scene and its arguments are appended as strings because their length has no
            // bound and k is a fixed buffer.
            std::string nk = std::string(k) + m.scene;
            for (const auto& a : m.args)
                nk += " " + a;
            nk += " pattern " + std::to_string(ss->pattern) + lines_key_locked();
            if (nk != key) {
                std::vector<uint8_t> rgb = render_rgb_locked(static_cast<int>(ss->camera), ss->pw, ss->ph, 1);
                cache = to_yuv(rgb, ss->pw, ss->ph);
                sensor_out(ss->pattern, lines_locked(), &cache, ss->pw, ss->ph);
                // Keeps the RGB for emu_camera_image. It is refreshed only on a new render; a
                // reset that clears it also closes the session, and the next session starts with
                // an empty key and renders again.
                s.last_rgb[0] = std::move(rgb);
                s.last_w[0] = ss->pw, s.last_h[0] = ss->ph;
                key = nk;
            }
            vrel_buf_desc& b = ss->bufs[i];
            const region& mem = *ss->buf_mem[i];
            // The client chose the buffer, which may be smaller than the current frame, for
            // example after a size change while running. The copy stops at whichever ends first.
            std::memcpy(mem.addr, cache.data(), std::min(mem.len, cache.size()));
            ss->free_buf[i] = false;
            f.kind = 0;
            f.seq = ++ss->seq;
            f.width = ss->pw, f.height = ss->ph;
            f.format = 2;
            f.camera = ss->camera;
            f.addr = b.addr;
            f.mem_handle = b.mem_handle;
            f.size = static_cast<uint32_t>(b.size);
            if (s.fault == emu_camera_fault::foreign) {
                // The frame is handed back to the stack, not to a buffer the client gave.
                ss->free_buf[i] = true;
                // Buffers start on page boundaries, so this address matches none of them and
                // op_return_frame will refuse it.
                f.addr = b.addr + 1;
            }
            ++s.delivered;
            cb = ss->cb;
        }
        // Called without mu, since the client may return the frame or stop preview from inside it
        // and both take mu.
        if (cb && cb->PreviewReady)
            cb->PreviewReady(f);
    }
}

// Body of the event thread. Jobs run one at a time in the order queued, so a picture asked for
// during an auto lock waits until the lock's delay is over.
void event_loop(std::shared_ptr<session> ss)
{
    stack& s = S();
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> l(s.mu);
            s.cv.wait(l, [&] { return ss->closing || !ss->jobs.empty(); });
            // Closing is looked at before the queue, so jobs still waiting at close are dropped
            // without their callbacks.
            if (ss->closing)
                return;
            job = std::move(ss->jobs.front());
            ss->jobs.pop_front();
        }
        // Run with mu released: jobs take it themselves, and others must be able to queue more
        // meanwhile.
        job();
    }
}

// Joins a thread unless it is the caller (a callback that stops the camera).
void join(std::thread& t)
{
    // A thread cannot join itself, so in that case it is detached. It holds its own reference to
    // the session and ends when it next sees running or closing changed.
    if (t.joinable()) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
}

// Stops the frame thread and waits for it. Succeeds also when preview is not running, as the moved
// thread is then empty and join does nothing.
int stop_preview_of(std::shared_ptr<session> ss)
{
    std::thread t;
    {
        std::lock_guard<std::mutex> l(S().mu);
        ss->running = false;
        // Moved out under mu so that of two stops at once only one gets the thread to join.
        t = std::move(ss->frames);
    }
    // Must be outside the lock: the frame thread needs mu to see that running is false.
    join(t);
    return 0;
}

// ---- operations ----

int op_status(void*, vrel_status* st)
{
    std::lock_guard<std::mutex> l(S().mu);
    session* ss = S().open.get();
    if (!ss || !st)
        return -1;
    std::memset(st, 0, sizeof *st);
    st->bytes[12] = S().cams[ss->camera].good ? 1 : 0;
    log_locked("status");
    return 0;
}

int op_close(void*);

// Opens a camera, numbered from 1, and starts its event thread. A camera already open is closed
// first, even if this open then fails.
int op_open(void* h, uint32_t index, uint32_t, const vrel_callbacks* cb, uint32_t)
{
    op_close(h);
    stack& s = S();
    std::function<bool()> up;
    {
        std::lock_guard<std::mutex> l(s.mu);
        // Copied so the hook runs without mu. With no hook the server counts as up.
        up = s.hooks.server_up;
    }
    bool server = !up || up();
    std::lock_guard<std::mutex> l(s.mu);
    log_locked("open " + std::to_string(index));
    if (!server || s.fault == emu_camera_fault::open || index < 1 || index > s.count || !cb)
        return -1;
    auto ss = std::make_shared<session>();
    // With a single camera the client still opens index 1, and facing picks the slot: facing 1
    // uses camera 2, otherwise camera 1.
    ss->camera = s.count == 1 ? (s.facing == 1 ? 2 : 1) : index;
    ss->cb = cb;
    s.open = ss;
    ss->events = std::thread(event_loop, ss);
    return 0;
}

// Ends the session in order: the frame thread first, then the event thread after the job it is
// running. Returns -1 when nothing is open, which op_open and emu_camera_reset ignore.
int op_close(void*)
{
    std::shared_ptr<session> ss;
    {
        std::lock_guard<std::mutex> l(S().mu);
        ss = S().open;
        if (!ss)
            return -1;
        log_locked("close");
    }
    stop_preview_of(ss);
    std::thread t;
    {
        std::lock_guard<std::mutex> l(S().mu);
        // Set under mu before the notify, so the event thread cannot miss it between testing its
        // condition and starting to wait.
        ss->closing = true;
        t = std::move(ss->events);
        S().open.reset();
    }
    S().cv.notify_all();
    join(t);
    return 0;
}

// Tells the client how many buffers of what size to allocate for a kind. Sizes follow the current
// parameters, so they must be set first: a 320x240 thumbnail needs 320 * 240 * 3 / 2 = 115200
// bytes. An unknown kind fails.
int op_buf_req(void*, uint32_t kind, vrel_req* r)
{
    std::lock_guard<std::mutex> l(S().mu);
    session* ss = S().open.get();
    if (!ss || !r)
        return -1;
    *r = {};
    r->kind = kind;
    switch (kind) {
    case 0:
        r->count = static_cast<uint16_t>(S().buffers);
        r->size = static_cast<uint32_t>(ss->pw * ss->ph * 3 / 2);
        break;
    case 2:
        r->count = 1;
        r->size = static_cast<uint32_t>(ss->tw * ss->th * 3 / 2);
        break;
    case 3:
        r->count = 1;
        r->size = static_cast<uint32_t>(ss->cw * ss->ch * 3 / 2);
        break;
    default:
        return -1;
    }
    log_locked("requirements " + std::to_string(kind) + " " + std::to_string(r->count) + " " +
               std::to_string(r->size));
    return 0;
}

int op_start_preview(void*, const uint16_t* count, vrel_buf_desc* const* bufs)
{
    stack& s = S();
    std::lock_guard<std::mutex> l(s.mu);
    std::shared_ptr<session> ss = s.open;
    log_locked("start preview");
    if (!ss || !count || !bufs || *count == 0 || s.fault == emu_camera_fault::preview)
        return -1;
    // Starting twice succeeds, but the new buffers are not looked at; the first set stays in use.
    if (ss->running)
        return 0;
    ss->bufs.clear();
    ss->buf_mem.clear();
    for (uint16_t i = 0; i < *count; i++) {
        // The handle must be one that Vrel_Util_AllocSharedMemory gave out and that is not yet
        // freed. Holding the region keeps it mapped for the frame thread.
        auto mem = bufs[i] ? region_of(bufs[i]->mem_handle) : nullptr;
        if (!mem)
            return -1;  // not memory of ours
        ss->bufs.push_back(*bufs[i]);
        ss->buf_mem.push_back(mem);
    }
    ss->free_buf.assign(ss->bufs.size(), true);
    ss->running = true;
    // The new thread blocks on mu until this returns. Assigning over a thread that is still
    // joinable would end the process; stop_preview_of has moved any earlier one out.
    ss->frames = std::thread(frame_loop, ss);
    return 0;
}

int op_stop_preview(void*)
{
    std::shared_ptr<session> ss;
    {
        std::lock_guard<std::mutex> l(S().mu);
        ss = S().open;
        log_locked("stop preview");
    }
    if (!ss)
        return -1;
    return stop_preview_of(ss);
}

// Gives a buffer back to the frame thread. Only the address is compared, so the other fields of
// the frame don't matter; an address that is not in the current set returns -1.
int op_return_frame(void*, vrel_frame f)
{
    std::lock_guard<std::mutex> l(S().mu);
    session* ss = S().open.get();
    if (!ss)
        return -1;
    for (size_t i = 0; i < ss->bufs.size(); i++)
        if (ss->bufs[i].addr == f.addr) {
            ss->free_buf[i] = true;
            ++S().returned;
            return 0;
        }
    return -1;
}

int op_set_thumb(void*, const uint16_t* count, vrel_buf_desc* const* bufs)
{
    std::lock_guard<std::mutex> l(S().mu);
    session* ss = S().open.get();
    if (!ss || !count || *count != 1 || !bufs || !bufs[0])
        return -1;
    // An unknown handle also clears the buffer set before, so op_take_picture refuses until a
    // valid one is given.
    ss->thumb_mem = region_of(bufs[0]->mem_handle);
    if (!ss->thumb_mem)
        return -1;
    ss->thumb = *bufs[0];
    log_locked("thumbnail buffer");
    return 0;
}

// Takes one picture on the event thread. State is copied and the scene rendered under mu;
// conversion, JPEG and callbacks run without it. The local region pointers keep both buffers
// mapped even if the client frees them meanwhile.
void picture_job(std::shared_ptr<session> ss)
{
    stack& s = S();
    std::vector<uint8_t> rgb, yuv;
    vrel_frame f{};
    emu_camera_fault fault;
    const vrel_callbacks* cb;
    std::shared_ptr<region> thumb, pic;
    std::array<uint8_t, 256> lut;
    uint32_t pattern;
    {
        std::lock_guard<std::mutex> l(s.mu);
        thumb = ss->thumb_mem, pic = ss->pic_mem;
        lut = lines_locked();
        pattern = ss->pattern;
        // The hook is called with mu held, so it must not call back into this stack.
        bool lit = s.hooks.flash_lit && s.hooks.flash_lit();
        // The flash parameter or a lit torch brightens by half: 100 becomes 150 and 200 is clipped
        // to 255.
        double brighten = ss->flash || lit ? 1.5 : 1;
        rgb = render_rgb_locked(static_cast<int>(ss->camera), ss->cw, ss->ch, brighten);
        fault = s.fault;
        cb = ss->cb;
        f.kind = 2;
        f.width = ss->cw, f.height = ss->ch;
        f.format = 2;
        f.camera = ss->camera;
        f.addr = ss->thumb.addr;
        f.mem_handle = ss->thumb.mem_handle;
        f.size = static_cast<uint32_t>(ss->thumb.size);
    }
    size_t jpeg_len = 0;
    // With the empty fault neither buffer is written and the JPEG length stays 0, but the
    // callbacks below still come.
    if (fault != emu_camera_fault::empty) {
        yuv = to_yuv(rgb, f.width, f.height);
        sensor_out(pattern, lut, &yuv, f.width, f.height);
        if (thumb)
            std::memcpy(thumb->addr, yuv.data(), std::min(thumb->len, yuv.size()));
        if (pic)
            jpeg_into(rgb, f.width, f.height, pic->addr, pic->len, &jpeg_len);
    }
    {
        // Results are stored before the callbacks, so a client that reacts by asking for the image
        // or the counters finds this picture in them.
        std::lock_guard<std::mutex> l(s.mu);
        s.last_rgb[1] = std::move(rgb);
        s.last_w[1] = f.width, s.last_h[1] = f.height;
        s.jpeg_len = jpeg_len;
        ++s.pictures;
    }
    if (cb && cb->ThumbnailReady)
        cb->ThumbnailReady(f);
    // The thumbnail callback comes first. The picture fault drops only this second one, leaving
    // the client waiting for it.
    if (fault != emu_camera_fault::picture && cb && cb->SnapshotReady)
        cb->SnapshotReady();
}

// Checks the buffers and queues the work, so it returns before the picture exists. A thumbnail
// buffer must have been set in this session.
int op_take_picture(void*, const uint16_t* count, vrel_buf_desc* const* bufs)
{
    stack& s = S();
    std::lock_guard<std::mutex> l(s.mu);
    std::shared_ptr<session> ss = s.open;
    log_locked("take picture");
    if (!ss || !count || *count != 1 || !bufs || !bufs[0] || !ss->thumb_mem)
        return -1;
    ss->pic_mem = region_of(bufs[0]->mem_handle);
    if (!ss->pic_mem)
        return -1;
    ss->pic = *bufs[0];
    ss->jobs.push_back([ss] { picture_job(ss); });
    s.cv.notify_all();
    return 0;
}

// Queues a job that waits lock_ms and then reports the result through AutoLockDone. The delay is
// fixed here, while success is read from lock_ok when the wait ends.
int op_start_autolock(void*, uint8_t, uint8_t, uint8_t)
{
    stack& s = S();
    std::lock_guard<std::mutex> l(s.mu);
    std::shared_ptr<session> ss = s.open;
    log_locked("start auto lock");
    if (!ss)
        return -1;
    uint64_t gen = ++ss->lock_gen;
    uint32_t delay = s.lock_ms;
    ss->jobs.push_back([ss, gen, delay] {
        sleep_ms(static_cast<int>(delay));
        stack& st = S();
        bool ok;
        const vrel_callbacks* cb;
        {
            std::lock_guard<std::mutex> l2(st.mu);
            // A start queued as 1 and then cancelled finds 2 here and ends without a callback. The
            // lock fault ends the same way, as if the answer were lost.
            if (ss->lock_gen != gen || st.fault == emu_camera_fault::lock)
                return;
            ok = st.lock_ok;
            // Success brings the lens into focus, so later frames are sharp. A failed lock leaves
            // the blur as it was.
            if (ok)
                st.cams[ss->camera].lens = 0;
            cb = ss->cb;
        }
        if (cb && cb->AutoLockDone)
            cb->AutoLockDone(ok ? 0 : -1, ok ? 1 : 0);
    });
    s.cv.notify_all();
    return 0;
}

int op_cancel_autolock(void*)
{
    std::lock_guard<std::mutex> l(S().mu);
    session* ss = S().open.get();
    if (!ss)
        return -1;
    // The queued job is not removed; it still sleeps out its delay and then sees that the number
    // has moved on.
    ++ss->lock_gen;
    log_locked("cancel auto lock");
    return 0;
}

uint32_t u32_of(const vrel_param* p)
{
    uint32_t v;
    std::memcpy(&v, p->value, 4);
    return v;
}

// Stores a parameter in the session, so it is lost on close. Ids not handled here are logged and
// accepted.
int op_set_param(void*, vrel_param* p)
{
    std::lock_guard<std::mutex> l(S().mu);
    session* ss = S().open.get();
    if (!ss || !p)
        return -1;
    uint16_t w, h;
    // Sizes are two 16-bit values, width first. They are read for every id but used only by the
    // size cases.
    std::memcpy(&w, p->value, 2);
    std::memcpy(&h, p->value + 2, 2);
    char line[64];
    // Logs the first four bytes whatever the id. A size of 640x480 shows as 0x1e00280 on a
    // little-endian machine, height in the upper half.
    std::snprintf(line, sizeof line, "set %u 0x%x", p->id, u32_of(p));
    log_locked(line);
    switch (p->id) {
    case P_PREVIEW_SIZE:
        if (!w || !h)
            return -1;
        // Takes effect on a running preview at the next frame, as the size is part of the cache
        // key.
        ss->pw = w, ss->ph = h;
        break;
    case P_THUMB_SIZE:
        ss->tw = w, ss->th = h;
        break;
    case P_PICTURE_SIZE:
        ss->cw = w, ss->ch = h;
        break;
    case P_FLASH:
        ss->flash = u32_of(p);
        break;
    case P_PHOTOMETRY:
        ss->photometry = u32_of(p);
        break;
    case P_PATTERN:
        ss->pattern = u32_of(p);
        break;
    case P_GRID: {
        std::string cells = "grid";
        // Logs the index of each nonzero cell, so a grid with cells 0 and 17 set reads "grid 0
        // 17".
        for (int i = 0; i < 256; i++)
            if (p->value[i])
                cells += " " + std::to_string(i);
        log_locked(cells);
        break;
    }
    default:
        break;
    }
    return 0;
}

// Copies a value out to p. Unlike op_set_param, it fails for an id it doesn't know.
int op_get_param(void*, vrel_param* p)
{
    std::lock_guard<std::mutex> l(S().mu);
    session* ss = S().open.get();
    if (!ss || !p)
        return -1;
    const camera_model& m = S().cams[ss->camera];
    log_locked("get " + std::to_string(p->id));
    switch (p->id) {
    case P_PHOTOMETRY:
        std::memcpy(p->value, &ss->photometry, 4);
        return 0;
    case P_RGBY:
        std::memcpy(p->value, m.sums, 16);
        return 0;
    case P_EEPROM:
        std::memcpy(p->value, m.eeprom.data(), VREL_PARAM_BYTES);
        return 0;
    default:
        return -1;
    }
}

// The client's call table. A vrel_op is a byte offset into a table of 4-byte slots, so offset 8 is
// slot 2. Slots that ops_fill does not set stay null.
vrel_op_fn ops[VREL_OP_END / 4];

void ops_fill()
{
    // The cast drops each function's signature, so the caller must cast back to exactly the type
    // declared for that op.
    auto put = [](vrel_op o, auto fn) { ops[o / 4] = reinterpret_cast<vrel_op_fn>(fn); };
    put(VREL_OP_STATUS, op_status);
    put(VREL_OP_OPEN, op_open);
    put(VREL_OP_CLOSE, op_close);
    put(VREL_OP_BUF_REQ, op_buf_req);
    put(VREL_OP_START_PREVIEW, op_start_preview);
    put(VREL_OP_STOP_PREVIEW, op_stop_preview);
    put(VREL_OP_RETURN_FRAME, op_return_frame);
    put(VREL_OP_SET_THUMB_BUFS, op_set_thumb);
    put(VREL_OP_TAKE_PICTURE, op_take_picture);
    put(VREL_OP_START_AUTOLOCK, op_start_autolock);
    put(VREL_OP_CANCEL_AUTOLOCK, op_cancel_autolock);
    put(VREL_OP_SET_PARAM, op_set_param);
    put(VREL_OP_GET_PARAM, op_get_param);
}

// Fills the picture with one colour. It needs three numeric arguments, which check_uniform tests
// when the scene is set and the camera_model default provides.
void uniform(const std::vector<std::string>& a, uint32_t, uint32_t, std::vector<uint8_t>* rgb)
{
    uint8_t c[3];
    for (int i = 0; i < 3; i++)
        c[i] = static_cast<uint8_t>(std::stoul(a[i]));
    for (size_t i = 0; i < rgb->size(); i += 3)
        std::memcpy(&(*rgb)[i], c, 3);
}

// Rejects bad arguments by throwing, before they are stored, so rendering need not handle them.
void check_uniform(const std::vector<std::string>& a)
{
    if (a.size() != 3)
        throw std::invalid_argument("uniform R G B");
    for (const auto& v : a) {
        size_t end = 0;
        unsigned long n = 0;
        try {
            n = std::stoul(v, &end);
        } catch (const std::exception&) {
            // Makes text with no number fail the same test as trailing text: "abc" ends at 0, not
            // 3, and "12x" at 2, not 3. Both get the message below.
            end = 0;
        }
        if (end != v.size() || n > 255)
            throw std::invalid_argument("a colour is 0 to 255: " + v);
    }
}

vrel_client client_obj;
std::once_flag once;

// Fills the call table and registers the scene kind that every camera starts with. Entry points
// that need either call it first; later calls do nothing, and threads arriving together wait for
// the first to finish.
void setup_once()
{
    std::call_once(once, [] {
        ops_fill();
        client_obj = {0x7672656c, 1, ops, &client_obj};
        S().kinds["uniform"] = {"uniform", "R G B", check_uniform, uniform};
    });
}

} // namespace

extern "C" vrel_client* Vrel_Client_Create()
{
    setup_once();
    return &client_obj;
}

// Reports the camera count in word 0 and the facing in word 11; all other words are zero.
extern "C" int Vrel_Util_GetCameraInfo(vrel_camera_info* info)
{
    setup_once();
    if (!info)
        return -1;
    std::lock_guard<std::mutex> l(S().mu);
    std::memset(info, 0, sizeof *info);
    info->words[0] = S().count;
    info->words[11] = S().facing;
    return 0;
}

// Makes count separate mappings of size bytes and describes them in heap. On failure heap is not
// written, and the regions made so far are released with the local vector.
extern "C" int Vrel_Util_AllocSharedMemory(uint32_t kind, uint32_t size, uint32_t count, uint32_t, vrel_heap* heap)
{
    stack& s = S();
    {
        std::lock_guard<std::mutex> l(s.mu);
        if (s.fault == emu_camera_fault::alloc)
            return -1;
    }
    if (!heap || size == 0 || count == 0 || count > VREL_HEAP_BUFS)
        return -1;
    std::vector<std::shared_ptr<region>> made;
    for (uint32_t i = 0; i < count; i++) {
        auto r = std::make_shared<region>();
        r->fd = ::memfd_create("vrel-heap", MFD_CLOEXEC);
        // A new memfd is empty; without the length, touching the mapping would raise SIGBUS.
        if (r->fd < 0 || ::ftruncate(r->fd, size) != 0)
            return -1;
        void* m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, r->fd, 0);
        if (m == MAP_FAILED)
            return -1;
        r->addr = static_cast<uint8_t*>(m);
        r->len = size;
        r->mem = {r->addr, r->len};
        made.push_back(r);
    }
    std::memset(heap, 0, sizeof *heap);
    heap->kind = kind;
    heap->count = count;
    heap->buf_size = size;
    std::lock_guard<std::mutex> l(s.mem_mu);
    for (uint32_t i = 0; i < count; i++) {
        auto addr = reinterpret_cast<uintptr_t>(made[i]->addr);
        heap->buf[i] = {addr, size, static_cast<uintptr_t>(made[i]->fd), addr};
        // The descriptor number is the handle. It stays unique because each region keeps its
        // descriptor open for as long as it lives, even after the client has freed it.
        s.mem[static_cast<uintptr_t>(made[i]->fd)] = made[i];
    }
    heap->mem_handle = heap->buf[0].mem_handle;
    heap->base = heap->buf[0].addr;
    return 0;
}

// Drops the table's hold on each buffer. Memory that a preview, a picture or emu_camera_mem_get
// still holds is unmapped later, when they let go.
extern "C" int Vrel_Util_FreeSharedMemory(vrel_heap* heap)
{
    stack& s = S();
    {
        std::lock_guard<std::mutex> l(s.mu);
        if (s.fault == emu_camera_fault::free)
            return -1;
    }
    if (!heap || !heap->mem_handle)
        return -1;
    std::lock_guard<std::mutex> l(s.mem_mu);
    for (uint32_t i = 0; i < heap->count && i < VREL_HEAP_BUFS; i++)
        s.mem.erase(heap->buf[i].mem_handle);
    // Clearing the handle makes a second free of the same heap return -1.
    std::memset(heap, 0, sizeof *heap);
    return 0;
}

// ---- the console's side ----

void emu_camera_reset(emu_camera_hooks hooks)
{
    setup_once();
    // Before mu is taken, as it locks mu itself and waits for threads that need it. The old hooks
    // stay in place until the session has ended.
    op_close(nullptr);
    stack& s = S();
    std::lock_guard<std::mutex> l(s.mu);
    s.hooks = std::move(hooks);
    s.count = 2, s.facing = 0, s.buffers = 4, s.fps = 30;
    s.lock_ok = true, s.lock_ms = 300;
    s.fault = emu_camera_fault::none;
    s.stuck_line = s.short_a = s.short_b = -1;
    s.stuck_level = 0;
    // Cameras, counters and log go back to their defaults, but registered scene kinds and
    // allocated shared memory are kept.
    for (auto& c : s.cams)
        c = camera_model{};
    s.delivered = s.returned = s.pictures = 0;
    s.jpeg_len = 0;
    s.log.clear();
    for (auto& v : s.last_rgb)
        v.clear();
}

void emu_camera_scene_add(emu_camera_scene_kind kind)
{
    setup_once();
    std::lock_guard<std::mutex> l(S().mu);
    // A kind with the same name is replaced. The map copies the name as its key before the move
    // empties kind.
    S().kinds[kind.name] = std::move(kind);
}

std::vector<std::string> emu_camera_scene_kinds()
{
    setup_once();
    std::lock_guard<std::mutex> l(S().mu);
    std::vector<std::string> out;
    for (const auto& [name, k] : S().kinds)
        out.push_back(name + " " + k.usage);
    return out;
}

void emu_camera_lines_set(int stuck_line, int stuck_level, int short_a, int short_b)
{
    std::lock_guard<std::mutex> l(S().mu);
    S().stuck_line = stuck_line, S().stuck_level = stuck_level & 1;
    // A short needs two lines: if either is negative both become -1, so lines_locked need test
    // only short_a.
    S().short_a = short_b >= 0 ? short_a : -1, S().short_b = short_a >= 0 ? short_b : -1;
}

void emu_camera_lines_get(int* stuck_line, int* stuck_level, int* short_a, int* short_b)
{
    std::lock_guard<std::mutex> l(S().mu);
    *stuck_line = S().stuck_line, *stuck_level = S().stuck_level, *short_a = S().short_a, *short_b = S().short_b;
}

// One fault at a time, tested where each operation uses it. It stays until another call or a reset
// changes it.
void emu_camera_fault_set(emu_camera_fault f)
{
    std::lock_guard<std::mutex> l(S().mu);
    S().fault = f;
}

// Builds the console's report: four lines on the stack, then one for each camera slot, whatever
// count says. A line longer than the buffer is cut.
std::vector<std::string> emu_camera_status()
{
    stack& s = S();
    std::lock_guard<std::mutex> l(s.mu);
    std::vector<std::string> out;
    char b[256];
    std::snprintf(b, sizeof b, "cameras %u facing %s buffers %u fps %u", s.count, s.facing ? "front" : "back",
                  s.buffers, s.fps);
    out.push_back(b);
    session* ss = s.open.get();
    std::snprintf(b, sizeof b, "open %u preview %s %ux%u", ss ? ss->camera : 0, ss && ss->running ? "on" : "off",
                  ss ? ss->pw : 0, ss ? ss->ph : 0);
    out.push_back(b);
    std::snprintf(b, sizeof b, "frames delivered %llu returned %llu pictures %llu jpeg %zu",
                  static_cast<unsigned long long>(s.delivered), static_cast<unsigned long long>(s.returned),
                  static_cast<unsigned long long>(s.pictures), s.jpeg_len);
    out.push_back(b);
    std::snprintf(b, sizeof b, "lock %s delay %u ms", s.lock_ok ? "locks" : "fails", s.lock_ms);
    out.push_back(b);
    for (int c = 1; c <= 2; c++) {
        const camera_model& m = s.cams[c];
        std::string scene = m.scene;
        for (const auto& a : m.args)
            scene += " " + a;
        std::snprintf(b, sizeof b, "camera %d scene %s exposure %g gain %g focus %g noise %g seed %u eeprom %s sums %u %u %u %u",
                      c, scene.c_str(), m.exposure, m.gain, m.lens, m.noise, m.seed, m.good ? "good" : "bad",
                      m.sums[0], m.sums[1], m.sums[2], m.sums[3]);
        out.push_back(b);
    }
    return out;
}

// Read when a camera is opened, so a session already open keeps its slot. Slots end at 2, so count
// must not go above that.
void emu_camera_count_set(uint32_t count, uint32_t facing)
{
    std::lock_guard<std::mutex> l(S().mu);
    S().count = count, S().facing = facing;
}

// Changes what op_buf_req asks for. A preview uses however many buffers the client passes to it.
void emu_camera_buffers_set(uint32_t count)
{
    std::lock_guard<std::mutex> l(S().mu);
    S().buffers = count;
}

void emu_camera_fps_set(uint32_t fps)
{
    std::lock_guard<std::mutex> l(S().mu);
    S().fps = fps;
}

// Throws for an unknown kind or bad arguments before anything is stored, so the old scene stays.
// The kind's check runs with mu held and must not call back into the stack.
void emu_camera_scene_set(int camera, const std::string& kind, const std::vector<std::string>& args)
{
    setup_once();
    std::lock_guard<std::mutex> l(S().mu);
    auto k = S().kinds.find(kind);
    if (k == S().kinds.end())
        throw std::invalid_argument("no scene kind " + kind);
    if (k->second.check)
        k->second.check(args);
    S().cams[camera].scene = kind;
    S().cams[camera].args = args;
}

void emu_camera_exposure_set(int camera, double exposure, double gain)
{
    std::lock_guard<std::mutex> l(S().mu);
    S().cams[camera].exposure = exposure, S().cams[camera].gain = gain;
}

// The blur is the same for either sign of lens, and a successful auto lock sets it back to 0.
void emu_camera_focus_set(int camera, double lens)
{
    std::lock_guard<std::mutex> l(S().mu);
    S().cams[camera].lens = lens;
}

void emu_camera_noise_set(int camera, double sigma, uint32_t seed)
{
    std::lock_guard<std::mutex> l(S().mu);
    S().cams[camera].noise = sigma, S().cams[camera].seed = seed;
}

void emu_camera_lock_set(bool locks, uint32_t delay_ms)
{
    std::lock_guard<std::mutex> l(S().mu);
    S().lock_ok = locks, S().lock_ms = delay_ms;
}

// Zeroes the block and copies into it without resizing: shorter input is padded with zeros and
// longer input is cut.
void emu_camera_eeprom_set(int camera, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> l(S().mu);
    auto& e = S().cams[camera].eeprom;
    std::fill(e.begin(), e.end(), 0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), e.size()), e.begin());
}

void emu_camera_status_set(int camera, bool good)
{
    std::lock_guard<std::mutex> l(S().mu);
    S().cams[camera].good = good;
}

// sums must point to four values, since 16 bytes are copied.
void emu_camera_sums_set(int camera, const uint32_t sums[4])
{
    std::lock_guard<std::mutex> l(S().mu);
    std::memcpy(S().cams[camera].sums, sums, 16);
}

std::vector<std::string> emu_camera_log()
{
    std::lock_guard<std::mutex> l(S().mu);
    return S().log;
}

void emu_camera_log_clear()
{
    std::lock_guard<std::mutex> l(S().mu);
    S().log.clear();
}

// Copies the last preview or picture as RGB, before the test pattern and data lines. Returns
// false, with the outputs untouched, until one has been rendered since the reset.
bool emu_camera_image(bool picture, std::vector<uint8_t>* rgb, uint32_t* w, uint32_t* h)
{
    std::lock_guard<std::mutex> l(S().mu);
    int i = picture ? 1 : 0;
    if (S().last_rgb[i].empty())
        return false;
    *rgb = S().last_rgb[i];
    *w = S().last_w[i], *h = S().last_h[i];
    return true;
}

// Renders what a camera would see without opening it, at any size. Only a picture takes account of
// the flash hook; the session's flash parameter, test pattern and data lines play no part.
std::vector<uint8_t> emu_camera_render(int camera, uint32_t w, uint32_t h, bool picture)
{
    setup_once();
    std::vector<uint8_t> rgb;
    {
        std::lock_guard<std::mutex> l(S().mu);
        bool lit = picture && S().hooks.flash_lit && S().hooks.flash_lit();
        rgb = render_rgb_locked(camera, w, h, lit ? 1.5 : 1);
    }
    return to_yuv(rgb, w, h);
}

std::shared_ptr<const emu_camera_mem> emu_camera_mem_get(uintptr_t handle)
{
    std::lock_guard<std::mutex> l(S().mem_mu);
    auto it = S().mem.find(handle);
    if (it == S().mem.end())
        return nullptr;
    // Points at the mem member but shares ownership of the whole region, so the mapping stays
    // valid for the holder even after the client frees the heap.
    return std::shared_ptr<const emu_camera_mem>(it->second, &it->second->mem);
}
