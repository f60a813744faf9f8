// fmct through the parser, against an FM layer whose driver is a table of
// canned results with every slot filled.
#include "f_fm/f_fm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dcp/test/dcp_capture.h"
#include "fm/fm.h"

namespace {

// Results the fake driver hands back, and a log of the calls it got. It is a global because the
// driver's slots are lambdas without captures. A test changes one field to make one kind of call
// fail.
struct fake {
    int start = 0, freq = 0, band = 0, read = 0;
    uint16_t value = 0x1234;
    std::vector<std::string> calls;
} fk;

int read_as(const char* what, uint16_t* p)
{
    // The value is stored even when the read is set to fail, so a handler that printed it
    // regardless of the result would be caught.
    fk.calls.push_back(what);
    *p = fk.value;
    return fk.read;
}

// Of the four calls a band change makes, only band_set can be made to fail; the other three return
// 0.
const fm_co_t fake_co = {
    .start = [] { fk.calls.push_back("start"); return fk.start; },
    .stop = [] { fk.calls.push_back("stop"); },
    .chip_id = [](uint16_t* p) { return read_as("chip", p); },
    .dev_id = [](uint16_t* p) { return read_as("dev", p); },
    .band_set = [](uint8_t b) { fk.calls.push_back("band " + std::to_string(b)); return fk.band; },
    .space_set = [](uint8_t s) { fk.calls.push_back("space " + std::to_string(s)); return 0; },
    .vol_set = [](uint16_t v) { fk.calls.push_back("vol " + std::to_string(v)); return 0; },
    .de_set = [](uint8_t d) { fk.calls.push_back("de " + std::to_string(d)); return 0; },
    .freq_set = [](uint32_t hz) { fk.calls.push_back("freq " + std::to_string(hz)); return fk.freq; },
    .rssi_get = [](uint16_t* p) { return read_as("rssi", p); },
    .reg_get = [](uint8_t r, uint16_t* p) { return read_as(("reg " + std::to_string(r)).c_str(), p); },
};

class FFm : public ::testing::Test {
protected:
    dcp_capture cap;

    void SetUp() override
    {
        // Both the fake and the flag in f_fm.cpp outlive a single test. The fake is renewed here
        // and f_fm_init clears fm_active; without that, a test that ended with FM on would change
        // the first answers of the next.
        fk = fake();
        dcp_init();
        dcp_case_set(0);
        fm_init();
        fm_co_attach(&fake_co);
        f_fm_init();
        cap.add();
    }
    void TearDown() override { cap.rem(); }

    std::string run(const std::string& line)
    {
        // Cleared for each command, so calls() shows what the latest one did.
        fk.calls.clear();
        return cap.answer(line);
    }
    std::string calls() const
    {
        std::string s;
        for (const auto& c : fk.calls) s += (s.empty() ? "" : ";") + c;
        return s;
    }
};

TEST_F(FFm, ActsWithADriverThatFillsEverySlot)
{
    // The rows form one session and depend on their order. Act 6 is refused while FM is off, the
    // first tune logs "start", later ones do not, and the second act 0 fails because the first has
    // switched FM off. 1080 and 1081 sit on either side of the change from 100 kHz steps to Hz.
    struct {
        const char* line;
        const char* answer;
        const char* calls;
    } cases[] = {
        {"fmct=6", "ERROR", ""},
        {"fmct=1,1000", "FMCT: ,OK", "start;freq 100000000"},
        {"fmct=1,1080", "FMCT: ,OK", "freq 108000000"},
        {"fmct=1,1081", "FMCT: ,OK", "freq 1081"},
        {"fmct=1,0", "FMCT: ,OK", "freq 0"},
        {"fmct=2,0", "FMCT: ,OK", "band 2;space 1;vol 100;de 0"},
        {"fmct=2,1", "FMCT: ,OK", "band 1;space 1;vol 100;de 0"},
        {"fmct=2", "FMCT: ,OK", "band 2;space 1;vol 100;de 0"},
        {"fmct=2,2", "FMCT: ,OK", "band 3;space 1;vol 100;de 0"},
        {"fmct=2,3", "FMCT: ,ERROR", ""},
        {"fmct=4", "FMCT:0x1234,OK", "dev"},
        {"fmct=5", "FMCT:0x1234,OK", "chip"},
        {"fmct=6", "FMCT:0x1234,OK", "rssi"},
        {"fmct=7,0x1ff", "FMCT:0x1234,OK", "reg 255"},
        {"fmct=1", "FMCT: ,OK", ""},
        {"fmct=0", "FMCT: ,OK", "stop"},
        {"fmct=0", "ERROR", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.line), c.answer) << c.line;
        EXPECT_EQ(calls(), c.calls) << c.line;
    }
}

TEST_F(FFm, DriverFailuresAreNeverReportedAsSuccess)
{
    EXPECT_EQ(run("fmct=1"), "FMCT: ,OK");
    // FM is already on here, so the answers come from the tuning step alone: 1 gives "tune fail"
    // and 2 gives "tune timeout".
    fk.freq = 1;
    EXPECT_EQ(run("fmct=1,1000"), "FMCT:tune fail,FMCT: ,ERROR");
    fk.freq = 2;
    EXPECT_EQ(run("fmct=1,1000"), "FMCT:tune timeout,FMCT: ,ERROR");
    // The fake still stores 0x1234, yet the answer has to be ERROR without it.
    fk.read = 1;
    for (const char* line : {"fmct=4", "fmct=5", "fmct=6", "fmct=7,3"}) EXPECT_EQ(run(line), "ERROR") << line;
    fk.band = 1;
    EXPECT_EQ(run("fmct=2,2"), "FMCT: ,ERROR");
    EXPECT_EQ(run("fmct=0"), "FMCT: ,OK");
    // A failed start is tried again by the next command.
    fk.start = 1;
    EXPECT_EQ(run("fmct=1,1000"), "FMCT:Start Fail,ERROR");
    // Only the start was logged: no tuning is tried on a core that stayed off.
    EXPECT_EQ(calls(), "start");
    EXPECT_EQ(run("fmct=1"), "FMCT:Start Fail,FMCT: ,ERROR");
    fk.start = 0;
    EXPECT_EQ(run("fmct=1"), "FMCT: ,OK");
    // A second "start" in the log proves that the failed one left fm_active at zero.
    EXPECT_EQ(calls(), "start");
}

}  // namespace
