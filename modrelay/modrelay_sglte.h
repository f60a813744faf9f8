// The SGLTE mode logic: the state machine and its event thread, the
// controller (CS and PS modems, PLMN and coverage, registration, system
// selection per SGLTE mode, applying a mode) and the hysteresis timer.
//
// Threads: events are queued from any thread (request threads, the
// indication thread, the QMI library's threads, the timer thread) under the
// record's queue mutex; all actions run on the SGLTE thread, one event at a
// time. Locks: info.cache_mutex before the SGLTE queue mutex. Actions take
// info.cache_mutex only around their reads and updates and never hold it
// while a modem request is out. The timer has its own mutex
// (modrelay_timers.mutex); its callback runs on the timer thread without a
// lock and only queues an event.
//
// Everything that reaches a modem or starts a timer goes through the
// modem-control table below, so the logic runs in tests against a fake.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "modrelay/modrelay.h"
#include "modrelay/modrelay_sm.h"
#include "qmi/nas_v01.h"

// ---- events and states --------------------------------------------------------

constexpr int32_t SGLTE_SM_EVENT_ONLINE_IND = 1;
constexpr int32_t SGLTE_SM_EVENT_LPM_IND = 2;
constexpr int32_t SGLTE_SM_EVENT_SGLTE_PLMN_SGLTE_MODE = 3;
constexpr int32_t SGLTE_SM_EVENT_SGLTE_PLMN_NON_SGLTE_MODE = 4;
constexpr int32_t SGLTE_SM_EVENT_NON_SGLTE_PLMN = 5;
constexpr int32_t SGLTE_SM_EVENT_SGLTE_MODE = 6;
constexpr int32_t SGLTE_SM_EVENT_NON_SGLTE_MODE = 7;
constexpr int32_t SGLTE_SM_EVENT_FULL_SVC_TIMER_EXPIRED = 8;
constexpr int32_t SGLTE_SM_EVENT_LPM_REQUEST = 9;
constexpr int32_t SGLTE_SM_EVENT_LPM_FAIL = 10;
constexpr int32_t SGLTE_SM_EVENT_FULL_SVC_ON_LOCAL = 11;
constexpr int32_t SGLTE_SM_EVENT_CAMP_ONLY_SVC_ON_LOCAL = 12;
constexpr int32_t SGLTE_SM_EVENT_NO_SVC_ON_LOCAL = 13;
constexpr int32_t SGLTE_SM_EVENT_FULL_SVC_ON_REMOTE = 14; // 15 is unused
constexpr int32_t SGLTE_SM_EVENT_NO_SVC_ON_REMOTE = 16;
constexpr int32_t SGLTE_SM_EVENT_PS_TO_G_TIMER_EXPIRED = 17;
constexpr int32_t SGLTE_SM_EVENT_CAMP_ONLY_ACTIVE_ON_LOCAL = 18;
constexpr int32_t SGLTE_SM_EVENT_UNRESTRICTED_ACTIVE_ON_LOCAL = 19;
constexpr int32_t SGLTE_SM_EVENT_PS_ACTIVE_ON_REMOTE = 20;
constexpr int32_t SGLTE_SM_EVENT_PS_INACTIVE_ON_REMOTE = 21;
constexpr int32_t SGLTE_SM_EVENT_PS_TO_LT_TIMER_EXPIRED = 22;
constexpr int32_t SGLTE_SM_EVENT_VOICE_CALL_ACTIVE = 23; // also queued as ..._NO_DTM
constexpr int32_t SGLTE_SM_EVENT_NO_VOICE_CALL = 24;
constexpr uint32_t SGLTE_SM_EVENT_COUNT = 25;

