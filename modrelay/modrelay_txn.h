// Transactions: a client's service request as one or two entries a modem,
// sent one at a time on each modem, and one answer to the client; and the
// coding of service messages.
//
// Threads: setup runs on the request path's thread (or an indication's or
// an internal request's); completions run on the QMI library's threads,
// possibly two at once for the two modems. Locks: a service's transaction
// list mutex before a record's mutexes; a record's completion mutex before
// its state mutex and before info.cache_mutex (the response processing of
// modrelay_resp.h runs under it). Completion is serialised per
// transaction: one response is processed whole (and its part counted done)
// before the next is looked at. No lock of this module is held while a
// client is answered.
//
// Every transaction answers its client exactly once: after its last part,
// at its first failure (a transport error or a failed dispatch answers
// result 1 with QMI_ERR_INTERNAL_V01; a modem's failed answer answers with
// its result and error), or at once when it has nothing to send. In the
// dual-modem configurations the answer is the consolidated one that the
// response processing built, when it built one. Each reference is dropped
// in the function that took it.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "modrelay/modrelay.h"
#include "modrelay/modrelay_resp.h"
#include "qmi/qmi_client.h"

// QMI error codes of the answers the relay makes itself.
constexpr uint32_t QMI_ERR_MALFORMED_MSG_V01 = 1;
constexpr uint32_t QMI_ERR_INTERNAL_V01 = 3;
constexpr uint32_t QMI_ERR_NO_EFFECT_V01 = 26;
constexpr uint32_t QMI_ERR_NOT_SUPPORTED_V01 = 94;

constexpr int MODRELAY_TXN_MAX_ENTRIES = 2;

// Entry status: 0 not sent, 1 sent, 2 answered.
struct modrelay_txn_entry {
    uint32_t status;
    uint32_t service;
    uint32_t msg_id;
    void* req;
    uint32_t req_len;
};

// One modem's share of a request, filled by an arbitration handler; its
// structures stay the handler's (the transaction copies them).
struct modrelay_txn_request_set {
    uint8_t count;
    modrelay_txn_entry entry[MODRELAY_TXN_MAX_ENTRIES];
};

// Part state: 0 nothing to do, 1 pending, 2 failed, 3 done.
struct modrelay_txn_part {
    uint8_t count;
    uint32_t state;
    modrelay_txn_entry entry[MODRELAY_TXN_MAX_ENTRIES];
};

enum : uint32_t { MODRELAY_TXN_RUNNING = 1, MODRELAY_TXN_FAILED = 2, MODRELAY_TXN_COMPLETED = 3 };
// Async state: 1 local waits for remote, 2 remote waits for local; 3 remote
// done and local waits to be unheld, 4 local done and remote waits.
enum : uint32_t {
    MODRELAY_ASYNC_NONE = 0,
    MODRELAY_ASYNC_HOLD_LOCAL = 1,
    MODRELAY_ASYNC_HOLD_REMOTE = 2,
    MODRELAY_ASYNC_LOCAL_HELD = 3,
    MODRELAY_ASYNC_REMOTE_HELD = 4,
};

struct modrelay_txn_data {
    modrelay_txn_data* next;
    int32_t ref_count;
    uint32_t to_be_deleted;
    uint32_t service;
    uint32_t client_id;
    uint32_t conn_id; // 49
    uint32_t conn;    // the client's socket connection
    uint32_t key;     // service << 16 | counter
    uint32_t msg_id;
    uint32_t rx_txn_id;
    uint32_t state;
    pthread_mutex_t mutex;      // state, parts, async state
    pthread_mutex_t done_mutex; // one completion at a time
    modrelay_txn_part part[2];
    uint32_t async_state;
    uint8_t user_data_valid;
    uint8_t early_unhold;
    uint32_t user_data;
    // Under done_mutex: this transaction's own copies of its answers, and
    // the consolidated answer the client gets (kept: a failure that no
    // later answer replaces).
    modrelay_resp_copies answers;
    void* merged;
    uint32_t merged_len;
    uint8_t merged_kept;
};

