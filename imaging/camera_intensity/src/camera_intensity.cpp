#include "camera_intensity/camera_intensity.h"

#include <cstring>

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
using bytes16 = uint8_t __attribute__((vector_size(16)));
using words8 = uint16_t __attribute__((vector_size(16)));

// Sum and count of `count` samples `step` (1 or 2) bytes apart, sixteen
// bytes at a time: the counts in byte lanes and the sums in 16-bit lanes
// are emptied before they can overflow.
void walk_fast(const uint8_t* p, uint64_t count, uint64_t step, uint8_t threshold, uint64_t* sum, uint64_t* above)
{
    const uint64_t per = 16 / step;  // samples in sixteen bytes
    const words8 low = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    bytes16 lanes = {};
    for (int i = 0; i < 16; i++)
        lanes[i] = step == 1 || i % 2 == 0 ? 1 : 0;
    uint64_t i = 0;
    // A load of sixteen bytes ends at or before the last sample.
    auto fits = [&] { return count - i >= per && i * step + 15 <= (count - 1) * step; };
    while (fits()) {
        bytes16 n = {};
        words8 s = {};
        // 127 rounds: a byte lane counts at most 127, a sum lane 127 x 510.
        for (int round = 0; round < 127 && fits(); round++, i += per) {
            bytes16 v;
            std::memcpy(&v, p + i * step, 16);
            n += reinterpret_cast<bytes16>(v >= threshold) & lanes;
            words8 wv = reinterpret_cast<words8>(v);
            s += wv & low;
            if (step == 1)
                s += wv >> 8;
        }
        for (int k = 0; k < 16; k++)
            *above += n[k];
        for (int k = 0; k < 8; k++)
            *sum += s[k];
    }
    for (; i < count; i++) {
        uint8_t v = p[i * step];
        *sum += v;
        *above += v >= threshold;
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
    if (w.step <= 2) {
        walk_fast(p, w.count, w.step, threshold, &sum, &above);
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
