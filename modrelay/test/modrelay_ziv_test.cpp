// The frame reader, the combined operating mode and mode-preference tables,
// and the ZIV calls against the two modem models in-process.
#include <chrono>
#include <cstring>
#include <thread>

#include "emu/emu_qmi.h"
#include "emu/test/emu_fixture.h"
#include "modrelay/modrelay.h"
#include "modrelay/modrelay_calls.h"
#include "modrelay/modrelay_client.h"
#include "modrelay/modrelay_ctl.h"
#include "modrelay/modrelay_ziv.h"
#include "qmi/qmi.h"

namespace {

using namespace std::chrono_literals;
using bytes = std::vector<uint8_t>;

// Each row is fed in one piece and then taken from repeatedly, so the reader must keep what is
// left between takes. The two length bytes are little-endian and count everything after the
// interface byte, so the payload is the length minus 5: 6 gives one byte, 0x1405 gives 5120 and
// waits for them, 0x1406 gives 5121 and is refused. A bad interface byte or length is refused as
// soon as it is there, without waiting for the rest of the header.
TEST(ModrelayFrames, WholeFramesOutBadStreamsRefused)
{
    struct row {
        const char* what;
        bytes in;
        std::vector<int> results; // of successive takes
    } rows[] = {
        {"one frame", {1, 6, 0, 0, 2, 3, 9}, {MODRELAY_FRAME_READY, MODRELAY_FRAME_MORE}},
        {"half a header", {1, 6}, {MODRELAY_FRAME_MORE}},
        {"header without payload", {1, 7, 0, 0, 2, 3}, {MODRELAY_FRAME_MORE}},
        {"two frames", {1, 6, 0, 0, 2, 3, 9, 1, 6, 0, 0, 2, 4, 8},
         {MODRELAY_FRAME_READY, MODRELAY_FRAME_READY, MODRELAY_FRAME_MORE}},
        {"bad interface byte at once", {2}, {MODRELAY_FRAME_BAD}},
        {"length 5", {1, 5, 0}, {MODRELAY_FRAME_BAD}},
        {"length 0", {1, 0, 0}, {MODRELAY_FRAME_BAD}},
        {"payload 5121", {1, 0x06, 0x14}, {MODRELAY_FRAME_BAD}},
        {"payload 5120 waits", {1, 0x05, 0x14}, {MODRELAY_FRAME_MORE}},
        {"garbage after a frame", {1, 6, 0, 0, 2, 3, 9, 0x41}, {MODRELAY_FRAME_READY, MODRELAY_FRAME_BAD}},
    };
    for (const auto& w : rows) {
        modrelay_frame_reader r;
        modrelay_frame_feed(&r, w.in.data(), w.in.size());
        for (size_t i = 0; i < w.results.size(); ++i) {
            qmux_hdr h;
            bytes pl;
            // Fatal, because later takes depend on what this one consumed.
            ASSERT_EQ(modrelay_frame_take(&r, &h, &pl), w.results[i]) << w.what << " take " << i;
            if (w.results[i] == MODRELAY_FRAME_READY) {
                EXPECT_EQ(pl.size(), 1u) << w.what;
                // The fifth byte of the frame, 2 in every row that yields one.
                EXPECT_EQ(h.service, 2) << w.what;
            }
        }
    }
}

TEST(ModrelayModes, CombinedOperatingMode)
{
    // The SGLTE rows run from domain assignment to precedence. Row one has CS remote and PS local
    // with local 1 and remote 0, and gives 0. The last SGLTE row has both domains remote, yet the
    // local modem's 3 wins over the remote's 0. In the SVLTE rows the previous mode 3 matches
    // neither modem, so a result of 3 can be told from a copied one.
    struct row {
        bool sglte;
        int l, r, a, b; // SGLTE: cs, ps active modems; SVLTE: preference, previous mode
        int want;
    } rows[] = {
        {true, 1, 0, 1, 0, 0},  // CS remote, PS local, remote online
        {true, 0, 5, 1, 1, 5},  // both remote, remote off
        {true, 0, 1, 1, 1, 1},  // both remote, remote in low power
        {true, 1, 1, 0, 0, 1},  // both local
        {true, 5, 0, 0, 0, 5},  // local off
        {true, 2, 0, 0, 0, 2},  // factory test first
        {true, 0, 4, 1, 1, 4},  // then resetting
        {true, 3, 0, 1, 1, 3},  // then offline
        {false, 0, 1, 9, 3, 3}, // preference 9, modems differ: kept
        {false, 1, 1, 9, 3, 1}, // preference 9, modems agree
        {false, 1, 0, 11, 3, 0}, // LTE only: the remote modem
        {false, 1, 0, 5, 3, 1}, // CDMA only: the local modem
        {false, 0, 2, 11, 3, 2},
    };
    for (const auto& w : rows) {
        int got = w.sglte ? modrelay_combine_sglte_mode(w.l, w.r, w.a, w.b) : modrelay_combine_svlte_mode(w.l, w.r, w.a, w.b);
        EXPECT_EQ(got, w.want) << (w.sglte ? "SGLTE " : "SVLTE ") << w.l << "," << w.r << "," << w.a << "," << w.b;
    }
}

TEST(ModrelayModes, SvltePreferenceTables)
{
    // Local and remote masks in, preference out. The pair has to match as a whole: 0x0D with 0x12
    // is 10, but 0x0D with 0x10 is no preference and gives -1.
    struct masks {
        uint16_t l, r;
        int want;
    } from[] = {
        {0x01, 0x02, 4}, {0x01, 0x12, 8}, {0x01, 0x10, 5}, {0x04, 0x10, 1}, {0x08, 0x00, 2}, {0x0C, 0x10, 9},
        {0x0C, 0x12, 3}, {0x0D, 0x12, 10}, {0x0F, 0x02, 7}, {0x0D, 0x10, -1}, {0x00, 0x02, 6}, {0x20, 0x10, 11},
        {0x20, 0x20, -1},
    };
    for (const auto& w : from)
        EXPECT_EQ(modrelay_svlte_pref_from_masks(w.l, w.r, -1), w.want) << std::hex << w.l << " " << w.r;

    // The way back, not a strict inverse: 0x20 with 0x10 reads as 11, while 11 sets only the
    // remote request, to 0x10.
    struct reqs {
        int pref;
        uint16_t l, r; // 0: no mode preference
    } to[] = {{0, 0x0C, 0}, {4, 0x01, 0x02}, {6, 0, 0x02}, {7, 0x0D, 0x02}, {8, 0x01, 0x12},
              {9, 0x0C, 0x10}, {10, 0x0D, 0x12}, {11, 0, 0x10}};
    for (const auto& w : to) {
        // Zeroed for each row, so a valid flag found afterwards was set by the call.
        nas_set_system_selection_preference_req_msg_v01 l{}, r{};
        ASSERT_EQ(modrelay_set_sys_sel_pref_per_svlte_mode_pref(w.pref, &l, &r), 0);
        EXPECT_EQ(l.mode_pref_valid ? l.mode_pref : 0, w.l) << w.pref;
        EXPECT_EQ(r.mode_pref_valid ? r.mode_pref : 0, w.r) << w.pref;
        // A set flag with a mask of 0 would pass the value check above; this catches it for the
        // local request.
        EXPECT_EQ(l.mode_pref_valid, w.l != 0) << w.pref;
    }
    nas_set_system_selection_preference_req_msg_v01 l{}, r{};
    EXPECT_EQ(modrelay_set_sys_sel_pref_per_svlte_mode_pref(12, &l, &r), -1);
    // 9 is a known preference, so the null request alone causes the refusal.
    EXPECT_EQ(modrelay_set_sys_sel_pref_per_svlte_mode_pref(9, nullptr, &r), -1);
}

// The ZIV calls in SGLTE against the modem models.
struct Ziv : EmuPhone {
    void SetUp() override
    {
        EmuPhone::SetUp();
        emu_qmi_serve();
        modrelay_cfg = MODRELAY_CFG_SGLTE;
        // The index is the QMI service number, 2 for DMS and 3 for NAS, as in the console lines
        // below.
        modrelay_svc_obj[2] = dms_get_service_object_internal_v01(1, 35, 6);
        modrelay_svc_obj[3] = nas_get_service_object_internal_v01(1, 105, 6);
        modrelay_clients_init();
        // The cache is global and outlives a test; modes left by an earlier one would change which
        // calls send.
        std::memset(modrelay_internal_info.cache, 0, sizeof modrelay_internal_info.cache);
        modrelay_internal_info.cs_active_modem = modrelay_internal_info.ps_active_modem = 0;
        ASSERT_EQ(modrelay_setup_internal_qmi_handle(), 0);
    }
    void TearDown() override
    {
        // One test has already released the handle by now, so this can be a second release.
        modrelay_release_internal_qmi_handle();
        modrelay_cfg = MODRELAY_CFG_MSM;
        EmuPhone::TearDown();
    }
    static std::vector<std::string> con(const std::string& line)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(emu_console_run(line, out)) << line;
        return out;
    }
    // The relay's cached mode, not the model's own, which "qmi local state" prints.
    static uint32_t mode(int modem) { return modrelay_internal_info.cache[modem].dms_oprt_mode.operating_mode; }
};

