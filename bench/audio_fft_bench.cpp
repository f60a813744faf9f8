// The analyser's transform at N = 3840 against FFTW's complex DFT of the
// same size, in the same run: the ratio of their times (goal: at most 4).
// Both copy their input in each round, as the analysis starts from a
// freshly windowed array.
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio_v2/audio.h"

namespace {

constexpr int N = 3840;
constexpr int ROUNDS = 4000;

template <class F>
double best_of(F f)
{
    double best = 1e30;
    for (int r = 0; r < 5; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < ROUNDS; ++i)
            f();
        const std::chrono::duration<double, std::micro> d = std::chrono::steady_clock::now() - t0;
        best = std::min(best, d.count() / ROUNDS);
    }
    return best;
}

} // namespace

int main()
{
    std::vector<audio_cplx> input(2 * N), work(2 * N);
    for (int i = 0; i < N; ++i)
        input[static_cast<size_t>(i)].re = 6000 * sin(2 * M_PI * i / 48) * 0.5 * (1 - cos(2 * M_PI * i / (N - 1)));
    auto* in = fftw_alloc_complex(N);
    auto* out = fftw_alloc_complex(N);
    fftw_plan plan = fftw_plan_dft_1d(N, in, out, FFTW_BACKWARD, FFTW_MEASURE);
    std::vector<fftw_complex> src(N);
    for (int i = 0; i < N; ++i) {
        src[static_cast<size_t>(i)][0] = input[static_cast<size_t>(i)].re;
        src[static_cast<size_t>(i)][1] = 0;
    }
    const double ours = best_of([&] {
        memcpy(work.data(), input.data(), work.size() * sizeof(audio_cplx));
        audio_fft(N, work.data(), 1.0, 1.0);
    });
    const double theirs = best_of([&] {
        memcpy(in, src.data(), N * sizeof(fftw_complex));
        fftw_execute(plan);
    });
    std::printf("transform N=%d: %.2f us, FFTW dft %.2f us: ratio %.2f (goal: at most 4)\n", N, ours, theirs,
                ours / theirs);
    fftw_destroy_plan(plan);
    fftw_free(in);
    fftw_free(out);
    return 0;
}
