// The SPMI back end against the emulated PM8941: the data text's layout,
// masked writes, and the bus lock under concurrent read-modify-writes.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "emu/test/emu_fixture.h"
#include "emu/emu_pmic.h"
#include "spmi/spmi.h"
#include "spmi_linux/spmi_linux.h"

namespace {

TEST(SpmiLinuxParse, TakesThePiecesOfTheStartAddress)
{
    struct {
        const char* text;
        uint32_t addr, count;
        int result;
        std::vector<uint8_t> regs;
    } cases[] = {
        {"01040 -- -- -- -- 11 22 33\n", 0x1044, 3, 1, {0x11, 0x22, 0x33}},
        {"00010 AB\n", 0x10, 1, 1, {0xAB}},
        // The next line's address is joined to the last value by the newline.
        {"01040 -- -- -- -- -- -- -- -- -- -- -- -- -- -- 0e 0f\n01050 10 11\n", 0x104E, 4, 1,
         {0x0e, 0x0f, 0x10, 0x11}},
        {"01040 -- -- -- -- 11\n", 0x1044, 2, 0, {}},  // shorter than the read
        {"", 0x10, 1, 0, {}},
    };
    for (auto& c : cases) {
        std::string t = c.text;
        std::vector<uint8_t> buf(c.count, 0xEE);
        EXPECT_EQ(spmi_linux_parse(t.data(), c.addr, buf.data(), c.count), c.result) << c.text;
        if (c.result == 1) {
            EXPECT_EQ(buf, c.regs) << c.text;
        }
    }
}

TEST(SpmiLayer, WithoutBackEndIsABrokenContract)
{
    EXPECT_EXIT(
        {
            spmi_init();
            uint8_t b;
            spmi_read(0, 0x10, &b, 1);
        },
        ::testing::ExitedWithCode(1), "");
}

struct SpmiLinux : EmuPhone {
    void SetUp() override
    {
        EmuPhone::SetUp();
        spmi_init();
        spmi_linux_init();
    }
};

TEST_F(SpmiLinux, ReadsWritesAndMaskedWrites)
{
    const uint8_t data[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(spmi_write(0, 0x104D, data, 5), 1);
    uint8_t back[5] = {};
    ASSERT_EQ(spmi_read(0, 0x104D, back, 5), 1);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 5), std::vector<uint8_t>(data, data + 5));

    emu_pmic_poke(0x2000, 0xFF);
    EXPECT_EQ(spmi_masked_write(0, 0x03, 0x2000, 0x02, 1), 1);
    EXPECT_EQ(emu_pmic_peek(0x2000), 0xFE);
    // Value bits outside the mask stay out.
    emu_pmic_poke(0x2001, 0x00);
    EXPECT_EQ(spmi_masked_write(0, 0x0F, 0x2001, 0xF5, 1), 1);
    EXPECT_EQ(emu_pmic_peek(0x2001), 0x05);

    // The top bits of a wide address are dropped.
    EXPECT_EQ(spmi_read(0, 0x1201050, back, 1), 1);
    EXPECT_EQ(back[0], 4);

    // Too long for the data text: refused whole, nothing written.
    std::vector<uint8_t> big(3277, 0x77);
    EXPECT_EQ(spmi_write(0, 0x4000, big.data(), static_cast<uint32_t>(big.size())), 0);
    EXPECT_EQ(emu_pmic_peek(0x4000), 0);
    big.resize(3276);
    EXPECT_EQ(spmi_write(0, 0x4000, big.data(), static_cast<uint32_t>(big.size())), 1);
    EXPECT_EQ(emu_pmic_peek(0x4000 + 3275), 0x77);

    // No bus 3 on this phone.
    EXPECT_EQ(spmi_read(3, 0x10, back, 1), 0);
    EXPECT_EQ(spmi_masked_write(3, 1, 0x10, 1, 1), 0);
}

// Each thread sets its own bits of the same registers; a read-modify-write
// that another overtakes would lose bits.
TEST_F(SpmiLinux, MaskedWritesOfTwoThreadsLoseNoBits)
{
    constexpr uint32_t base = 0x6000;
    constexpr int regs = 40;
    auto work = [](int first_bit) {
        for (int r = 0; r < regs; ++r)
            for (int b = first_bit; b < first_bit + 4; ++b)
                spmi_masked_write(0, 1u << b, base + r, 1u << b, 1);
    };
    std::thread a(work, 0), b(work, 4);
    a.join();
    b.join();
    for (int r = 0; r < regs; ++r) EXPECT_EQ(emu_pmic_peek(base + r), 0xFF) << r;
}

}  // namespace
