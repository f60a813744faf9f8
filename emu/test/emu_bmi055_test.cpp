// The BMI055's two chips on bus 12 as the service's transfers see them:
// counts from physical values through range and offsets, the self-test
// deflection, interrupt-line levels, the accelerometer's FIFO and image, the
// gyroscope's pages, deep suspend and built-in self test.
#include "emu_fixture.h"

#include "emu/emu_chip.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr uint16_t ACLM = 0x18, GYRO = 0x68;

// One descriptor on bus 12 serves both chips, since each message carries its own address. It is
// opened after the phone is set up and closed before the phone is torn down.
struct Bmi055 : EmuPhone {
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
    static void con(const std::string& line)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(emu_console_run(line, out)) << line;
    }
    // Sends a write, a read, or a write followed by a read in one transfer, and returns 0 or
    // errno. An empty w starts the array at the read message, so the chip's register pointer is
    // left where it was; an rlen of 0 leaves the read off.
    int xfer(uint16_t addr, std::vector<uint8_t> w, uint8_t* r = nullptr, uint16_t rlen = 0)
    {
        i2c_msg m[2] = {{addr, 0, static_cast<uint16_t>(w.size()), w.data()}, {addr, I2C_M_RD, rlen, r}};
        i2c_rdwr_ioctl_data d = {w.empty() ? &m[1] : m, static_cast<uint32_t>((w.empty() ? 0 : 1) + (rlen ? 1 : 0))};
        return os_ioctl(fd, I2C_RDWR, &d) < 0 ? errno : 0;
    }
    uint8_t reg(uint16_t addr, uint8_t r)
    {
        uint8_t v = 0;
        EXPECT_EQ(xfer(addr, {r}, &v, 1), 0);
        return v;
    }
    void put(uint16_t addr, uint8_t r, uint8_t v) { EXPECT_EQ(xfer(addr, {r, v}), 0); }
    // The accelerometer's 12-bit count of an axis.
    int acc_count(int axis)
    {
        // The count sits in the upper 12 bits, so the cast to int16_t supplies the sign before the
        // shift drops the low four bits. Bytes 0x00, 0x40 give 0x4000 >> 4 = 1024, and 0x00, 0xE0
        // give -512.
        uint8_t lo = reg(ACLM, static_cast<uint8_t>(2 + 2 * axis)), hi = reg(ACLM, static_cast<uint8_t>(3 + 2 * axis));
        return static_cast<int16_t>(static_cast<uint16_t>(hi << 8 | lo)) >> 4;
    }
    int16_t rate_count(int axis)
    {
        // Both bytes come from one transfer, which relies on the register pointer advancing. Low
        // byte first: 0x40, 0x0A is 0x0A40, or 2624.
        uint8_t b[2];
        EXPECT_EQ(xfer(GYRO, {static_cast<uint8_t>(2 + 2 * axis)}, b, 2), 0);
        return static_cast<int16_t>(static_cast<uint16_t>(b[1] << 8 | b[0]));
    }
    static int line(int gpio)
    {
        // -1 is no valid level, so a line that was not filled in cannot pass for high or low.
        int level = -1;
        EXPECT_TRUE(emu_chip_line_level(false, gpio, &level));
        return level;
    }
};

TEST_F(Bmi055, AccelerationThroughRangeOffsetsAndSelfTest)
{
    EXPECT_EQ(reg(ACLM, 0x00), 0xFA);
    EXPECT_EQ(acc_count(2), 1024);  // lying still face up, 2 g
    // At 2 g there are 1024 counts to 1 g. Half a g gives -512, and 1 m/s2 gives 1024 / 9.80665 =
    // 104.4, so 104.
    con("chip bmi055-aclm value acc -4.903325 1 9.80665");
    EXPECT_EQ(acc_count(0), -512);
    EXPECT_EQ(acc_count(1), 104);   // 1 m/s2 rounds to the nearest count
    put(ACLM, 0x0F, 8);             // 8 g
    EXPECT_EQ(acc_count(2), 256);
    // At 8 g there are 256 counts to 1 g, so two steps, 15.625 mg, take off 4 counts: 256 - 4 =
    // 252.
    put(ACLM, 0x3A, 0xFE);          // -2 offset steps of 7.8125 mg
    EXPECT_EQ(acc_count(2), 252);
    // Bit 2 picks the direction of the deflection, 154 counts or about 0.6 g at this range, added
    // to the -128 that x reads at rest.
    put(ACLM, 0x32, 0x15);          // x, positive
    EXPECT_EQ(acc_count(0), -128 + 154);
    put(ACLM, 0x32, 0x11);
    EXPECT_EQ(acc_count(0), -128 - 154);
    // The self test is still switched on in the register; the fault takes its deflection away,
    // leaving the bare -128.
    con("fault bmi055-aclm selftest x");
    EXPECT_EQ(acc_count(0), -128);
    con("fault bmi055-aclm none");
    put(ACLM, 0x14, 0xB6);          // soft reset: 2 g, no offsets, no self test
    EXPECT_EQ(reg(ACLM, 0x0F), 3);
    EXPECT_EQ(reg(ACLM, 0x3A), 0);
    // The reset clears registers but not the physical value set from the console, so x reads -512
    // at 2 g again.
    EXPECT_EQ(acc_count(0), -512);
}

