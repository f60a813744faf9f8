// Resolution sub-test: the line pattern's contrast in five regions, one
// beside each marker and one in the centre, read from the marker inward.
#include <cstdlib>
#include <cstring>

#include <cstddef>

#include "camera_general/camera_general.h"
#include "core/core_assert.h"


namespace {
// Judges how well fine line patterns survive in the picture, by the contrast between neighbouring
// bright and dark stretches. The test function sizes five regions as percentages of the marker
// distances, copies the luma rows it needs into one reused buffer, flipped so that each corner
// region reads inward from its marker, and hands that buffer to the contrast walk, which passes a
// region on the first line with enough good cycles. Percentages and thresholds live in one
// file-wide block that the init function has to fill first; until then both sizes are 0 and every
// region fails.
struct res_prm {
    uint8_t rw, rh;  // percent of the chart
    uint8_t centre_count, centre_contrast, corner_count, corner_contrast;
};
res_prm r_prm;
// Multiples of a sixth of the region's height, in the order they are tried: with 12 rows the lines
// lie on rows 4, 0, 8, 2 and 6.
const int line_order[5] = {2, 0, 4, 1, 3};
} // namespace

void cam_gen_resolution_init() { r_prm = {20, 12, 3, 40, 3, 35}; }

int cam_gen_resolution_get_param(uint16_t index, uint32_t* value)
{
    FYX_ASSERT(value != nullptr);
    // Index 0 to 3 walks the four bytes from centre_count on, so the field order in the struct is
    // the parameter numbering; rw and rh lie before them and have no index.
    if (index > 3)
        return 0;
    *value = (&r_prm.centre_count)[index];
    return 1;
}

int cam_gen_resolution_set_param(uint16_t index, uint32_t value)
{
    if (index > 3)
        return 0;
    (&r_prm.centre_count)[index] = static_cast<uint8_t>(value);
    return 1;
}

namespace {
// Row j of a region into its place in the buffer, read from the marker inward.
void copy_row(const cam_gen_planes* planes, const cam_gen_size* size, uint32_t region, const cam_gen_point* start,
              const cam_gen_size* rsize, uint32_t j, uint8_t* buf)
{
    // Regions 1 and 3 start at their right edge, 2 and 3 at their bottom edge; region 4, the
    // centre, is read unflipped.
    bool mirror_x = region == 1 || region == 3, mirror_y = region == 2 || region == 3;
    int32_t y = mirror_y ? start->y - static_cast<int32_t>(j) : start->y + static_cast<int32_t>(j);
    const uint8_t* row = planes->p_y + size_t{size->width} * static_cast<uint32_t>(y) + start->x;
    uint8_t* out = buf + size_t{j} * rsize->width;
    if (!mirror_x) {
        std::memcpy(out, row, rsize->width);
        return;
    }
    for (uint32_t i = 0; i < rsize->width; i++)
        out[i] = row[-static_cast<ptrdiff_t>(i)];
}
} // namespace

void cam_gen_make_ydat(const cam_gen_planes* planes, const cam_gen_size* size, uint32_t region,
                       const cam_gen_point* start, const cam_gen_size* rsize, uint8_t* buf)
{
    FYX_ASSERT(planes && size && start && rsize && buf);
    FYX_ASSERT(region <= 4);
    for (uint32_t j = 0; j < rsize->height; j++)
        copy_row(planes, size, region, start, rsize, j, buf);
}

