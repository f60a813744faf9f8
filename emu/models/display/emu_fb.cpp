// The framebuffer devices of the phone and the panel's side nodes.
#include "emu/emu_fb.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <png.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "emu/emu.h"
#include "emu/emu_arg.h"
#include "emu/emu_camera.h"
#include "emu/emu_fault.h"
#include "msm_fb/msm_fb.h"

namespace {

// Models two framebuffers as memfd memory that a service opens, maps and drives by ioctl, plus
// panel side nodes for vsync, DSI and frame rate. Node callbacks, console commands and the
// exported functions all work on the same static state under mu. A picture is composed on demand:
// the panned frame is converted to RGB and the last front overlay is copied over it, for shots,
// checksums and pixel reads alike. With autoshot on, a pan hands such a copy to a background
// thread that writes the PNG. emu_fb_init must run first, as it allocates the memory and registers
// the nodes and commands.
constexpr unsigned long FB_PRIVATE_REQ = 0x40046DFF;
constexpr int FBS = 2;

// The order after none must match the word list of the "fail" fault in fb_node, which casts the
// word's index plus one to this type.
enum class req { none, get, put, pan, blank, mmap };

struct fb {
    int memfd = -1;
    uint8_t* mem = nullptr;
    // Length of the whole mapping, all frames together. Geometry changes and pans are checked
    // against it, and a value of 0 is still mapped as one byte.
    size_t len = 0;
    uint32_t frames = 1;
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    bool blanked = false;
    int pans = 0;
    size_t shown = 0;  // byte offset of the frame the last pan showed
    std::vector<uint32_t> privates;
    // The one request that is made to fail at present. Setting another replaces it, so two kinds
    // cannot fail at once on the same device.
    req failing = req::none;
    bool autoshot = false;
    std::map<int32_t, mdp_overlay> overlays;  // the MDP pipes set
    int32_t next_overlay = 1;
    uint64_t plays = 0;
    // The front overlay's last frame, a layer above whatever frame is shown.
    int32_t front_id = -1;
    mdp_rect front_rect{};
    std::vector<uint8_t> front_rgb;
};

// Guards the framebuffers and the panel values below. Functions ending in _locked expect the
// caller to hold it, and it is not recursive, so they must not lock it again.
std::mutex mu;
fb fbs[FBS];
uint32_t vsync_value = 16666;  // the panel's period as the node gives it
std::vector<std::string> dsi_lines = {"data[0]=00", "data[1]=80", "data[2]=02", "data[3]=06"};
std::string dsi_result;
std::vector<std::string> dsi_writes;
int fps_value = 60;
int fps_writes = 0;

// 16 bits gives 5-6-5 with red on top. 24 and 32 bits put red in the lowest byte, and only 32 has
// an alpha field, at bit 24.
void set_format(fb& f, uint32_t bpp)
{
    auto bits = [](uint32_t off, uint32_t len) { return fb_bitfield{off, len, 0}; };
    f.var.bits_per_pixel = bpp;
    if (bpp == 16) {
        f.var.red = bits(11, 5), f.var.green = bits(5, 6), f.var.blue = bits(0, 5), f.var.transp = bits(0, 0);
    } else {
        f.var.red = bits(0, 8), f.var.green = bits(8, 8), f.var.blue = bits(16, 8);
        f.var.transp = bpp == 32 ? bits(24, 8) : bits(0, 0);
    }
}

// New memory for W x H x BPP and the frame count: a fresh memfd, so that a
// mapping the service holds of the old one stays valid.
bool alloc_locked(fb& f, uint32_t w, uint32_t h, uint32_t bpp, uint32_t frames)
{
    // For 1080 x 1920 at 32 bits and two frames, a line is 4320 bytes, a frame 8294400 and the
    // whole memory 16588800.
    size_t line = static_cast<size_t>(w) * bpp / 8, len = line * h * frames;
    int fd = ::memfd_create("emu-fb", MFD_CLOEXEC);
    // A zero length would make mmap fail, so at least one byte is reserved. The same substitution
    // has to be used wherever the memory is unmapped.
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(len ? len : 1)) != 0) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    void* m = ::mmap(nullptr, len ? len : 1, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    // The old memory is released only once the new mapping exists, so a failure above leaves the
    // device with its former memory and geometry.
    if (f.mem)
        ::munmap(f.mem, f.len ? f.len : 1);
    if (f.memfd >= 0)
        ::close(f.memfd);
    f.memfd = fd;
    f.mem = static_cast<uint8_t*>(m);
    f.len = len;
    f.frames = frames;
    f.var.xres = f.var.xres_virtual = w;
    f.var.yres = h;
    // The virtual height spans all frames and is the limit that a pan is checked against.
    f.var.yres_virtual = h * frames;
    f.var.xoffset = f.var.yoffset = 0;
    set_format(f, bpp);
    f.fix.smem_len = static_cast<uint32_t>(len);
    f.fix.line_length = static_cast<uint32_t>(line);
    f.fix.type = FB_TYPE_PACKED_PIXELS;
    f.fix.visual = FB_VISUAL_TRUECOLOR;
    // The shown offset goes back to the first frame together with yoffset, since an offset into
    // the old memory may lie past the end of the new one.
    f.shown = 0;
    return true;
}

