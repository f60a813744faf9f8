// Flare sub-test: four luminance profiles from the chart's centre lines out
// to its edges, each crossing the expected number of bright bars.
#include <cstddef>

#include "camera_general/camera_general.h"
#include "core/core_assert.h"

namespace {
// Checks that four strips of luminance along the chart's centre lines, one beside each edge, show
// the expected count of bright bars on dark. cam_gen_flare_do_test places the strips from the
// markers and passes each as a start, step and length to cam_gen_mountain_chk, which walks it once
// as a state machine. Levels, extents and bar count come from f_prm, so cam_gen_flare_init has to
// run before the test.
struct flare_prm {
    uint32_t h_start, h_end, v_start, v_end;  // percent of the chart
    uint8_t level_a, level_b;
    uint8_t spare[2];
    uint32_t bright_div, dark_div, bars;
};
flare_prm f_prm;
} // namespace

void cam_gen_flare_init() { f_prm = {0, 13, 0, 17, 100, 80, {0, 0}, 150, 150, 3}; }

int cam_gen_flare_get_param(uint16_t index, uint32_t* value)
{
    FYX_ASSERT(value != nullptr);
    if (index > 1)
        return 0;
    *value = index ? f_prm.level_b : f_prm.level_a;
    return 1;
}

int cam_gen_flare_set_param(uint16_t index, uint32_t value)
{
    if (index > 1)
        return 0;
    (index ? f_prm.level_b : f_prm.level_a) = static_cast<uint8_t>(value);
    return 1;
}

int cam_gen_mountain_chk(const cam_gen_profile* profile, const cam_gen_levels* levels, uint32_t expected)
{
    FYX_ASSERT(profile != nullptr);
    FYX_ASSERT(levels != nullptr);
    // The two levels may be set in either order; the lower becomes the dark limit and the higher
    // the bright one.
    int32_t lo = levels->a < levels->b ? levels->a : levels->b;
    int32_t hi = levels->a < levels->b ? levels->b : levels->a;
    int32_t n = profile->n;
    if (n <= 0)
        return 0;
    auto at = [&](int32_t i) -> int32_t { return profile->p[static_cast<ptrdiff_t>(i) * profile->step]; };
    int32_t i = 0;
    while (i < n - 1 && at(i) < lo)
        i++;
    // The strip must open with at least dark_min samples below lo, or the first bar has no proper
    // dark edge.
    if (i < profile->dark_min)
        return 0;
    // States: 1 dark, 2 rising, 3 bright, 4 falling, 5 dark after a bar. The gap between lo and hi
    // lets a slope take several samples, but turning back on a slope fails the strip.
    int state = 1;
    uint32_t bars = 0, bright = 0, dark = 0;
    for (; i < n; i++) {
        int32_t v = at(i);
        switch (state) {
        case 1:
            if (v > hi)
                state = 3;
            else if (v > lo)
                state = 2;
            break;
        case 2:
            if (v > hi)
                state = 3;
            else if (v < lo)
                return 0;
            break;
        case 3:
            bright++;
            // The sample that entered this state is not counted, so with bright_min 6 five more
            // must stay at hi or above before the level may drop.
            if (bright < profile->bright_min) {
                if (v < hi)
                    return 0;
            } else if (v < lo) {
                state = 5;
            } else if (v < hi) {
                state = 4;
            }
            break;
        case 4:
            if (v < lo)
                state = 5;
            else if (v > hi)
                return 0;
            break;
        default:  // 5
            dark++;
            // With dark_min 4, three samples after the one that entered this state must not exceed
            // lo; the next closes the bar whatever its level, and is read again in state 1 since
            // it may start another bar.
            if (dark >= profile->dark_min) {
                bars++;
                bright = dark = 0;
                state = 1;
                i--;  // the same sample again, dark
            } else if (v > lo) {
                return 0;
            }
            break;
        }
    }
    // A strip that ends on a slope, in a bar or before its last dark gap is complete fails, even
    // if enough bars were counted.
    return state == 1 && bars == expected ? 1 : 0;
}

uint32_t cam_gen_flare_do_test(const cam_gen_dat* dat)
{
    FYX_ASSERT(dat != nullptr);
    if (!dat->found)
        return 1;
    const cam_gen_point* m = dat->mark;
    int32_t left = (m[0].x + m[2].x) / 2, right = (m[1].x + m[3].x) / 2;
    int32_t top = (m[0].y + m[1].y) / 2, bottom = (m[2].y + m[3].y) / 2;
    int32_t w = right - left + 1, h = bottom - top + 1;
    int32_t cx = (left + right) / 2, cy = (top + bottom) / 2;
    int32_t hlen = w * static_cast<int32_t>(f_prm.h_end - f_prm.h_start) / 100;
    int32_t vlen = h * static_cast<int32_t>(f_prm.v_end - f_prm.v_start) / 100;
    // Shortest bar and gap scale with the chart: a width of 900 gives 6 samples each.
    auto bright = static_cast<uint8_t>(w / static_cast<int32_t>(f_prm.bright_div));
    auto dark = static_cast<uint8_t>(w / static_cast<int32_t>(f_prm.dark_div));
    struct scan {
        int32_t x, y;
        bool down;
    };
    const scan scans[4] = {
        {left + w * static_cast<int32_t>(f_prm.h_start) / 100, cy, false},
        {right - w * static_cast<int32_t>(f_prm.h_end) / 100, cy, false},
        {cx, top + h * static_cast<int32_t>(f_prm.v_start) / 100, true},
        {cx, bottom - h * static_cast<int32_t>(f_prm.v_end) / 100, true},
    };
    const cam_gen_levels lv{f_prm.level_a, f_prm.level_b};
    uint32_t res = 0;
    for (int k = 0; k < 4; k++) {
        const scan& s = scans[k];
        int32_t n = s.down ? vlen : hlen;
        cam_gen_rect r = s.down ? cam_gen_rect{s.x, s.x + 1, s.y, s.y + n} : cam_gen_rect{s.x, s.x + n, s.y, s.y + 1};
        int ok = 0;
        // A strip that is empty or leaves the picture keeps ok at 0 and so counts as failed.
        if (n > 0 && cam_gen_inside(&dat->size, r)) {
            cam_gen_profile p{dat->planes.p_y + size_t{dat->size.width} * static_cast<uint32_t>(s.y) +
                                  static_cast<uint32_t>(s.x),
                              s.down ? static_cast<int32_t>(dat->size.width) : 1, n, bright, dark};
            ok = cam_gen_mountain_chk(&p, &lv, f_prm.bars);
        }
        if (!ok)
            res |= CAM_GEN_FAIL | cam_gen_item(k);
    }
    return res;
}
