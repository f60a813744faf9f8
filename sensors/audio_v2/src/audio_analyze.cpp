// The analyser: Hann window, the in-place radix-2 pass over N points (for
// any N: with N not a power of two it is not a DFT, and the answers are
// defined by these exact steps), the peak and a power-weighted frequency
// over the 15 bins around it. Built without contraction into fused
// multiply-adds, so every butterfly rounds as written; the fast paths only
// reorder and vectorise butterflies, never change one's arithmetic.
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "audio_v2/audio.h"
#include "os/os.h"

namespace {

constexpr const char* HANNING = "/data/hanning.txt";
constexpr const char* FFT = "/data/fft.txt";

#if defined(__x86_64__)
std::atomic<bool> use_avx2{__builtin_cpu_supports("avx2") != 0};
#endif

double modulus(const audio_cplx& v) { return sqrt(v.re * v.re + v.im * v.im); }

// What one size and direction needs, made once: the reordering as a
// gather (the element each place ends up with, and how many times the
// exchanges scaled it on its way), the twiddles cos and sin of
// pi * direction * k / m at index m + k, each computed by the expression
// the butterflies would use, and how far the passes reach.
struct plan {
    struct move {
        int to, from, times;
    };
    int n = 0;
    int top = 0;              // the passes touch elements below this (beyond n for most n)
    std::vector<move> moves;  // by times: those from once and from twice on start at
    size_t once = 0, twice = 0;
    std::vector<double> c, s;
};

plan* make_plan(int n, double direction)
{
    auto* p = new plan;
    p->n = n;
    std::vector<plan::move> at(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        at[static_cast<size_t>(i)] = {i, i, 0};
    // The exchanges, run on the elements' names instead of their values.
    int j = 0;
    for (int i = 0; i < n; ++i) {
        if (i <= j) {
            plan::move& a = at[static_cast<size_t>(i)];
            plan::move& b = at[static_cast<size_t>(j)];
            std::swap(a.from, b.from);
            std::swap(a.times, b.times);
            ++a.times;
            if (i != j)
                ++b.times;
        }
        int k = n / 2;
        while (k - 1 < j) {
            j = j - k;
            k = k / 2;
            if (k == 0)
                break;
        }
        j = j + k;
    }
    std::stable_sort(at.begin(), at.end(), [](const plan::move& a, const plan::move& b) { return a.times < b.times; });
    p->moves = std::move(at);
    while (p->once < p->moves.size() && p->moves[p->once].times < 1)
        ++p->once;
    p->twice = p->once;
    while (p->twice < p->moves.size() && p->moves[p->twice].times < 2)
        ++p->twice;
    p->top = n;
    for (int m = 1; m < n; m *= 2)
        for (int b = 0; b < n; b += 2 * m)
            p->top = std::max(p->top, b + m + std::min(m, n - b));
    p->c.assign(2 * static_cast<size_t>(n), 0.0);
    p->s.assign(2 * static_cast<size_t>(n), 0.0);
    for (int m = 1; m < n; m *= 2)
        for (int k = 0; k < m; ++k) {
            const double a = M_PI * direction * k / m;
            p->c[static_cast<size_t>(m + k)] = cos(a);
            p->s[static_cast<size_t>(m + k)] = sin(a);
        }
    return p;
}

// One table per size and direction, kept for the process: an analysis
// may read one while another is made.
const plan& plan_for(int n, double direction)
{
    static std::mutex mu;
    static auto* plans = new std::map<std::pair<int, double>, plan*>;
    std::lock_guard<std::mutex> g(mu);
    plan*& p = (*plans)[{n, direction}];
    if (p == nullptr)
        p = make_plan(n, direction);
    return *p;
}

// One block of a pass: pairs (lo + k, hi + k) with the twiddles of k.
inline void butterflies(int count, const double* __restrict cs, const double* __restrict sn, double* __restrict lr,
                        double* __restrict li, double* __restrict hr, double* __restrict hi)
{
    for (int k = 0; k < count; ++k) {
        const double ur = cs[k] * hr[k] - sn[k] * hi[k];
        const double ui = sn[k] * hr[k] + cs[k] * hi[k];
        hr[k] = lr[k] - ur;
        hi[k] = li[k] - ui;
        lr[k] = lr[k] + ur;
        li[k] = li[k] + ui;
    }
}

// Every pass m <= BLOCK / 2 works inside aligned blocks of BLOCK elements,
// so those passes run a block at a time while it stays in the cache; the
// butterflies of one pass touch disjoint pairs, and each still does exactly
// its own arithmetic on the same values.
constexpr int BLOCK = 512;

void passes_plain(const plan& p, double* re, double* im)
{
    const int n = p.n;
    const double* c = p.c.data();
    const double* s = p.s.data();
    for (int b0 = 0; b0 < n; b0 += BLOCK)
        for (int m = 1; m < BLOCK && m < n; m *= 2)
            for (int b = b0; b < b0 + BLOCK && b < n; b += 2 * m)
                butterflies(std::min(m, n - b), c + m, s + m, re + b, im + b, re + b + m, im + b + m);
    for (int m = BLOCK; m < n; m *= 2)
        for (int b = 0; b < n; b += 2 * m)
            butterflies(std::min(m, n - b), c + m, s + m, re + b, im + b, re + b + m, im + b + m);
}

#if defined(__x86_64__)

// The same passes four butterflies at a time (no fused multiply-add: the
// target adds AVX2 only).
#define FYX_AVX2 __attribute__((target("avx2")))

FYX_AVX2 inline void butterfly4(__m256d c, __m256d s, __m256d& ar, __m256d& ai, __m256d& br, __m256d& bi)
{
    const __m256d ur = _mm256_sub_pd(_mm256_mul_pd(c, br), _mm256_mul_pd(s, bi));
    const __m256d ui = _mm256_add_pd(_mm256_mul_pd(s, br), _mm256_mul_pd(c, bi));
    br = _mm256_sub_pd(ar, ur);
    bi = _mm256_sub_pd(ai, ui);
    ar = _mm256_add_pd(ar, ur);
    ai = _mm256_add_pd(ai, ui);
}

FYX_AVX2 void butterflies_avx2(int count, const double* cs, const double* sn, double* lr, double* li, double* hr,
                               double* hi)
{
    int k = 0;
    for (; k + 4 <= count; k += 4) {
        __m256d ar = _mm256_loadu_pd(lr + k), ai = _mm256_loadu_pd(li + k);
        __m256d br = _mm256_loadu_pd(hr + k), bi = _mm256_loadu_pd(hi + k);
        butterfly4(_mm256_loadu_pd(cs + k), _mm256_loadu_pd(sn + k), ar, ai, br, bi);
        _mm256_storeu_pd(lr + k, ar);
        _mm256_storeu_pd(li + k, ai);
        _mm256_storeu_pd(hr + k, br);
        _mm256_storeu_pd(hi + k, bi);
    }
    for (; k < count; ++k) {
        const double ur = cs[k] * hr[k] - sn[k] * hi[k];
        const double ui = sn[k] * hr[k] + cs[k] * hi[k];
        hr[k] = lr[k] - ur;
        hi[k] = li[k] - ui;
        lr[k] = lr[k] + ur;
        li[k] = li[k] + ui;
    }
}

// The passes m = 1, 2 and 4 on eight elements held in registers, the
// pairs of each pass lined up by shuffles.
FYX_AVX2 void first_passes8(const double* c, const double* s, double* re, double* im)
{
    const __m256d r0 = _mm256_loadu_pd(re), r1 = _mm256_loadu_pd(re + 4);
    const __m256d i0 = _mm256_loadu_pd(im), i1 = _mm256_loadu_pd(im + 4);
    // m = 1: (0,1) (2,3) (4,5) (6,7), as lanes [0 4 2 6] against [1 5 3 7].
    __m256d ar = _mm256_unpacklo_pd(r0, r1), br = _mm256_unpackhi_pd(r0, r1);
    __m256d ai = _mm256_unpacklo_pd(i0, i1), bi = _mm256_unpackhi_pd(i0, i1);
    butterfly4(_mm256_broadcast_sd(c + 1), _mm256_broadcast_sd(s + 1), ar, ai, br, bi);
    // Back to [0 1 2 3] [4 5 6 7], then m = 2: [0 1 4 5] against [2 3 6 7].
    __m256d w0 = _mm256_unpacklo_pd(ar, br), w1 = _mm256_unpackhi_pd(ar, br);
    __m256d v0 = _mm256_unpacklo_pd(ai, bi), v1 = _mm256_unpackhi_pd(ai, bi);
    ar = _mm256_permute2f128_pd(w0, w1, 0x20);
    br = _mm256_permute2f128_pd(w0, w1, 0x31);
    ai = _mm256_permute2f128_pd(v0, v1, 0x20);
    bi = _mm256_permute2f128_pd(v0, v1, 0x31);
    butterfly4(_mm256_broadcast_pd(reinterpret_cast<const __m128d*>(c + 2)),
               _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(s + 2)), ar, ai, br, bi);
    // m = 4: [0 1 2 3] against [4 5 6 7].
    w0 = _mm256_permute2f128_pd(ar, br, 0x20);
    w1 = _mm256_permute2f128_pd(ar, br, 0x31);
    v0 = _mm256_permute2f128_pd(ai, bi, 0x20);
    v1 = _mm256_permute2f128_pd(ai, bi, 0x31);
    butterfly4(_mm256_loadu_pd(c + 4), _mm256_loadu_pd(s + 4), w0, v0, w1, v1);
    _mm256_storeu_pd(re, w0);
    _mm256_storeu_pd(re + 4, w1);
    _mm256_storeu_pd(im, v0);
    _mm256_storeu_pd(im + 4, v1);
}

// Pass m over the blocks of 2m elements starting in [b0, b1).
FYX_AVX2 void pass_avx2(const plan& p, int m, int b0, int b1, double* re, double* im)
{
    const int n = p.n;
    for (int b = b0; b < b1; b += 2 * m)
        butterflies_avx2(std::min(m, n - b), &p.c[static_cast<size_t>(m)], &p.s[static_cast<size_t>(m)], re + b,
                         im + b, re + b + m, im + b + m);
}

// Passes m and 2m (m a multiple of four) over the blocks of 4m elements
// starting in [b0, b1): the quarters k, m + k, 2m + k and 3m + k of a block
// go through both passes while in registers.
FYX_AVX2 void two_passes_avx2(const plan& p, int m, int b0, int b1, double* re, double* im)
{
    const int n = p.n;
    const double* c1 = &p.c[static_cast<size_t>(m)];
    const double* s1 = &p.s[static_cast<size_t>(m)];
    const double* c2 = &p.c[2 * static_cast<size_t>(m)];
    const double* s2 = &p.s[2 * static_cast<size_t>(m)];
    for (int b = b0; b < b1; b += 4 * m) {
        if (b + 3 * m > n) {  // a block the passes cut short at n
            pass_avx2(p, m, b, std::min(b + 4 * m, n), re, im);
            pass_avx2(p, 2 * m, b, b + 1, re, im);
            continue;
        }
        double *r = re + b, *i = im + b;
        for (int k = 0; k < m; k += 4) {
            __m256d r0 = _mm256_loadu_pd(r + k), r1 = _mm256_loadu_pd(r + m + k);
            __m256d r2 = _mm256_loadu_pd(r + 2 * m + k), r3 = _mm256_loadu_pd(r + 3 * m + k);
            __m256d i0 = _mm256_loadu_pd(i + k), i1 = _mm256_loadu_pd(i + m + k);
            __m256d i2 = _mm256_loadu_pd(i + 2 * m + k), i3 = _mm256_loadu_pd(i + 3 * m + k);
            const __m256d c = _mm256_loadu_pd(c1 + k), s = _mm256_loadu_pd(s1 + k);
            butterfly4(c, s, r0, i0, r1, i1);
            butterfly4(c, s, r2, i2, r3, i3);
            butterfly4(_mm256_loadu_pd(c2 + k), _mm256_loadu_pd(s2 + k), r0, i0, r2, i2);
            butterfly4(_mm256_loadu_pd(c2 + m + k), _mm256_loadu_pd(s2 + m + k), r1, i1, r3, i3);
            _mm256_storeu_pd(r + k, r0);
            _mm256_storeu_pd(r + m + k, r1);
            _mm256_storeu_pd(r + 2 * m + k, r2);
            _mm256_storeu_pd(r + 3 * m + k, r3);
            _mm256_storeu_pd(i + k, i0);
            _mm256_storeu_pd(i + m + k, i1);
            _mm256_storeu_pd(i + 2 * m + k, i2);
            _mm256_storeu_pd(i + 3 * m + k, i3);
        }
    }
}

// Passes from m while below end (a power of two), over blocks in [b0, b1),
// two at a time where both are there.
FYX_AVX2 void passes_from_avx2(const plan& p, int m, int end, int b0, int b1, double* re, double* im)
{
    while (m < end && m < p.n) {
        if (2 * m < end && 2 * m < p.n) {
            two_passes_avx2(p, m, b0, b1, re, im);
            m *= 4;
        } else {
            pass_avx2(p, m, b0, b1, re, im);
            m *= 2;
        }
    }
}

FYX_AVX2 void passes_avx2(const plan& p, double* re, double* im)
{
    const int n = p.n;
    const double* c = p.c.data();
    const double* s = p.s.data();
    if (n <= 8) {
        passes_plain(p, re, im);
        return;
    }
    for (int b0 = 0; b0 < n; b0 += BLOCK) {
        const int b1 = std::min(b0 + BLOCK, n);
        int g = b0;
        for (; g + 8 <= b1; g += 8)
            first_passes8(c, s, re + g, im + g);
        if (g < b1)  // a last group running past n
            for (int m = 1; m < 8; m *= 2)
                for (int b = g; b < n; b += 2 * m)
                    butterflies(std::min(m, n - b), c + m, s + m, re + b, im + b, re + b + m, im + b + m);
        passes_from_avx2(p, 8, BLOCK, b0, b1, re, im);
    }
    passes_from_avx2(p, BLOCK, INT_MAX, 0, n, re, im);
}

// The parts back into the complex values, four at a time.
FYX_AVX2 void join_avx2(int count, const double* re, const double* im, audio_cplx* x)
{
    auto* out = reinterpret_cast<double*>(x);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d r = _mm256_loadu_pd(re + i), m = _mm256_loadu_pd(im + i);
        const __m256d lo = _mm256_unpacklo_pd(r, m), hi = _mm256_unpackhi_pd(r, m);  // [r0 m0 r2 m2] [r1 m1 r3 m3]
        _mm256_storeu_pd(out + 2 * i, _mm256_permute2f128_pd(lo, hi, 0x20));
        _mm256_storeu_pd(out + 2 * i + 4, _mm256_permute2f128_pd(lo, hi, 0x31));
    }
    for (; i < count; ++i)
        x[i] = {re[i], im[i]};
}

