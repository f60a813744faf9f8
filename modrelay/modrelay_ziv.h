// The relay's own QMI clients on the modems (the ZIV clients), the requests
// it makes through them, the combined operating mode of the two modems and
// the saved mode preferences.
//
// Threads: the synchronous requests block their caller (a CTL thread, the
// indication thread, the SGLTE thread) for at most their time-out, and take
// info.cache_mutex only around each cache write, never while a request is
// out. The asynchronous callbacks run on the QMI library's threads and only
// log and free. The combined-mode functions are called with
// info.cache_mutex held.
//
// Results: 0 success, -1 no ZIV handle, bad arguments or no memory, else the
// QMI library's code (or the response's result where stated). A response
// counts as success when its result is 0, or 1 with error 26 (no effect).
#pragma once

#include <cstdint>

#include "modrelay/modrelay.h"
#include "qmi/nas_v01.h"
#include "qmi/qmi_client.h"

constexpr int MODRELAY_SYNC_TIMEOUT_MS = 500;
constexpr int MODRELAY_OPRT_TIMEOUT_MS = 5000;

const char* modrelay_oprt_mode_name(int mode);
bool modrelay_resp_success(const qmi_response_type_v01& r);

int modrelay_setup_internal_qmi_handle();
// (modrelay_release_internal_qmi_handle is declared in modrelay_calls.h.)

int modrelay_sync_sys_sel_pref(int modem);
int modrelay_sync_cap_and_oprt_mode(int modem);
int modrelay_force_lpm(int modem);
int modrelay_force_online(int modem);
int modrelay_force_lpm_sync(int modem, int timeout_ms);
int modrelay_force_online_sync(int modem);
int modrelay_force_sys_sel_pref_sync(int modem, nas_set_system_selection_preference_req_msg_v01* req,
                                     nas_set_system_selection_preference_resp_msg_v01* resp, int timeout_ms);
int modrelay_set_sys_sel_pref_per_svlte_mode_pref(int pref, nas_set_system_selection_preference_req_msg_v01* local,
                                                  nas_set_system_selection_preference_req_msg_v01* remote);

// The asynchronous requests' callbacks: they log and free the response.
void modrelay_nas_ind_reg_async_cb(qmi_client_type h, unsigned int msg_id, void* resp, unsigned int len, void* data,
                                   qmi_client_error_type rc);
void modrelay_dms_set_evt_rpt_async_cb(qmi_client_type h, unsigned int msg_id, void* resp, unsigned int len,
                                       void* data, qmi_client_error_type rc);
void modrelay_dms_set_oprt_mode_async_cb(qmi_client_type h, unsigned int msg_id, void* resp, unsigned int len,
                                         void* data, qmi_client_error_type rc);
void modrelay_nas_set_sys_sel_pref_async_cb(qmi_client_type h, unsigned int msg_id, void* resp, unsigned int len,
                                            void* data, qmi_client_error_type rc);

// With info.cache_mutex held: compute, store and return the pair's mode.
int modrelay_get_cache_sglte_operating_mode();
int modrelay_get_cache_svlte_operating_mode();
// The same from the modes given (a transaction's own answers).
int modrelay_set_sglte_operating_mode(int local, int remote);
int modrelay_set_svlte_operating_mode(int local, int remote);
// The rules alone, for the callers above and tests: L and R the modems'
// modes; `prev` is kept where the rule gives none.
int modrelay_combine_sglte_mode(int local, int remote, int cs_active, int ps_active);
int modrelay_combine_svlte_mode(int local, int remote, int svlte_pref, int prev);
// The UE's mode mask from both modems' cached radio interfaces.
uint32_t modrelay_ue_mode_mask();

// Not with info.cache_mutex held: they take it around the store.
int modrelay_save_svlte_cfg();
void modrelay_update_cache_sglte_mode_pref_from_user_data(uint32_t mask);
void modrelay_update_cache_svlte_mode_pref_from_user_data(uint32_t mask);
