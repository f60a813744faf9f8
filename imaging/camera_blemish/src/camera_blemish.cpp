#include "camera_blemish/camera_blemish.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace {

#if defined(__x86_64__)
std::atomic<bool> use_avx2{__builtin_cpu_supports("avx2") != 0};
// AVX2 alone, no fused multiply-adds: the wide passes add integers and
// screen blocks with a margin; every ratio is still taken in plain code.
#define FYX_AVX2 __attribute__((target("avx2")))
bool avx2() { return use_avx2.load(std::memory_order_relaxed); }
#else
bool avx2() { return false; }
#endif

uint32_t spotBlemRow[CAMB_SPOTS], spotBlemCol[CAMB_SPOTS];
double spotBlemVal[CAMB_SPOTS];
uint32_t smallBlemRow[CAMB_SPOTS], smallBlemCol[CAMB_SPOTS];
double smallBlemVal[CAMB_SPOTS];

// 1 - num / den; a zero expectation makes no spot (as -inf or NaN would).
double ratio(double num, double den)
{
    return den == 0 ? -std::numeric_limits<double>::infinity() : 1.0 - num / den;
}

struct unfocused {
    const int64_t* m;
    uint32_t rows, cols;
    uint32_t zone_w, zone_h;
    double zone_thr;
    camb_spots out;
    uint32_t n = 0;

    int64_t at(uint32_t r, uint32_t c) const { return m[uint64_t{r} * cols + c]; }
    bool full() const { return n >= out.capacity - 1; }
    void record(uint32_t r, uint32_t c, double v)
    {
        out.row[n] = r, out.col[n] = c, out.val[n] = v;
        n++;
    }
    // A spot when the ratio reaches the threshold; true when the list is full.
    bool check(uint32_t r, uint32_t c, double v, double thr)
    {
        if (v >= thr)
            record(r, c, v);
        return full();
    }
    bool in_zone(uint32_t r, uint32_t c) const
    {
        bool row_out = r < zone_h || int64_t{r} >= int64_t{rows} - zone_h;
        bool col_out = c < zone_w || int64_t{c} >= int64_t{cols} - zone_w;
        return row_out && col_out;
    }
    bool interior(uint32_t r, uint32_t c, int64_t s, uint32_t radius, double thr)
    {
        const double num = static_cast<double>(2 * int64_t{radius} * at(r, c)), den = static_cast<double>(s);
        // Far from a spot (the usual block): no division needed to know.
        if (den > 0 && num > den * (1.0 - thr) * (1 + 1e-9) + 1e-6)
            return false;
        double v = ratio(num, den);
        if (v >= thr && (!in_zone(r, c) || v >= zone_thr))
            record(r, c, v);
        return full();
    }
};

// sum[c] += in[c] - out[c]: a window of rows moved down by one.
void slide(int64_t* sum, const int64_t* in, const int64_t* out, uint32_t cols)
{
    using pair = int64_t __attribute__((vector_size(16)));
    uint32_t c = 0;
    for (; c + 2 <= cols; c += 2) {
        pair s, a, b;
        std::memcpy(&s, sum + c, 16);
        std::memcpy(&a, in + c, 16);
        std::memcpy(&b, out + c, 16);
        s += a - b;
        std::memcpy(sum + c, &s, 16);
    }
    for (; c < cols; c++)
        sum[c] += in[c] - out[c];
}

#if defined(__x86_64__)
FYX_AVX2 inline __m256i ld(const int64_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

FYX_AVX2 inline __m256d as_double(__m256i v)  // exact for v in [0, 2^52)
{
    return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(v, _mm256_set1_epi64x(0x4330000000000000))),
                         _mm256_set1_pd(4503599627370496.0));
}

// Blocks m[0, n) against their comparison sums s[0, n), four at a time,
// the sums first moved on by in_a - out_a + in_b - out_b when `in_a` is
// given. Lists in `cand`, in order, the blocks that may be spots: a block is
// left out only when past the interior test's own cut (2 R m above S (1 -
// thr) by a billionth of it and 10^-6; a zero S is never a spot either). A
// value outside [0, 2^52), which the conversion cannot take, lists every
// block. Returns the count listed.

FYX_AVX2 uint32_t screen_avx2(const int64_t* m, int64_t* s, const int64_t* in_a, const int64_t* out_a,
                              const int64_t* in_b, const int64_t* out_b, uint32_t n, double twice_radius,
                              double keep, uint32_t* cand)
{
    const __m256i high = _mm256_set1_epi64x(-(int64_t{1} << 52));
    const __m256d r2 = _mm256_set1_pd(twice_radius), k = _mm256_set1_pd(keep * (1 + 1e-9)),
                  abs = _mm256_set1_pd(1e-6);
    uint32_t listed = 0, c = 0;
    __m256i seen = _mm256_setzero_si256();
    auto step = [&](uint32_t at) FYX_AVX2 {
        __m256i sum = ld(s + at);
        if (in_a) {
            sum = _mm256_add_epi64(sum, _mm256_add_epi64(_mm256_sub_epi64(ld(in_a + at), ld(out_a + at)),
                                                         _mm256_sub_epi64(ld(in_b + at), ld(out_b + at))));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + at), sum);
        }
        const __m256i v = ld(m + at);
        seen = _mm256_or_si256(seen, _mm256_or_si256(sum, v));
        const __m256d cut = _mm256_add_pd(_mm256_mul_pd(as_double(sum), k), abs);
        return _mm256_movemask_pd(_mm256_cmp_pd(_mm256_mul_pd(as_double(v), r2), cut, _CMP_GT_OQ));
    };
    for (; c + 8 <= n; c += 8) {
        const int mask = ~(step(c) | step(c + 4) << 4) & 255;
        if (mask == 0)
            continue;
        for (uint32_t i = 0; i < 8; i++)
            if (mask & (1 << i))
                cand[listed++] = c + i;
    }
    for (; c + 4 <= n; c += 4) {
        const int mask = ~step(c) & 15;
        for (uint32_t i = 0; i < 4; i++)
            if (mask & (1 << i))
                cand[listed++] = c + i;
    }
    for (; c < n; c++) {
        if (in_a)
            s[c] += in_a[c] - out_a[c] + in_b[c] - out_b[c];
        cand[listed++] = c;
    }
    if (!_mm256_testz_si256(seen, high)) {
        for (c = 0; c < n; c++)
            cand[c] = c;
        listed = n;
    }
    return listed;
}
#endif

