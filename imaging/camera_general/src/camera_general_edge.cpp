// Edge sub-test: a red marker block in each corner's search rectangle, then
// the chart's geometry from the four marker points.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "camera_general/camera_general.h"
#include "camera_general_px.h"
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

#ifdef __SSE2__
namespace {
// A red pixel needs 2467 V + 400 U >= least (U, V less 128, as in the plain
// loop; margin above 0). 16 (154 V + 25 U) is that sum less 3 V, so every
// pair that may be red has 154 V + 25 U >= t = (least - 381) / 16. With U
// at most 127 that needs V >= v_min, the least V with 154 V + 3175 >= t,
// and at V = v_min also U >= u_min: a test on the chroma bytes alone.
void chroma_bounds(int32_t margin, int32_t* v_min, int32_t* u_min)
{
    auto up = [](int32_t a, int32_t b) { return a >= 0 ? (a + b - 1) / b : -(-a / b); };  // a / b rounded up
    int32_t t = ((margin - 1) * 1024 - 381) / 16;
    *v_min = up(t - 25 * 127, 154);
    *u_min = up(t - 154 * *v_min, 25);
}

// Sixteen pairs a step, eight where fewer are left; what it returns is where
// the plain loop goes on. Every 1 it stores is ORed into *any.
int32_t red_pairs(const uint8_t* py, const uint8_t* pu, const uint8_t* pv, int32_t pairs, int32_t margin,
                  uint8_t* out, __m128i* any)
{
    const __m128i c128 = _mm_set1_epi16(128), ones = _mm_set1_epi8(1), zero = _mm_setzero_si128();
    const __m128i below = _mm_set1_epi16(static_cast<int16_t>(margin - 1));
    int32_t v_min, u_min;
    chroma_bounds(margin, &v_min, &u_min);
    const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
    const __m128i v_at = _mm_set1_epi8(static_cast<char>(v_min)), u_above = _mm_set1_epi8(static_cast<char>(u_min - 1));
    auto may = [&](__m128i u8, __m128i v8) {
        __m128i u = _mm_xor_si128(u8, flip), v = _mm_xor_si128(v8, flip);
        return _mm_or_si128(_mm_cmpgt_epi8(v, v_at),
                            _mm_and_si128(_mm_cmpeq_epi8(v, v_at), _mm_cmpgt_epi8(u, u_above)));
    };
    auto red = [&](const cam_gen_rgb8& c) {
        return _mm_and_si128(_mm_cmpgt_epi16(_mm_sub_epi16(c.r, c.g), below),
                             _mm_cmpgt_epi16(_mm_sub_epi16(c.r, c.b), below));
    };
    __m128i seen = zero;
    // The exact test of the eight pairs from k.
    auto eight = [&](int32_t k) {
        __m128i u = _mm_sub_epi16(cam_gen_widen8(pu + k), c128), v = _mm_sub_epi16(cam_gen_widen8(pv + k), c128);
        cam_gen_rgb8 a = cam_gen_rgb_of8(cam_gen_widen8(py + 2 * k), u, v);
        cam_gen_rgb8 b = cam_gen_rgb_of8(cam_gen_widen8(py + 2 * k + 8), _mm_srli_si128(u, 8), _mm_srli_si128(v, 8));
        __m128i m = _mm_and_si128(_mm_packs_epi16(red(a), red(b)), ones);
        seen = _mm_or_si128(seen, m);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), m);
    };
    int32_t k = 0;
    for (; k + 16 <= pairs; k += 16) {
        if (margin == 0) {
            eight(k), eight(k + 8);
            continue;
        }
        __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pu + k));
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pv + k));
        int bits = _mm_movemask_epi8(may(u, v));
        if (!bits) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), zero);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k + 16), zero);
            continue;
        }
        for (int half = 0; half < 2; half++) {
            if (bits & (0xff << (8 * half)))
                eight(k + 8 * half);
            else
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k + 16 * half), zero);
        }
    }
    if (k + 8 <= pairs) {
        eight(k);
        k += 8;
    }
    *any = _mm_or_si128(*any, seen);
    return k;
}
#ifdef CAM_GEN_AVX2
CAM_GEN_AVX2_FN __m256i red16(const cam_gen_rgb16& c, __m256i below)
{
    return _mm256_and_si256(_mm256_cmpgt_epi16(_mm256_sub_epi16(c.r, c.g), below),
                            _mm256_cmpgt_epi16(_mm256_sub_epi16(c.r, c.b), below));
}
// The exact test of the sixteen pairs from k, stored; what it returns is
// what it stored.
CAM_GEN_AVX2_FN __m256i red_exact16(const uint8_t* py, const uint8_t* pu, const uint8_t* pv, int32_t k,
                                    __m256i below, uint8_t* out)
{
    cam_gen_rgb16 a =
        cam_gen_rgb_of16(cam_gen_widen16(py + 2 * k), cam_gen_chroma8x2(pu + k), cam_gen_chroma8x2(pv + k));
    cam_gen_rgb16 b = cam_gen_rgb_of16(cam_gen_widen16(py + 2 * k + 16), cam_gen_chroma8x2(pu + k + 8),
                                       cam_gen_chroma8x2(pv + k + 8));
    __m256i m = _mm256_permute4x64_epi64(_mm256_packs_epi16(red16(a, below), red16(b, below)), 0xd8);
    m = _mm256_and_si256(m, _mm256_set1_epi8(1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * k), m);
    return m;
}
// As red_pairs, 32 pairs a step, sixteen exactly where any may be red.
__attribute__((target("avx2"))) int32_t red_pairs_avx2(const uint8_t* py, const uint8_t* pu, const uint8_t* pv,
                                                       int32_t pairs, int32_t margin, uint8_t* out, __m128i* any)
{
    const __m256i zero = _mm256_setzero_si256();
    const __m256i below = _mm256_set1_epi16(static_cast<int16_t>(margin - 1));
    int32_t v_min, u_min;
    chroma_bounds(margin, &v_min, &u_min);
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i v_at = _mm256_set1_epi8(static_cast<char>(v_min));
    const __m256i u_above = _mm256_set1_epi8(static_cast<char>(u_min - 1));
    __m256i seen = zero;
    int32_t k = 0;
    for (; k + 32 <= pairs; k += 32) {
        uint32_t bits = 0xffffffffu;
        if (margin > 0) {
            __m256i u = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pu + k)), flip);
            __m256i v = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pv + k)), flip);
            __m256i may = _mm256_or_si256(_mm256_cmpgt_epi8(v, v_at),
                                          _mm256_and_si256(_mm256_cmpeq_epi8(v, v_at), _mm256_cmpgt_epi8(u, u_above)));
            bits = static_cast<uint32_t>(_mm256_movemask_epi8(may));
        }
        for (int half = 0; half < 2; half++) {
            if ((bits >> (16 * half)) & 0xffffu)
                seen = _mm256_or_si256(seen, red_exact16(py, pu, pv, k + 16 * half, below, out));
            else
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * k + 32 * half), zero);
        }
    }
    *any = _mm_or_si128(*any, _mm_or_si128(_mm256_castsi256_si128(seen), _mm256_extracti128_si256(seen, 1)));
    return k;
}
#endif
} // namespace
#endif