#endif

} // namespace

int pcm_allocate_input_buf(alsa_pcm_cfg* rec)
{
    if (rec->frequency == 0)
        rec->frequency = 1000;
    const auto L = static_cast<uint32_t>(rec->rate * (1.0 / rec->frequency));
    rec->cycle_len = L;
    rec->period = 2 * L;
    rec->buf_size = rec->cycles_in_buffer * L * rec->channels * 2;
    rec->frames = rec->cycles_analysed * L;
    free(rec->buf);
    rec->buf = calloc(1, rec->buf_size);
    rec->buf_alloc = rec->buf != nullptr ? rec->buf_size : 0;
    return rec->buf != nullptr ? 1 : 0;
}

void audio_hanning(int n, const int16_t* samples, audio_cplx* work)
{
    for (int i = 0; i < n; ++i) {
        const double w = 0.5 * (1 - cos(2 * M_PI * i / (n - 1)));
        work[i].re = 2 * samples[i] * w;
        work[i].im = 0;
    }
}

void audio_fft(int n, audio_cplx* x, double direction, double scale)
{
    if (n < 1)
        return;
    const plan& p = plan_for(n, direction);
    // The real and imaginary parts held apart for the passes, in the
    // reordered places.
    thread_local std::vector<double> re_v, im_v;
    re_v.resize(static_cast<size_t>(p.top));
    im_v.resize(static_cast<size_t>(p.top));
    double* __restrict re = re_v.data();
    double* __restrict im = im_v.data();
    const plan::move* mv = p.moves.data();
    size_t i = 0;
    for (; i < p.once; ++i) {
        re[mv[i].to] = x[mv[i].from].re;
        im[mv[i].to] = x[mv[i].from].im;
    }
    for (; i < p.twice; ++i) {
        re[mv[i].to] = x[mv[i].from].re * scale;
        im[mv[i].to] = x[mv[i].from].im * scale;
    }
    for (; i < p.moves.size(); ++i) {
        audio_cplx v = x[mv[i].from];
        for (int t = mv[i].times; t > 0; --t)
            v = {v.re * scale, v.im * scale};
        re[mv[i].to] = v.re;
        im[mv[i].to] = v.im;
    }
    for (int k = n; k < p.top; ++k) {
        re[k] = x[k].re;
        im[k] = x[k].im;
    }
#if defined(__x86_64__)
    if (use_avx2.load(std::memory_order_relaxed)) {
        passes_avx2(p, re, im);
        join_avx2(p.top, re, im, x);
        return;
    }
#endif
    passes_plain(p, re, im);
    for (int k = 0; k < p.top; ++k)
        x[k] = {re[k], im[k]};
}