bool band_stretches(unfocused& u, uint32_t r, int64_t e, double thr)
{
    const uint32_t cols = u.cols;
    int64_t slope = (u.at(r, static_cast<uint32_t>(e)) - u.at(r, 0)) / e;
    for (uint32_t c = 1; c < e; c++)
        if (u.check(r, c, ratio(static_cast<double>(u.at(r, c)), static_cast<double>(u.at(r, 0) + c * slope)), thr))
            return true;
    uint32_t ref = cols - 1 - static_cast<uint32_t>(e), from = cols - static_cast<uint32_t>(e);
    slope = (u.at(r, cols - 1) - u.at(r, ref)) / e;
    for (uint32_t c = from; c <= cols - 2; c++)
        if (u.check(r, c, ratio(static_cast<double>(u.at(r, c)), static_cast<double>(u.at(r, ref) + (c - from) * slope)),
                    thr))
            return true;
    return false;
}

bool band_column(unfocused& u, uint32_t c, uint32_t r0, uint32_t r1, uint32_t ref, uint32_t from, uint32_t far,
                 int64_t e, double thr)
{
    int64_t slope = (u.at(far, c) - u.at(ref, c)) / e;
    for (uint32_t r = r0; r <= r1; r++)
        if (u.check(r, c, ratio(static_cast<double>(u.at(r, c)), static_cast<double>(u.at(ref, c) + (r - from) * slope)),
                    thr))
            return true;
    return false;
}

bool corner(unfocused& u, uint32_t r, uint32_t c, int64_t a, int64_t b, double thr)
{
    return u.check(r, c, ratio(static_cast<double>(u.at(r, c)), static_cast<double>(a + b) / 2.0), thr);
}

} // namespace

void camera_blemish_init() {}

void camera_blemish_simd(bool on)
{
#if defined(__x86_64__)
    use_avx2.store(on && __builtin_cpu_supports("avx2"), std::memory_order_relaxed);
#else
    (void)on;
#endif
}

namespace {
using bytes16 = uint8_t __attribute__((vector_size(16)));
using words16 = uint32_t __attribute__((vector_size(64)));

// acc[x] += line[x] (or = for the first row), sixteen at a time.
void add_row(uint32_t* acc, const uint8_t* line, uint64_t n, bool first)
{
    uint64_t x = 0;
    for (; x + 16 <= n; x += 16) {
        bytes16 v;
        words16 a = {};
        std::memcpy(&v, line + x, 16);
        if (!first)
            std::memcpy(&a, acc + x, 64);
        a += __builtin_convertvector(v, words16);
        std::memcpy(acc + x, &a, 64);
    }
    for (; x < n; x++)
        acc[x] = (first ? 0 : acc[x]) + line[x];
}
// The darkest of n pixels.
uint8_t smallest(const uint8_t* p, uint64_t n)
{
    uint64_t x = 0;
    bytes16 m;
    std::memset(&m, 255, 16);
    for (; x + 16 <= n; x += 16) {
        bytes16 v;
        std::memcpy(&v, p + x, 16);
        m = v < m ? v : m;
    }
    uint8_t s = 255;
    for (int i = 0; i < 16; i++)
        s = m[i] < s ? m[i] : s;
    for (; x < n; x++)
        s = p[x] < s ? p[x] : s;
    return s;
}

using halves16 = uint16_t __attribute__((vector_size(32)));
using halves8 = uint16_t __attribute__((vector_size(16)));
using bytes8 = uint8_t __attribute__((vector_size(8)));

// The darkest pixel seen so far, sixteen columns apart and one for the
// columns past the last sixteen.
struct darkness {
    bytes16 v;
    uint8_t tail = 255;
    darkness() { std::memset(&v, 255, 16); }
    uint8_t least() const
    {
        uint8_t s = tail;
        for (int i = 0; i < 16; i++)
            s = v[i] < s ? v[i] : s;
        return s;
    }
};

// acc[x] += line[x] (or = for the first row) in 16 bits, noting the darkest
// pixel when `dark` is given. Eight columns a vector, so that the totals
// stay in registers.
void add_row16(uint16_t* acc, const uint8_t* line, uint64_t n, bool first, darkness* dark)
{
    uint64_t x = 0;
    bytes16 m;
    std::memset(&m, 255, 16);
    for (; x + 16 <= n; x += 16) {
        bytes16 v;
        bytes8 lo, hi;
        halves8 a = {}, b = {};
        std::memcpy(&v, line + x, 16);
        std::memcpy(&lo, line + x, 8);
        std::memcpy(&hi, line + x + 8, 8);
        if (!first) {
            std::memcpy(&a, acc + x, 16);
            std::memcpy(&b, acc + x + 8, 16);
        }
        a += __builtin_convertvector(lo, halves8);
        b += __builtin_convertvector(hi, halves8);
        std::memcpy(acc + x, &a, 16);
        std::memcpy(acc + x + 8, &b, 16);
        m = v < m ? v : m;
    }
    for (; x < n; x++) {
        acc[x] = static_cast<uint16_t>((first ? 0 : acc[x]) + line[x]);
        if (dark)
            dark->tail = line[x] < dark->tail ? line[x] : dark->tail;
    }
    if (dark)
        dark->v = m < dark->v ? m : dark->v;
}

void darken(darkness& dark, const uint8_t* line, uint64_t n)
{
    uint64_t x = 0;
    bytes16 m = dark.v;
    for (; x + 16 <= n; x += 16) {
        bytes16 v;
        std::memcpy(&v, line + x, 16);
        m = v < m ? v : m;
    }
    dark.v = m;
    for (; x < n; x++)
        dark.tail = line[x] < dark.tail ? line[x] : dark.tail;
}

// The block sums of one row of blocks from its column totals, k sampled
// columns a block (k known here, so that the sum is a straight line).
template <typename T, size_t... K>
void sums_of(const T* acc, int64_t* out, uint32_t cols, uint32_t block, uint32_t col_step, bool add,
             std::index_sequence<K...>)
{
    for (uint32_t c = 0; c < cols; c++) {
        const T* p = acc + uint64_t{c} * block;
        const int64_t s = (int64_t{0} + ... + int64_t{p[K * col_step]});
        out[c] = add ? out[c] + s : s;
    }
}

template <typename T>
void block_sums(const T* acc, int64_t* out, uint32_t cols, uint32_t block, uint32_t col_step, bool add)
{
    switch ((uint64_t{block} + col_step - 1) / col_step) {
    case 1: return sums_of(acc, out, cols, block, col_step, add, std::make_index_sequence<1>());
    case 2: return sums_of(acc, out, cols, block, col_step, add, std::make_index_sequence<2>());
    case 3: return sums_of(acc, out, cols, block, col_step, add, std::make_index_sequence<3>());
    case 4: return sums_of(acc, out, cols, block, col_step, add, std::make_index_sequence<4>());
    case 5: return sums_of(acc, out, cols, block, col_step, add, std::make_index_sequence<5>());
    case 6: return sums_of(acc, out, cols, block, col_step, add, std::make_index_sequence<6>());
    case 7: return sums_of(acc, out, cols, block, col_step, add, std::make_index_sequence<7>());
    case 8: return sums_of(acc, out, cols, block, col_step, add, std::make_index_sequence<8>());
    default: break;
    }
    for (uint32_t c = 0; c < cols; c++) {
        const T* p = acc + uint64_t{c} * block;
        int64_t s = 0;
        for (uint64_t dx = 0; dx < block; dx += col_step)
            s += p[dx];
        out[c] = add ? out[c] + s : s;
    }
}

#if defined(__x86_64__)
// The column totals of a row of blocks, 32 columns a vector, line by line
// (one stream through memory), and (when `dark`) the darkest pixel of all
// its lines. Sets *done to the columns it did; returns their darkest pixel
// (255 when not `dark`).
FYX_AVX2 uint8_t column_totals_avx2(const uint8_t* first, uint64_t stride, uint32_t block, uint32_t row_step,
                                    uint16_t* acc, uint64_t width, bool dark, uint64_t* done)
{
    __m256i m = _mm256_set1_epi8(-1);
    const uint64_t end = width & ~uint64_t{31};
    for (uint32_t dy = 0; dy < block; dy++) {
        const uint8_t* line = first + dy * stride;
        const bool sampled = dy % row_step == 0;
        if (sampled) {
            for (uint64_t x = 0; x < end; x += 32) {
                const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + x));
                __m256i lo = _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)),
                        hi = _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1));
                if (dy) {
                    lo = _mm256_add_epi16(lo, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + x)));
                    hi = _mm256_add_epi16(hi, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + x + 16)));
                }
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + x), lo);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(acc + x + 16), hi);
                m = _mm256_min_epu8(m, v);
            }
        } else if (dark) {
            for (uint64_t x = 0; x < end; x += 32)
                m = _mm256_min_epu8(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + x)));
        }
    }
    *done = end;
    if (!dark)
        return 255;
    __m128i t = _mm_min_epu8(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1));
    t = _mm_min_epu8(t, _mm_srli_si128(t, 8));
    t = _mm_min_epu8(t, _mm_srli_si128(t, 4));
    t = _mm_min_epu8(t, _mm_srli_si128(t, 2));
    t = _mm_min_epu8(t, _mm_srli_si128(t, 1));
    return static_cast<uint8_t>(_mm_cvtsi128_si32(t));
}
#endif

