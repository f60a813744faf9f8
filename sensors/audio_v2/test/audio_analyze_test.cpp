#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "audio_v2/audio.h"

namespace {

constexpr int N = 3840;

// The capture record the product analyses with: stereo 48 kHz, no files.
alsa_pcm_cfg capture_rec()
{
    alsa_pcm_cfg r{};
    r.rate = 48000;
    r.channels = 2;
    r.frames = N;
    return r;
}

// Interleaved left/right samples of a tone of L samples a cycle at 48 kHz,
// N samples (N/2 frames).
std::vector<int16_t> tone(int L, double amp, bool left, bool right)
{
    std::vector<int16_t> s(N);
    for (int n = 0; n < N / 2; ++n) {
        const auto v = static_cast<int16_t>(amp * sin(2 * M_PI * n / L));
        s[2 * n] = left ? v : 0;
        s[2 * n + 1] = right ? v : 0;
    }
    return s;
}

struct result {
    int ok;
    int32_t f, l, p;
};

result analyze(const std::vector<int16_t>& s)
{
    const alsa_pcm_cfg rec = capture_rec();
    const audio_an_params p = {48000, N, 1.0, 1.0};
    int32_t r[3] = {-1, -1, -1};
    const int ok = audio_analyze(s.data(), &p, r, &rec);
    return {ok, r[0], r[1], r[2]};
}

// The transform written plainly, one twiddle at a time, straight from its
// steps: the fast one must give every bit of it.
void plain_fft(int n, audio_cplx* x, double direction, double scale)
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
    for (int m = 1; m < n; m *= 2)
        for (int k = 0; k < m; ++k) {
            const double t = M_PI * direction * k / m;
            const double c = cos(t), s = sin(t);
            for (int i = k; i < n; i += 2 * m) {
                audio_cplx& lo = x[i];
                audio_cplx& hi = x[i + m];
                const double ur = c * hi.re - s * hi.im;
                const double ui = s * hi.re + c * hi.im;
                hi = {lo.re - ur, lo.im - ui};
                lo = {lo.re + ur, lo.im + ui};
            }
        }
}

} // namespace

// Golden answers of the exact transform steps (not a DFT at N = 3840).
TEST(AudioAnalyze, GoldenAnswers)
{
    struct golden {
        const char* what;
        int L;
        double amp;
        bool left, right;
        result want;
    };
    const golden cases[] = {
        {"1 kHz left only", 48, 6000, true, false, {1, 1000, 1000, 8428385}},
        {"500 Hz both", 96, 6000, true, true, {1, 499, 1910, 14454723}},
        {"silence", 48, 0, true, true, {0, 0, 0, 0}},
    };
    for (const golden& c : cases) {
        const result r = analyze(tone(c.L, c.amp, c.left, c.right));
        EXPECT_EQ(r.ok, c.want.ok) << c.what;
        EXPECT_EQ(r.f, c.want.f) << c.what;
        EXPECT_EQ(r.l, c.want.l) << c.what;
        EXPECT_EQ(r.p, c.want.p) << c.what;
    }
}

TEST(AudioAnalyze, LevelAndPowerFollowTheAmplitude)
{
    const result full = analyze(tone(48, 6000, true, true));
    const result half = analyze(tone(48, 3000, true, true));
    EXPECT_EQ(full.f, 1000);
    EXPECT_EQ(half.f, 1000);
    EXPECT_NEAR(half.l, full.l / 2.0, full.l * 0.01);
    EXPECT_NEAR(half.p, full.p / 4.0, full.p * 0.01);
}

// A peak in the outer 7 bins of the half spectrum is out of range; bin 8
// (and N/2 - 8) is the first one in.
TEST(AudioAnalyze, PeakRangeEdges)
{
    const alsa_pcm_cfg rec = capture_rec();
    struct edge {
        int bin;
        int ok;
    };
    for (const edge e : {edge{7, 0}, edge{8, 1}, edge{N / 2 - 8, 1}, edge{N / 2 - 7, 0}}) {
        std::vector<audio_cplx> w(2 * N);
        w[static_cast<size_t>(e.bin)].re = 1000;
        int32_t r[3] = {-1, -1, -1};
        EXPECT_EQ(audio_auan_calc(N, w.data(), 48000, r, &rec), e.ok) << e.bin;
        if (e.ok == 0) {
            EXPECT_EQ(r[0], 0) << e.bin;
            EXPECT_EQ(r[1], 0) << e.bin;
        }
        EXPECT_GT(r[2], -1) << e.bin;
    }
}

