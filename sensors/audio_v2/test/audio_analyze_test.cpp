#include <cmath>
#include <cstdlib>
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