int cam_gen_chk_ctf(const uint8_t* buf, const cam_gen_size* rsize, const cam_gen_ctf_thr* thr)
{
    FYX_ASSERT(buf && rsize && thr);
    auto w = static_cast<int32_t>(rsize->width), h = static_cast<int32_t>(rsize->height);
    if (w < 1 || h < 2)
        return 0;
    int32_t run_max = w / 10;
    for (int line = 0; line < 5; line++) {
        // The lowest row read is 4 * (h / 6) + 1, which stays inside a region of two or more rows.
        int32_t r = line_order[line] * (h / 6);
        // Row 0 has no row above in the region: it stands for it.
        const uint8_t* above = buf + static_cast<ptrdiff_t>(r > 0 ? r - 1 : 0) * w;
        const uint8_t* mid = buf + static_cast<ptrdiff_t>(r) * w;
        const uint8_t* below = buf + static_cast<ptrdiff_t>(r + 1) * w;
        auto v = [&](int32_t x) -> int32_t { return static_cast<uint8_t>((above[x] + mid[x] + below[x]) / 3); };
        // Each line starts afresh: values left from another line would let it pass.
        uint8_t contrast[15] = {};
        int32_t dark = 0, level = 70, start = -1;
        for (int32_t x = 0; x < w; x++) {
            if (v(x) < level) {
                dark++;
                continue;
            }
            // A dark lead longer than a tenth of the width has to come first; a line that is
            // bright throughout never sets start and yields no cycles.
            if (dark > run_max) {
                start = x;
                break;
            }
            dark = 0;
        }
        if (start >= 0) {
            int32_t x = start, mx = 0, mn = 255, bright = 0, n = 0;
            bool stopped = false;
            while (x < w && !stopped && n < 15) {
                // Leaving a bright stretch takes a value under level - 20 and leaving a dark one
                // takes level + 20 or more, so ripple near the level does not split a bar.
                while (x < w && v(x) >= level - 20) {
                    if (++bright > run_max) {
                        stopped = true;
                        break;
                    }
                    if (v(x) > mx)
                        mx = v(x);
                    x++;
                }
                if (stopped || x >= w)
                    break;
                while (x < w && v(x) < level + 20) {
                    if (v(x) < mn)
                        mn = v(x);
                    x++;
                }
                if (x >= w)
                    break;
                // Each finished cycle sets the level for the next: 200 over 30 gives level 115 and
                // contrast 170 * 100 / 230 = 73. A dark stretch cut off by the region's end is not
                // recorded.
                level = (mn + mx) / 2;
                contrast[n++] = static_cast<uint8_t>(mx + mn ? (mx - mn) * 100 / (mx + mn) : 0);
                mx = 0, mn = 255, bright = 0;
            }
        }
        int32_t count = 0;
        // Counts leading cycles: the first at or below the threshold ends the count, and so does
        // an unfilled entry, which is 0.
        while (count < 15 && contrast[count] > thr->contrast)
            count++;
        if (count >= thr->count)
            return 1;
    }
    return 0;
}

uint32_t cam_gen_resolution_do_test(const cam_gen_dat* dat)
{
    FYX_ASSERT(dat != nullptr);
    if (!dat->found)
        return 1;
    const cam_gen_point* m = dat->mark;
    int32_t w = ((m[1].x - m[0].x) + (m[3].x - m[2].x)) / 2;
    int32_t h = ((m[2].y - m[0].y) + (m[3].y - m[1].y)) / 2;
    int32_t rw = w * r_prm.rw / 100, rh = h * r_prm.rh / 100;
    if (rw <= 0 || rh <= 0)
        return CAM_GEN_FAIL | 0x1f00;  // no region has a pixel
    auto* buf = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(rw) * static_cast<size_t>(rh)));
    if (!buf)
        return 3;
    const cam_gen_size rs{static_cast<uint32_t>(rw), static_cast<uint32_t>(rh)};
    // The rows the contrast check reads: each line's row with the rows
    // above (row 0 for itself) and below.
    int32_t line_rows[15];
    for (int line = 0; line < 5; line++) {
        int32_t r = line_order[line] * (rh / 6);
        line_rows[3 * line] = r > 0 ? r - 1 : 0;
        line_rows[3 * line + 1] = r;
        line_rows[3 * line + 2] = r + 1;
    }
    uint32_t res = 0;
    for (uint32_t k = 0; k < 5; k++) {
        // The centre region starts at the markers' mean less half its own size, both taken in one
        // division by 4.
        cam_gen_point st = k < 4 ? m[k]
                                 : cam_gen_point{(m[0].x + m[1].x + m[2].x + m[3].x - 2 * rw) / 4,
                                                 (m[0].y + m[1].y + m[2].y + m[3].y - 2 * rh) / 4};
        int32_t x0 = (k == 1 || k == 3) ? st.x - rw + 1 : st.x;
        int32_t y0 = (k == 2 || k == 3) ? st.y - rh + 1 : st.y;
        cam_gen_ctf_thr thr = k < 4 ? cam_gen_ctf_thr{r_prm.corner_count, r_prm.corner_contrast}
                                    : cam_gen_ctf_thr{r_prm.centre_count, r_prm.centre_contrast};
        int ok = 0;
        if (cam_gen_inside(&dat->size, {x0, x0 + rw, y0, y0 + rh})) {
            // Other rows of buf stay uninitialised, so this list has to match the rows
            // cam_gen_chk_ctf reads. The bound matters at a height of 1, where row 1 does not
            // exist.
            for (int32_t r : line_rows)
                if (r < rh)
                    copy_row(&dat->planes, &dat->size, k, &st, &rs, static_cast<uint32_t>(r), buf);
            ok = cam_gen_chk_ctf(buf, &rs, &thr);
        }
        if (!ok)
            res |= CAM_GEN_FAIL | cam_gen_item(static_cast<int>(k));
    }
    std::free(buf);
    return res;
}
