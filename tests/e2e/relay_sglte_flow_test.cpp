// The SGLTE machine end to end: the real modrelay in SGLTE and SGLTE2 with
// 1-second hysteresis timers, the modems' coverage set from the console, the
// states entered read from the Diag record and the requests they cause from
// `qmi log`.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "station/fixture.h"

namespace {

using station::qmux_client;
using ms = std::chrono::milliseconds;
using clk = std::chrono::steady_clock;

// The states entered, in order, from Diag line `from` on.
std::vector<int> entered(station::relay& r, size_t from)
{
    std::vector<int> out;
    auto d = r.diag();
    for (size_t i = from; i < d.size(); ++i) {
        size_t at = d[i].find("Entering state ");
        if (at != std::string::npos)
            out.push_back(std::stoi(d[i].substr(at + 15)));
    }
    return out;
}

// True when `want` occurs in `got` in order (other states between).
bool in_order(const std::vector<int>& got, const std::vector<int>& want)
{
    size_t k = 0;
    for (int s : got)
        if (k < want.size() && s == want[k])
            ++k;
    return k == want.size();
}

bool logged(station::relay& r, const std::string& text)
{
    auto l = r.console("qmi log");
    return std::any_of(l.begin(), l.end(), [&](const std::string& s) { return s.find(text) != std::string::npos; });
}

template <class F>
bool wait_for(F ok, ms timeout = ms(5000))
{
    auto end = clk::now() + timeout;
    while (!ok()) {
        if (clk::now() > end)
            return false;
        std::this_thread::sleep_for(ms(20));
    }
    return true;
}

// With one client, whether the modems' online reports raise ONLINE_IND
// depends on which of them released the held request: the remote modem
// reports online once more, which raises it (a repeat finds no transition).
void online_again(station::relay& r) { r.console("qmi remote ind 2 0x01 14:00000000"); }

// The answer of one request; false when none came.
bool ask(qmux_client& c, uint8_t svc, uint8_t cid, uint16_t txn, uint16_t msg, const qmux_client::bytes& tlvs)
{
    if (!c.req(svc, cid, txn, msg, tlvs))
        return false;
    auto end = clk::now() + ms(5000);
    while (clk::now() < end) {
        auto f = c.read_frame(ms(1000));
        if (f.size() > 8 && f[6] == 2 && (f[7] | f[8] << 8) == txn)
            return true;
    }
    return false;
}

// Online, coverage, both modems in service; the local modem loses service
// and PS moves to the remote modem after the hysteresis time; camp-only
// service on the local modem brings PS back.
TEST(RelaySglteFlow, PsMovesToGsmAndBackAfterTheHysteresisTimers)
{
    for (const char* baseband : {"SGLTE", "SGLTE2"}) {
        SCOPED_TRACE(baseband);
        auto r = station::start_relay({.props = {{"ro.baseband", baseband},
                                                 {"persist.radio.hyst_ps_to_g", "1"},
                                                 {"persist.radio.hyst_ps_to_lt", "1"}}});
        ASSERT_NE(r, nullptr);
        auto c = r->qmux();
        ASSERT_NE(c, nullptr);
        int d = c->get_client_id(2, 1), n = c->get_client_id(3, 2);
        ASSERT_GT(d, 0);
        ASSERT_GT(n, 0);
        auto D = static_cast<uint8_t>(d), N = static_cast<uint8_t>(n);
        // 1. Event reports and NAS indications.
        ASSERT_TRUE(ask(*c, 2, D, 3, 0x01, qmux_client::tlv(0x14, {1})));
        auto reg = qmux_client::tlv(0x10, {1}), info = qmux_client::tlv(0x16, {1});
        reg.insert(reg.end(), info.begin(), info.end());
        ASSERT_TRUE(ask(*c, 3, N, 4, 0x03, reg));

        // 2. Online: out of service first.
        size_t from = r->diag().size();
        ASSERT_TRUE(ask(*c, 2, D, 5, 0x2E, qmux_client::tlv(0x01, {0, 0, 0, 0})));
        online_again(*r);
        EXPECT_TRUE(wait_for([&] { return in_order(entered(*r, from), {28}); }));

        // 3. SGLTE coverage with full service on the local modem, then on the
        // remote one.
        from = r->diag().size();
        r->console("qmi local sysinfo lte srv 2 plmn 460 00 domain 3");
        EXPECT_TRUE(wait_for([&] { return in_order(entered(*r, from), {5}); }))
            << ::testing::PrintToString(entered(*r, from));
        from = r->diag().size();
        r->console("qmi remote sysinfo gsm srv 2 plmn 460 00 domain 1");
        EXPECT_TRUE(wait_for([&] { return in_order(entered(*r, from), {4}); }))
            << ::testing::PrintToString(entered(*r, from));

        // 4. The local modem loses service: after the PS-to-G time it camps
        // only, PS goes to the remote modem (domain 2 there, 5 here).
        from = r->diag().size();
        r->console("qmi log clear");
        auto lost = clk::now();
        r->console("qmi local sysinfo lte none");
        EXPECT_TRUE(wait_for([&] { return logged(*r, "local 3 1 0x0033 18:00000000 1e:01000000"); }));
        EXPECT_GE(clk::now() - lost, ms(900)) << "the hysteresis time first";
        EXPECT_TRUE(wait_for([&] { return logged(*r, "remote 3 1 0x0033 18:00000000 19:02000000"); }));
        EXPECT_TRUE(wait_for([&] { return logged(*r, "local 3 1 0x0033 18:00000000 19:05000000"); }));
        r->console("qmi remote sysinfo gsm srv 2 domain 3"); // PS active on the remote modem
        EXPECT_TRUE(wait_for([&] { return in_order(entered(*r, from), {9, 10, 11, 12}); }))
            << ::testing::PrintToString(entered(*r, from));

        // 5. Camp-only service on the local modem: after the PS-to-LT time PS
        // leaves the remote modem, then the local restriction goes.
        from = r->diag().size();
        r->console("qmi log clear");
        r->console("qmi local sysinfo lte srv 1 domain 2");
        EXPECT_TRUE(wait_for([&] { return logged(*r, "remote 3 1 0x0033 18:00000000 19:04000000"); }));
        r->console("qmi remote sysinfo gsm srv 2 domain 1"); // PS inactive on the remote modem
        EXPECT_TRUE(wait_for([&] { return logged(*r, "local 3 1 0x0033 18:00000000 1e:00000000"); }));
        EXPECT_TRUE(wait_for([&] { return in_order(entered(*r, from), {15, 16, 17, 4}); }))
            << ::testing::PrintToString(entered(*r, from));

        // 6. CS on the remote modem; the preference stays LTE/GSM/WCDMA.
        EXPECT_EQ(r->prop("persist.radio.voice.modem.index"), "1");
        EXPECT_EQ(r->prop("persist.radio.sglte.mode_pref"), "9");
    }
}

// In service: a client's low-power request leads to state 29, a modem
// restart to power-up (1).
TEST(RelaySglteFlow, LowPowerRequestAndRestartLeaveTheService)
{
    struct row {
        const char* what;
        const char* console; // nullptr: DMS 0x2E low power from the client
        int state;
    } rows[] = {{"low power", nullptr, 29}, {"restart", "qmi restart remote", 1}};
    for (const row& w : rows) {
        SCOPED_TRACE(w.what);
        auto r = station::start_relay({.props = {{"ro.baseband", "SGLTE"}}});
        ASSERT_NE(r, nullptr);
        auto c = r->qmux();
        ASSERT_NE(c, nullptr);
        int d = c->get_client_id(2, 1);
        ASSERT_GT(d, 0);
        auto D = static_cast<uint8_t>(d);
        ASSERT_TRUE(ask(*c, 2, D, 3, 0x01, qmux_client::tlv(0x14, {1})));
        size_t from = r->diag().size();
        ASSERT_TRUE(ask(*c, 2, D, 4, 0x2E, qmux_client::tlv(0x01, {0, 0, 0, 0})));
        online_again(*r);
        r->console("qmi local sysinfo lte srv 2 plmn 460 00 domain 3");
        r->console("qmi remote sysinfo gsm srv 2 plmn 460 00 domain 1");
        ASSERT_TRUE(wait_for([&] { return in_order(entered(*r, from), {28, 5, 4}); }))
            << ::testing::PrintToString(entered(*r, from));
        from = r->diag().size();
        if (w.console)
            r->console(w.console);
        else
            ASSERT_TRUE(ask(*c, 2, D, 5, 0x2E, qmux_client::tlv(0x01, {1, 0, 0, 0})));
        EXPECT_TRUE(wait_for([&] { return in_order(entered(*r, from), {w.state}); }))
            << ::testing::PrintToString(entered(*r, from));
    }
}

// A call on the remote modem (CS there): a selection that would move CS to
// the local modem is refused with result 1, error 3; a coverage change
// waits for the call's end and is queued after NO_VOICE_CALL.
TEST(RelaySglteFlow, ACallOnTheRemoteModemHoldsCsAndCoverage)
{
    auto r = station::start_relay({.props = {{"ro.baseband", "SGLTE"}}});
    ASSERT_NE(r, nullptr);
    auto c = r->qmux();
    ASSERT_NE(c, nullptr);
    int d = c->get_client_id(2, 1), n = c->get_client_id(3, 2), v = c->get_client_id(9, 3);
    ASSERT_GT(d, 0);
    ASSERT_GT(n, 0);
    ASSERT_GT(v, 0);
    auto D = static_cast<uint8_t>(d), N = static_cast<uint8_t>(n);
    ASSERT_TRUE(ask(*c, 2, D, 3, 0x01, qmux_client::tlv(0x14, {1})));
    size_t from = r->diag().size();
    ASSERT_TRUE(ask(*c, 2, D, 4, 0x2E, qmux_client::tlv(0x01, {0, 0, 0, 0})));
    online_again(*r);
    r->console("qmi local sysinfo lte srv 2 plmn 460 00 domain 3");
    r->console("qmi remote sysinfo gsm srv 2 plmn 460 00 domain 1");
    ASSERT_TRUE(wait_for([&] { return in_order(entered(*r, from), {28, 5, 4}); }))
        << ::testing::PrintToString(entered(*r, from));
    ASSERT_EQ(r->prop("persist.radio.voice.modem.index"), "1");

    r->console("qmi remote calls 1:3:0:1:2");
    ASSERT_TRUE(r->wait_diag("Calls: 1"));
    // GSM/WCDMA only would take CS to the local modem.
    ASSERT_TRUE(c->req(3, N, 6, 0x33, qmux_client::tlv(0x11, {0x0c, 0x00})));
    qmux_client::bytes f;
    for (int i = 0; i < 10 && (f.size() < 20 || f[6] != 2); ++i)
        f = c->read_frame(ms(2000));
    ASSERT_GE(f.size(), 20u);
    EXPECT_EQ(f[16] | f[17] << 8, 1) << qmux_client::hex(f);
    EXPECT_EQ(f[18] | f[19] << 8, 3) << qmux_client::hex(f);

    // Out of SGLTE coverage during the call: parked until it ends.
    from = r->diag().size();
    r->console("qmi local sysinfo lte srv 2 plmn 262 01");
    r->console("qmi remote sysinfo gsm srv 2 plmn 262 01 domain 1");
    auto events = [&] {
        std::vector<std::string> out;
        auto dg = r->diag();
        for (size_t i = from; i < dg.size(); ++i)
            if (dg[i].find("Queueing event") != std::string::npos)
                out.push_back(dg[i].substr(dg[i].find("SGLTE_SM_EVENT_")));
        return out;
    };
    auto non_sglte = [](const std::string& x) { return x.find("NON_SGLTE") != std::string::npos; };
    ASSERT_TRUE(r->wait_diag("Previous Coverage: SGLTE. New Coverage: Non-SGLTE"));
    std::this_thread::sleep_for(ms(200));
    auto before = events();
    EXPECT_TRUE(std::none_of(before.begin(), before.end(), non_sglte)) << ::testing::PrintToString(before);
    r->console("qmi remote calls");
    ASSERT_TRUE(wait_for([&] {
        auto e = events();
        auto call_end = std::find(e.begin(), e.end(), "SGLTE_SM_EVENT_NO_VOICE_CALL (24)");
        return call_end != e.end() &&
               std::any_of(call_end, e.end(), non_sglte);
    })) << ::testing::PrintToString(events());
}

} // namespace