TEST_F(Bmi055, InterruptLinesIdleAtTheirLevel)
{
    struct {
        uint16_t addr;
        uint8_t reg;
        int gpio1, gpio2;
        const char* fault;
    } chips[] = {{ACLM, 0x20, 73, 65, "fault bmi055-aclm int"}, {GYRO, 0x16, 66, 75, "fault bmi055-gyro int"}};
    for (const auto& c : chips) {
        put(c.addr, c.reg, 0);  // active low: idle high
        EXPECT_EQ(line(c.gpio1), 1);
        EXPECT_EQ(line(c.gpio2), 1);
        // Bit 0 belongs to the first line alone, so the second must stay high here.
        put(c.addr, c.reg, 1);  // line 1 active high
        EXPECT_EQ(line(c.gpio1), 0);
        EXPECT_EQ(line(c.gpio2), 1);
        // Back to active low, where both lines idle high, so the zeros below can come only from
        // the fault.
        put(c.addr, c.reg, 0);
        con(c.fault);
        EXPECT_EQ(line(c.gpio1), 0);
        EXPECT_EQ(line(c.gpio2), 0);
    }
}

TEST_F(Bmi055, AccelerometerImageAndItsCrc)
{
    put(ACLM, 0x35, 0xAA);
    EXPECT_EQ(reg(ACLM, 0x00), 0xFA);  // one key opens nothing
    // The second key in a row swaps the image in at register 0, where the chip id was.
    put(ACLM, 0x35, 0xAA);
    uint8_t image[27];
    for (uint8_t r = 0; r < 27; ++r) image[r] = reg(ACLM, r);
    // CRC-8 with polynomial 0x1D, start value 0xFF and a final inversion, highest bit first. It
    // covers bytes 0 to 25; byte 26 holds the result.
    uint8_t crc = 0xFF;
    for (int i = 0; i < 26; ++i) {
        crc ^= image[i];
        for (int k = 0; k < 8; ++k) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x1D : crc << 1);
    }
    EXPECT_EQ(static_cast<uint8_t>(~crc), image[26]);
    con("fault bmi055-aclm crc");
    EXPECT_NE(reg(ACLM, 26), image[26]);
    put(ACLM, 0x35, 0x0A);
    EXPECT_EQ(reg(ACLM, 0x00), 0xFA);
}

TEST_F(Bmi055, FifoFillsAtTwiceTheBandwidthUpTo32Frames)
{
    put(ACLM, 0x10, 0x0F);  // 1000 Hz: a frame every 0.5 ms
    put(ACLM, 0x3E, 0x40);
    // At 2000 frames a second, 40 ms is time for 80 frames, well past the 32 that fit.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    // The register is selected in a transfer of its own, and the read that follows must carry on
    // from there. The pointer check below shows that 240 bytes later it still stands at 0x3F.
    ASSERT_EQ(xfer(ACLM, {0x3F}), 0);
    // The 0xEE filler keeps bytes the read did not touch from passing as a frame or as the zeros
    // expected after them.
    std::vector<uint8_t> b(6 * 40, 0xEE);
    ASSERT_EQ(xfer(ACLM, {}, b.data(), static_cast<uint16_t>(b.size())), 0);
    int frames = 0;
    for (size_t f = 0; f < 40; ++f)
        if (b[6 * f + 5] == 0x40) ++frames;  // z high byte of 1 g
    EXPECT_EQ(frames, 32);
    EXPECT_EQ(b[6 * 32 + 5], 0);  // past the frames: zeros
    EXPECT_EQ(emu_chip_find("bmi055-aclm")->pointer(), 0x3Fu);
    // A write to 0x3E empties it; an empty FIFO reads zero frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    put(ACLM, 0x3E, 0x40);
    uint8_t f[6] = {1, 1, 1, 1, 1, 1};
    ASSERT_EQ(xfer(ACLM, {0x3F}, f, 6), 0);
    EXPECT_EQ(f[5], 0);
    put(ACLM, 0x10, 0x08);  // 7.81 Hz: 15.625 frames a second
    auto t0 = std::chrono::steady_clock::now();
    put(ACLM, 0x3E, 0x40);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::vector<uint8_t> slow(6 * 8);
    ASSERT_EQ(xfer(ACLM, {0x3F}, slow.data(), static_cast<uint16_t>(slow.size())), 0);
    // The clock starts before the FIFO is emptied and stops after the read, so it spans the whole
    // filling time and a slow machine only loosens the limit. At 150 ms that is 0.15 * 15.625 =
    // 2.3, so at most 3 frames.
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    frames = 0;
    for (size_t k = 0; k < 8; ++k)
        if (slow[6 * k + 5] == 0x40) ++frames;
    EXPECT_GE(frames, 1);
    EXPECT_LE(frames, std::min(8, static_cast<int>(took * 15.625) + 1));
}

