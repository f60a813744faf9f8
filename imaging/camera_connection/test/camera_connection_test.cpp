// The connection tests' workers: the data-line analysis against a plain
// walk of every sample, stuck and shorted lines on the toggling pattern,
// and the marker count.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "camera_connection/camera_connection.h"

namespace {

// The pattern: a ramp along the row, so every line toggles and every pair
// of lines differs within 256 samples.
std::vector<uint8_t> ramp(uint32_t n)
{
    // The byte cast wraps at 256, so the 640 samples used below run from 0 to 255 twice and then
    // from 0 to 127.
    std::vector<uint8_t> b(n);
    for (uint32_t i = 0; i < n; i++)
        b[i] = static_cast<uint8_t>(i);
    return b;
}

// Every sample, every pair, as counters.
void reference(const std::vector<uint8_t>& b, uint32_t offset, uint32_t step, uint32_t limit, uint32_t* shorted,
               uint32_t* stuck)
{
    // pairs[i][j] counts the samples in which bit 7 - i and bit 6 - j differ. As j starts at i,
    // the second bit lies below the first and each of the 28 pairs is counted once.
    uint32_t pairs[7][7] = {}, toggles[8] = {};
    uint32_t seen = 0;
    // -1 means no sample came before, so the first one counts no toggle.
    int prev = -1;
    // When no sample is taken, the counters stay 0 and both masks come out as 0xFF.
    for (uint64_t at = offset; at < b.size() && seen < limit; at += step, seen++) {
        uint8_t s = b[at];
        for (int i = 0; i < 7; i++)
            for (int j = i; j < 7; j++)
                pairs[i][j] += ((s >> (7 - i)) & 1) != ((s >> (6 - j)) & 1);
        if (prev >= 0)
            for (int i = 0; i < 8; i++)
                toggles[i] += ((s >> (7 - i)) & 1) != ((prev >> (7 - i)) & 1);
        prev = s;
    }
    *shorted = *stuck = 0;
    for (int i = 0; i < 7; i++)
        for (int j = i; j < 7; j++)
            if (!pairs[i][j])
                *shorted |= (0x80u >> i) | (0x40u >> j);
    for (int i = 0; i < 8; i++)
        if (!toggles[i])
            *stuck |= 0x80u >> i;
}

TEST(CameraConnection, StuckAndShortedLines)
{
    // Each case passes the ramp through a fault. A short acts as a wired AND: both lines keep
    // their 1 only if both were 1, else both are cleared. With a limit of 1 the lone sample is 0,
    // so no pair differs and nothing toggles.
    struct {
        const char* what;
        uint8_t (*line)(uint8_t);
        uint32_t limit;
        uint32_t shorted, stuck;
    } cases[] = {
        {"healthy", [](uint8_t s) { return s; }, 640, 0x00, 0x00},
        {"line 3 stuck low", [](uint8_t s) { return static_cast<uint8_t>(s & ~0x08); }, 640, 0x00, 0x08},
        {"line 0 stuck high", [](uint8_t s) { return static_cast<uint8_t>(s | 0x01); }, 640, 0x00, 0x01},
        {"lines 7 and 6 shorted", [](uint8_t s) { return static_cast<uint8_t>((s & 0x80) && (s & 0x40) ? s : s & 0x3f); },
         640, 0xC0, 0x00},
        {"lines 7 and 4 shorted", [](uint8_t s) { return static_cast<uint8_t>((s & 0x80) && (s & 0x10) ? s : s & 0x6f); },
         640, 0x90, 0x00},
        {"limit 1", [](uint8_t s) { return s; }, 1, 0xFF, 0xFF},
    };
    for (int32_t layout : {2, 0, 1}) {
        for (const auto& c : cases) {
            auto r = ramp(640);
            std::vector<uint8_t> b(640 * 480 * 2, 0x55);
            int32_t step = layout == 2 ? 1 : 2, off = layout == 1 ? 1 : 0;
            for (uint32_t i = 0; i < 640 * 480; i++)
                b[i * step + off] = c.line(r[i % 640]);
            camera_image im{b.data(), static_cast<uint32_t>(layout == 2 ? 640 * 480 * 3 / 2 : b.size()), 640, 480, 0,
                            layout};
            // No case expects 9, so an output the call left unwritten would show.
            uint32_t shorted = 9, stuck = 9, want_s, want_t;
            ASSERT_EQ(camera_connection_lines(im, c.limit, &shorted, &stuck), 1);
            // The buffer is sized for two bytes a pixel. In layout 2 the reference therefore gets
            // only the 460800 bytes the image declares.
            reference(std::vector<uint8_t>(b.begin(), b.begin() + im.nbr_of_bytes), off, step, c.limit, &want_s,
                      &want_t);
            EXPECT_EQ(shorted, c.shorted) << c.what << " layout " << layout;
            EXPECT_EQ(stuck, c.stuck) << c.what << " layout " << layout;
            // The reference is held to the same table, since the random test relies on it alone.
            EXPECT_EQ(want_s, c.shorted) << c.what;
            EXPECT_EQ(want_t, c.stuck) << c.what;
        }
    }
}

TEST(CameraConnection, AnalysisMatchesEverySampleOnRandomPictures)
{
    // A fixed seed gives the same pictures on every run, so a reported round can be repeated.
    std::mt19937 rng(26);
    for (int round = 0; round < 200; round++) {
        uint32_t n = rng() % 3000 + 1;
        std::vector<uint8_t> b(n);
        // Few distinct values, so some pairs and lines stay unchanged.
        uint8_t keep = static_cast<uint8_t>(rng()), fixed = static_cast<uint8_t>(rng());
        // Bits set in keep vary from sample to sample, the others hold their value from fixed. Two
        // held bits of equal value then count as shorted as well as stuck.
        for (auto& v : b)
            v = static_cast<uint8_t>((rng() & keep) | (fixed & ~keep));
        int32_t layout = static_cast<int32_t>(rng() % 3);
        // Three rounds in four draw a limit from 0 to n + 9, so it may allow no sample or more
        // than there are.
        uint32_t limit = rng() % 4 ? rng() % (n + 10) : 0xFFFFFFFF;
        camera_image im{b.data(), n, 1, 1, 0, layout};
        uint32_t shorted, stuck, want_s, want_t;
        ASSERT_EQ(camera_connection_lines(im, limit, &shorted, &stuck), 1);
        reference(b, layout == 1 ? 1 : 0, layout == 2 ? 1 : 2, limit, &want_s, &want_t);
        ASSERT_EQ(shorted, want_s) << "round " << round;
        ASSERT_EQ(stuck, want_t) << "round " << round;
    }
}

TEST(CameraConnection, MarkerCount)
{
    std::vector<uint8_t> b(16 * 8 * 3 / 2, CAMC_MARKER);
    camera_image im{b.data(), static_cast<uint32_t>(b.size()), 16, 8, 0, 2};
    uint32_t r = 0;
    ASSERT_EQ(camera_anypictest_start(im, 0xFFFFFFFF, &r), 1);
    EXPECT_EQ(r, 128u);  // width x height, not the chroma
    ASSERT_EQ(camera_anypictest_start(im, 5, &r), 1);
    EXPECT_EQ(r, 5u);
    // Byte 100 breaks the run of markers: a limit beyond it reports no count, while a limit of 100
    // ends at byte 99 and still succeeds.
    b[100] = 0;
    r = 0;
    ASSERT_EQ(camera_anypictest_start(im, 0xFFFFFFFF, &r), 1);
    EXPECT_EQ(r, 0u);  // left as the caller set it
    ASSERT_EQ(camera_anypictest_start(im, 100, &r), 1);
    EXPECT_EQ(r, 100u);
    // Layout 1 reads the odd bytes, so the 192 bytes hold 96 samples and the cleared byte 100 is
    // not among them.
    camera_image packed{b.data(), static_cast<uint32_t>(b.size()), 16, 8, 0, 1};
    r = 0;
    ASSERT_EQ(camera_anypictest_start(packed, 0xFFFFFFFF, &r), 1);  // stops at the bytes' end
    EXPECT_EQ(r, 96u);
    camera_image none = im;
    none.bytes = nullptr;
    EXPECT_EQ(camera_anypictest_start(none, 1, &r), 0);
    none = im;
    none.layout = 4;
    EXPECT_EQ(camera_anypictest_start(none, 1, &r), 0);
}

} // namespace
