// Named I2C devices against the emulated adapters and chips.
#include <gtest/gtest.h>

#include "emu/test/emu_fixture.h"
#include "emu/emu_chip.h"
#include "i2c/i2c.h"

namespace {

// Two names share bus 12 and address 0x39, so a row is identified by its name alone.
const i2c_cfg_row tab[] = {
    {"apds_9930-als", 12, 0x39},
    {"apds_9930-prox", 12, 0x39},
    {"bmi055-aclm", 12, 0x18},
    {"wide", 0x10b, 0x118},  // above 255: the low bytes count
    {"", 0, 0},
};

// The driver keeps only the pointer, which is fine here because the table is static and outlives
// every test.
struct I2c : EmuPhone {
    void SetUp() override
    {
        EmuPhone::SetUp();
        i2c_cfg(tab);
    }
};

TEST_F(I2c, OpenByNameOrByBusAndAddress)
{
    // hbus and haddr are what the handle must hold afterwards. An unknown name leaves the 99s in
    // place, whereas a bus that cannot be opened still puts 5 and 0x18 there.
    struct {
        const char* name;
        uint8_t bus, addr;
        int result;
        uint8_t hbus;
        uint16_t haddr;
    } cases[] = {
        {"apds_9930-prox", 0, 0, 0, 12, 0x39},
        {"apds_9930-prox", 0, 0x29, 0, 12, 0x29},
        {"wide", 0, 0, 0, 11, 0x18},
        {nullptr, 11, 0x1c, 0, 11, 0x1c},
        {"APDS_9930-ALS", 0, 0, -1, 99, 99},  // untouched
        {"nothing", 12, 0x18, -1, 99, 99},
        {nullptr, 5, 0x18, -1, 5, 0x18},  // no such bus
    };
    for (auto& c : cases) {
        i2c_hnd h = {99, 99, 99};
        EXPECT_EQ(i2c_open(&h, c.name, c.bus, c.addr), c.result) << (c.name ? c.name : "-");
        EXPECT_EQ(h.bus, c.hbus);
        EXPECT_EQ(h.address, c.haddr);
        if (c.result == 0) {
            EXPECT_EQ(i2c_close(&h), 0);
        }
    }
}

TEST_F(I2c, RegisterHelpersAndFaults)
{
    i2c_hnd h;
    ASSERT_EQ(i2c_open(&h, "bmi055-aclm", 0, 0), 0);
    // One message for a write; the register reads below count two, the pointer and the data.
    EXPECT_EQ(i2c_write_reg8(&h, 0x10, 0xAB), 1);
    // The first byte is the register, and the chip advances by itself: 0xCD goes to 0x11 and 0xEF
    // to 0x12. Reading three from 0x10 therefore ends with 0xEF.
    const uint8_t two[] = {0x11, 0xCD, 0xEF};
    EXPECT_EQ(i2c_write(&h, two, 3), 1);
    uint8_t v = 0;
    EXPECT_EQ(i2c_read_reg8(&h, 0x10, &v), 2);
    EXPECT_EQ(v, 0xAB);
    uint8_t buf[3] = {};
    EXPECT_EQ(i2c_read_regs(&h, 0x10, buf, 3), 2);
    EXPECT_EQ(buf[2], 0xEF);
    // The chip points after the bytes read.
    EXPECT_EQ(i2c_read(&h, buf, 1), 1);
    EXPECT_EQ(buf[0], 0x00);
    // Three bytes from 0x10 moved the pointer to 0x13, and the single read moved it to 0x14.
    EXPECT_EQ(emu_chip_find("bmi055-aclm")->pointer(), 0x14u);

    struct {
        const char* fault;
        bool ok;
    } faults[] = {
        {"nack", false},
        {"absent", false},
        {"slow 5", true},
        {"slow 30", false},  // beyond the 20 ms time-out i2c_open set
        {"none", true},
    };
    for (auto& f : faults) {
        std::vector<std::string> out;
        // The previous fault is cleared first, so each row is tried alone.
        ASSERT_TRUE(emu_console_run("fault bmi055-aclm none", out));
        ASSERT_TRUE(emu_console_run(std::string("fault bmi055-aclm ") + f.fault, out)) << f.fault;
        EXPECT_EQ(i2c_read_reg8(&h, 0x10, &v) >= 0, f.ok) << f.fault;
        EXPECT_EQ(i2c_write_reg8(&h, 0x10, 1) >= 0, f.ok);
    }
    i2c_close(&h);
}

TEST(I2cContract, NullHandleOrMissingTableEndTheProcess)
{
    // Death tests run in a child process, so the null table set below does not disturb other
    // tests.
    EXPECT_EXIT(i2c_open(nullptr, nullptr, 1, 2), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(i2c_read(nullptr, nullptr, 0), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            i2c_cfg(nullptr);
            i2c_hnd h;
            i2c_open(&h, "lpddr3", 0, 0);
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
