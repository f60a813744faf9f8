// The WLAN commands against a scripted driver table: flags, transmit stops
// before other tests, answer texts and number forms.
#include "f_wlan/f_wlan.h"

#include <string>
#include <vector>

#include "ta_generic/test/ta_phone.h"
#include "wlan/wlan.h"

namespace {

using lines = std::vector<std::string>;

// What the scripted driver was asked, and what it answers.
struct script {
    // Entries stand in call order as the name and its arguments. run() empties the list before
    // each step, so a step states its own calls alone.
    std::vector<std::string> calls;
    // By default each slot succeeds: stop and fw_dl say so with 1, the others with 0. A test that
    // wants a failure therefore sets stop to 0, but stop_tx or scan to 1.
    int start = 0, stop = 1, fw_dl = 1, stop_tx = 0, tx = 0, burst = 0, scan = 0, id = 0;
    int16_t rssi = 0;
    const char* scan_txt = "00:11:22:33:44:55";
    const char* id_txt = "1.2.3";
    wlan_cal cal = {};
    int cal_result = 0;
    // How many words rssi_offset_rd claims to have read. It is independent of rd, which is copied
    // whole, so a test can claim more words than exist.
    uint32_t rd_count = 4;
    int32_t rd[6] = {};
    std::vector<int32_t> written;
} s;

void call(const std::string& c) { s.calls.push_back(c); }
std::string num(long v) { return std::to_string(v); }

// The table holds plain function pointers, so these lambdas can't capture anything and share the
// file-wide s instead. The comma in the return statements logs the call first and then yields the
// scripted result.
const wlan_co fake = {
    .start = [](uint8_t m) { return call("start " + num(m)), s.start; },
    .stop = [] { return call("stop"), s.stop; },
    .fw_dl = [] { return call("fw_dl"), s.fw_dl; },
    .chip_id =
        [](char* t) {
            call("chip_id");
            snprintf(t, WLAN_TXT_LEN, "%s", s.id_txt);
            return s.id;
        },
    .tx_gain = [](int32_t p) { return call("tx_gain " + num(p)), 0; },
    .rx_static_start = [](uint8_t c, uint8_t b) { return call("rx_start " + num(c) + " " + num(b)), 0; },
    .rx_static_stop = [] { return call("rx_stop"), 0; },
    .rx_static_stat =
        [](wlan_rx_stat* st) {
            // Logged before the struct is overwritten. The values after expected differ from each
            // other, so the answer 950,3,5 shows which fields are printed: the 2 is left out.
            call("rx_stat " + num(st->expected));
            *st = {st->expected, 950, 3, 2, 5};
            return 0;
        },
    .rx_cw_rssi_start =
        [](uint8_t c, int8_t g, int8_t b) { return call("cw_start " + num(c) + " " + num(g) + " " + num(b)), 0; },
    .rx_cw_rssi_stop =
        [](int16_t* r) {
            call("cw_stop");
            *r = s.rssi;
            return 0;
        },
    .tx_static = [](uint8_t c, uint8_t r, uint8_t m, uint8_t p, uint8_t b) {
        return call("tx_static " + num(c) + " " + num(r) + " " + num(m) + " " + num(p) + " " + num(b)), s.tx;
    },
    .tx_burst = [](uint8_t c, uint8_t r, uint8_t pre, uint16_t l, uint16_t i, uint8_t m, uint32_t p, uint8_t b,
                   uint8_t d) {
        return call("tx_burst " + num(c) + " " + num(r) + " " + num(pre) + " " + num(l) + " " + num(i) + " " +
                    num(m) + " " + num(p) + " " + num(b) + " " + num(d)),
               s.burst;
    },
    .stop_tx = [] { return call("stop_tx"), s.stop_tx; },
    .get_tx_default_parameters = [](uint8_t* c, uint8_t* r, uint8_t* pre, uint16_t* l, uint16_t* i, uint8_t* m,
                                    uint32_t* p, uint8_t* b, uint8_t* d) {
        call("txdef");
        *c = 1, *r = 3, *pre = 1, *l = 0, *i = 200, *m = 1, *p = 255000, *b = 0, *d = 0;
        return 0;
    },
    .scan =
        [](char* t) {
            call("scan");
            snprintf(t, WLAN_TXT_LEN, "%s", s.scan_txt);
            return s.scan;
        },
    .calibration_gain =
        [](wlan_cal* c) {
            call("cal " + num(c->item) + " " + num(c->direction) + " " + num(c->size));
            if (c->direction == 1) {
                // A read must arrive with its data area cleared. One leftover byte logs "dirty"
                // and fails the read, so a caller that skips the clearing is caught by both its
                // calls and its result.
                for (uint8_t b : c->data)
                    if (b)
                        return call("dirty"), 1;
                memcpy(c->data, s.cal.data, sizeof c->data);
                c->size = s.cal.size;
            } else {
                // Keeps the whole request, size included, so the test can look at what a write
                // line was parsed into.
                s.cal = *c;
            }
            return s.cal_result;
        },
    .rssi_offset_wr =
        [](uint8_t sb, uint32_t n, const int32_t* v) {
            call("rssi_wr " + num(sb) + " " + num(n));
            // Stored before the count is judged, so the words of a refused write can be checked
            // too.
            s.written.assign(v, v + n);
            // Takes 6 words when sb is nonzero and 4 when it is 0; any other count is refused.
            return n == (sb ? 6u : 4u) ? 0 : 1;
        },
    .rssi_offset_rd =
        [](uint8_t sb, uint32_t* n, int32_t* v) {
            call("rssi_rd " + num(sb));
            *n = s.rd_count;
            memcpy(v, s.rd, sizeof s.rd);
            return 0;
        },
};

// Each test gets a fresh script and freshly initialised layers, with the fake table attached
// before the commands are set up. The script has to be reset here because s outlives a test, and
// changes such as stop = 0 would reach the next one.
struct FWlan : ::testing::Test {
    dcp_capture cap;
    void SetUp() override
    {
        s = script{};
        dcp_init();
        dcp_case_set(0);
        wlan_init();
        wlan_attach(&fake);
        f_wlan_init();
        cap.add();
    }
    void TearDown() override { cap.rem(); }

