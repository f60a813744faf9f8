// sict's slot forms against a driver that reports a byte per slot.
#include "f_sim/f_sim.h"

#include "f_modem/test/ident_parse.h"
#include "sim/sim.h"

namespace {

// Globals, because the table holds plain function pointers and a lambda converts to one only
// without captures.
uint8_t detect_byte = 0;
int ct_result = SIM_OK;
std::vector<unsigned> ct_modes;

// The mode is recorded before ct_result is returned, so failing calls are listed too.
const sim_co fake_co = {
    [](uint8_t* p) -> int { return *p = detect_byte, SIM_OK; },
    [](uint8_t mode, uint8_t* p) -> int { return ct_modes.push_back(mode), *p = 0x5a, ct_result; },
};

class FSim : public IdentParse {
protected:
    void SetUp() override
    {
        ct_modes.clear();
        ct_result = SIM_OK;
        sim_co_attach(&fake_co);
        start_parser({f_sim_init});
    }
};

TEST_F(FSim, SlotFormsPickTheirHalfAndMode)
{
    detect_byte = 0x21;  // slot 1 in the low four bits, slot 2 in the high ones
    // Detection with a slot answers with that slot's nibble moved to the low end: 0x21 gives 0x01
    // and 0x02.
    expect({
        {"sict=4", DCP_OK, {"SICT:0x21"}},
        {"sict=4,1", DCP_OK, {"SICT:0x01"}},
        {"sict=4,2", DCP_OK, {"SICT:0x02"}},
        {"sict=0", DCP_OK, {"SICT:0x5a"}},
        {"sict=2,1", DCP_OK, {"SICT:0x5a"}},
        {"sict=0x101,2", DCP_OK, {"SICT:0x5a"}},
        {"sict=4,1,1", DCP_SYNTAX, {"SICT:"}},
    });
    // The sict=4 lines add no mode. The last entry comes from 0x101,2: the test is cut to 1, and 2
    // * 16 + 1 is 0x21.
    EXPECT_EQ(ct_modes, (std::vector<unsigned>{0x00, 0x12, 0x21}));
    ct_result = SIM_FAIL;
    expect({{"sict=1", DCP_ERROR, {"SICT:"}}});
    ct_result = SIM_UNSUPPORTED;
    expect({{"sict=1", DCP_SYNTAX, {"SICT:"}}});
}

TEST(SimLayer, EmptySlotsAreUnsupportedAndATableIsNeeded)
{
    const sim_co none = {nullptr, nullptr};
    sim_co_attach(&none);
    uint8_t b = 0;
    EXPECT_EQ(sim_detect(&b), SIM_UNSUPPORTED);
    EXPECT_EQ(sim_ct(1, &b), SIM_UNSUPPORTED);
    // After sim_init no table is attached, and the call exits with code 1, unlike an empty slot,
    // which returns SIM_UNSUPPORTED.
    sim_init();
    EXPECT_EXIT(sim_detect(&b), ::testing::ExitedWithCode(1), "");
}

} // namespace
