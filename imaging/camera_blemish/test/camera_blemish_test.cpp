// The blemish test on grey pictures with dark blocks and pixels: the
// interior, border band and corner searches, the duplicate count, full spot
// lists and the configurations the search cannot run with.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "camera_blemish/camera_blemish.h"

namespace {

using result = std::array<uint32_t, 6>;
const uint32_t DEFAULTS[12] = {30, 100, 5, 30, 30, 170, 2, 2, 4, 4, 0, 0};

// A grey picture in the 4:2:0 layout (Y plane, then V,U).
struct picture {
    uint32_t w, h;
    std::vector<uint8_t> bytes;
    picture(uint32_t w_, uint32_t h_, uint8_t grey = 128) : w(w_), h(h_), bytes(w_ * h_ * 3 / 2, 128)
    {
        std::fill(bytes.begin(), bytes.begin() + w * h, grey);
    }
    void block(uint32_t x, uint32_t y, uint32_t size, uint8_t v)
    {
        for (uint32_t r = y; r < y + size; r++)
            for (uint32_t c = x; c < x + size; c++)
                bytes[r * w + c] = v;
    }
    camera_image image(uint32_t format = 0) const
    {
        return {bytes.data(), static_cast<uint32_t>(bytes.size()), w, h, format, 2};
    }
};

result run(const picture& p, const uint32_t* cfg = DEFAULTS, int* ok = nullptr)
{
    result r{7, 7, 7, 7, 7, 7};
    int got = camera_blemish_do_test(cfg, r.data(), p.image());
    if (ok)
        *ok = got;
    else
        EXPECT_EQ(got, 1);
    return r;
}

TEST(CameraBlemish, DarkBlocksOnAGreyField)
{
    struct {
        uint8_t level;  // of one 5 x 5 block at (320, 240)
        result want;
    } cases[] = {
        {128, {0, 0, 0, 0, 0, 0}},                // uniform
        {122, {1, 0, 320, 240, 0, 0}},            // 4.7 % darker: unfocused only
        {100, {1, 25, 320, 240, 320, 240}},       // 22 % darker: every pixel a focused spot
    };
    for (const auto& c : cases) {
        picture p(640, 480);
        p.block(320, 240, 5, c.level);
        EXPECT_EQ(run(p), c.want) << int(c.level);
    }
}

TEST(CameraBlemish, SpotsCloseTogetherCountOnce)
{
    struct {
        uint32_t apart;  // blocks, vertically
        uint32_t distinct;
    } cases[] = {{2, 1}, {3, 1}, {4, 2}};
    for (const auto& c : cases) {
        picture p(640, 480);
        p.block(320, 200, 5, 100);
        p.block(320, 200 + 5 * c.apart, 5, 100);
        EXPECT_EQ(run(p)[0], c.distinct) << c.apart;
    }
    // Straight on lists: a spot is a duplicate when a later one lies within
    // 3 blocks both ways.
    const uint32_t rows[] = {10, 12, 30, 30, 50, 54, 0, 3};
    const uint32_t cols[] = {10, 13, 30, 30, 50, 50, 0, 3};
    EXPECT_EQ(camera_blemish_duplicates(rows, cols, 8, 96, 128), 3u);
}

TEST(CameraBlemish, BorderBandAndCornersFollowTheirThresholds)
{
    struct {
        uint32_t x, y;  // the dark block, pixels
        uint32_t edge, corner;
        uint32_t unfocused;
    } cases[] = {
        {0, 0, 30, 170, 1},   // the corner block
        {0, 0, 30, 0, 0},     // corner search off
        {0, 0, 0, 170, 0},    // edge off: corners too
        {10, 0, 30, 0, 1},    // the top row's left stretch
        {10, 0, 0, 170, 0},
        {0, 20, 30, 170, 1},  // the left column
        {635, 475, 30, 170, 1},
        {630, 475, 30, 170, 1},  // the bottom row's right stretch
    };
    for (const auto& c : cases) {
        picture p(640, 480);
        p.block(c.x, c.y, 5, 100);
        uint32_t cfg[12];
        std::copy(DEFAULTS, DEFAULTS + 12, cfg);
        cfg[CAMB_EDGE] = c.edge, cfg[CAMB_CORNER] = c.corner, cfg[CAMB_FOCUSED] = 0;
        result r = run(p, cfg);
        EXPECT_EQ(r[0], c.unfocused) << c.x << "," << c.y << " edge " << c.edge << " corner " << c.corner;
        EXPECT_EQ(r[1], 0u);
        if (c.unfocused) {
            EXPECT_EQ((result{r[2], r[3]}), (result{c.x, c.y})) << c.x << "," << c.y;
        }
    }
}

TEST(CameraBlemish, BothSpotListsStopOneShortOfTheirCapacity)
{
    // Every other row of blocks dark: each dark block of the middle rows is
    // an unfocused spot, each of its pixels a focused one.
    picture p(1920, 1080, 200);
    for (uint32_t y = 0; y < 1080; y++)
        if (y / 5 % 2)
            std::fill(p.bytes.begin() + y * 1920, p.bytes.begin() + (y + 1) * 1920, 0);
    result r = run(p);
    EXPECT_EQ(r[1], CAMB_SPOTS - 1u);

    const uint32_t rows = 216, cols = 384;
    std::vector<int64_t> sums(rows * cols);
    camera_blemish_make_meta_image(p.bytes.data(), 1920, sums.data(), rows, cols, 5, 2, 2);
    EXPECT_EQ(sums[0], 9 * 200);
    EXPECT_EQ(sums[cols], 0);
    static uint32_t rl[CAMB_SPOTS], cl[CAMB_SPOTS];
    static double vl[CAMB_SPOTS];
    EXPECT_EQ(camera_blemish_unfocused_spot_detect(sums.data(), DEFAULTS, {rl, cl, vl, CAMB_SPOTS}, rows, cols),
              CAMB_SPOTS - 1u);
    EXPECT_EQ(camera_blemish_unfocused_spot_detect(sums.data(), DEFAULTS, {rl, cl, vl, 10}, rows, cols), 9u);
}

TEST(CameraBlemish, PicturesAndConfigurationsItCannotRunWith)
{
    auto with = [](int word, uint32_t v) {
        std::array<uint32_t, 12> c;
        std::copy(DEFAULTS, DEFAULTS + 12, c.begin());
        c[word] = v;
        return c;
    };
    const std::array<uint32_t, 12> zero{};
    struct {
        const char* what;
        std::array<uint32_t, 12> cfg;
        uint32_t w, h;
    } cases[] = {
        {"all zero (camb with 4 or 16 values)", zero, 640, 480},
        {"block 0", with(CAMB_BLOCK, 0), 640, 480},
        {"row step 0", with(CAMB_ROW_STEP, 0), 640, 480},
        {"column step 0", with(CAMB_COL_STEP, 0), 640, 480},
        {"radius + gap 0", [&] { auto c = with(CAMB_RADIUS, 0); c[CAMB_GAP] = 0; return c; }(), 640, 480},
        {"fewer blocks than both bands", with(CAMB_BLOCK, 40), 640, 480},  // 12 rows < 16
        {"fewer than 5 blocks", [&] { auto c = with(CAMB_RADIUS, 1); c[CAMB_GAP] = 0; c[CAMB_BLOCK] = 160; return c; }(),
         640, 480},
        {"width with bit 1 set", with(CAMB_BLOCK, 5), 646, 480},
    };
    for (const auto& c : cases) {
        picture p(c.w, c.h);
        int ok = -1;
        result r = run(p, c.cfg.data(), &ok);
        EXPECT_EQ(ok, 0) << c.what;
        EXPECT_EQ(r, (result{7, 7, 7, 7, 7, 7})) << c.what;  // untouched
    }
    picture p(640, 480);
    result r{};
    for (uint32_t format : {2u, 1u})
        EXPECT_EQ(camera_blemish_do_test(DEFAULTS, r.data(), p.image(format)), 0) << format;
    camera_image none = p.image();
    none.bytes = nullptr;
    EXPECT_EQ(camera_blemish_do_test(DEFAULTS, r.data(), none), 0);
    camera_image short_one = p.image();
    short_one.nbr_of_bytes -= 1;
    EXPECT_EQ(camera_blemish_do_test(DEFAULTS, r.data(), short_one), 0);
    EXPECT_EQ(camera_blemish_do_test(DEFAULTS, r.data(), p.image(5)), 1);  // raw is read as luminance too
}

} // namespace