#if defined(__x86_64__)
// The largest block sum of a row, and in *low the smallest.
FYX_AVX2 int64_t row_range_avx2(const int64_t* m, uint32_t cols, int64_t* low)
{
    // Four chains of comparisons each way, so that they overlap.
    __m256i b0 = _mm256_set1_epi64x(m[0]), b1 = b0, b2 = b0, b3 = b0, s0 = b0, s1 = b0, s2 = b0, s3 = b0;
    uint32_t c = 0;
    for (; c + 16 <= cols; c += 16) {
        const __m256i v0 = ld(m + c), v1 = ld(m + c + 4), v2 = ld(m + c + 8), v3 = ld(m + c + 12);
        b0 = _mm256_blendv_epi8(b0, v0, _mm256_cmpgt_epi64(v0, b0));
        b1 = _mm256_blendv_epi8(b1, v1, _mm256_cmpgt_epi64(v1, b1));
        b2 = _mm256_blendv_epi8(b2, v2, _mm256_cmpgt_epi64(v2, b2));
        b3 = _mm256_blendv_epi8(b3, v3, _mm256_cmpgt_epi64(v3, b3));
        s0 = _mm256_blendv_epi8(s0, v0, _mm256_cmpgt_epi64(s0, v0));
        s1 = _mm256_blendv_epi8(s1, v1, _mm256_cmpgt_epi64(s1, v1));
        s2 = _mm256_blendv_epi8(s2, v2, _mm256_cmpgt_epi64(s2, v2));
        s3 = _mm256_blendv_epi8(s3, v3, _mm256_cmpgt_epi64(s3, v3));
    }
    for (; c + 4 <= cols; c += 4) {
        const __m256i v = ld(m + c);
        b0 = _mm256_blendv_epi8(b0, v, _mm256_cmpgt_epi64(v, b0));
        s0 = _mm256_blendv_epi8(s0, v, _mm256_cmpgt_epi64(s0, v));
    }
    b0 = _mm256_blendv_epi8(b0, b1, _mm256_cmpgt_epi64(b1, b0));
    b2 = _mm256_blendv_epi8(b2, b3, _mm256_cmpgt_epi64(b3, b2));
    b0 = _mm256_blendv_epi8(b0, b2, _mm256_cmpgt_epi64(b2, b0));
    s0 = _mm256_blendv_epi8(s0, s1, _mm256_cmpgt_epi64(s0, s1));
    s2 = _mm256_blendv_epi8(s2, s3, _mm256_cmpgt_epi64(s2, s3));
    s0 = _mm256_blendv_epi8(s0, s2, _mm256_cmpgt_epi64(s0, s2));
    int64_t big[4], small[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(big), b0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(small), s0);
    int64_t b = big[0], l = small[0];
    for (int k = 1; k < 4; k++) {
        b = big[k] > b ? big[k] : b;
        l = small[k] < l ? small[k] : l;
    }
    for (; c < cols; c++) {
        b = m[c] > b ? m[c] : b;
        l = m[c] < l ? m[c] : l;
    }
    *low = l;
    return b;
}
#endif

