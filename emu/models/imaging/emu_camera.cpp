// The camera stack's phone side: the camera kernel module and server that
// the probe loads and starts, the console `camera ...` and `fault camera
// KIND`, over the stack in the stand-in libvrel (emu/emu_camera.h).
//
// Console (help camera): camera; camera count 1|2 [back|front]; camera
// buffers N; camera fps N; camera N scene KIND ARGS...; camera N exposure
// X [GAIN]; camera N focus D; camera lock ok|fail [DELAY_MS]; camera N
// eeprom BYTES... ; camera N status good|bad; camera N sums A B C D; camera
// N noise SIGMA [SEED]; camera log [clear]; camera save picture|frame FILE
// (PNG). Scene kinds here: "png FILE" (a PNG among the phone's files, scaled
// to the frame) beside the stack's "uniform R G B".
#include "emu/emu_camera.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include "emu/emu.h"
#include "emu/emu_arg.h"
#include "emu/emu_fault.h"
#include "emu/emu_fb.h"
#include "emu/emu_flash.h"
#include "os/os.h"

namespace {

// Lets a tester drive the emulated camera stack from the console and makes its kernel module and
// server loadable, with faults to order. emu_camera_init hands the stack its hooks, registers the
// module and the server, then adds the fault target, the png scene and the console command. A
// `camera` line goes to c_root, which picks a handler that parses its words and calls an
// emu_camera_* setter or getter. The camera's settings live in that stack; the state kept here is
// two failure flags, which the fault handlers set and the load and start callbacks read.
const char* const MODULE = "kavo_camera_v4l2";
const char* const SERVER = "qcamerasvr";

// Guards the two flags below. It is not recursive, so it must not be held across a call that can
// come back to the load or start callbacks, which take it too.
std::mutex mu;
// Looked at only when the module is loaded or the server is started, so setting one does not by
// itself stop what already runs.
bool load_fails = false, server_fails = false;

using args = std::vector<std::string>;
using lines = std::vector<std::string>;

// The PNG scene: decoded at each render (renders happen on a change of
// settings, not per frame), scaled by the nearest pixel.
bool read_png(const std::string& phone, std::vector<uint8_t>* rgb, uint32_t* w, uint32_t* h)
{
    std::string host;
    if (!emu_host_path(phone.c_str(), &host))
        return false;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, host.c_str()))
        return false;
    // Must be set between the begin and finish calls: it makes libpng convert palette, grey or
    // 16-bit files to three bytes a pixel, and PNG_IMAGE_SIZE below is computed from it.
    img.format = PNG_FORMAT_RGB;
    // The zeros matter for a PNG with transparency: with no background given, libpng blends it
    // onto what the buffer holds, here black.
    rgb->assign(PNG_IMAGE_SIZE(img), 0);
    bool ok = png_image_finish_read(&img, nullptr, rgb->data(), 0, nullptr) != 0;
    *w = img.width, *h = img.height;
    png_image_free(&img);
    // An empty image is refused because the render step takes a source pixel for every pixel of
    // the frame.
    return ok && *w && *h;
}

void png_scene()
{
    emu_camera_scene_kind k;
    k.name = "png";
    k.usage = "FILE";
    // Decodes the whole file just to prove that it can be read, so a bad path or a broken PNG is
    // refused when the scene is checked and not at a later render.
    k.check = [](const args& a) {
        std::vector<uint8_t> rgb;
        uint32_t w, h;
        if (a.size() != 1 || !read_png(a[0], &rgb, &w, &h))
            throw std::invalid_argument("png FILE: a PNG file of the phone");
    };
    // Relies on the check for a[0] being there, and on the caller for an out that already holds w
    // * h * 3 bytes, as it is written in place and never resized.
    k.render = [](const args& a, uint32_t w, uint32_t h, std::vector<uint8_t>* out) {
        std::vector<uint8_t> src;
        uint32_t sw = 0, sh = 0;
        if (!read_png(a[0], &src, &sw, &sh))
            return;  // gone since: black
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = 0; x < w; x++) {
                // Multiplies before dividing, so the index stays below the source size: with 100
                // source rows on a 480-row frame, y = 479 gives 479 * 100 / 480 = 99, the last
                // row. The row is whole before it is multiplied by sw; regrouping the terms would
                // land between rows.
                size_t from = (static_cast<size_t>(y) * sh / h * sw + static_cast<size_t>(x) * sw / w) * 3;
                std::memcpy(&(*out)[(static_cast<size_t>(y) * w + x) * 3], &src[from], 3);
            }
    };
    emu_camera_scene_add(std::move(k));
}