void audio_fft_simd(bool on)
{
#if defined(__x86_64__)
    use_avx2.store(on && __builtin_cpu_supports("avx2"), std::memory_order_relaxed);
#else
    (void)on;
#endif
}

double audio_get_tpow(const audio_cplx* work, int n)
{
    double sum = 0;
    for (int i = 1; i < n / 2; ++i) {
        const double a = modulus(work[i]) / n;
        sum += 2 * a * a;
    }
    return sum / 1.5;
}

int audio_auan_calc(int n, const audio_cplx* work, int, int32_t* results, const alsa_pcm_cfg* rec)
{
    double peak = 0;
    int p = 0;
    for (int i = 1; i < n / 2; ++i) {
        const double v = 2 * modulus(work[i]);
        if (v > peak) {
            peak = v;
            p = i;
        }
    }
    double freq = 0, level = 0;
    int ok = 0;
    if (p >= 8 && p <= n / 2 - 8) {
        double S = 0, F = 0;
        for (int b = p - 7; b <= p + 7; ++b) {
            const double a = modulus(work[b]) / n;
            const double P = 2 * a * a;
            S += P;
            F += b * P * (static_cast<double>(rec->rate) / n);
        }
        freq = rec->channels * F / S;
        level = sqrt(S / 1.5);
        ok = 1;
    }
    const double tpow = audio_get_tpow(work, n);
    results[0] = static_cast<int32_t>(freq + 0.5);
    results[1] = static_cast<int32_t>(level + 0.5);
    results[2] = static_cast<int32_t>(tpow + 0.5);
    return ok;
}

