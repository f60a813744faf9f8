#include "camera_intensity/camera_intensity.h"

namespace {
struct plane_walk {
    uint64_t offset, step, count;
};

// Offset, step and sample count of a plane by byte order; false for none.
bool walk_of(int32_t layout, uint32_t plane, uint64_t n, plane_walk* w)
{
    switch (layout) {
    case 0:
    case 1: {
        static const uint64_t offs[2][3] = {{0, 1, 3}, {1, 0, 2}};
        w->offset = offs[layout][plane - 1];
        w->step = plane == 1 ? 2 : 4;
        w->count = plane == 1 ? n : n / 2;
        return true;
    }
    case 2:
        w->offset = plane == 1 ? 0 : plane == 3 ? n : n + 1;
        w->step = plane == 1 ? 1 : 2;
        w->count = plane == 1 ? n : n / 4;
        return true;
    default:
        return false;
    }
}
} // namespace

int camera_intensity_get_average_intensity(uint8_t threshold, uint32_t plane, const camera_image& picture,
                                           uint32_t* average, uint32_t* count)
{
    if ((picture.format != 0 && picture.format != 5) || !camera_image_covers(picture) || !average || !count)
        return 0;
    if (plane < 1 || plane > 3)
        return 0;
    plane_walk w{};
    if (!walk_of(picture.layout, plane, uint64_t{picture.width} * picture.height, &w) || w.count == 0)
        return 0;
    uint64_t sum = 0, above = 0;
    const uint8_t* p = picture.bytes + w.offset;
    if (w.step == 1) {
        for (uint64_t i = 0; i < w.count; i++) {
            sum += p[i];
            above += p[i] >= threshold;
        }
    } else {
        for (uint64_t i = 0; i < w.count; i++, p += w.step) {
            sum += *p;
            above += *p >= threshold;
        }
    }
    *average = static_cast<uint32_t>(sum / w.count);
    *count = static_cast<uint32_t>(above);
    return 1;
}
