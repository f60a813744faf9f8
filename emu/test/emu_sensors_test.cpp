// The environment sensor chips on the bus: the APDS-9930's command byte and
// interrupt line, the AK09911's measurement cycle and fuse ROM, the
// BMP280's measurement modes.
#include "emu_fixture.h"

#include "emu/emu_chip.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <chrono>
#include <thread>

namespace {

struct Sensors : EmuPhone {
    int fd = -1;
    void SetUp() override
    {
        EmuPhone::SetUp();
        fd = os_open("/dev/i2c-12", O_RDWR);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override
    {
        os_close(fd);
        EmuPhone::TearDown();
    }
    static std::string con(const std::string& line)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(emu_console_run(line, out)) << line;
        std::string s;
        for (const auto& o : out) s += (s.empty() ? "" : "|") + o;
        return s;
    }
    // A write, a read, or both in one combined transfer.
    bool xfer(uint16_t addr, std::vector<uint8_t> w, uint8_t* r = nullptr, uint16_t rlen = 0)
    {
        i2c_msg m[2] = {{addr, 0, static_cast<uint16_t>(w.size()), w.data()}, {addr, I2C_M_RD, rlen, r}};
        i2c_rdwr_ioctl_data d = {w.empty() ? &m[1] : m, static_cast<uint32_t>((w.empty() ? 0 : 1) + (rlen ? 1 : 0))};
        return os_ioctl(fd, I2C_RDWR, &d) >= 0;
    }
    static int int_line()
    {
        int level = -1;
        EXPECT_TRUE(emu_chip_line_level(false, 74, &level));
        return level;
    }
    static void wait_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

constexpr uint16_t APDS = 0x39, AK = 0x0c, BMP = 0x76;

TEST_F(Sensors, ApdsCommandByte)
{
    ASSERT_TRUE(xfer(APDS, {0xa1, 1, 2, 3}));  // auto-increment
    EXPECT_EQ(con("chip apds_9930-als get 1 3"), "01 02 03");
    ASSERT_TRUE(xfer(APDS, {0x81, 5, 6}));     // the same register again
    EXPECT_EQ(con("chip apds_9930-prox get 1 3"), "06 02 03");
    uint8_t b[2] = {};
    ASSERT_TRUE(xfer(APDS, {0x92}, b, 2));
    EXPECT_EQ(b[0], 0x39);
    EXPECT_EQ(b[1], 0x39);
    // The pointer stays: a read alone goes on from it.
    ASSERT_TRUE(xfer(APDS, {}, b, 1));
    EXPECT_EQ(b[0], 0x39);
    // PDATA reads as the chip measures, in one transfer or two.
    con("chip apds_9930-prox value prox 0x234");
    ASSERT_TRUE(xfer(APDS, {0x80, 0x05}));
    ASSERT_TRUE(xfer(APDS, {0xb8}));
    ASSERT_TRUE(xfer(APDS, {}, b, 2));
    EXPECT_EQ(b[0] | b[1] << 8, 0x234);
    b[0] = b[1] = 0;
    ASSERT_TRUE(xfer(APDS, {0xb8}, b, 2));
    EXPECT_EQ(b[0] | b[1] << 8, 0x234);
    // A special function moves no pointer and writes no register.
    ASSERT_TRUE(xfer(APDS, {0xb8}));
    ASSERT_TRUE(xfer(APDS, {0xe7}));
    ASSERT_TRUE(xfer(APDS, {}, b, 2));
    EXPECT_EQ(b[0] | b[1] << 8, 0x234);
}

TEST_F(Sensors, ApdsLightCountsAndSaturation)
{
    // ATIME 0xf6: 10 steps; 1000 lux at 1x: 1071 counts.
    con("chip apds_9930-als value lux 1000");
    ASSERT_TRUE(xfer(APDS, {0x81, 0xf6}));
    ASSERT_TRUE(xfer(APDS, {0x80, 0x03}));
    struct { uint8_t config, control; int want; } cases[] = {
        {0, 0, 1071}, {0, 1, 8568}, {4, 0, 171}, {4, 1, 1371}, {0, 2, 10240}, {0, 3, 10240}};
    for (const auto& c : cases) {
        ASSERT_TRUE(xfer(APDS, {0x8d, c.config}));
        ASSERT_TRUE(xfer(APDS, {0x8f, c.control}));
        uint8_t b[2] = {};
        ASSERT_TRUE(xfer(APDS, {0xb4}, b, 2));
        EXPECT_EQ(b[0] | b[1] << 8, c.want) << int(c.config) << "/" << int(c.control);
    }
    ASSERT_TRUE(xfer(APDS, {0x80, 0x01}));  // light off: nothing counted
    uint8_t b[2] = {1, 1};
    ASSERT_TRUE(xfer(APDS, {0xb4}, b, 2));
    EXPECT_EQ(b[0] | b[1], 0);
}

TEST_F(Sensors, ApdsInterruptFollowsPersistenceAndClear)
{
    // Cycles of 2.73 ms x (1 + 74): about 205 ms, long enough to look
    // between them; two out of [0, 500] interrupt.
    ASSERT_TRUE(xfer(APDS, {0x83, 0xb6}));
    ASSERT_TRUE(xfer(APDS, {0xa8, 0x00, 0x00, 0xf4, 0x01, 0x22}));
    ASSERT_TRUE(xfer(APDS, {0x80, 0x2d}));
    EXPECT_EQ(int_line(), 1);
    con("chip apds_9930-prox value prox 600");
    EXPECT_EQ(int_line(), 1);  // not yet two cycles
    wait_ms(450);
    EXPECT_EQ(int_line(), 0);
    ASSERT_TRUE(xfer(APDS, {0xe5}));
    EXPECT_EQ(int_line(), 1);  // released
    wait_ms(230);
    EXPECT_EQ(int_line(), 0);  // the object stays: again after a cycle
    // It stays asserted after the object left, until cleared.
    con("chip apds_9930-prox value prox 100");
    EXPECT_EQ(int_line(), 0);
    ASSERT_TRUE(xfer(APDS, {0xe6}));  // the light's clear leaves it
    EXPECT_EQ(int_line(), 0);
    ASSERT_TRUE(xfer(APDS, {0xe5}));
    wait_ms(450);
    EXPECT_EQ(int_line(), 1);
    // Without PIEN the line stays up.
    ASSERT_TRUE(xfer(APDS, {0x80, 0x0d}));
    con("chip apds_9930-prox value prox 900");
    wait_ms(450);
    EXPECT_EQ(int_line(), 1);
}

TEST_F(Sensors, Ak09911MeasurementAndFuseRom)
{
    con("chip ak09911 value asa 1 2 3");
    uint8_t b[3] = {};
    ASSERT_TRUE(xfer(AK, {0x60}, b, 3));
    EXPECT_EQ(b[0] | b[1] | b[2], 0);  // not in fuse mode
    ASSERT_TRUE(xfer(AK, {0x31, 0x1f}));
    ASSERT_TRUE(xfer(AK, {0x60}, b, 3));
    EXPECT_EQ(b[0] + b[1] * 10 + b[2] * 100, 321);
    con("chip ak09911 value raw 300 -2 0");
    ASSERT_TRUE(xfer(AK, {0x31, 0x01}));
    uint8_t st = 0xff;
    wait_ms(12);
    uint8_t d[9] = {};
    ASSERT_TRUE(xfer(AK, {0x10}, d, 9));  // ST1, data, ST2 in one read
    EXPECT_EQ(d[0], 1);
    EXPECT_EQ(static_cast<int16_t>(d[1] | d[2] << 8), 300);
    EXPECT_EQ(static_cast<int16_t>(d[3] | d[4] << 8), -2);
    EXPECT_EQ(d[8], 0);
    ASSERT_TRUE(xfer(AK, {0x10}, &st, 1));
    EXPECT_EQ(st, 0);  // ST2 ended it
    EXPECT_EQ(con("chip ak09911 get 0x31"), "00");
    // The held data stays readable.
    ASSERT_TRUE(xfer(AK, {0x11}, d, 2));
    EXPECT_EQ(static_cast<int16_t>(d[0] | d[1] << 8), 300);
}

TEST_F(Sensors, Bmp280ModesHoldTheData)
{
    uint8_t b[6] = {};
    ASSERT_TRUE(xfer(BMP, {0xf7}, b, 6));
    EXPECT_EQ(b[0] << 12 | b[1] << 4 | b[2] >> 4, 0x80000);  // nothing measured yet
    con("chip bmp280ap value raw 519888 415148");
    ASSERT_TRUE(xfer(BMP, {0xf4, 0x55}));  // forced: one measurement, then sleep
    EXPECT_EQ(con("chip bmp280ap get 0xf4"), "54");
    con("chip bmp280ap value raw 1 2");
    ASSERT_TRUE(xfer(BMP, {0xf7}, b, 6));
    EXPECT_EQ(b[0] << 12 | b[1] << 4 | b[2] >> 4, 415148);
    EXPECT_EQ(b[3] << 12 | b[4] << 4 | b[5] >> 4, 519888);
    ASSERT_TRUE(xfer(BMP, {0xf4, 0x03}));  // normal, temperature and pressure skipped
    ASSERT_TRUE(xfer(BMP, {0xf7}, b, 6));
    EXPECT_EQ(b[0] << 12 | b[1] << 4 | b[2] >> 4, 0x80000);
    EXPECT_EQ(b[3] << 12 | b[4] << 4 | b[5] >> 4, 0x80000);
    ASSERT_TRUE(xfer(BMP, {0xf4, 0x57}));
    ASSERT_TRUE(xfer(BMP, {0xf4, 0x00}));
    con("chip bmp280ap value raw 3 4");
    ASSERT_TRUE(xfer(BMP, {0xfa}, b, 3));
    EXPECT_EQ(b[0] << 12 | b[1] << 4 | b[2] >> 4, 1);  // held from normal mode
}

} // namespace
