// The NFC commands through the parser, against an NFC layer whose driver is
// a table of canned results with every slot filled: the answer formats the
// libnfc-nci driver never reaches.
#include "f_nfc/f_nfc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dcp/test/dcp_capture.h"
#include "nfc/nfc.h"

namespace {

// Driver slots are captureless lambdas and can hold no state, so the canned results and the call
// log live in this one global. A fresh value is assigned before each test.
struct fake {
    uint32_t rc = 0;             // every slot's result
    // Copied without a size check, so a row's reply must fit the buffer the command hands down;
    // the longest used here is eleven bytes.
    std::vector<uint8_t> reply;  // what reply slots hand back
    uint16_t value = 0xabc;      // register and parameter reads
    uint8_t byte = 9;            // one-byte results
    std::vector<std::string> calls;
} fk;

// Reply and length are handed back even when rc reports a failure, so the tests also show that a
// command drops them then. The length is cut to eight bits, so a reply must stay under 256 bytes.
uint32_t give(const std::string& call, uint8_t* reply, uint8_t* len)
{
    fk.calls.push_back(call);
    // An empty vector may give a null data pointer, which memcpy must not be handed even for zero
    // bytes.
    if (!fk.reply.empty()) std::memcpy(reply, fk.reply.data(), fk.reply.size());
    *len = static_cast<uint8_t>(fk.reply.size());
    return fk.rc;
}
uint32_t note(const std::string& call)
{
    fk.calls.push_back(call);
    return fk.rc;
}
// The byte is written whatever rc says. That separates commands that print it on failure from
// those that don't: with rc 5, nfgr answers "9,ERROR" and nfdt a blank.
uint32_t note_byte(const std::string& call, uint8_t* b)
{
    *b = fk.byte;
    return note(call);
}
std::string n(uint32_t v) { return std::to_string(v); }

// Designated initialisers must follow the member order of nfc_co_t. A slot logs the arguments
// worth checking and leaves the others unnamed.
const nfc_co_t fake_co = {
    .start = [](uint8_t m, uint32_t a) { return note("start " + n(m) + " " + n(a)); },
    .stop = [](uint32_t, uint32_t, uint32_t) { return note("stop"); },
    .send = [](uint8_t* d, uint8_t l, uint8_t* r, uint8_t* rl) {
        // Logged in decimal whatever base the command line used: "nfcc=0a, 0B,ff" shows up as
        // "send 10 11 255".
        std::string s = "send";
        for (int i = 0; i < l; ++i) s += " " + n(d[i]);
        return give(s, r, rl);
    },
    .getid = [](uint8_t k, uint8_t* r, uint8_t* rl) { return give("getid " + n(k), r, rl); },
    .power_ctrl = [](uint8_t t, uint8_t s) { return note("power " + n(t) + " " + n(s)); },
    .rf_func = [](uint16_t* v, uint8_t c, uint8_t* r, uint8_t* rl) {
        std::string s = "rf";
        for (int i = 0; i < c; ++i) s += " " + n(v[i]);
        return give(s, r, rl);
    },
    .getreg = [](uint16_t r, uint16_t* v) { *v = fk.value; return note("getreg " + n(r)); },
    .setreg = [](uint16_t r, uint16_t v) { return note("setreg " + n(r) + " " + n(v)); },
    .getparam = [](uint16_t p, uint16_t* v) { *v = fk.value; return note("getparam " + n(p)); },
    .setparam = [](uint16_t p, uint16_t v) { return note("setparam " + n(p) + " " + n(v)); },
    .change_baud = [](uint8_t r, uint32_t) { return note("baud " + n(r)); },
    .selftest = [](uint8_t* p, uint8_t c, uint8_t* r, uint8_t* rl) {
        std::string s = "selftest";
        for (int i = 0; i < c; ++i) s += " " + n(p[i]);
        return give(s, r, rl);
    },
    .detect_tag = [](uint8_t* b, uint32_t, uint32_t) { return note_byte("detect", b); },
    .se_conn_test = [](uint8_t* b, uint32_t, uint32_t) { return note_byte("se", b); },
    .mode_switch = [](uint8_t m, uint32_t) { return note("mode " + n(m)); },
    .polling = [](uint8_t m, uint32_t us, uint8_t* b) { return note_byte("poll " + n(m) + " " + n(us), b); },
    .lock_toggle = [](uint32_t, uint32_t, uint32_t) { return note("lock"); },
    .gpio_read = [](uint32_t p, uint8_t* l, uint32_t) { return note_byte("gpio " + n(p), l); },
    .variant_chk = [](uint8_t* b, uint32_t, uint32_t) { return note("variant " + n(*b)); },
    .simvdd_chk = [](uint8_t* b, uint32_t, uint32_t) { return note_byte("simvdd", b); },
    .int_stat_func = [](uint8_t set, uint8_t* st) {
        // The incoming status goes into the log text before it is overwritten; the other way
        // round, nfit=1 would log "int 1 9" instead of "int 1 1".
        std::string s = "int " + n(set) + " " + n(*st);
        *st = fk.byte;
        return note(s);
    },
    .fw_dnld_func = [](uint32_t gap, uint8_t* st) {
        // A call with a non-zero gap leaves the status alone, so the "2, 5" in the nffd rows can
        // only come from the later call with gap 0.
        if (gap == 0) *st = 0x2a;  // bits 0-2: 2, bits 3-5: 5
        return note("fw " + n(gap));
    },
    .reset = [](uint8_t m, uint32_t) { return note("reset " + n(m)); },
    .chip = 1,
};

class FNfc : public ::testing::Test {
protected:
    dcp_capture cap;

