// The blemish test on grey pictures with dark blocks and pixels: the
// interior, border band and corner searches, the duplicate count, full spot
// lists and the configurations the search cannot run with.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "camera_blemish/camera_blemish.h"

namespace {

using result = std::array<uint32_t, 6>;
// Indexed by the CAMB_ constants. Thresholds are in thousandths, so 30 asks for a spot 3 % darker
// than its surroundings and 100 for 10 %. Radius and gap are 4 each, which makes the border band 8
// blocks wide.
const uint32_t DEFAULTS[12] = {30, 100, 5, 30, 30, 170, 2, 2, 4, 4, 0, 0};

// A grey picture in the 4:2:0 layout (Y plane, then V,U).
struct picture {
    uint32_t w, h;
    std::vector<uint8_t> bytes;
    // The buffer starts at 128 throughout, then its first w * h bytes, the Y plane, take the
    // wanted grey; the chroma bytes behind them stay at 128.
    picture(uint32_t w_, uint32_t h_, uint8_t grey = 128) : w(w_), h(h_), bytes(w_ * h_ * 3 / 2, 128)
    {
        std::fill(bytes.begin(), bytes.begin() + w * h, grey);
    }
    // Nothing is clipped here: the caller has to keep x + size within w and y + size within h, or
    // the square runs on into the next row or the chroma bytes.
    void block(uint32_t x, uint32_t y, uint32_t size, uint8_t v)
    {
        for (uint32_t r = y; r < y + size; r++)
            for (uint32_t c = x; c < x + size; c++)
                bytes[r * w + c] = v;
    }
    // The image borrows the bytes, so the picture must outlive it. The last field is the layout, 2
    // for this planar form.
    camera_image image(uint32_t format = 0) const
    {
        return {bytes.data(), static_cast<uint32_t>(bytes.size()), w, h, format, 2};
    }
};

// The six results start at 7, so that a refused run can be shown to have written nothing. Without
// an `ok` pointer the run itself must succeed; with one, the caller judges the return value.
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
        // Unfocused count, focused count, then the pixel position of an unfocused and of a focused
        // spot. Level 122 gives 1 - 122/128 = 0.047, above the 3 % interior threshold but below
        // the 10 % focused one; level 100 gives 0.219, above both.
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

TEST(CameraBlemish, PackedLayoutsReadTheSameLuminance)
{
    picture p(644, 480);  // not a whole number of sixteen pixels
    p.block(320, 240, 5, 122);
    p.block(100, 50, 5, 100);
    // 644 / 5 leaves 128 blocks across, ending at pixel 639, and 480 / 5 gives 96 down, ending at
    // row 479.
    p.bytes[479 * 644 + 639] = 20;  // the last pixel of the last block
    const result want = run(p);
    // The 25 pixels of the level 100 block plus the single one of value 20; the level 122 block
    // stays below the focused threshold.
    EXPECT_EQ(want[1], 26u);
    for (const bool simd : {true, false})
        for (int32_t layout : {0, 1}) {
            // Y at the even bytes (layout 0) or the odd ones, chroma between.
            camera_blemish_simd(simd);
            // Chroma is filled with 90, unlike the luminance, so a read at the wrong offset would
            // change the spots found.
            std::vector<uint8_t> packed(644 * 480 * 2, 90);
            for (uint32_t i = 0; i < 644 * 480; i++)
                packed[2 * i + layout] = p.bytes[i];
            result r{};
            camera_image im{packed.data(), static_cast<uint32_t>(packed.size()), 644, 480, 0, layout};
            ASSERT_EQ(camera_blemish_do_test(DEFAULTS, r.data(), im), 1) << layout << " " << simd;
            EXPECT_EQ(r, want) << layout << " " << simd;
        }
    // The switch holds across calls, so the wide path is put back for the tests that follow.
    camera_blemish_simd(true);
}

TEST(CameraBlemish, SpotsCloseTogetherCountOnce)
{
    struct {
        uint32_t apart;  // blocks, vertically
        uint32_t distinct;
    } cases[] = {{2, 1}, {3, 1}, {4, 2}};
    // The upper block sits in block row 40. Interior blocks are compared with those 5 to 8 blocks
    // away, so at 2, 3 or 4 apart the other dark block falls into the gap, and both are found
    // before duplicates are dropped.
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
    // (10,10) has (12,13) within reach, the two at (30,30) coincide, and (0,0) just reaches (3,3);
    // (50,50) and (54,50) are 4 rows apart. That makes 3 duplicates among 8 spots.
    EXPECT_EQ(camera_blemish_duplicates(rows, cols, 8, 96, 128), 3u);
}

TEST(CameraBlemish, BorderBandAndCornersFollowTheirThresholds)
{
    // Positions are multiples of 5, so exactly one block darkens: (10, 0) is column 2 of row 0,
    // and (630, 475) is column 126 of row 95, both inside the 8-block border band. A corner
    // threshold of 170 is met, since 1 - 100/128 = 0.219.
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
        // A focused threshold of 0 switches the pixel search off, so r[1] must stay 0 and the
        // border searches are judged alone.
        cfg[CAMB_EDGE] = c.edge, cfg[CAMB_CORNER] = c.corner, cfg[CAMB_FOCUSED] = 0;
        result r = run(p, cfg);
        EXPECT_EQ(r[0], c.unfocused) << c.x << "," << c.y << " edge " << c.edge << " corner " << c.corner;
        EXPECT_EQ(r[1], 0u);
        if (c.unfocused) {
            // Two values are given and the other four become zero on both sides, so just the
            // position is compared.
            EXPECT_EQ((result{r[2], r[3]}), (result{c.x, c.y})) << c.x << "," << c.y;
        }
    }
}

