// Relay merging end to end: the real modrelay on the emulated phone, driven
// as a client would over its QMUX socket; the modems' state set from the
// console, answers and indications decoded member by member with our IDL,
// the modems' side read from `qmi log`, the properties and the Diag record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "qmi/dms_v01.h"
#include "qmi/nas_v01.h"
#include "qmi/qmi_idl_lib.h"
#include "qmi/voice_v02.h"
#include "qmi/wms_v01.h"
#include "station/fixture.h"

namespace {

using station::qmux_client;
using bytes = qmux_client::bytes;
using ms = std::chrono::milliseconds;
using clk = std::chrono::steady_clock;

std::unique_ptr<station::relay> start(const char* baseband, std::vector<std::string> console = {},
                                      std::vector<std::pair<std::string, std::string>> props = {})
{
    props.push_back({"ro.baseband", baseband});
    return station::start_relay({.props = std::move(props), .console = std::move(console)});
}

bool has(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

size_t count(const std::vector<std::string>& lines, const std::string& text)
{
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

qmi_idl_service_object_type idl(uint8_t service)
{
    switch (service) {
    case 2:
        return dms_get_service_object_internal_v01(1, 35, 6);
    case 3:
        return nas_get_service_object_internal_v01(1, 105, 6);
    case 5:
        return wms_get_service_object_internal_v01(1, 18, 6);
    default:
        return voice_get_service_object_internal_v02(2, 37, 6);
    }
}

// A frame: QMUX header, then type, transaction, message and TLV length.
uint8_t type_of(const bytes& f) { return f.size() > 6 ? f[6] : 0xff; }
uint16_t txn_of(const bytes& f) { return f.size() > 8 ? static_cast<uint16_t>(f[7] | f[8] << 8) : 0; }
uint16_t msg_of(const bytes& f) { return f.size() > 10 ? static_cast<uint16_t>(f[9] | f[10] << 8) : 0; }

// The frame's message decoded by our IDL into T; false when it does not
// decode.
template <class T>
bool decode(const bytes& f, T* out)
{
    std::memset(static_cast<void*>(out), 0, sizeof *out);
    if (f.size() < 13)
        return false;
    auto type = type_of(f) == 2 ? QMI_IDL_RESPONSE : type_of(f) == 4 ? QMI_IDL_INDICATION : QMI_IDL_REQUEST;
    return qmi_idl_message_decode(idl(f[4]), type, msg_of(f), f.data() + 13, static_cast<uint32_t>(f.size() - 13), out,
                                  sizeof *out) == QMI_IDL_LIB_NO_ERR;
}

template <class T>
bytes encode(uint8_t service, uint16_t msg_id, const T& s)
{
    uint32_t max = 0, n = 0;
    qmi_idl_get_max_message_len(idl(service), QMI_IDL_REQUEST, msg_id, &max);
    bytes b(max);
    EXPECT_EQ(qmi_idl_message_encode(idl(service), QMI_IDL_REQUEST, msg_id, &s, sizeof s, b.data(), max, &n),
              QMI_IDL_LIB_NO_ERR);
    b.resize(n);
    return b;
}

// A relay client: answers by transaction, the indications met meanwhile
// kept for later.
struct client {
    std::unique_ptr<qmux_client> q;
    std::vector<bytes> inds;
    uint16_t txn = 0x100;

    explicit operator bool() const { return q != nullptr; }
    int open(uint8_t service) { return q->get_client_id(service, static_cast<uint8_t>(++txn)); }
    // The answer; empty when none came in time.
    bytes ask(uint8_t service, uint8_t cid, uint16_t msg_id, const bytes& tlvs = {}, ms timeout = ms(5000))
    {
        uint16_t t = ++txn;
        if (!q->req(service, cid, t, msg_id, tlvs))
            return {};
        auto end = clk::now() + timeout;
        while (clk::now() < end) {
            bytes f = q->read_frame(std::chrono::duration_cast<ms>(end - clk::now()));
            if (f.empty())
                break;
            if (type_of(f) == 4)
                inds.push_back(f);
            else if (type_of(f) == 2 && txn_of(f) == t && f[4] == service)
                return f;
        }
        return {};
    }
    // Every indication that came within the time, those kept first.
    std::vector<bytes> indications(ms timeout = ms(300))
    {
        auto end = clk::now() + timeout;
        for (;;) {
            auto left = std::chrono::duration_cast<ms>(end - clk::now());
            if (left.count() <= 0)
                break;
            bytes f = q->read_frame(left);
            if (f.empty())
                break;
            if (type_of(f) == 4)
                inds.push_back(f);
        }
        return std::move(inds);
    }
    // The first indication of the message within the time; empty when none.
    bytes wait_ind(uint16_t msg_id, ms timeout = ms(3000))
    {
        auto end = clk::now() + timeout;
        for (;;) {
            for (size_t i = 0; i < inds.size(); ++i)
                if (msg_of(inds[i]) == msg_id) {
                    bytes f = inds[i];
                    inds.erase(inds.begin() + static_cast<long>(i));
                    return f;
                }
            auto left = std::chrono::duration_cast<ms>(end - clk::now());
            if (left.count() <= 0)
                return {};
            bytes f = q->read_frame(left);
            if (f.empty())
                return {};
            if (type_of(f) == 4)
                inds.push_back(f);
        }
    }
};

client connect(station::relay& r) { return client{r.qmux(), {}}; }

std::string plmn(const nas_plmn_id_type_v01& id)
{
    std::string s(id.mcc, 3);
    s += ' ';
    for (char c : id.mnc)
        if (c != '\xff')
            s += c;
    return s;
}

bool wait_for(const std::function<bool()>& ok, ms timeout = ms(3000))
{
    auto end = clk::now() + timeout;
    while (!ok()) {
        if (clk::now() > end)
            return false;
        std::this_thread::sleep_for(ms(20));
    }
    return true;
}

// SGLTE with CS and PS on the local modem: the GSM/WCDMA preference places
// both there.
std::unique_ptr<station::relay> start_sglte_local(std::vector<std::string> console = {})
{
    auto r = start("SGLTE", std::move(console), {{"persist.radio.sglte.mode_pref", "0"}});
    if (r) {
        EXPECT_EQ(r->prop("persist.radio.voice.modem.index"), "0");
    }
    return r;
}

// The set-up leaves both SVLTE modems in low power: both report online, and
// the relay has handled both reports.
void both_online(station::relay& r)
{
    size_t seen = count(r.diag(), "dispatch_rc");
    r.console("qmi local mode 0");
    r.console("qmi remote mode 0");
    EXPECT_TRUE(wait_for([&] { return count(r.diag(), "dispatch_rc") >= seen + 2; }));
}

// Both modems asked, one answer of both: system info by RAT, signals and
// error rates by member, the RF bands appended, band capabilities ORed,
// device capabilities joined, the operating mode of the pair.
TEST(RelayMerge, SvlteAnswersMergeBothModemsMemberByMember)
{
    for (const char* baseband : {"SVLTE1", "SVLTE2A"}) {
        SCOPED_TRACE(baseband);
        auto r = start(baseband, {
                                     // Local: CDMA and GSM, and HDR and LTE that are not its to report.
                                     "qmi local sysinfo cdma srv 2 plmn 310 12 domain 1",
                                     "qmi local sysinfo gsm srv 2 plmn 460 00 domain 3 dtm 1",
                                     "qmi local sysinfo hdr srv 1",
                                     "qmi local sysinfo lte srv 1 plmn 460 11",
                                     // Remote: HDR and LTE, and a WCDMA that is not its.
                                     "qmi remote sysinfo hdr srv 2",
                                     "qmi remote sysinfo lte srv 2 plmn 310 260 domain 2",
                                     "qmi remote sysinfo wcdma srv 1",
                                     "qmi local sig cdma -80",
                                     "qmi local sig gsm -70",
                                     "qmi remote sig gsm -50",
                                     "qmi remote sig lte -95",
                                     "qmi local errrate gsm 3",
                                     "qmi remote errrate hdr 300",
                                     "qmi remote errrate gsm 5",
                                     "qmi local rfbands 10",
                                     "qmi remote rfbands 10",
                                     "qmi local bands 0x0f",
                                     "qmi remote bands 0xf00",
                                     "qmi local caps 4 5",
                                     "qmi remote caps 8",
                                 });
        ASSERT_NE(r, nullptr);
        client c = connect(*r);
        ASSERT_TRUE(c);
        int nas = c.open(3), dms = c.open(2);
        ASSERT_GT(nas, 0);
        ASSERT_GT(dms, 0);
        auto N = static_cast<uint8_t>(nas), D = static_cast<uint8_t>(dms);
        r->console("qmi log clear");

        static nas_get_sys_info_resp_msg_v01 si;
        ASSERT_TRUE(decode(c.ask(3, N, QMI_NAS_GET_SYS_INFO_REQ_V01), &si));
        const nas_sys_info_v01& i = si.info;
        EXPECT_EQ(si.resp.result, 0u);
        EXPECT_EQ(i.cdma_srv_status_info_valid, 1);
        EXPECT_EQ(i.cdma_srv_status_info.srv_status, 2u);
        EXPECT_EQ(plmn(i.cdma_sys_info.network_id), "310 12");
        EXPECT_EQ(i.gsm_srv_status_info.srv_status, 2u);
        EXPECT_EQ(plmn(i.gsm_sys_info.threegpp.network_id), "460 00");
        EXPECT_EQ(i.gsm_sys_info.common.srv_domain, 3u);
        EXPECT_EQ(i.gsm_sys_info.dtm_supp, 1);
        EXPECT_EQ(i.hdr_srv_status_info_valid, 1);
        EXPECT_EQ(i.hdr_srv_status_info.srv_status, 2u) << "the remote HDR, not the local one";
        EXPECT_EQ(i.lte_srv_status_info.srv_status, 2u);
        EXPECT_EQ(i.lte_sys_info_valid, 1);
        EXPECT_EQ(plmn(i.lte_sys_info.threegpp.network_id), "310 260");
        EXPECT_EQ(i.lte_sys_info.common.srv_domain, 2u);
        EXPECT_EQ(i.wcdma_srv_status_info_valid, 0) << "the remote modem's WCDMA is dropped";
        EXPECT_EQ(i.wcdma_sys_info_valid, 0);
        EXPECT_EQ(i.hdr_sys_info2_valid, 0) << "the local HDR's additional info is dropped, none taken";
        auto got = r->modem_requests();
        EXPECT_EQ(count(got, "local 3 0x004d"), 1u);
        EXPECT_EQ(count(got, "remote 3 0x004d"), 1u);

        static nas_get_sig_info_resp_msg_v01 sig;
        ASSERT_TRUE(decode(c.ask(3, N, QMI_NAS_GET_SIG_INFO_REQ_V01), &sig));
        EXPECT_EQ(sig.cdma_sig_info.rssi, -80);
        EXPECT_EQ(sig.gsm_sig_info_valid, 1);
        EXPECT_EQ(sig.gsm_sig_info, -70) << "the local one first";
        EXPECT_EQ(sig.lte_sig_info_valid, 1);
        EXPECT_EQ(sig.lte_sig_info.rssi, -95);
        EXPECT_EQ(sig.hdr_sig_info_valid + sig.wcdma_sig_info_valid + sig.tdscdma_sig_info_valid, 0);

        static nas_get_err_rate_resp_msg_v01 er;
        ASSERT_TRUE(decode(c.ask(3, N, QMI_NAS_GET_ERR_RATE_REQ_V01), &er));
        EXPECT_EQ(er.gsm_bit_err_rate, 3);
        EXPECT_EQ(er.hdr_packet_err_rate_valid, 1);
        EXPECT_EQ(er.hdr_packet_err_rate, 300);
        EXPECT_EQ(er.cdma_frame_err_rate_valid + er.wcdma_block_err_rate_valid + er.tdscdma_block_err_rate_valid, 0);

        static nas_get_rf_band_info_resp_msg_v01 rf;
        ASSERT_TRUE(decode(c.ask(3, N, QMI_NAS_GET_RF_BAND_INFO_REQ_V01), &rf));
        ASSERT_EQ(rf.rf_band_info_list_len, 16u);
        for (uint32_t k = 0; k < 16; ++k) {
            bool local = k < 10;
            EXPECT_EQ(rf.rf_band_info_list[k].radio_if, local ? 4u : 8u) << k;
            EXPECT_EQ(rf.rf_band_info_list[k].active_band, local ? 100 + k : 200 + (k - 10)) << k;
        }

        dms_get_band_capability_resp_msg_v01 bc{};
        ASSERT_TRUE(decode(c.ask(2, D, QMI_DMS_GET_BAND_CAPABILITY_REQ_V01), &bc));
        EXPECT_EQ(bc.band_capability, 0xf0fu);

        // Preference 9 (set up from the modems' masks 0x0C and 0x10): the
        // remote capabilities, the local radio interfaces after them.
        static dms_get_device_cap_resp_msg_v01 cap;
        ASSERT_TRUE(decode(c.ask(2, D, QMI_DMS_GET_DEVICE_CAP_REQ_V01), &cap));
        const auto& dc = cap.device_capabilities;
        EXPECT_EQ(std::vector<uint32_t>(dc.radio_if_list, dc.radio_if_list + std::min(dc.radio_if_list_len, 20u)),
                  (std::vector<uint32_t>{8, 4, 5}));

        // One modem offline: the pair is offline.
        r->console("qmi remote mode 3");
        dms_get_operating_mode_resp_msg_v01 om{};
        ASSERT_TRUE(decode(c.ask(2, D, QMI_DMS_GET_OPERATING_MODE_REQ_V01), &om));
        EXPECT_EQ(om.operating_mode, 3u);
        EXPECT_TRUE(c.indications(ms(100)).empty()) << "one answer each, nothing more";
    }
}

// The selection preference of both modems gives the SVLTE preference, which
// is saved, and the client sees the pair's mask.
TEST(RelayMerge, SelectionPreferenceOfBothModemsIsThePairs)
{
    // Set up as preference 8 (masks 0x01 and 0x12); then the modems change.
    auto r = start("SVLTE1", {"qmi local syssel mask 0x01", "qmi remote syssel mask 0x12"});
    ASSERT_NE(r, nullptr);
    client c = connect(*r);
    ASSERT_TRUE(c);
    auto N = static_cast<uint8_t>(c.open(3));
    ASSERT_GT(N, 0);
    EXPECT_EQ(r->prop("persist.radio.svlte_cfg"), "8");
    both_online(*r);
    r->console("qmi local syssel mask 0x0c");
    r->console("qmi remote syssel mask 0x10");
    static nas_get_system_selection_preference_resp_msg_v01 sp;
    ASSERT_TRUE(decode(c.ask(3, N, QMI_NAS_GET_SYSTEM_SELECTION_PREFERENCE_REQ_V01), &sp));
    EXPECT_EQ(sp.resp.result, 0u);
    EXPECT_EQ(sp.pref.mode_pref_valid, 1);
    EXPECT_EQ(sp.pref.mode_pref, 0x1C);
    EXPECT_TRUE(wait_for([&] { return r->prop("persist.radio.svlte_cfg") == "9"; }))
        << r->prop("persist.radio.svlte_cfg");
}

// Scans by user data: where both modems scan (SVLTE2A with preference 10,
// SGLTE with CS remote and PS local) their lists are joined, a network both
// found listed twice in SVLTE and once in SGLTE.
TEST(RelayMerge, ScansJoinBothListsDuplicatesKeptInSvlteOnly)
{
    const std::vector<std::string> scans = {"qmi local scan 460,00,2,4,0 460,01,2,5,0",
                                            "qmi remote scan 460,00,2,4,0 310,260,1,8,1"};
    struct network {
        uint16_t mcc, mnc;
        uint8_t rat, pcs;
    };
    struct row {
        const char* baseband;
        std::vector<std::string> console;
        std::vector<network> want;
    } rows[] = {
        {"SVLTE2A",
         {"qmi local syssel mask 0x0d", "qmi remote syssel mask 0x12"},
         {{460, 0, 4, 0}, {460, 1, 5, 0}, {460, 0, 4, 0}, {310, 260, 8, 1}}},
        {"SGLTE", {}, {{460, 0, 4, 0}, {460, 1, 5, 0}, {310, 260, 8, 1}}},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.baseband);
        std::vector<std::string> console = w.console;
        console.insert(console.end(), scans.begin(), scans.end());
        auto r = start(w.baseband, console);
        ASSERT_NE(r, nullptr);
        client c = connect(*r);
        ASSERT_TRUE(c);
        auto N = static_cast<uint8_t>(c.open(3));
        ASSERT_GT(N, 0);
        static nas_perform_network_scan_resp_msg_v01 sc;
        ASSERT_TRUE(decode(c.ask(3, N, QMI_NAS_PERFORM_NETWORK_SCAN_REQ_V01), &sc));
        ASSERT_EQ(sc.nas_3gpp_network_info_len, w.want.size());
        ASSERT_EQ(sc.nas_network_radio_access_technology_len, w.want.size());
        ASSERT_EQ(sc.mnc_includes_pcs_digit_len, w.want.size());
        for (size_t k = 0; k < w.want.size(); ++k) {
            EXPECT_EQ(sc.nas_3gpp_network_info[k].mobile_country_code, w.want[k].mcc) << k;
            EXPECT_EQ(sc.nas_3gpp_network_info[k].mobile_network_code, w.want[k].mnc) << k;
            EXPECT_EQ(sc.nas_network_radio_access_technology[k].mnc, w.want[k].mnc) << k;
            EXPECT_EQ(sc.nas_network_radio_access_technology[k].rat, w.want[k].rat) << k;
            EXPECT_EQ(sc.mnc_includes_pcs_digit[k].pcs_digit, w.want[k].pcs) << k;
        }
        auto got = r->modem_requests();
        EXPECT_TRUE(has(got, "local 3 0x0021"));
        EXPECT_TRUE(has(got, "remote 3 0x0021"));
    }
}

// Answers held on both modems and let go in reverse: each client's answer
// is made of its own transaction's answers only.
TEST(RelayMerge, HeldAndReversedAnswersMergeOnlyTheirTransaction)
{
    auto r = start("SVLTE1", {"qmi local sig cdma -81", "qmi remote sig lte -91", "qmi local hold 3 0x4f",
                              "qmi remote hold 3 0x4f"});
    ASSERT_NE(r, nullptr);
    client a = connect(*r), b = connect(*r);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    auto na = static_cast<uint8_t>(a.open(3)), nb = static_cast<uint8_t>(b.open(3));
    ASSERT_GT(na, 0);
    ASSERT_GT(nb, 0);
    ASSERT_TRUE(a.q->req(3, na, 0x0a01, QMI_NAS_GET_SIG_INFO_REQ_V01, {}));
    ASSERT_TRUE(wait_for([&] { return count(r->modem_requests(), "3 0x004f") == 2; }));
    // The second transaction's answers are made from a changed state.
    r->console("qmi local sig cdma -82");
    r->console("qmi remote sig lte -92");
    ASSERT_TRUE(b.q->req(3, nb, 0x0b01, QMI_NAS_GET_SIG_INFO_REQ_V01, {}));
    ASSERT_TRUE(wait_for([&] { return count(r->modem_requests(), "3 0x004f") == 4; }));
    r->console("qmi remote release reverse");
    r->console("qmi local release reverse");
    struct want {
        client* c;
        uint16_t txn;
        int cdma, lte;
    } wants[] = {{&a, 0x0a01, -81, -91}, {&b, 0x0b01, -82, -92}};
    for (const want& w : wants) {
        bytes f = w.c->q->read_frame(ms(5000));
        ASSERT_EQ(txn_of(f), w.txn);
        static nas_get_sig_info_resp_msg_v01 s;
        ASSERT_TRUE(decode(f, &s));
        EXPECT_EQ(s.cdma_sig_info.rssi, w.cdma) << w.txn;
        EXPECT_EQ(s.lte_sig_info.rssi, w.lte) << w.txn;
        EXPECT_TRUE(w.c->q->read_frame(ms(200)).empty()) << "one answer";
    }
}

nas_indication_register_req_msg_v01 nas_reg(bool sys_sel, bool sys_info)
{
    nas_indication_register_req_msg_v01 r{};
    r.reg_sys_sel_pref_valid = 1;
    r.reg_sys_sel_pref = sys_sel;
    r.sys_info_valid = 1;
    r.sys_info = sys_info;
    return r;
}

// SVLTE: a system-info report goes to the client that registered, only with
// the members of the modem that sent it; a selection report without the
// members the preference hides; a client that did not register hears
// nothing.
TEST(RelayMerge, SvlteReportsReachTheirOwnerFilteredByModem)
{
    auto r = start("SVLTE1");
    ASSERT_NE(r, nullptr);
    client a = connect(*r), b = connect(*r);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    auto na = static_cast<uint8_t>(a.open(3));
    ASSERT_GT(na, 0);
    ASSERT_GT(b.open(3), 0);
    bytes ans = a.ask(3, na, QMI_NAS_INDICATION_REGISTER_REQ_V01, encode(3, 0x03, nas_reg(true, true)));
    ASSERT_FALSE(ans.empty());
    r->console("qmi local sysinfo lte srv 2");
    r->console("qmi local sysinfo gsm srv 2 plmn 460 00");
    static nas_sys_info_ind_msg_v01 i;
    bytes f = a.wait_ind(QMI_NAS_SYS_INFO_IND_V01);
    ASSERT_TRUE(decode(f, &i)) << qmux_client::hex(f);
    EXPECT_EQ(i.lte_srv_status_info_valid + i.lte_sys_info_valid + i.lte_sys_info2_valid, 0) << "local LTE is dropped";
    f = a.wait_ind(QMI_NAS_SYS_INFO_IND_V01);
    ASSERT_TRUE(decode(f, &i));
    EXPECT_EQ(i.gsm_srv_status_info_valid, 1);
    EXPECT_EQ(plmn(i.gsm_sys_info.threegpp.network_id), "460 00");
    EXPECT_EQ(i.lte_srv_status_info_valid, 0);

    r->console("qmi remote sysinfo gsm srv 2");
    r->console("qmi remote sysinfo lte srv 2 plmn 310 260");
    f = a.wait_ind(QMI_NAS_SYS_INFO_IND_V01);
    ASSERT_TRUE(decode(f, &i));
    EXPECT_EQ(i.gsm_srv_status_info_valid + i.gsm_sys_info_valid + i.gsm_sys_info2_valid + i.gsm_sys_info3_valid, 0)
        << "remote GSM is dropped";
    f = a.wait_ind(QMI_NAS_SYS_INFO_IND_V01);
    ASSERT_TRUE(decode(f, &i));
    EXPECT_EQ(i.lte_srv_status_info.srv_status, 2u);
    EXPECT_EQ(plmn(i.lte_sys_info.threegpp.network_id), "310 260");
    EXPECT_EQ(i.gsm_sys_info_valid, 0);

    // Preference 9: the mode preference is hidden from either modem.
    r->console("qmi local syssel mask 0x04 domain 1");
    f = a.wait_ind(QMI_NAS_SYSTEM_SELECTION_PREFERENCE_IND_V01);
    static nas_system_selection_preference_ind_msg_v01 p;
    ASSERT_TRUE(decode(f, &p));
    EXPECT_EQ(p.mode_pref_valid, 0);
    EXPECT_EQ(p.srv_domain_pref_valid, 1);
    EXPECT_EQ(p.srv_domain_pref, 1u);
    EXPECT_TRUE(a.indications(ms(200)).empty()) << "one indication each";
    EXPECT_TRUE(b.indications(ms(50)).empty()) << "the client that did not register";
}

// SVLTE preference 9, both modems in low power: online goes to the local
// modem first and to the remote one only once the local one reports it is
// online; the client gets one answer.
TEST(RelayMerge, OnlineReachesTheRemoteModemAfterTheLocalReportsOnline)
{
    auto r = start("SVLTE2A", {"qmi local mode 1", "qmi remote mode 1"});
    ASSERT_NE(r, nullptr);
    client c = connect(*r);
    ASSERT_TRUE(c);
    auto D = static_cast<uint8_t>(c.open(2));
    ASSERT_GT(D, 0);
    ASSERT_EQ(r->prop("persist.radio.svlte_cfg"), "9");
    // The local modem answers but does not go online by itself.
    r->console("qmi local answer 2 0x2e");
    r->console("qmi log clear");
    dms_set_operating_mode_req_msg_v01 on{0};
    ASSERT_TRUE(c.q->req(2, D, 0x2e01, QMI_DMS_SET_OPERATING_MODE_REQ_V01, encode(2, 0x2E, on)));
    ASSERT_TRUE(wait_for([&] { return has(r->modem_requests(), "local 2 0x002e 01:00000000"); }));
    std::this_thread::sleep_for(ms(300));
    EXPECT_FALSE(has(r->modem_requests(), "remote 2 0x002e")) << "not before the local modem is online";
    EXPECT_TRUE(c.q->read_frame(ms(100)).empty()) << "not answered yet";
    r->console("qmi local mode 0");
    bytes f = c.q->read_frame(ms(5000));
    ASSERT_EQ(txn_of(f), 0x2e01) << qmux_client::hex(f);
    dms_set_operating_mode_resp_msg_v01 resp{};
    ASSERT_TRUE(decode(f, &resp));
    EXPECT_EQ(resp.resp.result, 0u);
    EXPECT_TRUE(has(r->modem_requests(), "remote 2 0x002e 01:00000000"));
    EXPECT_TRUE(c.q->read_frame(ms(300)).empty()) << "one answer";
}

// An emergency call on the local modem puts the remote one into low power;
// its end brings it back online. A CDMA emergency call ends through the
// emergency-callback exit instead.
TEST(RelayMerge, EmergencyCallsPutTheRemoteModemIntoLowPowerAndBack)
{
    auto r = start("SVLTE1");
    ASSERT_NE(r, nullptr);
    client c = connect(*r);
    ASSERT_TRUE(c);
    ASSERT_GT(c.open(9), 0);
    both_online(*r);
    auto lpm = [&] { return count(r->modem_requests(), "remote 2 0x002e 01:01000000"); };
    auto online = [&] { return count(r->modem_requests(), "remote 2 0x002e 01:00000000"); };
    r->console("qmi log clear");
    r->console("qmi local calls 1:1:9:1:2"); // GSM emergency call set up
    EXPECT_TRUE(wait_for([&] { return lpm() == 1; }));
    bytes f = c.wait_ind(QMI_VOICE_ALL_CALL_STATUS_IND_V02);
    static voice_all_call_status_ind_msg_v02 v;
    ASSERT_TRUE(decode(f, &v));
    ASSERT_EQ(v.call_info_len, 1u);
    EXPECT_EQ(v.call_info[0].call_type, 9u);
    r->console("qmi local calls 1:3:9:1:2"); // in conversation: counted only
    r->console("qmi local calls 1:9:9:1:2"); // ended
    EXPECT_TRUE(wait_for([&] { return online() == 1; }));
    EXPECT_EQ(lpm(), 1u);

    r->console("qmi log clear");
    r->console("qmi local calls 2:1:9:1:1"); // CDMA
    EXPECT_TRUE(wait_for([&] { return lpm() == 1; }));
    r->console("qmi local calls 2:9:9:1:1");
    std::this_thread::sleep_for(ms(300));
    EXPECT_EQ(online(), 0u) << "a CDMA call waits for the callback exit";
    r->console("qmi local ind 3 0x34 10:00"); // emergency mode off
    EXPECT_TRUE(wait_for([&] { return online() == 1; }));
    EXPECT_TRUE(r->wait_diag("Exit emergency callback mode"));
}

// WMS: an event report from the remote modem is marked as over IMS; with
// voice over IP on (SVLTE2A opens Voice on both modems), the transport-layer
// report switches Voice to the remote modem.
TEST(RelayMerge, WmsReportsAreMarkedAndSetTheVoipRoute)
{
    auto r = start("SVLTE2A", {}, {{"persist.radio.voip_enabled", "1"}});
    ASSERT_NE(r, nullptr);
    client c = connect(*r);
    ASSERT_TRUE(c);
    ASSERT_GT(c.open(5), 0);
    auto V = static_cast<uint8_t>(c.open(9));
    ASSERT_GT(V, 0);
    static wms_event_report_ind_msg_v01 e;
    r->console("qmi remote ind 5 0x01 12:01000000");
    ASSERT_TRUE(decode(c.wait_ind(QMI_WMS_EVENT_REPORT_IND_V01), &e));
    EXPECT_EQ(e.message_mode_valid, 1);
    EXPECT_EQ(e.sms_on_ims_valid, 1);
    EXPECT_EQ(e.sms_on_ims, 1);
    r->console("qmi local ind 5 0x01 12:01000000");
    ASSERT_TRUE(decode(c.wait_ind(QMI_WMS_EVENT_REPORT_IND_V01), &e));
    EXPECT_EQ(e.sms_on_ims_valid, 0) << "from the local modem as it came";

    r->console("qmi log clear");
    ASSERT_FALSE(c.ask(9, V, 0x20).empty());
    EXPECT_TRUE(has(r->modem_requests(), "local 9 0x0020"));
    r->console("qmi local ind 5 0x49 01:01");
    ASSERT_FALSE(c.wait_ind(QMI_WMS_TRANSPORT_LAYER_INFO_IND_V01).empty());
    r->console("qmi log clear");
    ASSERT_FALSE(c.ask(9, V, 0x20).empty());
    EXPECT_TRUE(has(r->modem_requests(), "remote 9 0x0020")) << "voice over IP goes to the remote modem";
}

// SGLTE with CS and PS local: WMS registration flags and readiness of both
// modems (both asked once both have their transport registered), band
// capability ORed; the readiness reports combined.
TEST(RelayMerge, SgltePairsWmsFlagsReadinessAndBands)
{
    auto r = start_sglte_local({"qmi local wms reg 1 1 - - 1", "qmi remote wms reg 0 1 1 - -", "qmi local bands 0x3",
                             "qmi remote bands 0x30"});
    ASSERT_NE(r, nullptr);
    client c = connect(*r);
    ASSERT_TRUE(c);
    auto W = static_cast<uint8_t>(c.open(5)), D = static_cast<uint8_t>(c.open(2));
    ASSERT_GT(W, 0);
    ASSERT_GT(D, 0);
    wms_get_indication_register_resp_msg_v01 reg{};
    ASSERT_TRUE(decode(c.ask(5, W, QMI_WMS_GET_INDICATION_REGISTER_REQ_V01), &reg));
    EXPECT_EQ(std::vector<int>({reg.reg_transport_layer_info_events_valid, reg.reg_transport_layer_info_events,
                                reg.reg_transport_nw_reg_info_events_valid, reg.reg_transport_nw_reg_info_events,
                                reg.reg_call_status_info_events_valid, reg.reg_call_status_info_events,
                                reg.reg_service_ready_events_valid, reg.reg_broadcast_config_events_valid,
                                reg.reg_broadcast_config_events}),
              std::vector<int>({1, 1, 1, 1, 1, 1, 0, 1, 1}));
    dms_get_band_capability_resp_msg_v01 bc{};
    ASSERT_TRUE(decode(c.ask(2, D, QMI_DMS_GET_BAND_CAPABILITY_REQ_V01), &bc));
    EXPECT_EQ(bc.band_capability, 0x33u);

    // Readiness 1 and 2: reported combined, then both asked and combined.
    r->console("qmi local wms ready 1");
    wms_service_ready_ind_msg_v01 ri{};
    ASSERT_TRUE(decode(c.wait_ind(QMI_WMS_SERVICE_READY_IND_V01), &ri));
    EXPECT_EQ(ri.ready_status, 1u);
    r->console("qmi remote wms ready 2");
    ASSERT_TRUE(decode(c.wait_ind(QMI_WMS_SERVICE_READY_IND_V01), &ri));
    EXPECT_EQ(ri.ready_status, 3u);
    r->console("qmi log clear");
    wms_get_service_ready_status_resp_msg_v01 rs{};
    ASSERT_TRUE(decode(c.ask(5, W, QMI_WMS_GET_SERVICE_READY_STATUS_REQ_V01), &rs));
    EXPECT_EQ(rs.ready_status_valid, 1);
    EXPECT_EQ(rs.ready_status, 3u);
    auto got = r->modem_requests();
    EXPECT_TRUE(has(got, "local 5 0x005c"));
    EXPECT_TRUE(has(got, "remote 5 0x005c"));
}

} // namespace

namespace {

// Which SGLTE events the Diag record shows queued, in order, from line
// `from` on ("NAME (ID)").
std::vector<std::string> sglte_events(station::relay& r, size_t from = 0)
{
    std::vector<std::string> out;
    auto d = r.diag();
    for (size_t i = from; i < d.size(); ++i) {
        size_t at = d[i].find("Queueing event SGLTE_SM_EVENT_");
        if (at != std::string::npos)
            out.push_back(d[i].substr(at + 30));
    }
    return out;
}

bool has_all(const std::vector<std::string>& got, const std::vector<std::string>& want)
{
    return std::all_of(want.begin(), want.end(), [&](const std::string& w) { return has(got, w); });
}

// SGLTE with CS and PS local: the modems' system-info and call reports
// raise the machine's events, which the Diag record shows queued.
TEST(RelayMerge, SglteReportsRaiseTheirEvents)
{
    auto r = start_sglte_local();
    ASSERT_NE(r, nullptr);
    client c = connect(*r);
    ASSERT_TRUE(c);
    ASSERT_GT(c.open(9), 0);
    ASSERT_GT(c.open(3), 0); // the relay's own NAS handles follow the system info
    struct step {
        const char* line;
        std::vector<std::string> events;
    } steps[] = {
        {"qmi local sysinfo gsm srv 2 plmn 460 00 domain 3",
         {"UNRESTRICTED_ACTIVE_ON_LOCAL (19)", "FULL_SVC_ON_LOCAL (11)"}},
        {"qmi local sysinfo gsm srv 0", {"NO_SVC_ON_LOCAL (13)"}},
        {"qmi local syssel restriction 1", {"CAMP_ONLY_ACTIVE_ON_LOCAL (18)"}},
        {"qmi local sysinfo lte srv 1 domain 2", {"CAMP_ONLY_SVC_ON_LOCAL (12)"}},
        // The remote modem's GSM and LTE are not its to report while CS and
        // PS are local; TD-SCDMA is.
        {"qmi remote sysinfo gsm srv 2 domain 3", {"NO_SVC_ON_REMOTE (16)"}},
        {"qmi remote sysinfo tdscdma srv 2", {"FULL_SVC_ON_REMOTE (14)"}},
        {"qmi local calls 1:3:0:1:2", {"VOICE_CALL_ACTIVE_NO_DTM (23)"}},
        {"qmi local calls", {"NO_VOICE_CALL (24)"}},
    };
    for (const step& s : steps) {
        size_t from = r->diag().size();
        r->console(s.line);
        EXPECT_TRUE(wait_for([&] { return has_all(sglte_events(*r, from), s.events); }))
            << s.line << ": " << ::testing::PrintToString(sglte_events(*r, from));
    }
    // DTM known: a call no longer raises the no-DTM event.
    r->console("qmi local sysinfo gsm srv 2 dtm 1");
    ASSERT_TRUE(r->wait_diag("DTM Supported: 1"));
    size_t from = r->diag().size();
    r->console("qmi local calls 2:3:0:1:2");
    ASSERT_FALSE(c.wait_ind(QMI_VOICE_ALL_CALL_STATUS_IND_V02).empty());
    EXPECT_FALSE(has(sglte_events(*r, from), "NO_DTM"));
}

// SGLTE with CS local: the local device capabilities, the pair's operating
// mode; the operator name's NITZ from the local modem.
TEST(RelayMerge, SgltePairsDeviceAndOperatingModeAndPassesTheNitzName)
{
    auto r = start_sglte_local({"qmi local caps 4 5", "qmi remote caps 9", "qmi local opname nitz Home Net"});
    ASSERT_NE(r, nullptr);
    client c = connect(*r);
    ASSERT_TRUE(c);
    auto D = static_cast<uint8_t>(c.open(2)), N = static_cast<uint8_t>(c.open(3));
    ASSERT_GT(D, 0);
    ASSERT_GT(N, 0);
    r->console("qmi log clear");
    static dms_get_device_cap_resp_msg_v01 cap;
    ASSERT_TRUE(decode(c.ask(2, D, QMI_DMS_GET_DEVICE_CAP_REQ_V01), &cap));
    const auto& dc = cap.device_capabilities;
    EXPECT_EQ(std::vector<uint32_t>(dc.radio_if_list, dc.radio_if_list + std::min(dc.radio_if_list_len, 20u)),
              (std::vector<uint32_t>{4, 5}));
    auto got = r->modem_requests();
    EXPECT_TRUE(has(got, "local 2 0x0020"));
    EXPECT_TRUE(has(got, "remote 2 0x0020"));
    // Both online: online; the local one off: off.
    r->console("qmi local mode 0");
    r->console("qmi remote mode 0");
    dms_get_operating_mode_resp_msg_v01 om{};
    ASSERT_TRUE(decode(c.ask(2, D, QMI_DMS_GET_OPERATING_MODE_REQ_V01), &om));
    EXPECT_EQ(om.operating_mode, 0u);
    r->console("qmi local mode 5");
    ASSERT_TRUE(decode(c.ask(2, D, QMI_DMS_GET_OPERATING_MODE_REQ_V01), &om));
    EXPECT_EQ(om.operating_mode, 5u);

    static nas_get_operator_name_data_resp_msg_v01 op;
    ASSERT_TRUE(decode(c.ask(3, N, QMI_NAS_GET_OPERATOR_NAME_DATA_REQ_V01), &op));
    EXPECT_EQ(op.nitz_information_valid, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(op.nitz_information.long_name),
                          op.nitz_information.long_name_len),
              "Home Net");
}

} // namespace