// The largest block sum of a row, and in *low the smallest.
int64_t row_range(const int64_t* m, uint32_t cols, int64_t* low)
{
#if defined(__x86_64__)
    if (avx2())
        return row_range_avx2(m, cols, low);
#endif
    // Four at a time: one long chain of comparisons is slow.
    int64_t big[4] = {m[0], m[0], m[0], m[0]}, small[4] = {m[0], m[0], m[0], m[0]};
    uint32_t c = 0;
    for (; c + 4 <= cols; c += 4)
        for (int k = 0; k < 4; k++) {
            big[k] = m[c + k] > big[k] ? m[c + k] : big[k];
            small[k] = m[c + k] < small[k] ? m[c + k] : small[k];
        }
    for (; c < cols; c++) {
        big[0] = m[c] > big[0] ? m[c] : big[0];
        small[0] = m[c] < small[0] ? m[c] : small[0];
    }
    for (int k = 1; k < 4; k++) {
        big[0] = big[k] > big[0] ? big[k] : big[0];
        small[0] = small[k] < small[0] ? small[k] : small[0];
    }
    *low = small[0];
    return big[0];
}

int64_t row_max(const int64_t* m, uint32_t cols)
{
    int64_t low;
    return row_range(m, cols, &low);
}

} // namespace

namespace {

#if defined(__x86_64__)
// column_totals_avx2 on a packed layout, pixel i at first[2 i] of a line of
// `stride` bytes: sixteen pixels a vector as the low bytes of little-endian
// words, the last ones one by one (no word reaches past the last pixel).
// Does every column; returns the darkest pixel (255 when not `dark`).
FYX_AVX2 uint8_t packed_totals_avx2(const uint8_t* first, uint64_t stride, uint32_t block, uint32_t row_step,
                                    uint16_t* acc, uint64_t width, bool dark)
{
    const __m256i low = _mm256_set1_epi16(0xFF);
    __m256i m = _mm256_set1_epi16(-1);
    uint8_t least = 255;
    for (uint32_t dy = 0; dy < block; dy++) {
        const bool sampled = dy % row_step == 0;
        if (!sampled && !dark)
            continue;
        const uint8_t* line = first + dy * stride;
        uint64_t x = 0;
        for (; x + 16 < width; x += 16) {
            const __m256i v =
                _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + 2 * x)), low);
            if (sampled) {
                __m256i* a = reinterpret_cast<__m256i*>(acc + x);
                _mm256_storeu_si256(a, dy ? _mm256_add_epi16(_mm256_loadu_si256(a), v) : v);
            }
            m = _mm256_min_epu16(m, v);
        }
        for (; x < width; x++) {
            const uint8_t p = line[2 * x];
            if (sampled)
                acc[x] = static_cast<uint16_t>((dy ? acc[x] : 0) + p);
            least = p < least ? p : least;
        }
    }
    if (!dark)
        return 255;
    const __m128i t = _mm_minpos_epu16(_mm_min_epu16(_mm256_castsi256_si128(m), _mm256_extracti128_si256(m, 1)));
    const int v = _mm_extract_epi16(t, 0);
    return v < least ? static_cast<uint8_t>(v) : least;
}
#endif

// The block sums, `after(r)` called when row r is done. With `packed`
// (AVX2 only), the luminance is read from a packed layout (pixel i at
// packed[2 i]) instead.
template <typename F>
void meta_image(const uint8_t* luminance, uint32_t stride, int64_t* sums, uint32_t rows, uint32_t cols,
                uint32_t block, uint32_t col_step, uint32_t row_step, uint8_t* darkest, int64_t* largest, F&& after,
                const uint8_t* packed = nullptr, int64_t* lowest = nullptr)
{
    // The row's largest sum (and its smallest, when `lowest` is given).
    auto range = [&](uint32_t r, const int64_t* out) {
        int64_t low;
        if (largest)
            largest[r] = row_range(out, cols, &low);
        if (largest && lowest)
            lowest[r] = low;
    };
    const uint64_t width = uint64_t{cols} * block;
    const uint64_t sampled = (uint64_t{block} + row_step - 1) / row_step;
    if (sampled <= 257) {
        // Up to 257 rows of 255 fit a 16-bit column total: one pass over
        // the rows of a block row, darkest pixel and all.
        std::vector<uint16_t> acc(width);
        for (uint32_t r = 0; r < rows; r++) {
            const uint8_t* first = luminance + uint64_t{r} * block * stride;
            uint64_t x = 0;  // the columns done in wide registers
            uint8_t least = 255;
#if defined(__x86_64__)
            if (packed) {
                least = packed_totals_avx2(packed + 2 * uint64_t{r} * block * stride, 2 * uint64_t{stride}, block,
                                           row_step, acc.data(), width, darkest != nullptr);
                x = width;
            } else if (avx2()) {
                least = column_totals_avx2(first, stride, block, row_step, acc.data(), width, darkest != nullptr, &x);
            }
#endif
            darkness dark;
            for (uint32_t dy = 0; dy < block; dy++) {
                const uint8_t* line = first + uint64_t{dy} * stride + x;
                if (dy % row_step == 0)
                    add_row16(acc.data() + x, line, width - x, dy == 0, darkest ? &dark : nullptr);
                else if (darkest)
                    darken(dark, line, width - x);
            }
            int64_t* out = sums + uint64_t{r} * cols;
            block_sums(acc.data(), out, cols, block, col_step, false);
            if (darkest)
                darkest[r] = std::min(least, dark.least());
            range(r, out);  // while the row is at hand
            after(r);
        }
        return;
    }
    // The sampled rows of a block row added up column by column first, 32
    // bits a column (at most 2^24 rows of 255 before it could overflow).
    std::vector<uint32_t> acc(width);
    for (uint32_t r = 0; r < rows; r++) {
        int64_t* out = sums + uint64_t{r} * cols;
        const uint8_t* first = luminance + uint64_t{r} * block * stride;
        if (darkest) {
            darkness dark;
            for (uint32_t dy = 0; dy < block; dy++)
                darken(dark, first + uint64_t{dy} * stride, width);
            darkest[r] = dark.least();
        }
        uint64_t dy = 0;
        bool add = false;
        while (dy < block) {
            for (uint32_t n = 0; n < (1u << 24) && dy < block; n++, dy += row_step) {
                add_row(acc.data(), first + dy * stride, width, n == 0);
            }
            block_sums(acc.data(), out, cols, block, col_step, add);
            add = true;
        }
        range(r, out);
        after(r);
    }
}

} // namespace