TEST(CameraBlemish, BothSpotListsStopOneShortOfTheirCapacity)
{
    // Every other row of blocks dark: each dark block of the middle rows is
    // an unfocused spot, each of its pixels a focused one.
    picture p(1920, 1080, 200);
    // y / 5 is the block row, so odd block rows turn black. A black block is compared with rows 5
    // to 8 away, half of them bright, and gets a ratio of 1. The middle rows 8 to 207 hold 100
    // such rows of 384 blocks.
    for (uint32_t y = 0; y < 1080; y++)
        if (y / 5 % 2)
            std::fill(p.bytes.begin() + y * 1920, p.bytes.begin() + (y + 1) * 1920, 0);
    result r = run(p);
    // r[0] counts after duplicates are dropped, so the length of the raw unfocused list is checked
    // on the worker further down.
    EXPECT_EQ(r[1], CAMB_SPOTS - 1u);

    const uint32_t rows = 216, cols = 384;
    std::vector<int64_t> sums(rows * cols);
    camera_blemish_make_meta_image(p.bytes.data(), 1920, sums.data(), rows, cols, 5, 2, 2);
    // Steps of 2 in a block of 5 sample offsets 0, 2 and 4 both ways, which is 9 pixels of 200.
    // sums[cols] is the first block of the second row, a black one.
    EXPECT_EQ(sums[0], 9 * 200);
    EXPECT_EQ(sums[cols], 0);
    static uint32_t rl[CAMB_SPOTS], cl[CAMB_SPOTS];
    static double vl[CAMB_SPOTS];
    EXPECT_EQ(camera_blemish_unfocused_spot_detect(sums.data(), DEFAULTS, {rl, cl, vl, CAMB_SPOTS}, rows, cols),
              CAMB_SPOTS - 1u);
    // The limit follows the capacity passed in, not the constant: 10 entries hold 9 spots.
    EXPECT_EQ(camera_blemish_unfocused_spot_detect(sums.data(), DEFAULTS, {rl, cl, vl, 10}, rows, cols), 9u);
}