TEST_F(Bmi055, GyroRatesAndTemperature)
{
    EXPECT_EQ(reg(GYRO, 0x00), 0x0F);
    con("chip bmi055-gyro value rate 10 -10 0");
    // Range 4 is sixteen times finer than range 0: 262.4 counts per degree a second against 16.4,
    // so a rate of 10 reads 2624 here and 164 below.
    put(GYRO, 0x0F, 4);
    EXPECT_EQ(rate_count(0), 2624);
    EXPECT_EQ(rate_count(1), -2624);
    put(GYRO, 0x0F, 0);
    EXPECT_EQ(rate_count(0), 164);
    // The register counts half degrees from 24, signed: 23 is two steps below, -2 or 0xFE.
    con("chip bmi055-gyro value temp 24");
    EXPECT_EQ(reg(GYRO, 0x08), 0x00);
    con("chip bmi055-gyro value temp 23");
    EXPECT_EQ(reg(GYRO, 0x08), 0xFE);
}

TEST_F(Bmi055, GyroPagesSuspendAndReset)
{
    const uint8_t stored = reg(GYRO, 0x7D);
    // Three keys in a row select another page, and a single 0x0A returns to the first. Register
    // 0x7D exists separately on each of the two pages it is read from, so the 0x10 written here
    // must survive a visit to a third page yet not show on the first.
    for (uint8_t k : {0x0A, 0xCA, 0xCA}) put(GYRO, 0x35, k);
    put(GYRO, 0x7D, 0x10);  // hold the DSP
    EXPECT_EQ(reg(GYRO, 0x7D), 0x10);
    for (uint8_t k : {0x0A, 0x8A, 0x8A}) put(GYRO, 0x35, k);
    const uint8_t img = reg(GYRO, 0x40);
    for (uint8_t k : {0x0A, 0xCA, 0xCA}) put(GYRO, 0x35, k);
    EXPECT_EQ(reg(GYRO, 0x7D), 0x10);
    put(GYRO, 0x35, 0x0A);
    EXPECT_EQ(reg(GYRO, 0x7D), stored);
    EXPECT_EQ(reg(GYRO, 0x40), 0);
    EXPECT_NE(img, 0);

    put(GYRO, 0x36, 0x12);
    put(GYRO, 0x11, 0x20);  // deep suspend hears only 0x11 and 0x14
    put(GYRO, 0x0F, 3);
    // The suspended chip still acknowledges the transfer, as reg expects, but the id reads as 0
    // until the reset through 0x14 wakes it.
    EXPECT_EQ(reg(GYRO, 0x00), 0);
    put(GYRO, 0x14, 0xB6);
    EXPECT_EQ(reg(GYRO, 0x00), 0x0F);
    EXPECT_EQ(reg(GYRO, 0x0F), 0);
    EXPECT_EQ(reg(GYRO, 0x36), 0);  // the reset clears the offsets
}

TEST_F(Bmi055, GyroBuiltInSelfTest)
{
    struct {
        const char* fault;
        uint8_t done;  // 0x3C once it had time
    } cases[] = {{nullptr, 0x12}, {"fault bmi055-gyro bist", 0x16}, {"fault bmi055-gyro bistwait", 0x11}};
    for (const auto& c : cases) {
        if (c.fault) con(c.fault);
        // The reset returns 0x3C to idle while the fault stays in force, so each row starts from
        // 0x10.
        put(GYRO, 0x14, 0xB6);
        EXPECT_EQ(reg(GYRO, 0x3C), 0x10);  // rate ok, idle
        // Bit 0 starts the test. A healthy chip ends with bit 1 set, a failing one adds bit 2, and
        // with bistwait bit 0 stays set and bit 1 does not come.
        put(GYRO, 0x3C, 0x01);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(reg(GYRO, 0x3C), c.done) << (c.fault ? c.fault : "healthy");
        con("fault bmi055-gyro none");
    }
}

}  // namespace