void camera_blemish_make_meta_image(const uint8_t* luminance, uint32_t stride, int64_t* sums, uint32_t rows,
                                    uint32_t cols, uint32_t block, uint32_t col_step, uint32_t row_step,
                                    uint8_t* darkest, int64_t* largest)
{
    meta_image(luminance, stride, sums, rows, cols, block, col_step, row_step, darkest, largest, [](uint32_t) {});
}

namespace {

// The middle rows' wide screen, run row by row as the rows of block sums it
// needs are made (so that they are still in cache): the blocks that may be
// spots, each with its comparison sum, in search order. Only where AVX2 is.
struct middle_screen {
    const int64_t* sums;
    uint32_t rows, cols, radius, gap, eu;
    double twice, keep;
    uint32_t next;                 // the next middle row to screen
    uint32_t side_row = UINT32_MAX;  // the row `side` holds the comparison sums of
    // Each row's largest and smallest block sum, when known: a row whose
    // smallest block is past the cut of the largest sum its comparisons can
    // reach needs no screen.
    const int64_t *largest = nullptr, *lowest = nullptr;
    std::vector<int64_t> side;
    std::vector<uint32_t> cand, col, start{0};  // row eu + i: entries [start[i], start[i + 1])
    std::vector<int64_t> sum;

    middle_screen(const int64_t* sums_, uint32_t rows_, uint32_t cols_, const uint32_t* cfg)
        : sums(sums_), rows(rows_), cols(cols_), radius(cfg[CAMB_RADIUS]), gap(cfg[CAMB_GAP]), eu(radius + gap),
          twice(static_cast<double>(2 * int64_t{radius})), keep(1.0 - cfg[CAMB_INTERIOR] / 1000.0), next(eu),
          side(cols, 0), cand(cols)
    {
    }
    bool done() const { return next >= rows - eu; }
    bool whole_row_far(uint32_t r) const
    {
        const int64_t most = int64_t{1} << 40;  // so that every sum below is exact in double
        if (!largest || !(keep > 0) || radius == 0 || radius > 64 || lowest[r] < 0 || lowest[r] >= most)
            return false;
        int64_t reach = 0;
        for (uint32_t k = 1; k <= radius; k++)
            for (uint32_t i : {r - gap - k, r + gap + k}) {
                if (lowest[i] < 0 || largest[i] >= most)
                    return false;
                reach += largest[i];
            }
        return static_cast<double>(lowest[r]) * twice > static_cast<double>(reach) * (keep * (1 + 1e-9)) + 1e-6;
    }
    // Screens every middle row whose sums lie in the rows before `ready`.
    void upto(uint32_t ready)
    {
#if defined(__x86_64__)
        for (; !done() && next + gap + radius < ready; next++) {
            const uint32_t r = next;
            if (whole_row_far(r)) {
                start.push_back(static_cast<uint32_t>(col.size()));
                continue;
            }
            // The sums moved down from the row before, or made afresh.
            const bool move = side_row != UINT32_MAX && side_row + 1 == r;
            auto row = [&](uint32_t i) { return move ? sums + uint64_t{i} * cols : nullptr; };
            if (!move) {
                std::fill(side.begin(), side.end(), 0);
                for (uint32_t k = 1; k <= radius; k++) {
                    const int64_t* above = sums + uint64_t{r - gap - k} * cols;
                    const int64_t* below = sums + uint64_t{r + gap + k} * cols;
                    for (uint32_t c = 0; c < cols; c++)
                        side[c] += above[c] + below[c];
                }
            }
            side_row = r;
            const uint32_t listed =
                screen_avx2(sums + uint64_t{r} * cols, side.data(), row(r - gap - 1), row(r - gap - 1 - radius),
                            row(r + gap + radius), row(r + gap), cols, twice, keep, cand.data());
            for (uint32_t i = 0; i < listed; i++)
                col.push_back(cand[i]), sum.push_back(side[cand[i]]);
            start.push_back(static_cast<uint32_t>(col.size()));
        }
#else
        (void)ready;
#endif
    }
};

uint32_t unfocused_detect(const int64_t* sums, const uint32_t* cfg, camb_spots out, uint32_t rows, uint32_t cols,
                          middle_screen* pre);

} // namespace

uint32_t camera_blemish_unfocused_spot_detect(const int64_t* sums, const uint32_t* cfg, camb_spots out, uint32_t rows,
                                              uint32_t cols)
{
    return unfocused_detect(sums, cfg, out, rows, cols, nullptr);
}

