/*
 * Checks the path from sensor to memory by switching on a sensor pattern, capturing a picture and
 * handing the current image to a worker that judges its samples. The dispatcher picks one of three
 * such sequences, which differ in pattern, capture call and clean-up. The line worker gathers
 * differences between bits and between successive samples in one set of flags, chunk by chunk,
 * carrying the last sample over and stopping once the flags are complete. Workers read the
 * captured buffer in place, so they have to run before it is released.
 */
#include "camera_connection/camera_connection.h"

#include <cstring>

#include "camconf/camconf.h"
#include "camera_pn9/camera_pn9.h"
#include "tmr/tmr.h"

namespace {

constexpr uint32_t CHUNK = 4096;  // samples between looks at the flags

// Which line pairs ever differed, as one mask per distance t: bit b of
// pair[t] is set once bits b and b + t of a sample differed; `toggled` the
// lines that ever changed between two samples.
struct line_flags {
    // Entry 0 is unused. In pair[t] just the low 8 - t bits have a meaning, for t = 3 the mask
    // 0xff >> 3 = 0x1f; the bits above can hold leftovers and must be masked or skipped by
    // readers.
    uint8_t pair[8] = {};
    uint8_t toggled = 0;

    bool pairs_done() const
    {
        for (int t = 1; t < 8; t++)
            if ((pair[t] & (0xff >> t)) != (0xff >> t))
                return false;
        return true;
    }
    bool complete() const { return pairs_done() && toggled == 0xff; }
};

// Toggles only, once every pair has differed: eight samples a word.
void scan_toggles(const uint8_t* p, uint64_t n, uint8_t* prev, line_flags* f)
{
    uint64_t tog = 0, i = 0, last = *prev;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        // Shifting by a byte lines up each sample with its predecessor, and `last` fills the gap
        // at the bottom. This relies on little-endian order, where the first sample is the lowest
        // byte and the eighth is w >> 56.
        tog |= w ^ ((w << 8) | last);
        last = w >> 56;
    }
    for (; i < n; i++) {
        tog |= static_cast<uint8_t>(p[i] ^ last);
        last = p[i];
    }
    // Folds the eight byte positions into one mask of lines.
    for (int b = 0; b < 8; b++)
        f->toggled |= static_cast<uint8_t>(tog >> (8 * b));
    *prev = static_cast<uint8_t>(last);
}

// Eight samples a word: bytewise shifts keep the bits within their byte.
void scan_words(const uint8_t* p, uint64_t n, uint8_t* prev, line_flags* f)
{
    // Clears the top t bits of each byte, where the shift has brought in bits of the next sample.
    static const uint64_t keep[8] = {0,
                                     0x7f7f7f7f7f7f7f7full, 0x3f3f3f3f3f3f3f3full, 0x1f1f1f1f1f1f1f1full,
                                     0x0f0f0f0f0f0f0f0full, 0x0707070707070707ull, 0x0303030303030303ull,
                                     0x0101010101010101ull};
    uint64_t acc[8] = {}, tog = 0;
    uint64_t i = 0;
    uint64_t last = *prev;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, p + i, 8);
        for (int t = 1; t < 8; t++)
            acc[t] |= w ^ ((w >> t) & keep[t]);
        tog |= w ^ ((w << 8) | last);
        last = w >> 56;
    }
    for (; i < n; i++) {
        uint8_t s = p[i];
        for (int t = 1; t < 8; t++)
            acc[t] |= static_cast<uint8_t>(s ^ (s >> t));
        tog |= static_cast<uint8_t>(s ^ last);
        last = s;
    }
    for (int t = 1; t < 8; t++)
        for (int b = 0; b < 8; b++)
            f->pair[t] |= static_cast<uint8_t>(acc[t] >> (8 * b));
    for (int b = 0; b < 8; b++)
        f->toggled |= static_cast<uint8_t>(tog >> (8 * b));
    *prev = static_cast<uint8_t>(last);
}

// For layouts with other bytes between the luminance samples; one sample at a time, so byte-wide
// accumulators are enough.
void scan_strided(const uint8_t* p, uint64_t n, uint64_t step, uint8_t* prev, line_flags* f)
{
    uint8_t acc[8] = {}, tog = 0, last = *prev;
    for (uint64_t i = 0; i < n; i++, p += step) {
        uint8_t s = *p;
        for (int t = 1; t < 8; t++)
            acc[t] |= static_cast<uint8_t>(s ^ (s >> t));
        tog |= static_cast<uint8_t>(s ^ last);
        last = s;
    }
    for (int t = 1; t < 8; t++)
        f->pair[t] |= acc[t];
    f->toggled |= tog;
    *prev = last;
}

const sizeconfig* size0(sizeconfig* row) { return camconf_sizeconfig_resolve(0, row) ? row : nullptr; }

// A platform without this callout counts as a successful release.
int release_slot(camera_snapshot* picture)
{
    camera_platform_co* co = camera_get_platform_callout();
    return co->release_snapshot ? co->release_snapshot(picture, 0) : 1;
}

void mark(uint8_t* buf, uint32_t n) { std::memset(buf, CAMC_MARKER, n); }

} // namespace

void camera_connection_init() {}

