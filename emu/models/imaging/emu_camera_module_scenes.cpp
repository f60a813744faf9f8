// Scenes of the camera module tests, beside the stack's own (emu/emu_camera.h):
//
//   flat LEVEL [dust X Y R DEPTH]... [dark X Y LEVEL]...
//        an evenly lit grey field; dust: a disk of radius R pixels around
//        (X, Y), DEPTH percent darker; dark: one pixel at LEVEL
//   bars WIDTH [LOW HIGH]
//        vertical black and white bars WIDTH pixels wide (0 and 255)
//   cross X Y TILT [LINE BACKGROUND]
//        one vertical and one horizontal line, 1 pixel wide, through (X, Y),
//        turned by TILT degrees: the vertical line's x at row y is
//        X - round((y - Y) tan TILT), the horizontal line's y at column x is
//        Y + round((x - X) tan TILT) (255 on 0)
//
// Coordinates are pixels of the rendered frame; every value is grey.
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/emu_arg.h"
#include "emu/emu_camera.h"

namespace {

using args = std::vector<std::string>;
using rgb_image = std::vector<uint8_t>;

constexpr double PI = 3.14159265358979323846;

// Reads a scene's arguments; junk is refused with the scene's usage.
template <class Fn>
void checked(const std::string& usage, const args& a, Fn fn)
{
    try {
        emu_args r(a);
        fn(r);
        r.end();
    } catch (const emu_arg_error& e) {
        throw std::invalid_argument(usage + ": " + e.what());
    }
}

void grey(rgb_image* img, uint32_t w, uint32_t h, long x, long y, uint8_t v)
{
    if (x < 0 || y < 0 || x >= static_cast<long>(w) || y >= static_cast<long>(h))
        return;
    std::memset(&(*img)[(static_cast<size_t>(y) * w + static_cast<size_t>(x)) * 3], v, 3);
}

// ---- flat field

const char* const FLAT = "flat LEVEL [dust X Y R DEPTH]... [dark X Y LEVEL]...";

void flat_read(emu_args& a, uint32_t w, uint32_t h, rgb_image* img)
{
    auto level = static_cast<uint8_t>(a.num(0, 255, "LEVEL"));
    if (img)
        std::fill(img->begin(), img->end(), level);
    while (!a.done()) {
        if (a.one_of({"dust", "dark"}, "dust|dark") == 0) {
            long x = a.num(0, 65535, "X"), y = a.num(0, 65535, "Y"), r = a.num(1, 4096, "R");
            long depth = a.num(1, 100, "DEPTH");
            if (!img)
                continue;
            auto v = static_cast<uint8_t>(std::lround(level * (100 - depth) / 100.0));
            for (long dy = -r; dy <= r; dy++)
                for (long dx = -r; dx <= r; dx++)
                    if (dx * dx + dy * dy <= r * r)
                        grey(img, w, h, x + dx, y + dy, v);
        } else {
            long x = a.num(0, 65535, "X"), y = a.num(0, 65535, "Y");
            auto v = static_cast<uint8_t>(a.num(0, 255, "LEVEL"));
            if (img)
                grey(img, w, h, x, y, v);
        }
    }
}

// ---- bar target

const char* const BARS = "bars WIDTH [LOW HIGH]";

void bars_read(emu_args& a, uint32_t w, uint32_t h, rgb_image* img)
{
    long width = a.num(1, 4096, "WIDTH");
    uint8_t low = 0, high = 255;
    if (!a.done()) {
        low = static_cast<uint8_t>(a.num(0, 255, "LOW"));
        high = static_cast<uint8_t>(a.num(0, 255, "HIGH"));
    }
    if (!img)
        return;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            grey(img, w, h, x, y, x / width % 2 ? high : low);
}

// ---- alignment cross

const char* const CROSS = "cross X Y TILT [LINE BACKGROUND]";

void cross_read(emu_args& a, uint32_t w, uint32_t h, rgb_image* img)
{
    long cx = a.num(0, 65535, "X"), cy = a.num(0, 65535, "Y");
    double tilt = a.real(-45, 45, "TILT");
    uint8_t line = 255, background = 0;
    if (!a.done()) {
        line = static_cast<uint8_t>(a.num(0, 255, "LINE"));
        background = static_cast<uint8_t>(a.num(0, 255, "BACKGROUND"));
    }
    if (!img)
        return;
    std::fill(img->begin(), img->end(), background);
    const double t = std::tan(tilt * PI / 180);
    for (long y = 0; y < static_cast<long>(h); y++)
        grey(img, w, h, cx - std::lround((y - cy) * t), y, line);
    for (long x = 0; x < static_cast<long>(w); x++)
        grey(img, w, h, x, cy + std::lround((x - cx) * t), line);
}

void add(const char* usage, void (*read)(emu_args&, uint32_t, uint32_t, rgb_image*))
{
    emu_camera_scene_kind k;
    std::string u = usage;
    k.name = u.substr(0, u.find(' '));
    k.usage = u.substr(u.find(' ') + 1);
    k.check = [u, read](const args& a) { checked(u, a, [&](emu_args& r) { read(r, 0, 0, nullptr); }); };
    k.render = [read](const args& a, uint32_t w, uint32_t h, rgb_image* img) {
        emu_args r(a);
        read(r, w, h, img);
    };
    emu_camera_scene_add(std::move(k));
}

} // namespace

void emu_camera_module_scenes_init()
{
    add(FLAT, flat_read);
    add(BARS, bars_read);
    add(CROSS, cross_read);
}
