// The SGLTE machine on its real tables against a fake modem-control layer:
// states left and entered, the calls the actions make, the events they queue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "emu/test/emu_fixture.h"
#include "modrelay/modrelay.h"
#include "modrelay/modrelay_client.h"
#include "modrelay/modrelay_sglte.h"
#include "modrelay/modrelay_sm.h"

namespace {

using strings = std::vector<std::string>;

// Gives the modem's name for the call texts; any value other than MODRELAY_LOCAL reads as
// "remote".
const char* who(int m) { return m == MODRELAY_LOCAL ? "local" : "remote"; }

// The fake layer: every call as a line; a timer that only remembers.
struct fake_ctl {
    strings calls;
    // Set by a start and cleared by a cancel. No timer ever fires here, so tests send the expiry
    // events themselves.
    bool timer_running = false;
    uint32_t restriction_now = 1; // what get_srv_reg_restriction answers
    // The last selection request for each modem, indexed by modem; a later sys_sel to the same
    // modem overwrites it.
    nas_set_system_selection_preference_req_msg_v01 sent[2]{};
};
// The lambdas in k_fake capture nothing, so they find the current fake through this pointer. It is
// valid from SetUp to TearDown, and add() uses it without a check, so k_fake must not be attached
// outside that span.
fake_ctl* g_fake = nullptr;

void add(const std::string& s) { g_fake->calls.push_back(s); }

// Filled by position, so the lambdas must stay in the order of the members of modrelay_modem_ctl.
// The calls that return a value record themselves and answer 0 through the comma operator, so the
// actions see each of them succeed.
const modrelay_modem_ctl k_fake = {
    [](int m) { return add(std::string("online(") + who(m) + ")"), 0; },
    [](int m) { return add(std::string("online_sync(") + who(m) + ")"), 0; },
    [](int m, int t) { return add(std::string("lpm_sync(") + who(m) + ", " + std::to_string(t) + ")"), 0; },
    [](int m, nas_set_system_selection_preference_req_msg_v01* req, nas_set_system_selection_preference_resp_msg_v01*,
       int t) {
        // Copies the whole request, so a test can look at its fields after the action has
        // returned.
        g_fake->sent[m] = *req;
        return add(std::string("sys_sel(") + who(m) + ", " + std::to_string(t) + ")"), 0;
    },
    [](int m, uint32_t v, int) {
        // The third argument is left out of the text here and in the next call, so the tests do
        // not check it.
        return add(std::string("force_srv_restriction(") + who(m) + ", " + std::to_string(v) + ")"), 0;
    },
    [](int m, uint32_t v, int) {
        return add(std::string("force_srv_domain_pref(") + who(m) + ", " + std::to_string(v) + ")"), 0;
    },
    [](int, uint32_t* out) { return *out = g_fake->restriction_now, 0; },
    [](int s, modrelay_timer_cb) {
        // The callback is dropped and only the seconds are recorded.
        g_fake->timer_running = true;
        add("timer(" + std::to_string(s) + ")");
    },
    [] {
        g_fake->timer_running = false;
        add("cancel");
    },
};

// Runs the real state machine one event at a time. run() hands an event to the handler, the
// actions call the fake layer, which writes each call as text, and the log hook picks the states
// left and entered out of the log lines. Events that the actions queue are returned and not
// handled, so a test decides whether and when the machine sees them.
struct SgltMachine : EmuPhone {
    fake_ctl fake;
    // Owned by the fixture and freed in TearDown; modrelay_internal_info.sglte_sm points to the
    // same object.
    modrelay_sglte_sm* rec = nullptr;
    // `entered` and `left` hold state numbers as text for the last event, while `log` keeps all
    // lines since SetUp.
    strings entered, left, log;
    static SgltMachine* self;

