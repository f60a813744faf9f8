// The SGLTE state machine: its tables, its actions and its event thread.
#define MODRELAY_SRC "modrelay_sglte_sm"

#include <cstring>

#include "modrelay/modrelay.h"
#include "modrelay/modrelay_sglte.h"
#include "modrelay/modrelay_sm.h"

namespace {

// The cached service, call and active-modem fields are read under info.cache_mutex. Enter actions
// copy what they need and unlock before they talk to a modem, so a slow request does not hold the
// cache.
modrelay_internal_info_type& info = modrelay_internal_info;

const modrelay_modem_ctl& ctl() { return *modrelay_modem_ctl_get(); }

// Either domain is enough: with cs on LOCAL and ps on REMOTE both helpers return true.
bool local_carries(int cs, int ps) { return cs == MODRELAY_LOCAL || ps == MODRELAY_LOCAL; }
bool remote_carries(int cs, int ps) { return cs == MODRELAY_REMOTE || ps == MODRELAY_REMOTE; }

// Takes the event queue's own mutex, at times while cache_mutex is held, so the lock order is
// cache_mutex first, then the queue mutex.
void queue(int32_t id, const char* name) { modrelay_sglte_sm_queue_event(info.sglte_sm, id, name, 0); }

} // namespace

void sglte_validate_service_and_call_status()
{
    MR_INFO("%s", __func__);
    pthread_mutex_lock(&info.cache_mutex);
    const modrelay_sglte_state& s = modrelay_sglte;
    // Zero and negative both count as no DTM, while the two service tests below react to exactly
    // 0. The tests are independent, so one pass can queue up to three events, in this order.
    if (s.dtm_supported[MODRELAY_REMOTE] <= 0 && info.voice_calls > 0)
        queue(SGLTE_SM_EVENT_VOICE_CALL_ACTIVE, "SGLTE_SM_EVENT_VOICE_CALL_ACTIVE");
    if (s.full_svc[MODRELAY_REMOTE] == 0)
        queue(SGLTE_SM_EVENT_NO_SVC_ON_REMOTE, "SGLTE_SM_EVENT_NO_SVC_ON_REMOTE");
    if (s.full_svc[MODRELAY_LOCAL] == 0)
        queue(SGLTE_SM_EVENT_NO_SVC_ON_LOCAL, "SGLTE_SM_EVENT_NO_SVC_ON_LOCAL");
    pthread_mutex_unlock(&info.cache_mutex);
}

void sglte_sm_ps_to_lt_timer_expired()
{
    // The timer callbacks only queue an event, so the transition runs on the event thread and not
    // on the timer's.
    MR_INFO("%s", __func__);
    queue(SGLTE_SM_EVENT_PS_TO_LT_TIMER_EXPIRED, "SGLTE_SM_EVENT_PS_TO_LT_TIMER_EXPIRED");
}
void sglte_sm_ps_to_g_timer_expired()
{
    MR_INFO("%s", __func__);
    queue(SGLTE_SM_EVENT_PS_TO_G_TIMER_EXPIRED, "SGLTE_SM_EVENT_PS_TO_G_TIMER_EXPIRED");
}
void sglte_sm_full_svc_timer_expired()
{
    // The four states that start a service timer share this callback; the current state decides
    // what the expiry means.
    MR_INFO("%s", __func__);
    queue(SGLTE_SM_EVENT_FULL_SVC_TIMER_EXPIRED, "SGLTE_SM_EVENT_FULL_SVC_TIMER_EXPIRED");
}

// ---- actions ------------------------------------------------------------------