int camera_no(emu_args& a) { return static_cast<int>(a.num(1, 2, "camera 1|2")); }

std::string c_status(emu_args& a, lines& out)
{
    a.end();
    out = emu_camera_status();
    // Comes from the framebuffer model and not from the stack, so it has to be appended after the
    // assignment above, which replaces out.
    out.push_back("frames shown " + std::to_string(emu_fb_plays(0)));
    return "";
}

std::string c_count(emu_args& a, lines&)
{
    auto n = static_cast<uint32_t>(a.num(1, 2, "1|2"));
    // one_of gives the position in its list, so back is 0 and front is 1; with no word the facing
    // is back.
    uint32_t facing = a.done() ? 0 : static_cast<uint32_t>(a.one_of({"back", "front"}, "back|front"));
    // Runs before the setter so that a line with words left over is refused with nothing changed.
    // The other setters here keep the same order.
    a.end();
    emu_camera_count_set(n, facing);
    return "";
}

std::string c_buffers(emu_args& a, lines&)
{
    auto n = static_cast<uint32_t>(a.num(1, 36, "N"));
    a.end();
    emu_camera_buffers_set(n);
    return "";
}

std::string c_fps(emu_args& a, lines&)
{
    auto n = static_cast<uint32_t>(a.num(1, 120, "N"));
    a.end();
    emu_camera_fps_set(n);
    return "";
}

std::string c_lock(emu_args& a, lines&)
{
    // The list has fail first so that ok is position 1; the "ok|fail" text is only what the user
    // is shown.
    bool ok = a.one_of({"fail", "ok"}, "ok|fail") == 1;
    // 300 ms when absent, at most one minute.
    auto ms = static_cast<uint32_t>(a.opt_num(300, 0, 60000, "DELAY_MS"));
    a.end();
    emu_camera_lock_set(ok, ms);
    return "";
}

std::string c_log(emu_args& a, lines& out)
{
    if (!a.done()) {
        a.one_of({"clear"}, "clear");
        a.end();
        emu_camera_log_clear();
        return "";
    }
    out = emu_camera_log();
    return "";
}

std::string c_save(emu_args& a, lines& out)
{
    bool picture = a.one_of({"frame", "picture"}, "picture|frame") == 1;
    std::string path = a.word("FILE");
    a.end();
    std::vector<uint8_t> rgb;
    uint32_t w = 0, h = 0;
    if (!emu_camera_image(picture, &rgb, &w, &h))
        return picture ? "no picture taken" : "no frame delivered";
    if (!emu_png_write(path, rgb, w, h))
        return "cannot write " + path;
    out.push_back(path);
    return "";
}

