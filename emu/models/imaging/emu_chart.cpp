// The chart (emu/emu_chart.h) and its scene kind "chart" for the emulated
// cameras. Every feature sits where the general test looks for it: the
// test moves the markers a grid unit inward and reads patches, bars,
// the ramp and the line regions by fractions of the chart between them.
#include "emu/emu_chart.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "emu/emu_arg.h"
#include "emu/emu_camera.h"

namespace {

const uint8_t GROUND = 40, BRIGHT = 230, RED[3] = {230, 20, 20};
const uint8_t PATCH[4][3] = {{235, 235, 235}, {200, 40, 40}, {40, 170, 40}, {40, 40, 200}};
// Inner chart between the markers as the test moves them (by a quarter of
// its two grid units, one unit here), in grid units.
const double L = 1, R = 39, T = 1, B = 29, W = 38, H = 28;

bool in(double v, double a, double b) { return v >= a && v <= b; }

// Three bars 0.5 wide, 0.9 apart, from 0.6 inside the edge (the flare
// profiles are 13 % and 17 % of the chart long).
bool flare_bar(double off)
{
    for (int j = 0; j < 3; j++)
        if (in(off, 0.6 + 1.4 * j, 1.1 + 1.4 * j))
            return true;
    return false;
}

// Six lines 0.4 wide, 0.4 apart, after 1.2 of ground (more than a tenth of
// the region, so the test finds its start).
bool line_bar(double off)
{
    for (int j = 0; j < 6; j++)
        if (in(off, 1.2 + 0.8 * j, 1.6 + 0.8 * j))
            return true;
    return false;
}

void paint(const emu_chart& c, double u, double v, uint8_t* px)
{
    auto grey = [px](double g) { px[0] = px[1] = px[2] = static_cast<uint8_t>(std::clamp(g, 0.0, 255.0)); };
    grey(GROUND);
    const double mu[4] = {0, 40, 0, 40}, mv[4] = {0, 0, 30, 30};
    for (int k = 0; k < 4; k++)
        if ((c.markers >> k & 1) && std::fabs(u - mu[k]) <= 0.5 && std::fabs(v - mv[k]) <= 0.5) {
            std::memcpy(px, RED, 3);
            return;
        }
    double line = GROUND + (BRIGHT - GROUND) * c.lines;
    // Line regions: 20 % x 12 % of the chart from each marker inward, and the centre.
    double rw = 0.2 * W, rh = 0.12 * H;
    if (in(v, T - 0.4, T + rh + 0.3) || in(v, B - rh - 0.3, B + 0.4)) {
        if ((in(u, L, L + rw) && line_bar(u - L)) || (in(u, R - rw, R) && line_bar(R - u)))
            return grey(line);
    }
    if (in(v, 15 - rh / 2 - 0.3, 15 + rh / 2 + 0.3) && in(u, 20 - rw / 2, 20 + rw / 2) && line_bar(u - (20 - rw / 2)))
        return grey(line);
    // Flare bars across the centre lines.
    if (in(v, 13, 17) && (((c.bars & 1) && flare_bar(u - L)) || ((c.bars & 2) && flare_bar(R - u))))
        return grey(BRIGHT);
    if (in(u, 18, 22) && (((c.bars & 4) && flare_bar(v - T)) || ((c.bars & 8) && flare_bar(B - v))))
        return grey(BRIGHT);
    // Patches: 10 % x 12.5 % of the chart at 72 % across, drawn 0.4 larger.
    const double rows[4] = {0.19, 0.36, 0.53, 0.70};
    if (in(u, L + 0.72 * W - 0.4, L + 0.82 * W + 0.4))
        for (int k = 0; k < 4; k++)
            if (in(v, T + rows[k] * H - 0.4, T + (rows[k] + 0.125) * H + 0.4)) {
                const uint8_t* col = c.recolour[k] ? c.colour[k] : PATCH[k];
                for (int i = 0; i < 3; i++)
                    px[i] = static_cast<uint8_t>(std::lround(col[i] + (255 - col[i]) * c.wash[k] / 100));
                return;
            }
    // The grey ramp, 28 % across, linear from above its measured quarter to
    // below its third quarter.
    if (in(u, L + 0.28 * W - 1, L + 0.28 * W + 1) && in(v, 6.5, 23.5)) {
        double g = GROUND + (v - 6.5) / 17 * 180;
        double dip_at = T + (0.25 + 0.6 * 0.5) * H;
        if (in(v, dip_at - 0.5, dip_at + 0.5))
            g -= c.dip;
        return grey(g);
    }
}

// A box blur of radius r pixels, rows then columns.
void box_blur(std::vector<uint8_t>* rgb, uint32_t w, uint32_t h, int r)
{
    if (r <= 0)
        return;
    std::vector<uint8_t> tmp(rgb->size());
    auto pass = [r](const uint8_t* src, uint8_t* dst, long n, size_t stride) {
        for (int ch = 0; ch < 3; ch++) {
            auto at = [&](long i) { return src[static_cast<size_t>(std::clamp(i, 0L, n - 1)) * stride + ch]; };
            long sum = 0;
            for (long i = -r; i <= r; i++)
                sum += at(i);
            for (long i = 0; i < n; i++) {
                dst[static_cast<size_t>(i) * stride + ch] = static_cast<uint8_t>(sum / (2 * r + 1));
                sum += at(i + r + 1) - at(i - r);
            }
        }
    };
    for (uint32_t y = 0; y < h; y++)
        pass(&(*rgb)[size_t{y} * w * 3], &tmp[size_t{y} * w * 3], w, 3);
    for (uint32_t x = 0; x < w; x++)
        pass(&tmp[size_t{x} * 3], &(*rgb)[size_t{x} * 3], h, size_t{w} * 3);
}

uint8_t clip(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

} // namespace

void emu_chart_rgb(const emu_chart& c, uint32_t w, uint32_t h, std::vector<uint8_t>* rgb)
{
    rgb->assign(size_t{w} * h * 3, 0);
    // 45 x 35 units: the markers' grid with a margin around it.
    double unit = std::min(w / 45.0, h / 35.0);
    double squeeze = 1 + c.stretch / 100;
    for (uint32_t y = 0; y < h; y++) {
        double v = 15 + (y + 0.5 - h / 2.0) / unit * squeeze;
        double scale = 1 + c.tilt / 200 * (v - 15) / 15;
        for (uint32_t x = 0; x < w; x++) {
            double u = 20 + (x + 0.5 - w / 2.0) / unit / scale;
            paint(c, u, v, &(*rgb)[(size_t{y} * w + x) * 3]);
        }
    }
    box_blur(rgb, w, h, static_cast<int>(std::lround(c.blur * unit)));
}

std::vector<uint8_t> emu_chart_yuv(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t h, int layout)
{
    auto luma = [&](size_t i) {
        const uint8_t* p = &rgb[i * 3];
        return clip(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]);
    };
    auto cv = [&](size_t i) {
        const uint8_t* p = &rgb[i * 3];
        return clip(128 + 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2]);
    };
    auto cu = [&](size_t i) {
        const uint8_t* p = &rgb[i * 3];
        return clip(128 - 0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2]);
    };
    size_t n = size_t{w} * h;
    std::vector<uint8_t> out;
    if (layout == 0) {
        out.resize(n * 2);
        for (size_t i = 0; i + 1 < n; i += 2) {
            out[2 * i] = luma(i);
            out[2 * i + 1] = cu(i);
            out[2 * i + 2] = luma(i + 1);
            out[2 * i + 3] = cv(i);
        }
        return out;
    }
    out.assign(n * 3 / 2, 0);
    for (size_t i = 0; i < n; i++)
        out[i] = luma(i);
    for (uint32_t y = 0; y + 1 < h; y += 2)
        for (uint32_t x = 0; x + 1 < w; x += 2) {
            size_t at = n + size_t{y / 2} * w + x, i = size_t{y} * w + x;
            out[at] = cv(i);
            out[at + 1] = cu(i);
        }
    return out;
}