namespace {

using sm_t = modrelay_sm_machine;

// Enter and leave actions share one shape: (machine, event, data or target).
#define LOG_ONLY(fn)                                                                                               \
    void fn(sm_t*, int32_t, uint32_t) { MR_INFO("%s", __func__); }

LOG_ONLY(sglte_sm_power_up_enter)
LOG_ONLY(sglte_sm_sglte_coverage_enter)
LOG_ONLY(sglte_sm_sglte_coverage_leave)
LOG_ONLY(sglte_sm_proc_lpm_req_enter)
LOG_ONLY(sglte_mode_substate_trans_ps_to_g_enter)
LOG_ONLY(sglte_mode_substate_trans_ps_to_g_leave)
LOG_ONLY(sglte_mode_substate_trans_ps_to_lt_enter)
LOG_ONLY(sglte_mode_substate_trans_ps_to_lt_leave)
LOG_ONLY(sglte_mode_substate_ps_on_g_enter)
LOG_ONLY(sglte_mode_substate_no_svc_on_qsc_enter)
LOG_ONLY(sglte_mode_voice_on_remote_no_dtm_enter)
LOG_ONLY(sglte_mode_substate_no_svc_on_local_enter)

// Out of service everywhere: both modems search with the out-of-service
// selection of the preference.
void sglte_sm_complete_oos_enter(sm_t*, int32_t ev, uint32_t)
{
    MR_INFO("%s (evt_id: %d)\n", __func__, ev);
    pthread_mutex_lock(&info.cache_mutex);
    // Both PLMN entries are invalidated before coverage is evaluated, so the result does not rest
    // on a network seen earlier. The copies are taken last under the same lock and so belong
    // together.
    modrelay_sglte.plmn[0].valid = modrelay_sglte.plmn[1].valid = 0;
    modrelay_sglte_evaluate_coverage();
    modrelay_update_cs_active_ps_active_sglte();
    int pref = info.sglte_user_mode_pref, cs = info.cs_active_modem, ps = info.ps_active_modem;
    int cov = modrelay_sglte.coverage;
    pthread_mutex_unlock(&info.cache_mutex);

    // Only -1 goes on to the search. With another coverage value the action evaluates once more
    // and returns, before anything is allocated.
    if (cov != -1) {
        pthread_mutex_lock(&info.cache_mutex);
        modrelay_sglte_evaluate_coverage();
        pthread_mutex_unlock(&info.cache_mutex);
        return;
    }
    using req_t = nas_set_system_selection_preference_req_msg_v01;
    using resp_t = nas_set_system_selection_preference_resp_msg_v01;
    // Each modem has its own request and response. All four buffers are allocated before one
    // common check, which leaves the loop at the end as the single place that frees them.
    req_t* req[2] = {static_cast<req_t*>(modrelay_malloc(sizeof(req_t))),
                     static_cast<req_t*>(modrelay_malloc(sizeof(req_t)))};
    resp_t* resp[2] = {static_cast<resp_t*>(modrelay_malloc(sizeof(resp_t))),
                       static_cast<resp_t*>(modrelay_malloc(sizeof(resp_t)))};
    if (!req[0] || !req[1] || !resp[0] || !resp[1]) {
        MR_ERR("%s: Failed to allocate memory for requests and responses\n", __func__);
    } else if (modrelay_set_sys_sel_pref_per_sglte_mode_pref(pref, cov, 0, req[0], req[1]) != 0) {
        MR_ERR("%s: Unexpected/Invalid mode pref: %d\n", __func__, pref);
    } else {
        for (int m = 0; m < 2; ++m) {
            // A modem that carries neither domain is left alone: with cs and ps both on LOCAL,
            // only LOCAL gets a request.
            if (!(m == MODRELAY_LOCAL ? local_carries(cs, ps) : remote_carries(cs, ps)))
                continue;
            if (ev != SGLTE_SM_EVENT_ONLINE_IND)
                ctl().force_online(m);
            // Waits for the answer up to the timeout and holds up the event thread meanwhile. A
            // failure is logged and the loop goes on to the other modem.
            int rc = ctl().force_sys_sel_pref_sync(m, req[m], resp[m], MODRELAY_SGLTE_SYS_SEL_TIMEOUT_MS);
            if (rc != 0)
                MR_ERR("%s: Out-of-service system selection on %s(%d) failed, rc=%d\n", __func__,
                       modrelay_modem_name(m), m, rc);
        }
    }
    for (int m = 0; m < 2; ++m) {
        modrelay_free(reinterpret_cast<void**>(&req[m]));
        modrelay_free(reinterpret_cast<void**>(&resp[m]));
    }
}

void sglte_sm_sglte_mode_enter(sm_t*, int32_t ev, uint32_t)
{
    MR_INFO("%s", __func__);
    pthread_mutex_lock(&info.cache_mutex);
    modrelay_update_cs_active_ps_active_sglte();
    int cs = info.cs_active_modem, ps = info.ps_active_modem;
    pthread_mutex_unlock(&info.cache_mutex);
    // The mode is fixed at 9 here, where the two non-SGLTE actions pass the user's preference. The
    // fourth argument is 1 inside SGLTE coverage and 0 outside. The last is false only when the
    // SGLTE mode event itself caused the entry.
    modrelay_force_sglte_sys_sel_pref_and_oprt_mode(cs, ps, 9, 1, ev != SGLTE_SM_EVENT_SGLTE_MODE);
}

void sglte_sm_sglte_coverage_non_sglte_mode_enter(sm_t*, int32_t ev, uint32_t)
{
    MR_INFO("%s", __func__);
    pthread_mutex_lock(&info.cache_mutex);
    modrelay_update_cs_active_ps_active_sglte();
    int cs = info.cs_active_modem, ps = info.ps_active_modem, pref = info.sglte_user_mode_pref;
    pthread_mutex_unlock(&info.cache_mutex);
    modrelay_force_sglte_sys_sel_pref_and_oprt_mode(cs, ps, pref, 1, ev != SGLTE_SM_EVENT_NON_SGLTE_MODE);
    // Has to come after the unlock above, because it locks cache_mutex itself.
    sglte_validate_service_and_call_status();
}

void sglte_sm_non_sglte_coverage_enter(sm_t*, int32_t, uint32_t)
{
    MR_INFO("%s", __func__);
    pthread_mutex_lock(&info.cache_mutex);
    modrelay_update_cs_active_ps_active_sglte();
    int cs = info.cs_active_modem, ps = info.ps_active_modem, pref = info.sglte_user_mode_pref;
    pthread_mutex_unlock(&info.cache_mutex);
    modrelay_force_sglte_sys_sel_pref_and_oprt_mode(cs, ps, pref, 0, 1);
}

void sglte_mode_substate_active_enter(sm_t*, int32_t, uint32_t)
{
    MR_INFO("%s", __func__);
    // SGLTE mode names this state as its initial substate. A call or a loss of service that began
    // earlier may bring no new event, so the cached values are checked on entry.
    sglte_validate_service_and_call_status();
}

void sglte_mode_substate_active_waiting_svc_enter(sm_t*, int32_t, uint32_t)
{
    MR_INFO("%s", __func__);
    ctl().create_timer(modrelay_timers.sglte_timer, sglte_sm_full_svc_timer_expired);
}
void sglte_mode_substate_active_waiting_svc_leave(sm_t*, int32_t, uint32_t)
{
    MR_INFO("%s", __func__);
    // modrelay_create_timer ignores a request while a timer is running. The leave actions
    // therefore cancel, or the next state that needs a timer would not get one.
    ctl().cancel_timer();
    sglte_validate_service_and_call_status();
}

void sglte_mode_substate_active_no_svc_enter(sm_t*, int32_t, uint32_t)
{
    MR_INFO("%s", __func__);
    ctl().create_timer(modrelay_timers.sglte_timer, sglte_sm_full_svc_timer_expired);
}
void sglte_mode_substate_active_no_svc_leave(sm_t*, int32_t ev, uint32_t)
{
    MR_INFO("%s", __func__);
    // Only the expiry changes the remote modem's domain preference; if another event ends the
    // state first, it stays as it was.
    if (ev == SGLTE_SM_EVENT_FULL_SVC_TIMER_EXPIRED)
        ctl().force_srv_domain_pref(MODRELAY_REMOTE, 4, 0);
    ctl().cancel_timer();
}

void sglte_sm_sglte_coverage_non_sglte_mode_waiting_svc_enter(sm_t*, int32_t, uint32_t)
{
    MR_INFO("%s", __func__);
    // The non-SGLTE mode wait uses the same sglte_timer length as the SGLTE mode waits; only the
    // wait outside coverage has its own, non_sglte_timer.
    ctl().create_timer(modrelay_timers.sglte_timer, sglte_sm_full_svc_timer_expired);
}
void sglte_sm_sglte_coverage_non_sglte_mode_waiting_svc_leave(sm_t*, int32_t, uint32_t)
{
    MR_INFO("%s", __func__);
    ctl().cancel_timer();
}

void sglte_sm_non_sglte_coverage_waiting_svc_enter(sm_t*, int32_t, uint32_t)
{
    MR_INFO("%s", __func__);
    ctl().create_timer(modrelay_timers.non_sglte_timer, sglte_sm_full_svc_timer_expired);
}
void sglte_sm_non_sglte_coverage_waiting_svc_leave(sm_t*, int32_t, uint32_t)
{
    MR_INFO("%s", __func__);
    ctl().cancel_timer();
}

// PS to GSM: wait, camp only on the local modem, move PS to the remote one.
void trans_ps_to_g_timer_started_enter(sm_t*, int32_t, uint32_t)
{
    MR_INFO("%s", __func__);
    // PS stays where it is until this delay has run out, so a short dip in service moves nothing:
    // leaving the state sooner cancels the timer.
    ctl().create_timer(modrelay_timers.hyst_ps_to_g, sglte_sm_ps_to_g_timer_expired);
}
void trans_ps_to_g_timer_started_leave(sm_t*, int32_t, uint32_t)
{
    MR_INFO("%s", __func__);
    ctl().cancel_timer();
}
void trans_ps_to_g_setting_camp_only_enter(sm_t*, int32_t, uint32_t)
{
    MR_INFO("%s", __func__);
    ctl().force_srv_restriction(MODRELAY_LOCAL, 1, 0);
}
void trans_ps_to_g_setting_camp_only_leave(sm_t*, int32_t ev, uint32_t)
{
    MR_INFO("%s", __func__);
    // The restriction is lifted here only when local service is reported, full or camp-only, or a
    // voice call interrupts. On other events it stays in force through the PS move, until
    // trans_ps_to_lt_removing_camp_only_enter lifts it.
    if (ev == SGLTE_SM_EVENT_FULL_SVC_ON_LOCAL || ev == SGLTE_SM_EVENT_CAMP_ONLY_SVC_ON_LOCAL ||
        ev == SGLTE_SM_EVENT_VOICE_CALL_ACTIVE)
        ctl().force_srv_restriction(MODRELAY_LOCAL, 0, 0);
}
void trans_ps_to_g_moving_ps_enter(sm_t*, int32_t, uint32_t)
{
    MR_INFO("%s", __func__);
    // The move is a pair of settings, the remote modem first and then the local one; keep them
    // together, since each covers only its own modem.
    ctl().force_srv_domain_pref(MODRELAY_REMOTE, 2, 0);
    ctl().force_srv_domain_pref(MODRELAY_LOCAL, 5, 0);
}
void trans_ps_to_g_moving_ps_leave(sm_t*, int32_t ev, uint32_t)
{
    MR_INFO("%s", __func__);
    if (ev == SGLTE_SM_EVENT_VOICE_CALL_ACTIVE) {
        ctl().force_srv_domain_pref(MODRELAY_REMOTE, 4, 0);
        ctl().force_srv_restriction(MODRELAY_REMOTE, 0, 0);
    }
}

// PS back to LTE/TD-SCDMA: wait, move PS back, lift the camp-only.
void trans_ps_to_lt_timer_started_enter(sm_t*, int32_t, uint32_t)
{
    MR_INFO("%s", __func__);
    // The way back has its own delay, hyst_ps_to_lt, so the two directions can be tuned apart.
    ctl().create_timer(modrelay_timers.hyst_ps_to_lt, sglte_sm_ps_to_lt_timer_expired);
}
void trans_ps_to_lt_timer_started_leave(sm_t*, int32_t, uint32_t)
{
    MR_INFO("%s", __func__);
    ctl().cancel_timer();
}
void trans_ps_to_lte_moving_ps_enter(sm_t*, int32_t, uint32_t)
{
    MR_INFO("%s", __func__);
    ctl().force_srv_domain_pref(MODRELAY_REMOTE, 4, 0);
    pthread_mutex_lock(&info.cache_mutex);
    // Without full service the remote modem may have no PS change to report. The event is raised
    // here so that the machine does not depend on such a report to go on.
    if (modrelay_sglte.full_svc[MODRELAY_REMOTE] == 0)
        queue(SGLTE_SM_EVENT_PS_INACTIVE_ON_REMOTE, "SGLTE_SM_EVENT_PS_INACTIVE_ON_REMOTE");
    pthread_mutex_unlock(&info.cache_mutex);
}
void trans_ps_to_lt_removing_camp_only_enter(sm_t*, int32_t, uint32_t)
{
    MR_INFO("%s", __func__);
    ctl().force_srv_restriction(MODRELAY_LOCAL, 0, 0);
}

// ---- tables -------------------------------------------------------------------

#define ROW(id, parent, initial, enter, leave) {id, #id, enter, leave, parent, initial}

// One transition: in this state, on this event, go to target. States are row numbers of
// modrelay_sglte_states, so {9, 17, 10} leads from the PS-to-G timer state to the camp-only state
// on event 17.
struct edge {
    uint32_t state;
    int32_t event;
    uint32_t target;
};

// The non-zero targets, by state.
constexpr edge k_edges[] = {
    {1, 1, 28},
    {2, 2, 1}, {2, 8, 28}, {2, 9, 29},
    {3, 4, 22}, {3, 5, 24}, {3, 7, 21},
    {4, 13, 8}, {4, 16, 18}, {4, 23, 19},
    {5, 4, 22}, {5, 5, 6}, {5, 11, 18}, {5, 13, 5}, {5, 14, 4}, {5, 16, 5},
    {6, 3, 5}, {6, 11, 24}, {6, 14, 25},
    {7, 4, 22}, {7, 5, 6}, {7, 12, 14}, {7, 13, 7}, {7, 14, 12}, {7, 16, 7},
    {8, 11, 4}, {8, 12, 4}, {8, 16, 5}, {8, 23, 19},
    {9, 17, 10},
    {10, 11, 4}, {10, 12, 4}, {10, 18, 11},
    {11, 12, 14}, {11, 20, 12}, {11, 23, 11},
    {12, 12, 14}, {12, 16, 7}, {12, 23, 13},
    {13, 12, 13}, {13, 24, 12},
    {14, 13, 12}, {14, 23, 13},
    {15, 22, 16},
    {16, 13, 11}, {16, 21, 17}, {16, 23, 16},
    {17, 19, 4}, {17, 23, 17},
    {18, 13, 5}, {18, 14, 4},
    {19, 13, 20}, {19, 16, 18}, {19, 24, 4},
    {20, 11, 4}, {20, 16, 5}, {20, 24, 4},
    {21, 3, 3}, {21, 5, 24}, {21, 6, 3}, {21, 13, 22},
    {22, 3, 5}, {22, 4, 22}, {22, 5, 23}, {22, 11, 21}, {22, 13, 22}, {22, 16, 22},
    {23, 4, 22}, {23, 11, 24},
    {24, 2, 1}, {24, 3, 3}, {24, 4, 21}, {24, 8, 28}, {24, 9, 29}, {24, 13, 25},
    {25, 3, 26}, {25, 4, 27}, {25, 11, 24}, {25, 13, 25}, {25, 16, 25},
    {26, 5, 25}, {26, 11, 18},
    {27, 5, 25}, {27, 11, 21},
    {28, 2, 1}, {28, 3, 5}, {28, 4, 22}, {28, 5, 25}, {28, 9, 29},
    {29, 1, 28}, {29, 2, 1}, {29, 10, 28},
};

struct matrix_t {
    uint32_t t[SGLTE_STATE_COUNT][SGLTE_SM_EVENT_COUNT];
};
constexpr matrix_t make_matrix()
{
    // The braces zero every cell, and 0 stays as the mark for no target, so only real transitions
    // have to be listed.
    matrix_t m{};
    // The edge {9, 17, 10} becomes t[9][17] = 10. If a pair of state and event were listed twice,
    // the later entry would win silently.
    for (const edge& e : k_edges)
        m.t[e.state][e.event] = e.target;
    return m;
}
// Built at compile time, so a state or event number outside the array stops the build.
constexpr matrix_t k_matrix = make_matrix();

} // namespace