TEST_F(Ziv, SyncReadsCapabilitiesModesAndPreferences)
{
    // Makes the two modems differ, so the combined mode shows which one was chosen.
    con("qmi remote mode 1");
    ASSERT_EQ(modrelay_sync_sys_sel_pref(MODRELAY_LOCAL), 0);
    ASSERT_EQ(modrelay_sync_cap_and_oprt_mode(MODRELAY_LOCAL), 0);
    ASSERT_EQ(modrelay_sync_cap_and_oprt_mode(MODRELAY_REMOTE), 0);
    EXPECT_EQ(modrelay_internal_info.cache[0].nas_sys_sel_pref.pref.mode_pref, 0x0C);
    // Needs both capability syncs: 0x0C from here and 0x10 from there make 0x1C.
    EXPECT_EQ(modrelay_internal_info.ue_mode_mask, 0x1Cu) << "GSM and UMTS here, LTE there";
    EXPECT_EQ(mode(MODRELAY_LOCAL), 0u);
    EXPECT_EQ(mode(MODRELAY_REMOTE), 1u);
    // CS and PS local: the local modem's online counts.
    EXPECT_EQ(modrelay_internal_info.oprt_mode, 0);
}

TEST_F(Ziv, SynchronousModeChangesFollowOnlyASuccessfulAnswer)
{
    struct row {
        const char* answer; // console line, or ""
        // Tells whether an answer came, not whether the modem agreed: a refusal also gives
        // QMI_NO_ERR, and only the cache shows the difference.
        int rc;
        uint32_t cached;
    } rows[] = {
        {"", QMI_NO_ERR, 1},
        {"qmi local result 2 0x2e 1 26", QMI_NO_ERR, 1}, // no effect counts
        {"qmi local result 2 0x2e 1 3", QMI_NO_ERR, 0},  // a refusal does not
    };
    for (const auto& w : rows) {
        con("qmi local mode 0");
        // Puts the answer back to success, so no row inherits the one before.
        con("qmi local result 2 0x2e 0 0");
        if (*w.answer)
            con(w.answer);
        // The first row leaves 1 here; without the reset a later 1 would prove nothing.
        modrelay_internal_info.cache[0].dms_oprt_mode.operating_mode = 0;
        EXPECT_EQ(modrelay_force_lpm_sync(MODRELAY_LOCAL, 500), w.rc) << w.answer;
        EXPECT_EQ(mode(MODRELAY_LOCAL), w.cached) << w.answer;
    }
    // A silent modem: the time-out, and the cache stays.
    con("fault qmi-local silent 2 0x2e");
    modrelay_internal_info.cache[0].dms_oprt_mode.operating_mode = 0;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(modrelay_force_lpm_sync(MODRELAY_LOCAL, 200), QMI_TIMEOUT_ERR);
    // Ten times the wait asked for, which leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_EQ(mode(MODRELAY_LOCAL), 0u);
    con("fault qmi-local none");
}