    void SetUp() override
    {
        EmuPhone::SetUp();
        self = this;
        // Must be set before the fake layer is attached and the machine is created, because an
        // action may call the layer from then on.
        g_fake = &fake;
        modrelay_cfg = MODRELAY_CFG_SGLTE;
        modrelay_test_mode = 0;
        modrelay_internal_info_type& info = modrelay_internal_info;
        // Wipes the mutex and the mode preference along with the rest, so both are set after it.
        memset(&info, 0, sizeof info);
        pthread_mutex_init(&info.cache_mutex, nullptr);
        info.sglte_user_mode_pref = 9;
        modrelay_use_default_sglte_plmn_list();
        modrelay_sglte_reset_state();
        modrelay_internal_info.voice_calls = modrelay_internal_info.emergency_calls = 0;
        // These fields are set after the reset so that the values here are the ones the tests
        // start from.
        modrelay_sglte.dtm_supported[0] = modrelay_sglte.dtm_supported[1] = -1;
        modrelay_sglte.full_svc[0] = modrelay_sglte.full_svc[1] = 1; // validation queues nothing
        // The four times differ so that the number in a "timer(n)" text tells which timer was
        // started: 150 for PS to G, 22 for PS back to LTE/TD-SCDMA, 430 while waiting in SGLTE and
        // 180 in non-SGLTE coverage.
        modrelay_timers.hyst_ps_to_g = 150;
        modrelay_timers.hyst_ps_to_lt = 22;
        modrelay_timers.sglte_timer = 430;
        modrelay_timers.non_sglte_timer = 180;
        modrelay_modem_ctl_attach(&k_fake);
        modrelay_log_hook = [](int, const char* l) { self->on_log(l); };
        rec = modrelay_sglte_sm_new();
        ASSERT_NE(rec, nullptr);
        info.sglte_sm = rec;
        // Drops whatever was logged while the machine was created, so the lists start empty.
        entered.clear();
        left.clear();
    }
    void TearDown() override
    {
        // The hook and the control layer are detached first, so nothing can reach the fixture or
        // `g_fake` while they are being taken down.
        modrelay_log_hook = nullptr;
        modrelay_modem_ctl_attach(nullptr);
        // gtest calls TearDown even when an ASSERT in SetUp failed, so `rec` may still be null
        // here.
        if (rec) {
            // A taken event belongs to the taker. Those left over are freed one by one before the
            // queue, and the queue before the record that points to it.
            while (modrelay_sm_event* ev = modrelay_sglte_sm_take_event(rec))
                modrelay_free(reinterpret_cast<void**>(&ev));
            modrelay_free(reinterpret_cast<void**>(&rec->q));
            modrelay_sm_free(rec->sm);
            modrelay_free(reinterpret_cast<void**>(&rec));
        }
        modrelay_internal_info.sglte_sm = nullptr;
        // The configuration is global, so it is set back for the tests that follow.
        modrelay_cfg = MODRELAY_CFG_MSM;
        g_fake = nullptr;
        EmuPhone::TearDown();
    }

    void on_log(const char* l)
    {
        std::string s(l);
        log.push_back(s);
        // Returns the number after `key` as text, or an empty string when the key is missing. atoi
        // stops at the first character that is not a digit, so "Entering state 12 (x)" would give
        // "12".
        auto num = [&](const char* key) {
            size_t p = s.find(key);
            return p == std::string::npos ? std::string() : std::to_string(atoi(s.c_str() + p + strlen(key)));
        };
        // The log is the tests' source for the order of entries and exits. Changing the words
        // "Entering state " or "Leaving state " in the machine would leave these lists empty.
        if (std::string e = num("Entering state "); !e.empty())
            entered.push_back(e);
        if (std::string e = num("Leaving state "); !e.empty())
            left.push_back(e);
    }

    // Makes `state` and its ancestors active without running any action.
    void put(uint32_t state)
    {
        modrelay_sm_machine* sm = rec->sm;
        // Clears the whole path first, so no deeper state from the previous position stays behind.
        for (int k = 0; k < sm->levels; ++k)
            sm->path[k] = 0;
        int d = modrelay_sm_state_depth(sm, state);
        sm->depth = d;
        // Walks from the state up through its parents and fills the path from the deepest slot to
        // slot 0. State 26 has depth 2, so path[2] is 26, path[1] is 25 and path[0] is 24.
        for (uint32_t s = state; d >= 0; s = modrelay_sglte_states[s].parent)
            sm->path[d--] = s;
    }
    // The active state is the deepest one on the path; those above it are its active ancestors.
    uint32_t state() const { return rec->sm->path[rec->sm->depth]; }