// Rows have to stay in number order, because parents, initial substates and k_edges refer to them
// by plain number; a row added in the middle shifts all later ones. Row 9, the PS-to-G timer, has
// parent 8, then 3, then 2, then 0 for none. No edge leads to 9 or 15: they are reached as the
// initial substates of 8 and 14.
const modrelay_sm_state_row modrelay_sglte_states[SGLTE_STATE_COUNT] = {
    {0, "SGLTE_STATE_NONE", nullptr, nullptr, 0, 0},
    ROW(SGLTE_STATE_POWER_UP, 0, 0, sglte_sm_power_up_enter, nullptr),
    ROW(SGLTE_STATE_SGLTE_COVERAGE, 0, 0, sglte_sm_sglte_coverage_enter, sglte_sm_sglte_coverage_leave),
    ROW(SGLTE_STATE_SGLTE_MODE, 2, 4, sglte_sm_sglte_mode_enter, nullptr),
    ROW(SGLTE_STATE_SGLTE_MODE_ACTIVE, 3, 0, sglte_mode_substate_active_enter, nullptr),
    ROW(SGLTE_STATE_SGLTE_MODE_ACTIVE_WAITING_SVC, 4, 0, sglte_mode_substate_active_waiting_svc_enter,
        sglte_mode_substate_active_waiting_svc_leave),
    ROW(SGLTE_STATE_SGLTE_MODE_ACTIVE_TO_NON_SGLTE_WAITING_SVC, 5, 0, nullptr, nullptr),
    ROW(SGLTE_STATE_SGLTE_MODE_ACTIVE_NO_SVC, 4, 0, sglte_mode_substate_active_no_svc_enter,
        sglte_mode_substate_active_no_svc_leave),
    ROW(SGLTE_STATE_SGLTE_MODE_TRANS_PS_TO_G, 3, 9, sglte_mode_substate_trans_ps_to_g_enter,
        sglte_mode_substate_trans_ps_to_g_leave),
    ROW(SGLTE_STATE_TRANS_PS_TO_G_TIMER_STARTED, 8, 0, trans_ps_to_g_timer_started_enter,
        trans_ps_to_g_timer_started_leave),
    ROW(SGLTE_STATE_TRANS_PS_TO_G_SETTING_CAMP_ONLY, 8, 0, trans_ps_to_g_setting_camp_only_enter,
        trans_ps_to_g_setting_camp_only_leave),
    ROW(SGLTE_STATE_TRANS_PS_TO_G_MOVING_PS, 8, 0, trans_ps_to_g_moving_ps_enter, trans_ps_to_g_moving_ps_leave),
    ROW(SGLTE_STATE_SGLTE_MODE_PS_ON_G, 3, 0, sglte_mode_substate_ps_on_g_enter, nullptr),
    ROW(SGLTE_STATE_SGLTE_MODE_PS_ON_G_VOICE_CALL_ON_REMOTE_NO_DTM, 3, 0, nullptr, nullptr),
    ROW(SGLTE_STATE_SGLTE_MODE_TRANS_PS_TO_LT, 3, 15, sglte_mode_substate_trans_ps_to_lt_enter,
        sglte_mode_substate_trans_ps_to_lt_leave),
    ROW(SGLTE_SGLTE_STATE_TRANS_PS_TO_LT_TIMER_STARTED, 14, 0, trans_ps_to_lt_timer_started_enter,
        trans_ps_to_lt_timer_started_leave),
    ROW(SGLTE_STATE_TRANS_PS_TO_LT_MOVING_PS, 14, 0, trans_ps_to_lte_moving_ps_enter, nullptr),
    ROW(SGLTE_STATE_TRANS_PS_TO_LT_REMOVING_CAMP_ONLY, 14, 0, trans_ps_to_lt_removing_camp_only_enter, nullptr),
    ROW(SGLTE_STATE_SGLTE_MODE_NO_SVC_ON_REMOTE, 3, 0, sglte_mode_substate_no_svc_on_qsc_enter, nullptr),
    ROW(SGLTE_STATE_SGLTE_MODE_VOICE_CALL_ON_REMOTE_NO_DTM, 3, 0, sglte_mode_voice_on_remote_no_dtm_enter, nullptr),
    ROW(SGLTE_STATE_SGLTE_MODE_NO_SVC_ON_LOCAL, 3, 0, sglte_mode_substate_no_svc_on_local_enter, nullptr),
    ROW(SGLTE_STATE_IN_SGLTE_COVERAGE_NON_SGLTE_MODE, 2, 0, sglte_sm_sglte_coverage_non_sglte_mode_enter, nullptr),
    ROW(SGLTE_STATE_IN_SGLTE_COVERAGE_NON_SGLTE_MODE_WAITING_SVC, 21, 0,
        sglte_sm_sglte_coverage_non_sglte_mode_waiting_svc_enter, sglte_sm_sglte_coverage_non_sglte_mode_waiting_svc_leave),
    ROW(SGLTE_STATE_SGLTE_COV_NON_SGLTE_MODE_TO_NON_SGLTE_WAITING_SVC, 22, 0, nullptr, nullptr),
    ROW(SGLTE_STATE_NON_SGLTE_COVERAGE, 0, 0, sglte_sm_non_sglte_coverage_enter, nullptr),
    ROW(SGLTE_STATE_NON_SGLTE_COVERAGE_WAITING_SVC, 24, 0, sglte_sm_non_sglte_coverage_waiting_svc_enter,
        sglte_sm_non_sglte_coverage_waiting_svc_leave),
    ROW(SGLTE_STATE_NON_SGLTE_TO_SGLTE_COV_SGLTE_MODE_WAITING_SVC, 25, 0, nullptr, nullptr),
    ROW(SGLTE_STATE_NON_SGLTE_TO_SGLTE_COV_NON_SGLTE_MODE_WAITING_SVC, 25, 0, nullptr, nullptr),
    ROW(SGLTE_STATE_COMPLETE_OOS, 0, 0, sglte_sm_complete_oos_enter, nullptr),
    ROW(SGLTE_STATE_PROC_LPM_REQ, 0, 0, sglte_sm_proc_lpm_req_enter, nullptr),
};

