// Colour sub-test: the average colour of four patches (white, red, green,
// blue) beside the chart's right half, judged by hue, saturation and value.
#include <cstddef>
#include <cstdint>

#include "camera_general/camera_general.h"
#include "camera_general_px.h"
#include "core/core_assert.h"


namespace {
// Finds the mean colour of four patches placed relative to the chart's corner markers and turns
// each into pass or fail bits. cam_gen_color_do_test derives each rectangle from the markers, has
// cam_gen_get_avgrgb average it, converts the mean to hue, saturation and value, and compares that
// with the thresholds in c_prm. The averaging goes row by row, in vector steps where build and
// processor allow, with a plain loop for the rest. cam_gen_color_init must run first, since c_prm
// starts zeroed, and the markers must already have been found.
struct patch_meas {
    cam_gen_hsv hsv;
    cam_gen_rgb rgb;
    uint8_t spare;
};
struct color_prm {
    uint32_t col;
    uint32_t row[4];
    uint8_t pw, ph;
    uint8_t spare[2];
    uint8_t thr[14];  // white max sat, min val; per colour offset, tolerance, min sat, min val
    patch_meas meas[4];
};
color_prm c_prm;
// White's entry at index 0 is not read, as its hue is not tested; it keeps the other entries in
// step with the patch index.
const uint16_t hue_centre[4] = {0, 0, 120, 240};
} // namespace

void cam_gen_color_init()
{
    // Overwrites thresholds set earlier and zeroes the measurements. After the two white values
    // the thresholds run in fours: 2 to 5 for red, 6 to 9 for green, 10 to 13 for blue.
    c_prm = {720, {190, 360, 530, 700}, 100, 125, {0, 0}, {25, 50, 0, 20, 40, 50, 0, 20, 30, 30, 0, 20, 30, 20}, {}};
}

int cam_gen_color_get_param(uint16_t index, uint32_t* value)
{
    FYX_ASSERT(value != nullptr);
    if (index > 13)
        return 0;
    *value = c_prm.thr[index];
    return 1;
}

int cam_gen_color_set_param(uint16_t index, uint32_t value)
{
    if (index > 13)
        return 0;
    c_prm.thr[index] = static_cast<uint8_t>(value);
    return 1;
}

void cam_gen_color_measured(int k, cam_gen_hsv* hsv, cam_gen_rgb* rgb)
{
    *hsv = c_prm.meas[k].hsv;
    *rgb = c_prm.meas[k].rgb;
}

