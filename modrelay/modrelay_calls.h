// What start-up and the restart release call in the daemon's other modules
// (sockets, transactions, indications, internal clients, SGLTE).
#pragma once

#include <cstddef>
#include <cstdint>

#include "modrelay/modrelay.h"
#include "modrelay/modrelay_sm.h"

// The indication queue and its wait block.
struct modrelay_ind_queue_type {
    modrelay_wait_block w;
    modrelay_queue_head* q;
};
extern modrelay_ind_queue_type modrelay_ind_queue;

constexpr int32_t SGLTE_SM_EVENT_LPM_IND = 2;
constexpr int32_t SGLTE_SM_EVENT_SGLTE_MODE = 6;
constexpr int32_t SGLTE_SM_EVENT_NON_SGLTE_MODE = 7;
constexpr int32_t SGLTE_SM_EVENT_LPM_REQUEST = 9;

// Listener thread bodies and the main thread's tether listener.
void* modrelay_create_qmux_socket(void* arg);
[[noreturn]] void modrelay_create_tether_socket();
// The indication thread body.
void* modrelay_rx_hdlr(void* arg);

struct modrelay_client_request;
// The service's error-response handler: (client id, conn id, modem, message
// id, transaction id, error), answered on the connection.
void modrelay_srvc_error_response(int service, uint8_t client_id, uint32_t conn_id, int modem, uint16_t msg_id,
                                  uint16_t txn_id, int error, uint32_t conn);
// A service request that passed the framing checks: decode and arbitration.
void modrelay_srvc_dispatch(const modrelay_client_request* req, uint16_t txn_id, uint16_t msg_id, const uint8_t* tlv,
                            size_t n);

// Restart release: every transaction of every service dropped (forced), then
// every client record released without releasing its QMI clients.
void modrelay_release_all_txns();
void modrelay_release_all_clients();
int modrelay_release_internal_qmi_handle();

int modrelay_save_sglte_user_mode_pref();

modrelay_sglte_sm* modrelay_sglte_sm_new();
int modrelay_sglte_sm_start(modrelay_sglte_sm* sm);
int modrelay_sglte_sm_queue_event(modrelay_sglte_sm* sm, int32_t id, const char* name, uint32_t data);

// SGLTE coverage (with modrelay_cache_mutex held where it reads the caches).
void modrelay_reset_coverage(int modem);
void modrelay_eval_sglte_coverage();
void modrelay_update_cs_active_ps_active_sglte();
// With modrelay_cache_mutex held: the SGLTE coverage (0 none, else SGLTE or
// undetermined) and a modem's last known PLMN (false when none is known).
int modrelay_sglte_coverage();
bool modrelay_sglte_last_known_plmn(int modem, modrelay_plmn_entry* out);
// With modrelay_cache_mutex held: a modem's cached WMS registration value
// (-1 when none is cached).
int modrelay_wms_reg_cache(int modem);
// Rewrites the local and the remote system-selection request for the user
// mode preference; 0 or a failure.
int modrelay_set_sys_sel_pref_per_sglte_mode_pref(int pref, int coverage, int user_request, nas_sys_sel_pref_v01* local,
                                                  nas_sys_sel_pref_v01* remote);
