// fgct's value rules and its two answer mappings over a provider whose
// codes the test sets; the layer's slot merge.
#include "f_fuelgauge/f_fuelgauge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dcp/test/dcp_capture.h"
#include "fuelgauge/fuelgauge.h"

namespace {

// Returned by each provider function below. It outlives a single test, so a test that changes it
// has to put FG_VALUE back.
int code = FG_VALUE;
// Holds the last provider call with its arguments in decimal. run() clears it first, so an empty
// string afterwards shows that no provider was reached.
std::string called;
// The value is stored whatever code is returned, which lets CodesByMapping see that the answer
// drops it unless the code is FG_VALUE.
int p_voltage(int32_t* v) { called = "voltage"; *v = 3900; return code; }
int p_current(int32_t* v) { called = "current"; *v = -150; return code; }
int p_cal_data(uintptr_t a) { called = "cal_data " + std::to_string(a); return code; }
int p_firmware(uintptr_t a) { called = "firmware " + std::to_string(a); return code; }
int p_write(uint32_t r, uint32_t d) { called = "write " + std::to_string(r) + " " + std::to_string(d); return code; }
// 0xAB comes back in the answer as decimal 171.
int p_read(uint32_t r, uint32_t* v) { called = "read " + std::to_string(r); *v = 0xAB; return code; }
int p_init_bcap() { called = "init_bcap"; return code; }
int p_read_bcap(uint32_t* v) { called = "read_bcap"; *v = 77; return code; }
int p_cal() { called = "cal"; return code; }

class Fgct : public ::testing::Test {
protected:
    dcp_capture cap;
    // Runs before each test. The command's link node is static, so dcp_init has to reset the
    // command list before f_fuelgauge_init adds the same node again.
    void SetUp() override
    {
        dcp_init();
        dcp_case_set(0);
        cap.add();
        fuelgauge_init();
        f_fuelgauge_init();
    }
    // Called while the fixture still exists, so the reset happens before cap is destroyed.
    void TearDown() override { dcp_init(); }
    // The answer lines and the result word, joined by ",".
    std::string run(const char* line)
    {
        called.clear();
        return cap.answer(line);
    }
};

// With nothing attached, the command answers NOT FOUND and a direct call gives FG_NOT_SUPPORTED.
// Two partial providers are then attached. The second has no cal, yet the first one's cal still
// works, so a null member must not clear a filled slot. An operation that neither supplies stays
// unsupported.
TEST_F(Fgct, EmptySlotsAreNotFoundAndProvidersMerge)
{
    EXPECT_EQ(run("fgct=1"), "FGCT: ,NOT FOUND");
    int32_t v = 0;
    uint32_t u = 0;
    EXPECT_EQ(fuelgauge_read_custom(1, &u), FG_NOT_SUPPORTED);
    const fg_co_t a = {.read_voltage = p_voltage, .read_current = p_current};
    const fg_co_t b = {.cal = p_cal};
    fuelgauge_cmd_co_attach(&b);
    fuelgauge_cmd_co_attach(&a);
    EXPECT_EQ(fuelgauge_read_voltage(&v), FG_VALUE);
    EXPECT_EQ(fuelgauge_cal(), FG_VALUE);
    EXPECT_EQ(fuelgauge_init_bcap(), FG_NOT_SUPPORTED);
}

TEST_F(Fgct, RowsTakeTheirValueCounts)
{
    // Filled by position, so the order must match the members of fg_co_t.
    const fg_co_t all = {p_voltage, p_current, p_cal_data, p_firmware, p_write, p_read, p_init_bcap, p_read_bcap, p_cal};
    fuelgauge_cmd_co_attach(&all);
    // Functions without an output value return FG_VALUE as well, so fgct=3, 5 and 7 print the 0
    // that the command's value starts with.
    code = FG_VALUE;
    const struct {
        const char* line;
        const char* called;
        const char* answer;
    } cases[] = {
        {"fgct=1", "voltage", "FGCT: 3900,OK"},
        {"fgct?1", "", "FGCT:Fuelgauge test"},  // the query form is help
        {"fgct=2", "current", "FGCT: -150,OK"},
        {"fgct=3,0", "cal_data 0", "FGCT: 0,OK"},
        {"fgct=3,1,5", "firmware 5", "FGCT: 0,OK"},
        {"fgct=4,0,0x10,0xFFFF", "write 16 65535", "FGCT: 0,OK"},
        {"fgct=4,1,16", "read 16", "FGCT: 171,OK"},
        {"fgct=5", "init_bcap", "FGCT: 0,OK"},
        {"fgct=6", "read_bcap", "FGCT: 77,OK"},
        {"fgct=7", "cal", "FGCT: 0,OK"},
        {"fgct=7,1", "cal", "FGCT:1,OK"},
        // Values that fit no row: code 2 without a call.
        {"fgct=1,0", "", "FGCT: ,SYNTAX"},
        {"fgct=3", "", "FGCT: ,SYNTAX"},
        {"fgct=3,2", "", "FGCT: ,SYNTAX"},
        {"fgct=3,0,1,2", "", "FGCT: ,SYNTAX"},
        {"fgct=4,0,16", "", "FGCT: ,SYNTAX"},
        {"fgct=4,1,16,1", "", "FGCT: ,SYNTAX"},
        {"fgct=4,2,16", "", "FGCT: ,SYNTAX"},
        {"fgct=5,1", "", "FGCT: ,SYNTAX"},
        {"fgct=7,0", "", "FGCT: ,SYNTAX"},
        {"fgct=7,1,1", "", "FGCT: ,SYNTAX"},
        {"fgct=0", "", "FGCT: ,SYNTAX"},
        {"fgct=8", "", "FGCT: ,SYNTAX"},
        {"fgct", "", "SYNTAX"},
        {"fgct=1,2,3,4,5", "", "SYNTAX"},
    };
    for (const auto& c : cases) {
        std::string got = run(c.line);
        // Only the beginning is compared, because the help reply goes on after its first line.
        EXPECT_EQ(got.substr(0, std::string(c.answer).size()), c.answer) << c.line;
        EXPECT_EQ(called, c.called) << c.line;
    }
}

// Sends each code through both mappings. They agree on FG_BAD_ARG and FG_NOT_SUPPORTED and differ
// on the rest: FG_FAILED is an error for fgct=1 but a 0 with OK for fgct=7,1.
TEST_F(Fgct, CodesByMapping)
{
    const fg_co_t all = {.read_voltage = p_voltage, .cal = p_cal};
    fuelgauge_cmd_co_attach(&all);
    const struct {
        int code;
        const char* general;
        const char* cal;
    } cases[] = {
        {FG_DONE, "FGCT: ,OK", "FGCT:1,OK"},
        {FG_VALUE, "FGCT: 3900,OK", "FGCT:1,OK"},
        {FG_BAD_ARG, "FGCT: ,SYNTAX", "FGCT: ,SYNTAX"},
        {FG_FAILED, "FGCT: ,ERROR", "FGCT:0,OK"},
        {FG_NOT_SUPPORTED, "FGCT: ,NOT FOUND", "FGCT: ,NOT FOUND"},
    };
    for (const auto& c : cases) {
        code = c.code;
        EXPECT_EQ(run("fgct=1"), c.general) << c.code;
        EXPECT_EQ(run("fgct=7,1"), c.cal) << c.code;
    }
    code = FG_VALUE;
}

} // namespace
