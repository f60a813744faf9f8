// What start-up and the restart release call in the daemon's other modules
// (sockets, transactions, indications, internal clients, SGLTE).
#pragma once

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

// Listener thread bodies and the main thread's tether listener.
void* modrelay_create_qmux_socket(void* arg);
[[noreturn]] void modrelay_create_tether_socket();
// The indication thread body.
void* modrelay_rx_hdlr(void* arg);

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