void fb_setup(fb& f, const char* id, uint32_t w, uint32_t h, uint32_t frames)
{
    // The service of an earlier phone may still map the old memory; only
    // the model's own mapping and descriptor go.
    if (f.mem)
        ::munmap(f.mem, f.len ? f.len : 1);
    if (f.memfd >= 0)
        ::close(f.memfd);
    // This forgets the pointer and descriptor, so both must be released before it. It also clears
    // faults, overlays, autoshot and counters, and alloc_locked then finds no old memory to free.
    f = fb{};
    std::snprintf(f.fix.id, sizeof f.fix.id, "%s", id);
    alloc_locked(f, w, h, 32, frames);
}

uint32_t channel(uint32_t v, const fb_bitfield& b)
{
    // An absent field reads as 0, and shifting a 32-bit value by 32 or more would be undefined.
    if (b.length == 0 || b.offset >= 32)
        return 0;
    // Capping the length at 16 bits keeps the product with 255 inside 32 bits. A 5-bit field has
    // max 31, so 31 becomes 255 and 16 becomes 16 * 255 / 31 = 131.
    uint32_t len = std::min<uint32_t>(b.length, 16), max = (1u << len) - 1;
    return ((v >> b.offset) & max) * 255 / max;
}

// The shown frame as RGB bytes.
void shown_locked(const fb& f, std::vector<uint8_t>* rgb)
{
    uint32_t w = f.var.xres, h = f.var.yres, bpp = f.var.bits_per_pixel / 8;
    rgb->assign(static_cast<size_t>(w) * h * 3, 0);
    // A blanked panel returns here with the buffer still all black, so the front overlay is not
    // drawn either.
    if (f.blanked || bpp == 0 || bpp > 4)
        return;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            size_t at = f.shown + static_cast<size_t>(y) * f.fix.line_length + static_cast<size_t>(x) * bpp;
            // A pixel that would reach past the memory stays black instead of being read. This
            // matters when geometry and shown offset together run beyond the end.
            if (at + bpp > f.len)
                continue;
            uint32_t v = 0;
            // Copies just the pixel's own 2, 3 or 4 bytes into a zeroed word. On a little-endian
            // machine the first byte becomes the low bits, which is what the field offsets count
            // from.
            std::memcpy(&v, f.mem + at, bpp);
            uint8_t* p = &(*rgb)[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<uint8_t>(channel(v, f.var.red));
            p[1] = static_cast<uint8_t>(channel(v, f.var.green));
            p[2] = static_cast<uint8_t>(channel(v, f.var.blue));
        }
    const mdp_rect& r = f.front_rect;
    // The rectangle was checked when the overlay was played, but a later geometry change can make
    // the screen smaller. The overlay is then left out rather than copied outside the buffer.
    if (f.front_id < 0 || f.front_rgb.size() != static_cast<size_t>(r.w) * r.h * 3 || r.x + r.w > w || r.y + r.h > h)
        return;
    for (uint32_t y = 0; y < r.h; y++)
        std::memcpy(&(*rgb)[(static_cast<size_t>(r.y + y) * w + r.x) * 3], &f.front_rgb[static_cast<size_t>(y) * r.w * 3],
                    static_cast<size_t>(r.w) * 3);
}

uint32_t crc_of(const std::vector<uint8_t>& rgb)
{
    return static_cast<uint32_t>(::crc32(0, rgb.data(), static_cast<uInt>(rgb.size())));
}

// The caller must supply w * h * 3 bytes, as rows are read straight out of the vector.
bool write_png(const std::string& path, const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h)
{
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = png && info;
    // With no error handler of its own, libpng reports a failure by jumping back to this setjmp,
    // which then returns non-zero and leads to the else branch.
    if (ok && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, out);
        png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (uint32_t y = 0; y < h; ++y)
            png_write_row(png, &rgb[static_cast<size_t>(y) * w * 3]);
        png_write_end(png, nullptr);
    } else {
        ok = false;
    }
    // Also reached when either struct could not be created, hence the null arguments.
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // Closing flushes the buffered data, so a full disk may show up only here. The file is closed
    // whether or not the encoding worked.
    return std::fclose(out) == 0 && ok;
}

