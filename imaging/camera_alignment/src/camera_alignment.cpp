#include "camera_alignment/camera_alignment.h"

#include <cmath>

#include "core/core_assert.h"

namespace {

// The luminance as the byte order places it: sample (x, y) at
// base[(y * width + x) * step].
struct luma {
    const uint8_t* base;
    uint64_t step, width;
    uint8_t at(uint64_t x, uint64_t y) const { return base[(y * width + x) * step]; }
};

int find_v(const luma& l, uint32_t width, uint32_t margin_x, uint32_t row, uint8_t threshold, float* x)
{
    uint32_t c = margin_x;
    for (; c < width - margin_x; c++)
        if (l.at(c, row) >= threshold)
            break;
    *x = static_cast<float>(c);
    return c < width - margin_x ? 1 : 0;
}

int find_h(const luma& l, uint32_t height, uint32_t column, uint32_t margin_y, uint8_t threshold, float* y)
{
    uint32_t r = margin_y;
    for (; r < height - margin_y; r++)
        if (l.at(column, r) >= threshold)
            break;
    *y = static_cast<float>(r);
    return r < height - margin_y ? 1 : 0;
}

} // namespace

void camera_alignment_init() {}

int camera_alignment_find_vline(const uint8_t* luminance, uint32_t width, uint32_t margin_x, uint32_t row,
                                uint8_t threshold, float* x)
{
    return find_v({luminance, 1, width}, width, margin_x, row, threshold, x);
}

int camera_alignment_find_hline(const uint8_t* luminance, uint32_t width, uint32_t height, uint32_t column,
                                uint32_t margin_y, uint8_t threshold, float* y)
{
    return find_h({luminance, 1, width}, height, column, margin_y, threshold, y);
}

int camera_alignment_test(const camera_align_cfg* conf, camera_align_result* res, const camera_image& picture)
{
    FYX_ASSERT(conf != nullptr);
    FYX_ASSERT(res != nullptr);
    if ((picture.format != 0 && picture.format != 5) || !camera_image_covers(picture))
        return 0;
    const uint32_t w = picture.width, h = picture.height, mx = conf->x, my = conf->y;
    // The far row and column are height - y and width - x: inside only for
    // margins of at least 1 that leave a picture between them.
    if (mx == 0 || my == 0 || uint64_t{mx} * 2 >= w || uint64_t{my} * 2 >= h)
        return 0;
    // The lines are looked for in place: only two rows and two columns are
    // read, so the luminance is not copied out (the extraction's size check
    // still holds).
    int32_t step = 0, offset = 0;
    if ((w & 2) || (h & 2) || camera_layout_yinfo(picture.layout, &step, &offset) < 0)
        return 0;
    const luma lum{picture.bytes + offset, static_cast<uint64_t>(step), w};
    float x_top = 0, x_bottom = 0, y_left = 0, y_right = 0;
    if (!find_v(lum, w, mx, my, conf->threshold, &x_top) || !find_v(lum, w, mx, h - my, conf->threshold, &x_bottom))
        return 0;
    float q = (x_top - x_bottom) / static_cast<float>(h - 2 * my);
    double tilt = std::atan(static_cast<double>(q)) * 180.0 / 3.14159265;
    if (!find_h(lum, h, mx, my, conf->threshold, &y_left) || !find_h(lum, h, w - mx, my, conf->threshold, &y_right))
        return 0;
    res->tilt = tilt;
    const float v[8] = {x_top, static_cast<float>(my), x_bottom, static_cast<float>(h - my),
                        static_cast<float>(mx), y_left, static_cast<float>(w - mx), y_right};
    for (int i = 0; i < 8; i++)
        res->v[i] = static_cast<int32_t>(v[i]);
    return 1;
}
