/*
 * Checks the picture and settles the window, then walks its rows through the luminance bytes,
 * noting the brightest and darkest value of each. The sums of these, divided by the height, give
 * the two averages, and the type selects the contrast formula. The result stays untouched until
 * the checks have passed.
 */
#include "camera_focus/camera_focus.h"

#include "core/core_assert.h"

int camera_focus_do_test(uint32_t type, uint32_t* result, const camera_image& picture, uint32_t x, uint32_t y,
                         uint32_t w, uint32_t h, const camera_focus_cfg* cfg)
{
    FYX_ASSERT(result != nullptr);
    if ((picture.format != 0 && picture.format != 5) || !camera_image_covers(picture) || !cfg)
        return 0;
    if (w == 0 || h == 0) {
        if (cfg->width > picture.width || cfg->height > picture.height)
            return 0;
        w = cfg->width, h = cfg->height;
        // For 640 x 480 and a configured 64 x 24 this gives x = 320 - 32 = 288 and y = 240 - 12 =
        // 228.
        x = picture.width / 2 - w / 2;
        y = picture.height / 2 - h / 2;
    }
    // The window lies wholly inside the picture, or the test fails.
    if (w == 0 || h == 0 || uint64_t{x} + w > picture.width || uint64_t{y} + h > picture.height)
        return 0;
    int32_t step = 0, offset = 0;
    if (camera_layout_yinfo(picture.layout, &step, &offset) < 0)
        return 0;
    uint64_t sum_max = 0, sum_min = 0;
    for (uint32_t r = y; r < y + h; r++) {
        const uint8_t* p = picture.bytes + (uint64_t{picture.width} * r + x) * step + offset;
        uint8_t mx = 0, mn = 255;
        for (uint32_t c = 0; c < w; c++, p += step) {
            mx = *p > mx ? *p : mx;
            mn = *p < mn ? *p : mn;
        }
        sum_max += mx, sum_min += mn;
    }
    uint32_t avg_max = static_cast<uint32_t>(sum_max / h), avg_min = static_cast<uint32_t>(sum_min / h);
    result[0] = avg_max;
    result[1] = avg_min;
    switch (type) {
    // Averages of 200 and 50 give 25; a uniform grey window gives 100.
    case 5:
        // An all-black window has no contrast.
        result[2] = avg_max == 0 ? 0 : avg_min * 100 / avg_max;
        return 1;
    case 6: {
        uint32_t both = avg_max + avg_min;
        // Averages of 200 and 50 give 150 / 250 * 1000 = 600.
        float c = both == 0 ? 0.0f
                            : static_cast<float>(avg_max - avg_min) / static_cast<float>(both) * 1000.0f;
        result[2] = static_cast<uint32_t>(c);
        return 1;
    }
    default:
        return 0;
    }
}
