// The PN9 sequence, RAW12 samples and the check on raw pictures that follow
// the sequence, miss a sample, or never hold it.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <vector>

#include "camera_pn9/camera_pn9.h"

namespace {

struct table_del {
    void operator()(uint16_t* t) const { freePN9(t); }
};
using table_ptr = std::unique_ptr<uint16_t, table_del>;

// A RAW12 picture of 10-bit samples (each << 2), rows 0 and 1 zero.
std::vector<uint8_t> raw12(const std::vector<uint16_t>& samples, uint32_t w, uint32_t h)
{
    std::vector<uint16_t> px(w * h, 0);
    for (size_t i = 0; i < samples.size() && 2 * w + i < px.size(); i++)
        px[2 * w + i] = static_cast<uint16_t>(samples[i] << 2);
    std::vector<uint8_t> b(w * h * 3 / 2);
    for (uint32_t p = 0; p + 1 < w * h; p += 2) {
        uint8_t* q = &b[p * 3 / 2];
        q[0] = static_cast<uint8_t>(px[p] >> 4);
        q[1] = static_cast<uint8_t>(px[p + 1] >> 4);
        q[2] = static_cast<uint8_t>((px[p] & 0x0f) | (px[p + 1] & 0x0f) << 4);
    }
    return b;
}

// Rows of 50 holding exactly the samples, below the two skipped rows.
uint32_t check(const std::vector<uint16_t>& samples, uint32_t limit)
{
    const uint32_t w = 50, h = 2 + static_cast<uint32_t>(samples.size()) / w;
    auto b = raw12(samples, w, h);
    camera_image im{b.data(), static_cast<uint32_t>(b.size()), w, h, 5, 2};
    uint32_t errors = 7;
    EXPECT_EQ(camera_pn9_start(&im, limit, &errors), 1);
    return errors;
}

TEST(CameraPn9, TheSequence)
{
    table_ptr t(createPN9(PN9_LEN));
    ASSERT_TRUE(t);
    const uint16_t* v = t.get();
    EXPECT_EQ(v[0], 1016);
    EXPECT_EQ(v[1], 780);
    EXPECT_EQ(v[2], 236);
    EXPECT_EQ(v[3], 208);
    // Every state once in the period; no pattern more than twice.
    std::set<uint16_t> states;
    uint16_t s = pn9Start;
    int seen[256] = {};
    for (int i = 0; i < PN9_LEN; i++, s = getNextPN9(s)) {
        states.insert(s);
        EXPECT_EQ(v[i], pn9_binToInt(s));
        EXPECT_LE(++seen[v[i] >> 2], 2);
    }
    EXPECT_EQ(states.size(), 511u);
    EXPECT_EQ(s, pn9Start);

    uint16_t at = 0;
    EXPECT_EQ(findValueInPN9(&at, v, 780, 0), 1);
    EXPECT_EQ(at, 1);
    EXPECT_EQ(findValueInPN9(&at, v, 1016, 5), 1);  // its second place
    EXPECT_EQ(at, 475);
    EXPECT_EQ(findValueInPN9(&at, v, 1016, 476), 1);  // around the end
    EXPECT_EQ(at, 0);
    EXPECT_EQ(findValueInPN9(&at, v, 781, 0), 0);
    EXPECT_EQ(findValueInPN9(&at, nullptr, 780, 0), 0);
}

TEST(CameraPn9, Raw12Samples)
{
    // Pixels 0xABC and 0x123: bytes AB 12 3C.
    const uint8_t b[] = {0xAB, 0x12, 0x3C, 0, 0, 0};
    camera_image im{b, sizeof b, 2, 2, 5, 2};
    EXPECT_EQ(getBufPN9(im, 0, 0), 0xABC >> 2);
    EXPECT_EQ(getBufPN9(im, 1, 0), 0x123 >> 2);
    EXPECT_EQ(getBufPN9(im, 0, 1), 0);  // past the bytes
}

TEST(CameraPn9, ErrorsCountedAndRelocked)
{
    table_ptr t(createPN9(PN9_LEN));
    auto seq = [&](uint32_t from, uint32_t n) {
        std::vector<uint16_t> s;
        for (uint32_t i = 0; i < n; i++)
            s.push_back(t.get()[(from + i) % PN9_LEN]);
        return s;
    };
    struct {
        const char* what;
        std::vector<uint16_t> samples;
        uint32_t limit;
        uint32_t errors;
    } cases[] = {
        {"clean from the start", seq(0, 2000), 0xFFFFFFFF, 0},
        {"clean from 300, around the end", seq(300, 2000), 0xFFFFFFFF, 0},
        {"one wrong in the middle", [&] { auto s = seq(40, 1500); s[700] ^= 4; return s; }(), 0xFFFFFFFF, 1},
        {"two wrong apart", [&] { auto s = seq(40, 1500); s[500] ^= 8; s[900] = 1; return s; }(), 0xFFFFFFFF, 2},
        {"never found", std::vector<uint16_t>(2000, 1), 0xFFFFFFFF, 0xFFFFFFFF},
        {"only the limit examined", [&] { auto s = seq(0, 2000); s[100] ^= 4; return s; }(), 100, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check(c.samples, c.limit), c.errors) << c.what;
}

TEST(CameraPn9, StaysInsideThePicture)
{
    std::mt19937 rng(9);
    for (int round = 0; round < 50; round++) {
        uint32_t w = rng() % 40 + 1, h = rng() % 40 + 1;
        std::vector<uint8_t> b(rng() % (w * h * 2 + 1));
        for (auto& v : b)
            v = static_cast<uint8_t>(rng());
        // A heap block of exactly the bytes: a read past them shows under ASan.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size() + 1]);
        std::copy(b.begin(), b.end(), exact.get());
        camera_image im{exact.get(), static_cast<uint32_t>(b.size()), w, h, 5, 2};
        uint32_t errors = 0;
        EXPECT_EQ(pn9_checkTestPattern(im, 0xFFFFFFFF, &errors), 1);
    }
    uint32_t errors = 3;
    EXPECT_EQ(camera_pn9_start(nullptr, 1, &errors), 0);
    EXPECT_EQ(errors, 3u);
}

} // namespace