int cam_gen_red_row(const cam_gen_planes* p, size_t i, int32_t n, int32_t margin, uint8_t* m)
{
    int32_t x = 0;
    uint8_t any = 0;
    auto one = [&](size_t at) {
        size_t c = cam_gen_chroma_at(p, at);
        int32_t u = p->p_u[c] - 128, v = p->p_v[c] - 128;
        return red_of(p->p_y[at], 1634 * v, -833 * v - 400 * u, 2066 * u, margin);
    };
    if (n > 0 && (i & 1))
        any |= m[x++] = one(i);
    const uint8_t* py = p->p_y + i + x;
    const uint8_t* pu = p->p_u + cam_gen_chroma_at(p, i + x);
    const uint8_t* pv = p->p_v + cam_gen_chroma_at(p, i + x);
    int32_t pairs = (n - x) / 2;
    uint8_t* out = m + x;
    int32_t k = 0;
#ifdef __SSE2__
    __m128i seen = _mm_setzero_si128();
#ifdef CAM_GEN_AVX2
    if (cam_gen_avx2)
        k = red_pairs_avx2(py, pu, pv, pairs, margin, out, &seen);
#endif
    k += red_pairs(py + 2 * k, pu + k, pv + k, pairs - k, margin, out + 2 * k, &seen);
    any |= _mm_movemask_epi8(_mm_cmpeq_epi8(seen, _mm_setzero_si128())) != 0xffff;
#endif
    // R - G, clamped or not, is at most (tr - tg) / 1024 + 1 when the margin
    // is above 0: most pairs of a chart are no red for either pixel.
    int32_t least = margin > 0 ? (margin - 1) * 1024 : INT32_MIN;
    for (; k < pairs; k++) {
        int32_t u = pu[k] - 128, v = pv[k] - 128;
        int32_t tr = 1634 * v, tg = -833 * v - 400 * u, tb = 2066 * u;
        if (tr - tg < least) {
            out[2 * k] = out[2 * k + 1] = 0;
            continue;
        }
        any |= out[2 * k] = red_of(py[2 * k], tr, tg, tb, margin);
        any |= out[2 * k + 1] = red_of(py[2 * k + 1], tr, tg, tb, margin);
    }
    for (x += 2 * pairs; x < n; x++)
        any |= m[x] = one(i + static_cast<size_t>(x));
    return any;
}