namespace {

uint32_t unfocused_detect(const int64_t* sums, const uint32_t* cfg, camb_spots out, uint32_t rows, uint32_t cols,
                          middle_screen* pre)
{
    const uint32_t radius = cfg[CAMB_RADIUS], gap = cfg[CAMB_GAP];
    const int64_t e = int64_t{radius} + gap;
    const uint32_t eu = static_cast<uint32_t>(e);
    const double interior_thr = cfg[CAMB_INTERIOR] / 1000.0, edge_thr = cfg[CAMB_EDGE] / 1000.0,
                 corner_thr = cfg[CAMB_CORNER] / 1000.0;
    unfocused u{sums, rows, cols, cfg[CAMB_ZONE_W], cfg[CAMB_ZONE_H], cfg[CAMB_ZONE_THR] / 1000.0, out};
    if (out.capacity < 2)
        return 0;

    if (cfg[CAMB_EDGE] != 0) {
        for (uint32_t r = 0; r < eu; r++)
            if (band_stretches(u, r, e, edge_thr))
                return u.n;
        if (band_column(u, 0, 1, eu - 1, 0, 0, eu, e, edge_thr) ||
            band_column(u, cols - 1, 1, eu - 1, 0, 0, eu, e, edge_thr))
            return u.n;
        for (uint32_t r = rows - eu; r < rows; r++)
            if (band_stretches(u, r, e, edge_thr))
                return u.n;
        // The far reference sits one block before the offsets' origin.
        if (band_column(u, 0, rows - eu, rows - 2, rows - 1 - eu, rows - eu, rows - 1, e, edge_thr) ||
            band_column(u, cols - 1, rows - eu, rows - 2, rows - 1 - eu, rows - eu, rows - 1, e, edge_thr))
            return u.n;
        if (cfg[CAMB_CORNER] != 0) {
            if (corner(u, 0, 0, u.at(0, 3), u.at(3, 0), corner_thr) ||
                corner(u, 0, cols - 1, u.at(0, cols - 4), u.at(3, cols - 1), corner_thr) ||
                corner(u, rows - 1, 0, u.at(rows - 4, 0), u.at(rows - 1, 4), corner_thr) ||
                corner(u, rows - 1, cols - 1, u.at(rows - 1, cols - 4), u.at(rows - 4, cols - 1), corner_thr))
                return u.n;
        }
    }

    // The R blocks left and right beyond the gap, as one sum that moves
    // right one block at a time.
    auto horizontal = [&](uint32_t r) {
        if (cols - eu <= eu)
            return false;  // no block between the bands' ends
        const int64_t* m = sums + uint64_t{r} * cols;
        int64_t s = 0;
        for (uint32_t k = 1; k <= radius; k++)
            s += m[eu - gap - k] + m[eu + gap + k];
        for (uint32_t c = eu; c < cols - eu; c++) {
            if (c > eu)
                s += m[c - gap - 1] - m[c - gap - 1 - radius] + m[c + gap + radius] - m[c + gap];
            if (u.interior(r, c, s, radius, interior_thr))
                return true;
        }
        return false;
    };
#if defined(__x86_64__)
    if (pre || avx2()) {
        // The same passes with the blocks far from a spot screened out four
        // at a time; the rest take the exact test in order.
        const double twice = static_cast<double>(2 * int64_t{radius}), keep = 1.0 - interior_thr;
        std::vector<uint32_t> cand(cols);
        std::vector<int64_t> side(cols);
        auto band = [&](uint32_t r) {
            if (cols - eu <= eu)
                return false;
            const uint32_t n = cols - 2 * eu;
            const int64_t* m = sums + uint64_t{r} * cols;
            int64_t s = 0;
            for (uint32_t k = 1; k <= radius; k++)
                s += m[eu - gap - k] + m[eu + gap + k];
            side[0] = s;
            for (uint32_t i = 1; i < n; i++) {
                const uint32_t c = eu + i;
                s += m[c - gap - 1] - m[c - gap - 1 - radius] + m[c + gap + radius] - m[c + gap];
                side[i] = s;
            }
            const uint32_t listed =
                screen_avx2(m + eu, side.data(), nullptr, nullptr, nullptr, nullptr, n, twice, keep, cand.data());
            for (uint32_t i = 0; i < listed; i++)
                if (u.interior(r, eu + cand[i], side[cand[i]], radius, interior_thr))
                    return true;
            return false;
        };
        for (uint32_t r = 0; r < eu; r++)
            if (band(r))
                return u.n;
        std::optional<middle_screen> own;
        if (!pre)
            pre = &own.emplace(sums, rows, cols, cfg);
        for (uint32_t r = eu; r < rows - eu; r++) {
            if (r >= pre->next)
                pre->upto(r + gap + radius + 1);  // a row the making left (every sum is made now)
            for (uint32_t i = pre->start[r - eu]; i < pre->start[r - eu + 1]; i++)
                if (u.interior(r, pre->col[i], pre->sum[i], radius, interior_thr))
                    return u.n;
        }
        for (uint32_t r = rows - eu; r < rows; r++)
            if (band(r))
                return u.n;
        return u.n;
    }
#endif
    for (uint32_t r = 0; r < eu; r++)
        if (horizontal(r))
            return u.n;
    // The R blocks above and below beyond the gap, as sums per column that
    // move down one row at a time.
    std::vector<int64_t> above(cols, 0), below(cols, 0);
    if (eu < rows - eu)
        for (uint32_t c = 0; c < cols; c++)
            for (uint32_t k = 1; k <= radius; k++)
                above[c] += u.at(eu - gap - k, c), below[c] += u.at(eu + gap + k, c);
    for (uint32_t r = eu; r < rows - eu; r++) {
        if (r > eu) {
            slide(above.data(), sums + uint64_t{r - gap - 1} * cols, sums + uint64_t{r - gap - 1 - radius} * cols,
                  cols);
            slide(below.data(), sums + uint64_t{r + gap + radius} * cols, sums + uint64_t{r + gap} * cols, cols);
        }
        for (uint32_t c = 0; c < cols; c++)
            if (u.interior(r, c, above[c] + below[c], radius, interior_thr))
                return u.n;
    }
    for (uint32_t r = rows - eu; r < rows; r++)
        if (horizontal(r))
            return u.n;
    return u.n;
}

} // namespace

