// The SGLTE controller's rules as tables, its bookkeeping against a recorded
// queue, and the hysteresis timer on the phone's clock.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emu/emu.h"
#include "emu/emu_qmi.h"
#include "emu/test/emu_fixture.h"
#include "modrelay/modrelay.h"
#include "modrelay/modrelay_calls.h"
#include "modrelay/modrelay_client.h"
#include "modrelay/modrelay_sglte.h"
#include "modrelay/modrelay_ziv.h"
#include "os/os.h"

namespace {

using namespace std::chrono_literals;
using req_t = nas_set_system_selection_preference_req_msg_v01;

// Runs modrelay_sglte_plmn_match over one list whose used length varies by row. With n = 1 only
// the "460" entry counts, so "310" gives 0 although its own entry stands second.
TEST(SgltePlmn, MatchTable)
{
    modrelay_plmn_entry list[3] = {{{'4', '6', '0', 0}, {'0', '0', '\xff', 0}},
                                   {{'3', '1', '0', 0}, {'2', '6', '\xff', 0}},
                                   {{'2', '1', '/', 0}, {'0', '1', '\xff', 0}}};
    struct row {
        const char* mcc;
        int n; // entries of the list in use
        int want;
    } rows[] = {
        {"460", 3, 1}, {"461", 3, 0}, {"312", 3, 1}, {"316", 3, 1},
        {"317", 3, 0}, // outside 310-316 only an equal entry matches
        {"310", 1, 0}, {"21/", 3, 1}, {"", 3, 0},   {"215", 3, 0},
    };
    for (const auto& w : rows)
        EXPECT_EQ(modrelay_sglte_plmn_match(w.mcc, list, w.n), w.want) << w.mcc;
    // 317 lies just past the 310-316 group, so it matches here only because the entry is equal to
    // it. An entry of 317 must not widen to its neighbours.
    modrelay_plmn_entry us317[1] = {{{'3', '1', '7', 0}, {0}}};
    EXPECT_EQ(modrelay_sglte_plmn_match("317", us317, 1), 1);
    // '/' is the character just before '0', so "31/" is one short of the group. "21/" in the table
    // above still matches itself, which shows that such an entry is compared as plain text and not
    // as a number.
    modrelay_plmn_entry low[1] = {{{'3', '1', '/', 0}, {0}}};
    EXPECT_EQ(modrelay_sglte_plmn_match("312", low, 1), 0) << "a third character below '0' stands for nothing";
}

// A PLMN flag counts only when its valid byte is set: local {0, 1} and remote {0, 1} together give
// -1, not 1. One valid SGLTE PLMN on either modem is enough for 1, valid but non-SGLTE ones give
// 0, and test mode gives 1 whatever the modems report.
TEST(SgltePlmn, CoverageTable)
{
    struct row {
        int test;
        uint8_t lv, ls, rv, rs; // valid, SGLTE PLMN, local then remote
        int want;
    } rows[] = {
        {0, 0, 0, 0, 0, -1}, {0, 0, 1, 0, 1, -1}, {0, 1, 1, 0, 0, 1}, {0, 0, 1, 1, 0, 0},
        {0, 1, 0, 1, 1, 1},  {0, 1, 0, 1, 0, 0},  {1, 0, 0, 0, 0, 1}, {1, 1, 0, 1, 0, 1},
    };
    for (const auto& w : rows) {
        modrelay_sglte_plmn p[2] = {{w.lv, w.ls, {}, {}}, {w.rv, w.rs, {}, {}}};
        EXPECT_EQ(modrelay_sglte_coverage_of(w.test, p), w.want)
            << w.test << " " << +w.lv << +w.ls << " " << +w.rv << +w.rs;
    }
}

// The event follows from coverage and preference alone; calls, cs and ps decide only whether it is
// parked. With a call up it is parked when CS would change modem: pref 9 under coverage 1 wants CS
// on modem 1, so cs = 0 parks and cs = 1 does not. Coverage 0 wants CS on modem 0, so there the
// result is the reverse.
TEST(SgltePlmn, CoverageEventAndParkingTable)
{
    struct row {
        int cov, pref, calls, cs, ps;
        int32_t ev;
        bool park;
    } rows[] = {
        {1, 9, 0, 0, 0, SGLTE_SM_EVENT_SGLTE_PLMN_SGLTE_MODE, false},
        {1, 9, 1, 0, 0, SGLTE_SM_EVENT_SGLTE_PLMN_SGLTE_MODE, true}, // would move CS off the call
        {1, 9, 1, 1, 0, SGLTE_SM_EVENT_SGLTE_PLMN_SGLTE_MODE, false},
        {1, 2, 0, 1, 0, SGLTE_SM_EVENT_SGLTE_PLMN_NON_SGLTE_MODE, false},
        {1, 2, 1, 1, 0, SGLTE_SM_EVENT_SGLTE_PLMN_NON_SGLTE_MODE, true},
        {1, 2, 1, 1, 1, SGLTE_SM_EVENT_SGLTE_PLMN_NON_SGLTE_MODE, false},
        {0, 9, 1, 1, 0, SGLTE_SM_EVENT_NON_SGLTE_PLMN, true},
        {0, 9, 1, 0, 0, SGLTE_SM_EVENT_NON_SGLTE_PLMN, false},
        {0, 9, 0, 1, 0, SGLTE_SM_EVENT_NON_SGLTE_PLMN, false},
    };
    for (const auto& w : rows) {
        // Starts as the opposite of the expected value, so a function that leaves the flag
        // unwritten fails the row.
        bool park = !w.park;
        EXPECT_EQ(modrelay_sglte_coverage_event(w.cov, w.pref, w.calls, w.cs, w.ps, &park), w.ev)
            << w.cov << w.pref << w.calls << w.cs << w.ps;
        EXPECT_EQ(park, w.park) << w.cov << w.pref << w.calls << w.cs << w.ps;
    }
}

// In each row the returned index equals the CS modem, since voice goes where CS is. Preference 9
// splits CS to modem 1 and PS to modem 0 for coverage 1 and also for the unknown -1; only a known
// 0 brings both back to modem 0, and test mode overrides that 0.
TEST(SglteCsPs, ChoiceAndVoiceModemIndexTable)
{
    struct row {
        int pref, test, cov;
        int cs, ps, index;
    } rows[] = {
        {9, 0, 1, 1, 0, 1}, {9, 0, -1, 1, 0, 1}, {9, 0, 0, 0, 0, 0}, {9, 1, 0, 1, 0, 1},
        {1, 1, 0, 1, 1, 1}, // test mode: GSM only puts both on the remote modem
        {1, 0, 1, 0, 0, 0}, {11, 1, 1, 0, 0, 0}, {0, 0, 1, 0, 0, 0},
    };
    for (const auto& w : rows) {
        // Neither modem is -1, so an output the function forgets to write shows up in the checks
        // below.
        int cs = -1, ps = -1;
        EXPECT_EQ(modrelay_sglte_choose_cs_ps(w.pref, w.test, w.cov, &cs, &ps), w.index) << w.pref << w.test << w.cov;
        EXPECT_EQ(cs, w.cs) << w.pref << w.test << w.cov;
        EXPECT_EQ(ps, w.ps) << w.pref << w.test << w.cov;
    }
}

// The requests' members as a short text: m mode mask, d domain, r
// restriction, c the change-duration member, x the member at 172; only
// those present.
std::string describe(const req_t& q)
{
    char b[96];
    std::string s;
    if (q.mode_pref_valid) {
        snprintf(b, sizeof b, " m%02x", q.mode_pref);
        s += b;
    } else if (q.mode_pref != 0) {
        // A mask left behind without its valid flag would be invisible in the text, so it gets a
        // word of its own and makes the comparison fail.
        s += " stale-mask";
    }
    if (q.srv_domain_pref_valid)
        s += " d" + std::to_string(q.srv_domain_pref);
    if (q.srv_reg_restriction_valid)
        s += " r" + std::to_string(q.srv_reg_restriction);
    if (q.change_duration_valid)
        s += " c" + std::to_string(q.change_duration);
    if (q.rat_disabled_mask_valid)
        s += " x" + std::to_string(q.rat_disabled_mask);
    return s;
}

// The restriction that the stub below reports as the modem's current one. Each row of the next
// table sets it before building its requests.
uint32_t g_restriction_now = 1;
const modrelay_modem_ctl k_restriction_only = {
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    [](int, uint32_t* out) { return *out = g_restriction_now, 0; },
    nullptr, nullptr,
};

// Preference 9 under coverage 1 splits the work: mask 0x30 with domain 1 goes local and mask 0x04
// with domain 0 goes remote. An empty text means that modem's request stays blank. Restriction 0
// is left out when the modem already reports 0, and a user request carries neither domain,
// restriction nor duration. Unknown coverage (-1) asks for restriction 2 with duration 0, unless
// test mode makes it count as covered.
TEST(SglteSysSel, PreferenceCoverageTestModeAndUserRequestTable)
{
    struct row {
        int pref, cov, test, user;
        uint32_t restriction_now;
        int rc;
        const char* local;
        const char* remote;
    } rows[] = {
        {9, 1, 0, 0, 1, 0, " m30 d1 r0 x2", " m04 d0 r0"},
        {9, 1, 0, 0, 0, 0, " m30 d1 x2", " m04 d0"}, // already unrestricted: dropped
        {9, 1, 0, 1, 0, 0, " m30 x2", " m04"},
        {9, -1, 0, 0, 1, 0, " m3c d1 r2 c0 x2", " m04 d0 r2 c0"}, // out of service
        {9, -1, 1, 0, 1, 0, " m30 d1 r0 x2", " m04 d0 r0"},
        {9, 0, 1, 0, 1, 0, " m30 d1 r0 x2", " m04 d0 r0"},
        {9, 0, 0, 0, 1, 0, " m1c d2 r0 x1", ""},
        {1, 1, 1, 0, 1, 0, "", " m04 d2 r0"},
        {0, 1, 0, 0, 1, 0, " m24 d2 r0 x1", ""},
        {3, 0, 0, 0, 1, 0, " m0c d2 r0 x1", ""},
        {1, 0, 0, 0, 1, 0, " m04 d2 r0 x1", ""},
        {2, 1, 0, 0, 1, 0, " m20 d2 r0 x1", ""},
        {2, 0, 0, 0, 1, 0, " m08 d2 r0 x1", ""},
        {12, 1, 0, 0, 1, 0, " m20 d2 r0 x1", ""},
        {11, 0, 0, 0, 1, 0, " m10 d2 r0 x2", ""},
        {0, -1, 0, 1, 1, 0, " m2c x1", ""},
        {0, -1, 0, 0, 1, 0, " m2c d2 r2 c0 x1", ""},
        {12, 0, 0, 0, 1, -1, "", ""},
        {5, 1, 0, 0, 1, -1, "", ""},
    };
    // The builder asks the attached control table for the current restriction, so a table must be
    // in place before the first row. It is a global and is detached again at the end for the tests
    // that follow.
    modrelay_modem_ctl_attach(&k_restriction_only);
    for (const auto& w : rows) {
        modrelay_test_mode = w.test;
        g_restriction_now = w.restriction_now;
        req_t l{}, r{};
        std::string at = std::to_string(w.pref) + " cov " + std::to_string(w.cov) + " test " +
                         std::to_string(w.test) + " user " + std::to_string(w.user);
        ASSERT_EQ(modrelay_set_sys_sel_pref_per_sglte_mode_pref(w.pref, w.cov, w.user, &l, &r), w.rc) << at;
        // A refused combination, such as preference 12 under coverage 0 or the value 5, is judged
        // by its return code alone; the contents of its requests are not compared.
        if (w.rc != 0)
            continue;
        EXPECT_EQ(describe(l), w.local) << at;
        EXPECT_EQ(describe(r), w.remote) << at;
    }
    modrelay_test_mode = 0;
    req_t l{};
    // Both request pointers are required: preference 9 needs one for each modem, and a null remote
    // pointer is refused with -1.
    EXPECT_EQ(modrelay_set_sys_sel_pref_per_sglte_mode_pref(9, 1, 0, &l, nullptr), -1);
    modrelay_modem_ctl_attach(nullptr);
}

TEST(SglteSysSel, RestrictionAndDomainRequests)
{
    req_t q;
    // Fills the request with junk so that the builder must clear it all. Any member left at 0x5a
    // would count as present and add text to the description.
    memset(&q, 0x5a, sizeof q);
    modrelay_srv_restriction_req(&q, 1, 0);
    EXPECT_EQ(describe(q), " r1 c0");
    modrelay_srv_domain_pref_req(&q, 5, 1);
    EXPECT_EQ(describe(q), " d5") << "keep 1 sends no change duration";
    // Offsets the modems read: restriction 144/148, domain 68/72, 60/64.
    const auto* b = reinterpret_cast<const uint8_t*>(&q);
    // b still points at q, which each builder rewrites in place, so these bytes belong to the
    // latest request. For each member the valid byte comes first and the value starts four bytes
    // later; a small value sits in its lowest byte on a little-endian machine.
    EXPECT_EQ(b[68], 1);
    EXPECT_EQ(b[72], 5);
    modrelay_srv_restriction_req(&q, 1, 0);
    EXPECT_EQ(b[144], 1);
    EXPECT_EQ(b[148], 1);
    EXPECT_EQ(b[60], 1);
}

// ---- bookkeeping against a recorded queue -------------------------------------

struct SglteBook : EmuPhone {
    modrelay_sglte_sm* rec = nullptr;
    void SetUp() override
    {
        EmuPhone::SetUp();
        modrelay_cfg = MODRELAY_CFG_SGLTE;
        modrelay_test_mode = 0;
        modrelay_internal_info_type& info = modrelay_internal_info;
        // Zeroing must come before the mutex is initialised, because it would otherwise wipe the
        // mutex. Preference 9 and the default PLMN list are put in afterwards for the same reason.
        memset(&info, 0, sizeof info);
        pthread_mutex_init(&info.cache_mutex, nullptr);
        info.sglte_user_mode_pref = 9;
        modrelay_use_default_sglte_plmn_list();
        modrelay_sglte_reset_state();
        modrelay_internal_info.voice_calls = 0;
        rec = modrelay_sglte_sm_new();
        ASSERT_NE(rec, nullptr);
        info.sglte_sm = rec;
    }
    void TearDown() override
    {
        // Teardown runs from the inside out: the events left over are freed first, then the queue
        // and the machine that are reached through rec, and rec itself last. The global pointer is
        // cleared so that it does not outlive the object.
        queued();
        modrelay_free(reinterpret_cast<void**>(&rec->q));
        modrelay_sm_free(rec->sm);
        modrelay_free(reinterpret_cast<void**>(&rec));
        modrelay_internal_info.sglte_sm = nullptr;
        modrelay_cfg = MODRELAY_CFG_MSM;
        EmuPhone::TearDown();
    }
    // Empties the queue and returns the ids in the order they come out, so each call shows only
    // what was queued since the last one. An event that has been taken belongs to the caller, who
    // must free it.
    std::vector<int> queued()
    {
        std::vector<int> ids;
        while (modrelay_sm_event* ev = modrelay_sglte_sm_take_event(rec)) {
            ids.push_back(ev->id);
            modrelay_free(reinterpret_cast<void**>(&ev));
        }
        return ids;
    }
    // Builds a report in which a single RAT has status, system info and network id, and all the
    // others are zero and so absent. The copies take exactly three bytes, so mcc must have at
    // least three characters; the zeroed struct leaves the rest as it was.
    static modrelay_sglte_sys_info plmn_on(int rat, const char* mcc, uint32_t srv = 2)
    {
        modrelay_sglte_sys_info si{};
        modrelay_sglte_rat_info& r = si.rat[rat];
        r.srv_status_valid = r.sys_info_valid = r.network_id_valid = 1;
        r.srv_status = srv;
        memcpy(r.mcc, mcc, 3);
        memcpy(r.mnc, "01\xff", 3);
        return si;
    }
};

// Walks coverage from -1 to 0, 1, 0 and back to -1. The remote modem reports 460 on LTE and 262 on
// GSM, and 262 is kept, which gives 0. The local modem's 460 then raises it to 1, and losing that
// PLMN drops it to 0 again.
TEST_F(SglteBook, LastKnownPlmnTakesGsmOverLteAndRaisesCoverage)
{
    modrelay_plmn_entry e{};
    EXPECT_FALSE(modrelay_sglte_last_known_plmn(MODRELAY_REMOTE, &e));
    modrelay_sglte_sys_info si = plmn_on(MODRELAY_RAT_LTE, "460");
    modrelay_sglte_sys_info gsm = plmn_on(MODRELAY_RAT_GSM, "262");
    si.rat[MODRELAY_RAT_GSM] = gsm.rat[MODRELAY_RAT_GSM];
    modrelay_sglte_update_last_known_plmn(&si, MODRELAY_REMOTE);
    EXPECT_STREQ(modrelay_sglte.plmn[MODRELAY_REMOTE].mcc, "262");
    EXPECT_EQ(modrelay_sglte.coverage, 0);
    EXPECT_EQ(queued(), std::vector<int>{SGLTE_SM_EVENT_NON_SGLTE_PLMN});

    si = plmn_on(MODRELAY_RAT_LTE, "460");
    modrelay_sglte_update_last_known_plmn(&si, MODRELAY_LOCAL);
    EXPECT_EQ(modrelay_sglte.coverage, 1);
    EXPECT_EQ(queued(), std::vector<int>{SGLTE_SM_EVENT_SGLTE_PLMN_SGLTE_MODE});

    // No network id: a modem without service (or in power save) resets its
    // coverage; one with service but no PLMN changes nothing.
    modrelay_sglte_sys_info none{};
    none.rat[MODRELAY_RAT_LTE].srv_status_valid = 1;
    none.rat[MODRELAY_RAT_LTE].srv_status = 2;
    modrelay_sglte_update_last_known_plmn(&none, MODRELAY_LOCAL);
    EXPECT_EQ(modrelay_sglte.plmn[MODRELAY_LOCAL].valid, 1);
    // Status 4 on LTE and a valid status 0 on GSM leave no RAT with service. That is what clears
    // the local PLMN, where status 2 just above did not.
    none.rat[MODRELAY_RAT_LTE].srv_status = 4;
    none.rat[MODRELAY_RAT_GSM].srv_status_valid = 1;
    modrelay_sglte_update_last_known_plmn(&none, MODRELAY_LOCAL);
    EXPECT_EQ(modrelay_sglte.plmn[MODRELAY_LOCAL].valid, 0);
    EXPECT_EQ(modrelay_sglte.coverage, 0) << "the remote modem's non-SGLTE PLMN is left";
    modrelay_reset_coverage(MODRELAY_REMOTE);
    EXPECT_EQ(modrelay_sglte_coverage(), -1);
    // Two changes lie behind this one event: the fall from 1 to 0 queued it, and the fall from 0
    // to -1 added none.
    EXPECT_EQ(queued(), std::vector<int>{SGLTE_SM_EVENT_NON_SGLTE_PLMN}) << "-1 queues nothing";
    // The last known PLMN outlives its validity.
    ASSERT_TRUE(modrelay_sglte_last_known_plmn(MODRELAY_REMOTE, &e));
    EXPECT_STREQ(e.mcc, "262");
    // The MNC is compared by an explicit length of three, because its last byte is 0xff and not a
    // digit or a terminator.
    EXPECT_EQ(std::string(e.mnc, 3), "01\xff");
}

// CS is on modem 1 with a call up, and 262 turns coverage to 0, which would move CS to modem 0.
// The event is therefore kept in parked_id and parked_name and the queue stays empty.
TEST_F(SglteBook, ACoverageChangeDuringARemoteCallIsParked)
{
    modrelay_internal_info.cs_active_modem = 1;
    modrelay_internal_info.ps_active_modem = 0;
    modrelay_internal_info.voice_calls = 1;
    modrelay_sglte_sys_info si = plmn_on(MODRELAY_RAT_GSM, "262");
    modrelay_sglte_update_last_known_plmn(&si, MODRELAY_REMOTE);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(modrelay_sglte.parked_id, SGLTE_SM_EVENT_NON_SGLTE_PLMN);
    EXPECT_STREQ(modrelay_sglte.parked_name, "SGLTE_SM_EVENT_NON_SGLTE_PLMN");
}

TEST_F(SglteBook, TestModeCoversAndPutsGsmOnlyOnTheRemoteModem)
{
    modrelay_test_mode = 1;
    modrelay_internal_info.sglte_user_mode_pref = 1;
    // Both functions are called here with the cache mutex already held by the caller. The
    // evaluation sets the coverage and queues the event; the second call then works out the CS and
    // PS modems and stores the voice modem index as a property.
    pthread_mutex_lock(&modrelay_internal_info.cache_mutex);
    modrelay_sglte_evaluate_coverage();
    modrelay_update_cs_active_ps_active_sglte();
    pthread_mutex_unlock(&modrelay_internal_info.cache_mutex);
    modrelay_test_mode = 0;
    EXPECT_EQ(modrelay_sglte.coverage, 1);
    EXPECT_EQ(queued(), std::vector<int>{SGLTE_SM_EVENT_SGLTE_PLMN_NON_SGLTE_MODE});
    EXPECT_EQ(modrelay_internal_info.cs_active_modem, 1);
    EXPECT_EQ(modrelay_internal_info.ps_active_modem, 1);
    char v[OS_PROP_VALUE_MAX] = {};
    os_property_get("persist.radio.voice.modem.index", v, "");
    EXPECT_STREQ(v, "1");
}

// CS is taken from modem cs and PS from modem ps, so with 1 and 0 a remote GSM report touches only
// the CS fields and a local one only the PS fields. Status 1 does not count as registered. A
// roaming value of 64 is not roaming, but an absent one is expected to count as roaming.
TEST_F(SglteBook, RegistrationFollowsTheModemsRats)
{
    struct row {
        int cs, ps, modem, rat;
        uint32_t srv;
        int roam; // -1 absent
        uint8_t cs_reg, cs_roam, ps_reg, ps_roam;
    } rows[] = {
        {1, 0, MODRELAY_REMOTE, MODRELAY_RAT_GSM, 2, 0, 1, 0, 0, 0},
        {1, 0, MODRELAY_REMOTE, MODRELAY_RAT_GSM, 2, 1, 1, 1, 0, 0},
        {1, 0, MODRELAY_REMOTE, MODRELAY_RAT_LTE, 2, 0, 0, 0, 0, 0}, // the remote modem counts only GSM
        {1, 0, MODRELAY_LOCAL, MODRELAY_RAT_LTE, 2, 64, 0, 0, 1, 0},
        {1, 0, MODRELAY_LOCAL, MODRELAY_RAT_TDSCDMA, 2, -1, 0, 0, 1, 1},
        {0, 0, MODRELAY_LOCAL, MODRELAY_RAT_LTE, 1, 0, 0, 0, 0, 0},
    };
    for (const auto& w : rows) {
        // Clears the state for each row, so a registration from the row before cannot pass for a
        // result of this one.
        modrelay_sglte_reset_state();
        modrelay_sglte_sys_info si = plmn_on(w.rat, "460", w.srv);
        si.rat[w.rat].roam_status_valid = w.roam >= 0;
        si.rat[w.rat].roam_status = static_cast<uint32_t>(w.roam);
        modrelay_sglte_update_registration_status(w.cs, w.ps, w.modem, &si);
        const modrelay_sglte_state& s = modrelay_sglte;
        EXPECT_EQ(+s.cs_registered, w.cs_reg) << w.modem << " " << w.rat << " " << w.roam;
        EXPECT_EQ(+s.cs_roaming, w.cs_roam) << w.modem << " " << w.rat << " " << w.roam;
        EXPECT_EQ(+s.ps_registered, w.ps_reg) << w.modem << " " << w.rat << " " << w.roam;
        EXPECT_EQ(+s.ps_roaming, w.ps_roam) << w.modem << " " << w.rat << " " << w.roam;
    }
    // A modem that carries neither changes nothing.
    modrelay_sglte.ps_registered = 1;
    modrelay_sglte_sys_info si{};
    modrelay_sglte_update_registration_status(0, 0, MODRELAY_REMOTE, &si);
    EXPECT_EQ(modrelay_sglte.ps_registered, 1);
}

// ---- the hysteresis timer -----------------------------------------------------

std::atomic<int> g_fired_a{0}, g_fired_b{0};

// Collects the log lines of the timer code, which come from both the test's thread and the timer's
// own, so lines is guarded by m. The hook is a plain function pointer and cannot capture, hence
// the static self.
struct SglteTimer : EmuPhone {
    std::vector<std::string> lines;
    std::mutex m;
    static SglteTimer* self;
    void SetUp() override
    {
        EmuPhone::SetUp();
        self = this;
        g_fired_a = g_fired_b = 0;
        memset(&modrelay_timers, 0, sizeof modrelay_timers);
        pthread_mutex_init(&modrelay_timers.mutex, nullptr);
        os_cond_init(&modrelay_timers.cond);
        modrelay_log_hook = [](int, const char* l) {
            std::lock_guard<std::mutex> g(self->m);
            self->lines.push_back(l);
        };
    }
    void TearDown() override
    {
        // The cancel has to come before the hook is removed, because the woken thread still logs
        // through self.
        modrelay_cancel_timer();
        std::this_thread::sleep_for(50ms); // a woken thread ends its last line
        modrelay_log_hook = nullptr;
        emu_time_scale_set(1);
        EmuPhone::TearDown();
    }
    int count(const std::string& text)
    {
        std::lock_guard<std::mutex> g(m);
        int n = 0;
        for (const auto& l : lines)
            n += l.find(text) != std::string::npos;
        return n;
    }
    // Polls on the host's steady clock, so the limit is real time whatever scale the phone's clock
    // has. The lock is held only inside count(), which leaves the timer thread free to log between
    // polls.
    bool wait_for(const std::string& text, std::chrono::milliseconds limit)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (count(text) == 0) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
};
SglteTimer* SglteTimer::self = nullptr;

TEST_F(SglteTimer, ExpiresOnThePhonesClock)
{
    // At scale 100 the 60 seconds pass in about 0.6 s, well inside the 5 s limit below.
    emu_time_scale_set(100);
    modrelay_create_timer(60, [] { ++g_fired_a; });
    EXPECT_TRUE(modrelay_timer_running());
    EXPECT_EQ(count("Hystersis timer created with duration of 60 seconds"), 1) << "the creator waits for the start";
    ASSERT_TRUE(wait_for("calling timer callback function", 5s));
    // The line comes just before the callback runs.
    for (int i = 0; i < 1000 && g_fired_a == 0; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(g_fired_a, 1);
    EXPECT_FALSE(modrelay_timer_running());
}

TEST_F(SglteTimer, ASecondTimerAndAnIdleCancelChangeNothing)
{
    modrelay_cancel_timer();
    EXPECT_EQ(count("Cancelling"), 0);
    EXPECT_FALSE(modrelay_timer_running());

    emu_time_scale_set(100);
    modrelay_create_timer(30, [] { ++g_fired_a; });
    // Had this timer been accepted, it would have expired after about 10 ms, long before the first
    // one's 300 ms. g_fired_b staying 0 shows that the running timer keeps both its duration and
    // its callback.
    modrelay_create_timer(1, [] { ++g_fired_b; });
    EXPECT_EQ(count("A timer is already running."), 1);
    ASSERT_TRUE(wait_for("calling timer callback function", 5s));
    for (int i = 0; i < 1000 && g_fired_a == 0; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(g_fired_a, 1);
    EXPECT_EQ(g_fired_b, 0);
}

TEST_F(SglteTimer, ACancelWakesTheThreadAndACancelledOrReplacedTimerCallsNothing)
{
    // The clock runs at normal speed here, so the timer would sleep for an hour; only the cancel
    // can bring the line within 2 s.
    modrelay_create_timer(3600, [] { ++g_fired_a; });
    auto t0 = std::chrono::steady_clock::now();
    modrelay_cancel_timer();
    ASSERT_TRUE(wait_for("Hystersis timer cancelled", 2s)) << "the cancel wakes the sleeping thread";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    EXPECT_FALSE(modrelay_timer_running());

    // Cancel and create at once: the old thread must not fire the new one's
    // callback nor its own.
    emu_time_scale_set(100);
    modrelay_create_timer(3600, [] { ++g_fired_a; });
    modrelay_cancel_timer();
    modrelay_create_timer(1, [] { ++g_fired_b; });
    ASSERT_TRUE(wait_for("calling timer callback function", 5s));
    // 50 ms is five seconds on the phone's clock, time enough for a wrongly surviving callback to
    // show itself.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(g_fired_a, 0);
    EXPECT_EQ(g_fired_b, 1);
    // The lines are not cleared between the two halves, so the count covers the first cancel as
    // well as this one.
    EXPECT_EQ(count("Hystersis timer cancelled"), 2);
}

// ---- everything at once -------------------------------------------------------

std::atomic<int> g_modem_calls{0};
int count_call(int) { return ++g_modem_calls, 0; }
// Modem operations only count and succeed, but the two timer entries are the real ones, so
// expiries run on real timer threads during the test.
const modrelay_modem_ctl k_counting = {
    count_call,
    count_call,
    [](int m, int) { return count_call(m); },
    [](int m, req_t*, nas_set_system_selection_preference_resp_msg_v01*, int) { return count_call(m); },
    [](int m, uint32_t, int) { return count_call(m); },
    [](int m, uint32_t, int) { return count_call(m); },
    [](int, uint32_t* out) { return *out = 1, 0; },
    modrelay_create_timer,
    modrelay_cancel_timer,
};

// Indications, requests, queued events and timers at once, with the machine
// consuming on its own thread: the lock order (cache mutex, then the queue's)
// holds, and nothing is lost or freed twice.
TEST_F(SglteBook, EventsIndicationsRequestsAndTimersAtOnce)
{
    memset(&modrelay_timers, 0, sizeof modrelay_timers);
    pthread_mutex_init(&modrelay_timers.mutex, nullptr);
    os_cond_init(&modrelay_timers.cond);
    modrelay_timers.hyst_ps_to_g = modrelay_timers.hyst_ps_to_lt = 1;
    modrelay_timers.sglte_timer = modrelay_timers.non_sglte_timer = 1;
    emu_time_scale_set(100);
    modrelay_modem_ctl_attach(&k_counting);
    modrelay_internal_info_type& info = modrelay_internal_info;

    std::atomic<bool> stop{false};
    std::atomic<int> handled{0};
    std::thread machine([&] {
        for (;;) {
            // The handler does not take over the event, so the loop frees it afterwards. stop is
            // looked at only when the queue came up empty; an event that slips in after that is
            // freed by queued() in TearDown.
            if (modrelay_sm_event* ev = modrelay_sglte_sm_take_event(rec)) {
                modrelay_sm_event_handler(rec->sm, ev);
                modrelay_free(reinterpret_cast<void**>(&ev));
                ++handled;
            } else if (stop) {
                return;
            } else {
                std::this_thread::sleep_for(100us);
            }
        }
    });
    auto until = std::chrono::steady_clock::now() + 500ms;
    auto running = [&] { return std::chrono::steady_clock::now() < until; };
    std::thread indications([&] {
        for (int i = 0; running(); ++i) {
            // Even rounds report GSM on modem 0 and odd rounds LTE on modem 1, with 262 every
            // third round and 460 otherwise, so coverage keeps changing. The update functions are
            // called without the lock, while the direct writes below take it.
            modrelay_sglte_sys_info si = plmn_on(i % 2 ? MODRELAY_RAT_LTE : MODRELAY_RAT_GSM, i % 3 ? "460" : "262");
            modrelay_sglte_update_last_known_plmn(&si, i % 2);
            modrelay_sglte_update_registration_status(1, 0, i % 2, &si);
            pthread_mutex_lock(&info.cache_mutex);
            modrelay_sglte.full_svc[i % 2] = static_cast<uint8_t>(i % 5 != 0);
            // Every seventh round has a call up, so some coverage changes meet the parking rule
            // and others go straight to the queue.
            modrelay_internal_info.voice_calls = i % 7 == 0;
            pthread_mutex_unlock(&info.cache_mutex);
            if (i % 11 == 0)
                modrelay_reset_coverage(i % 2);
        }
    });
    std::thread requests([&] {
        for (int i = 0; running(); ++i) {
            pthread_mutex_lock(&info.cache_mutex);
            int pref = i % 2 ? 9 : 2;
            // Queued while the cache mutex is held, which nests the queue's lock inside it. Code
            // that took the two the other way round could deadlock with this thread.
            modrelay_sglte_sm_queue_event(rec, pref == 9 ? SGLTE_SM_EVENT_SGLTE_MODE : SGLTE_SM_EVENT_NON_SGLTE_MODE,
                                          "request", 0);
            info.sglte_user_mode_pref = pref;
            modrelay_update_cs_active_ps_active_sglte();
            pthread_mutex_unlock(&info.cache_mutex);
            std::this_thread::sleep_for(200us);
        }
    });
    std::thread events([&] {
        for (int i = 0; running(); ++i) {
            // Ids run from 1 to 24 and start over, whatever state the machine is in, so it also
            // gets events out of their usual order.
            modrelay_sglte_sm_queue_event(rec, 1 + i % 24, "event", 0);
            std::this_thread::sleep_for(50us);
        }
    });
    indications.join();
    requests.join();
    events.join();
    // Set only after the three producers have ended, so the machine does not stop while they are
    // still queueing. The timer is cancelled after the machine has joined, because handling an
    // event may start a new one.
    stop = true;
    machine.join();
    modrelay_cancel_timer();
    std::this_thread::sleep_for(50ms);
    modrelay_modem_ctl_attach(nullptr);
    emu_time_scale_set(1);
    // The two counts show that the run made progress and reached the modem layer, and was not
    // merely free of crashes.
    EXPECT_GT(handled.load(), 100);
    EXPECT_GT(g_modem_calls.load(), 0);
    EXPECT_TRUE(modrelay_sm_state_config_valid(rec->sm));
}

// ---- the real modem-control layer against the two modem models ----------------

struct SglteModems : SglteBook {
    std::vector<std::string> lines;
    static SglteModems* self;
    void SetUp() override
    {
        SglteBook::SetUp();
        self = this;
        emu_qmi_serve();
        // The table is indexed by QMI service number, 2 for DMS and 3 for NAS. The objects are set
        // before the clients are initialised and the handles opened.
        modrelay_svc_obj[2] = dms_get_service_object_internal_v01(1, 35, 6);
        modrelay_svc_obj[3] = nas_get_service_object_internal_v01(1, 105, 6);
        modrelay_clients_init();
        ASSERT_EQ(modrelay_setup_internal_qmi_handle(), 0);
        modrelay_log_hook = [](int, const char* l) { self->lines.push_back(l); };
    }
    void TearDown() override
    {
        modrelay_log_hook = nullptr;
        modrelay_release_internal_qmi_handle();
        emu_time_scale_set(1);
        SglteBook::TearDown();
    }
    static std::string state(const char* modem)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(emu_console_run(std::string("qmi ") + modem + " state", out));
        // Returns an empty text when the console printed nothing, so the comparison fails instead
        // of reading past the end.
        return out.empty() ? "" : out[0];
    }
    bool logged(const std::string& text) const
    {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
};
SglteModems* SglteModems::self = nullptr;

TEST_F(SglteModems, RestrictionDomainAndAppliedModeReachTheModems)
{
    EXPECT_EQ(modrelay_force_srv_restriction(MODRELAY_LOCAL, 1, 0), 0);
    EXPECT_EQ(modrelay_force_srv_domain_pref(MODRELAY_REMOTE, 2, 0), 0);
    // Starts at 9, a value not sent to the modem, so reading 1 proves that the query wrote it.
    uint32_t r = 9;
    EXPECT_EQ(modrelay_get_sys_sel_pref_srv_reg_restriction(MODRELAY_LOCAL, &r), 0);
    EXPECT_EQ(r, 1u);
    EXPECT_EQ(modrelay_get_sys_sel_pref_srv_reg_restriction(MODRELAY_LOCAL, nullptr), -1);

    // CS remote, PS local, SGLTE coverage: both online, LTE/TD-SCDMA here and
    // GSM there.
    emu_console_run("qmi local mode 1", lines);
    emu_console_run("qmi remote mode 1", lines);
    // The cached operating modes are set to match what the console has just given the modems, so
    // both sides agree that neither is online before the call.
    modrelay_internal_info.cache[0].dms_oprt_mode.operating_mode = 1;
    modrelay_internal_info.cache[1].dms_oprt_mode.operating_mode = 1;
    modrelay_force_sglte_sys_sel_pref_and_oprt_mode(1, 0, 9, 1, 1);
    // The earlier restriction 1 on the local modem and domain 2 on the remote one are both
    // replaced, so this checks that old settings do not survive the change.
    EXPECT_EQ(state("local"), "mode 0 caps 4,5 bands 0x0 syssel mask 0x30 domain 1 restriction 0");
    EXPECT_EQ(state("remote").substr(0, 7), "mode 0 ");
    EXPECT_NE(state("remote").find("syssel mask 0x04 domain 0 restriction 0"), std::string::npos) << state("remote");

    // TearDown releases the handle once more, so the release must bear being called twice.
    modrelay_release_internal_qmi_handle();
    EXPECT_EQ(modrelay_force_srv_restriction(MODRELAY_LOCAL, 0, 0), -1) << "no ZIV handle, nothing sent";
    EXPECT_EQ(modrelay_get_sys_sel_pref_srv_reg_restriction(MODRELAY_LOCAL, &r), -1);
}

// A modem that never answers the out-of-service selection holds the SGLTE
// thread for at most 50 s (the bound the modem layer is given), is logged,
// and the other modem still gets its selection.
std::vector<std::pair<int, int>> g_sys_sel; // modem, time-out
const modrelay_modem_ctl k_silent_local = {
    [](int) { return 0; },
    [](int) { return 0; },
    [](int, int) { return 0; },
    [](int m, req_t*, nas_set_system_selection_preference_resp_msg_v01*, int t) {
        g_sys_sel.emplace_back(m, t);
        // Reports the time-out at once without waiting, so the test checks the bound that was
        // passed, not the time spent.
        return m == MODRELAY_LOCAL ? static_cast<int>(QMI_TIMEOUT_ERR) : 0;
    },
    [](int, uint32_t, int) { return 0; },
    [](int, uint32_t, int) { return 0; },
    [](int, uint32_t* out) { return *out = 1, 0; },
    [](int, modrelay_timer_cb) {},
    [] {},
};

TEST_F(SglteModems, OutOfServiceSelectionIsBoundedAndLogged)
{
    g_sys_sel.clear();
    modrelay_modem_ctl_attach(&k_silent_local);
    // The event lives on the stack, which works because the handler only reads it and leaves
    // freeing to its caller. It is handled directly on the test's thread, past the queue.
    modrelay_sm_event ev{"SGLTE_SM_EVENT_ONLINE_IND", SGLTE_SM_EVENT_ONLINE_IND, 0};
    modrelay_sm_event_handler(rec->sm, &ev);
    modrelay_modem_ctl_attach(nullptr);
    // path[depth] is the innermost active state. No PLMN has been reported, so coverage is -1 and
    // coming online leads to the out-of-service state.
    EXPECT_EQ(rec->sm->path[rec->sm->depth], SGLTE_STATE_COMPLETE_OOS);
    // Order matters too: the local modem is asked first and fails, and the remote one is still
    // asked, each with 50000 ms.
    std::vector<std::pair<int, int>> want = {{MODRELAY_LOCAL, 50000}, {MODRELAY_REMOTE, 50000}};
    EXPECT_EQ(g_sys_sel, want);
    EXPECT_TRUE(logged("Out-of-service system selection on Local modem(0) failed, rc=-3"));
}

} // namespace