int camera_connection_lines(const camera_image& picture, uint32_t limit, uint32_t* shorted, uint32_t* stuck)
{
    int32_t step = 0, offset = 0;
    if (!picture.bytes || !shorted || !stuck || camera_layout_yinfo(picture.layout, &step, &offset) < 0)
        return 0;
    const uint64_t bytes = picture.nbr_of_bytes, off = static_cast<uint64_t>(offset);
    // Rounded up, so a last sample without its full step counts: 10 bytes, offset 1 and step 2
    // give (9 + 1) / 2 = 5 samples. The comparison keeps the subtraction from wrapping.
    const uint64_t avail = bytes > off ? (bytes - off + static_cast<uint64_t>(step) - 1) / static_cast<uint64_t>(step) : 0;
    uint64_t n = avail < limit ? avail : limit;
    line_flags f;
    const uint8_t* p = picture.bytes + offset;
    uint8_t prev = n ? p[0] : 0;  // the first sample has no predecessor
    // Once every pair has differed and every line toggled, no later
    // sample changes the answer.
    for (uint64_t done = 0; done < n && !f.complete();) {
        uint64_t k = n - done < CHUNK ? n - done : CHUNK;
        // Flags are only ever set, so once the pairs are done the cheaper toggle scan can take
        // over for the remaining chunks.
        if (step == 1 && f.pairs_done())
            scan_toggles(p + done, k, &prev, &f);
        else if (step == 1)
            scan_words(p + done, k, &prev, &f);
        else
            scan_strided(p + done * step, k, static_cast<uint64_t>(step), &prev, &f);
        done += k;
    }
    // A pair that stayed equal names both its lines: b = 2 and t = 3 add bits 2 and 5, 0x24. With
    // no samples at all, both results come out as 0xff.
    uint32_t s = 0;
    for (int t = 1; t < 8; t++)
        for (int b = 0; b + t < 8; b++)
            if (!(f.pair[t] >> b & 1))
                s |= (1u << b) | (1u << (b + t));
    *shorted = s;
    *stuck = static_cast<uint8_t>(~f.toggled);
    return 1;
}

int camera_anypictest_start(const camera_image& picture, uint32_t limit, uint32_t* result)
{
    int32_t step = 0, offset = 0;
    if (!picture.bytes || !result || camera_layout_yinfo(picture.layout, &step, &offset) < 0)
        return 0;
    uint64_t n = uint64_t{picture.width} * picture.height;
    if (n > limit)
        n = limit;
    uint64_t seen = 0, marks = 0;
    for (uint64_t at = static_cast<uint64_t>(offset); seen < n && at < picture.nbr_of_bytes; at += step, seen++)
        marks += picture.bytes[at] == CAMC_MARKER;
    // One sample without the marker leaves *result as the caller had it, and the return value is 1
    // either way.
    if (marks == seen)
        *result = static_cast<uint32_t>(marks);
    return 1;
}

int camera_connection_parallel(uint32_t limit, uint32_t* result1, uint32_t* result2, camera_snapshot* picture)
{
    sizeconfig row{};
    int32_t step = 0, offset = 0;
    if (!size0(&row) || camera_get_yuv_yinfo(&step, &offset) < 0 || camera_test_pattern(1) != 1 ||
        camera_start_viewfinder(&row, 0) != 1)
        return 0;
    tmr_usleep(2000000);
    // On failure the pattern goes back to 0 before leaving, so later pictures do not show it.
    if (camera_grab_viewfinder_frame(&row) != 1) {
        camera_test_pattern(0);
        return 0;
    }
    camera_stop_viewfinder();
    camera_test_pattern(0);
    camera_image im = camera_current_image();
    if (camera_connection_lines(im, limit, result1, result2) != 1)
        return 0;
    return release_slot(picture) > 0 ? 1 : 0;
}

int camera_pn9_test(uint32_t limit, uint32_t* result, camera_snapshot* picture)
{
    sizeconfig row{};
    if (!camconf_sizeconfig_resolve(0xFE, &row) || camera_start_viewfinder(&row, 0) != 1)
        return 0;
    if (camera_test_pattern(2) != 1) {
        camera_stop_viewfinder();
        return 0;
    }
    tmr_usleep(200000);
    if (camera_take_raw_snapshot(&row) != 1) {
        camera_stop_viewfinder();
        return 0;
    }
    camera_test_pattern(0);
    // The image is judged before release_slot() gives the picture back.
    camera_image im = camera_current_image();
    if (camera_pn9_start(&im, limit, result) != 1)
        return 0;
    if (release_slot(picture) < 1)
        return 0;
    // Read before the stop, because the same camera has to be started again afterwards; the result
    // of that start is the result of the test.
    uint32_t cam = camera_get_current_camera();
    if (camera_stop() != 1)
        return 0;
    return camera_start(cam);
}

int camera_anypic_test(uint32_t limit, uint32_t* result, camera_snapshot*)
{
    sizeconfig row{};
    if (!size0(&row) || camera_start_viewfinder(&row, 0) != 1)
        return 0;
    camera_test_pattern(3);
    // The buffer the capture writes into is marked, so a picture that
    // never arrives leaves the marks.
    camera_set_capture_hook(mark);
    tmr_usleep(2000);
    int taken = camera_take_snapshot(&row);
    // Removed before the outcome is looked at, so the hook is gone on the failure path too and
    // later captures are not marked.
    camera_set_capture_hook(nullptr);
    if (taken != 1) {
        camera_stop_viewfinder();
        return 0;
    }
    if (camera_anypictest_start(camera_current_image(), limit, result) != 1)
        return 0;
    if (camera_release_snapshot(&row, 0) != 1)
        return 0;
    camera_test_pattern(4);
    return camera_stop_viewfinder() == 1 ? 1 : 0;
}

int camera_connection_do_test(uint32_t type, uint32_t limit, uint32_t* result1, uint32_t* result2,
                              camera_snapshot* picture)
{
    // All three pointers are required, even for the types that use fewer.
    if (!picture || !result1 || !result2)
        return 0;
    switch (type) {
    case 0:
        return camera_connection_parallel(limit, result1, result2, picture);
    case 1:
        return camera_pn9_test(limit, result1, picture);
    case 2:
        return camera_anypic_test(limit, result1, picture);
    default:
        return 0;
    }
}