// Autoshots are written on a thread of their own, never the service's.
struct shot_job {
    std::string path;
    std::vector<uint8_t> rgb;
    uint32_t w, h;
};
// Guards the queue and the started flag, apart from mu, so that encoding a picture does not hold
// up framebuffer requests.
std::mutex shot_mu;
std::condition_variable shot_cv;
std::deque<shot_job> shot_jobs;
bool shot_thread_started = false;

void queue_shot(shot_job j)
{
    // The lock covers dropping, adding and the start check as one step, so two callers cannot both
    // start the thread.
    std::lock_guard<std::mutex> l(shot_mu);
    // Only the newest frame matters: a backlog of older ones is dropped.
    for (auto it = shot_jobs.begin(); it != shot_jobs.end();)
        it = it->path == j.path ? shot_jobs.erase(it) : it + 1;
    shot_jobs.push_back(std::move(j));
    if (!shot_thread_started) {
        shot_thread_started = true;
        std::thread([] {
            for (;;) {
                std::unique_lock<std::mutex> l(shot_mu);
                // The predicate is tested before sleeping and after each wake-up, so a job queued
                // before the thread gets here is not missed.
                shot_cv.wait(l, [] { return !shot_jobs.empty(); });
                shot_job job = std::move(shot_jobs.front());
                shot_jobs.pop_front();
                // Encoding runs without the lock, so callers can queue newer frames meanwhile. The
                // job was moved out and now belongs to this thread alone.
                l.unlock();
                // The picture goes to a side file and is renamed when complete, so a reader of the
                // final path does not see half a PNG. If writing fails, the previous picture
                // stays.
                std::string tmp = job.path + ".part";
                if (write_png(tmp, job.rgb, job.w, job.h))
                    std::rename(tmp.c_str(), job.path.c_str());
            }
        }).detach();
    }
    shot_cv.notify_one();
}

std::string latest_path(int n) { return emu_root() + "/fb" + std::to_string(n) + "-latest.png"; }

int fail(int e)
{
    errno = e;
    return -1;
}

// ---- the MDP overlays: sources are shared memory by handle (emu_camera.h) ----

// Y, then V,U for 2x2 pixels, at pixel (x, y) of a w-wide frame.
void yuv_at(const uint8_t* p, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t out[3])
{
    size_t plane = static_cast<size_t>(w) * h;
    // One V,U pair serves a 2 x 2 block, and chroma rows are as wide as luma rows. In a 4 x 4
    // frame, pixel (3, 2) finds its pair at 16 + 1 * 4 + 2 = 22: V at 22, U at 23.
    size_t c = plane + static_cast<size_t>(y / 2) * w + (x & ~1u);
    out[0] = p[static_cast<size_t>(y) * w + x];
    out[1] = p[c + 1];  // U
    out[2] = p[c];      // V
}

// Clamping comes before rounding, so -3.2 gives 0 and 268.2 gives 255 instead of wrapping around
// in the byte.
uint8_t to8(double v) { return static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0))); }

// The rotating overlay writes its source, flipped then turned as its flags
// say, into the destination memory.
int play_rotate(const mdp_overlay& o, const msmfb_overlay_data& d)
{
    auto src = emu_camera_mem_get(static_cast<uintptr_t>(d.data.memory_id));
    auto dst = emu_camera_mem_get(static_cast<uintptr_t>(d.dst_data.memory_id));
    uint32_t w = o.src.width, h = o.src.height;
    // Luma takes w * h bytes and chroma half as much again: 640 x 480 needs 460800. Both sides
    // must be even so that chroma blocks are whole, also after a turn.
    size_t need = static_cast<size_t>(w) * h * 3 / 2;
    if (!src || !dst || o.src.format != MDP_Y_CRCB_H2V2 || src->len < need || dst->len < need || (w & 1) || (h & 1))
        return fail(EINVAL);
    bool turn = o.flags & MDP_ROT_90;
    // A quarter turn swaps the sides, so the destination's row length is the source's height.
    uint32_t dw = turn ? h : w, dh = turn ? w : h;
    const uint8_t* s = src->addr;
    uint8_t* t = dst->addr;
    size_t splane = static_cast<size_t>(w) * h;
    auto map = [&](uint32_t x, uint32_t y, uint32_t* sx, uint32_t* sy) {
        // Destination pixel back to the source: undo the turn, then the flips.
        uint32_t ux = x, uy = y;
        // This is a clockwise turn. With a 4 x 2 source the destination is 2 x 4, and its pixel
        // (0, 0) comes from (0, 1), the source's bottom left corner.
        if (turn)
            ux = y, uy = h - 1 - x;
        // The flips are undone in source coordinates, so they use the source's width and height
        // even when the picture is turned.
        if (o.flags & MDP_FLIP_LR)
            ux = w - 1 - ux;
        if (o.flags & MDP_FLIP_UD)
            uy = h - 1 - uy;
        *sx = ux, *sy = uy;
    };
    for (uint32_t y = 0; y < dh; y++)
        for (uint32_t x = 0; x < dw; x++) {
            uint32_t sx, sy;
            map(x, y, &sx, &sy);
            t[static_cast<size_t>(y) * dw + x] = s[static_cast<size_t>(sy) * w + sx];
        }
    // Chroma is moved one pair at a time, for the top left pixel of each destination block.
    for (uint32_t y = 0; y < dh; y += 2)
        for (uint32_t x = 0; x < dw; x += 2) {
            uint32_t sx, sy;
            map(x, y, &sx, &sy);
            // The mapped position can be odd in either direction, so it is rounded down to the
            // start of its source block. V and U are copied in the order they are stored.
            size_t from = splane + static_cast<size_t>(sy / 2) * w + (sx & ~1u);
            size_t to = splane + static_cast<size_t>(y / 2) * dw + x;
            t[to] = s[from];
            t[to + 1] = s[from + 1];
        }
    return 0;
}

