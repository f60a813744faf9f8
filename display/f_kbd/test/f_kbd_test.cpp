// The key commands through the parser against a capture client: the input
// pin's two answers with a test pin map, and the report forms of the key
// test as the loop would send them.
#include "f_kbd/f_kbd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dcp/test/dcp_capture.h"
#include "kbd/kbd.h"
#include "pin/pin.h"

namespace {

// The level the fake pin driver returns; a test sets it before running a command.
uint32_t cam_level;
uint32_t cam_read(pin_hnd*, uint16_t, uint32_t, uint16_t) { return cam_level; }
const pin_fn cam_fn = {cam_read, nullptr, nullptr};
pin_hnd cam_hnd;
// Maps input 11, the pin that camd and camds read. The PIN_IN_LAST row ends the table.
const pin_in_row cam_in[] = {{11, 0, 3, 1, 0}, {PIN_IN_LAST, 0, 0, 0, 0}};
const pin_out_row cam_out[] = {{PIN_OUT_LAST, 0, 0, 0, 0, 0, nullptr, nullptr}};
const pin_plat_tab cam_plat = {"camd test", cam_in, cam_out};
const pin_co cam_co = {[] { return &cam_plat; }};

// Driver calls in the order they came, so a test can see a start that was skipped.
std::vector<std::string> drv;
// The lambdas capture nothing, which lets them convert to plain function pointers; that is why drv
// lives at namespace scope.
const kbd_co fake_drv = {[] { drv.push_back("start"); }, [] { drv.push_back("stop"); }};

class FKbd : public ::testing::Test {
protected:
    dcp_capture cap{"|"};

    void SetUp() override
    {
        drv.clear();
        // Has to precede f_kbd_init(), which adds its commands to the parser.
        dcp_init();
        dcp_case_set(0);
        f_kbd_init();
        kbd_co_attach(&fake_drv);
        cap.add();
        pin_grp_init();
        pin_map_set([](uint8_t) { return &cam_co; }, 0);
        pin_install(&cam_hnd, 0, &cam_fn, 8);
    }
    void TearDown() override
    {
        // The module's state is static and outlives the fixture, so the key test is stopped here,
        // while the capture client is still there to send the command.
        run("keyb=0");
        cap.rem();
        pin_grp_init();
    }

    std::string run(const std::string& line)
    {
        return cap.answer(line);
    }
    // Feeds events straight to the key layer and returns what the callback wrote. Clearing first
    // keeps earlier answers out of the result.
    std::string keys(std::initializer_list<std::pair<uint16_t, uint32_t>> evts)
    {
        cap.clear();
        for (auto& e : evts)
            kbd_evt_disp(e.first, e.second);
        return cap.take();
    }
};

} // namespace

TEST_F(FKbd, InputPinStates)
{
    cam_level = 0;  // active high: low is inactive
    EXPECT_EQ(run("camd=5"), "CAMD:0x0|OK");
    EXPECT_EQ(run("camds"), "CAMDS:0x0|OK");
    cam_level = 1;
    // The second value is accepted and has no effect on mode 5.
    EXPECT_EQ(run("camd=5,1"), "CAMD:0x1|OK");
    EXPECT_EQ(run("camds?"), "CAMDS:0x1|OK");
    cam_level = PIN_LEV_FAIL;  // undefined counts as not inactive
    EXPECT_EQ(run("camd=5"), "CAMD:0x1|OK");
    EXPECT_EQ(run("camd=4"), "CAMD:N/A|ERROR");
    // No value gives mode -1, which prints no text, so the result code stands alone.
    EXPECT_EQ(run("camd"), "SYNTAX");
}

TEST_F(FKbd, ReportFormsAndDriverCalls)
{
    EXPECT_EQ(run("keyb=0"), "KEYB:|OK");
    // Stop reaches the driver although no test was running.
    EXPECT_EQ(drv, (std::vector<std::string>{"stop"}));
    EXPECT_EQ(run("keyb=1"), "KEYB:|OK");
    EXPECT_EQ(run("keyb=1"), "KEYB:|OK");
    EXPECT_EQ(drv, (std::vector<std::string>{"stop", "start"}));  // started once
    // The test keeps running through all the cases; each line just changes the form. The numeric
    // form is hexadecimal: 115 is 73 and 408 is 198.
    struct {
        const char* line;
        uint16_t sc;
        std::string want;
    } cases[] = {
        {"keyb=1", 116, "Pp|Pr|"},
        {"keyb=1", 44, "zp|zr|"},
        {"keyb=1", 408, ""},
        {"keyb=1", 1, "KEYB:unknown|KEYB:unknown|"},
        {"keyb=2", 115, "KEYB:73,p|KEYB:73,r|"},
        {"keyb=2", 408, "KEYB:198,p|KEYB:198,r|"},
        {"keyb=4", 408, "HWp|HWr|"},
        {"keyb=4", 116, ""},
        {"keyb=3", 116, "KEYB:unknown|KEYB:unknown|"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(run(c.line), "KEYB:|OK");
        EXPECT_EQ(keys({{c.sc, KBD_PRESSED}, {c.sc, KBD_RELEASED}}), c.want) << c.line << " " << c.sc;
    }
    // Without a value the flags stay as they are.
    EXPECT_EQ(run("keyb"), "KEYB:|OK");
    EXPECT_EQ(keys({{408, KBD_PRESSED}}), "KEYB:unknown|");  // still the matrix form
    EXPECT_EQ(run("keyb=0"), "KEYB:|OK");
    // The subscriber is detached by now, so the event produces nothing.
    EXPECT_EQ(keys({{116, KBD_PRESSED}}), "");
    EXPECT_EQ(run("keyb?"), "KEYB:0x0|OK");
}