// Per camera: camera N WHAT ...
std::string c_camera(emu_args& a, lines&)
{
    int cam = camera_no(a);
    // The case numbers below are positions in this list, so a new word belongs at its end with a
    // case of its own. "sums", position 5, is the one that lands in default.
    size_t what = a.one_of({"scene", "exposure", "focus", "eeprom", "status", "sums", "noise"});
    switch (what) {
    case 0: {
        std::string kind = a.word("KIND");
        // The words are passed on unparsed, since only the scene kind knows what they mean; the
        // loop uses them up, so no a.end() is needed.
        args rest;
        while (!a.done())
            rest.push_back(a.word("ARG"));
        try {
            emu_camera_scene_set(cam, kind, rest);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "";
    }
    case 1: {
        double x = a.real(0, 100, "X");
        double g = a.done() ? 1 : a.real(0, 100, "GAIN");
        a.end();
        emu_camera_exposure_set(cam, x, g);
        return "";
    }
    case 2: {
        double d = a.real(-1000, 1000, "D");
        a.end();
        emu_camera_focus_set(cam, d);
        return "";
    }
    case 3: {
        std::vector<uint8_t> b = a.bytes();
        a.end();
        emu_camera_eeprom_set(cam, b);
        return "";
    }
    case 4: {
        bool good = a.one_of({"bad", "good"}, "good|bad") == 1;
        a.end();
        emu_camera_status_set(cam, good);
        return "";
    }
    case 6: {
        double sigma = a.real(0, 255, "SIGMA");
        // Starts at 1, so a seed of 0 is refused; when absent it is 1, which keeps repeated runs
        // on the same seed.
        auto seed = static_cast<uint32_t>(a.opt_num(1, 1, 0xFFFFFFFFL, "SEED"));
        a.end();
        emu_camera_noise_set(cam, sigma, seed);
        return "";
    }
    default: {
        uint32_t s[4];
        for (auto& v : s)
            v = static_cast<uint32_t>(a.num(0, 0xFFFFFFFFL, "SUM"));
        a.end();
        emu_camera_sums_set(cam, s);
        return "";
    }
    }
}

struct console_row {
    const char* first;  // the first word after "camera", "" for none
    std::string (*fn)(emu_args& a, lines& out);
};
// Words that stand where a camera number otherwise would. What matches no row goes to c_camera.
const console_row rows[] = {
    {"count", c_count}, {"buffers", c_buffers}, {"fps", c_fps}, {"lock", c_lock},
    {"log", c_log},     {"save", c_save},
};

std::string c_root(const args& w, lines& out)
{
    emu_args a(w);
    if (a.done())
        return c_status(a, out);
    for (const console_row& r : rows)
        if (a.peek() == r.first) {
            // peek left the word in place, so it is dropped here before the handler reads its own.
            // Without a match nothing is consumed, and c_camera still finds the camera number.
            a.word();
            return r.fn(a, out);
        }
    return c_camera(a, out);
}

struct fault_row {
    const char* name;
    const char* help;
    emu_camera_fault f;
};
const fault_row fault_rows[] = {
    {"open", "the camera does not open", emu_camera_fault::open},
    {"alloc", "shared memory is not allocated", emu_camera_fault::alloc},
    {"free", "shared memory is not freed", emu_camera_fault::free},
    {"preview", "the preview does not start", emu_camera_fault::preview},
    {"picture", "a picture is never done", emu_camera_fault::picture},
    {"lock", "an auto lock is never done", emu_camera_fault::lock},
    {"stall", "the stream delivers no frames", emu_camera_fault::stall},
    {"foreign", "frames come in buffers the client never gave", emu_camera_fault::foreign},
    {"empty", "a picture holds no bytes", emu_camera_fault::empty},
};

// The sensor's data lines: one stuck, one pair shorted, side by side.
void line_faults(emu_fault_target* t)
{
    t->kinds.push_back({"stuck", "LINE [LEVEL]", "the sensor's data line LINE (0-7) holds LEVEL (0 or 1, 0 when absent)",
                        [](const std::string&, emu_args& a) {
                            int line = static_cast<int>(a.num(0, 7, "LINE"));
                            int level = static_cast<int>(a.opt_num(0, 0, 1, "LEVEL"));
                            a.end();
                            int sl, sv, sa, sb;
                            // The setter takes the stuck line and the shorted pair together, so
                            // the pair is read first and written back; a stuck line and a short
                            // can then stand side by side.
                            emu_camera_lines_get(&sl, &sv, &sa, &sb);
                            emu_camera_lines_set(line, level, sa, sb);
                        }});
    t->kinds.push_back({"short", "LINE LINE", "two of the sensor's data lines (0-7) both carry the AND of the two",
                        [](const std::string&, emu_args& a) {
                            int x = static_cast<int>(a.num(0, 7, "LINE"));
                            int y = static_cast<int>(a.num(0, 7, "LINE"));
                            a.end();
                            // A line ANDed with itself keeps its value, so such a short would do
                            // nothing.
                            if (x == y)
                                emu_args::fail("two different lines");
                            int sl, sv, sa, sb;
                            emu_camera_lines_get(&sl, &sv, &sa, &sb);
                            emu_camera_lines_set(sl, sv, x, y);
                        }});
}

void faults_init()
{
    emu_fault_target t;
    t.name = "camera";
    t.kinds.push_back({"load", "", "the camera's kernel module does not load", [](const std::string&, emu_args& a) {
                           a.end();
                           std::lock_guard<std::mutex> l(mu);
                           load_fails = true;
                       }});
    t.kinds.push_back({"server", "", "the camera server is down and does not start",
                       [](const std::string&, emu_args& a) {
                           a.end();
                           {
                               std::lock_guard<std::mutex> l(mu);
                               server_fails = true;
                           }
                           // The flag is already set, so a start that follows the end is refused,
                           // and the lock is released, since the start callback takes it.
                           if (emu_service_running(SERVER))
                               emu_service_ended(SERVER);
                       }});
    for (const fault_row& r : fault_rows) {
        emu_camera_fault f = r.f;
        t.kinds.push_back({r.name, "", r.help, [f](const std::string&, emu_args& a) {
                               a.end();
                               emu_camera_fault_set(f);
                           }});
    }
    line_faults(&t);
    t.clear = [](const std::string&) {
        {
            std::lock_guard<std::mutex> l(mu);
            // Lets the next load or start succeed; a server that the fault ended is not started
            // again here.
            load_fails = server_fails = false;
        }
        emu_camera_fault_set(emu_camera_fault::none);
        // Lines are numbered 0 to 7, so -1 means no stuck line and no shorted pair.
        emu_camera_lines_set(-1, 0, -1, -1);
    };
    emu_fault_add(std::move(t));
}

} // namespace