// With N a power of two the pass is the textbook transform: a single
// impulse at 0 gives a flat spectrum, a cosine two opposite peaks.
TEST(AudioAnalyze, PowerOfTwoIsTheTransform)
{
    constexpr int n = 16;
    std::vector<audio_cplx> x(2 * n);
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)].re = cos(2 * M_PI * 3 * i / n);
    audio_fft(n, x.data(), 1.0, 1.0);
    for (int k = 0; k < n; ++k) {
        const double want = (k == 3 || k == n - 3) ? n / 2.0 : 0.0;
        EXPECT_NEAR(x[static_cast<size_t>(k)].re, want, 1e-9) << k;
        EXPECT_NEAR(x[static_cast<size_t>(k)].im, 0.0, 1e-9) << k;
    }
}

// Every size class the fast paths split on (tiny, around the register
// groups, the cache blocks and the paired passes, cut short at n, powers of
// two, the product's 3840), other directions and scales, signed zeros, and
// values in the upper half the passes reach: bit for bit the plain steps.
TEST(AudioAnalyze, TransformIsBitExactToThePlainSteps)
{
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> val(-40000, 40000);
    const int sizes[] = {1, 2, 3, 5, 7, 8, 9, 12, 15, 16, 17, 24, 33, 100, 255, 511, 512, 513, 777, 1023, 1024,
                         1025, 1500, 2047, 2049, 3000, 3583, 3839, 3840, 3841, 4096, 6000};
    const struct {
        double direction, scale;
    } modes[] = {{1.0, 1.0}, {-1.0, 1.0}, {0.5, 3.0}, {1.0, -0.5}};
    for (const bool simd : {true, false}) {
        audio_fft_simd(simd);
        for (const int n : sizes)
            for (const auto mode : modes) {
                std::vector<audio_cplx> want(2 * static_cast<size_t>(n));
                for (size_t i = 0; i < want.size(); ++i)
                    want[i] = {i % 7 == 3 ? -0.0 : val(rng), i % 5 == 1 ? 0.0 : val(rng)};
                std::vector<audio_cplx> got = want;
                plain_fft(n, want.data(), mode.direction, mode.scale);
                audio_fft(n, got.data(), mode.direction, mode.scale);
                EXPECT_EQ(memcmp(got.data(), want.data(), want.size() * sizeof(audio_cplx)), 0)
                    << "n " << n << " direction " << mode.direction << " scale " << mode.scale << " simd " << simd;
            }
    }
    audio_fft_simd(true);
    // The product's analysis itself, on a windowed tone with a zero upper half.
    std::vector<int16_t> s(N);
    for (int i = 0; i < N; ++i)
        s[static_cast<size_t>(i)] = static_cast<int16_t>(6000 * sin(2 * M_PI * (i / 2) / 48));
    std::vector<audio_cplx> want(2 * N), got(2 * N);
    audio_hanning(N, s.data(), want.data());
    got = want;
    plain_fft(N, want.data(), 1.0, 1.0);
    audio_fft(N, got.data(), 1.0, 1.0);
    EXPECT_EQ(memcmp(got.data(), want.data(), want.size() * sizeof(audio_cplx)), 0);
}

TEST(AudioAnalyze, CaptureSizingFromTheRecord)
{
    alsa_pcm_cfg r = capture_rec();
    r.cycles_in_buffer = 80;
    r.cycles_analysed = 80;
    r.frequency = 0;  // taken as 1000
    ASSERT_EQ(pcm_allocate_input_buf(&r), 1);
    EXPECT_EQ(r.frequency, 1000u);
    EXPECT_EQ(r.cycle_len, 48u);
    EXPECT_EQ(r.period, 96u);
    EXPECT_EQ(r.buf_size, 15360u);
    EXPECT_EQ(r.frames, 3840u);
    free(r.buf);
}