int pcm_write_samples_fft(const char* path, uint32_t count, const audio_cplx* work)
{
    FILE* f = os_fopen(path, "w");
    if (f == nullptr)
        return 0;
    for (uint32_t i = 0; i < count; ++i)
        fprintf(f, "%f\n", work[i].re);
    fclose(f);
    return 1;
}

int pcm_write_bin_samples(const char* path, uint32_t count, const int16_t* samples)
{
    FILE* f = os_fopen(path, "wb");
    if (f == nullptr)
        return 0;
    const size_t n = fwrite(samples, sizeof *samples, count, f);
    fclose(f);
    return n == count ? 1 : 0;
}

int audio_analyze(const int16_t* samples, const audio_an_params* p, int32_t* results, const alsa_pcm_cfg* rec)
{
    if (samples == nullptr || p->n < 2)
        return 0;
    auto* work = static_cast<audio_cplx*>(calloc(2 * static_cast<size_t>(p->n), sizeof(audio_cplx)));
    if (work == nullptr)
        return 0;
    audio_hanning(p->n, samples, work);
    if (rec->dump)
        pcm_write_samples_fft(HANNING, static_cast<uint32_t>(p->n), work);
    audio_fft(p->n, work, p->direction, p->scale);
    if (rec->dump)
        pcm_write_samples_fft(FFT, static_cast<uint32_t>(p->n), work);
    const int r = audio_auan_calc(p->n, work, p->rate, results, rec);
    free(work);
    return r;
}
