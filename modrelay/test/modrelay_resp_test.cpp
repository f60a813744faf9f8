// The response processing with decoded answers fed in directly: the
// caches, the consolidated answers, the preferences they give, and the
// mask converters.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "emu/test/emu_fixture.h"
#include "modrelay/modrelay.h"
#include "modrelay/modrelay_calls.h"
#include "modrelay/modrelay_resp.h"
#include "modrelay/modrelay_sglte.h"
#include "modrelay/modrelay_sm.h"
#include "os/os.h"
#include "qmi/qmi_idl_lib.h"

namespace {

// The tests write this global state directly and read it back. SetUp resets the caches and the
// fields it names, but not sglte_sm, so a test that sets another field has to put it back itself.
auto& info = modrelay_internal_info;

// modrelay_log_hook takes a plain function, so the lines it gathers live at namespace scope. The
// lock lets a line arrive from another thread while logged() counts.
std::mutex g_log_mu;
std::vector<std::string> g_log;
void on_log(int, const char* line)
{
    std::lock_guard<std::mutex> g(g_log_mu);
    g_log.push_back(line);
}
// Counts the lines that contain the text, not its occurrences, and counts from SetUp on. A check
// after a loop therefore gives the total over the rows. Patterns such as "= 0x5," keep the comma
// so that a longer value like 0x5F does not match.
int logged(const std::string& part)
{
    std::lock_guard<std::mutex> g(g_log_mu);
    return static_cast<int>(std::count_if(g_log.begin(), g_log.end(),
                                          [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

std::string prop(const char* key)
{
    char v[OS_PROP_VALUE_MAX] = {};
    os_property_get(key, v, "");
    return v;
}

// One transaction's answers fed one after the other, as its completions
// would; `merged` holds the last consolidated answer.
struct txn {
    // This pair names the message the client sent, while feed() names the message a modem
    // answered. They differ when one request needs other queries first: a 3/0x34 transaction is
    // also fed 2/0x2D answers.
    int service, msg_id; // the client's
    uint8_t udv = 0;
    uint32_t ud = 0;
    // Carried from one feed to the next, so the merge on the last answer can use the earlier ones.
    // The destructor releases it.
    modrelay_resp_copies own{};
    // A copy of the consolidated answer. A feed that yields none leaves the earlier copy in place,
    // so an empty vector means that no feed of this transaction produced one.
    std::vector<uint8_t> merged;
    bool keep = false;

    txn(int svc, int msg, uint8_t valid = 0, uint32_t data = 0) : service(svc), msg_id(msg), udv(valid), ud(data) {}
    ~txn() { modrelay_resp_copies_free(&own); }
    // Passes one decoded answer with the transaction's user data and returns the result code
    // unchanged. The consolidated buffer is the caller's to free: it is copied into merged and
    // released here, which leaves only the transaction's own copies in the allocation count.
    template <typename T>
    int feed(int modem, int svc, int msg, const T& r, bool complete)
    {
        modrelay_resp_in in{modem, svc, msg, &r, sizeof r, complete, udv, ud, service, msg_id};
        modrelay_resp_out out{};
        int rc = modrelay_process_response(in, &own, &out);
        if (out.merged) {
            auto* b = static_cast<const uint8_t*>(out.merged);
            merged.assign(b, b + out.merged_len);
            keep = out.keep;
            modrelay_free(&out.merged);
        }
        return rc;
    }
    // The client's own message, answered by both modems, local first.
    template <typename T>
    int both(const T& l, const T& r)
    {
        // Only the remote answer is marked complete. A nonzero result for the local one is
        // returned at once and the remote one is never fed, so a test that means to fail the
        // second answer needs a good first one.
        int rc = feed(MODRELAY_LOCAL, service, msg_id, l, false);
        return rc ? rc : feed(MODRELAY_REMOTE, service, msg_id, r, true);
    }
    template <typename T>
    T got() const
    {
        // The size check catches a consolidated answer built for another message type. It does not
        // stop the test, so the copy is bounded by the shorter of the two sizes and the rest of v
        // stays zero.
        T v{};
        EXPECT_EQ(merged.size(), sizeof(T));
        std::memcpy(&v, merged.data(), std::min(merged.size(), sizeof v));
        return v;
    }
};

struct Resp : EmuPhone {
    void SetUp() override
    {
        EmuPhone::SetUp();
        // The state is global and outlives a test, so each test starts from a newly initialised
        // mutex and zeroed caches.
        pthread_mutex_init(&info.cache_mutex, nullptr);
        // The consolidated failures are of the client's message.
        modrelay_svc_obj[2] = dms_get_service_object_internal_v01(1, 35, 6);
        // The index is the service number the tests pass to txn and feed: 2 is DMS, 3 is NAS and 5
        // is WMS.
        modrelay_svc_obj[3] = nas_get_service_object_internal_v01(1, 105, 6);
        modrelay_svc_obj[5] = wms_get_service_object_internal_v01(1, 18, 6);
        std::memset(info.cache, 0, sizeof info.cache);
        info.cs_active_modem = info.ps_active_modem = 0;
        // Both preferences start at 9, a value the converters know. A test that expects 9 as its
        // result sets another value first, or it could not tell an update from no change.
        info.svlte_mode_pref = 9;
        info.sglte_user_mode_pref = 9;
        info.oprt_mode = 0;
        info.wms_ready[0] = info.wms_ready[1] = 0;
        // Tests of the other configurations overwrite this, and TearDown puts MODRELAY_CFG_MSM
        // back.
        modrelay_cfg = MODRELAY_CFG_SVLTE1;
        {
            std::lock_guard<std::mutex> g(g_log_mu);
            g_log.clear();
        }
        modrelay_log_hook = on_log;
        // Read last, so that what the setup itself allocates is not counted against a transaction.
        alloc0 = modrelay_alloc_count();
    }
    void TearDown() override
    {
        // The hook is removed before the phone goes down, so lines logged during the teardown are
        // not gathered.
        modrelay_log_hook = nullptr;
        modrelay_cfg = MODRELAY_CFG_MSM;
        EmuPhone::TearDown();
    }
    int alloc0 = 0;
};

// ---- converters -------------------------------------------------------------------

TEST_F(Resp, MaskConvertersBothWays)
{
    // A joined mask has its own preference: 0x01 gives 5, 0x02 gives 6 and the two together, 0x03,
    // give 4. Only 0x0C is listed with two acquisition orders: order 2 gives 0 and order 0 gives
    // 3. A combination without a preference, such as 0x05, gives -1.
    struct { uint32_t mask, acq; int pref; } to_pref[] = {
        {0x01, 0, 5}, {0x02, 0, 6}, {0x03, 0, 4}, {0x04, 0, 1}, {0x08, 0, 2},  {0x0C, 2, 0}, {0x0C, 0, 3},
        {0x0F, 0, 7}, {0x10, 0, 11}, {0x13, 0, 8}, {0x1C, 0, 9}, {0x1F, 0, 10}, {0x20, 0, 12}, {0x05, 0, -1},
        {0x00, 0, -1}, {0x3F, 0, -1},
    };
    for (const auto& w : to_pref)
        EXPECT_EQ(modrelay_nas_mask_to_user_mode_pref(w.mask, w.acq), w.pref) << std::hex << w.mask;
    EXPECT_EQ(logged("Unsupported QMI NAS mode_pref mask  = 0x5,"), 1);

    // The way back loses the acquisition order, since preferences 0 and 3 both give 0x0C. A value
    // outside 0 to 12 gives an empty mask, not an error code.
    struct { int pref; uint32_t mask; } to_mask[] = {
        {0, 0x0C}, {1, 0x04}, {2, 0x08}, {3, 0x0C}, {4, 0x03}, {5, 0x01}, {6, 0x02}, {7, 0x0F},
        {8, 0x13}, {9, 0x1C}, {10, 0x1F}, {11, 0x10}, {12, 0x20}, {13, 0}, {-1, 0},
    };
    for (const auto& w : to_mask)
        EXPECT_EQ(modrelay_user_mode_pref_to_ril_nas_mask(w.pref), w.mask) << w.pref;
    EXPECT_EQ(logged("Unsupported QMI NAS mode_pref = 13,"), 1);
}

// The answer depends on the configuration, the transaction's service, the answering service and
// the message together. The first and last rows differ only in the transaction's service: NAS 0x4D
// is processed within a NAS transaction but not within a DMS one. Likewise 2/0x2E counts in SGLTE2
// and not in SVLTE1.
TEST_F(Resp, ProcessingRunsOnlyInTheDualModemRows)
{
    struct { modrelay_cfg_type cfg; int txn, svc, msg; bool has; } rows[] = {
        {MODRELAY_CFG_SVLTE1, 3, 3, 0x4D, true},   {MODRELAY_CFG_SVLTE2A, 3, 2, 0x2D, true},
        {MODRELAY_CFG_SVLTE1, 2, 2, 0x45, true},   {MODRELAY_CFG_SVLTE1, 2, 2, 0x2E, false},
        {MODRELAY_CFG_SVLTE1, 5, 5, 0x5C, false},  {MODRELAY_CFG_SGLTE, 5, 5, 0x5C, true},
        {MODRELAY_CFG_SGLTE2, 2, 2, 0x2E, true},   {MODRELAY_CFG_SGLTE, 3, 3, 0x34, true},
        {MODRELAY_CFG_MSM, 3, 3, 0x4D, false},     {MODRELAY_CFG_CSFB, 2, 2, 0x2D, false},
        {MODRELAY_CFG_APQ, 3, 3, 0x34, false},     {MODRELAY_CFG_SVLTE1, 3, 3, 0x44, false},
        {MODRELAY_CFG_SVLTE1, 2, 3, 0x4D, false},
    };
    for (const auto& w : rows) {
        modrelay_cfg = w.cfg;
        EXPECT_EQ(modrelay_resp_has_processing(w.txn, w.svc, w.msg), w.has)
            << w.cfg << " " << w.txn << " " << w.svc << " " << std::hex << w.msg;
    }
}

// ---- system information -----------------------------------------------------------

using sys_info = nas_get_sys_info_resp_msg_v01;

// Builds a successful answer that reports the named technologies. Except for TD-SCDMA, the status
// value is also written into one field of the system information (sid, color_code, lac or tac), so
// a test can tell from the number which modem both blocks came from.
sys_info with_status(std::initializer_list<std::pair<const char*, uint32_t>> rats)
{
    sys_info s{};
    for (auto [rat, v] : rats) {
        std::string r = rat;
        if (r == "cdma") {
            s.info.cdma_srv_status_info_valid = s.info.cdma_sys_info_valid = 1;
            s.info.cdma_srv_status_info.srv_status = v;
            s.info.cdma_sys_info.sid = static_cast<uint16_t>(v);
        } else if (r == "hdr") {
            s.info.hdr_srv_status_info_valid = s.info.hdr_sys_info_valid = 1;
            s.info.hdr_srv_status_info.srv_status = v;
            s.info.hdr_sys_info.color_code = static_cast<uint8_t>(v);
        } else if (r == "gsm") {
            // GSM has a third block with its own valid flag. It is set here so that the tests can
            // check that it is kept or dropped along with the other two.
            s.info.gsm_srv_status_info_valid = s.info.gsm_sys_info_valid = s.info.gsm_sys_info3_valid = 1;
            s.info.gsm_srv_status_info.srv_status = v;
            s.info.gsm_sys_info.threegpp.lac = static_cast<uint16_t>(v);
        } else if (r == "lte") {
            s.info.lte_srv_status_info_valid = s.info.lte_sys_info_valid = 1;
            s.info.lte_srv_status_info.srv_status = v;
            s.info.lte_sys_info.tac = static_cast<uint16_t>(v);
        } else if (r == "tdscdma") {
            s.info.tdscdma_srv_status_info_valid = s.info.tdscdma_sys_info_valid = 1;
            s.info.tdscdma_srv_status_info.srv_status = v;
        }
    }
    return s;
}

// The two modems send different values for the technologies both report: GSM is 2 from the local
// and 1 from the remote, HDR and LTE are 1 from the local and 2 from the remote. Every 2 in the
// merged answer thus shows that the right side was taken.
TEST_F(Resp, SvlteSystemInfoTakesEachTechnologyFromItsModem)
{
    txn t(3, 0x4D, 0, 2);
    // The local modem reports HDR and LTE too, the remote modem GSM: those
    // are not theirs to report.
    ASSERT_EQ(t.both(with_status({{"cdma", 2}, {"gsm", 2}, {"hdr", 1}, {"lte", 1}}),
                     with_status({{"hdr", 2}, {"lte", 2}, {"gsm", 1}})),
              0);
    auto m = t.got<sys_info>();
    EXPECT_EQ(m.info.cdma_srv_status_info_valid, 1);
    EXPECT_EQ(m.info.cdma_sys_info.sid, 2);
    EXPECT_EQ(m.info.gsm_srv_status_info.srv_status, 2u);
    EXPECT_EQ(m.info.gsm_sys_info.threegpp.lac, 2) << "the remote GSM is dropped";
    EXPECT_EQ(m.info.hdr_srv_status_info.srv_status, 2u);
    EXPECT_EQ(m.info.hdr_sys_info.color_code, 2) << "the local HDR is dropped";
    EXPECT_EQ(m.info.lte_srv_status_info.srv_status, 2u);
    EXPECT_EQ(m.info.lte_sys_info.tac, 2);
    EXPECT_EQ(m.info.gsm_sys_info3_valid, 1) << "taken from the local modem";
    EXPECT_EQ(info.cache[0].nas_sys_info.info.lte_srv_status_info_valid, 0) << "the cache holds the filtered copy";
    // The remote answer did set this flag, so zero here means that the filter removed the block
    // before caching.
    EXPECT_EQ(info.cache[1].nas_sys_info.info.gsm_sys_info3_valid, 0);
    // The local modem sent HDR status 1. The logged 0 shows that the filter clears the value as
    // well as its valid flag, and that the line is written after filtering.
    EXPECT_EQ(logged("Local modem HDR srv status 0"), 1);
    EXPECT_EQ(logged("Remote modem LTE srv status 2"), 1);
    EXPECT_EQ(logged("Consolidated CDMA srv status 2"), 1);
    EXPECT_EQ(logged("Consolidated TDSCDMA"), 0) << "SVLTE has no TD-SCDMA lines";
    // Counted while t is still alive. The merged buffer was already freed in feed(), so what
    // remains is one copy for each modem.
    EXPECT_EQ(modrelay_alloc_count(), alloc0 + 2) << "the transaction's two copies";
}

TEST_F(Resp, SystemInfoFailuresAndNullAnswers)
{
    sys_info bad{};
    bad.resp = {1, 37};
    txn t(3, 0x4D);
    EXPECT_EQ(t.feed(MODRELAY_LOCAL, 3, 0x4D, bad, false), 1);
    // The remote cache is filled first, so that clearing it by a null answer can be seen.
    info.cache[1].nas_sys_info = with_status({{"lte", 2}});
    // Built by hand because feed() takes a reference and cannot pass a null answer.
    modrelay_resp_in in{MODRELAY_REMOTE, 3, 0x4D, nullptr, 0, false, 0, 0, 3, 0x4D};
    modrelay_resp_out out{};
    EXPECT_EQ(modrelay_process_response(in, &t.own, &out), 0) << "not the last answer";
    EXPECT_EQ(info.cache[1].nas_sys_info.info.lte_srv_status_info_valid, 0) << "cleared";
    // The same null answer is now the last one. That turns the result from 0 into -1, and no
    // consolidated answer is made.
    in.complete = true;
    EXPECT_EQ(modrelay_process_response(in, &t.own, &out), -1);
    EXPECT_EQ(logged("Response is NULL for srvc_id = 3, msg_id = 0x4d"), 1);
    EXPECT_EQ(out.merged, nullptr);
}

// GSM comes from the remote modem as soon as CS or PS is active there. The other technologies move
// only when both are. With CS 1 and PS 0, the remote copy keeps GSM alone and the local copy keeps
// everything but GSM, so no technology is taken from two modems.
TEST_F(Resp, SglteSystemInfoFollowsCsAndPs)
{
    modrelay_cfg = MODRELAY_CFG_SGLTE;
    struct row {
        int cs, ps;
        bool remote_gsm, remote_other, local_gsm, local_other; // what each modem's copy keeps
    } rows[] = {
        {0, 0, false, false, true, true},
        {1, 0, true, false, false, true},
        {0, 1, true, false, false, true},
        {1, 1, true, true, false, false},
    };
    for (const auto& w : rows) {
        info.cs_active_modem = w.cs;
        info.ps_active_modem = w.ps;
        txn t(3, 0x4D);
        // Both modems send the same full answer, so whatever a cached copy lacks was removed by
        // the filter. The LTE registration domain is set separately because with_status does not
        // fill it.
        auto all = with_status({{"cdma", 2}, {"gsm", 2}, {"lte", 2}, {"tdscdma", 2}});
        all.info.lte_reg_domain_valid = 1;
        ASSERT_EQ(t.both(all, all), 0);
        const nas_sys_info_v01& l = info.cache[0].nas_sys_info.info;
        const nas_sys_info_v01& r = info.cache[1].nas_sys_info.info;
        std::string at = "cs " + std::to_string(w.cs) + " ps " + std::to_string(w.ps);
        EXPECT_EQ(r.gsm_srv_status_info_valid && r.gsm_sys_info_valid && r.gsm_sys_info3_valid, w.remote_gsm) << at;
        EXPECT_EQ(r.lte_sys_info_valid && r.cdma_srv_status_info_valid && r.tdscdma_sys_info_valid &&
                      r.lte_reg_domain_valid,
                  w.remote_other)
            << at;
        EXPECT_EQ(l.gsm_srv_status_info_valid && l.gsm_sys_info_valid && l.gsm_sys_info3_valid, w.local_gsm) << at;
        EXPECT_EQ(l.lte_sys_info_valid && l.cdma_srv_status_info_valid && l.tdscdma_sys_info_valid &&
                      l.lte_reg_domain_valid,
                  w.local_other)
            << at;
        auto m = t.got<sys_info>();
        EXPECT_EQ(m.info.tdscdma_srv_status_info_valid, w.local_other || w.remote_other) << at;
        EXPECT_EQ(m.info.gsm_srv_status_info_valid, 1) << at;
    }
    // One line for each of the four rows, as the merged answer carries TD-SCDMA whichever modem it
    // came from.
    EXPECT_EQ(logged("Consolidated TDSCDMA srv status 2"), 4);
}

// ---- signal, error rate, RF bands, operator name --------------------------------------

TEST_F(Resp, SignalAndErrorRateFillWhatTheLocalModemLacks)
{
    // The four technologies cover the four cases: CDMA is local only, LTE comes from both, HDR is
    // remote only and GSM comes from neither. The two LTE values differ, -90 and -100, to show
    // whose is kept.
    nas_get_sig_info_resp_msg_v01 ls{}, rs{};
    ls.cdma_sig_info_valid = 1;
    ls.cdma_sig_info.rssi = -70;
    ls.lte_sig_info_valid = 1;
    ls.lte_sig_info.rsrp = -90;
    rs.lte_sig_info_valid = 1;
    rs.lte_sig_info.rsrp = -100;
    rs.hdr_sig_info_valid = 1;
    rs.hdr_sig_info.rssi = -80;
    txn sig(3, 0x4F);
    ASSERT_EQ(sig.both(ls, rs), 0);
    auto m = sig.got<nas_get_sig_info_resp_msg_v01>();
    EXPECT_EQ(m.cdma_sig_info.rssi, -70);
    EXPECT_EQ(m.lte_sig_info.rsrp, -90) << "the local one stays";
    EXPECT_EQ(m.hdr_sig_info_valid, 1);
    EXPECT_EQ(m.hdr_sig_info.rssi, -80);
    EXPECT_EQ(m.gsm_sig_info_valid, 0);
    EXPECT_EQ(logged("Remote modem HDR sig reported"), 1);
    EXPECT_EQ(logged("Consolidated LTE sig reported"), 1);
    EXPECT_EQ(logged("Consolidated GSM sig reported"), 0);

    nas_get_err_rate_resp_msg_v01 le{}, re{};
    le.gsm_bit_err_rate_valid = 1;
    le.gsm_bit_err_rate = 3;
    re.hdr_packet_err_rate_valid = 1;
    re.hdr_packet_err_rate = 7;
    re.gsm_bit_err_rate_valid = 1;
    re.gsm_bit_err_rate = 9;
    txn err(3, 0x52);
    ASSERT_EQ(err.both(le, re), 0);
    auto e = err.got<nas_get_err_rate_resp_msg_v01>();
    EXPECT_EQ(e.gsm_bit_err_rate, 3);
    EXPECT_EQ(e.hdr_packet_err_rate_valid, 1);
    EXPECT_EQ(e.hdr_packet_err_rate, 7);

    nas_get_sig_info_resp_msg_v01 failed{};
    failed.resp = {1, 74};
    txn bad(3, 0x4F);
    EXPECT_EQ(bad.both(ls, failed), 1);
    EXPECT_TRUE(bad.merged.empty());
    // The -80 was cached by the first signal transaction above. The failed answer carries 0 in
    // this field, so it would show here if it had been stored.
    EXPECT_EQ(info.cache[1].nas_sig_info.hdr_sig_info.rssi, -80) << "a failed answer leaves the cache";
}

// Local entries are numbered from 100 and remote ones from 200, so each merged entry tells its
// origin. With 10 and 10, the answer holds 100 to 109 and then 200 to 205, and the last four
// remote entries find no room.
TEST_F(Resp, RfBandsTakeTheLocalFirstUpToSixteen)
{
    struct row {
        uint32_t l, r, want;
    } rows[] = {{10, 10, 16}, {3, 4, 7}, {16, 2, 16}, {0, 5, 5}};
    for (const auto& w : rows) {
        nas_get_rf_band_info_resp_msg_v01 l{}, r{};
        l.rf_band_info_list_len = w.l;
        r.rf_band_info_list_len = w.r;
        // All sixteen entries are filled whatever the length says. A merge that copied past a
        // list's length would bring in a wrong number instead of a zero.
        for (uint32_t i = 0; i < 16; ++i) {
            l.rf_band_info_list[i] = {4, static_cast<uint16_t>(100 + i), 1};
            r.rf_band_info_list[i] = {8, static_cast<uint16_t>(200 + i), 2};
        }
        txn t(3, 0x31);
        ASSERT_EQ(t.both(l, r), 0);
        auto m = t.got<nas_get_rf_band_info_resp_msg_v01>();
        ASSERT_EQ(m.rf_band_info_list_len, w.want) << w.l << "+" << w.r;
        for (uint32_t i = 0; i < w.want; ++i) {
            bool local = i < w.l;
            // The remote list starts again at its own first entry after the local ones: with 10
            // local entries, position 12 holds 202.
            EXPECT_EQ(m.rf_band_info_list[i].active_band, local ? 100 + i : 200 + i - w.l) << w.l << "+" << w.r;
        }
    }
}

TEST_F(Resp, OperatorNameTakesTheRemoteNitzOnlyWhenBothAsked)
{
    nas_get_operator_name_data_resp_msg_v01 l{}, r{};
    r.nitz_information_valid = 1;
    r.nitz_information.long_name_len = 3;
    std::memcpy(r.nitz_information.long_name, "Far", 3);
    // The remote answer has a NITZ name in each row, so only the user data decides: 0 leaves the
    // name out, 1 and 3 take it.
    struct row {
        uint32_t ud;
        bool nitz;
    } rows[] = {{0, false}, {1, true}, {3, true}};
    for (const auto& w : rows) {
        txn t(3, 0x39, 1, w.ud);
        ASSERT_EQ(t.both(l, r), 0);
        auto m = t.got<nas_get_operator_name_data_resp_msg_v01>();
        EXPECT_EQ(m.nitz_information_valid, w.nitz) << w.ud;
        EXPECT_EQ(m.nitz_information.long_name_len, w.nitz ? 3u : 0u) << w.ud;
    }
    // A local NITZ name stays.
    l.nitz_information_valid = 1;
    // The lengths tell the two names apart, 4 for the local one and 3 for the remote one, so no
    // text is needed here.
    l.nitz_information.long_name_len = 4;
    txn t(3, 0x39, 1, 3);
    ASSERT_EQ(t.both(l, r), 0);
    EXPECT_EQ(t.got<nas_get_operator_name_data_resp_msg_v01>().nitz_information.long_name_len, 4u);
}

// ---- network scan ---------------------------------------------------------------------

using scan_resp = nas_perform_network_scan_resp_msg_v01;

struct net {
    uint16_t mcc, mnc;
    uint8_t status, rat, pcs;
};
// Fills three lists in step, one entry in each for every network. With no networks the lists are
// valid but empty, which is not the same as a default scan_resp, whose lists are marked as absent.
scan_resp scan_of(std::initializer_list<net> nets)
{
    scan_resp s{};
    s.nas_3gpp_network_info_valid = s.nas_network_radio_access_technology_valid = s.mnc_includes_pcs_digit_valid = 1;
    for (const net& n : nets) {
        uint32_t i = s.nas_3gpp_network_info_len++;
        s.nas_3gpp_network_info[i] = {n.mcc, n.mnc, n.status, {}};
        s.nas_network_radio_access_technology[s.nas_network_radio_access_technology_len++] = {n.mcc, n.mnc, n.rat};
        s.mnc_includes_pcs_digit[s.mnc_includes_pcs_digit_len++] = {n.mcc, n.mnc, n.pcs};
    }
    return s;
}

// "mcc/mnc:rat" for each network, with the three lists checked parallel.
std::string nets_of(const scan_resp& s)
{
    // The checks matter as much as the string: a merge that skips or adds an entry in only one
    // list breaks the match by index. ScanMergeEdges also calls this for the checks alone.
    std::string out;
    EXPECT_EQ(s.nas_network_radio_access_technology_len, s.nas_3gpp_network_info_len);
    EXPECT_EQ(s.mnc_includes_pcs_digit_len, s.nas_3gpp_network_info_len);
    for (uint32_t i = 0; i < s.nas_3gpp_network_info_len; ++i) {
        EXPECT_EQ(s.nas_network_radio_access_technology[i].mnc, s.nas_3gpp_network_info[i].mobile_network_code);
        EXPECT_EQ(s.mnc_includes_pcs_digit[i].mnc, s.nas_3gpp_network_info[i].mobile_network_code);
        out += (out.empty() ? "" : " ") + std::to_string(s.nas_3gpp_network_info[i].mobile_country_code) + "/" +
               std::to_string(s.nas_3gpp_network_info[i].mobile_network_code) + ":" +
               std::to_string(s.nas_network_radio_access_technology[i].rat);
    }
    return out;
}

// Both modems answer in every row and share the network 310/2:5. User data 0 gives the local list,
// 1 the remote list and 2 both. SVLTE2A joins them as they are, four entries with 310/2:5 twice,
// while SGLTE drops the repeated one and gives three.
TEST_F(Resp, ScansByUserData)
{
    const scan_resp local = scan_of({{310, 1, 2, 4, 0}, {310, 2, 2, 5, 0}});
    const scan_resp remote = scan_of({{310, 2, 2, 5, 0}, {310, 3, 2, 8, 1}});
    struct row {
        modrelay_cfg_type cfg;
        uint32_t ud;
        const char* want;
    } rows[] = {
        {MODRELAY_CFG_SVLTE2A, 0, "310/1:4 310/2:5"},
        {MODRELAY_CFG_SVLTE2A, 1, "310/2:5 310/3:8"},
        {MODRELAY_CFG_SVLTE2A, 2, "310/1:4 310/2:5 310/2:5 310/3:8"},
        {MODRELAY_CFG_SGLTE, 2, "310/1:4 310/2:5 310/3:8"},
        {MODRELAY_CFG_SGLTE, 3, "310/1:4 310/2:5 310/3:8"},
    };
    for (const auto& w : rows) {
        modrelay_cfg = w.cfg;
        txn t(3, 0x21, 1, w.ud);
        ASSERT_EQ(t.both(local, remote), 0);
        EXPECT_EQ(nets_of(t.got<scan_resp>()), w.want) << w.cfg << " ud " << w.ud;
    }
    // Same network, other RAT: not a duplicate.
    modrelay_cfg = MODRELAY_CFG_SGLTE;
    txn rat(3, 0x21, 1, 3);
    ASSERT_EQ(rat.both(scan_of({{310, 2, 2, 5, 0}}), scan_of({{310, 2, 2, 8, 0}})), 0);
    EXPECT_EQ(nets_of(rat.got<scan_resp>()), "310/2:5 310/2:8");
}

TEST_F(Resp, ScanMergeEdges)
{
    // 30 local and 20 remote networks make 50, but the answer holds 40. The local ones come first,
    // so the last place, index 39, holds remote entry 9 (39 - 30). The country code, 1 or 2, tells
    // the modem.
    scan_resp many_l = scan_of({}), many_r = scan_of({});
    for (uint16_t i = 0; i < 30; ++i) {
        uint32_t n = many_l.nas_3gpp_network_info_len++;
        many_l.nas_3gpp_network_info[n] = {1, i, 2, {}};
        many_l.nas_network_radio_access_technology[many_l.nas_network_radio_access_technology_len++] = {1, i, 4};
        many_l.mnc_includes_pcs_digit[many_l.mnc_includes_pcs_digit_len++] = {1, i, 0};
    }
    for (uint16_t i = 0; i < 20; ++i) {
        uint32_t n = many_r.nas_3gpp_network_info_len++;
        many_r.nas_3gpp_network_info[n] = {2, i, 2, {}};
        many_r.nas_network_radio_access_technology[many_r.nas_network_radio_access_technology_len++] = {2, i, 8};
        many_r.mnc_includes_pcs_digit[many_r.mnc_includes_pcs_digit_len++] = {2, i, 0};
    }
    modrelay_cfg = MODRELAY_CFG_SVLTE2A;
    {
        txn t(3, 0x21, 1, 3);
        ASSERT_EQ(t.both(many_l, many_r), 0);
        auto m = t.got<scan_resp>();
        nets_of(m);
        EXPECT_EQ(m.nas_3gpp_network_info_len, 40u);
        EXPECT_EQ(m.nas_3gpp_network_info[39].mobile_country_code, 2);
        EXPECT_EQ(m.nas_3gpp_network_info[39].mobile_network_code, 9);
    }
    const scan_resp one = scan_of({{310, 3, 2, 8, 1}});
    // Its valid flags are zero, so this is a successful answer with no lists at all.
    scan_resp no_list{};
    // It has a network of its own, so the expected "310/1:4" shows that this answer is given alone
    // and not joined with the other modem's.
    scan_resp aborted = scan_of({{310, 1, 2, 4, 0}});
    aborted.scan_result_valid = 1;
    aborted.scan_result = 1;
    scan_resp failed{};
    failed.resp = {1, 15};
    struct row {
        const char* what;
        // The rows refer to the answers declared above, which must outlive the table.
        const scan_resp &l, &r;
        int rc;
        const char* want;
    } rows[] = {
        {"no local list: the remote one", no_list, one, 0, "310/3:8"},
        {"no remote list: the local one", one, no_list, 0, "310/3:8"},
        {"local aborted: alone", aborted, one, 0, "310/1:4"},
        {"remote aborted: alone", one, aborted, 0, "310/1:4"},
    };
    for (const auto& w : rows) {
        txn t(3, 0x21, 1, 3);
        EXPECT_EQ(t.both(w.l, w.r), w.rc) << w.what;
        EXPECT_EQ(nets_of(t.got<scan_resp>()), w.want) << w.what;
    }
    // A failed answer is cached and fails the transaction only as its last
    // answer; an earlier one answers the client through the merge.
    for (int first : {MODRELAY_LOCAL, MODRELAY_REMOTE}) {
        txn t(3, 0x21, 1, 3);
        EXPECT_EQ(t.feed(first, 3, 0x21, failed, false), 0);
        EXPECT_EQ(info.cache[first].nas_scan.resp.error, 15u);
        // The last answer is good, yet the result is 1 and the client gets error 15 from the
        // earlier one. The other modem is 1 - first because the two modem numbers are 0 and 1.
        EXPECT_EQ(t.feed(1 - first, 3, 0x21, one, true), 1);
        EXPECT_EQ(t.got<scan_resp>().resp.error, 15u) << first;
    }
    txn last(3, 0x21, 1, 3);
    EXPECT_EQ(last.both(one, failed), 1);
    EXPECT_TRUE(last.merged.empty()) << "the failed answer itself goes to the client";
}

// ---- system selection preference -------------------------------------------------------

using ssp = nas_get_system_selection_preference_resp_msg_v01;
using oprt = dms_get_operating_mode_resp_msg_v01;

// A negative mask builds an answer without a mode preference. That differs from 0, which would be
// a valid mask with no bits set.
ssp mask_answer(int mask)
{
    ssp s{};
    if (mask >= 0) {
        s.pref.mode_pref_valid = 1;
        s.pref.mode_pref = static_cast<uint16_t>(mask);
    }
    return s;
}
oprt mode_answer(uint32_t mode)
{
    oprt o{};
    o.operating_mode = mode;
    return o;
}

// A NAS 0x34 transaction as the arbitration builds it: each modem's
// operating mode, then its preference.
int query_prefs(txn& t, uint32_t ol, uint32_t orm, int l, int r)
{
    // Only the last of the four answers is complete, so the preference is worked out once the
    // transaction has both modes and both masks. The first nonzero result stops the feeding and is
    // returned.
    int rc = t.feed(MODRELAY_LOCAL, 2, 0x2D, mode_answer(ol), false);
    rc = rc ? rc : t.feed(MODRELAY_REMOTE, 2, 0x2D, mode_answer(orm), false);
    rc = rc ? rc : t.feed(MODRELAY_LOCAL, 3, 0x34, mask_answer(l), false);
    return rc ? rc : t.feed(MODRELAY_REMOTE, 3, 0x34, mask_answer(r), true);
}

TEST_F(Resp, SvltePreferenceFromTheModemsAnswers)
{
    // With both modems online the masks are joined and looked up: 0x01 and 0x12 give 0x13, which
    // is preference 8. If one is offline, the other's mask counts alone, so 0x0C offline and 0x02
    // online give 6; but preferences 8 and 10 stay, with their full mask as the answer. Where
    // nothing is named the client still gets a mask: 0x0C and 0x02 join to 0x0E, which has no
    // preference, so 9 stays and 0x0E is answered.
    struct row {
        uint32_t ol, orm;
        int l, r, cur;
        int want;      // the preference after
        uint16_t mask; // the client's answer
    } rows[] = {
        // Both online.
        {0, 0, 0x0C, 0x10, 0, 9, 0x1C},
        {0, 0, 0x01, 0x02, 0, 4, 0x03},
        {0, 0, 0x01, 0x12, 0, 8, 0x13},
        {0, 0, 0x0D, 0x02, 0, 7, 0x0F},
        {0, 0, 0x0D, 0x12, 0, 10, 0x1F},
        // A modem not online.
        {0, 1, 0x01, 0x12, 8, 8, 0x13},
        {1, 0, 0x0D, 0x12, 10, 10, 0x1F},
        {1, 0, 0x0C, 0x02, 9, 6, 0x02},
        {1, 0, 0x0C, 0x10, 9, 11, 0x10},
        {0, 1, 0x01, 0x10, 9, 5, 0x01},
        {0, 1, 0x04, 0x10, 9, 1, 0x04},
        {0, 1, 0x08, 0x10, 9, 2, 0x08},
        {0, 1, 0x0C, 0x10, 9, 3, 0x0C},
        // Nothing named: the preference stays.
        {0, 0, 0x0C, 0x02, 9, 9, 0x0E},
        {1, 1, 0x0C, 0x10, 5, 5, 0x0C},
        {0, 1, 0x10, 0x10, 6, 6, 0x10},
    };
    for (const auto& w : rows) {
        info.svlte_mode_pref = w.cur;
        // The property is emptied and the log count taken anew for each row, so that neither check
        // sees what an earlier row left.
        os_property_set("persist.radio.svlte_cfg", "");
        int invalid0 = logged("to update SVLTE mode pref");
        txn t(3, 0x34);
        ASSERT_EQ(query_prefs(t, w.ol, w.orm, w.l, w.r), 0);
        std::string at = std::to_string(w.ol) + "/" + std::to_string(w.orm) + " " + std::to_string(w.l) + "/" +
                         std::to_string(w.r) + " from " + std::to_string(w.cur);
        EXPECT_EQ(info.svlte_mode_pref, w.want) << at;
        auto m = t.got<ssp>();
        EXPECT_EQ(m.pref.mode_pref_valid, 1) << at;
        EXPECT_EQ(m.pref.mode_pref, w.mask) << at;
        // A row that adds no such log line has named a preference, and it must then be stored in
        // the property. Otherwise the property must still be as the loop set it.
        bool named = logged("to update SVLTE mode pref") == invalid0;
        EXPECT_EQ(prop("persist.radio.svlte_cfg"), named ? std::to_string(w.want) : "") << at;
    }
    EXPECT_EQ(logged("SVLTE1, MDM not online"), 1);
    EXPECT_EQ(logged("SVLTE2, MDM not online"), 1);
    // Two rows end with 9, but only the first gets there by an update. The row with 0x0C and 0x02
    // just keeps the 9 it started with.
    EXPECT_EQ(logged("Updated SVLTE mode pref = LTE/GSM/WCDMA(9) from resp"), 1);
    EXPECT_EQ(logged("Invalid local_oprt_mode = 0, local mode_pref = 12, remote_oprt_mode = 0, remote_mode_pref = 2"),
              1);
}

TEST_F(Resp, SvlteBothOnlineGivesPreferenceNineAndTheJoinedMask)
{
    // SetUp leaves 9 here, which is also the expected result, so the test starts from 0 to make
    // the change visible.
    info.svlte_mode_pref = 0;
    txn t(3, 0x34);
    ASSERT_EQ(query_prefs(t, 0, 0, 0x0C, 0x10), 0);
    EXPECT_EQ(info.svlte_mode_pref, 9);
    auto m = t.got<ssp>();
    EXPECT_EQ(m.pref.mode_pref_valid, 1);
    EXPECT_EQ(m.pref.mode_pref, 0x1C);
    EXPECT_EQ(prop("persist.radio.svlte_cfg"), "9");
    EXPECT_EQ(logged("Resp mode_pref_valid = 1, mode_pref = 0x1c"), 1);
    EXPECT_EQ(logged("Query Local modem(0) mode_pref_valid = 1, mode_pref = 0xc"), 1);
    EXPECT_EQ(info.cache[0].dms_oprt_mode.operating_mode, 0u);
    // The cache keeps the modem's own mask. The joined 0x1C appears only in the client's answer.
    EXPECT_EQ(info.cache[1].nas_sys_sel_pref.pref.mode_pref, 0x10);
}

// With CS on the remote modem the masks are joined: 0x04 and 0x18 give 0x1C, preference 9. With CS
// on the local modem its mask counts alone, so the remote 0x10 does not change 0x0C. If the join
// names nothing, as 0x05 does, the client gets the mask of the preference that stays, 0x1C for 9,
// and not the joined mask as in SVLTE.
TEST_F(Resp, SgltePreferenceFromTheModemsAnswers)
{
    modrelay_cfg = MODRELAY_CFG_SGLTE;
    struct row {
        int cs;
        int l, r;
        int want;
        uint16_t mask;
    } rows[] = {
        {1, 0x04, 0x18, 9, 0x1C}, // the remote mask counts with CS there
        {0, 0x0C, 0x10, 3, 0x0C},
        {0, 0x10, -1, 11, 0x10},
        {1, 0x01, 0x04, 9, 0x1C}, // 0x05: nothing named, 9 stays
    };
    for (const auto& w : rows) {
        info.cs_active_modem = w.cs;
        info.sglte_user_mode_pref = 9;
        os_property_set("persist.radio.sglte.mode_pref", "");
        txn t(3, 0x34);
        ASSERT_EQ(query_prefs(t, 0, 0, w.l, w.r), 0);
        EXPECT_EQ(info.sglte_user_mode_pref, w.want) << w.l << "/" << w.r;
        auto m = t.got<ssp>();
        EXPECT_EQ(m.pref.mode_pref_valid, 1);
        EXPECT_EQ(m.pref.mode_pref, w.mask) << w.l << "/" << w.r;
        // Only the last row has a local mask of 0x01. It is the one that names no preference, so
        // nothing is stored for it.
        EXPECT_EQ(prop("persist.radio.sglte.mode_pref"), w.l == 0x01 ? "" : std::to_string(w.want));
    }
    EXPECT_EQ(logged("Unsupported QMI NAS mode_pref mask  = 0x5,"), 1);
    EXPECT_EQ(logged("from ind/resp to update SGLTE mode pref"), 1);
}

TEST_F(Resp, FailedQueriesAndUserDataPreferences)
{
    // A failed preference query fails the part.
    ssp bad{};
    bad.resp = {1, 3};
    txn q(3, 0x34);
    EXPECT_EQ(q.feed(MODRELAY_REMOTE, 3, 0x34, bad, true), 1);
    EXPECT_EQ(logged("Fail to query Remote modem(1) sys sel pref, qmi_err 3, qmi_result 1"), 1);

    // Set preference: the user data, once the transaction is done.
    nas_set_system_selection_preference_resp_msg_v01 ok{}, no{};
    no.resp = {1, 21};
    // The user data is the mask being set: 0x13 is preference 8. The first answer leaves the
    // preference alone, and only the completing one applies and stores it.
    txn s(3, 0x33, 1, 0x13);
    EXPECT_EQ(s.feed(MODRELAY_LOCAL, 3, 0x33, ok, false), 0);
    EXPECT_NE(info.svlte_mode_pref, 8);
    EXPECT_EQ(s.feed(MODRELAY_REMOTE, 3, 0x33, ok, true), 0);
    EXPECT_EQ(info.svlte_mode_pref, 8);
    EXPECT_EQ(prop("persist.radio.svlte_cfg"), "8");
    // 0x10 would be preference 11. The answer is also marked complete, so the 8 that remains shows
    // that a failure blocks the update.
    txn f(3, 0x33, 1, 0x10);
    EXPECT_EQ(f.feed(MODRELAY_LOCAL, 3, 0x33, no, true), 1);
    EXPECT_EQ(info.svlte_mode_pref, 8);
    EXPECT_EQ(logged("Fail to set Local modem(0) sys sel pref, qmi_err 21, qmi_result 1"), 1);

    // The operating-mode change ends a NAS transaction the same way, in SGLTE
    // by the SGLTE table; a failure answers the client's own message.
    modrelay_cfg = MODRELAY_CFG_SGLTE;
    dms_set_operating_mode_resp_msg_v01 mode_ok{}, mode_no{};
    mode_no.resp = {1, 52};
    txn d(3, 0x33, 1, 0x1C);
    info.sglte_user_mode_pref = 0;
    EXPECT_EQ(d.feed(MODRELAY_REMOTE, 2, 0x2E, mode_ok, true), 0);
    EXPECT_EQ(info.sglte_user_mode_pref, 9);
    // The failed part is a DMS answer, but the client sent NAS 0x33, so the merged answer has that
    // message's type and carries error 52. The result is 0 here; when the client itself sent
    // 2/0x2E the same kind of failure gives 1, as SglteModeChangeFailureTellsTheMachine checks.
    EXPECT_EQ(d.feed(MODRELAY_LOCAL, 2, 0x2E, mode_no, false), 0);
    EXPECT_TRUE(d.keep);
    ASSERT_EQ(d.merged.size(), sizeof(nas_set_system_selection_preference_resp_msg_v01));
    EXPECT_EQ(d.got<nas_set_system_selection_preference_resp_msg_v01>().resp.error, 52u);
    EXPECT_EQ(logged("Fail to change Local modem(0) oprt mode, qmi_err 52, qmi_result 1"), 1);
}

TEST_F(Resp, FailedModeQueryBecomesTheClientsAnswer)
{
    oprt bad{};
    bad.resp = {1, 47};
    txn t(3, 0x34);
    EXPECT_EQ(t.feed(MODRELAY_LOCAL, 2, 0x2D, bad, false), 0) << "the transaction goes on";
    EXPECT_TRUE(t.keep);
    auto m = t.got<ssp>();
    EXPECT_EQ(m.resp.result, 1u);
    EXPECT_EQ(m.resp.error, 47u);
    EXPECT_EQ(m.pref.mode_pref_valid, 0) << "only the failure";
    EXPECT_EQ(logged("Fail to query Local modem(0) oprt mode, qmi_err 47, qmi_result 1"), 1);
    // Error 26 (no effect) is success.
    bad.resp = {1, 26};
    // The result field still says failure, so the error code alone makes this a success. Caching
    // mode 1 and giving no consolidated answer show that it is handled as one.
    bad.operating_mode = 1;
    txn u(3, 0x34);
    EXPECT_EQ(u.feed(MODRELAY_REMOTE, 2, 0x2D, bad, false), 0);
    EXPECT_TRUE(u.merged.empty());
    EXPECT_EQ(info.cache[1].dms_oprt_mode.operating_mode, 1u);
}

// ---- DMS ------------------------------------------------------------------------------

TEST_F(Resp, DmsOperatingModeBandsAndCapabilities)
{
    // In SVLTE with preference 9 the modems must agree: 0 and 0 give 0, while 0 and 1 leave the
    // earlier mode, 3. Preference 6 follows the remote modem and preference 3 the local one. The
    // SGLTE rows have CS on the remote modem and take its mode, whether PS is there or not.
    struct mode_row {
        modrelay_cfg_type cfg;
        int pref, cs, ps;
        uint32_t l, r;
        int prev;
        uint32_t want;
    } modes[] = {
        {MODRELAY_CFG_SVLTE1, 9, 0, 0, 0, 0, 3, 0},
        {MODRELAY_CFG_SVLTE1, 9, 0, 0, 0, 1, 3, 3}, // kept
        {MODRELAY_CFG_SVLTE2A, 6, 0, 0, 0, 1, 3, 1},
        {MODRELAY_CFG_SVLTE1, 3, 0, 0, 1, 0, 3, 1},
        {MODRELAY_CFG_SGLTE, 9, 1, 0, 1, 0, 3, 0},
        {MODRELAY_CFG_SGLTE, 9, 1, 1, 0, 1, 3, 1},
    };
    for (const auto& w : modes) {
        modrelay_cfg = w.cfg;
        info.svlte_mode_pref = w.pref;
        info.cs_active_modem = w.cs;
        info.ps_active_modem = w.ps;
        info.oprt_mode = w.prev;
        txn t(2, 0x2D);
        ASSERT_EQ(t.both(mode_answer(w.l), mode_answer(w.r)), 0);
        EXPECT_EQ(t.got<oprt>().operating_mode, w.want) << w.cfg << " pref " << w.pref << " " << w.l << "/" << w.r;
    }
    EXPECT_GE(logged("dms_oprt_mode ... remote oprt mode = 1"), 1);

    modrelay_cfg = MODRELAY_CFG_SVLTE1;
    dms_get_band_capability_resp_msg_v01 lb{}, rb{};
    // The bands are joined bit by bit. The values use both ends of the 64 bits, so a merge that
    // worked on 32 bits would lose bit 32 or bit 63.
    lb.band_capability = 0x0000'0001'0000'0003ULL;
    rb.band_capability = 0x8000'0000'0000'0004ULL;
    txn b(2, 0x45);
    ASSERT_EQ(b.both(lb, rb), 0);
    EXPECT_EQ(b.got<dms_get_band_capability_resp_msg_v01>().band_capability, 0x8000'0001'0000'0007ULL);

    dms_get_device_cap_resp_msg_v01 lc{}, rc{};
    lc.device_capabilities.max_tx_channel_rate = 1;
    lc.device_capabilities.radio_if_list_len = 2;
    lc.device_capabilities.radio_if_list[0] = 1;
    lc.device_capabilities.radio_if_list[1] = 4;
    rc.device_capabilities.max_tx_channel_rate = 2;
    rc.device_capabilities.radio_if_list_len = 1;
    rc.device_capabilities.radio_if_list[0] = 8;
    // Where both modems count, the remote interfaces come first and the remote rate is taken: 8,
    // then 1 and 4, with rate 2. Preference 3 uses the local answer alone and 11 the remote one.
    // Preference 13, which has no mask, is handled like 9. In SGLTE the remote modem counts only
    // when CS is there.
    struct caps_row {
        modrelay_cfg_type cfg;
        int pref, cs;
        uint32_t rate;
        std::vector<uint32_t> ifs;
    } caps[] = {
        {MODRELAY_CFG_SVLTE1, 9, 0, 2, {8, 1, 4}}, {MODRELAY_CFG_SVLTE1, 13, 0, 2, {8, 1, 4}},
        {MODRELAY_CFG_SVLTE1, 3, 0, 1, {1, 4}},    {MODRELAY_CFG_SVLTE2A, 11, 0, 2, {8}},
        {MODRELAY_CFG_SGLTE, 9, 1, 2, {8, 1, 4}},  {MODRELAY_CFG_SGLTE, 9, 0, 1, {1, 4}},
    };
    for (const auto& w : caps) {
        modrelay_cfg = w.cfg;
        info.svlte_mode_pref = w.pref;
        info.cs_active_modem = w.cs;
        txn t(2, 0x20);
        ASSERT_EQ(t.both(lc, rc), 0);
        auto d = t.got<dms_get_device_cap_resp_msg_v01>().device_capabilities;
        EXPECT_EQ(d.max_tx_channel_rate, w.rate) << w.cfg << " pref " << w.pref;
        EXPECT_EQ(std::vector<uint32_t>(d.radio_if_list, d.radio_if_list + d.radio_if_list_len), w.ifs)
            << w.cfg << " pref " << w.pref;
    }
    // Twenty interfaces at most.
    lc.device_capabilities.radio_if_list_len = 20;
    modrelay_cfg = MODRELAY_CFG_SVLTE1;
    info.svlte_mode_pref = 9;
    txn full(2, 0x20);
    ASSERT_EQ(full.both(lc, rc), 0);
    EXPECT_EQ(full.got<dms_get_device_cap_resp_msg_v01>().device_capabilities.radio_if_list_len, 20u);

    dms_get_band_capability_resp_msg_v01 bad{};
    bad.resp = {1, 1};
    txn f(2, 0x45);
    EXPECT_EQ(f.both(lb, bad), 1);
    EXPECT_TRUE(f.merged.empty());
}

// A failed mode change gives 1 to the caller in every row, but the state machine gets an event
// only if the user data is both valid and 1. The last transaction repeats that user data with a
// success, which must queue nothing.
TEST_F(Resp, SglteModeChangeFailureTellsTheMachine)
{
    modrelay_cfg = MODRELAY_CFG_SGLTE;
    modrelay_sglte_sm* sm = modrelay_sglte_sm_new();
    ASSERT_NE(sm, nullptr);
    info.sglte_sm = sm;
    dms_set_operating_mode_resp_msg_v01 bad{};
    bad.resp = {1, 3};
    struct row {
        uint8_t udv;
        uint32_t ud;
        bool told;
    } rows[] = {{1, 1, true}, {1, 0, false}, {0, 1, false}};
    for (const auto& w : rows) {
        txn t(2, 0x2E, w.udv, w.ud);
        EXPECT_EQ(t.feed(MODRELAY_LOCAL, 2, 0x2E, bad, false), 1);
        modrelay_sm_event* ev = modrelay_sglte_sm_take_event(sm);
        EXPECT_EQ(ev != nullptr, w.told) << int(w.udv) << " " << w.ud;
        if (ev) {
            EXPECT_EQ(ev->id, SGLTE_SM_EVENT_LPM_FAIL);
            EXPECT_EQ(ev->data, 0u);
            // An event taken from the queue belongs to the taker, which has to free it.
            modrelay_free(reinterpret_cast<void**>(&ev));
        }
    }
    dms_set_operating_mode_resp_msg_v01 ok{};
    txn t(2, 0x2E, 1, 1);
    EXPECT_EQ(t.feed(MODRELAY_LOCAL, 2, 0x2E, ok, true), 0);
    EXPECT_EQ(modrelay_sglte_sm_take_event(sm), nullptr);
    // The global pointer is cleared before the machine is freed, since SetUp does not reset it for
    // the next test. The queue and the inner machine are reached through sm, so sm itself goes
    // last.
    info.sglte_sm = nullptr;
    modrelay_free(reinterpret_cast<void**>(&sm->q));
    modrelay_sm_free(sm->sm);
    modrelay_free(reinterpret_cast<void**>(&sm));
}

// ---- WMS ------------------------------------------------------------------------------

using reg = wms_get_indication_register_resp_msg_v01;

// A merged flag is valid if either modem's is, and its value is 1 if either modem reports 1. So a
// local 0 with a remote 1 gives 1, and a valid remote 0 alone gives a valid 0. The remote answer
// has result 1 with error 26, which does not stop the merge.
TEST_F(Resp, WmsRegistrationFlagsJoin)
{
    modrelay_cfg = MODRELAY_CFG_SGLTE2;
    reg l{}, r{};
    // Flag pairs: local valid with 0 and remote 1; local 1 alone; remote 0
    // alone; neither; both 0.
    l.reg_transport_layer_info_events_valid = 1;
    r.reg_transport_layer_info_events_valid = 1;
    r.reg_transport_layer_info_events = 1;
    l.reg_transport_nw_reg_info_events_valid = 1;
    l.reg_transport_nw_reg_info_events = 1;
    r.reg_call_status_info_events_valid = 1;
    l.reg_broadcast_config_events_valid = r.reg_broadcast_config_events_valid = 1;
    r.resp = {1, 26};
    txn t(5, 0x4D);
    ASSERT_EQ(t.both(l, r), 0);
    auto m = t.got<reg>();
    EXPECT_EQ(m.resp.result, 1u) << "this answer's result";
    EXPECT_EQ(m.resp.error, 26u);
    EXPECT_EQ(m.reg_transport_layer_info_events_valid, 1);
    EXPECT_EQ(m.reg_transport_layer_info_events, 1);
    EXPECT_EQ(m.reg_transport_nw_reg_info_events_valid, 1);
    EXPECT_EQ(m.reg_transport_nw_reg_info_events, 1);
    EXPECT_EQ(m.reg_call_status_info_events_valid, 1);
    EXPECT_EQ(m.reg_call_status_info_events, 0);
    EXPECT_EQ(m.reg_service_ready_events_valid, 0);
    EXPECT_EQ(m.reg_broadcast_config_events_valid, 1);
    EXPECT_EQ(m.reg_broadcast_config_events, 0);

    // The cache the arbitration reads: the second pair.
    pthread_mutex_lock(&info.cache_mutex);
    // Read with cache_mutex held by the caller. The result is the cached flag's value, 0 or 1, or
    // -1 if that modem's flag is not valid or the modem number is out of range. Only the local
    // answer had this flag, so the remote one gives -1 until its valid flag is set by hand.
    EXPECT_EQ(modrelay_wms_reg_cache(MODRELAY_LOCAL), 1);
    EXPECT_EQ(modrelay_wms_reg_cache(MODRELAY_REMOTE), -1);
    info.cache[1].wms_ind_reg.reg_transport_nw_reg_info_events_valid = 1;
    EXPECT_EQ(modrelay_wms_reg_cache(MODRELAY_REMOTE), 0);
    EXPECT_EQ(modrelay_wms_reg_cache(2), -1);
    pthread_mutex_unlock(&info.cache_mutex);
}

TEST_F(Resp, WmsReadyStatusJoinsWithUserDataThree)
{
    modrelay_cfg = MODRELAY_CFG_SGLTE;
    auto ready = [](int status) {
        wms_get_service_ready_status_resp_msg_v01 s{};
        if (status >= 0) {
            s.ready_status_valid = 1;
            s.ready_status = static_cast<uint32_t>(status);
        }
        return s;
    };
    // The statuses are joined as bits and not added: 1 and 2 give 3, but 2 and 2 stay 2. If only
    // one modem reports, its status is the answer. User data 1 gives no consolidated answer,
    // though both statuses are still stored.
    struct row {
        int l, r;
        uint32_t ud;
        int want; // -1: not valid; -2: no consolidated answer
    } rows[] = {
        {1, 2, 3, 3}, {-1, 2, 3, 2}, {1, -1, 3, 1}, {-1, -1, 3, -1}, {2, 2, 3, 2}, {1, 2, 1, -2},
    };
    for (const auto& w : rows) {
        txn t(5, 0x5C, 1, w.ud);
        // 9 is not a status used in the rows, so finding it afterwards shows that an answer
        // without a valid status left the stored one alone.
        info.wms_ready[0] = info.wms_ready[1] = 9;
        ASSERT_EQ(t.both(ready(w.l), ready(w.r)), 0);
        std::string at = std::to_string(w.l) + "/" + std::to_string(w.r) + " ud " + std::to_string(w.ud);
        EXPECT_EQ(info.wms_ready[0], w.l >= 0 ? static_cast<uint32_t>(w.l) : 9u) << at;
        EXPECT_EQ(info.wms_ready[1], w.r >= 0 ? static_cast<uint32_t>(w.r) : 9u) << at;
        if (w.want == -2) {
            EXPECT_TRUE(t.merged.empty()) << at;
            continue;
        }
        auto m = t.got<wms_get_service_ready_status_resp_msg_v01>();
        EXPECT_EQ(m.ready_status_valid, w.want >= 0) << at;
        if (w.want >= 0) {
            EXPECT_EQ(m.ready_status, static_cast<uint32_t>(w.want)) << at;
        }
    }
}

// ---- one transaction's answers only ---------------------------------------------------

TEST_F(Resp, EachMergeSeesOnlyItsOwnTransaction)
{
    // Two scans interleaved: the first's answers are not the second's.
    txn a(3, 0x21, 1, 3), b(3, 0x21, 1, 3);
    ASSERT_EQ(a.feed(MODRELAY_LOCAL, 3, 0x21, scan_of({{1, 1, 2, 4, 0}}), false), 0);
    ASSERT_EQ(b.feed(MODRELAY_LOCAL, 3, 0x21, scan_of({{2, 2, 2, 4, 0}}), false), 0);
    ASSERT_EQ(b.feed(MODRELAY_REMOTE, 3, 0x21, scan_of({{2, 3, 2, 8, 0}}), true), 0);
    ASSERT_EQ(a.feed(MODRELAY_REMOTE, 3, 0x21, scan_of({{1, 3, 2, 8, 0}}), true), 0);
    EXPECT_EQ(nets_of(a.got<scan_resp>()), "1/1:4 1/3:8");
    EXPECT_EQ(nets_of(b.got<scan_resp>()), "2/2:4 2/3:8");
    EXPECT_EQ(info.cache[0].nas_scan.nas_3gpp_network_info[0].mobile_country_code, 2) << "the caches hold the last";

    // A modem the transaction did not ask adds nothing, whatever its cache.
    info.cache[1].nas_opname.nitz_information_valid = 1;
    // With user data 3 a remote NITZ name would be taken if the remote modem had answered. Here
    // the local answer is also the last one, so the name put into the remote cache must not
    // appear.
    txn c(3, 0x39, 1, 3);
    ASSERT_EQ(c.feed(MODRELAY_LOCAL, 3, 0x39, nas_get_operator_name_data_resp_msg_v01{}, true), 0);
    EXPECT_EQ(c.got<nas_get_operator_name_data_resp_msg_v01>().nitz_information_valid, 0);
}

} // namespace