    void SetUp() override
    {
        // Comes first so that no result or logged call of an earlier test leaks into this one.
        fk = fake();
        dcp_init();
        dcp_case_set(0);
        nfc_init();
        nfc_co_attach(&fake_co);
        f_nfc_init();
        cap.add();
    }
    void TearDown() override
    {
        cap.rem();
        nfc_init();
    }

    // Only the call log is cleared; rc and reply stay as last set, so they must be set before the
    // line is run.
    std::string run(const std::string& line)
    {
        fk.calls.clear();
        return cap.answer(line);
    }
    // Calls appear in the order made, joined by ";". An empty string proves that the command was
    // refused before it reached the driver.
    std::string calls() const
    {
        std::string s;
        for (const auto& c : fk.calls) s += (s.empty() ? "" : ";") + c;
        return s;
    }

    struct row {
        const char* line;
        uint32_t rc;
        std::vector<uint8_t> reply;
        const char* answer;
        const char* calls;
    };
    // Rows run in order on one module state, so a row may depend on the ones above it. EXPECT lets
    // the later rows run after a mismatch, and those may then fail only as a consequence.
    void check(const std::vector<row>& rows)
    {
        for (const auto& r : rows) {
            fk.rc = r.rc;
            fk.reply = r.reply;
            EXPECT_EQ(run(r.line), r.answer) << r.line;
            EXPECT_EQ(calls(), r.calls) << r.line;
        }
    }
};

TEST_F(FNfc, PowerGatesTheCommandsThatNeedIt)
{
    // Row order matters. A failed nfpu must leave the power off, so the next nfpu reaches "start"
    // again; a failed nfpd must leave it on, so the second nfpd still reaches "stop".
    check({
        {"nfpd", 0, {}, "NFPD:NFC is not yet powered up,ERROR", ""},
        {"nfrr=1", 0, {}, "NFRR:NFC is not yet powered up,ERROR", ""},
        {"nfcst", 0, {}, "NFCST:9,OK", "se"},  // needs no power
        {"nfpu=1", 1, {}, "NFPU: ,ERROR", "start 1 0"},
        {"nfpu", 3, {}, "NFPU: ,NOT FOUND", "start 0 0"},
        {"nfpu", 0, {}, "NFPU: ,OK", "start 0 0"},
        {"nfpu", 0, {}, "NFPU:NFC is alreadey powered up,ERROR", ""},
        {"nfpd", 1, {}, "NFPD: ,ERROR", "stop"},  // still powered
        {"nfpd", 0, {}, "NFPD: ,OK", "stop"},
        {"nfpd", 0, {}, "NFPD:NFC is not yet powered up,ERROR", ""},
    });
}

TEST_F(FNfc, RepliesAsHexTextNumbersAndTheAntennaLine)
{
    // Each test begins powered down, and commands such as nfrr would be refused, so nothing below
    // is worth running if this fails.
    ASSERT_EQ(run("nfpu"), "NFPU: ,OK");
    // Eleven bytes select the mixed self-test format, in which pairs are joined low byte first:
    // 0x34,0x12 prints as 0x1234 and 0xbc,0x0a as 0x0abc. The two-byte reply further down prints
    // byte by byte.
    std::vector<uint8_t> eleven = {1, 2, 3, 0x34, 0x12, 6, 0x78, 0x56, 9, 0xbc, 0x0a};
    // For nfrf 5 and 7 the reply is a little-endian count shown as a percentage of the second
    // parameter: 0x2c,0x01 is 300, and 300 of 400 gives 75.00. The same rc can also answer
    // differently per command: 4 is ERROR for nfcc but SYNTAX for nfst.
    check({
        {"nfcc=0a, 0B,ff", 0, {0xde, 0xad}, "NFCC:0xde,0xad,OK", "send 10 11 255"},
        {"nfcc", 0, {}, "NFCC:Data missing,ERROR", "send 0"},
        {"nfcc=1", 4, {}, "NFCC: ,ERROR", "send 1"},
        {"nfid=1", 0, {}, "NFID:No data,ERROR", "getid 1"},
        {"nfid=2", 1, {}, "NFID: ,ERROR", "getid 2"},
        {"nfid=3,1", 0, {0, 0, 1}, "NFID:0x00,0x00,0x01,OK", "getid 3"},
        {"nfrf=6", 0, {0xab}, "NFRF:0xab,OK", "rf 6"},
        {"nfrf=6", 0, {}, "ERROR", "rf 6"},
        {"nfrf=5,100", 0, {50, 0}, "NFRF:50.00,OK", "rf 5 100"},
        {"nfrf=5,3", 0, {1, 0}, "NFRF:33.33,OK", "rf 5 3"},  // not cut to a whole number
        {"nfrf=7,400,2", 0, {0x2c, 0x01}, "NFRF:75.00,OK", "rf 7 400 2"},
        {"nfrf=0,1,2", 0, {}, "NFRF: ,OK", "rf 0 1 2"},
        {"nfrf=8,1", 4, {}, "NFRF: ,ERROR", "rf 8 1"},
        {"nfrf=6,1", 0, {}, "NFRF: ,SYNTAX", ""},
        {"nfst=1,2", 0, eleven, "NFST:0x01,0x02,0x03,0x1234,0x06,0x5678,0x09,0x0abc,OK", "selftest 1 2"},
        {"nfst", 0, {7, 8}, "NFST:0x07,0x08,OK", "selftest"},
        {"nfst", 0, {}, "NFST:Data missing,ERROR", "selftest"},
        {"nfst", 4, {}, "NFST: ,SYNTAX", "selftest"},
        {"nfst", 3, {}, "NFST: ,NOT FOUND", "selftest"},
        {"nfrr=0x10", 0, {}, "NFRR:0xABC,OK", "getreg 16"},
        {"nfpr=0x10", 0, {}, "NFPR:0xabc,OK", "getparam 16"},
        {"nfpr", 0, {}, "NFPR:Too few parameters,ERROR", ""},
        {"nfrw=1,65535", 0, {}, "NFRW: ,OK", "setreg 1 65535"},
        {"nfpw=2,3", 3, {}, "NFPW: ,NOT FOUND", "setparam 2 3"},
        {"nfpc=3,1", 0, {}, "NFPC: ,OK", "power 3 1"},
        {"nfpc=1,2", 0, {}, "NFPC: ,ERROR", ""},
        {"nfcb=2", 0, {}, "NFCB: ,OK", "baud 2"},
    });
}

TEST_F(FNfc, OneByteResultsAndTheirFailures)
{
    ASSERT_EQ(run("nfpu"), "NFPU: ,OK");
    // The nfpl time is multiplied by 1000 for the driver: 4294967 gives 4294967000, which still
    // fits 32 bits, while 4294968 would not and is refused without a call. Plain nffd uses a gap
    // of 500 and then reads with gap 0; nffd=0 makes just the reading call.
    check({
        {"nfdt", 0, {}, "NFDT:9,OK", "detect"},
        {"nfdt", 4, {}, "NFDT: ,SYNTAX", "detect"},
        {"nfdt", 5, {}, "NFDT: ,ERROR", "detect"},
        {"nfpl", 0, {}, "NFPL:9,OK", "poll 0 2000000"},
        {"nfpl=2,4294967", 0, {}, "NFPL:9,OK", "poll 2 4294967000"},
        {"nfpl=2,4294968", 0, {}, "SYNTAX", ""},
        {"nfvc", 0, {}, "NFVC:3,OK", "variant 3"},  // the fake leaves the byte; it starts at 3
        {"nfct=0", 0, {}, "NFCT:9,OK", "simvdd"},
        {"nfct=1", 0, {}, "SYNTAX", ""},
        {"nfgr=2", 5, {}, "NFGR:9,ERROR", "gpio 2"},
        {"nfgr", 0, {}, "NFGR:9,OK", "gpio 0"},
        {"nfit", 0, {}, "NFIT:9,OK", "int 0 0"},
        {"nfit=1", 4, {}, "NFIT: ,SYNTAX", "int 1 1"},
        {"nfit=0", 0, {}, "NFIT: ,OK", "int 1 0"},
        {"nfms=1", 0, {}, "NFMS: ,OK", "mode 1"},
        {"nflt", 7, {}, "NFLT: ,ERROR", "lock"},
        {"nffd", 0, {}, "NFFD:2, 5,OK", "fw 500;fw 0"},
        {"nffd=0", 0, {}, "NFFD:2, 5,OK", "fw 0"},
        {"nffd=300", 0, {}, "NFFD:2, 5,OK", "fw 300;fw 0"},
        {"nfrst=0", 0, {}, "NFRST: ,OK", "reset 0"},
        {"nfrst=1", 3, {}, "NFRST: ,ERROR", "reset 1"},
    });
}

}  // namespace
