// Arbitration: which modem gets a client's request (the local one, the
// remote one or both), with the companion requests some need, and the
// failure answers of requests that cannot be decoded.
//
// Threads: handlers run on the request path's thread (the QMUX listener or
// the main thread), several at once. They read the shared state under
// info.cache_mutex, the VoIP state under info.voip_mutex and clear the
// restart flag under info.restart_mutex; none holds a lock while it starts
// a transaction or queues an SGLTE event.
//
// Every request gets one answer: from the modems through its transaction,
// or at once when no modem gets it (result 1 with error 26 when there is
// nothing to do, QMI_ERR_NOT_SUPPORTED_V01 when no modem serves it) or when
// the handler refuses it (result 1 with the refusal's code).
#pragma once

#include <cstdint>

#include "modrelay/modrelay_resp.h" // the mask converters
#include "modrelay/modrelay_txn.h"
#include "qmi/dms_v01.h"
#include "qmi/nas_v01.h"

// (service, client id, conn id 49, client transaction id, message id,
// decoded request or NULL, its length, the client's socket connection).
using modrelay_srvc_arb_hdlr = int (*)(int service, uint8_t client_id, uint32_t conn_id, uint16_t txn_id, int msg_id,
                                       const void* req, uint32_t len, uint32_t conn);
int modrelay_dms_srvc_arb_hdlr(int, uint8_t, uint32_t, uint16_t, int, const void*, uint32_t, uint32_t);
int modrelay_nas_srvc_arb_hdlr(int, uint8_t, uint32_t, uint16_t, int, const void*, uint32_t, uint32_t);
int modrelay_wms_srvc_arb_hdlr(int, uint8_t, uint32_t, uint16_t, int, const void*, uint32_t, uint32_t);
int modrelay_voice_srvc_arb_hdlr(int, uint8_t, uint32_t, uint16_t, int, const void*, uint32_t, uint32_t);
int modrelay_pbm_srvc_arb_hdlr(int, uint8_t, uint32_t, uint16_t, int, const void*, uint32_t, uint32_t);
int modrelay_sar_srvc_arb_hdlr(int, uint8_t, uint32_t, uint16_t, int, const void*, uint32_t, uint32_t);
int modrelay_ims_vt_srvc_arb_hdlr(int, uint8_t, uint32_t, uint16_t, int, const void*, uint32_t, uint32_t);
int modrelay_ims_presence_srvc_arb_hdlr(int, uint8_t, uint32_t, uint16_t, int, const void*, uint32_t, uint32_t);
// The handler of a service, or nullptr.
modrelay_srvc_arb_hdlr modrelay_srvc_arb(int service);

void modrelay_init_txn_descriptors(modrelay_txn_request_set* local, modrelay_txn_request_set* remote);

// True when the service's failure answers cover the message id.
bool modrelay_err_resp_listed(int service, int msg_id);

// The network-scan RAT filter from the modem's cached mode preference.
uint32_t modrelay_scan_rat_mask(int modem);

// Routes, for tests: the sets a request would get, without sending it.
struct modrelay_route {
    modrelay_txn_request_set local, remote;
    uint32_t async_state;
    uint8_t user_data_valid;
    uint32_t user_data;
    int refused;          // non-zero: refused with this code, nothing sent
    uint32_t empty_error; // the answer when both sets stay empty
};
// The requests a handler builds itself.
struct modrelay_arb_scratch {
    dms_set_operating_mode_req_msg_v01 mode[2][2]; // [modem][entry]
    nas_sys_sel_pref_v01 sys_sel[2];
    nas_perform_network_scan_req_msg_v01 scan[2];
};
// Fills *r as the handler of `service` would for the request (with the
// same effects on the relay's state); its entries point into *scratch or
// the request.
void modrelay_arb_route(int service, int msg_id, const void* req, uint32_t len, modrelay_route* r,
                        modrelay_arb_scratch* scratch);