namespace {

// The smallest pixel of each column over `lines` rows, sixteen at a time.
void column_min(uint8_t* out, const uint8_t* first, uint64_t stride, uint32_t lines, uint64_t n)
{
    uint64_t x = 0;
    for (; x + 16 <= n; x += 16) {
        bytes16 m, v;
        std::memcpy(&m, first + x, 16);
        for (uint32_t dy = 1; dy < lines; dy++) {
            std::memcpy(&v, first + dy * stride + x, 16);
            m = v < m ? v : m;
        }
        std::memcpy(out + x, &m, 16);
    }
    for (; x < n; x++) {
        uint8_t m = first[x];
        for (uint32_t dy = 1; dy < lines; dy++)
            m = first[dy * stride + x] < m ? first[dy * stride + x] : m;
        out[x] = m;
    }
}

// A pixel p is a spot when 1 - p / avg >= thr (in float), which needs p at
// most avg (1 - thr) plus far less than a thousandth (avg is at most 255).
// One above that, in double, is a cut every spot passes: a block or a row of
// blocks with no pixel at or below its cut has no spot.
uint8_t cut_of(double bound)
{
    bound += 1.0;
    return static_cast<uint8_t>(bound >= 255.0 ? 255 : bound > 0 ? static_cast<int>(bound) : 0);
}

} // namespace

namespace {

// The focused search; `need(r)` is called before the luminance of block row
// r is read.
template <typename F>
uint32_t focused_detect(const int64_t* sums, const uint8_t* luminance, uint32_t stride, const uint32_t* cfg,
                        camb_spots out, uint32_t rows, uint32_t cols, const uint8_t* darkest, const int64_t* largest,
                        F&& need)
{
    if (cfg[CAMB_FOCUSED] == 0 || out.capacity < 2)
        return 0;
    const float thr = static_cast<float>(cfg[CAMB_FOCUSED]) / 1000.0f;
    const uint32_t block = cfg[CAMB_BLOCK];
    const uint64_t rs = cfg[CAMB_ROW_STEP], cs = cfg[CAMB_COL_STEP];
    const uint64_t n = ((block + rs - 1) / rs) * ((block + cs - 1) / cs);
    const uint64_t width = uint64_t{cols} * block;
    // avg (1 - thr) as a neighbour sum times a scale, per neighbour count;
    // a row's cuts are all at most its largest block sum times `coarse`.
    const double keep = 1.0 - static_cast<double>(thr), coarse = (keep > 0 ? keep : 0.0) / static_cast<double>(n);
    double scale[9] = {};  // 0 neighbours: a picture of one block, never a spot
    for (uint32_t k = 1; k < 9; k++)
        scale[k] = keep / static_cast<double>(n * k);
    std::vector<int64_t> own;
    if (!largest) {
        own.resize(rows);
        for (uint32_t r = 0; r < rows; r++)
            own[r] = row_max(sums + uint64_t{r} * cols, cols);
        largest = own.data();
    }
    std::vector<uint8_t> low(width);
    uint32_t found = 0;
    for (uint32_t r = 0; r < rows; r++) {
        const uint32_t r0 = r ? r - 1 : 0, r1 = r + 1 < rows ? r + 1 : r;
        int64_t big = largest[r0];
        for (uint32_t rr = r0 + 1; rr <= r1; rr++)
            big = largest[rr] > big ? largest[rr] : big;
        const uint8_t* first = luminance + uint64_t{r} * block * stride;
        const uint8_t row_cut = cut_of(static_cast<double>(big) * coarse);
        if (darkest && darkest[r] > row_cut)
            continue;
        need(r);
        column_min(low.data(), first, stride, block, width);
        if (smallest(low.data(), width) > row_cut)
            continue;
        const uint64_t nrows = r1 - r0 + 1;
        for (uint32_t c = 0; c < cols; c++) {
            // The eight neighbours: the 3 x 3 sums around the block less itself.
            const uint32_t c0 = c ? c - 1 : 0, c1 = c + 1 < cols ? c + 1 : c;
            int64_t sum = -sums[uint64_t{r} * cols + c];
            for (uint32_t rr = r0; rr <= r1; rr++)
                for (uint32_t cc = c0; cc <= c1; cc++)
                    sum += sums[uint64_t{rr} * cols + cc];
            const uint64_t neighbours = nrows * (c1 - c0 + 1) - 1;
            if (smallest(low.data() + uint64_t{c} * block, block) >
                cut_of(static_cast<double>(sum) * scale[neighbours]))
                continue;
            const float a = static_cast<float>(sum) / static_cast<float>(n * neighbours);
            if (!(a > 0))
                continue;  // 1 - p / 0 is never a spot
            for (uint32_t dy = 0; dy < block; dy++) {
                const uint8_t* line = first + dy * uint64_t{stride} + uint64_t{c} * block;
                for (uint32_t dx = 0; dx < block; dx++) {
                    const float v = 1.0f - static_cast<float>(line[dx]) / a;
                    if (v >= thr) {
                        out.row[found] = r, out.col[found] = c, out.val[found] = v;
                        if (++found >= out.capacity - 1)
                            return found;
                    }
                }
            }
        }
    }
    return found;
}

} // namespace

uint32_t camera_blemish_focused_spot_detect(const int64_t* sums, const uint8_t* luminance, uint32_t stride,
                                            const uint32_t* cfg, camb_spots out, uint32_t rows, uint32_t cols,
                                            const uint8_t* darkest, const int64_t* largest)
{
    return focused_detect(sums, luminance, stride, cfg, out, rows, cols, darkest, largest, [](uint32_t) {});
}

uint32_t camera_blemish_duplicates(const uint32_t* row, const uint32_t* col, uint32_t count, uint32_t rows,
                                   uint32_t cols)
{
    // The blocks of the later spots, walked from the last spot back.
    std::vector<uint8_t> later(uint64_t{rows} * cols, 0);
    uint32_t dups = 0;
    for (uint32_t i = count; i-- > 0;) {
        bool dup = false;
        uint32_t r0 = row[i] >= 3 ? row[i] - 3 : 0, c0 = col[i] >= 3 ? col[i] - 3 : 0;
        for (uint32_t r = r0; r <= row[i] + 3 && r < rows && !dup; r++)
            for (uint32_t c = c0; c <= col[i] + 3 && c < cols; c++)
                if (later[uint64_t{r} * cols + c]) {
                    dup = true;
                    break;
                }
        dups += dup;
        if (row[i] < rows && col[i] < cols)
            later[uint64_t{row[i]} * cols + col[i]] = 1;
    }
    return dups;
}

