// Solarization sub-test: the grey ramp's profile against a straight line
// bent by two fitted sine terms; a tone reversal or banding leaves the band.
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "camera_general/camera_general.h"
#include "core/core_assert.h"

namespace {
// Checks that the brightness along a grey ramp rises or falls smoothly. The test function places a
// sampling line between the four markers by percentages, takes a five-row mean at each row, fits
// two sine amplitudes to a smoothed copy of that profile, and compares every sample with the bent
// line. It returns 0 for a pass, 5 for a sample outside the band, and 1 to 4 when the ramp could
// not be judged. The init function has to run first, since the positions and band widths come from
// the shared parameter block.
struct solar_prm {
    uint8_t column, start, end;  // percent
    uint8_t upper, lower;
};
solar_prm s_prm;

cam_gen_point lerp(cam_gen_point p, cam_gen_point q, float f)
{
    return {static_cast<int32_t>(static_cast<float>(p.x) * (1 - f) + static_cast<float>(q.x) * f),
            static_cast<int32_t>(static_cast<float>(p.y) * (1 - f) + static_cast<float>(q.y) * f)};
}
} // namespace

void cam_gen_solarization_init() { s_prm = {28, 25, 75, 15, 20}; }

int cam_gen_solarization_get_param(uint16_t index, uint32_t* value)
{
    FYX_ASSERT(value != nullptr);
    if (index > 1)
        return 0;
    *value = index ? s_prm.lower : s_prm.upper;
    return 1;
}

int cam_gen_solarization_set_param(uint16_t index, uint32_t value)
{
    if (index > 1)
        return 0;
    (index ? s_prm.lower : s_prm.upper) = static_cast<uint8_t>(value);
    return 1;
}

uint32_t cam_gen_solarization_do_test(const cam_gen_dat* dat)
{
    FYX_ASSERT(dat != nullptr);
    if (!dat->found)
        return 1;
    float a = s_prm.column / 100.0f, b = s_prm.start / 100.0f, c = s_prm.end / 100.0f;
    const cam_gen_point* m = dat->mark;
    cam_gen_point t = lerp(m[0], m[1], a), bt = lerp(m[2], m[3], a);
    cam_gen_point s = lerp(t, bt, b), e = lerp(t, bt, c);
    if (s.y < 3)
        return 2;
    int32_t len = e.y - s.y;
    // Below 4 rows the quarter point len / 4 - 1 is no sample.
    if (len < 4)
        return 3;
    // The ramp with its 5-row mean must lie inside the picture, like its start.
    auto w = static_cast<int32_t>(dat->size.width), h = static_cast<int32_t>(dat->size.height);
    if (e.y + 2 >= h || s.x < 0 || s.x >= w || e.x < 0 || e.x >= w)
        return 2;
    auto* prof = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * static_cast<size_t>(len + 1)));
    // The profile has len + 1 samples, both ends included. Entry i of the smoothed copy is centred
    // on sample i + 1, hence len - 1 entries and the - 1 in each index below.
    auto* smooth = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * static_cast<size_t>(len - 1)));
    if (!prof || !smooth) {
        std::free(prof);
        std::free(smooth);
        return 4;
    }
    const uint8_t* py = dat->planes.p_y;
    for (int32_t y = s.y; y <= e.y; y++) {
        // The line may lean with a tilted chart, so the column moves with the row, from s.x to
        // e.x.
        int32_t x = e.x == s.x ? s.x : s.x + (y - s.y) * (e.x - s.x) / len;
        int32_t sum = 0;
        for (int32_t r = y - 2; r <= y + 2; r++)
            sum += py[static_cast<size_t>(w) * static_cast<uint32_t>(r) + static_cast<uint32_t>(x)];
        prof[y - s.y] = static_cast<uint8_t>(sum / 5);
    }
    for (int32_t i = 0; i <= len - 2; i++)
        smooth[i] = static_cast<uint8_t>((prof[i] + prof[i + 1] + prof[i + 2]) / 3);
    int32_t first = prof[0], last = prof[len], d = last - first;
    // A full sine is 1 at a quarter of the ramp and -1 at three quarters, so its amplitude is the
    // mean of the first deviation and the negated second.
    float a1 = static_cast<float>((smooth[len / 4 - 1] - (first + d / 4)) +
                                  ((first + 3 * d / 4) - smooth[3 * len / 4 - 1])) /
               2.0f;
    // The half sine peaks at the middle and is 0 at both ends, so the deviation there is its
    // amplitude.
    int32_t a2 = smooth[len / 2 - 1] - (first + d / 2);
    uint32_t res = 0;
    for (int32_t i = 0; i <= len; i++) {
        int32_t base = first + i * d / len;
        float ang1 = static_cast<float>(i) * 6.28318f / static_cast<float>(len);
        float ang2 = static_cast<float>(i) * 3.14159f / static_cast<float>(len);
        // A term whose factor is 0 adds a zero: its sine is not needed.
        double bend = (a1 != 0 ? std::sin(static_cast<double>(ang1)) * a1 : 0.0) +
                      (a2 != 0 ? std::sin(static_cast<double>(ang2)) * a2 : 0.0);
        // With base 100 and bend 4 the default band is 84 to 119, and both ends pass.
        auto upper = static_cast<int32_t>(base + s_prm.upper + bend);
        auto lower = static_cast<int32_t>(base - s_prm.lower + bend);
        if (prof[i] > upper || prof[i] < lower) {
            res = 5;
            break;
        }
    }
    std::free(prof);
    std::free(smooth);
    return res;
}