    // Handles one event; what the actions queued is returned, not run.
    std::vector<int> run(int32_t id)
    {
        entered.clear();
        left.clear();
        fake.calls.clear();
        // This event lives on the stack and goes straight to the handler. It never enters the
        // queue, so it must not be freed.
        modrelay_sm_event ev{"test", id, 0};
        modrelay_sm_event_handler(rec->sm, &ev);
        // Emptying the queue here also keeps one event's leftovers out of the next run.
        return queued();
    }
    std::vector<int> queued()
    {
        std::vector<int> ids;
        // Takes events until the queue is empty, keeping their order and freeing each one after
        // its id is noted.
        while (modrelay_sm_event* ev = modrelay_sglte_sm_take_event(rec)) {
            ids.push_back(ev->id);
            modrelay_free(reinterpret_cast<void**>(&ev));
        }
        return ids;
    }
    // Puts a space between items. An empty list gives "", which the tables use to say that nothing
    // happened.
    static std::string join(const strings& v)
    {
        std::string s;
        for (const auto& x : v)
            s += (s.empty() ? "" : " ") + x;
        return s;
    }
    // Searches all lines since SetUp; run() does not clear them, so a match may come from an
    // earlier event.
    bool logged(const std::string& text) const
    {
        for (const auto& l : log)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
};
SgltMachine* SgltMachine::self = nullptr;

TEST_F(SgltMachine, TablesHaveFiveLevelsAndStartInPowerUp)
{
    EXPECT_EQ(rec->sm->levels, 5);
    EXPECT_EQ(state(), SGLTE_STATE_POWER_UP);
    // The table is indexed by state id, as put() does, so each row has to hold its own index.
    for (uint32_t s = 0; s < SGLTE_STATE_COUNT; ++s)
        EXPECT_EQ(modrelay_sglte_states[s].id, s);
    // Depth counts from 0, so 4 is the deepest place in a machine of five levels.
    EXPECT_EQ(modrelay_sm_state_depth(rec->sm, SGLTE_STATE_SGLTE_MODE_ACTIVE_TO_NON_SGLTE_WAITING_SVC), 4);
    EXPECT_STREQ(modrelay_sglte_states[15].name, "SGLTE_SGLTE_STATE_TRANS_PS_TO_LT_TIMER_STARTED");
    // Columns 0 and 15 are empty.
    for (uint32_t s = 0; s < SGLTE_STATE_COUNT; ++s) {
        EXPECT_EQ(modrelay_sglte_matrix[s][0], 0u);
        EXPECT_EQ(modrelay_sglte_matrix[s][15], 0u);
    }
}

// From a state and an event: where it ends, what was left and entered, and
// the calls of the actions (CS remote and PS local, as coverage -1 with
// preference 9 gives them).
TEST_F(SgltMachine, TransitionTable)
{
    // States are listed as left from the inside out and entered from the outside in. From 6 to 22
    // the machine leaves 6 5 4 3 and enters 21 22; state 2 is above both, so it is neither left
    // nor entered. An empty `left` and `entered` with `to` equal to `from` means that the event
    // changed nothing.
    struct row {
        uint32_t from;
        int32_t ev;
        uint32_t to;
        const char* left;
        const char* entered;
        const char* calls;
        // Rows that leave this out run with coverage -1; the last row sets 0 to reach the
        // non-SGLTE selection.
        int cov = -1;
    } rows[] = {
        {1, 1, 28, "1", "28", "sys_sel(local, 50000) sys_sel(remote, 50000)"},
        {1, 23, 1, "", "", ""},  // the Voice events of other configurations find nothing
        {1, 3, 1, "", "", ""},
        {12, 9, 29, "12 3 2", "29", ""}, // bubbles to 2; only 2 has a leave action
        {5, 13, 5, "", "", ""},          // a self-transition runs nothing
        {13, 16, 13, "", "", ""},        // no transition up the path
        {4, 17, 4, "", "", ""},          // a late PS-to-G expiry
        {6, 4, 22, "6 5 4 3", "21 22",
         "cancel online_sync(local) sys_sel(local, 50000) online_sync(remote) sys_sel(remote, 50000) timer(430)"},
        {21, 3, 4, "21", "3 4", "online_sync(local) sys_sel(local, 50000) online_sync(remote) sys_sel(remote, 50000)"},
        {24, 3, 4, "24", "2 3 4",
         "online_sync(local) sys_sel(local, 50000) online_sync(remote) sys_sel(remote, 50000)"},
        {25, 2, 1, "25 24", "1", "cancel"},
        {29, 10, 28, "29", "28", "online(local) sys_sel(local, 50000) online(remote) sys_sel(remote, 50000)"},
        {9, 11, 4, "9 8", "4", "cancel"},
        {10, 12, 4, "10 8", "4", "force_srv_restriction(local, 0)"},
        {10, 18, 11, "10", "11", "force_srv_domain_pref(remote, 2) force_srv_domain_pref(local, 5)"},
        {11, 23, 11, "", "", ""},
        {11, 12, 15, "11 8", "14 15", "timer(22)"},
        {7, 8, 28, "7 4 3 2", "28",
         "force_srv_domain_pref(remote, 4) cancel online(local) sys_sel(local, 50000) online(remote) "
         "sys_sel(remote, 50000)"},
        {7, 14, 12, "7 4", "12", "cancel"},
        {19, 13, 20, "19", "20", ""},
        {26, 11, 18, "26 25 24", "2 3 18",
         "cancel online_sync(local) sys_sel(local, 50000) online_sync(remote) sys_sel(remote, 50000)"},
        {22, 5, 23, "", "23", ""},
        // Non-SGLTE coverage: CS and PS local, the remote modem in low power.
        {28, 5, 25, "28", "24 25", "lpm_sync(remote, 5000) online_sync(local) sys_sel(local, 50000) timer(180)", 0},
    };
    for (const auto& w : rows) {
        put(w.from);
        // Set again for each row, because the actions of the row before may have changed the
        // active modems or the coverage.
        modrelay_internal_info.cs_active_modem = 1;
        modrelay_internal_info.ps_active_modem = 0;
        modrelay_internal_info.last_req_oprt_mode = 0;
        modrelay_sglte.coverage = w.cov;
        // The queued events are not compared here, but run() still drains them, so none leaks into
        // the next row.
        run(w.ev);
        std::string at = std::to_string(w.from) + " -" + std::to_string(w.ev) + "-> ";
        EXPECT_EQ(state(), w.to) << at;
        EXPECT_EQ(join(left), w.left) << at;
        EXPECT_EQ(join(entered), w.entered) << at;
        EXPECT_EQ(join(fake.calls), w.calls) << at;
    }
}

// Power-up, online, the local modem in SGLTE coverage, then the remote one.
TEST_F(SgltMachine, PowerUpToOutOfServiceToWaitingToActive)
{
    // Without full service on the remote modem, the check made on entering state 4 has something
    // to queue.
    modrelay_sglte.full_svc[MODRELAY_REMOTE] = 0;
    EXPECT_TRUE(run(SGLTE_SM_EVENT_ONLINE_IND).empty());
    EXPECT_EQ(state(), SGLTE_STATE_COMPLETE_OOS);
    // The out-of-service selection: local LTE/TD-SCDMA widened to GSM and
    // UMTS, camped only; no force_online on the ONLINE_IND itself.
    EXPECT_EQ(join(fake.calls), "sys_sel(local, 50000) sys_sel(remote, 50000)");
    // 0x3C is the 0x30 expected later in SGLTE coverage with the two bits of 0x0C added.
    EXPECT_EQ(fake.sent[MODRELAY_LOCAL].mode_pref, 0x3C);
    EXPECT_EQ(fake.sent[MODRELAY_LOCAL].srv_reg_restriction, 2u);
    EXPECT_EQ(fake.sent[MODRELAY_REMOTE].srv_reg_restriction, 2u);

    // Zeroed, so LTE is the one technology whose valid flags are set below.
    modrelay_sglte_sys_info si{};
    modrelay_sglte_rat_info& lte = si.rat[MODRELAY_RAT_LTE];
    lte.srv_status_valid = lte.sys_info_valid = lte.network_id_valid = 1;
    lte.srv_status = 2;
    // Three bytes without a terminator; the two-digit MNC 00 carries the 0xff filler, as in the
    // PLMN list.
    memcpy(lte.mcc, "460", 3);
    memcpy(lte.mnc, "00\xff", 3);
    // 460/00 counts as SGLTE coverage under the default list loaded in SetUp, so the coverage
    // becomes 1 and one event is queued.
    modrelay_sglte_update_last_known_plmn(&si, MODRELAY_LOCAL);
    EXPECT_EQ(modrelay_sglte.coverage, 1);
    ASSERT_EQ(queued(), std::vector<int>{SGLTE_SM_EVENT_SGLTE_PLMN_SGLTE_MODE});

    // Entering 4 validates: the remote modem has no service yet.
    EXPECT_EQ(run(SGLTE_SM_EVENT_SGLTE_PLMN_SGLTE_MODE), std::vector<int>{SGLTE_SM_EVENT_NO_SVC_ON_REMOTE});
    EXPECT_EQ(state(), SGLTE_STATE_SGLTE_MODE_ACTIVE_WAITING_SVC);
    // A single event takes the machine from 28 down four levels. The entry into 3 brings both
    // modems online, and the entry into 5 starts the 430 timer, so the timer comes last in the
    // calls.
    EXPECT_EQ(join(entered), "2 3 4 5");
    EXPECT_EQ(join(fake.calls),
              "online_sync(local) sys_sel(local, 50000) online_sync(remote) sys_sel(remote, 50000) timer(430)");
    EXPECT_EQ(fake.sent[MODRELAY_LOCAL].mode_pref, 0x30);
    EXPECT_EQ(modrelay_internal_info.cs_active_modem, 1);
    EXPECT_EQ(modrelay_internal_info.ps_active_modem, 0);

    // Set before the events below, so that a service check made while handling them has nothing to
    // queue.
    modrelay_sglte.full_svc[MODRELAY_REMOTE] = 1;
    // This is the event queued by the entry above, now handled by hand. The machine already waits
    // in 5, so it stays there.
    EXPECT_TRUE(run(SGLTE_SM_EVENT_NO_SVC_ON_REMOTE).empty());
    EXPECT_EQ(state(), SGLTE_STATE_SGLTE_MODE_ACTIVE_WAITING_SVC);
    EXPECT_TRUE(run(SGLTE_SM_EVENT_FULL_SVC_ON_REMOTE).empty());
    EXPECT_EQ(state(), SGLTE_STATE_SGLTE_MODE_ACTIVE);
    EXPECT_EQ(join(left), "5");
    // Leaving state 5 is what cancels the timer, so none runs on in the active state.
    EXPECT_EQ(join(fake.calls), "cancel");
    EXPECT_FALSE(fake.timer_running);
}

// In state 5 a loss of local service targets 5 itself: the timer runs on.
TEST_F(SgltMachine, NoServiceOnLocalInWaitingKeepsTheTimer)
{
    put(SGLTE_STATE_SGLTE_MODE_NO_SVC_ON_REMOTE);
    run(SGLTE_SM_EVENT_NO_SVC_ON_LOCAL); // 18 -> 5
    EXPECT_EQ(state(), SGLTE_STATE_SGLTE_MODE_ACTIVE_WAITING_SVC);
    EXPECT_EQ(join(fake.calls), "timer(430)");
    EXPECT_TRUE(run(SGLTE_SM_EVENT_NO_SVC_ON_LOCAL).empty());
    // Neither "cancel" nor a second "timer(430)" appears, so repeated losses of local service
    // cannot stretch the wait.
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(entered.empty());
    EXPECT_TRUE(left.empty());
    EXPECT_TRUE(fake.timer_running);
}

// PS to GSM and back, with the calls each step makes.
TEST_F(SgltMachine, PsToGsmAndBack)
{
    put(SGLTE_STATE_SGLTE_MODE_ACTIVE);
    // The steps form a chain: each starts in the state where the one before ended, so their order
    // matters and none can be taken out alone. The restriction set on entering 10 is lifted on
    // entering 17, and the remote domain preference set to 2 in 11 goes back to 4 in 16.
    struct step {
        int32_t ev;
        uint32_t to;
        const char* entered;
        const char* calls;
        std::vector<int> queued;
    } steps[] = {
        {SGLTE_SM_EVENT_NO_SVC_ON_LOCAL, 9, "8 9", "timer(150)", {}},
        {SGLTE_SM_EVENT_PS_TO_G_TIMER_EXPIRED, 10, "10", "cancel force_srv_restriction(local, 1)", {}},
        {SGLTE_SM_EVENT_CAMP_ONLY_ACTIVE_ON_LOCAL, 11, "11",
         "force_srv_domain_pref(remote, 2) force_srv_domain_pref(local, 5)", {}},
        {SGLTE_SM_EVENT_PS_ACTIVE_ON_REMOTE, 12, "12", "", {}},
        // The way back.
        {SGLTE_SM_EVENT_CAMP_ONLY_SVC_ON_LOCAL, 15, "14 15", "timer(22)", {}},
        {SGLTE_SM_EVENT_PS_TO_LT_TIMER_EXPIRED, 16, "16", "cancel force_srv_domain_pref(remote, 4)",
         {SGLTE_SM_EVENT_PS_INACTIVE_ON_REMOTE}},
        {SGLTE_SM_EVENT_PS_INACTIVE_ON_REMOTE, 17, "17", "force_srv_restriction(local, 0)", {}},
        {SGLTE_SM_EVENT_UNRESTRICTED_ACTIVE_ON_LOCAL, 4, "4", "", {}},
    };
    for (const auto& s : steps) {
        // The remote modem loses full service once PS has left it.
        modrelay_sglte.full_svc[MODRELAY_REMOTE] = s.ev == SGLTE_SM_EVENT_PS_TO_LT_TIMER_EXPIRED ? 0 : 1;
        std::vector<int> q = run(s.ev);
        EXPECT_EQ(state(), s.to) << s.ev;
        EXPECT_EQ(join(entered), s.entered) << s.ev;
        EXPECT_EQ(join(fake.calls), s.calls) << s.ev;
        EXPECT_EQ(q, s.queued) << s.ev;
    }
    // Both timers of the round trip, 150 in state 9 and 22 in state 15, were cancelled when their
    // states were left.
    EXPECT_FALSE(fake.timer_running);
}

TEST_F(SgltMachine, LowPowerRequestFromPsOnGsmRunsOnlyTheLeaveOfSglteCoverage)
{
    put(SGLTE_STATE_SGLTE_MODE_PS_ON_G);
    run(SGLTE_SM_EVENT_LPM_REQUEST);
    EXPECT_EQ(state(), SGLTE_STATE_PROC_LPM_REQ);
    EXPECT_EQ(join(left), "12 3 2");
    // The request alone moves the machine and calls no modem; it then waits in the low-power state
    // for LPM_IND.
    EXPECT_TRUE(fake.calls.empty());
    // The actions log their own names, which proves that they ran even though they made no call.
    EXPECT_TRUE(logged("sglte_sm_sglte_coverage_leave"));
    EXPECT_TRUE(logged("sglte_sm_proc_lpm_req_enter"));
    // LPM_IND brings it back to power-up.
    run(SGLTE_SM_EVENT_LPM_IND);
    EXPECT_EQ(state(), SGLTE_STATE_POWER_UP);
}

// A timer expiry after its state was left finds no transition.
TEST_F(SgltMachine, LateTimerEventsAreIgnored)
{
    // No PS timer runs in any of these states: active, PS on GSM, and 21.
    for (uint32_t from : {4u, 12u, 21u}) {
        put(from);
        for (int32_t ev : {SGLTE_SM_EVENT_PS_TO_G_TIMER_EXPIRED, SGLTE_SM_EVENT_PS_TO_LT_TIMER_EXPIRED}) {
            run(ev);
            EXPECT_EQ(state(), from) << from << " " << ev;
            EXPECT_TRUE(entered.empty() && left.empty() && fake.calls.empty()) << from << " " << ev;
        }
    }
}

// Entering 4 queues what the service and call flags call for.
TEST_F(SgltMachine, ActiveValidatesServiceAndCalls)
{
    // `calls` is the voice call count and `dtm` the remote modem's DTM flag. A call with dtm 0
    // queues VOICE_CALL_ACTIVE, while the same call with dtm 1 queues nothing. When both modems
    // lack service, the remote event comes before the local one.
    struct row {
        int calls, dtm, local_full, remote_full;
        std::vector<int> queued;
    } rows[] = {
        {0, -1, 1, 1, {}},
        {1, 0, 1, 1, {SGLTE_SM_EVENT_VOICE_CALL_ACTIVE}},
        {1, 1, 1, 1, {}},
        {0, -1, 0, 0, {SGLTE_SM_EVENT_NO_SVC_ON_REMOTE, SGLTE_SM_EVENT_NO_SVC_ON_LOCAL}},
    };
    for (const auto& w : rows) {
        // Starts outside state 4, so that NO_VOICE_CALL really enters it and the check runs; a
        // transition from 4 to itself would run no action.
        put(SGLTE_STATE_SGLTE_MODE_VOICE_CALL_ON_REMOTE_NO_DTM);
        modrelay_internal_info.voice_calls = w.calls;
        modrelay_sglte.dtm_supported[MODRELAY_REMOTE] = w.dtm;
        modrelay_sglte.full_svc[MODRELAY_LOCAL] = static_cast<uint8_t>(w.local_full);
        modrelay_sglte.full_svc[MODRELAY_REMOTE] = static_cast<uint8_t>(w.remote_full);
        EXPECT_EQ(run(SGLTE_SM_EVENT_NO_VOICE_CALL), w.queued) << w.calls << " " << w.dtm;
        EXPECT_EQ(state(), SGLTE_STATE_SGLTE_MODE_ACTIVE);
    }
}

// Applying a mode: which modems go online, and the low-power request that
// stops it.
TEST_F(SgltMachine, ApplyingAModeTable)
{
    // Different modems for CS and PS bring both online, local first. The same modem for both puts
    // the other one in low power before the chosen one goes online. An emergency call turns the
    // pair 1, 0 into remote only, and a `last_req` of 1 stops all calls.
    struct row {
        int cs, ps, emergency, last_req, include;
        const char* calls;
    } rows[] = {
        {1, 0, 0, 0, 1, "online_sync(local) sys_sel(local, 50000) online_sync(remote) sys_sel(remote, 50000)"},
        {0, 0, 0, 0, 1, "lpm_sync(remote, 5000) online_sync(local) sys_sel(local, 50000)"},
        {1, 1, 0, 0, 1, "lpm_sync(local, 5000) online_sync(remote) sys_sel(remote, 50000)"},
        {1, 0, 1, 0, 1, "lpm_sync(local, 5000) online_sync(remote) sys_sel(remote, 50000)"},
        {1, 0, 0, 1, 1, ""},
        {0, 0, 0, 0, 0, "lpm_sync(remote, 5000) online_sync(local) sys_sel(local, 50000)"},
    };
    for (const auto& w : rows) {
        fake.calls.clear();
        // Zeroed so that a mode preference sent for an earlier row cannot satisfy the check below.
        fake.sent[0] = {};
        modrelay_internal_info.emergency_calls = w.emergency;
        modrelay_internal_info.last_req_oprt_mode = w.last_req;
        modrelay_force_sglte_sys_sel_pref_and_oprt_mode(w.cs, w.ps, 9, 1, w.include);
        EXPECT_EQ(join(fake.calls), w.calls) << w.cs << w.ps << w.emergency << w.last_req;
        // Limited to rows with CS on the local modem and no low-power request, because the check
        // reads what was sent to that modem.
        if (w.cs == 0 && w.last_req == 0) {
            EXPECT_EQ(fake.sent[0].mode_pref_valid, w.include) << "the mode preference goes only when asked";
        }
    }
    // Comes from the row with `emergency` set, in which the local modem was kept in low power.
    EXPECT_TRUE(logged("Emergency calls are active, do not put Local Modem to Online"));
}

// A modem restart: in SGLTE the machine hears LPM_IND and returns to
// power-up, and the coverage and registration are cleared; elsewhere nothing
// is queued.
TEST_F(SgltMachine, AModemRestartReturnsToPowerUp)
{
    // The restart handler releases the clients, so their list has to be set up first.
    modrelay_clients_init();
    for (modrelay_cfg_type cfg : {MODRELAY_CFG_SGLTE2, MODRELAY_CFG_SVLTE1}) {
        modrelay_cfg = cfg;
        put(SGLTE_STATE_COMPLETE_OOS);
        // These three get values that differ from the cleared ones, so the checks show that the
        // handler itself reset them.
        modrelay_sglte.coverage = 1;
        modrelay_sglte.plmn[MODRELAY_REMOTE].valid = 1;
        modrelay_sglte.ps_registered = 1;
        modrelay_sys_event_rx_hdlr(QMI_SYS_EVENT_MODEM_OUT_OF_SERVICE_IND);
        EXPECT_EQ(modrelay_sglte.coverage, -1);
        EXPECT_EQ(modrelay_sglte.plmn[MODRELAY_REMOTE].valid, 0);
        EXPECT_EQ(modrelay_sglte.ps_registered, 0);
        // Taking the events here also empties the queue before the next configuration.
        std::vector<int> q = queued();
        if (cfg == MODRELAY_CFG_SVLTE1) {
            EXPECT_TRUE(q.empty());
            continue;
        }
        // The handler only queues LPM_IND; the machine moves when the event is run below.
        ASSERT_EQ(q, std::vector<int>{SGLTE_SM_EVENT_LPM_IND});
        run(SGLTE_SM_EVENT_LPM_IND);
        EXPECT_EQ(state(), SGLTE_STATE_POWER_UP);
    }
}

} // namespace
