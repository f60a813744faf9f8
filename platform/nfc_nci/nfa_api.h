// The NFC stack's application layer (NFA), as far as the NFC driver uses it:
// set-up with the adaptation's entry table, enable and disable. Their
// results come as device-management events on the stack's own task.
#pragma once

#include <stdint.h>

#include "nfc_nci/nfc_hal_api.h"

extern "C" {

constexpr uint8_t NFA_STATUS_OK = 0;
constexpr uint8_t NFA_STATUS_FAILED = 3;

// Device-management events; the status is the first byte of the data.
constexpr uint8_t NFA_DM_ENABLE_EVT = 0;
constexpr uint8_t NFA_DM_DISABLE_EVT = 1;

struct tNFA_DM_CBACK_DATA {
    uint8_t status;
};
struct tNFA_CONN_EVT_DATA {
    uint8_t status;
};

using tNFA_DM_CBACK = void (*)(uint8_t event, tNFA_DM_CBACK_DATA* data);
using tNFA_CONN_CBACK = void (*)(uint8_t event, tNFA_CONN_EVT_DATA* data);

void NFA_Init(tHAL_NFC_ENTRY* hal_entry_tbl);
// 0 when the request was taken; the result follows as NFA_DM_ENABLE_EVT.
uint8_t NFA_Enable(tNFA_DM_CBACK dm_cback, tNFA_CONN_CBACK conn_cback);
// graceful 1: the controller is told first. The result follows as
// NFA_DM_DISABLE_EVT.
uint8_t NFA_Disable(uint8_t graceful);

}  // extern "C"
