// Logical pins over recording group handlers: polarity, sharing counts,
// sequences and the platform maps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pin/pin.h"

namespace {

struct fake_group {
    pin_hnd hnd;
    uint8_t res[1024];
    uint32_t level[1024];  // what a read gives
    uint32_t refuse_pin = 0xffff;  // a write to it is not confirmed
};
fake_group groups[2];
std::vector<std::string> writes;  // "grp:pin=level"
int reads = 0;

fake_group& of(pin_hnd* h) { return groups[h->grp]; }

uint32_t fake_chg(pin_hnd* h, uint16_t pin, uint32_t action, uint16_t)
{
    if (action >= PIN_ACT_POLL_OUT) {
        ++reads;
        return of(h).level[pin];
    }
    writes.push_back(std::to_string(h->grp) + ":" + std::to_string(pin) + "=" + std::to_string(action));
    return pin == of(h).refuse_pin ? 1 - action : action;
}
void fake_evt(pin_hnd*, uint16_t, uint32_t, uint16_t, uint32_t) {}
uint8_t* fake_res(pin_hnd* h, uint32_t) { return of(h).res; }
const pin_fn fake_fn = {fake_chg, fake_evt, fake_res};

// A platform of its own for sharing and sequences.
const pin_seq seq[] = {
    {1, 7, 2, 1, 8, 10},
    {1, 8, 2, 0, 8, 0},
    {PIN_SEQ_END, 0, 0, 0, 0, 0},
};
const pin_out_row test_out[] = {
    {0, 0, 5, 0, 1, 8, nullptr, nullptr},  // count mode 0: shared
    {1, 0, 6, 2, 1, 8, seq, nullptr},
    {2, PIN_GRP_NC, 0, 2, 1, 8, seq, nullptr},  // not connected, with a sequence
    {PIN_OUT_LAST, 0, 0, 0, 0, 0, nullptr, nullptr},
};
const pin_in_row test_in[] = {{PIN_IN_LAST, 0, 0, 0, 0}};
const pin_plat_tab test_tab = {"test", test_in, test_out};
const pin_plat_tab* test_tab_fn() { return &test_tab; }
const pin_co test_co = {test_tab_fn};
const pin_co* test_co_get(uint8_t) { return &test_co; }

struct Pin : ::testing::Test {
    void SetUp() override
    {
        pin_init();
        for (uint32_t g = 0; g < 2; ++g) {
            groups[g] = {};
            groups[g].refuse_pin = 0xffff;
            pin_install(&groups[g].hnd, g, &fake_fn, 1024);
        }
        writes.clear();
        reads = 0;
        pin_map_set(pin_tarvesk_co_get, 1);
    }
};

TEST_F(Pin, OutputsFollowPolarity)
{
    struct {
        uint32_t sig, state;
        const char* write;  // nullptr: nothing written
        uint32_t result;
    } cases[] = {
        {166, PIN_ACTIVE, "1:13=0", 1},  // active low
        {166, PIN_INACTIVE, "1:13=1", 1},
        {166, PIN_HIGH, "1:13=1", 1},
        {169, PIN_LOW, "0:10=0", 1},
        {169, PIN_HIGH, "0:10=1", 1},
        {169, PIN_ACTIVE, "0:10=1", 1},
        {0, PIN_ACTIVE, nullptr, 0},  // not on the map
    };
    for (auto& c : cases) {
        writes.clear();
        EXPECT_EQ(pin_out_set(c.sig, c.state), c.result) << c.sig << " " << c.state;
        EXPECT_EQ(writes, c.write ? std::vector<std::string>{c.write} : std::vector<std::string>{})
            << c.sig << " " << c.state;
    }
    groups[1].refuse_pin = 13;
    EXPECT_EQ(pin_out_set(166, PIN_ACTIVE), 0u);
}

TEST_F(Pin, InputsReadThroughPolarity)
{
    struct {
        uint32_t sig, level, state, lev;
        int reads;
    } cases[] = {
        {47, 0, PIN_ACTIVE, 0, 2},  // modelid, active low: group 0 pin 74
        {47, 1, PIN_INACTIVE, 1, 2},
        {13, 1, PIN_ACTIVE, 1, 2},
        {13, PIN_LEV_FAIL, PIN_UNDEF, PIN_LEV_FAIL, 2},
        {70, 0, PIN_UNDEF, PIN_LEV_FAIL, 0},  // not connected: no read at all
        {12, 0, PIN_UNDEF, PIN_LEV_FAIL, 0},  // group 6 in the map
    };
    for (auto& c : cases) {
        reads = 0;
        groups[0].level[74] = groups[0].level[62] = c.level;
        EXPECT_EQ(pin_in_get(c.sig), c.state) << c.sig << " " << c.level;
        EXPECT_EQ(pin_in_get_lev(c.sig), c.lev) << c.sig << " " << c.level;
        EXPECT_EQ(reads, c.reads) << c.sig;
    }
    groups[1].level[13] = 1;
    EXPECT_EQ(pin_out_get(166), 1u);
}

TEST_F(Pin, SharedOutputSwitchesAtItsCountEdges)
{
    pin_map_set(test_co_get, 0);
    EXPECT_EQ(pin_out_set(0, PIN_ACTIVE), 1u);
    EXPECT_EQ(pin_out_set(0, PIN_ACTIVE), 0u);  // counter 2: no write
    EXPECT_EQ(pin_out_set(0, PIN_INACTIVE), 0u);  // counter 1: no write
    EXPECT_EQ(pin_out_set(0, PIN_INACTIVE), 1u);  // counter 0: writes
    EXPECT_EQ(writes, (std::vector<std::string>{"0:5=1", "0:5=0"}));
    // Releasing a free pin wraps its counter; it then never reaches 0 again soon.
    EXPECT_EQ(pin_out_set(0, PIN_INACTIVE), 0u);
    EXPECT_EQ(groups[0].res[5], 255);
}

TEST_F(Pin, SequencesRunAfterTheOutputWithTheStepsResult)
{
    pin_map_set(test_co_get, 0);
    EXPECT_EQ(pin_out_set(1, PIN_ACTIVE), 1u);
    // Step 2 is active low; steps follow the logical state.
    EXPECT_EQ(writes, (std::vector<std::string>{"0:6=1", "1:7=1", "1:8=0"}));
    writes.clear();
    groups[1].refuse_pin = 8;
    EXPECT_EQ(pin_out_set(1, PIN_ACTIVE), 0u);  // the last step's result
    writes.clear();
    // No low sequence: physical 0 writes the pin alone.
    EXPECT_EQ(pin_out_set(1, PIN_INACTIVE), 1u);
    EXPECT_EQ(writes, (std::vector<std::string>{"0:6=0"}));
    writes.clear();
    groups[1].refuse_pin = 0xffff;
    EXPECT_EQ(pin_out_set(2, PIN_HIGH), 1u);
    EXPECT_EQ(writes, (std::vector<std::string>{"1:7=1", "1:8=1"}));
}

TEST_F(Pin, MapSwitchResetsRowsAndNamesHold)
{
    pin_map_set(pin_pelmora_co_get, 1);
    EXPECT_STREQ(pin_map_nm_get(), "pelmora");
    EXPECT_EQ(pin_out_active(30), 1u);
    pin_map_set(pin_tarvesk_co_get, 1);
    EXPECT_STREQ(pin_map_nm_get(), "tarvesk");
    EXPECT_EQ(pin_out_active(30), 0u);
    EXPECT_EQ(pin_out_set(30, PIN_ACTIVE), 0u);
    EXPECT_TRUE(writes.empty());
    pin_sel_rec sel;
    pin_get(&sel);
    EXPECT_EQ(sel.get, &pin_tarvesk_co_get);
    EXPECT_EQ(sel.rev, 1u);

    EXPECT_STREQ(pin_out_nm_get(150), "modempwr");
    EXPECT_STREQ(pin_out_nm_get(155), "none");
    EXPECT_EQ(pin_out_nm_get(156), nullptr);
    EXPECT_STREQ(pin_in_nm_get(0), "msins");
    EXPECT_STREQ(pin_in_nm_get(57), "none");
    EXPECT_EQ(pin_in_nm_get(58), nullptr);
    EXPECT_STREQ(pin_state_nm_get(PIN_INACTIVE), "inactive");
}

TEST_F(Pin, BrokenContractsEndTheProcess)
{
    EXPECT_EXIT(pin_out_set(PIN_OUT_LAST, 0), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(pin_in_get(PIN_IN_LAST), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(pin_out_set(166, 4), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(pin_out_get(0), ::testing::ExitedWithCode(1), "");  // not connected
    EXPECT_EXIT(pin_map_set(nullptr, 0), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            pin_init();
            pin_out_set(166, PIN_ACTIVE);  // its group has no handler now
        },
        ::testing::ExitedWithCode(1), "");
}

}  // namespace
