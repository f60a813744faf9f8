// The analyser: Hann window, the in-place radix-2 pass over N points (for
// any N: with N not a power of two it is not a DFT, and the answers are
// defined by these exact steps), the peak and a power-weighted frequency
// over the 15 bins around it. Built without contraction into fused
// multiply-adds, so every butterfly rounds as written.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "audio_v2/audio.h"
#include "os/os.h"

namespace {

constexpr const char* HANNING = "/data/hanning.txt";
constexpr const char* FFT = "/data/fft.txt";

// cos and sin of pi * direction * k / m for every pass m < n, each computed
// by the same expression the butterflies would use.
struct twiddles {
    int n = 0;
    double direction = 0;
    std::vector<double> c, s;  // at index m + k
};

double modulus(const audio_cplx& v) { return sqrt(v.re * v.re + v.im * v.im); }

// One table per size and direction, kept for the process: an analysis
// may read one while another is made.
const twiddles& twiddles_for(int n, double direction)
{
    static std::mutex mu;
    static auto* tables = new std::map<std::pair<int, double>, twiddles*>;
    std::lock_guard<std::mutex> g(mu);
    twiddles*& t = (*tables)[{n, direction}];
    if (t == nullptr) {
        auto* nt = new twiddles;
        nt->n = n;
        nt->direction = direction;
        nt->c.assign(2 * static_cast<size_t>(n) + 2, 0.0);
        nt->s.assign(2 * static_cast<size_t>(n) + 2, 0.0);
        for (int m = 1; m < n; m *= 2)
            for (int k = 0; k < m; ++k) {
                const double a = M_PI * direction * k / m;
                nt->c[static_cast<size_t>(m + k)] = cos(a);
                nt->s[static_cast<size_t>(m + k)] = sin(a);
            }
        t = nt;
    }
    return *t;
}

// One block of a pass: pairs (lo + k, hi + k) with the twiddles of k.
void butterflies(int count, const double* __restrict cs, const double* __restrict sn, double* __restrict lr,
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
    int j = 0;
    for (int i = 0; i < n; ++i) {
        if (i <= j) {
            if (i == j) {
                x[i].re *= scale;
                x[i].im *= scale;
            } else {
                const audio_cplx a = x[i];
                x[i] = {x[j].re * scale, x[j].im * scale};
                x[j] = {a.re * scale, a.im * scale};
            }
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
    // Each pass's butterflies touch disjoint pairs, so they may run block by
    // block (the cache's order) instead of twiddle by twiddle, on the real
    // and imaginary parts held apart: every butterfly still does exactly
    // its own arithmetic.
    const twiddles& tw = twiddles_for(n, direction);
    thread_local std::vector<double> re_v, im_v;
    re_v.resize(2 * static_cast<size_t>(n));
    im_v.resize(2 * static_cast<size_t>(n));
    double* __restrict re = re_v.data();
    double* __restrict im = im_v.data();
    for (int i = 0; i < 2 * n; ++i) {
        re[i] = x[i].re;
        im[i] = x[i].im;
    }
    for (int m = 1; m < n; m *= 2)
        for (int b = 0; b < n; b += 2 * m)
            butterflies(std::min(m, n - b), tw.c.data() + m, tw.s.data() + m, re + b, im + b, re + b + m,
                        im + b + m);
    for (int i = 0; i < 2 * n; ++i)
        x[i] = {re[i], im[i]};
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