const uint32_t (&modrelay_sglte_matrix)[SGLTE_STATE_COUNT][SGLTE_SM_EVENT_COUNT] = k_matrix.t;

// ---- the record and its thread ------------------------------------------------

modrelay_sglte_sm* modrelay_sglte_sm_new()
{
    auto* rec = static_cast<modrelay_sglte_sm*>(modrelay_malloc(sizeof(modrelay_sglte_sm)));
    if (!rec) {
        MR_ERR("%s: Unable to allocate memory for sglte state machine\n", __func__);
        return nullptr;
    }
    // The matrix goes in as a flat pointer with both sizes. Cells lie row by row, so state 9,
    // event 17 is at 9 * SGLTE_SM_EVENT_COUNT + 17.
    rec->sm = modrelay_sm_new(modrelay_sglte_states, SGLTE_STATE_COUNT, &modrelay_sglte_matrix[0][0],
                              SGLTE_SM_EVENT_COUNT, SGLTE_STATE_POWER_UP);
    if (!rec->sm) {
        MR_ERR("%s: Unable to initialize state machine\n", __func__);
        modrelay_free(reinterpret_cast<void**>(&rec));
        return nullptr;
    }
    modrelay_wait_block_init(&rec->w);
    rec->q = modrelay_queue_new();
    // The machine is freed before the record that holds its pointer. The caller gets a complete
    // record or null.
    if (!rec->q) {
        MR_ERR("%s: Unable to allocate memory for queue\n", __func__);
        modrelay_sm_free(rec->sm);
        modrelay_free(reinterpret_cast<void**>(&rec));
        return nullptr;
    }
    return rec;
}