emu_chart emu_chart_parse(const std::vector<std::string>& words)
{
    emu_chart c;
    emu_args a(words);
    try {
        while (!a.done()) {
            switch (a.one_of({"tilt", "stretch", "blur", "markers", "bars", "patch", "wash", "dip", "lines"})) {
            case 0:
                c.tilt = a.real(-50, 50, "P");
                break;
            case 1:
                c.stretch = a.real(-50, 50, "P");
                break;
            case 2:
                c.blur = a.real(0, 10, "U");
                break;
            case 3:
                c.markers = static_cast<uint32_t>(a.num(0, 15, "MASK"));
                break;
            case 4:
                c.bars = static_cast<uint32_t>(a.num(0, 15, "MASK"));
                break;
            case 5: {
                auto k = a.num(0, 3, "K");
                c.recolour[k] = true;
                for (auto& v : c.colour[k])
                    v = static_cast<uint8_t>(a.num(0, 255, "R G B"));
                break;
            }
            case 6: {
                auto k = a.num(0, 3, "K");
                c.wash[k] = a.real(0, 100, "P");
                break;
            }
            case 7:
                c.dip = a.real(-255, 255, "N");
                break;
            default:
                c.lines = a.real(0, 1, "F");
                break;
            }
        }
    } catch (const emu_arg_error& e) {
        throw std::invalid_argument(std::string("chart: ") + e.what());
    }
    return c;
}

void emu_chart_init()
{
    emu_camera_scene_kind k;
    k.name = "chart";
    k.usage = "[tilt P] [stretch P] [blur U] [markers M] [bars M] [patch K R G B] [wash K P] [dip N] [lines F]";
    k.check = [](const std::vector<std::string>& a) { emu_chart_parse(a); };
    k.render = [](const std::vector<std::string>& a, uint32_t w, uint32_t h, std::vector<uint8_t>* rgb) {
        emu_chart_rgb(emu_chart_parse(a), w, h, rgb);
    };
    emu_camera_scene_add(std::move(k));
}