namespace {
// One pass over a line of the mask (at(i) its i-th value): the midpoint of
// the first run longer than the minimum, or -1. A run still open at the
// line's end does not count.
template <class At>
int32_t run_mid(At at, int32_t n, int32_t base, uint32_t min_run)
{
    uint32_t run = 0;
    int32_t begin = 0, last = -1;
    for (int32_t i = 0; i < n; i++) {
        if (at(i)) {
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
// out once per rectangle. A chart's rectangle has few rows with any red:
// only those are kept (the others are all 0).
int cam_gen_find_redblk(const cam_gen_planes* planes, const cam_gen_size* size, const cam_gen_rect* rect,
                        const cam_gen_edge_prm* prm, cam_gen_point* found)
{
    FYX_ASSERT(planes && size && rect && prm && found);
    if (!cam_gen_inside(size, *rect))
        return 0;
    int32_t w = rect->x1 - rect->x0, h = rect->y1 - rect->y0;
    auto uw = static_cast<size_t>(w);
    // Row y's mask is kept at kept[y] * w, or no red when kept[y] is -1; a
    // row without red is written into the next free place and left there.
    std::unique_ptr<uint8_t[]> mask(new uint8_t[uw * static_cast<size_t>(h)]);
    std::vector<int32_t> kept(static_cast<size_t>(h), -1);
    std::vector<uint8_t> any_in_col(uw, 0);
    int32_t used = 0, first = 0, last = -1;  // the rows with red kept first and last
    // Pixels before the first red one of a line only reset the run, so a
    // line starts there; a line with none gives nothing.
    int64_t sum = 0;
    int32_t rows = 0;
    for (int32_t y = 0; y < h; y++) {
        size_t at = size_t{size->width} * static_cast<size_t>(rect->y0 + y) + static_cast<size_t>(rect->x0);
        uint8_t* m = &mask[static_cast<size_t>(used) * uw];
        if (!cam_gen_red_row(planes, at, w, prm->margin, m))
            continue;
        if (!used)
            first = y;
        last = y;
        kept[static_cast<size_t>(y)] = used++;
        for (size_t x = 0; x < uw; x++)
            any_in_col[x] |= m[x];
        auto skip = static_cast<int32_t>(static_cast<const uint8_t*>(std::memchr(m, 1, uw)) - m);
        int32_t mid = run_mid([&](int32_t i) { return m[skip + i]; }, w - skip, rect->x0 + skip, prm->min_run);
        if (mid >= 0)
            sum += mid, rows++;
    }
    int32_t cx = rows ? static_cast<int32_t>(sum / rows) : 0;
    sum = 0;
    int32_t cols = 0;
    // Rows without red before the first kept row leave a column's run at 0,
    // and the row after the last ends it as any other would: the pass reads
    // from the first kept row to the row after the last.
    int32_t span = (last + 2 < h ? last + 2 : h) - first;
    for (size_t x = 0; x < uw; x++) {
        if (!any_in_col[x])
            continue;
        auto at = [&](int32_t i) {
            int32_t k = kept[static_cast<size_t>(first + i)];
            return k >= 0 && mask[static_cast<size_t>(k) * uw + x];
        };
        int32_t mid = run_mid(at, span, rect->y0 + first, prm->min_run);
        if (mid >= 0)
            sum += mid, cols++;
    }
    int32_t cy = cols ? static_cast<int32_t>(sum / cols) : 0;
    if (cx == 0 || cy == 0)
        return 0;
    *found = {cx, cy};
    return 1;
}

uint32_t cam_gen_edge_rows(uint32_t height)
{
    uint32_t sh = height * e_prm.search / 100;
    return sh < height ? sh : height;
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