    // One command line with the result, the answer lines and the driver calls it must give. All
    // three are compared whole, so an extra call fails the step as well.
    struct step {
        const char* line;
        int result;
        lines answer;
        std::vector<std::string> calls;
    };
    // Nothing but the call list is reset between steps: power, transmit and firmware state carry
    // over, even into a later run() of the same test. The order of the rows therefore matters.
    void run(const std::vector<step>& steps)
    {
        for (const step& st : steps) {
            SCOPED_TRACE(st.line);
            s.calls.clear();
            EXPECT_EQ(cap.run(st.line), st.result);
            EXPECT_EQ(cap.lines, st.answer);
            EXPECT_EQ(s.calls, st.calls);
        }
    }
};

const char* const OFF = "The chip is not powered up yet!";

// Before power-up the refusals differ in result: the first four commands give DCP_SYNTAX, the
// others DCP_ERROR. Only wbtx reaches the driver, since it fetches its defaults ahead of the power
// check. Once up, a second wlpu fails without a call, while a second wtfd succeeds without one
// because the first outcome is remembered.
TEST_F(FWlan, EveryCommandWaitsForThePowerUpWithItsResult)
{
    std::string off = std::string(":") + OFF;
    run({
        {"wlpd", DCP_SYNTAX, {"WLPD" + off}, {}},
        {"wtfd", DCP_SYNTAX, {"WTFD" + off}, {}},
        {"wlid", DCP_SYNTAX, {"WLID" + off}, {}},
        {"wtxg", DCP_SYNTAX, {"WTXG" + off}, {}},
        {"wsrx=1,6", DCP_ERROR, {"WSRX" + off}, {}},
        {"wlrx=1,6", DCP_ERROR, {"WLRX" + off}, {}},
        {"wstx=6,3,1", DCP_ERROR, {"WSTX" + off}, {}},
        {"wbtx", DCP_ERROR, {"WBTX" + off}, {"txdef"}},
        {"widl", DCP_ERROR, {"WIDL" + off}, {}},
        {"wbcx", DCP_ERROR, {"WBCX" + off}, {}},
        {"wlst", DCP_ERROR, {"WLST" + off}, {}},
        {"wlscan", DCP_ERROR, {"WLSCAN" + off}, {}},
        {"wlpu=2", DCP_ERROR, {"WLPU:Parameter out of range (0-1)"}, {}},
        {"wlpu=?", DCP_OK,
         {"WLPU:WLAN power up", "WLPU: ", "wlpu      (0,1)                                             start(mode)"},
         {}},
        {"wlpu=1", DCP_OK, {"WLPU: "}, {"start 1"}},
        {"wlpu", DCP_ERROR, {"WLPU: "}, {}},
        {"wtfd", DCP_OK, {"WTFD: "}, {"fw_dl"}},
        {"wtfd", DCP_OK, {"WTFD: "}, {}},
    });
}

// A power with a decimal point is scaled by 1000, so 15.5 reaches the driver as 15500; a bare wtxg
// sends 15. Starting a burst or a scan while transmitting calls stop_tx first. After the scan wtxg
// is refused again and widl has nothing to stop.
TEST_F(FWlan, TransmitStopsBeforeOtherTestsAndGuardsThePower)
{
    run({
        {"wlpu", DCP_OK, {"WLPU: "}, {"start 0"}},
        {"wtxg=15.5", DCP_SYNTAX, {"WTXG:Not in Tx!"}, {}},
        {"wstx=6,3,0", DCP_ERROR, {"WSTX: "}, {}},
        {"wstx=6,3,1,12,0", DCP_OK, {"WSTX: "}, {"tx_static 6 3 1 12 0"}},
        {"wtxg=15.5", DCP_OK, {"WTXG: "}, {"tx_gain 15500"}},
        {"wtxg", DCP_OK, {"WTXG: "}, {"tx_gain 15"}},
        {"wbtx=11,0,1,1000,100,1,12.5", DCP_OK, {"WBTX: "},
         {"txdef", "stop_tx", "tx_burst 11 0 1 1000 100 1 12500 0 0"}},
        {"wlscan", DCP_OK, {"WLSCAN:00:11:22:33:44:55"}, {"stop_tx", "scan"}},
        {"wtxg", DCP_SYNTAX, {"WTXG:Not in Tx!"}, {}},
        {"widl", DCP_OK, {"WIDL: "}, {}},
    });
    // With stop_tx failing, the scan and the receive test are not started and the transmit state
    // stays set, which is why each of the next three commands tries stop_tx again. wlpd goes
    // straight to stop.
    s.stop_tx = 1;
    run({
        {"wstx=6,3,1", DCP_OK, {"WSTX: "}, {"tx_static 6 3 1 0 0"}},
        {"wlscan", DCP_ERROR, {"WLSCAN:TX not OK"}, {"stop_tx"}},
        {"wsrx=1,6", DCP_ERROR, {"WSRX: "}, {"stop_tx"}},
        {"widl", DCP_ERROR, {"WIDL: "}, {"stop_tx"}},
        {"wlpd", DCP_OK, {"WLPD: "}, {"stop"}},
    });
}

// Left-out values have their own defaults: the wsrx bandwidth becomes 0, both wlrx gains -1. An
// explicit count of 0 in wsrx=0,0 is refused only after rx_stop has run, whereas a missing count
// is passed on as 0.
TEST_F(FWlan, ReceiveAndScanAnswers)
{
    run({
        {"wlpu", DCP_OK, {"WLPU: "}, {"start 0"}},
        {"wsrx=1", DCP_SYNTAX, {"WSRX: "}, {}},
        {"wsrx=1,6", DCP_OK, {"WSRX: "}, {"rx_start 6 0"}},
        {"wsrx=1,6,2", DCP_OK, {"WSRX: "}, {"rx_start 6 2"}},
        {"wsrx=0,0", DCP_SYNTAX, {"WSRX: "}, {"rx_stop"}},
        {"wsrx=0", DCP_OK, {"WSRX:950,3,5"}, {"rx_stop", "rx_stat 0"}},
        {"wsrx=0,1000", DCP_OK, {"WSRX:950,3,5"}, {"rx_stop", "rx_stat 1000"}},
        {"wsrx=2", DCP_SYNTAX, {"WSRX: "}, {}},
        {"wlrx=1", DCP_SYNTAX, {"WLRX: "}, {}},
        {"wlrx=1,6", DCP_OK, {"WLRX: "}, {"cw_start 6 -1 -1"}},
        {"wlrx=1,36,2,1", DCP_OK, {"WLRX: "}, {"cw_start 36 2 1"}},
        {"wlid", DCP_OK, {"WLID:1.2.3"}, {"chip_id"}},
        {"wlid=1", DCP_NOT_FOUND, {"WLID: "}, {}},
        {"wlid=2", DCP_SYNTAX, {"WLID: "}, {}},
        {"wbcx=01 02", DCP_NOT_FOUND, {"WBCX:"}, {}},
        {"wlst=1,2", DCP_NOT_FOUND, {"WLST: "}, {}},
    });
    // Eighths of a dB: the integer part toward zero, two decimals cut.
    const struct {
        int16_t r;
        const char* answer;
    } rssi[] = {{-605, "WLRX:-75.62"}, {-4, "WLRX:-0.50"}, {-8, "WLRX:-1.00"}, {0, "WLRX:0.00"},
                {13, "WLRX:1.62"},     {-1, "WLRX:-0.12"}, {-32768, "WLRX:-4096.00"}};
    // -605 / 8 is -75.625 and prints as -75.62, cut and not rounded. -4 has the integer part 0,
    // which carries no sign, so the minus must be produced separately. -32768 is the lowest
    // int16_t, whose magnitude doesn't fit that type.
    for (const auto& c : rssi) {
        s.rssi = c.r;
        run({{"wlrx=0", DCP_OK, {c.answer}, {"cw_stop"}}});
    }
    s.scan_txt = "";
    run({{"wlscan", DCP_ERROR, {"WLSCAN:No access points"}, {"scan"}}});
    // The scan text is still the one set above, yet the answer changes, so a failed result
    // outranks the text.
    s.scan = 1;
    run({{"wlscan", DCP_ERROR, {"WLSCAN:Other error"}, {"scan"}}});
}

// After the failed stop wtxg reports the chip as off. The second power-up then shows that the
// other flags went too: wtfd asks the driver again, and wtxg is no longer in transmit.
TEST_F(FWlan, PowerDownReportsAFailedStopAndStillClearsTheFlags)
{
    s.stop = 0;
    run({
        {"wlpu", DCP_OK, {"WLPU: "}, {"start 0"}},
        {"wtfd", DCP_OK, {"WTFD: "}, {"fw_dl"}},
        {"wstx=6,3,1", DCP_OK, {"WSTX: "}, {"tx_static 6 3 1 0 0"}},
        {"wlpd", DCP_ERROR, {"WLPD: "}, {"stop"}},
        {"wtxg", DCP_SYNTAX, {std::string("WTXG:") + OFF}, {}},
        {"wlpu", DCP_OK, {"WLPU: "}, {"start 0"}},
        {"wtfd", DCP_OK, {"WTFD: "}, {"fw_dl"}},  // checked anew
        {"wtxg", DCP_SYNTAX, {"WTXG:Not in Tx!"}, {}},
    });
    // A start result of 4 comes back as DCP_NOT_FOUND. stop is still 0 here, so the wlpd before it
    // fails but makes the new wlpu possible.
    s.start = 4;
    run({{"wlpd", DCP_ERROR, {"WLPD: "}, {"stop"}}, {"wlpu", DCP_NOT_FOUND, {"WLPU: "}, {"start 0"}}});
}

TEST_F(FWlan, CalibrationItemsAndRssiOffsets)
{
    // Six bytes A0 to A5 show both read formats: as little-endian words the first four give
    // 0xa3a2a1a0 and the last two 0xa5a4, while the byte form prints just the six that size
    // covers.
    s.cal.size = 6;
    for (int i = 0; i < 6; ++i)
        s.cal.data[i] = static_cast<uint8_t>(0xA0 + i);
    run({
        // Seven words from a cleared area: the bytes past the unit are 0.
        {"wlcg=2150", DCP_OK, {"WLCG:0xa3a2a1a0,0xa5a4,0x0,0x0,0x0,0x0,0x0"}, {"cal 2150 1 0"}},
        {"wlcg=2150,1", DCP_OK, {"WLCG:0xA0,0xA1,0xA2,0xA3,0xA4,0xA5"}, {"cal 2150 1 0"}},
        {"wlcg=2150,0", 5, {"WLCG: "}, {}},
        {"wlcg=2150,2", 5, {"WLCG: "}, {}},
        {"wlcg=2151,0,01, 02,ff", DCP_OK, {"WLCG: "}, {"cal 2151 0 3"}},
        {"wlro=0,1,1,2,3,4,5,6,7", DCP_OK, {"WLRO: "}, {"rssi_wr 1 6"}},
        {"wlro=0,0,1,2,3,4,5,6", DCP_ERROR, {"WLRO:Error write RSSI"}, {"rssi_wr 0 6"}},
        {"wlro=0,1", 5, {"WLRO: "}, {}},
    });
    EXPECT_EQ(s.written, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    // Three because the line "01, 02,ff" replaced the six-byte item above; the blank after the
    // comma is accepted.
    EXPECT_EQ(s.cal.size, 3u);
    // Negative offsets print as unsigned 32-bit hex, so -2 becomes 0xfffffffe.
    s.rd[0] = -2;
    s.rd[1] = 0x7f;
    run({{"wlro=1,0", DCP_OK, {"WLRO:0xfffffffe,0x7f,0x0,0x0"}, {"rssi_rd 0"}}});
    // The driver still returns 0, but it claims 7 words where rd holds 6, and this must be
    // reported as a read error.
    s.rd_count = 7;
    run({{"wlro=1,2", DCP_ERROR, {"WLRO:Error read RSSI"}, {"rssi_rd 2"}}});
    s.cal_result = WLAN_NOT_SUPPORTED;
    run({{"wlcg=1,0,5", DCP_NOT_FOUND, {"WLCG: "}, {"cal 1 0 1"}}});
}

} // namespace