TEST(CameraBlemish, MetaImageOfBlocksTallerThanSixteenBitsHold)
{
    // 300 sampled rows of up to 255 pass 16-bit column totals.
    const uint32_t block = 300, rows = 2, cols = 3, w = cols * block + 4;
    // 300 rows of 255 add up to 76500, past 65535. The 4 extra pixels per row belong to no block,
    // so w acts as a stride here.
    std::vector<uint8_t> lum(w * rows * block);
    std::mt19937 rng(5);
    for (auto& v : lum)
        v = static_cast<uint8_t>(200 + rng() % 56);
    // Row 17 and column 9 within block (1, 2). With a column step of 7 the sampled columns are 0,
    // 7, 14 and so on, so the sum skips this pixel, yet it must still show up as the darkest.
    lum[(block + 17) * w + 2 * block + 9] = 3;  // the darkest of block row 1
    for (uint32_t col_step : {1u, 7u}) {
        std::vector<int64_t> sums(rows * cols), want(rows * cols, 0);
        for (uint32_t y = 0; y < rows * block; y++)
            for (uint32_t x = 0; x < cols * block; x += 1)
                if ((x % block) % col_step == 0)
                    want[y / block * cols + x / block] += lum[y * w + x];
        uint8_t darkest[rows];
        camera_blemish_make_meta_image(lum.data(), w, sums.data(), rows, cols, block, col_step, 1, darkest);
        EXPECT_EQ(sums, want) << col_step;
        EXPECT_EQ(darkest[1], 3) << col_step;
        // Apart from the planted 3, values are 200 to 255, so the first row of blocks must not
        // pick up the minimum of the second.
        EXPECT_GE(darkest[0], 200) << col_step;
    }
}

TEST(CameraBlemish, PicturesAndConfigurationsItCannotRunWith)
{
    // Copies the defaults and replaces one word, so a case built from it alone differs from a
    // working configuration in a single respect.
    auto with = [](int word, uint32_t v) {
        std::array<uint32_t, 12> c;
        std::copy(DEFAULTS, DEFAULTS + 12, c.begin());
        c[word] = v;
        return c;
    };
    const std::array<uint32_t, 12> zero{};
    // Blocks of 160 give 3 rows and 4 columns. Radius 1 and gap 0 need just 2 blocks for the
    // bands, so that case fails on the minimum of 5 alone. The width 646 leaves 2 when divided by
    // 4, while the 644 used above is accepted.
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
        // -1 is neither of the expected return values, so a 0 has to come from the call.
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
    // One byte below 640 * 480 * 3 / 2 = 460800, so the size check has to cover the chroma too,
    // not just the luminance.
    short_one.nbr_of_bytes -= 1;
    EXPECT_EQ(camera_blemish_do_test(DEFAULTS, r.data(), short_one), 0);
    EXPECT_EQ(camera_blemish_do_test(DEFAULTS, r.data(), p.image(5)), 1);  // raw is read as luminance too
}