// The front overlay shows its source in its destination rectangle, scaled
// by the nearest pixel, above the frame the panel shows (shots include it).
int play_front_locked(fb& f, const mdp_overlay& o, const msmfb_overlay_data& d)
{
    auto src = emu_camera_mem_get(static_cast<uintptr_t>(d.data.memory_id));
    uint32_t w = o.src.width, h = o.src.height;
    if (!src || o.src.format != MDP_Y_CRCB_H2V2 || src->len < static_cast<size_t>(w) * h * 3 / 2 || !w || !h)
        return fail(EINVAL);
    const mdp_rect& r = o.dst_rect;
    if (r.w == 0 || r.h == 0 || r.x + r.w > f.var.xres || r.y + r.h > f.var.yres)
        return fail(EINVAL);
    // Reached only after all checks, so a refused play keeps the last picture. The converted
    // pixels are a copy, and later changes to the source memory appear only with another play.
    f.front_rgb.resize(static_cast<size_t>(r.w) * r.h * 3);
    for (uint32_t y = 0; y < r.h; y++) {
        // Scaling picks one source row per output row, with a 64-bit product to avoid overflow.
        // With 640 source rows and 1080 output rows, row 1079 takes 1079 * 640 / 1080 = 639, the
        // last one.
        uint32_t sy = static_cast<uint32_t>(static_cast<uint64_t>(y) * h / r.h);
        uint8_t* row = &f.front_rgb[static_cast<size_t>(y) * r.w * 3];
        for (uint32_t x = 0; x < r.w; x++) {
            uint32_t sx = static_cast<uint32_t>(static_cast<uint64_t>(x) * w / r.w);
            uint8_t yuv[3];
            yuv_at(src->addr, w, h, sx, sy, yuv);
            // Full-range BT.601 conversion, with chroma centred on 128. Y 128, U 128 and V 228
            // give red 128 + 140.2, which to8 limits to 255.
            double Y = yuv[0], U = yuv[1] - 128.0, V = yuv[2] - 128.0;
            row[x * 3] = to8(Y + 1.402 * V);
            row[x * 3 + 1] = to8(Y - 0.344136 * U - 0.714136 * V);
            row[x * 3 + 2] = to8(Y + 1.772 * U);
        }
    }
    // There is one front layer per framebuffer, so playing a different overlay replaces the
    // picture of the one before.
    f.front_id = o.id;
    f.front_rect = r;
    // Counts front plays only; a rotation returns through play_rotate without touching it.
    ++f.plays;
    return 0;
}

int overlay_ioctl_locked(fb& f, unsigned long r, void* arg)
{
    if (r == MSMFB_OVERLAY_SET) {
        mdp_overlay o;
        std::memcpy(&o, arg, sizeof o);
        // An id of -1 asks for a new overlay. Any other id must already exist and has its settings
        // replaced.
        if (o.id == -1)
            o.id = f.next_overlay++;
        else if (!f.overlays.count(o.id))
            return fail(EINVAL);
        f.overlays[o.id] = o;
        // Copied back so that the caller learns the id it was given, which it needs for play and
        // unset.
        std::memcpy(arg, &o, sizeof o);
        return 0;
    }
    if (r == MSMFB_OVERLAY_UNSET) {
        unsigned int id;
        std::memcpy(&id, arg, sizeof id);
        // Removing the overlay that is in front also takes its picture off the screen. Removing a
        // different one leaves the picture alone.
        if (static_cast<int32_t>(id) == f.front_id) {
            f.front_id = -1;
            f.front_rgb.clear();
        }
        return f.overlays.erase(static_cast<int32_t>(id)) ? 0 : fail(EINVAL);
    }
    // fb_ioctl passes on just three requests, so what is left here is the play. Its overlay must
    // have been set before.
    msmfb_overlay_data d;
    std::memcpy(&d, arg, sizeof d);
    auto it = f.overlays.find(static_cast<int32_t>(d.id));
    if (it == f.overlays.end())
        return fail(EINVAL);
    return (it->second.flags & MDP_OV_ROTATE) ? play_rotate(it->second, d) : play_front_locked(f, it->second, d);
}