enum modrelay_sglte_state_id : uint32_t {
    SGLTE_STATE_POWER_UP = 1,
    SGLTE_STATE_SGLTE_COVERAGE,
    SGLTE_STATE_SGLTE_MODE,
    SGLTE_STATE_SGLTE_MODE_ACTIVE,
    SGLTE_STATE_SGLTE_MODE_ACTIVE_WAITING_SVC,
    SGLTE_STATE_SGLTE_MODE_ACTIVE_TO_NON_SGLTE_WAITING_SVC,
    SGLTE_STATE_SGLTE_MODE_ACTIVE_NO_SVC,
    SGLTE_STATE_SGLTE_MODE_TRANS_PS_TO_G,
    SGLTE_STATE_TRANS_PS_TO_G_TIMER_STARTED,
    SGLTE_STATE_TRANS_PS_TO_G_SETTING_CAMP_ONLY, // 10
    SGLTE_STATE_TRANS_PS_TO_G_MOVING_PS,
    SGLTE_STATE_SGLTE_MODE_PS_ON_G,
    SGLTE_STATE_SGLTE_MODE_PS_ON_G_VOICE_CALL_ON_REMOTE_NO_DTM,
    SGLTE_STATE_SGLTE_MODE_TRANS_PS_TO_LT,
    SGLTE_SGLTE_STATE_TRANS_PS_TO_LT_TIMER_STARTED,
    SGLTE_STATE_TRANS_PS_TO_LT_MOVING_PS,
    SGLTE_STATE_TRANS_PS_TO_LT_REMOVING_CAMP_ONLY,
    SGLTE_STATE_SGLTE_MODE_NO_SVC_ON_REMOTE,
    SGLTE_STATE_SGLTE_MODE_VOICE_CALL_ON_REMOTE_NO_DTM,
    SGLTE_STATE_SGLTE_MODE_NO_SVC_ON_LOCAL, // 20
    SGLTE_STATE_IN_SGLTE_COVERAGE_NON_SGLTE_MODE,
    SGLTE_STATE_IN_SGLTE_COVERAGE_NON_SGLTE_MODE_WAITING_SVC,
    SGLTE_STATE_SGLTE_COV_NON_SGLTE_MODE_TO_NON_SGLTE_WAITING_SVC,
    SGLTE_STATE_NON_SGLTE_COVERAGE,
    SGLTE_STATE_NON_SGLTE_COVERAGE_WAITING_SVC,
    SGLTE_STATE_NON_SGLTE_TO_SGLTE_COV_SGLTE_MODE_WAITING_SVC,
    SGLTE_STATE_NON_SGLTE_TO_SGLTE_COV_NON_SGLTE_MODE_WAITING_SVC,
    SGLTE_STATE_COMPLETE_OOS,
    SGLTE_STATE_PROC_LPM_REQ, // 29
    SGLTE_STATE_COUNT
};

// The tables handed to the engine: 30 rows, 30 x 25 targets.
extern const modrelay_sm_state_row modrelay_sglte_states[SGLTE_STATE_COUNT];
extern const uint32_t (&modrelay_sglte_matrix)[SGLTE_STATE_COUNT][SGLTE_SM_EVENT_COUNT];

// ---- the machine and its thread -----------------------------------------------

struct modrelay_sglte_sm {
    modrelay_sm_machine* sm;
    modrelay_queue_head* q;
    modrelay_wait_block w; // guards q
    pthread_t thread;
};

// Null on failure (logged). The machine starts in power-up.
modrelay_sglte_sm* modrelay_sglte_sm_new();
// Starts the SGLTE thread; it lives for the process and is never joined.
int modrelay_sglte_sm_start(modrelay_sglte_sm* rec);
void* modrelay_sglte_sm_thread_function(void* rec);
// Any thread; 0, or -1 without a record or memory.
int modrelay_sglte_sm_queue_event(modrelay_sglte_sm* rec, int32_t id, const char* name, uint32_t data);
// With rec->w.mutex held.
int modrelay_sglte_sm_queue_event_locked(modrelay_sglte_sm* rec, int32_t id, const char* name, uint32_t data);
// Pops the next event, or nullptr; takes rec->w.mutex. The caller frees it.
modrelay_sm_event* modrelay_sglte_sm_take_event(modrelay_sglte_sm* rec);

// Queues the service-validation events (23, 16, 13) that the flags call for.
void sglte_validate_service_and_call_status();

// ---- modem control ------------------------------------------------------------

using modrelay_timer_cb = void (*)();

// What the SGLTE logic asks of the modems and the timer. The real table sends
// over the ZIV clients and runs the hysteresis timer; tests attach a fake.
struct modrelay_modem_ctl {
    int (*force_online)(int modem); // asynchronous
    int (*force_online_sync)(int modem);
    int (*force_lpm_sync)(int modem, int timeout_ms);
    int (*force_sys_sel_pref_sync)(int modem, nas_set_system_selection_preference_req_msg_v01* req,
                                   nas_set_system_selection_preference_resp_msg_v01* resp, int timeout_ms);
    int (*force_srv_restriction)(int modem, uint32_t restriction, int keep);
    int (*force_srv_domain_pref)(int modem, uint32_t domain, int keep);
    // 0 and the modem's current registration restriction, or -1.
    int (*get_srv_reg_restriction)(int modem, uint32_t* out);
    void (*create_timer)(int seconds, modrelay_timer_cb cb);
    void (*cancel_timer)();
};
const modrelay_modem_ctl* modrelay_modem_ctl_get();
const modrelay_modem_ctl* modrelay_modem_ctl_real();
// nullptr restores the real table. Attach before the SGLTE thread runs.
void modrelay_modem_ctl_attach(const modrelay_modem_ctl* ctl);

// The real requests (500 ms each). Restriction 0 unrestricted, 1 camped
// only; keep 0 adds the change-duration member with 0.
int modrelay_force_srv_restriction(int modem, uint32_t restriction, int keep);
int modrelay_force_srv_domain_pref(int modem, uint32_t domain, int keep);
int modrelay_get_sys_sel_pref_srv_reg_restriction(int modem, uint32_t* out);
// The requests those two send, zeroed and then set.
void modrelay_srv_restriction_req(nas_set_system_selection_preference_req_msg_v01* req, uint32_t restriction,
                                  int keep);
void modrelay_srv_domain_pref_req(nas_set_system_selection_preference_req_msg_v01* req, uint32_t domain, int keep);