int modrelay_sglte_sm_queue_event_locked(modrelay_sglte_sm* rec, int32_t id, const char* name, uint32_t data)
{
    // The caller must hold rec->w.mutex and pass a non-null rec. The event is on the heap because
    // it outlives this call, and the text behind name must outlive the event, as a string literal
    // does.
    auto* ev = static_cast<modrelay_sm_event*>(modrelay_malloc(sizeof(modrelay_sm_event)));
    if (!ev) {
        MR_INFO("%s: Unable to allocate memory for event %d\n", __func__, id);
        return -1;
    }
    *ev = {name, id, data};
    // The queue owns the event only after a successful push; until then it is freed here.
    if (modrelay_queue_push(rec->q, ev) != 0) {
        modrelay_free(reinterpret_cast<void**>(&ev));
        return -1;
    }
    rec->w.flag = 1;
    pthread_cond_signal(&rec->w.cond);
    return 0;
}

int modrelay_sglte_sm_queue_event(modrelay_sglte_sm* rec, int32_t id, const char* name, uint32_t data)
{
    // Logged before the null test, so an event raised while there is no machine still shows in the
    // log.
    MR_INFO("%s: Queueing event %s (%d)\n", __func__, name, id);
    if (!rec)
        return -1;
    pthread_mutex_lock(&rec->w.mutex);
    int rc = modrelay_sglte_sm_queue_event_locked(rec, id, name, data);
    pthread_mutex_unlock(&rec->w.mutex);
    return rc;
}

