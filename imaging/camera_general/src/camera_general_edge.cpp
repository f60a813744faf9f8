// Edge sub-test: a red marker block in each corner's search rectangle, then
// the chart's geometry from the four marker points.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "camera_general/camera_general.h"
#include "core/core_assert.h"


namespace {
cam_gen_edge_prm e_prm;

inline int32_t clamp_byte(int32_t x) { return x < 0 ? 0 : x > 255 ? 255 : x; }

// The colour function's red test for one pixel, given its pair's chroma terms.
inline uint8_t red_of(int32_t y, int32_t tr, int32_t tg, int32_t tb, int32_t margin)
{
    int32_t c = (y - 16) * 1192;
    int32_t r = clamp_byte((c + tr) >> 10), g = clamp_byte((c + tg) >> 10), b = clamp_byte((c + tb) >> 10);
    return static_cast<uint8_t>((r - g >= margin) & (r - b >= margin));
}

} // namespace

void cam_gen_red_row(const cam_gen_planes* p, size_t i, int32_t n, int32_t margin, uint8_t* m)
{
    int32_t x = 0;
    auto one = [&](size_t at) {
        int32_t u = p->p_u[at / 2] - 128, v = p->p_v[at / 2] - 128;
        return red_of(p->p_y[at], 1634 * v, -833 * v - 400 * u, 2066 * u, margin);
    };
    if (i & 1)
        m[x++] = one(i);
    const uint8_t* py = p->p_y + i + x;
    const uint8_t* pu = p->p_u + (i + x) / 2;
    const uint8_t* pv = p->p_v + (i + x) / 2;
    int32_t pairs = (n - x) / 2;
    uint8_t* out = m + x;
    // R - G, clamped or not, is at most (tr - tg) / 1024 + 1 when the margin
    // is above 0: most pairs of a chart are no red for either pixel, and a
    // first pass over the pairs (vectorised) says which may be.
    int32_t least = margin > 0 ? (margin - 1) * 1024 : INT32_MIN;
    uint8_t may[256];
    for (int32_t k0 = 0; k0 < pairs; k0 += 256) {
        int32_t kn = pairs - k0 < 256 ? pairs - k0 : 256;
        for (int32_t k = 0; k < kn; k++) {
            int32_t u = pu[k0 + k] - 128, v = pv[k0 + k] - 128;
            may[k] = static_cast<uint8_t>(2467 * v + 400 * u >= least);
        }
        for (int32_t k = 0; k < kn; k++) {
            int32_t at = k0 + k;
            if (!may[k]) {
                out[2 * at] = out[2 * at + 1] = 0;
                continue;
            }
            int32_t u = pu[at] - 128, v = pv[at] - 128;
            int32_t tr = 1634 * v, tg = -833 * v - 400 * u, tb = 2066 * u;
            out[2 * at] = red_of(py[2 * at], tr, tg, tb, margin);
            out[2 * at + 1] = red_of(py[2 * at + 1], tr, tg, tb, margin);
        }
    }
    for (x += 2 * pairs; x < n; x++)
        m[x] = one(i + static_cast<size_t>(x));
}

namespace {
// One pass over a line of the mask: the midpoint of the first run longer
// than the minimum, or -1. A run still open at the line's end does not count.
int32_t run_mid(const uint8_t* m, int32_t n, size_t step, int32_t base, uint32_t min_run)
{
    uint32_t run = 0;
    int32_t begin = 0, last = -1;
    for (int32_t i = 0; i < n; i++) {
        if (m[static_cast<size_t>(i) * step]) {
            if (++run == 1)
                begin = base + i;
            if (run > min_run)
                last = base + i;
        } else if (last >= 0) {
            return (begin + last) / 2;
        } else {
            run = 0;
        }
    }
    return -1;
}
} // namespace

void cam_gen_edge_init() { e_prm = {20, 50, 5}; }

int cam_gen_edge_get_param(uint16_t index, uint32_t* value)
{
    FYX_ASSERT(value != nullptr);
    switch (index) {
    case 0:
        *value = e_prm.search;
        return 1;
    case 1:
        *value = e_prm.margin;
        return 1;
    case 2:
        *value = e_prm.min_run;
        return 1;
    default:
        return 0;
    }
}

int cam_gen_edge_set_param(uint16_t index, uint32_t value)
{
    switch (index) {
    case 0:
        e_prm.search = static_cast<uint8_t>(value);
        return 1;
    case 1:
        e_prm.margin = static_cast<uint8_t>(value);
        return 1;
    case 2:
        e_prm.min_run = value;
        return 1;
    default:
        return 0;
    }
}