int fb_ioctl(int n, unsigned long r, void* arg)
{
    // A unique_lock rather than a lock_guard, because the pan has to release it before queueing a
    // shot.
    std::unique_lock<std::mutex> l(mu);
    fb& f = fbs[n];
    switch (r) {
    case FBIOGET_VSCREENINFO:
        if (f.failing == req::get)
            return fail(EIO);
        std::memcpy(arg, &f.var, sizeof f.var);
        return 0;
    case FBIOGET_FSCREENINFO:
        if (f.failing == req::get)
            return fail(EIO);
        std::memcpy(arg, &f.fix, sizeof f.fix);
        return 0;
    case FBIOPUT_VSCREENINFO: {
        if (f.failing == req::put)
            return fail(EIO);
        fb_var_screeninfo v;
        std::memcpy(&v, arg, sizeof v);
        uint32_t bpp = f.var.bits_per_pixel;
        size_t line = static_cast<size_t>(v.xres) * bpp / 8;
        // The size is judged with the device's own depth, not the one in the request. The memory
        // is never enlarged here; that is left to the console's size and frames commands.
        if (v.xres == 0 || v.yres == 0 || line * v.yres > f.len)
            return fail(EINVAL);  // only what the memory holds
        fb_var_screeninfo keep = f.var;
        f.var = v;
        // The format is the device's; a put changes the geometry and timing.
        f.var.bits_per_pixel = bpp;
        f.var.red = keep.red, f.var.green = keep.green, f.var.blue = keep.blue, f.var.transp = keep.transp;
        f.var.xres_virtual = v.xres;
        // As many whole frames as fit, at most two. With 16588800 bytes and 32 bits, 1080 x 1920
        // gives 3840 lines, while 1080 x 2000 fits only once and gives 2000.
        f.var.yres_virtual = static_cast<uint32_t>(std::min<size_t>(f.len / (line * v.yres), 2) * v.yres);
        f.var.xoffset = f.var.yoffset = 0;
        f.fix.line_length = static_cast<uint32_t>(line);
        // The caller gets back the values as adopted, which can differ from what it asked for.
        std::memcpy(arg, &f.var, sizeof f.var);
        return 0;
    }
    case FBIOPAN_DISPLAY: {
        if (f.failing == req::pan)
            return fail(EIO);
        fb_var_screeninfo v;
        std::memcpy(&v, arg, sizeof v);
        // Only yoffset is taken from the request. At 4320 bytes a line, yoffset 1920 gives
        // 8294400, the start of the second frame.
        size_t off = static_cast<size_t>(v.yoffset) * f.fix.line_length;
        if (v.yoffset + f.var.yres > f.var.yres_virtual || off + static_cast<size_t>(f.fix.line_length) * f.var.yres > f.len)
            return fail(EINVAL);
        f.var.yoffset = v.yoffset;
        f.shown = off;
        ++f.pans;
        if (f.autoshot) {
            shot_job j{latest_path(n), {}, f.var.xres, f.var.yres};
            // The frame is copied while mu is held, so it is the one just panned to even if the
            // service draws on through another ioctl. The lock is dropped before shot_mu is taken,
            // so the two are not nested.
            shown_locked(f, &j.rgb);
            l.unlock();
            queue_shot(std::move(j));
        }
        return 0;
    }
    case FBIOBLANK: {
        if (f.failing == req::blank)
            return fail(EIO);
        // This request carries the mode in the argument itself, not behind a pointer, so it must
        // not be dereferenced.
        auto mode = reinterpret_cast<intptr_t>(arg);
        if (mode < FB_BLANK_UNBLANK || mode > FB_BLANK_POWERDOWN)
            return fail(EINVAL);
        // Each mode other than unblank shows black; the memory and the pan position are kept for
        // when the panel returns.
        f.blanked = mode != FB_BLANK_UNBLANK;
        return 0;
    }
    case MSMFB_OVERLAY_SET:
    case MSMFB_OVERLAY_UNSET:
    case MSMFB_OVERLAY_PLAY:
        return overlay_ioctl_locked(f, r, arg);
    case FB_PRIVATE_REQ: {
        uint32_t v = 0;
        // A request without an argument is recorded as 0, so the list still holds one entry per
        // request.
        if (arg)
            std::memcpy(&v, arg, sizeof v);
        f.privates.push_back(v);
        return 0;
    }
    default:
        return fail(ENOTTY);
    }
}

