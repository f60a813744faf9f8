// Indications: the QMI library's callback decodes and queues them, and the
// one indication thread hands each to its service's handler. A handler
// updates the caches and the mode state, releases the transactions that
// wait for the indication, raises SGLTE events, may rewrite or suppress the
// indication, and forwards it to the client that owns the handle (never for
// the relay's own handles, client id 0).
//
// Threads: the callback runs on the library's threads and only decodes and
// queues, under modrelay_ind_queue.w.mutex. Everything else runs on the
// indication thread, one record at a time, in arrival order. Handlers take
// info.cache_mutex around their state changes (info.voip_mutex for the VoIP
// pair) and queue SGLTE events while holding it; no modem request goes out
// while it is held. The Voice handler's synchronous requests block the
// indication thread for at most their time-outs. A forwarded indication is
// queued on the owner's connection, so a client that stops reading holds up
// neither the thread nor any other client.
#pragma once

#include <cstdint>

#include "modrelay/modrelay.h"
#include "qmi/qmi_client.h"

// One queued indication; made by the callback, freed by the thread. `ind` is
// the decoded structure (modrelay_malloc'd, or NULL with length 0 for an
// indication without TLVs); the handler frees it.
struct modrelay_rx_msg {
    qmi_client_type handle;
    uint32_t msg_id;
    uint32_t service;
    uint8_t client_id;
    uint32_t conn_id;
    uint32_t modem;
    void* ind;
    uint32_t ind_len;
};

using modrelay_ind_hdlr = void (*)(modrelay_rx_msg* m);
// By service id; empty slots drop the indication.
extern const modrelay_ind_hdlr (&modrelay_srvc_unsol_ind_table)[MODRELAY_MAX_SRVC];

void modrelay_dms_srvc_unsol_ind_cb(modrelay_rx_msg* m);
void modrelay_nas_srvc_unsol_ind_cb(modrelay_rx_msg* m);
void modrelay_wms_srvc_unsol_ind_cb(modrelay_rx_msg* m);
void modrelay_voice_srvc_unsol_ind_cb(modrelay_rx_msg* m);
void modrelay_pbm_srvc_unsol_ind_cb(modrelay_rx_msg* m);
void modrelay_sar_srvc_unsol_ind_cb(modrelay_rx_msg* m);
void modrelay_ims_vt_srvc_unsol_ind_cb(modrelay_rx_msg* m);
void modrelay_ims_presence_srvc_unsol_ind_cb(modrelay_rx_msg* m);

// One round of the indication thread: waits up to timeout_ms for a record
// and handles it. False when none came. modrelay_rx_hdlr runs it forever;
// tests run it with 0 to drain what the callback queued.
bool modrelay_rx_run_once(uint32_t timeout_ms);

// The pair's combined WMS service-ready state from the local state a and the
// remote state b (0 none, 1 3GPP2, 2 3GPP, 3 both).
uint32_t modrelay_combine_service_ready(uint32_t a, uint32_t b);
// With info.cache_mutex held: the combined state of the two cached ones.
uint32_t modrelay_get_cache_service_ready_state();