int cam_gen_isredpix(const cam_gen_planes* planes, const cam_gen_size* size, const cam_gen_point* pos,
                     const cam_gen_edge_prm* prm)
{
    FYX_ASSERT(planes != nullptr);
    FYX_ASSERT(size != nullptr);
    FYX_ASSERT(pos != nullptr);
    FYX_ASSERT(prm != nullptr);
    cam_gen_rgb c;
    camera_general_get_rgb(planes, size, pos, &c);
    return c.r - c.g >= prm->margin && c.r - c.b >= prm->margin ? 1 : 0;
}

// The row and the column pass read each pixel's redness, so it is worked
// out once per rectangle.
int cam_gen_find_redblk(const cam_gen_planes* planes, const cam_gen_size* size, const cam_gen_rect* rect,
                        const cam_gen_edge_prm* prm, cam_gen_point* found)
{
    FYX_ASSERT(planes && size && rect && prm && found);
    if (!cam_gen_inside(size, *rect))
        return 0;
    int32_t w = rect->x1 - rect->x0, h = rect->y1 - rect->y0;
    std::vector<uint8_t> mask(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; y++) {
        size_t at = size_t{size->width} * static_cast<size_t>(rect->y0 + y) + static_cast<size_t>(rect->x0);
        cam_gen_red_row(planes, at, w, prm->margin, &mask[static_cast<size_t>(y) * w]);
    }
    // Pixels before the first red one of a line only reset the run, so a
    // line starts there; a line with none gives nothing.
    int64_t sum = 0;
    int32_t rows = 0;
    std::vector<uint8_t> any_in_col(static_cast<size_t>(w), 0);
    for (int32_t y = 0; y < h; y++) {
        const uint8_t* m = &mask[static_cast<size_t>(y) * w];
        for (int32_t x = 0; x < w; x++)
            any_in_col[static_cast<size_t>(x)] |= m[x];
        const void* first = std::memchr(m, 1, static_cast<size_t>(w));
        if (!first)
            continue;
        auto skip = static_cast<int32_t>(static_cast<const uint8_t*>(first) - m);
        int32_t mid = run_mid(m + skip, w - skip, 1, rect->x0 + skip, prm->min_run);
        if (mid >= 0)
            sum += mid, rows++;
    }
    int32_t cx = rows ? static_cast<int32_t>(sum / rows) : 0;
    sum = 0;
    int32_t cols = 0;
    for (int32_t x = 0; x < w; x++) {
        if (!any_in_col[static_cast<size_t>(x)])
            continue;
        int32_t mid = run_mid(&mask[static_cast<size_t>(x)], h, static_cast<size_t>(w), rect->y0, prm->min_run);
        if (mid >= 0)
            sum += mid, cols++;
    }
    int32_t cy = cols ? static_cast<int32_t>(sum / cols) : 0;
    if (cx == 0 || cy == 0)
        return 0;
    *found = {cx, cy};
    return 1;
}

uint32_t cam_gen_edge_do_test(cam_gen_dat* dat)
{
    FYX_ASSERT(dat != nullptr);
    auto w = static_cast<int32_t>(dat->size.width), h = static_cast<int32_t>(dat->size.height);
    auto sw = static_cast<int32_t>(dat->size.width * e_prm.search / 100);
    auto sh = static_cast<int32_t>(dat->size.height * e_prm.search / 100);
    const cam_gen_rect rects[4] = {
        {0, sw, 0, sh},
        {w - sw, w, 0, sh},
        {0, sw, h - sh, h},
        {w - sw, w, h - sh, h},
    };
    uint32_t res = 0;
    for (int k = 0; k < 4; k++)
        if (!cam_gen_find_redblk(&dat->planes, &dat->size, &rects[k], &e_prm, &dat->mark[k]))
            res |= CAM_GEN_FAIL | cam_gen_item(k);
    if (res)
        return res;
    const cam_gen_point* m = dat->mark;
    double dt = m[1].x - m[0].x, db = m[3].x - m[2].x;
    double dl = m[2].y - m[0].y, dr = m[3].y - m[1].y;
    // NaN (no distance) fails every comparison, so it fails the check.
    if (!(dt / db > 0.9 && dt / db < 1.1 && dl / dr > 0.9 && dl / dr < 1.1))
        return 32;
    double gx = (dt + db) / 40.0, gy = (dl + dr) / 30.0;
    if (!(gy / gx < 1.1 && gx / gy < 1.1))
        return 64;
    auto d = static_cast<int32_t>(gx + gy) / 4;
    dat->mark[0].x += d, dat->mark[0].y += d;
    dat->mark[1].x -= d, dat->mark[1].y += d;
    dat->mark[2].x += d, dat->mark[2].y -= d;
    dat->mark[3].x -= d, dat->mark[3].y -= d;
    dat->found = 1;
    return 0;
}
