/*
 * Checks how the light layer walks its map, using a fake setter that records its calls, and how
 * the Linux LED driver scales levels.
 */
#include <gtest/gtest.h>

#include <vector>

#include "light/light.h"
#include "light_linux_v2/light_linux_v2.h"

namespace {
std::vector<std::pair<uint32_t, uint16_t>> calls;
// This value matches no LED here, so the fake setter succeeds until a test picks an id to fail.
uint32_t fail_id = 0xffffffff;

int fake_set(uint32_t id, uint16_t level)
{
    calls.emplace_back(id, level);
    return id == fail_id ? 0 : 1;
}

const light_map_row map[] = {{46, 1, 20}, {46, 2, 19}, {46, 3, 21}, {1, 1, 1}, {0, 0, 0}};

struct Light : ::testing::Test {
    led_entry leds[3] = {
        {{}, 20, fake_set, "", 1},
        {{}, 19, fake_set, "", 1},
        {{}, 1, fake_set, "", 4},  // LED 21 is not registered
    };
    void SetUp() override
    {
        calls.clear();
        fail_id = 0xffffffff;
        // Has to empty the list first: the entries are members of the fixture object, so those of
        // the previous test are gone.
        light_init();
        light_map_set(map);
        for (auto& l : leds)
            light_add(&l);
    }
};
} // namespace

TEST_F(Light, SetWalksMatchingRows)
{
    using V = std::vector<std::pair<uint32_t, uint16_t>>;
    struct {
        uint32_t zone, sub, level;
        V want;
    } cases[] = {
        {46, 2, 127, {{19, 127}}},
        {46, 0, 5, {{20, 5}, {19, 5}}},          // every sub-zone; LED 21 skipped
        {46, 0x102, 7, {{19, 7}}},              // sub-zone by its low byte
        {67, 1, 0x12345, {{20, 0x2345}, {1, 0x2345}}},  // every zone, level to 16 bits
        {5, 0, 1, {}},                          // no rows: nothing, success
    };
    for (auto& c : cases) {
        calls.clear();
        EXPECT_EQ(light_set(c.zone, c.sub, c.level), 1);
        EXPECT_EQ(calls, c.want) << c.zone << "/" << c.sub;
    }
}

TEST_F(Light, SetStopsAtFirstFailure)
{
    fail_id = 20;
    // The first row's LED 20 fails, so LEDs 19 and 1 are not reached.
    EXPECT_EQ(light_set(67, 0, 1), 0);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(Light, Exist)
{
    EXPECT_EQ(light_exist(46), 3);
    EXPECT_EQ(light_exist(1), 1);
    // Unlike light_set, the count takes 67 literally, and no row has that zone.
    EXPECT_EQ(light_exist(67), 0);
}

TEST(LightNoMap, SetWithoutMapEndsTheProcess)
{
    EXPECT_EXIT(
        {
            light_init();
            light_map_set(nullptr);
            light_set(46, 2, 127);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(LinuxLed, LevelScaling)
{
    // 127 with shift 1 gives (128 << 1) - 1 = 255. With shift 4, 4095 gives exactly 65535 and 4096
    // is the first level to saturate.
    struct {
        uint16_t level;
        uint8_t shift;
        uint16_t want;
    } cases[] = {
        {0, 1, 0}, {127, 1, 255}, {1, 1, 3}, {255, 4, 4095}, {0xffff, 1, 0xffff}, {5, 32, 0xffff},
        {4095, 4, 0xffff}, {4096, 4, 0xffff}, {0x8000, 1, 0xffff}, {0x7fff, 1, 0xffff}, {0x3fff, 1, 0x7fff},
    };
    for (auto& c : cases)
        EXPECT_EQ(linux_led_scale(c.level, c.shift), c.want) << c.level << "<<" << int(c.shift);
}
