// The modem commands against a driver that does what this product's does
// not: switch, reset, fuse and id, so the commands' own paths show.
#include "f_modem/f_modem.h"

#include "f_modem/test/ident_parse.h"
#include "modem/modem.h"

namespace {

// The tests steer the driver through these fields and read back what reached it; the results start
// at 1, which the commands take as success.
struct fake {
    uint32_t switch_value = 255;
    int switch_get_result = 1, switch_set_result = 1, reset_result = 1;
    uint32_t last_set = 0, last_reset = 0;
    std::vector<uint8_t> fused;
    uint32_t mid = 0x1234abcd;
} drv;

int f_boot(uint32_t) { return 1; }
// The comma expression records the value before it yields the result, so a failing call still
// leaves its argument to check.
int f_reset(uint32_t v) { return drv.last_reset = v, drv.reset_result; }
int f_sw_get(uint32_t* p)
{
    // At 255 the caller's variable stays untouched, so the answer MDSW:255 shows the value the
    // command itself started with.
    if (drv.switch_value != 255) *p = drv.switch_value;
    return drv.switch_get_result;
}
int f_sw_set(uint32_t v) { return drv.last_set = v, drv.switch_set_result; }
int f_fuse(uint8_t* p, uint32_t n)
{
    drv.fused.assign(p, p + n);
    return 1;
}
int f_id(uint32_t* p) { return *p = drv.mid, drv.mid != 0; }

const modem_co fake_co = {f_boot, f_reset, f_sw_get, f_sw_set, f_fuse, f_id};

class FModem : public IdentParse {
protected:
    void SetUp() override
    {
        // drv outlives a test, so what the one before set must go first.
        drv = {};
        modem_co_attach(&fake_co);
        start_parser({f_modem_init});
    }
    void TearDown() override
    {
        modem_co_attach(nullptr);
        IdentParse::TearDown();
    }
};

TEST_F(FModem, SwitchGetAndSet)
{
    expect({
        {"mdsw", DCP_OK, {"MDSW:255"}},  // the driver stored nothing
        {"mdsw=1,2", DCP_OK, {"MDSW:"}},
    });
    EXPECT_EQ(drv.last_set, 2u);
    drv.switch_value = 1;
    drv.switch_set_result = 2;  // only 1 is success
    expect({
        {"mdsw=0", DCP_OK, {"MDSW:1"}},
        {"mdsw=1,1", DCP_ERROR, {"MDSW: "}},
        {"mdsw=1,1,1", DCP_SYNTAX, {"MDSW: "}},
    });
}

TEST_F(FModem, ResetFuseAndIdPassTheirValues)
{
    expect({
        {"mdmr=7", DCP_OK, {"MDMR:"}},
        {"mdmf=1, 2 ,255", DCP_OK, {"MDMF:"}},
        {"mdmid", DCP_OK, {"MDMID:0x1234abcd"}},
    });
    EXPECT_EQ(drv.last_reset, 7u);
    EXPECT_EQ(drv.fused, (std::vector<uint8_t>{1, 2, 255}));
    // Without a value the driver gets 0; last_reset held 7 until here, so the 0 proves a new call.
    expect({{"mdmr", DCP_OK, {"MDMR:"}}});
    EXPECT_EQ(drv.last_reset, 0u);
    drv.mid = 0;
    drv.reset_result = 0;
    expect({{"mdmid", DCP_ERROR, {"MDMID:"}}, {"mdmr=1", DCP_ERROR, {"MDMR:"}}});
}

TEST(ModemLayer, EmptySlotsFailAndBootNeedsATable)
{
    const modem_co boot_only = {.boot = f_boot};
    modem_co_attach(&boot_only);
    uint32_t v = 0;
    uint8_t b = 0;
    EXPECT_EQ(modem_boot(0), 1);
    // The single | evaluates all five calls, where || would stop at the first success; the result
    // is 0 only if each returned 0.
    EXPECT_EQ(modem_reset(0) | modem_switch_get(&v) | modem_switch_set(1) | modem_fuse(&b, 1) | modem_id(&v), 0);
    modem_co_attach(nullptr);
    EXPECT_EQ(modem_reset(0), 0);
    // With no table reset returns 0, but boot exits with code 1, which EXPECT_EXIT observes in a
    // child process.
    EXPECT_EXIT(modem_boot(0), ::testing::ExitedWithCode(1), "");
}

} // namespace
