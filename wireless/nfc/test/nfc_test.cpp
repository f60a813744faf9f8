// The NFC layer: slot forwarding, empty slots, the table map and the select.
#include "nfc/nfc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Shared by the hook and the start slots, so one list shows their order as well as their
// arguments.
std::vector<std::string> calls;

int hook(uint32_t chip, uint32_t action, uint32_t count)
{
    calls.push_back("hook " + std::to_string(chip) + " " + std::to_string(action) + " " + std::to_string(count));
    return 0;
}

// A table with only start and getid filled; start names the chip.
template <uint32_t Chip>
const nfc_co_t* table()
{
    // Built once for each Chip and never destroyed before exit, because the layer keeps the
    // pointer. The slot lambdas capture nothing, which lets them convert to plain function
    // pointers.
    static const nfc_co_t t = [] {
        // Value-initialised, so each slot not set below is null.
        nfc_co_t c{};
        c.start = [](uint8_t mode, uint32_t action) {
            calls.push_back("start " + std::to_string(Chip) + " " + std::to_string(mode) + " " +
                            std::to_string(action));
            // 7 is neither success nor one of the layer's own codes, so seeing it proves that the
            // slot's result came through.
            return uint32_t{7};
        };
        c.getid = [](uint8_t kind, uint8_t* reply, uint8_t* len) {
            reply[0] = kind;
            *len = 1;
            return uint32_t{0};
        };
        c.chip = Chip;
        return c;
    }();
    return &t;
}

class Nfc : public ::testing::Test {
protected:
    void SetUp() override
    {
        calls.clear();
        // Drops the active table only; tables filed by an earlier test in the same process stay in
        // the map.
        nfc_init();
        nfc_select_attach(nullptr);
    }
};

// Every operation but the two filled ones answers 3 without a call.
std::vector<uint32_t> every_other_slot()
{
    // The 21 operations other than start and getid. The buffers are real so that each call has
    // valid arguments.
    uint8_t b = 0, buf[4] = {};
    uint16_t v = 0;
    return {
        nfc_stop(1, 2, 3),          nfc_send(buf, 1, buf, &b),     nfc_power_ctrl(0, 1),
        nfc_rf_func(&v, 1, buf, &b), nfc_getreg(1, &v),            nfc_setreg(1, 2),
        nfc_getparam(1, &v),        nfc_setparam(1, 2),            nfc_change_baud(1, 0),
        nfc_selftest(buf, 1, buf, &b), nfc_detect_tag(&b, 0, 0),   nfc_se_conn_test(&b, 0, 0),
        nfc_mode_switch(0, 0),      nfc_polling(0, 1000, &b),      nfc_lock_toggle(0, 0, 0),
        nfc_gpio_read(1, &b, 0),    nfc_variant_chk(&b, 0, 0),     nfc_simvdd_chk(&b, 0, 0),
        nfc_int_stat_func(0, &b),   nfc_fw_dnld_func(0, &b),       nfc_reset(0, 0),
    };
}

TEST_F(Nfc, WithoutATableEveryOperationIsNotSupported)
{
    uint8_t b = 0, buf[4] = {};
    EXPECT_EQ(nfc_start(0, 0), NFC_NOT_SUPPORTED);
    EXPECT_EQ(nfc_getid(1, buf, &b), NFC_NOT_SUPPORTED);
    for (uint32_t r : every_other_slot()) EXPECT_EQ(r, NFC_NOT_SUPPORTED);
}

TEST_F(Nfc, FilledSlotsForwardCutToWidthAndEmptyOnesAreNotSupported)
{
    nfc_co_attach(table<1>());
    // The mask leaves 255, which fits the 8-bit mode; the action keeps its full width, 0x12345
    // being 74565.
    EXPECT_EQ(nfc_start(0x1ff & 0xff, 0x12345), 7u);
    uint8_t reply[4] = {}, len = 0;
    EXPECT_EQ(nfc_getid(5, reply, &len), 0u);
    EXPECT_EQ(reply[0], 5);
    EXPECT_EQ(len, 1);
    for (uint32_t r : every_other_slot()) EXPECT_EQ(r, NFC_NOT_SUPPORTED);
    // One entry only: getid records nothing and the empty slots were not called.
    EXPECT_EQ(calls, (std::vector<std::string>{"start 1 255 74565"}));
}

TEST_F(Nfc, SelectCallsTheHookAndSwitchesOnlyToAFiledChip)
{
    // Filed under 0 and then replaced as the active table, so the select of chip 0 below can
    // succeed only through the map.
    nfc_co_attach(table<0>());
    nfc_co_attach(table<1>());  // active, and filed under 1
    nfc_co_attach(nullptr);     // nothing active, the map stays
    nfc_select_attach(hook);
    // The order matters, since each case starts with the table the one before left active. Chip 2
    // and chip 5 therefore both still start chip 1.
    struct {
        uint32_t chip;
        const char* started;
    } cases[] = {
        {1, "start 1 0 0"},  // filed under 1
        {2, "start 1 0 0"},  // nothing filed under 2: chip 1 stays
        {0, "start 0 0 0"},
        {1, "start 1 0 0"},
        {5, "start 1 0 0"},  // outside the map: only the hook
    };
    for (const auto& c : cases) {
        calls.clear();
        nfc_select(c.chip, 0, 1);
        nfc_start(0, 0);
        EXPECT_EQ(calls, (std::vector<std::string>{"hook " + std::to_string(c.chip) + " 0 1", c.started}))
            << c.chip;
    }
    // Selecting does not use the hook up; it stays attached.
    EXPECT_EQ(nfc_select_hook(), hook);
}

}  // namespace