#ifdef __SSE2__
namespace {
// Eight pairs a step, then four, into the three sums; what it returns is
// where the plain loop goes on.
size_t sum_pairs(const uint8_t* py, const uint8_t* pu, const uint8_t* pv, size_t pairs, uint32_t* rr, uint32_t* gg,
                 uint32_t* bb)
{
    const __m128i c128 = _mm_set1_epi16(128), ones = _mm_set1_epi16(1);
    __m128i sr = _mm_setzero_si128(), sg = sr, sb = sr;
    size_t k = 0;
    for (; k + 8 <= pairs; k += 8) {
        __m128i u = _mm_sub_epi16(cam_gen_widen8(pu + k), c128), v = _mm_sub_epi16(cam_gen_widen8(pv + k), c128);
        cam_gen_rgb8 a = cam_gen_rgb_of8(cam_gen_widen8(py + 2 * k), u, v);
        // One step takes eight chroma pairs and sixteen luma bytes; shifting u and v down by eight
        // bytes brings the last four pairs into place for the second half.
        cam_gen_rgb8 b = cam_gen_rgb_of8(cam_gen_widen8(py + 2 * k + 8), _mm_srli_si128(u, 8), _mm_srli_si128(v, 8));
        // Two byte-sized colours add up to at most 510, which fits 16 bits; the multiply by ones
        // then adds neighbours into 32-bit lanes, where a row's sum has room.
        sr = _mm_add_epi32(sr, _mm_madd_epi16(_mm_add_epi16(a.r, b.r), ones));
        sg = _mm_add_epi32(sg, _mm_madd_epi16(_mm_add_epi16(a.g, b.g), ones));
        sb = _mm_add_epi32(sb, _mm_madd_epi16(_mm_add_epi16(a.b, b.b), ones));
    }
    // At most seven pairs are left here, so a single step of four is enough and no more than three
    // go on to the plain loop.
    if (k + 4 <= pairs) {
        cam_gen_rgb8 a = cam_gen_rgb_of8(cam_gen_widen8(py + 2 * k), cam_gen_chroma4(pu + k), cam_gen_chroma4(pv + k));
        sr = _mm_add_epi32(sr, _mm_madd_epi16(a.r, ones));
        sg = _mm_add_epi32(sg, _mm_madd_epi16(a.g, ones));
        sb = _mm_add_epi32(sb, _mm_madd_epi16(a.b, ones));
        k += 4;
    }
    auto total = [](__m128i s) {
        s = _mm_add_epi32(s, _mm_srli_si128(s, 8));
        s = _mm_add_epi32(s, _mm_srli_si128(s, 4));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(s));
    };
    *rr += total(sr), *gg += total(sg), *bb += total(sb);
    return k;
}
#ifdef CAM_GEN_AVX2
CAM_GEN_AVX2_FN uint32_t total16(__m256i s)
{
    __m128i t = _mm_add_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    t = _mm_add_epi32(t, _mm_srli_si128(t, 8));
    t = _mm_add_epi32(t, _mm_srli_si128(t, 4));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(t));
}
// Sixteen pairs a step.
__attribute__((target("avx2"))) size_t sum_pairs_avx2(const uint8_t* py, const uint8_t* pu, const uint8_t* pv,
                                                      size_t pairs, uint32_t* rr, uint32_t* gg, uint32_t* bb)
{
    const __m256i ones = _mm256_set1_epi16(1);
    __m256i sr = _mm256_setzero_si256(), sg = sr, sb = sr;
    size_t k = 0;
    for (; k + 16 <= pairs; k += 16) {
        cam_gen_rgb16 a =
            cam_gen_rgb_of16(cam_gen_widen16(py + 2 * k), cam_gen_chroma8x2(pu + k), cam_gen_chroma8x2(pv + k));
        cam_gen_rgb16 b = cam_gen_rgb_of16(cam_gen_widen16(py + 2 * k + 16), cam_gen_chroma8x2(pu + k + 8),
                                           cam_gen_chroma8x2(pv + k + 8));
        sr = _mm256_add_epi32(sr, _mm256_madd_epi16(_mm256_add_epi16(a.r, b.r), ones));
        sg = _mm256_add_epi32(sg, _mm256_madd_epi16(_mm256_add_epi16(a.g, b.g), ones));
        sb = _mm256_add_epi32(sb, _mm256_madd_epi16(_mm256_add_epi16(a.b, b.b), ones));
    }
    *rr += total16(sr), *gg += total16(sg), *bb += total16(sb);
    return k;
}
#endif
} // namespace
#endif

bool cam_gen_get_avgrgb(const cam_gen_planes* planes, const cam_gen_size* size, const cam_gen_rect* r,
                        cam_gen_rgb* rgb)
{
    FYX_ASSERT(planes && size && r && rgb);
    // Both ends are included here.
    cam_gen_rect open{r->x0, r->x1 + 1, r->y0, r->y1 + 1};
    // A reversed rectangle is refused before any pixel is read, so n is at least 1 at the division
    // below.
    if (r->x1 < r->x0 || r->y1 < r->y0 || !cam_gen_inside(size, open))
        return false;
    // The colour function, pixel by pixel, with each pair's chroma read once.
    uint64_t sr = 0, sg = 0, sb = 0, n = 0;
    for (int32_t y = r->y0; y <= r->y1; y++) {
        size_t i = size_t{size->width} * static_cast<uint32_t>(y) + static_cast<uint32_t>(r->x0);
        size_t end = i + static_cast<size_t>(r->x1 - r->x0) + 1;
        uint32_t rr = 0, gg = 0, bb = 0;  // a row holds fewer than 2^24 pixels
        auto add = [&](size_t at) {
            size_t ci = cam_gen_chroma_at(planes, at);
            cam_gen_rgb c = cam_gen_yuv_rgb(planes->p_y[at], planes->p_u[ci], planes->p_v[ci]);
            rr += c.r, gg += c.g, bb += c.b;
        };
        // An odd index is the second pixel of its pair, so it is added alone to let the pair loops
        // start on an even one. Pixels 3 to 8 become 3 alone, the pairs 4-5 and 6-7, then 8 alone.
        if (i & 1)
            add(i++);
        const uint8_t* py = planes->p_y + i;
        const uint8_t* pu = planes->p_u + cam_gen_chroma_at(planes, i);
        const uint8_t* pv = planes->p_v + cam_gen_chroma_at(planes, i);
        size_t pairs = (end - i) / 2, k = 0;
#ifdef CAM_GEN_AVX2
        if (cam_gen_avx2)
            k = sum_pairs_avx2(py, pu, pv, pairs, &rr, &gg, &bb);
#endif
#ifdef __SSE2__
        k += sum_pairs(py + 2 * k, pu + k, pv + k, pairs - k, &rr, &gg, &bb);
#endif
        auto cl = [](int32_t x) { return x < 0 ? 0 : x > 255 ? 255 : x; };
        for (; k < pairs; k++) {
            int32_t u = pu[k] - 128, v = pv[k] - 128;
            // Fixed point scaled by 1024, hence the shift by 10. Luma 235 with both chroma bytes
            // at 128 gives 219 * 1192 = 261048, which is 254 after the shift.
            int32_t tr = 1634 * v, tg = -833 * v - 400 * u, tb = 2066 * u;
            int32_t c0 = (py[2 * k] - 16) * 1192, c1 = (py[2 * k + 1] - 16) * 1192;
            rr += static_cast<uint32_t>(cl((c0 + tr) >> 10) + cl((c1 + tr) >> 10));
            gg += static_cast<uint32_t>(cl((c0 + tg) >> 10) + cl((c1 + tg) >> 10));
            bb += static_cast<uint32_t>(cl((c0 + tb) >> 10) + cl((c1 + tb) >> 10));
        }
        i += 2 * pairs;
        if (i < end)
            add(i);
        sr += rr, sg += gg, sb += bb;
        n += static_cast<uint64_t>(r->x1 - r->x0) + 1;
    }
    *rgb = {static_cast<uint8_t>(sr / n), static_cast<uint8_t>(sg / n), static_cast<uint8_t>(sb / n)};
    return true;
}