modrelay_sm_event* modrelay_sglte_sm_take_event(modrelay_sglte_sm* rec)
{
    pthread_mutex_lock(&rec->w.mutex);
    // Does not wait for an event, unlike the thread below. The caller has to free what it gets.
    auto* ev = static_cast<modrelay_sm_event*>(modrelay_queue_pop(rec->q));
    pthread_mutex_unlock(&rec->w.mutex);
    return ev;
}

void* modrelay_sglte_sm_thread_function(void* arg)
{
    auto* rec = static_cast<modrelay_sglte_sm*>(arg);
    MR_INFO("%s: Thread entry point\n", __func__);
    for (;;) {
        pthread_mutex_lock(&rec->w.mutex);
        // Clearing the flag loses nothing: events pushed while the last one was handled are found
        // by the queue test below, under the same mutex.
        rec->w.flag = 0;
        if (modrelay_queue_is_empty(rec->q) && modrelay_timed_wait(&rec->w, 2147483647u) == -3) {
            MR_INFO("%s: Timeout in receiving events. Retrying\n", __func__);
            pthread_mutex_unlock(&rec->w.mutex);
            continue;
        }
        MR_INFO("%s: Dequeuing message\n", __func__);
        auto* ev = static_cast<modrelay_sm_event*>(modrelay_queue_pop(rec->q));
        // Unlocked before the handler runs, because actions queue events of their own and take
        // this mutex again; holding it would block the thread on itself.
        pthread_mutex_unlock(&rec->w.mutex);
        // A wait result other than the timeout leads to the pop even with nothing queued, so null
        // has to be handled.
        if (!ev) {
            MR_ERR("%s: Dequeued null message", __func__);
            continue;
        }
        // Events are handled one at a time on this thread. Each is freed right after, so an action
        // must not keep a pointer to it.
        modrelay_sm_event_handler(rec->sm, ev);
        modrelay_free(reinterpret_cast<void**>(&ev));
    }
    return nullptr;
}

int modrelay_sglte_sm_start(modrelay_sglte_sm* rec)
{
    MR_INFO("%s: Starting SGLTE SM\n", __func__);
    if (!rec)
        return -1;
    // The new thread takes this mutex before it uses the queue, so it cannot go on until
    // pthread_create has returned and rec->thread is set.
    pthread_mutex_lock(&rec->w.mutex);
    int rc = pthread_create(&rec->thread, nullptr, modrelay_sglte_sm_thread_function, rec);
    pthread_mutex_unlock(&rec->w.mutex);
    if (rc != 0)
        MR_ERR("%s: Unable to start thread for state machine\n", __func__);
    return rc;
}