// The searches step by step as written, without shortcuts: every block and
// pixel divided out.
struct reference {
    // Borrowed: the configuration must stay alive as long as the reference is used.
    const uint32_t* cfg;
    std::vector<int64_t> m;
    uint32_t rows, cols;
    // Spots as {block row, block column, ratio}, in the order of finding, which has to match the
    // order of the worker's lists.
    std::vector<std::array<double, 3>> unf, foc;
    int64_t at(uint32_t r, uint32_t c) const { return m[r * cols + c]; }
    // How much darker num is than den, as a fraction. A zero denominator gives a huge negative
    // number that no threshold reaches, since the configuration words are unsigned.
    static double ratio(double num, double den) { return den == 0 ? -1e300 : 1.0 - num / den; }
    bool full(const std::vector<std::array<double, 3>>& l) const { return l.size() >= CAMB_SPOTS - 1; }
    // A ratio equal to the threshold counts as a spot. The return value true means the list is
    // full and the caller must stop searching.
    bool add(uint32_t r, uint32_t c, double v, double thr)
    {
        if (v >= thr)
            unf.push_back({double(r), double(c), v});
        return full(unf);
    }
    // `rows` and `cols` must be set beforehand, both at least max(2 * E, 5). E must not be 0,
    // since the slopes divide by it, and the corner references reach column 4.
    void run(const uint8_t* lum, uint32_t w)
    {
        const uint32_t B = cfg[CAMB_BLOCK], R = cfg[CAMB_RADIUS], G = cfg[CAMB_GAP], E = R + G;
        m.assign(rows * cols, 0);
        for (uint32_t r = 0; r < rows; r++)
            for (uint32_t c = 0; c < cols; c++)
                for (uint32_t dy = 0; dy < B; dy += cfg[CAMB_ROW_STEP])
                    for (uint32_t dx = 0; dx < B; dx += cfg[CAMB_COL_STEP])
                        m[r * cols + c] += lum[(r * B + dy) * w + c * B + dx];
        const double it = cfg[CAMB_INTERIOR] / 1000.0, et = cfg[CAMB_EDGE] / 1000.0, ct = cfg[CAMB_CORNER] / 1000.0,
                     zt = cfg[CAMB_ZONE_THR] / 1000.0;
        // In a border row, brightness is taken to run in a straight line from block 0 to block E.
        // With 1152 and 1100 at E = 8 the slope is -52 / 8 = -6 in whole numbers, so block 4 is
        // expected at 1152 - 24 = 1128.
        auto stretch = [&](uint32_t r) {
            int64_t sl = (at(r, E) - at(r, 0)) / int64_t(E);
            for (uint32_t c = 1; c < E; c++)
                if (add(r, c, ratio(at(r, c), at(r, 0) + int64_t(c) * sl), et))
                    return true;
            sl = (at(r, cols - 1) - at(r, cols - 1 - E)) / int64_t(E);
            for (uint32_t c = cols - E; c <= cols - 2; c++)
                if (add(r, c, ratio(at(r, c), at(r, cols - 1 - E) + int64_t(c - (cols - E)) * sl), et))
                    return true;
            return false;
        };
        // The vertical counterpart: the slope comes from rows `ref` and `far`, and `from` is the
        // row at which the offset along it is 0.
        auto column = [&](uint32_t c, uint32_t r0, uint32_t r1, uint32_t ref, uint32_t from, uint32_t far) {
            int64_t sl = (at(far, c) - at(ref, c)) / int64_t(E);
            for (uint32_t r = r0; r <= r1 && r0 <= r1; r++)
                if (add(r, c, ratio(at(r, c), at(ref, c) + int64_t(r - from) * sl), et))
                    return true;
            return false;
        };
        auto corner = [&](uint32_t r, uint32_t c, int64_t a, int64_t b) {
            return add(r, c, ratio(at(r, c), (a + b) / 2.0), ct);
        };
        // Compares a block with the mean of its 2 * R neighbours, whose sum is S. With R = 4, S =
        // 8 * 1152 = 9216 and a block of 1098, the ratio is 1 - 8784 / 9216 = 0.047. Within the
        // corner zones the zone threshold must be met as well.
        auto inner = [&](uint32_t r, uint32_t c, int64_t S) {
            double v = ratio(2.0 * R * at(r, c), double(S));
            // Signed 64-bit arithmetic, because rows minus the zone height would wrap around in
            // unsigned if the zone were taller than the grid.
            bool zr = r < cfg[CAMB_ZONE_H] || int64_t(r) >= int64_t(rows) - cfg[CAMB_ZONE_H];
            bool zc = c < cfg[CAMB_ZONE_W] || int64_t(c) >= int64_t(cols) - cfg[CAMB_ZONE_W];
            if (v >= it && (!(zr && zc) || v >= zt))
                unf.push_back({double(r), double(c), v});
            return full(unf);
        };
        // Used for the top and bottom E rows, where neighbours above or below would fall outside
        // the grid. Columns E to cols - E - 1 keep both sides inside; with cols = 2 * E there are
        // none.
        auto horiz = [&](uint32_t r) {
            for (uint32_t c = E; c < cols - E; c++) {
                int64_t S = 0;
                for (uint32_t k = 1; k <= R; k++)
                    S += at(r, c - G - k) + at(r, c + G + k);
                if (inner(r, c, S))
                    return true;
            }
            return false;
        };
        // Called on the spot, so that a return leaves the unfocused searches once their list is
        // full while the focused search below still runs. The order of the searches decides which
        // spots make it into a full list.
        [&] {
            if (cfg[CAMB_EDGE]) {
                for (uint32_t r = 0; r < E; r++)
                    if (stretch(r))
                        return;
                if (E > 1 && (column(0, 1, E - 1, 0, 0, E) || column(cols - 1, 1, E - 1, 0, 0, E)))
                    return;
                for (uint32_t r = rows - E; r < rows; r++)
                    if (stretch(r))
                        return;
                if (E > 1 && (column(0, rows - E, rows - 2, rows - 1 - E, rows - E, rows - 1) ||
                              column(cols - 1, rows - E, rows - 2, rows - 1 - E, rows - E, rows - 1)))
                    return;
                // The || chain stops at the corner that fills the list, so the later corners are
                // not added.
                if (cfg[CAMB_CORNER] &&
                    (corner(0, 0, at(0, 3), at(3, 0)) || corner(0, cols - 1, at(0, cols - 4), at(3, cols - 1)) ||
                     corner(rows - 1, 0, at(rows - 4, 0), at(rows - 1, 4)) ||
                     corner(rows - 1, cols - 1, at(rows - 1, cols - 4), at(rows - 4, cols - 1))))
                    return;
            }
            for (uint32_t r = 0; r < E; r++)
                if (horiz(r))
                    return;
            // Middle rows look up and down, so they can cover the columns from the first to the
            // last: r - G - R stays at 0 or more and r + G + R at rows - 1 or less.
            for (uint32_t r = E; r < rows - E; r++)
                for (uint32_t c = 0; c < cols; c++) {
                    int64_t S = 0;
                    for (uint32_t k = 1; k <= R; k++)
                        S += at(r - G - k, c) + at(r + G + k, c);
                    if (inner(r, c, S))
                        return;
                }
            for (uint32_t r = rows - E; r < rows; r++)
                if (horiz(r))
                    return;
        }();
        if (!cfg[CAMB_FOCUSED])
            return;
        // Single precision from here on, as the ratios are compared with the worker's for exact
        // equality.
        const float ft = cfg[CAMB_FOCUSED] / 1000.0f;
        // Samples per block, rounded up: block 5 with step 2 gives (5 + 1) / 2 = 3 each way, 9 in
        // total. Dividing by n * cnt turns block sums into an average pixel.
        const uint64_t n = uint64_t((B + cfg[CAMB_ROW_STEP] - 1) / cfg[CAMB_ROW_STEP]) *
                           ((B + cfg[CAMB_COL_STEP] - 1) / cfg[CAMB_COL_STEP]);
        for (uint32_t r = 0; r < rows; r++)
            for (uint32_t c = 0; c < cols; c++) {
                // Up to 8 surrounding blocks: 3 in a grid corner, 5 along an edge. The block
                // itself is left out, so a dark block does not lower its own reference.
                int64_t sum = 0, cnt = 0;
                for (int dr = -1; dr <= 1; dr++)
                    for (int dc = -1; dc <= 1; dc++)
                        if ((dr || dc) && int(r) + dr >= 0 && int(r) + dr < int(rows) && int(c) + dc >= 0 &&
                            int(c) + dc < int(cols))
                            sum += at(r + dr, c + dc), cnt++;
                float avg = float(sum) / float(n * cnt);
                for (uint32_t dy = 0; dy < B; dy++)
                    for (uint32_t dx = 0; dx < B; dx++) {
                        // Pixels are tested whether or not the steps sampled them. An average of 0
                        // gives -1, which stays below the threshold and avoids the division.
                        float v = avg > 0 ? 1.0f - float(lum[(r * B + dy) * w + c * B + dx]) / avg : -1.0f;
                        if (v >= ft) {
                            foc.push_back({double(r), double(c), double(v)});
                            if (full(foc))
                                return;
                        }
                    }
            }
    }
};

