// What start-up and the restart release call in the daemon's other modules
// (sockets, transactions, indications, internal clients, SGLTE).
#pragma once

#include <cstddef>
#include <cstdint>

#include "modrelay/modrelay.h"
#include "modrelay/modrelay_sglte.h"
#include "modrelay/modrelay_sm.h"

// The indication queue and its wait block.
struct modrelay_ind_queue_type {
    modrelay_wait_block w;
    modrelay_queue_head* q;
};
extern modrelay_ind_queue_type modrelay_ind_queue;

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

// The SGLTE machine and controller: modrelay_sglte.h.
// With modrelay_cache_mutex held: a modem's cached WMS registration value
// (-1 when none is cached).
int modrelay_wms_reg_cache(int modem);