TEST_F(Ziv, ForcedModesSkipWhereTheCacheSaysSo)
{
    // A cached 2 holds back both online calls, as a cached 1 below holds back low power. The empty
    // log then covers all three calls.
    modrelay_internal_info.cache[1].dms_oprt_mode.operating_mode = 2;
    EXPECT_EQ(modrelay_force_online(MODRELAY_REMOTE), 0);
    EXPECT_EQ(modrelay_force_online_sync(MODRELAY_REMOTE), 0);
    modrelay_internal_info.cache[0].dms_oprt_mode.operating_mode = 1;
    EXPECT_EQ(modrelay_force_lpm(MODRELAY_LOCAL), 0);
    EXPECT_TRUE(con("qmi log").empty()) << "nothing sent";
    modrelay_internal_info.cache[0].dms_oprt_mode.operating_mode = 0;
    con("qmi local mode 0");
    EXPECT_EQ(modrelay_force_lpm(MODRELAY_LOCAL), 0);
    // The call returns before the model has changed, so poll for up to a second. The space after
    // the 1 keeps a longer number from matching.
    for (int i = 0; i < 100 && con("qmi local state")[0].rfind("mode 1 ", 0) != 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(con("qmi local state")[0].rfind("mode 1 ", 0), 0u);
    EXPECT_EQ(mode(MODRELAY_LOCAL), 0u) << "the asynchronous form leaves the cache to the indication";
}

TEST_F(Ziv, SystemSelectionSyncAndItsTimeOut)
{
    // Zeroed, so just the two fields flagged below are valid; the domain in the state line stays
    // 0.
    nas_set_system_selection_preference_req_msg_v01 req{};
    nas_set_system_selection_preference_resp_msg_v01 resp{};
    req.mode_pref_valid = 1;
    req.mode_pref = 0x04;
    req.srv_reg_restriction_valid = 1;
    req.srv_reg_restriction = 1;
    EXPECT_EQ(modrelay_force_sys_sel_pref_sync(MODRELAY_LOCAL, &req, &resp, 500), QMI_NO_ERR);
    EXPECT_EQ(con("qmi local state")[0], "mode 0 caps 4,5 bands 0x0 syssel mask 0x04 domain 0 restriction 1");
    EXPECT_EQ(modrelay_force_sys_sel_pref_sync(MODRELAY_LOCAL, nullptr, &resp, 500), -1);
    con("fault qmi-remote silent 3 0x33");
    EXPECT_EQ(modrelay_force_sys_sel_pref_sync(MODRELAY_REMOTE, &req, &resp, 100), QMI_TIMEOUT_ERR);
    con("fault qmi-remote none");
    // Without a ZIV handle nothing is sent.
    modrelay_release_internal_qmi_handle();
    // The same request that succeeded above now gives -1, not a time-out.
    EXPECT_EQ(modrelay_force_sys_sel_pref_sync(MODRELAY_LOCAL, &req, &resp, 100), -1);
    EXPECT_EQ(modrelay_sync_cap_and_oprt_mode(MODRELAY_LOCAL), -1);
}

TEST_F(Ziv, UserDataMasksUpdateTheSavedPreferences)
{
    // 0x1C is 0x0C and 0x10 together, the pair that is preference 9 in the SVLTE table too. The
    // result must reach both the cached field and the property.
    modrelay_update_cache_sglte_mode_pref_from_user_data(0x1C);
    EXPECT_EQ(modrelay_internal_info.sglte_user_mode_pref, 9);
    char v[OS_PROP_VALUE_MAX] = {};
    os_property_get("persist.radio.sglte.mode_pref", v, "");
    EXPECT_STREQ(v, "9");
    modrelay_update_cache_sglte_mode_pref_from_user_data(0x03);
    EXPECT_EQ(modrelay_internal_info.sglte_user_mode_pref, 9) << "0x03 is no SGLTE preference";
    // The mask just refused for SGLTE is valid here: 0x03 joins 0x01 and 0x02, which the table
    // above maps to 4.
    modrelay_update_cache_svlte_mode_pref_from_user_data(0x03);
    EXPECT_EQ(modrelay_internal_info.svlte_mode_pref, 4);
    os_property_get("persist.radio.svlte_cfg", v, "");
    EXPECT_STREQ(v, "4");
}

} // namespace