namespace {

#if defined(__x86_64__)
// take_every_second thirty-two at a time; returns how many it took.
FYX_AVX2 uint64_t take_every_second_avx2(const uint8_t* src, uint8_t* out, uint64_t n)
{
    const __m256i low = _mm256_set1_epi16(0xFF);
    uint64_t x = 0;
    for (; x + 32 < n; x += 32) {
        const __m256i a = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * x)), low);
        const __m256i b =
            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 2 * x + 32)), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8));
    }
    return x;
}
#endif

// The luminance of a packed layout: pixel i at src[2 i], sixteen at a time
// as the low bytes of little-endian words. The last sixteen go one by one,
// so that no word reaches past the last pixel.
void take_every_second(const uint8_t* src, uint8_t* out, uint64_t n)
{
    uint64_t x = 0;
#if defined(__x86_64__)
    if (avx2())
        x = take_every_second_avx2(src, out, n);
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    for (; x + 16 < n; x += 16) {
        halves16 v;
        std::memcpy(&v, src + 2 * x, 32);
        bytes16 b = __builtin_convertvector(v, bytes16);
        std::memcpy(out + x, &b, 16);
    }
#endif
    for (; x < n; x++)
        out[x] = src[2 * x];
}

} // namespace

int camera_blemish_do_test(const uint32_t* config, uint32_t result[6], const camera_image& picture)
{
    if (!config || !result || (picture.format != 0 && picture.format != 5) || !camera_image_covers(picture))
        return 0;
    const uint32_t block = config[CAMB_BLOCK];
    const uint64_t e = uint64_t{config[CAMB_RADIUS]} + config[CAMB_GAP];
    // The search's divisions and bands need these before anything runs.
    if (block == 0 || config[CAMB_ROW_STEP] == 0 || config[CAMB_COL_STEP] == 0 || e == 0)
        return 0;
    const uint32_t rows = picture.height / block, cols = picture.width / block;
    const uint64_t least = 2 * e > 5 ? 2 * e : 5;
    if (rows < least || cols < least)
        return 0;

    const uint32_t w = picture.width, h = picture.height;
    std::unique_ptr<uint8_t[]> y_image;
    const uint8_t* lum = nullptr;
    int32_t step = 0, offset = 0;
    if ((w & 2) || (h & 2) || camera_layout_yinfo(picture.layout, &step, &offset) < 0)
        return 0;
    // A packed layout with AVX2: the block sums read it as it is, and the
    // focused search has the luminance of a row of blocks made only when it
    // needs it (on an even field, of none).
    const bool packed =
        step != 1 && avx2() && (uint64_t{block} + config[CAMB_ROW_STEP] - 1) / config[CAMB_ROW_STEP] <= 257;
    if (step == 1) {
        lum = picture.bytes + offset;  // the plane itself
    } else {
        y_image.reset(new (std::nothrow) uint8_t[uint64_t{w} * h]);
        if (!y_image)
            return 0;
        if (!packed)
            take_every_second(picture.bytes + offset, y_image.get(), uint64_t{w} * h);
        lum = y_image.get();
    }
    std::unique_ptr<int64_t[]> sums(new (std::nothrow) int64_t[uint64_t{rows} * cols]);
    if (!sums)
        return 0;
    std::unique_ptr<uint8_t[]> darkest(new (std::nothrow) uint8_t[rows]);
    std::unique_ptr<int64_t[]> largest(new (std::nothrow) int64_t[rows]), lowest(new (std::nothrow) int64_t[rows]);
    if (!darkest || !largest || !lowest)
        return 0;
    // With AVX2 the middle rows are screened as their sums are made.
    std::unique_ptr<middle_screen> screen;
    if (avx2())
        screen.reset(new (std::nothrow) middle_screen(sums.get(), rows, cols, config));
    if (screen)
        screen->largest = largest.get(), screen->lowest = lowest.get();
    meta_image(lum, w, sums.get(), rows, cols, block, config[CAMB_COL_STEP], config[CAMB_ROW_STEP], darkest.get(),
               largest.get(), [&](uint32_t r) {
                   // Once a list's worth of blocks is listed, the search
                   // screens the rest itself, as far as it gets.
                   if (screen && screen->col.size() < CAMB_SPOTS)
                       screen->upto(r + 1);
               }, packed ? picture.bytes + offset : nullptr, lowest.get());

    auto strongest = [block](const uint32_t* r, const uint32_t* c, const double* v, uint32_t n, uint32_t* x,
                             uint32_t* y) {
        *x = *y = 0;
        if (n == 0)
            return;
        uint32_t best = 0;
        for (uint32_t i = 1; i < n; i++)
            if (v[i] > v[best])
                best = i;
        *x = block * c[best], *y = block * r[best];
    };
    const uint32_t n_unf = unfocused_detect(sums.get(), config, {spotBlemRow, spotBlemCol, spotBlemVal, CAMB_SPOTS},
                                            rows, cols, screen.get());
    uint32_t ux, uy, fx, fy;
    strongest(spotBlemRow, spotBlemCol, spotBlemVal, n_unf, &ux, &uy);
    const uint32_t dups = camera_blemish_duplicates(spotBlemRow, spotBlemCol, n_unf, rows, cols);
    const uint32_t n_foc = focused_detect(
        sums.get(), lum, w, config, {smallBlemRow, smallBlemCol, smallBlemVal, CAMB_SPOTS}, rows, cols,
        darkest.get(), largest.get(), [&](uint32_t r) {
            const uint64_t from = uint64_t{r} * block * w;
            if (packed)
                take_every_second(picture.bytes + offset + 2 * from, y_image.get() + from, uint64_t{block} * w);
        });
    strongest(smallBlemRow, smallBlemCol, smallBlemVal, n_foc, &fx, &fy);
    result[0] = n_unf - dups;
    result[1] = n_foc;
    result[2] = ux, result[3] = uy;
    result[4] = fx, result[5] = fy;
    return 1;
}