void fb_node(int n)
{
    emu_node node;
    node.device = true;
    node.open = [n](int) {
        std::lock_guard<std::mutex> l(mu);
        // A descriptor that cannot be mapped makes the service's mmap fail.
        if (fbs[n].failing == req::mmap)
            return ::eventfd(0, EFD_CLOEXEC);
        // The duplicate refers to the same memfd, so what the service draws in a shared mapping is
        // what shown_locked reads. The service can close its copy without affecting the model's
        // descriptor.
        return ::fcntl(fbs[n].memfd, F_DUPFD_CLOEXEC, 0);
    };
    node.ioctl = [n](int, unsigned long r, void* arg) { return fb_ioctl(n, r, arg); };
    emu_node_add("/dev/graphics/fb" + std::to_string(n), std::move(node));

    emu_fault_target t;
    t.name = "/dev/graphics/fb" + std::to_string(n);
    t.kinds.push_back({"fail", "get|put|pan|blank|mmap", "that request fails with EIO (mmap: at the next open)",
                       [n](const std::string&, emu_args& a) {
                           size_t k = a.one_of({"get", "put", "pan", "blank", "mmap"}, "request");
                           a.end();
                           std::lock_guard<std::mutex> l(mu);
                           // The word's index counts from 0 and req::none takes 0, hence the plus
                           // one: "pan" is index 2 and becomes 3.
                           fbs[n].failing = static_cast<req>(k + 1);
                       }});
    t.clear = [n](const std::string&) {
        std::lock_guard<std::mutex> l(mu);
        fbs[n].failing = req::none;
    };
    emu_fault_add(std::move(t));
}

std::string bitfield_text(const fb_bitfield& b) { return std::to_string(b.offset) + "/" + std::to_string(b.length); }

fb_bitfield bitfield_arg(emu_args& a)
{
    std::string w = a.word("OFF/LEN");
    size_t slash = w.find('/');
    long off = 0, len = 0;
    // "11/5" is read as offset 11 and length 5. Length 0 is allowed and marks a channel as absent,
    // which channel() turns into 0.
    if (slash == std::string::npos || !emu_parse_num(w.substr(0, slash), &off) ||
        !emu_parse_num(w.substr(slash + 1), &len) || off < 0 || off > 31 || len < 0 || len > 16)
        emu_args::fail("a field is OFF/LEN, offset 0-31 and length 0-16: " + w);
    return {static_cast<uint32_t>(off), static_cast<uint32_t>(len), 0};
}

