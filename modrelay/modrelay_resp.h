// Response processing: after each modem answer of a transaction, the
// per-modem caches are updated, the SVLTE and SGLTE mode preferences are
// derived from the answers, and the transaction's last answer becomes the
// one consolidated answer the client receives.
//
// Threads: the processing runs on the QMI library's callback threads under
// the transaction's completion mutex (one answer of a transaction at a
// time), and takes info.cache_mutex around every cache read and write. It
// saves preferences and updates them from user data after it has released
// info.cache_mutex. Locks: a transaction's completion mutex before
// info.cache_mutex, info.cache_mutex before the SGLTE event queue's.
//
// A merge reads only the transaction's own copies of its answers
// (modrelay_resp_copies), never another transaction's: a modem that the
// transaction did not ask adds nothing. The shared caches are still written
// for the readers in the other modules.
//
// Results: 0 success, -1 a NULL answer or no memory, else the failed
// answer's QMI result.
#pragma once

#include <cstdint>

#include "modrelay/modrelay.h"

constexpr int MODRELAY_RESP_COPIES = 2; // a modem's entries in one transaction

// One stored answer: the message and a modrelay_malloc'd copy of the
// structure as its cache holds it.
struct modrelay_resp_copy {
    uint32_t service;
    uint32_t msg_id;
    void* data;
    uint32_t len;
};
struct modrelay_resp_copies {
    modrelay_resp_copy c[2][MODRELAY_RESP_COPIES]; // [modem][slot]
};
void modrelay_resp_copies_free(modrelay_resp_copies* c);

// What one answer's processing is given.
struct modrelay_resp_in {
    int modem;          // the answering modem
    int service;        // the entry's service
    int msg_id;         // the answer's message id
    const void* resp;   // the decoded answer, may be NULL
    uint32_t resp_len;
    bool complete;      // this answer is the transaction's last
    uint8_t user_data_valid;
    uint32_t user_data;
    int txn_service;    // the client's service and message
    int txn_msg_id;
};
// What it gives back: a consolidated answer of the client's message
// (modrelay_malloc'd, the caller's), or none. `keep`: a failure that stays
// the client's answer whatever the later answers of the transaction give.
struct modrelay_resp_out {
    void* merged;
    uint32_t merged_len;
    bool keep;
};

// True when the configuration has a processing for the answer.
bool modrelay_resp_has_processing(int txn_service, int service, int msg_id);
// Runs the answer's processing (0 when it has none).
int modrelay_process_response(const modrelay_resp_in& in, modrelay_resp_copies* own, modrelay_resp_out* out);

// A NAS mode-preference mask as a user mode preference (0 to 12); -1 when
// it has none. gw_acq_order 2 makes 0x0C "GSM/WCDMA Preferred".
int modrelay_nas_mask_to_user_mode_pref(uint32_t mask, uint32_t gw_acq_order);
// A user mode preference as the NAS mask; 0 when it has none.
uint32_t modrelay_user_mode_pref_to_ril_nas_mask(int pref);
