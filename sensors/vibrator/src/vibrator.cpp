/*
 * Forwards motor commands to the attached driver table and turns a run of its samples into
 * amplitudes and a frequency. A measurement needs a driver, a configuration and the buffers from
 * vibr_measure_init. vibr_measure reads the samples into vibm_buf and takes the amplitudes first,
 * because the frequency step overwrites the three axes there with differences. The axis that
 * swings most then goes through a window into cmplx_arr, where the transform leaves magnitudes
 * that are saved and searched for a peak.
 */
#include "vibrator/vibrator.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/os.h"
#include "tmr/tmr.h"

namespace {

const vibrator_co_t* vibrator_co = nullptr;
// Read afresh at each measurement, so edits to the caller's structure count from the next one; it
// must outlive its use.
const vibm_cfg_t* vibm_cfg = nullptr;

struct cplx {
    double re, im;
};
constexpr int CMPLX_ENTRIES = 2 * VIBM_SAMPLES;

unsigned char* vibm_buf = nullptr;
cplx* cmplx_arr = nullptr;

const vibrator_co_t& co()
{
    assert(vibrator_co && "no vibrator driver attached");
    return *vibrator_co;
}

float val(uint32_t i, uint32_t c) { return co().sample_get(vibm_buf, i, c); }

// Gives 1 for a peak, -1 for a trough and 0 otherwise; an equal neighbour rules out both. It reads
// i - 1, so i must be at least 1.
int extrema(uint32_t i, uint32_t c)
{
    const float v = val(i, c), before = val(i - 1, c), after = val(i + 1, c);
    if (after > v && before > v)
        return -1;
    if (after < v && before < v)
        return 1;
    return 0;
}

// Amplitude per channel from its largest swing between neighbouring
// extrema; returns the channel that swings most (ties: the later one).
int vibr_measure_ampl(vibt_result_t* res, uint32_t n, uint32_t m)
{
    int swing_max[3] = {0, 0, 0};
    double* const ampl[3] = {&res->ampl_x, &res->ampl_y, &res->ampl_z};
    for (uint32_t c = 0; c < 3; c++) {
        float prev = val(m, c);
        for (uint32_t i = m; i <= m + n - 2; i++) {
            if (extrema(i, c) == 0)
                continue;
            const float v = val(i, c);
            // The swing is cut to a whole number: 200.9 counts as 200 and gives an amplitude of
            // sqrt(200 / 200) = 1.
            const int swing = static_cast<int>(std::fabs(prev - v));
            if (swing > swing_max[c])
                swing_max[c] = swing;
            prev = v;
        }
        *ampl[c] = std::sqrt(swing_max[c] / 200.0);
    }
    int a = swing_max[0] > swing_max[1] ? 0 : 1;
    return swing_max[a] > swing_max[2] ? a : 2;
}

void hanning(uint32_t n, uint32_t m, uint32_t a)
{
    for (uint32_t i = 0; i < n; i++) {
        // The weight runs from 0 at both ends to 2 in the middle, so the last difference, which
        // uses the spare record, does not sway the spectrum.
        cmplx_arr[i].re = 2.0 * val(m + i, a) * 0.5 * (1.0 - std::cos(2.0 * M_PI * i / (n - 1)));
        cmplx_arr[i].im = 0.0;
    }
}

// In place on entries 0 to n-1; with n not a power of two the butterflies
// reach up to entry 2n-2, which the caller has zeroed.
void fft(uint32_t n, double scale, int dir)
{
    uint32_t j = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (i <= j) {
            const cplx t = {cmplx_arr[j].re * scale, cmplx_arr[j].im * scale};
            cmplx_arr[j] = {cmplx_arr[i].re * scale, cmplx_arr[i].im * scale};
            cmplx_arr[i] = t;
        }
        // Steps j in bit-reversed order: for n = 8 it runs 0, 4, 2, 6, 1, 5, 3, 7. Without the k
        // >= 1 test the last round would loop forever with k and j both 0.
        uint32_t k = n / 2;
        while (k >= 1 && k <= j) {
            j -= k;
            k /= 2;
        }
        j += k;
    }
    for (uint32_t h = 1; h < n; h *= 2)
        for (uint32_t k = 0; k < h; k++) {
            const double th = M_PI * dir * k / h, wr = std::cos(th), wi = std::sin(th);
            for (uint32_t i = k; i < n; i += 2 * h) {
                const uint32_t jj = i + h;
                const double tr = wr * cmplx_arr[jj].re - wi * cmplx_arr[jj].im;
                const double ti = wr * cmplx_arr[jj].im + wi * cmplx_arr[jj].re;
                // Entry jj is written first because both results need the old entry i.
                cmplx_arr[jj] = {cmplx_arr[i].re - tr, cmplx_arr[i].im - ti};
                cmplx_arr[i] = {cmplx_arr[i].re + tr, cmplx_arr[i].im + ti};
            }
        }
    for (uint32_t i = 0; i < n; i++)
        cmplx_arr[i].re = std::sqrt(cmplx_arr[i].re * cmplx_arr[i].re + cmplx_arr[i].im * cmplx_arr[i].im);
}

bool save_data(uint32_t n, uint32_t m)
{
    FILE* f = os_fopen(VIBT_DATA_FILE, "wt");
    if (!f)
        return false;
    for (uint32_t i = 0; i < n; i++)
        fprintf(f, "%d   %f   %f   %f   %f   %f\n", static_cast<int>(i + 1), val(m + i, 0), val(m + i, 1),
                val(m + i, 2), val(m + i, 3), cmplx_arr[i].re);
    fclose(f);
    return true;
}