std::string hex8(uint32_t v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

std::string c_fb(const std::vector<std::string>& args, std::vector<std::string>& out)
{
    emu_args a(args);
    // Held for the whole command, including writing a shot's PNG, so the picture, its size and its
    // checksum belong together.
    std::lock_guard<std::mutex> l(mu);
    if (a.done()) {
        for (int n = 0; n < FBS; ++n) {
            const fb& f = fbs[n];
            char line[300];
            std::snprintf(line, sizeof line,
                          "fb%d %s %ux%u %u bpp line %u r %s g %s b %s t %s memory %zu frames %u %s pans %d shown %zu "
                          "overlays %zu plays %llu",
                          n, f.fix.id, f.var.xres, f.var.yres, f.var.bits_per_pixel, f.fix.line_length,
                          bitfield_text(f.var.red).c_str(), bitfield_text(f.var.green).c_str(),
                          bitfield_text(f.var.blue).c_str(), bitfield_text(f.var.transp).c_str(), f.len, f.frames,
                          f.blanked ? "blanked" : "unblanked", f.pans, f.shown, f.overlays.size(),
                          static_cast<unsigned long long>(f.plays));
            out.push_back(line);
        }
        return "";
    }
    int n = static_cast<int>(a.num(0, FBS - 1, "N"));
    fb& f = fbs[n];
    size_t what = a.one_of({"shot", "pixel", "crc", "autoshot", "id", "size", "format", "frames"});
    // The case numbers are positions in the word list above, so a new word belongs at the end of
    // the list unless the cases are renumbered.
    switch (what) {
    case 0: {
        std::string path = a.done() ? emu_root() + "/fb" + std::to_string(n) + ".png" : a.word("FILE");
        a.end();
        std::vector<uint8_t> rgb;
        shown_locked(f, &rgb);
        if (!write_png(path, rgb, f.var.xres, f.var.yres))
            return "cannot write " + path;
        // The checksum covers the RGB bytes and not the PNG file, so it equals what "crc" prints
        // for the same picture.
        out.push_back(path + " crc " + hex8(crc_of(rgb)));
        return "";
    }
    case 1: {
        auto x = static_cast<uint32_t>(a.num(0, static_cast<long>(f.var.xres) - 1, "X"));
        auto y = static_cast<uint32_t>(a.num(0, static_cast<long>(f.var.yres) - 1, "Y"));
        a.end();
        std::vector<uint8_t> rgb;
        shown_locked(f, &rgb);
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * f.var.xres + x) * 3];
        char b[16];
        std::snprintf(b, sizeof b, "0x%02x%02x%02x", p[0], p[1], p[2]);
        out.push_back(b);
        return "";
    }
    case 2: {
        a.end();
        std::vector<uint8_t> rgb;
        shown_locked(f, &rgb);
        out.push_back(hex8(crc_of(rgb)));
        return "";
    }
    case 3:
        // Switching it on writes nothing by itself; the next successful pan produces the first
        // picture.
        f.autoshot = a.onoff();
        a.end();
        if (f.autoshot)
            out.push_back(latest_path(n));
        return "";
    case 4: {
        std::string id = a.word("TEXT");
        a.end();
        std::memset(f.fix.id, 0, sizeof f.fix.id);
        std::memcpy(f.fix.id, id.data(), std::min(id.size(), sizeof f.fix.id));
        return "";
    }
    case 5: {
        auto w = static_cast<uint32_t>(a.num(1, 8192, "W"));
        auto h = static_cast<uint32_t>(a.num(1, 8192, "H"));
        auto bpp = static_cast<uint32_t>(a.one_of({"16", "24", "32"}, "BPP"));
        a.end();
        // Here bpp is the index of the chosen word, so "24" is 1 and gives 16 + 8 = 24. The new
        // memory starts black, and the channel layout returns to the default for that depth.
        return alloc_locked(f, w, h, 16 + 8 * static_cast<uint32_t>(bpp), f.frames) ? "" : "no memory";
    }
    case 6: {
        fb_bitfield r = bitfield_arg(a), g = bitfield_arg(a), b = bitfield_arg(a), t = bitfield_arg(a);
        a.end();
        // Changes only how stored pixels are interpreted, not the memory. A later size or frames
        // command sets the default layout again.
        f.var.red = r, f.var.green = g, f.var.blue = b, f.var.transp = t;
        return "";
    }
    default: {
        auto frames = static_cast<uint32_t>(a.num(1, 2, "1|2"));
        a.end();
        // With one frame the virtual height equals the visible one, so a pan to a yoffset other
        // than 0 is refused with EINVAL.
        return alloc_locked(f, f.var.xres, f.var.yres, f.var.bits_per_pixel, frames) ? "" : "no memory";
    }
    }
}

std::string c_vsync(const std::vector<std::string>& args, std::vector<std::string>& out)
{
    emu_args a(args);
    std::lock_guard<std::mutex> l(mu);
    // The value is optional: without it the command just prints the present one.
    if (!a.done())
        vsync_value = static_cast<uint32_t>(a.num(0, 0xFFFFFFFFL, "VALUE"));
    a.end();
    out.push_back(hex8(vsync_value));
    return "";
}

std::string c_dsi(const std::vector<std::string>& args, std::vector<std::string>& out)
{
    emu_args a(args);
    size_t what = a.one_of({"result", "writes"});
    std::lock_guard<std::mutex> l(mu);
    if (what == 0) {
        std::vector<std::string> lines;
        while (!a.done())
            lines.push_back(a.word("LINE"));
        if (lines.empty())
            emu_args::fail("at least one LINE");
        // Takes effect at the next matching write to the panel's read node. A result already
        // prepared in dsi_result stays as it is.
        dsi_lines = lines;
        return "";
    }
    a.end();
    out = dsi_writes;
    return "";
}

std::string c_fps(const std::vector<std::string>& args, std::vector<std::string>& out)
{
    emu_args a(args);
    std::lock_guard<std::mutex> l(mu);
    // Setting the rate here does not raise the write counter, so that number shows writes through
    // the node alone.
    if (!a.done())
        fps_value = static_cast<int>(a.num(1, 240, "N"));
    a.end();
    out.push_back(std::to_string(fps_value) + " writes " + std::to_string(fps_writes));
    return "";
}