uint32_t cam_gen_color_do_test(const cam_gen_dat* dat)
{
    FYX_ASSERT(dat != nullptr);
    if (!dat->found)
        return 1;
    const cam_gen_point* m = dat->mark;
    int32_t w = ((m[1].x - m[0].x) + (m[3].x - m[2].x)) / 2;
    int32_t h = ((m[2].y - m[0].y) + (m[3].y - m[1].y)) / 2;
    uint32_t res = 0;
    for (int k = 0; k < 4; k++) {
        uint32_t bit = cam_gen_item(k);
        cam_gen_rect r;
        // Positions and sizes are thousandths of the mean marker distances. With the defaults, w =
        // 1000, h = 800 and the first marker at (100, 80), the white patch covers x 820 to 920 and
        // y 232 to 332, both ends included.
        r.x0 = m[0].x + static_cast<int32_t>(c_prm.col * static_cast<uint32_t>(w) / 1000u);
        r.x1 = r.x0 + w * c_prm.pw / 1000;
        r.y0 = m[0].y + static_cast<int32_t>(c_prm.row[k] * static_cast<uint32_t>(h) / 1000u);
        r.y1 = r.y0 + h * c_prm.ph / 1000;
        patch_meas& pm = c_prm.meas[k];
        if (!cam_gen_get_avgrgb(&dat->planes, &dat->size, &r, &pm.rgb)) {
            // No pixels to measure (mirrored markers, or outside the
            // picture): every check the patch has fails.
            res |= bit | 64 | 32 | (k ? 16 : 0);
            continue;
        }
        camera_general_get_hsv(&pm.rgb, &pm.hsv);
        const cam_gen_hsv& v = pm.hsv;
        if (k == 0) {
            if (v.sat > c_prm.thr[0])
                res |= 32 | bit;
            if (v.val < c_prm.thr[1])
                res |= 64 | bit;
            continue;
        }
        const uint8_t* t = &c_prm.thr[2 + 4 * (k - 1)];
        int32_t hue = v.hue + t[0];
        int32_t lo = hue_centre[k] - t[1], hi = hue_centre[k] + t[1];
        // The second range handles hues that wrap at 360. Red with tolerance 20 accepts -20 to 20
        // or 340 to 380, so a hue of 350 passes, as does 365 reached by adding an offset of 15.
        if (!((lo <= hue && hue <= hi) || (lo + 360 <= hue && hue <= hi + 360)))
            res |= 16 | bit;
        if (v.sat < t[2])
            res |= 32 | bit;
        if (v.val < t[3])
            res |= 64 | bit;
    }
    return res;
}
