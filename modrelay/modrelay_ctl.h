// The control service (CTL, service 0), answered by the relay itself: client
// ids, the QMUX version list, data format and power save, passed on to the
// modems' QMUX layer. The first get-client-id request also starts the QMI
// library and, in the dual-modem configurations, the internal set-up.
//
// Threads: each request runs on a detached thread of its own, which owns and
// frees its request. The internal set-up runs under info.setup_mutex.
#pragma once

#include <cstddef>
#include <cstdint>

#include "modrelay/modrelay_client.h"

enum : uint16_t {
    QMI_CTL_GET_VERSION_INFO_REQ = 0x21,
    QMI_CTL_GET_CLIENT_ID_REQ = 0x22,
    QMI_CTL_RELEASE_CLIENT_ID_REQ = 0x23,
    QMI_CTL_SET_DATA_FORMAT_REQ = 0x26,
    QMI_CTL_REG_PWR_SAVE_MODE_REQ = 0x28,
    QMI_CTL_CONFIG_PWR_SAVE_SETTINGS_REQ = 0x29,
    QMI_CTL_SET_PWR_SAVE_MODE_REQ = 0x2A,
    QMI_CTL_GET_PWR_SAVE_MODE_REQ = 0x2B,
};

// Starts the request's thread; a thread that cannot start frees the request.
void modrelay_ctl_start(modrelay_client_request* req);
// The thread body.
void* modrelay_ctl_handle_request(void* arg);
// Builds and sends the reply: result TLV (failure when rc is not 0, error
// code 0), then the n reply TLV bytes.
void modrelay_ctl_send_qmi_response(const modrelay_client_request* req, uint16_t msg_id, uint8_t txn_id,
                                    const uint8_t* tlv, size_t n, int rc);

// The internal set-up, once until a restart clears info.ready; 0 or -1.
int modrelay_internal_init();
// The SVLTE mode preference from the saved value or the modems' masks, and
// the NAS 0x33 requests of the modems that differ; 0 or -1.
int modrelay_sync_svlte_mode_pref();
// The SVLTE preference that the two cached mode-preference masks give, or
// `current` when they give none.
int modrelay_svlte_pref_from_masks(uint16_t local, uint16_t remote, int current);

// QMUX connection ids: the one-modem questions, the remote and the local
// connection in this configuration.
int modrelay_one_modem_conn_id();
int modrelay_remote_conn_id();