TEST(CameraBlemish, MatchesTheStepsWrittenOutOnRandomPictures)
{
    static uint32_t rl[CAMB_SPOTS], cl[CAMB_SPOTS];
    static double vl[CAMB_SPOTS];
    for (const bool simd : {true, false}) {
        SCOPED_TRACE(simd ? "wide registers" : "portable");
        camera_blemish_simd(simd);
        // Seeded anew for both paths, so they see the same 150 configurations and pictures.
        std::mt19937 rng(120);
        for (int round = 0; round < 150; round++) {
            uint32_t cfg[12];
            cfg[CAMB_INTERIOR] = rng() % 60, cfg[CAMB_FOCUSED] = rng() % 4 ? rng() % 200 : 0;
            cfg[CAMB_BLOCK] = rng() % 6 + 1, cfg[CAMB_ZONE_THR] = rng() % 80;
            cfg[CAMB_EDGE] = rng() % 4 ? rng() % 60 : 0, cfg[CAMB_CORNER] = rng() % 4 ? rng() % 200 : 0;
            cfg[CAMB_ROW_STEP] = rng() % 3 + 1, cfg[CAMB_COL_STEP] = rng() % 3 + 1;
            cfg[CAMB_RADIUS] = rng() % 4, cfg[CAMB_GAP] = rng() % 4;
            // With a radius and gap of 0 the band would be empty and the slopes would divide by
            // zero.
            if (cfg[CAMB_RADIUS] + cfg[CAMB_GAP] == 0)
                cfg[CAMB_GAP] = 1;
            cfg[CAMB_ZONE_W] = rng() % 5, cfg[CAMB_ZONE_H] = rng() % 5;
            // The smallest grids can have exactly 2 * e blocks, which leaves no middle row or
            // column. Up to 2 spare pixels at the right and bottom must not enter the sums.
            const uint32_t e = cfg[CAMB_RADIUS] + cfg[CAMB_GAP], least = std::max(2 * e, 5u);
            const uint32_t rows = least + rng() % 12, cols = least + rng() % 12;
            const uint32_t w = cols * cfg[CAMB_BLOCK] + rng() % 3, h = rows * cfg[CAMB_BLOCK] + rng() % 3;
            // Grey with dark blocks, dark pixels and noise.
            std::vector<uint8_t> lum(w * h);
            // 60 to 209, plus noise of at most 6, stays within a byte; base is also above 0, which
            // the modulo by it below needs.
            uint8_t base = static_cast<uint8_t>(60 + rng() % 150);
            for (auto& v : lum)
                v = static_cast<uint8_t>(base + rng() % 7);
            for (int k = rng() % 6; k > 0; k--) {
                uint32_t x = rng() % w, y = rng() % h, s = rng() % 8 + 1;
                for (uint32_t yy = y; yy < std::min(h, y + s); yy++)
                    for (uint32_t xx = x; xx < std::min(w, x + s); xx++)
                        lum[yy * w + xx] = static_cast<uint8_t>(rng() % base);
            }
            reference ref{cfg, {}, rows, cols, {}, {}};
            ref.run(lum.data(), w);
            std::vector<int64_t> sums(rows * cols);
            camera_blemish_make_meta_image(lum.data(), w, sums.data(), rows, cols, cfg[CAMB_BLOCK], cfg[CAMB_COL_STEP],
                                           cfg[CAMB_ROW_STEP]);
            ASSERT_EQ(sums, ref.m) << round;
            uint32_t n = camera_blemish_unfocused_spot_detect(sums.data(), cfg, {rl, cl, vl, CAMB_SPOTS}, rows, cols);
            ASSERT_EQ(n, ref.unf.size()) << round;
            // Exact equality, entry by entry, so both the search order and the arithmetic have to
            // match.
            for (uint32_t i = 0; i < n; i++)
                ASSERT_EQ((std::array<double, 3>{double(rl[i]), double(cl[i]), vl[i]}), ref.unf[i])
                    << round << " " << i;
            n = camera_blemish_focused_spot_detect(sums.data(), lum.data(), w, cfg, {rl, cl, vl, CAMB_SPOTS}, rows,
                                                   cols);
            ASSERT_EQ(n, ref.foc.size()) << round;
            for (uint32_t i = 0; i < n; i++)
                ASSERT_EQ((std::array<double, 3>{double(rl[i]), double(cl[i]), vl[i]}), ref.foc[i])
                    << round << " " << i;
            // Again with the darkest pixel of each row of blocks taken along the
            // way, as the whole test runs it.
            std::vector<int64_t> again(rows * cols);
            std::vector<uint8_t> darkest(rows, 7);
            // -1 is no possible sum of bytes, so a row left unwritten would show.
            std::vector<int64_t> largest(rows, -1);
            camera_blemish_make_meta_image(lum.data(), w, again.data(), rows, cols, cfg[CAMB_BLOCK],
                                           cfg[CAMB_COL_STEP], cfg[CAMB_ROW_STEP], darkest.data(), largest.data());
            ASSERT_EQ(again, ref.m) << round;
            for (uint32_t r = 0; r < rows; r++) {
                ASSERT_EQ(largest[r], *std::max_element(ref.m.begin() + r * cols, ref.m.begin() + (r + 1) * cols))
                    << round << " " << r;
                // The expected minimum runs over whole blocks regardless of the steps, but leaves
                // out the spare pixels at the right and bottom.
                uint8_t d = 255;
                for (uint32_t y = r * cfg[CAMB_BLOCK]; y < (r + 1) * cfg[CAMB_BLOCK]; y++)
                    for (uint32_t x = 0; x < cols * cfg[CAMB_BLOCK]; x++)
                        d = std::min(d, lum[y * w + x]);
                ASSERT_EQ(darkest[r], d) << round << " " << r;
            }
            // The per-row darkest and largest values may save work but must not change the list,
            // so the same reference applies.
            n = camera_blemish_focused_spot_detect(again.data(), lum.data(), w, cfg, {rl, cl, vl, CAMB_SPOTS}, rows,
                                                   cols, darkest.data(), largest.data());
            ASSERT_EQ(n, ref.foc.size()) << round;
            for (uint32_t i = 0; i < n; i++)
                ASSERT_EQ((std::array<double, 3>{double(rl[i]), double(cl[i]), vl[i]}), ref.foc[i])
                    << round << " " << i;
        }
    }
    camera_blemish_simd(true);
}