void emu_camera_init()
{
    {
        std::lock_guard<std::mutex> l(mu);
        load_fails = server_fails = false;
    }
    emu_camera_hooks h;
    // Needs both: a running server without its module counts as down.
    h.server_up = [] { return emu_service_running(SERVER) && emu_kmod_loaded(MODULE); };
    h.sleep = [](int ms) {
        timespec t{ms / 1000, (ms % 1000) * 1000000L};
        // An interrupted sleep leaves the remaining time in t, so the loop sleeps only the rest.
        // For 1500 ms t starts as 1 s and 500000000 ns.
        while (os_nanosleep(&t, &t) != 0 && errno == EINTR) {
        }
    };
    h.flash_lit = [] { return emu_flash_lit(); };
    emu_camera_reset(std::move(h));
    emu_kmod_add(
        MODULE,
        [](const std::vector<std::string>&) {
            std::lock_guard<std::mutex> l(mu);
            return load_fails ? 1 : 0;
        },
        nullptr);
    emu_service_add(
        SERVER,
        [] {
            std::lock_guard<std::mutex> l(mu);
            return server_fails ? 1 : 0;
        },
        nullptr);
    faults_init();
    png_scene();
    // The help is written by hand and also names scene kinds that other files register (flat,
    // bars, cross, chart), so a new kind or argument has to be added here as well.
    emu_console_add("camera",
                    "camera [count 1|2 [back|front] | buffers N | fps N | lock ok|fail [DELAY_MS] | log [clear] | "
                    "save picture|frame FILE | N scene KIND ARGS... | N exposure X [GAIN] | N focus D | "
                    "N noise SIGMA [SEED] | N eeprom BYTES... | N status good|bad | N sums A B C D]: the camera stack; "
                    "scene kinds: uniform R G B, png FILE (a phone path), flat LEVEL [dust X Y R DEPTH]... [dark X Y LEVEL]..., "
                    "bars WIDTH [LOW HIGH], cross X Y TILT [LINE BACKGROUND], chart [PERTURBATIONS] (emu/emu_chart.h)",
                    c_root);
}