void side_nodes()
{
    emu_node tty;
    tty.device = true;
    tty.present = [] { return false; };
    tty.read = [] { return std::string(); };
    emu_node_add("/dev/tty0", std::move(tty));

    emu_node vs;
    vs.device = true;
    vs.read = [] {
        std::lock_guard<std::mutex> l(mu);
        // The node delivers the four raw bytes of the integer in the machine's byte order, not
        // text.
        return std::string(reinterpret_cast<const char*>(&vsync_value), sizeof vsync_value);
    };
    emu_node_add("/dev/vsync_measurement", std::move(vs));

    emu_node rd;
    rd.read = [] { return std::string(); };
    rd.write = [](int, std::string_view b) {
        std::string cmd(b);
        // Writers may end the command with a newline or a zero byte; both are removed so that the
        // comparison below can match.
        while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\0'))
            cmd.pop_back();
        std::lock_guard<std::mutex> l(mu);
        dsi_writes.push_back(cmd);
        // Each command replaces the previous answer. One that is not the exact text below leaves
        // the result empty, so the result node must be read after the matching write.
        dsi_result.clear();
        if (cmd == "dcs 4 a1 00")
            for (const auto& line : dsi_lines)
                dsi_result += line + "\n";
        // Reports the full length, including the stripped bytes, so the writer does not take it
        // for a short write.
        return static_cast<ssize_t>(b.size());
    };
    emu_node_add("/sys/kernel/debug/mdss_dsi_panel/read", std::move(rd));
    emu_node res;
    res.read = [] {
        std::lock_guard<std::mutex> l(mu);
        return dsi_result;
    };
    emu_node_add("/sys/kernel/debug/mdss_dsi_panel/result", std::move(res));

    emu_node fps;
    fps.read = [] {
        std::lock_guard<std::mutex> l(mu);
        return std::to_string(fps_value) + "\n";
    };
    fps.write = [](int, std::string_view b) {
        long v = 0;
        std::string t(b);
        while (!t.empty() && (t.back() == '\n' || t.back() == ' '))
            t.pop_back();
        // Text such as "60\n" is accepted after trimming. A value outside 1 to 240 returns before
        // the rate or the counter changes.
        if (!emu_parse_num(t, &v) || v < 1 || v > 240)
            return static_cast<ssize_t>(fail(EINVAL));
        std::lock_guard<std::mutex> l(mu);
        fps_value = static_cast<int>(v);
        ++fps_writes;
        return static_cast<ssize_t>(b.size());
    };
    emu_node_add("/sys/devices/mdss_dsi_panel/change_fps", std::move(fps));
}

} // namespace

void emu_fb_init()
{
    {
        // The inner block releases mu before the nodes are added, since their callbacks lock it
        // themselves. Repeated calls start again from these defaults.
        std::lock_guard<std::mutex> l(mu);
        fb_setup(fbs[0], "mdssfb_80000", 1080, 1920, 2);
        fb_setup(fbs[1], "mdssfb_70000", 1920, 1080, 1);
        vsync_value = 16666;
        dsi_lines = {"data[0]=00", "data[1]=80", "data[2]=02", "data[3]=06"};
        dsi_result.clear();
        dsi_writes.clear();
        fps_value = 60;
        fps_writes = 0;
    }
    for (int n = 0; n < FBS; ++n)
        fb_node(n);
    side_nodes();
    emu_console_add("fb",
                    "fb [N shot [FILE] | N pixel X Y | N crc | N autoshot on|off | N id TEXT | N size W H 16|24|32 | "
                    "N format R G B T (OFF/LEN each) | N frames 1|2]: the framebuffers, what they show, their knobs",
                    c_fb);
    emu_console_add("vsync", "vsync [VALUE]: the panel's VSYNC period that /dev/vsync_measurement gives", c_vsync);
    emu_console_add("dsi", "dsi result LINE... | dsi writes: what a DSI read of the panel id answers; the commands written",
                    c_dsi);
    emu_console_add("fps", "fps [N]: the panel's frame rate (change_fps) and how often it was written", c_fps);
}

bool emu_fb_shown(int n, std::vector<uint8_t>* rgb, uint32_t* width, uint32_t* height)
{
    if (n < 0 || n >= FBS)
        return false;
    std::lock_guard<std::mutex> l(mu);
    // Picture and size are taken under one lock, so they match each other. For an unknown n the
    // outputs are left untouched.
    shown_locked(fbs[n], rgb);
    *width = fbs[n].var.xres;
    *height = fbs[n].var.yres;
    return true;
}

std::vector<uint32_t> emu_fb_private_requests(int n)
{
    std::lock_guard<std::mutex> l(mu);
    // Returns a copy made under the lock, so the caller can go through it while new requests
    // arrive. An unknown n gives an empty list.
    return n >= 0 && n < FBS ? fbs[n].privates : std::vector<uint32_t>{};
}

uint64_t emu_fb_plays(int n)
{
    std::lock_guard<std::mutex> l(mu);
    return n >= 0 && n < FBS ? fbs[n].plays : 0;
}

bool emu_png_write(const std::string& host_path, const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h)
{
    return write_png(host_path, rgb, w, h);
}
