// The camera module tests' workers on random pictures: geometry, record
// format, byte order, the tests' configurations and the bytes all come from
// the input, and the picture's bytes are a heap block of exactly their
// count, so a read outside them shows. Layout of an input: width and height
// (16 bits each, their product kept small), format, byte order, a limit,
// the twelve blemish words (8 bits each), the focus window, the alignment
// margins and threshold, then the picture's bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "camera_alignment/camera_alignment.h"
#include "camera_blemish/camera_blemish.h"
#include "camera_connection/camera_connection.h"
#include "camera_focus/camera_focus.h"
#include "camera_intensity/camera_intensity.h"
#include "camera_pn9/camera_pn9.h"

namespace {

struct reader {
    const uint8_t* p;
    size_t n;
    uint32_t take(int bytes)
    {
        uint32_t v = 0;
        for (int i = 0; i < bytes; i++) {
            v = v << 8 | (n ? *p : 0);
            if (n)
                p++, n--;
        }
        return v;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    reader r{data, size};
    uint32_t w = r.take(2), h = r.take(2);
    if (uint64_t{w} * h > (1u << 18))
        w %= 512, h %= 512;
    uint32_t format = r.take(1) % 7;
    auto layout = static_cast<int32_t>(r.take(1) % 4);
    uint32_t limit = r.take(1) ? r.take(4) : 0xFFFFFFFF;
    uint32_t cfg[12];
    for (auto& c : cfg)
        c = r.take(1);
    uint32_t fx = r.take(2), fy = r.take(2), fw = r.take(1), fh = r.take(1);
    camera_align_cfg align{r.take(2), r.take(2), static_cast<uint8_t>(r.take(1))};
    uint32_t type = 5 + r.take(1) % 3, plane = r.take(1) % 5;

    std::unique_ptr<uint8_t[]> bytes(new uint8_t[r.n ? r.n : 1]);
    std::memcpy(bytes.get(), r.p, r.n);
    camera_image im{r.n ? bytes.get() : nullptr, static_cast<uint32_t>(r.n), w, h, format, layout};

    uint32_t res[6], a = 0, b = 0;
    camera_blemish_do_test(cfg, res, im);
    const camera_focus_cfg focus = {64, 24};
    camera_focus_do_test(type, res, im, fx, fy, fw, fh, &focus);
    camera_intensity_get_average_intensity(static_cast<uint8_t>(cfg[0]), plane, im, &a, &b);
    camera_align_result ar;
    camera_alignment_test(&align, &ar, im);
    camera_connection_lines(im, limit, &a, &b);
    camera_anypictest_start(im, limit, &a);
    camera_image raw = im;
    raw.format = 5;
    pn9_checkTestPattern(raw, limit, &a);
    return 0;
}