// The out-of-service system selection's bound: one lost answer must not
// stop the SGLTE thread.
constexpr int MODRELAY_SGLTE_SYS_SEL_TIMEOUT_MS = 50000;

// ---- controller state ---------------------------------------------------------

struct modrelay_sglte_plmn {
    uint8_t valid;
    uint8_t is_sglte;
    char mcc[4];
    char mnc[4];
};

// Under info.cache_mutex. The DTM values and the full-service flags are
// written by the indication handlers (the call counts are info.voice_calls
// and info.emergency_calls).
struct modrelay_sglte_state {
    modrelay_sglte_plmn plmn[2];
    int32_t coverage; // 1 SGLTE, 0 non-SGLTE, -1 undetermined
    int32_t parked_id; // a coverage event held back during a call; 0 none
    const char* parked_name;
    uint8_t cs_registered, cs_roaming, ps_registered, ps_roaming;
    int32_t dtm_supported[2]; // -1 unknown
    uint8_t full_svc[2];
};
extern modrelay_sglte_state modrelay_sglte;
// Start-up and the restart release: no PLMN, coverage undetermined, nothing
// parked, not registered.
void modrelay_sglte_reset_state();

// What the bookkeeping reads of a NAS system info, by RAT; the indication
// handler fills it from the decoded 0x4E.
enum modrelay_sglte_rat : int { MODRELAY_RAT_GSM, MODRELAY_RAT_WCDMA, MODRELAY_RAT_TDSCDMA, MODRELAY_RAT_LTE, MODRELAY_RAT_COUNT };
struct modrelay_sglte_rat_info {
    uint8_t srv_status_valid;
    uint32_t srv_status; // 0 no service, 2 service, 4 power save
    uint8_t sys_info_valid;
    uint8_t network_id_valid;
    char mcc[3];
    char mnc[3];
    uint8_t roam_status_valid;
    uint32_t roam_status;
};
struct modrelay_sglte_sys_info {
    modrelay_sglte_rat_info rat[MODRELAY_RAT_COUNT];
};

// ---- controller ---------------------------------------------------------------

// Pure rules.
// The list entry rule: an entry matches on its first two characters and its
// third, or any third of '0' or above for MCCs 310 to 316.
int modrelay_sglte_plmn_match(const char* mcc, const modrelay_plmn_entry* list, int n);
// 1, 0, or -1 with no PLMN valid (test mode: always 1).
int modrelay_sglte_coverage_of(int test_mode, const modrelay_sglte_plmn plmn[2]);
// The coverage event (3, 4, 5) and whether a call parks it.
int32_t modrelay_sglte_coverage_event(int coverage, int pref, int voice_calls, int cs, int ps, bool* park);
// CS and PS modems; returns the voice modem index.
int modrelay_sglte_choose_cs_ps(int pref, int test_mode, int coverage, int* cs, int* ps);

// With info.cache_mutex held.
void modrelay_sglte_evaluate_coverage();
void modrelay_update_cs_active_ps_active_sglte();
// Take info.cache_mutex.
void modrelay_reset_coverage(int modem);
void modrelay_get_cs_active_ps_active_locked(int* cs, int* ps);
void modrelay_sglte_update_last_known_plmn(const modrelay_sglte_sys_info* si, int modem);
void modrelay_sglte_update_registration_status(int cs, int ps, int modem, const modrelay_sglte_sys_info* si);
// With info.cache_mutex held: the coverage (1, 0, -1) and a modem's last
// known PLMN (false when it never had one), for the NAS arbitration.
int modrelay_sglte_coverage();
bool modrelay_sglte_last_known_plmn(int modem, modrelay_plmn_entry* out);
int modrelay_save_voice_modem_index(int index);

// Rewrites both requests for preference `pref` in coverage `cov`; 0, or -1
// for an invalid preference or a null request. Outside a user request it
// asks both modems for their current restriction (no lock may be held).
int modrelay_set_sys_sel_pref_per_sglte_mode_pref(int pref, int cov, int user_request,
                                                  nas_set_system_selection_preference_req_msg_v01* local,
                                                  nas_set_system_selection_preference_req_msg_v01* remote);
// Applies a mode to both modems (operating mode, then system selection), on
// the caller's thread; holds no lock while it waits.
void modrelay_force_sglte_sys_sel_pref_and_oprt_mode(int cs, int ps, int pref, int sglte_plmn, int include_mode_pref);

// ---- hysteresis timer ---------------------------------------------------------

// One timer at a time: a create while one runs and a cancel while none runs
// change nothing. A cancelled or replaced timer calls nothing. The wait is on
// the monotonic clock through the seam, so the phone's time scale applies.
void modrelay_create_timer(int seconds, modrelay_timer_cb cb);
void modrelay_cancel_timer();
bool modrelay_timer_running();
// The expiry callbacks the machine's timers use.
void sglte_sm_ps_to_lt_timer_expired();
void sglte_sm_ps_to_g_timer_expired();
void sglte_sm_full_svc_timer_expired();