bool vibr_measure_freq(vibt_result_t* res, uint32_t n, uint32_t m, int a)
{
    // Going upwards, each difference uses a next sample that is not yet replaced. Channel 3 stays
    // as read.
    for (uint32_t i = m; i <= m + n - 1; i++)
        for (uint32_t c = 0; c < 3; c++)
            co().sample_set(vibm_buf, i, c, val(i + 1, c) - val(i, c));
    // Every cycle starts from the same work array, whatever the last left.
    memset(cmplx_arr, 0, sizeof(cplx) * 2 * n);
    hanning(n, m, static_cast<uint32_t>(a));
    fft(n, 1.0, 1);
    if (!save_data(n, m))
        return false;
    // Stride 2 steps over im, since re and im lie side by side as doubles.
    const uint32_t bin = vibr_peak_bin(&cmplx_arr[0].re, 2, n, vibm_cfg->peak_select);
    // Bin 11 of 200 samples at 1000 us gives 11 * 1000000 / 200 / 1000 = 55 Hz.
    res->freq = static_cast<double>(bin) * 1000000.0 / n / vibm_cfg->period_us;
    return true;
}

} // namespace

void vibrator_init() { vibrator_co = nullptr; }
void vibrator_co_attach(const vibrator_co_t* c) { vibrator_co = c; }

int vibrator_start() { return co().start(); }
int vibrator_stop() { return co().stop(); }
int vibrator_set_level(uint32_t sel, int32_t level) { return co().set_level(static_cast<uint8_t>(sel), level); }
int vibrator_start_with_level(uint32_t sel, int32_t level)
{
    return co().start_with_level(static_cast<uint8_t>(sel), level);
}
int vibrator_start_interval_test(uint32_t sel, int32_t level, uint32_t on_ms, uint32_t off_ms)
{
    return co().start_interval_test(static_cast<uint8_t>(sel), level, static_cast<uint16_t>(on_ms),
                                    static_cast<uint16_t>(off_ms));
}

void vibr_measure_set_cfg(const vibm_cfg_t* cfg) { vibm_cfg = cfg; }

uint32_t vibr_peak_bin(const double* mag, size_t stride, uint32_t n, int32_t peak_select)
{
    auto x = [mag, stride](uint32_t i) { return mag[i * stride]; };
    double max1 = 0, max2 = 0;
    uint32_t k1 = 0, k2 = 0;
    // Only the lower half is searched, since the spectrum of real samples mirrors itself. All
    // zeros give bin 0.
    for (uint32_t i = 0; 2 * i < n; i++)
        if (x(i) > max1) {
            max1 = x(i);
            k1 = i + 1;
        }
    for (uint32_t i = 1; i + 1 < n / 2; i++)
        if (x(i) > max2 && i != k1 - 1 && x(i) > x(i - 1) && x(i) > x(i + 1)) {
            max2 = x(i);
            k2 = i + 1;
        }
    // With 100 at bin 11 and 71 at bin 31, 71 is above 70, so peak_select 1 gives 31 and 0 gives
    // 11.
    if (0.7 * max1 < max2)
        return peak_select == (k1 > k2 ? 1 : 0) ? k1 : k2;
    return k1;
}

int vibr_measure_init()
{
    vibr_measure_exit();
    if (!vibrator_co || !vibrator_co->sample_size)
        return 0;
    vibm_buf = static_cast<unsigned char*>(calloc(VIBM_SAMPLES, vibrator_co->sample_size()));
    cmplx_arr = static_cast<cplx*>(calloc(CMPLX_ENTRIES, sizeof(cplx)));
    if (!vibm_buf || !cmplx_arr) {
        vibr_measure_exit();
        return 0;
    }
    return 1;
}

void vibr_measure_exit()
{
    free(vibm_buf);
    free(cmplx_arr);
    // Null pointers make a second exit harmless and let vibr_measure refuse to run.
    vibm_buf = nullptr;
    cmplx_arr = nullptr;
}

int vibr_measure(vibt_result_t* res, int32_t level)
{
    const vibrator_co_t& c = co();
    if (!vibm_cfg || !vibm_buf || !c.sample_get || !c.sample_set || !c.sample_read)
        return 0;
    // The extremum search looks one sample back from m, hence a lead-in of at least 1; n + m may
    // reach 1500, which leaves the last record spare.
    const int32_t n = vibm_cfg->sample_count, m = vibm_cfg->lead_in;
    // The differences read one record past the last one read.
    if (n < 2 || m < 1 || n + m > VIBM_SAMPLES - 1 || vibm_cfg->period_us <= 0)
        return 0;
    if (level != 0) {
        const int rc = level == VIBRATOR_LEVEL_NOW ? vibrator_start() : vibrator_start_with_level(0, level);
        if (rc != 0)
            return 0;
    }
    tmr_msleep(10);
    if (!c.sample_read(static_cast<uint32_t>(n + m), static_cast<uint32_t>(vibm_cfg->period_us),
                       vibm_cfg->read_mode, vibm_buf)) {
        vibrator_stop();
        return 0;
    }
    if (level != 0)
        vibrator_stop();
    // This minimum is checked after sampling, so a short count still runs the motor but leaves
    // *res untouched.
    if (n < 150)
        return 0;
    const int a = vibr_measure_ampl(res, static_cast<uint32_t>(n), static_cast<uint32_t>(m));
    return vibr_measure_freq(res, static_cast<uint32_t>(n), static_cast<uint32_t>(m), a) ? 1 : 0;
}