// Cookie of an asynchronous request: key in bits 0-23, entry index 24-27,
// modem 28-31.
uint32_t modrelay_txn_cookie(uint32_t key, int index, int modem);
bool modrelay_txn_cookie_valid(uint32_t cookie);

void modrelay_txns_init();

// Appends an entry; -1 for a third.
int modrelay_add_txn_entry(modrelay_txn_request_set* set, int service, int msg_id, const void* req, uint32_t len);
// 0 when started (or dropped for want of memory), -1 for a NULL set, else
// the failed dispatch's result after the client was answered. With both
// sets empty no transaction is made and the client is answered at once
// with result 1 and `empty_error`.
int modrelay_setup_and_dispatch_txn(int service, uint8_t client_id, uint32_t conn_id, int msg_id,
                                    const modrelay_txn_request_set* local, const modrelay_txn_request_set* remote,
                                    uint16_t rx_txn_id, uint32_t async_state, uint8_t user_data_valid,
                                    uint32_t user_data, uint32_t conn,
                                    uint32_t empty_error = QMI_ERR_NOT_SUPPORTED_V01);
int modrelay_dispatch_txn(modrelay_txn_data* t, int modem);
void modrelay_complete_txn(qmi_client_type handle, unsigned int msg_id, void* resp, unsigned int resp_len,
                           void* cookie, qmi_client_error_type transp_err);
modrelay_txn_data* modrelay_txn_find_and_addref(int modem, int service, bool by_key, uint32_t key, uint32_t user_data,
                                                uint8_t early_unhold);
void modrelay_txn_relref(modrelay_txn_data** pp, bool mark, bool lock);
int modrelay_unhold_txn(int modem, int service, uint32_t user_data);

// Encode and queue to the client's connection (dropped when the client has
// gone or its id now belongs to another connection).
void modrelay_srvc_send_qmi_response(int service, uint8_t client_id, uint32_t conn_id, int modem, int msg_id,
                                     const void* resp, uint32_t len, uint16_t rx_txn_id, uint32_t conn);
void modrelay_srvc_send_qmi_indication(int service, uint8_t client_id, uint32_t conn_id, int modem, int msg_id,
                                       const void* ind, uint32_t len, uint32_t conn);
// A failure answer (result 1, `error`) of the message, to the connection
// that asked, whatever record the client id names.
void modrelay_send_failure_response(int service, uint8_t client_id, int msg_id, uint16_t rx_txn_id, uint32_t error,
                                    uint32_t conn);

// The IDL object a service's messages are coded with (28 and 29 by the
// objects of 30 and 31).
qmi_idl_service_object_type modrelay_srvc_obj_of(int service);
// Decoding: *out a modrelay_malloc'd structure (NULL with length 0 for no
// TLVs). 0, -1, -2 or the IDL's result.
int modrelay_decode_qmi_srvc_message(int client_service, uint8_t client_id, int modem, int service,
                                     qmi_idl_type_of_message_type type, int msg_id, const uint8_t* tlv, uint32_t n,
                                     void** out, uint32_t* out_len);
// Encoding into a modrelay_malloc'd buffer of the maximum length + 47; the
// message starts 47 bytes in.
int modrelay_encode_qmi_srvc_message(int client_service, uint8_t client_id, int modem, int service,
                                     qmi_idl_type_of_message_type type, int msg_id, const void* c_struct,
                                     uint32_t len, uint8_t** out_buf, uint8_t** out_msg, uint32_t* out_len);
void modrelay_write_std_srvc_msg_hdr(uint8_t** msg, uint32_t* len, int msg_id, uint32_t tlv_len);
void modrelay_write_std_txn_hdr(uint8_t** msg, uint32_t* len, uint16_t txn_id, uint8_t type);

void modrelay_print_txn_list(int service);

// For tests and benchmarks.
int modrelay_txn_count(int service);
// Sees each answer as queued: the service message (headers included).
extern void (*modrelay_answer_hook)(int service, uint8_t client_id, uint32_t conn, const uint8_t* msg, uint32_t len);
void modrelay_txn_set_counter(uint16_t next);