TEST(CameraBlemish, WideAndPortablePassesFindTheSameSpots)
{
    // Block sums straight in: noise of a few parts in a thousand around the
    // interior threshold, so that many ratios fall right at it, and sums no
    // picture gives (negative, 2^52 and more) that the wide screen must hand
    // to the exact test.
    std::mt19937_64 rng(26);
    // Index 0 holds the portable results, index 1 the wide ones.
    static uint32_t rl[2][CAMB_SPOTS], cl[2][CAMB_SPOTS];
    static double vl[2][CAMB_SPOTS];
    for (int round = 0; round < 40; round++) {
        uint32_t cfg[12];
        std::copy(DEFAULTS, DEFAULTS + 12, cfg);
        cfg[CAMB_RADIUS] = 1 + rng() % 4, cfg[CAMB_GAP] = rng() % 4;
        cfg[CAMB_INTERIOR] = 1 + rng() % 40, cfg[CAMB_EDGE] = round % 3 ? 30 : 0;
        const uint32_t least = 2 * (cfg[CAMB_RADIUS] + cfg[CAMB_GAP]) + 1;
        const uint32_t rows = least + rng() % 30, cols = least + rng() % 70;
        const int64_t base = int64_t{1} << (10 + rng() % 40);
        std::vector<int64_t> sums(rows * cols);
        for (auto& v : sums) {
            const uint64_t k = rng() % 1000;
            // About three sums in a thousand take one of these values. The rest lie roughly 0 to
            // 79 thousandths above base, a spread that contains the interior threshold of 1 to 40
            // thousandths.
            const int64_t odd[] = {-base, (int64_t{1} << 52) + base, int64_t{1} << 56};
            v = k < 3 ? odd[k] : base + int64_t(rng() % 80) * (base / 1000);
        }
        uint32_t n[2];
        for (int simd : {0, 1}) {
            camera_blemish_simd(simd);
            n[simd] = camera_blemish_unfocused_spot_detect(sums.data(), cfg, {rl[simd], cl[simd], vl[simd], CAMB_SPOTS},
                                                          rows, cols);
        }
        camera_blemish_simd(true);
        ASSERT_EQ(n[0], n[1]) << round;
        // Two empty lists would agree without proving anything.
        EXPECT_GT(n[0], 0u) << round;
        // memcmp holds the ratios to the same bits, which is stricter than ==, where 0.0 equals
        // -0.0.
        for (uint32_t i = 0; i < n[0]; i++)
            ASSERT_TRUE(rl[0][i] == rl[1][i] && cl[0][i] == cl[1][i] &&
                        std::memcmp(&vl[0][i], &vl[1][i], sizeof(double)) == 0)
                << round << " " << i;
    }
    // The whole test, where the wide path screens rows while it makes them:
    // noisy fields with dark blocks and pixels, and one with both lists full.
    std::mt19937 pix(27);
    for (int round = 0; round < 12; round++) {
        // Random sizes are multiples of 4, which the width has to be, and start at 200.
        picture p(round == 0 ? 1920 : 200 + pix() % 500 * 4, round == 0 ? 1080 : 200 + pix() % 300 * 4);
        for (uint32_t i = 0; i < p.w * p.h; i++)
            p.bytes[i] = round == 0 ? (i / p.w / 5 % 2 ? 0 : 200) : static_cast<uint8_t>(120 + pix() % 9);
        // Round 0 gets no blocks, to keep its stripes intact. Starting more than 12 pixels before
        // the far edges keeps squares of up to 12 inside the plane.
        for (int k = 0; k < 8 && round; k++)
            p.block(pix() % (p.w - 12), pix() % (p.h - 12), 1 + pix() % 12, static_cast<uint8_t>(pix() % 125));
        uint32_t cfg[12];
        std::copy(DEFAULTS, DEFAULTS + 12, cfg);
        // Rounds 0 and 1 keep the defaults. Later ones need at most 2 * (4 + 3) = 14 blocks for
        // the bands, and 200 pixels hold at least 200 / 7 = 28, so the run has to succeed.
        if (round > 1) {
            cfg[CAMB_BLOCK] = 2 + pix() % 6, cfg[CAMB_ROW_STEP] = 1 + pix() % 3, cfg[CAMB_COL_STEP] = 1 + pix() % 3;
            cfg[CAMB_RADIUS] = 1 + pix() % 4, cfg[CAMB_GAP] = pix() % 4, cfg[CAMB_INTERIOR] = 5 + pix() % 30;
            cfg[CAMB_ZONE_W] = pix() % 5, cfg[CAMB_ZONE_H] = pix() % 5;
        }
        result r[2];
        for (int simd : {0, 1}) {
            camera_blemish_simd(simd);
            int ok = -1;
            r[simd] = run(p, cfg, &ok);
            ASSERT_EQ(ok, 1) << round << " " << simd;
        }
        camera_blemish_simd(true);
        EXPECT_EQ(r[0], r[1]) << round;
        if (round == 0) {
            EXPECT_EQ(r[1][1], CAMB_SPOTS - 1u);
        }
    }
}

} // namespace
