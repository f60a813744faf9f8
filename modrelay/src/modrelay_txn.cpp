// Transactions, their lists and keys, completion, and message coding.
#include "modrelay/modrelay_txn.h"

#include <cstring>

#include "modrelay/modrelay_calls.h"
#include "modrelay/modrelay_client.h"
#include "qmi/qmi_qmux.h"

namespace {

// Lock order: the list mutex is taken before the mutex of a transaction in it, and a transaction's
// done_mutex also before its mutex. No function here takes a list mutex while it holds a
// done_mutex.
struct txn_list {
    modrelay_txn_data* head;
    pthread_mutex_t mutex;
};
// Indexed by the service of the client's request, not by that of the entries sent to the modems.
txn_list lists[MODRELAY_MAX_SRVC];
pthread_mutex_t key_mutex = PTHREAD_MUTEX_INITIALIZER;
// Low half of the next key. It skips 0, so a key is not 0 even for service 0, and a cookie of 0
// can stand for "none".
uint16_t counter = 1;

// Room in front of an encoded message for its headers and the QMUX header.
constexpr uint32_t k_head_room = 47;

const char* conn_name(int modem) { return modrelay_modem_name(modem); }

// Puts the service above the 16-bit counter: service 3 with counter 5 gives 0x30005. After 0xFFFF
// the counter goes on with 1.
uint32_t next_key(int service)
{
    pthread_mutex_lock(&key_mutex);
    uint32_t key = static_cast<uint32_t>(service) << 16 | counter;
    counter = counter == 0xFFFF ? 1 : static_cast<uint16_t>(counter + 1);
    pthread_mutex_unlock(&key_mutex);
    return key;
}

// Walks the links themselves rather than the records, so removing the head needs no special case.
// The caller holds the list mutex. False means the record was not in this list.
bool unlink_locked(txn_list& l, modrelay_txn_data* t)
{
    for (modrelay_txn_data** pp = &l.head; *pp; pp = &(*pp)->next)
        if (*pp == t) {
            *pp = t->next;
            return true;
        }
    return false;
}

// The record must be off its list, without references and with both mutexes unlocked. It owns the
// copied requests, the kept answers and a consolidated answer that nobody took.
void free_txn(modrelay_txn_data* t)
{
    for (auto& p : t->part)
        for (int i = 0; i < p.count; ++i)
            if (p.entry[i].req)
                modrelay_free(&p.entry[i].req);
    modrelay_resp_copies_free(&t->answers);
    if (t->merged)
        modrelay_free(&t->merged);
    pthread_mutex_destroy(&t->mutex);
    pthread_mutex_destroy(&t->done_mutex);
    modrelay_free(reinterpret_cast<void**>(&t));
}

// The entry's service against the client's: IMS VT and presence requests
// travel as entries of 30 and 31.
int entry_service_of(int service)
{
    return service == 28 ? 30 : service == 29 ? 31 : service;
}

// Size of the decoded response structure, or 0 when the service or message is not known to the
// tables. Callers treat 0 as "cannot answer" or "cannot send".
uint32_t resp_len_of(int service, int msg_id)
{
    uint32_t n = 0;
    if (qmi_idl_get_message_c_struct_len(modrelay_srvc_obj_of(service), QMI_IDL_RESPONSE,
                                         static_cast<uint16_t>(msg_id), &n) != QMI_IDL_LIB_NO_ERR)
        return 0;
    return n;
}

// The consolidated answer, taken from the record under done_mutex: the
// caller answers with it and frees it.
struct merged_answer {
    void* p = nullptr;
    uint32_t len = 0;
};
// Ownership moves to the caller: with the pointer cleared, free_txn does not free the answer a
// second time.
merged_answer take_merged_locked(modrelay_txn_data* t)
{
    merged_answer m{t->merged, t->merged_len};
    t->merged = nullptr;
    t->merged_len = 0;
    return m;
}

// The client's answer: the consolidated one when there is one; else the
// response itself when it is the client's own message, otherwise the
// client's message with this response's result. `failed`: the transport
// or a dispatch failed (result 1, QMI_ERR_INTERNAL_V01).
void answer(modrelay_txn_data* t, int modem, const modrelay_txn_entry& e, const void* resp, uint32_t resp_len,
            bool failed, merged_answer& merged)
{
    int svc = static_cast<int>(t->service);
    int msg = static_cast<int>(t->msg_id);
    // Comes first even when failed is set: a consolidated answer already built is what the client
    // gets.
    if (merged.p) {
        // The client's own transaction id goes back, not the key used towards the modem, since the
        // client matches its answer by that id.
        modrelay_srvc_send_qmi_response(svc, static_cast<uint8_t>(t->client_id), t->conn_id, modem, msg, merged.p,
                                        merged.len, static_cast<uint16_t>(t->rx_txn_id), t->conn);
        modrelay_free(&merged.p);
        return;
    }
    uint32_t want = resp_len_of(svc, msg);
    // Service 28 with an entry of 30 and the same message id still counts as the client's own
    // message. The length must match as well, because the response is then encoded as the client's
    // structure without a copy.
    bool own = !failed && entry_service_of(svc) == static_cast<int>(e.service) && e.msg_id == t->msg_id &&
               resp && resp_len == want;
    if (own) {
        modrelay_srvc_send_qmi_response(svc, static_cast<uint8_t>(t->client_id), t->conn_id, modem, msg, resp,
                                        resp_len, static_cast<uint16_t>(t->rx_txn_id), t->conn);
        return;
    }
    // Without room for a result at the front there is nothing meaningful to send, and the client
    // gets no answer from here.
    if (want < sizeof(qmi_response_type_v01))
        return;
    void* c = modrelay_malloc(want);
    if (!c)
        return;
    // Relies on the response structure beginning with its result and error. Only these are filled
    // in, so the remaining fields are as modrelay_malloc left them.
    auto* r = static_cast<qmi_response_type_v01*>(c);
    if (failed) {
        r->result = 1;
        r->error = QMI_ERR_INTERNAL_V01;
    } else if (resp && resp_len >= sizeof(qmi_response_type_v01)) {
        std::memcpy(r, resp, sizeof *r);
    }
    modrelay_srvc_send_qmi_response(svc, static_cast<uint8_t>(t->client_id), t->conn_id, modem, msg, c, want,
                                    static_cast<uint16_t>(t->rx_txn_id), t->conn);
    modrelay_free(&c);
}

// A part failed: the transaction fails with it when it still runs. True
// when this call ended it (its caller answers).
bool fail_part_locked(modrelay_txn_data* t, int modem)
{
    // States of a part: 0 has no entries, 1 has entries to send, 2 failed, 3 done. The caller
    // holds t->mutex.
    t->part[modem].state = 2;
    // Only the first to move the transaction out of RUNNING gets true, and only that caller
    // answers. This keeps a client from getting two answers when both parts fail.
    if (t->state != MODRELAY_TXN_RUNNING)
        return false;
    t->state = MODRELAY_TXN_FAILED;
    return true;
}

// The callback the library gets: the completion's lines go to the log
// thread, so no file write comes before the answer reaches its client.
void complete_held(qmi_client_type h, unsigned int msg_id, void* resp, unsigned int resp_len, void* cb_data,
                   qmi_client_error_type transp_err)
{
    // Lives until the function returns, so it covers all lines written during the completion.
    modrelay_log_held held;
    modrelay_complete_txn(h, msg_id, resp, resp_len, cb_data, transp_err);
}

void log_end(const modrelay_txn_data* t)
{
    int svc = static_cast<int>(t->service);
    if (t->state == MODRELAY_TXN_COMPLETED)
        MR_INFO("All Txn Entries Completed Success (Txn Key 0x%x, Txn ID %d, QMI %s(%d), Client ID %d, RX Txn ID %d)\n",
                t->key, t->key & 0xFFFF, modrelay_srvc_name(svc), svc, t->client_id, t->rx_txn_id);
    else if (t->state == MODRELAY_TXN_FAILED)
        MR_INFO("Abort Txn (Txn Key 0x%x, Txn ID %d, QMI %s(%d), Client ID %d, RX Txn ID %d\n", t->key,
                t->key & 0xFFFF, modrelay_srvc_name(svc), svc, t->client_id, t->rx_txn_id);
    else
        MR_ERR("Txn completed with odd state %d\n", t->state);
}

} // namespace

// When set, send_msg calls it with the message from its transaction header on, before the QMUX
// header is added and the bytes go to the socket.
void (*modrelay_answer_hook)(int, uint8_t, uint32_t, const uint8_t*, uint32_t) = nullptr;

// Packs what a completion needs into 32 bits: the key in the low 24, the entry index in bits 24 to
// 27, the modem in bits 28 to 31. Key 0x30005, index 1 and modem 1 give 0x11030005.
uint32_t modrelay_txn_cookie(uint32_t key, int index, int modem)
{
    return (key & 0xFFFFFFu) | static_cast<uint32_t>(index & 0xF) << 24 | static_cast<uint32_t>(modem & 0xF) << 28;
}

// Must hold before the parts of a cookie are used as indexes: two modems, two entries for each
// part, and a service within the lists.
bool modrelay_txn_cookie_valid(uint32_t cookie)
{
    uint32_t modem = cookie >> 28, index = cookie >> 24 & 0xF, svc = cookie >> 16 & 0xFF;
    return cookie != 0 && modem <= 1 && index <= 1 && svc < MODRELAY_MAX_SRVC;
}

// Has to run before any other function here that takes a list mutex. Records still listed would be
// forgotten, not freed.
void modrelay_txns_init()
{
    for (auto& l : lists) {
        l.head = nullptr;
        pthread_mutex_init(&l.mutex, nullptr);
    }
    pthread_mutex_lock(&key_mutex);
    counter = 1;
    pthread_mutex_unlock(&key_mutex);
}

void modrelay_txn_set_counter(uint16_t next)
{
    pthread_mutex_lock(&key_mutex);
    // 0 becomes 1, in line with next_key, which does not give out 0.
    counter = next ? next : 1;
    pthread_mutex_unlock(&key_mutex);
}

// A service out of range counts as having no transactions. Records that have ended but are still
// held by someone are counted too.
int modrelay_txn_count(int service)
{
    if (service < 0 || service >= MODRELAY_MAX_SRVC)
        return 0;
    txn_list& l = lists[service];
    pthread_mutex_lock(&l.mutex);
    int n = 0;
    for (modrelay_txn_data* t = l.head; t; t = t->next)
        ++n;
    pthread_mutex_unlock(&l.mutex);
    return n;
}

// Takes a client's service number and maps it to that of the entries first, so 28 yields the
// object of 30. Null when out of range.
qmi_idl_service_object_type modrelay_srvc_obj_of(int service)
{
    int s = entry_service_of(service);
    return s >= 0 && s < MODRELAY_MAX_SRVC ? modrelay_svc_obj[s] : nullptr;
}

// ---- records ------------------------------------------------------------------

int modrelay_add_txn_entry(modrelay_txn_request_set* set, int service, int msg_id, const void* req, uint32_t len)
{
    if (!set)
        return -1;
    // The limit keeps the write below inside the fixed entry array.
    if (set->count >= MODRELAY_TXN_MAX_ENTRIES) {
        MR_ERR("Number of transactions exceed maximum allowed %d\n", MODRELAY_TXN_MAX_ENTRIES);
        return -1;
    }
    modrelay_txn_entry& e = set->entry[set->count++];
    e.status = 0;
    e.service = static_cast<uint32_t>(service);
    e.msg_id = static_cast<uint32_t>(msg_id);
    // The request is only borrowed. modrelay_setup_and_dispatch_txn makes its own copy, so the
    // caller keeps ownership and must hold the memory until that call is over.
    e.req = const_cast<void*>(req);
    // A null request has length 0 whatever the caller passed.
    e.req_len = req ? len : 0;
    return 0;
}

// The caller holds the list mutex, as the walk follows next without taking it. The service indexes
// lists unchecked and must be in range.
void modrelay_print_txn_list(int service)
{
    MR_INFO("Txn List for QMI %s(%d):\n", modrelay_srvc_name(service), service);
    int i = 0;
    for (modrelay_txn_data* t = lists[service].head; t; t = t->next, ++i) {
        MR_INFO("   Txn Rec[%d] (Txn Key 0x%x, Txn ID %d, QMI %s(%d), Client ID %d, RX Txn ID %d, User Data valid %d, "
                "User Data 0x%x)\n",
                i, t->key, t->key & 0xFFFF, modrelay_srvc_name(service), service, t->client_id, t->rx_txn_id,
                t->user_data_valid, t->user_data);
        for (int m = 0; m < 2; ++m)
            for (int k = 0; k < t->part[m].count; ++k) {
                const modrelay_txn_entry& e = t->part[m].entry[k];
                MR_INFO("             ... %s(%d) : Txn Index %d, QMI %s(%d), Msg ID 0x%x, Msg Len %d\n", conn_name(m),
                        m, k, modrelay_srvc_name(static_cast<int>(e.service)), e.service, e.msg_id, e.req_len);
            }
    }
}

// Looks a transaction up and returns it with a reference the caller must give back through
// modrelay_txn_relref. Completions search by key; an unhold searches by user data for a part
// waiting on the given modem. The list mutex is held from the search to the count, so the record
// cannot be freed in between.
modrelay_txn_data* modrelay_txn_find_and_addref(int modem, int service, bool by_key, uint32_t key, uint32_t user_data,
                                                uint8_t early_unhold)
{
    if (service < 0 || service >= MODRELAY_MAX_SRVC)
        return nullptr;
    txn_list& l = lists[service];
    pthread_mutex_lock(&l.mutex);
    modrelay_txn_data* found = nullptr;
    if (by_key) {
        for (modrelay_txn_data* t = l.head; t && !found; t = t->next)
            if (t->key == key)
                found = t;
        if (!found)
            MR_ERR("Fail to add reference, Txn Rec not found (Txn Key 0x%x, QMI %s(%d)\n", key,
                   modrelay_srvc_name(service), service);
    } else {
        MR_INFO("%s ....... QMI %s(%d), user data %d\n", __func__, modrelay_srvc_name(service), service, user_data);
        // modem is the side whose work lets the other go on: for LOCAL the part in question is the
        // remote one.
        uint32_t held = modem == MODRELAY_LOCAL ? MODRELAY_ASYNC_REMOTE_HELD : MODRELAY_ASYNC_LOCAL_HELD;
        uint32_t waiting = modem == MODRELAY_LOCAL ? MODRELAY_ASYNC_HOLD_REMOTE : MODRELAY_ASYNC_HOLD_LOCAL;
        for (modrelay_txn_data* t = l.head; t && !found; t = t->next) {
            pthread_mutex_lock(&t->mutex);
            bool same = t->user_data_valid && t->user_data == user_data && !t->to_be_deleted;
            // Clearing the state here, under the mutex, does two things: a second unhold no longer
            // matches, and the dispatch that follows does not see the part as held.
            if (same && t->async_state == held) {
                t->async_state = MODRELAY_ASYNC_NONE;
                found = t;
            } else if (same && t->async_state == waiting && !t->early_unhold) {
                // Its peer part is not done yet: it goes on as soon as it is.
                t->early_unhold = early_unhold;
            }
            pthread_mutex_unlock(&t->mutex);
        }
    }
    if (found) {
        pthread_mutex_lock(&found->mutex);
        // The transaction has ended and only waits for its last holder, so a late answer must not
        // revive it.
        if (found->to_be_deleted) {
            MR_ERR("Fail to add reference, Txn Rec to be deleted (Txn Key 0x%x, QMI %s(%d)\n", found->key,
                   modrelay_srvc_name(service), service);
            pthread_mutex_unlock(&found->mutex);
            found = nullptr;
        } else {
            ++found->ref_count;
            pthread_mutex_unlock(&found->mutex);
        }
    }
    MR_INFO("%s ....... returning %d\n", __func__, found ? 0 : -1);
    pthread_mutex_unlock(&l.mutex);
    return found;
}

// Gives back one reference and clears the caller's pointer. mark says the transaction is over;
// lock is false when the caller already holds the list mutex. The record goes when it is marked
// and nobody holds it, whichever comes last.
void modrelay_txn_relref(modrelay_txn_data** pp, bool mark, bool lock)
{
    if (!pp || !*pp) {
        MR_ERR("%s\n", "Fail to release reference count, null txn pointer");
        return;
    }
    modrelay_txn_data* t = *pp;
    *pp = nullptr;
    if (t->service >= MODRELAY_MAX_SRVC) {
        MR_ERR("Fail to release reference count, invalid service id %d\n", t->service);
        return;
    }
    txn_list& l = lists[t->service];
    if (lock)
        pthread_mutex_lock(&l.mutex);
    pthread_mutex_lock(&t->mutex);
    if (mark)
        t->to_be_deleted = 1;
    if (t->ref_count > 0)
        --t->ref_count;
    // Without the mark a count of 0 is normal: the record stays listed while a modem works. If a
    // completion ends it while set-up still holds it, the count goes 2 to 1 with the mark, and
    // set-up's own release brings it to 0 and frees it.
    bool last = t->to_be_deleted && t->ref_count == 0;
    pthread_mutex_unlock(&t->mutex);
    if (last) {
        if (!unlink_locked(l, t))
            MR_ERR("Fail to delete Txn, Txn Rec (Txn Key 0x%x) not found in the QMI %s(%d) Txn List\n", t->key,
                   modrelay_srvc_name(static_cast<int>(t->service)), t->service);
        modrelay_print_txn_list(static_cast<int>(t->service));
    }
    if (lock)
        pthread_mutex_unlock(&l.mutex);
    // Only after t->mutex is unlocked, because free_txn destroys it. The record is off the list by
    // now, so no one can find it any more.
    if (last)
        free_txn(t);
}

void modrelay_release_all_txns()
{
    for (int svc = 0; svc < MODRELAY_MAX_SRVC; ++svc) {
        txn_list& l = lists[svc];
        pthread_mutex_lock(&l.mutex);
        for (modrelay_txn_data* t = l.head; t;) {
            // Read before the record may be freed below.
            modrelay_txn_data* next = t->next;
            pthread_mutex_lock(&t->mutex);
            // Marked even when still held, so that lookups refuse it from now on.
            t->to_be_deleted = 1;
            bool last = t->ref_count == 0;
            pthread_mutex_unlock(&t->mutex);
            // A held one goes with its last holder.
            if (last) {
                unlink_locked(l, t);
                free_txn(t);
            }
            t = next;
        }
        pthread_mutex_unlock(&l.mutex);
    }
}

// ---- setup, dispatch, completion ----------------------------------------------

int modrelay_setup_and_dispatch_txn(int service, uint8_t client_id, uint32_t conn_id, int msg_id,
                                    const modrelay_txn_request_set* local, const modrelay_txn_request_set* remote,
                                    uint16_t rx_txn_id, uint32_t async_state, uint8_t user_data_valid,
                                    uint32_t user_data, uint32_t conn, uint32_t empty_error)
{
    // The one path that returns without sending the client an answer or starting a transaction.
    if (!local || !remote || service < 0 || service >= MODRELAY_MAX_SRVC) {
        MR_ERR("%s\n", "Fail to setup and dispatch txn, null Txn list pointer\n");
        return -1;
    }
    if (local->count == 0 && remote->count == 0) {
        // Nothing goes to a modem: the client has its answer now.
        MR_INFO("No Txn Entries for QMI %s(%d), Msg ID 0x%x, Client ID %d: answered at once, error %u\n",
                modrelay_srvc_name(service), service, msg_id, client_id, empty_error);
        modrelay_send_failure_response(service, client_id, msg_id, rx_txn_id, empty_error, conn);
        return 0;
    }
    auto* t = static_cast<modrelay_txn_data*>(modrelay_malloc(sizeof(modrelay_txn_data)));
    if (!t) {
        MR_ERR("Fail to allocate memory to setup modrelay Txn (Client ID %d, QMI %s(%d))\n", client_id,
               modrelay_srvc_name(service), service);
        // The client has its failure already, so 0 is returned: the request counts as dealt with.
        modrelay_send_failure_response(service, client_id, msg_id, rx_txn_id, QMI_ERR_INTERNAL_V01, conn);
        return 0;
    }
    // Several fields read later, such as early_unhold, to_be_deleted and merged, are not set here;
    // the code counts on modrelay_malloc returning zeroed memory.
    t->key = next_key(service);
    t->service = static_cast<uint32_t>(service);
    t->client_id = client_id;
    t->conn_id = conn_id;
    t->conn = conn;
    t->msg_id = static_cast<uint32_t>(msg_id);
    t->rx_txn_id = rx_txn_id;
    t->state = MODRELAY_TXN_RUNNING;
    t->async_state = async_state;
    t->user_data_valid = user_data_valid;
    t->user_data = user_data;
    // The place in this array is the modem number that indexes part: local first, remote second.
    const modrelay_txn_request_set* sets[2] = {local, remote};
    bool short_of_memory = false;
    for (int m = 0; m < 2; ++m) {
        for (int i = 0; i < sets[m]->count && i < MODRELAY_TXN_MAX_ENTRIES; ++i) {
            const modrelay_txn_entry& s = sets[m]->entry[i];
            modrelay_txn_entry& e = t->part[m].entry[i];
            e = s;
            e.status = 0;
            // The structure copy brought the caller's pointer along. It is cleared first, so that
            // if the allocation fails free_txn does not free memory that belongs to the caller.
            e.req = nullptr;
            if (s.req && s.req_len) {
                e.req = modrelay_malloc(s.req_len);
                if (!e.req) {
                    MR_ERR("%s\n", m == 0 ? "Fail to allocate local txn message buffer"
                                          : "Fail to allocate remote rxn message buffer");
                    short_of_memory = true;
                } else {
                    std::memcpy(e.req, s.req, s.req_len);
                }
            }
            // Counted even when its buffer could not be had, so free_txn walks over all entries
            // copied so far. A part without entries keeps state 0, which a completion reads as
            // nothing to wait for.
            t->part[m].count = static_cast<uint8_t>(i + 1);
            t->part[m].state = 1;
        }
    }
    // Must come before the memory check, as free_txn destroys both mutexes.
    pthread_mutex_init(&t->mutex, nullptr);
    pthread_mutex_init(&t->done_mutex, nullptr);
    if (short_of_memory) {
        free_txn(t);
        modrelay_send_failure_response(service, client_id, msg_id, rx_txn_id, QMI_ERR_INTERNAL_V01, conn);
        return 0;
    }
    // This function's own reference. An answer may arrive on another thread while the dispatches
    // below still run, and the reference keeps the record from being freed under them.
    t->ref_count = 1;
    txn_list& l = lists[service];
    pthread_mutex_lock(&l.mutex);
    // Listed before anything is sent, because a completion finds its transaction only through this
    // list.
    t->next = l.head;
    l.head = t;
    modrelay_print_txn_list(service);
    pthread_mutex_unlock(&l.mutex);
    MR_INFO("Txn Setup (Txn Key 0x%x, Txn ID %d, QMI %s(%d), Client ID %d, RX Txn ID %d, Async State %d)\n", t->key,
            t->key & 0xFFFF, modrelay_srvc_name(service), service, client_id, rx_txn_id, async_state);

    int rc = 0, failed = -1;
    // Local goes first, and a failure there keeps the remote part from being sent. A part that has
    // to wait is not a failure: its dispatch returns 0 without sending.
    if (t->part[0].count && (rc = modrelay_dispatch_txn(t, MODRELAY_LOCAL)) != 0)
        failed = MODRELAY_LOCAL;
    if (rc == 0 && t->part[1].count && (rc = modrelay_dispatch_txn(t, MODRELAY_REMOTE)) != 0)
        failed = MODRELAY_REMOTE;
    if (failed >= 0) {
        // done_mutex waits for a completion that is running on another thread, so the result it
        // gathered is seen whole.
        pthread_mutex_lock(&t->done_mutex);
        pthread_mutex_lock(&t->mutex);
        // False if a completion has ended the transaction in the meantime; it has then taken on
        // the answer as well.
        bool ended = fail_part_locked(t, failed);
        pthread_mutex_unlock(&t->mutex);
        merged_answer merged = ended ? take_merged_locked(t) : merged_answer{};
        pthread_mutex_unlock(&t->done_mutex);
        if (ended) {
            MR_INFO("Abort Txn (Client ID %d, Txn ID %d, Service ID %s(%d), RX Txn ID %d)\n", client_id,
                    t->key & 0xFFFF, modrelay_srvc_name(service), service, rx_txn_id);
            answer(t, failed, t->part[failed].entry[0], nullptr, 0, true, merged);
        }
        // Marked in either case: after a failed dispatch the record is not to be found again, and
        // answers still under way are ignored.
        modrelay_txn_relref(&t, true, true);
        return rc;
    }
    // No mark: the record stays listed until its completions end it. If they already have, this
    // release is the last one and frees it.
    modrelay_txn_relref(&t, false, true);
    return 0;
}

// Sends at most one entry of a part, the next one due. Called at set-up, after an entry completed,
// and on an unhold. 0 also means that nothing was due or the part is held. The caller needs a
// reference on t and must not hold t->mutex.
int modrelay_dispatch_txn(modrelay_txn_data* t, int modem)
{
    int svc = static_cast<int>(t->service);
    // The client may have gone since the request came in; without its record there is no handle to
    // send on.
    modrelay_client_data* rec = modrelay_client_find_and_addref(svc, static_cast<uint8_t>(t->client_id));
    if (!rec) {
        MR_ERR("Fail to dispatch Txn Entry (Client ID %d, Txn ID %d, QMI %s(%d), RX Txn ID %d), client not "
               "registered\n",
               t->client_id, t->key & 0xFFFF, modrelay_srvc_name(svc), svc, t->rx_txn_id);
        return -2;
    }
    pthread_mutex_lock(&t->mutex);
    modrelay_txn_part& p = t->part[modem];
    int idx = -1;
    // A part that is empty, failed or done has nothing to send.
    if (p.state != 1) {
        // nothing to do
    } else if (((t->async_state == MODRELAY_ASYNC_HOLD_LOCAL || t->async_state == MODRELAY_ASYNC_LOCAL_HELD) &&
                modem == MODRELAY_LOCAL) ||
               ((t->async_state == MODRELAY_ASYNC_HOLD_REMOTE || t->async_state == MODRELAY_ASYNC_REMOTE_HELD) &&
                modem == MODRELAY_REMOTE)) {
        // Held also once the peer is done: its answer may come before the
        // set-up's own dispatch of this part, and only an unhold (which
        // clears the state first) may send it.
        MR_INFO("Hold %s Txn Entry dispatch till peer modem completed the txn (Client ID %d, Txn ID %d, QMI %s(%d), RX "
                "Txn ID %d, Async State %d)\n",
                conn_name(modem), t->client_id, t->key & 0xFFFF, modrelay_srvc_name(svc), svc, t->rx_txn_id,
                t->async_state);
    } else if (t->state != MODRELAY_TXN_RUNNING) {
        // The transaction ended while this part still had entries, for instance through a failure
        // of the other part. They are not sent.
        MR_ERR("Invalid transaction state %u, free the response structure\n", t->state);
    } else if (p.count > 0 && p.entry[0].status == 0) {
        // Status of an entry: 0 not sent, 1 sent, 2 answered.
        idx = 0;
    } else if (p.count > 1 && p.entry[1].status == 0 && p.entry[0].status == 2) {
        // The second entry waits for the answer to the first, so the entries of one part reach the
        // modem in order, one at a time.
        idx = 1;
    }
    // Marked under the mutex: two dispatchers of one part never send one entry twice.
    if (idx >= 0)
        p.entry[idx].status = 1;
    pthread_mutex_unlock(&t->mutex);
    if (idx < 0) {
        modrelay_client_relref(&rec);
        return 0;
    }
    // Read without the mutex: after set-up only the status of an entry changes, while its service,
    // message and request stay as they are.
    modrelay_txn_entry& e = p.entry[idx];
    int esvc = static_cast<int>(e.service);
    qmi_client_type h = nullptr;
    // The handle is that of the entry's service, which can differ from the client's. The record is
    // needed only for this lookup and is given back at once.
    int rc = modrelay_lookup_client_handle(svc, rec, esvc, modem, &h);
    modrelay_client_relref(&rec);
    if (rc != 0) {
        MR_ERR("Fail to dispatch Txn Entry (%s(%d), Txn ID %d, QMI %s(%d)), client handle not found\n",
               conn_name(modem), modem, t->key & 0xFFFF, modrelay_srvc_name(esvc), esvc);
        return rc;
    }
    uint32_t resp_len = resp_len_of(esvc, static_cast<int>(e.msg_id));
    // The library writes the decoded answer here. After a successful send the buffer belongs to
    // modrelay_complete_txn, which frees it on each of its paths.
    void* resp = resp_len ? modrelay_malloc(resp_len) : nullptr;
    if (!resp) {
        MR_ERR("Fail to dispatch Txn Entry (%s(%d), Txn ID %d, QMI %s(%d)), msg buffer not allocated\n",
               conn_name(modem), modem, t->key & 0xFFFF, modrelay_srvc_name(esvc), esvc);
        return -1;
    }
    // The library gets this number instead of a pointer to t. If the transaction is gone when the
    // answer arrives, the lookup fails and no freed memory is touched.
    uint32_t cookie = modrelay_txn_cookie(t->key, idx, modem);
    qmi_txn_handle th = 0;
    // The callback may run on another thread before this call returns; the caller's reference
    // keeps t valid for the log lines below.
    rc = qmi_client_send_msg_async(h, e.msg_id, e.req, e.req_len, resp, resp_len, complete_held,
                                   reinterpret_cast<void*>(static_cast<uintptr_t>(cookie)), &th);
    if (rc != QMI_NO_ERR) {
        MR_ERR("Fail to dispatch Txn Entry (%s(%d), Txn key 0x%x, Txn ID %d, Txn Index %d, QMI %s(%d), Msg ID 0x%x, "
               "Client ID %d, RX Txn ID %d, Async State %d, rc %d)\n",
               conn_name(modem), modem, t->key, t->key & 0xFFFF, idx, modrelay_srvc_name(esvc), esvc, e.msg_id,
               t->client_id, t->rx_txn_id, t->async_state, rc);
        // No callback comes for a send that was refused, so the buffer is freed here.
        modrelay_free(&resp);
        return rc;
    }
    MR_INFO("Txn Entry Dispatched (%s(%d), Txn key 0x%x, Txn ID %d, Txn Index %d, QMI %s(%d), Msg ID 0x%x, Client ID "
            "%d, RX Txn ID %d, Async State %d)\n",
            conn_name(modem), modem, t->key, t->key & 0xFFFF, idx, modrelay_srvc_name(esvc), esvc, e.msg_id,
            t->client_id, t->rx_txn_id, t->async_state);
    return 0;
}

// Takes one modem answer through to its end: find the transaction, mark the entry, process the
// response, send what is due next, and answer the client if this was the end. resp is owned here.
void modrelay_complete_txn(qmi_client_type, unsigned int, void* resp, unsigned int resp_len, void* cb_data,
                           qmi_client_error_type transp_err)
{
    auto cookie = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cb_data));
    if (cookie == 0) {
        MR_ERR("%s\n", "Fail to complete txn, NULL resp cb data");
        modrelay_free(&resp);
        return;
    }
    int modem = static_cast<int>(cookie >> 28), idx = static_cast<int>(cookie >> 24 & 0xF);
    int svc = static_cast<int>(cookie >> 16 & 0xFF);
    // The parts of the cookie index lists and part below, so they are checked first.
    if (!modrelay_txn_cookie_valid(cookie)) {
        MR_ERR("Invalid value for either conn_type = %d, txn_ind = %u or srvc_id = %d is received", modem, idx, svc);
        modrelay_free(&resp);
        return;
    }
    uint32_t key = cookie & 0xFFFFFF;
    modrelay_txn_data* t = modrelay_txn_find_and_addref(modem, svc, true, key, 0, 0);
    // Normal for an answer that comes after its transaction ended, for example because the other
    // modem failed first.
    if (!t) {
        MR_INFO("Ignore, Txn not found, Txn Key 0x%x, Txn ID %d, QMI %s(%d)\n", key, key & 0xFFFF,
                modrelay_srvc_name(svc), svc);
        modrelay_free(&resp);
        return;
    }
    // Held until the next entries are sent, so the completions of one transaction run one after
    // the other and the answers and merged fields have one writer at a time. t->mutex is held only
    // briefly, so a search by user data is not blocked by the processing.
    pthread_mutex_lock(&t->done_mutex);
    pthread_mutex_lock(&t->mutex);
    modrelay_txn_part& p = t->part[modem];
    if (idx >= p.count) {
        pthread_mutex_unlock(&t->mutex);
        pthread_mutex_unlock(&t->done_mutex);
        MR_INFO("Ignore, Txn Entry not found, Txn Key 0x%x Txn ID %d, Txn Index %d, QMI %s(%d)\n", key, key & 0xFFFF,
                idx, modrelay_srvc_name(svc), svc);
        modrelay_txn_relref(&t, false, true);
        modrelay_free(&resp);
        return;
    }
    modrelay_txn_entry& e = p.entry[idx];
    // This is what lets modrelay_dispatch_txn go on to the second entry.
    e.status = 2;
    int esvc = static_cast<int>(e.service);
    bool ended = false, next_due = false, unhold_other = false, completes = false, transport = false;
    // Remembered now: once the transaction has ended, a late answer is neither processed nor
    // followed by another entry.
    bool running = t->state == MODRELAY_TXN_RUNNING;
    if (transp_err != QMI_NO_ERR) {
        MR_ERR("Txn Entry Completed Failure (%s(%d), Txn key 0x%x, Txn ID %d, Txn Index %d, QMI %s(%d), Msg ID 0x%x, "
               "Client ID %d, RX Txn ID %d, Transp Err %d)\n",
               conn_name(modem), modem, key, key & 0xFFFF, idx, modrelay_srvc_name(esvc), esvc, e.msg_id,
               t->client_id, t->rx_txn_id, transp_err);
        ended = fail_part_locked(t, modem);
        transport = true;
    } else if (idx == p.count - 1) {
        // The last entry of the part is answered, so the part is done, whether or not it had one
        // or two entries.
        p.state = 3;
        bool held = false;
        // This side is done while the other waits for it. The state moves from waiting to held,
        // and from then on an unhold can release the other part.
        if (t->async_state == MODRELAY_ASYNC_HOLD_REMOTE && modem == MODRELAY_LOCAL) {
            t->async_state = MODRELAY_ASYNC_REMOTE_HELD;
            held = true;
        } else if (t->async_state == MODRELAY_ASYNC_HOLD_LOCAL && modem == MODRELAY_REMOTE) {
            t->async_state = MODRELAY_ASYNC_LOCAL_HELD;
            held = true;
        }
        if (held) {
            MR_INFO("Unhold Txn Entry Dispatch (%s(%d), Txn key 0x%x, Txn ID %d, QMI %s(%d), Client Id %d, RX Txn "
                    "ID %d, Async state %d)\n",
                    conn_name(modem), modem, key, key & 0xFFFF, modrelay_srvc_name(svc), svc, t->client_id,
                    t->rx_txn_id, t->async_state);
            // The unhold came before this answer and only left its flag. The state is cleared here
            // in its place, and the other part is sent further down.
            if (t->early_unhold) {
                t->async_state = MODRELAY_ASYNC_NONE;
                unhold_other = true;
            }
        }
        // Complete when the other part has no entries (0) or is done (3). A held part is still at
        // 1, so the transaction stays open for it.
        uint32_t other = t->part[1 - modem].state;
        completes = running && (other == 0 || other == 3);
    } else {
        // The first of two entries was answered; the second goes out below unless the response
        // turns out to be a failure.
        next_due = running;
    }
    pthread_mutex_unlock(&t->mutex);
    if (!transport) {
        // The caches and the consolidated answer; a transaction that has
        // ended already (its client answered) is left alone.
        int rc = 0;
        if (running) {
            // Done without t->mutex, but under done_mutex. completes tells the processing that no
            // further answer will come, so it can build the consolidated one.
            modrelay_resp_in in{modem, esvc, static_cast<int>(e.msg_id), resp, resp_len, completes,
                                t->user_data_valid, t->user_data, static_cast<int>(t->service),
                                static_cast<int>(t->msg_id)};
            modrelay_resp_out out{};
            rc = modrelay_process_response(in, &t->answers, &out);
            // An earlier answer marked as kept stays, and the new one is thrown away. Otherwise
            // the newest replaces the one before.
            if (out.merged && t->merged_kept) {
                modrelay_free(&out.merged);
            } else if (out.merged) {
                if (t->merged)
                    modrelay_free(&t->merged);
                t->merged = out.merged;
                t->merged_len = out.merged_len;
                t->merged_kept = out.keep;
            }
        }
        pthread_mutex_lock(&t->mutex);
        if (rc != 0) {
            MR_ERR("Txn Entry Completed Failure (%s(%d), Txn key 0x%x, Txn ID %d, Txn Index %d, QMI %s(%d), Msg ID "
                   "0x%x, Client Id %d, RX Txn ID %d, rc %d)\n",
                   conn_name(modem), modem, key, key & 0xFFFF, idx, modrelay_srvc_name(esvc), esvc, e.msg_id,
                   t->client_id, t->rx_txn_id, rc);
            // The processing rejected the response: the part fails with it, and the second entry,
            // if there is one, is not sent.
            ended = fail_part_locked(t, modem);
            next_due = false;
        } else {
            MR_INFO("Txn Entry Completed Success (%s(%d), Txn Key 0x%x, Txn ID %d, Txn Index %d, QMI %s(%d), Msg ID "
                    "0x%x, Client ID %d, RX Txn ID %d)\n",
                    conn_name(modem), modem, key, key & 0xFFFF, idx, modrelay_srvc_name(esvc), esvc, e.msg_id,
                    t->client_id, t->rx_txn_id);
            if (completes && t->state == MODRELAY_TXN_RUNNING) {
                t->state = MODRELAY_TXN_COMPLETED;
                ended = true;
            }
        }
        pthread_mutex_unlock(&t->mutex);
    }
    int failed = -1;
    // t->mutex must be free here, since the dispatch takes it. Nothing is sent for this part after
    // a transport error or a rejected response.
    if (next_due && modrelay_dispatch_txn(t, modem) != 0)
        failed = modem;
    if (unhold_other && modrelay_dispatch_txn(t, 1 - modem) != 0)
        failed = 1 - modem;
    bool dispatch_failed = false;
    if (failed >= 0) {
        pthread_mutex_lock(&t->mutex);
        // The entry could not be sent and no callback will come for it, so the transaction has to
        // end here or the client would wait for nothing.
        dispatch_failed = fail_part_locked(t, failed);
        ended = dispatch_failed || ended;
        pthread_mutex_unlock(&t->mutex);
    }
    // Still under done_mutex, as another completion could replace the answer once it is released.
    merged_answer merged = ended ? take_merged_locked(t) : merged_answer{};
    pthread_mutex_unlock(&t->done_mutex);
    // Sent with no lock held. ended is true for one caller only, the one that moved the state, so
    // the client gets a single answer.
    if (ended) {
        log_end(t);
        // A failed answer or processing answers with the modem's own
        // failure when the response carries one.
        const auto* r = resp && resp_len >= sizeof(qmi_response_type_v01)
                            ? static_cast<const qmi_response_type_v01*>(resp)
                            : nullptr;
        // If the modem answered with a result other than 0, its own error reaches the client. If
        // the transaction failed although the result was 0 or missing, or the fault lay in the
        // transport or a dispatch, the client gets QMI_ERR_INTERNAL_V01.
        bool internal = transport || dispatch_failed || (t->state != MODRELAY_TXN_COMPLETED && !(r && r->result != 0));
        answer(t, modem, e, resp, resp_len, internal, merged);
    }
    // The mark goes with the end of the transaction; otherwise the record stays listed for the
    // answers still to come.
    modrelay_txn_relref(&t, ended, true);
    // Last, because the answer above may be encoded straight from it.
    modrelay_free(&resp);
}

// Sends the part that waited for the given modem, picked by user data. Returns -1 when no part is
// held yet, though a waiting one is then flagged and goes out as soon as its peer is done. 0 also
// covers a failed dispatch, as the client has been answered then.
int modrelay_unhold_txn(int modem, int service, uint32_t user_data)
{
    // The search clears the held state, so the dispatch below is free to send the part.
    modrelay_txn_data* t = modrelay_txn_find_and_addref(modem, service, false, 0, user_data, 1);
    if (!t)
        return -1;
    int other = 1 - modem;
    int rc = modrelay_dispatch_txn(t, other);
    bool ended = false;
    if (rc != 0) {
        // Same order as in a completion: done_mutex first, then the transaction's mutex.
        pthread_mutex_lock(&t->done_mutex);
        pthread_mutex_lock(&t->mutex);
        ended = fail_part_locked(t, other);
        pthread_mutex_unlock(&t->mutex);
        merged_answer merged = ended ? take_merged_locked(t) : merged_answer{};
        pthread_mutex_unlock(&t->done_mutex);
        if (ended) {
            log_end(t);
            // Only the log and the failure flag matter here; with failed set, the entry passed
            // along does not influence the answer.
            answer(t, other, t->part[other].entry[0], nullptr, 0, true, merged);
        }
    }
    modrelay_txn_relref(&t, ended, true);
    return 0;
}

// ---- coding and sending -------------------------------------------------------

void modrelay_write_std_srvc_msg_hdr(uint8_t** msg, uint32_t* len, int msg_id, uint32_t tlv_len)
{
    // Headers grow downwards: msg moves back 4 bytes and len rises by 4, so the buffer needs that
    // room in front. Both values are stored low byte first: message id 0x1234 becomes 34 12.
    // tlv_len must be the length before any header was added.
    if (!msg || !*msg || !len) {
        MR_ERR("%s\n", "Fail to write std srvc msg hdr, invalid parameter");
        return;
    }
    *msg -= 4;
    *len += 4;
    (*msg)[0] = static_cast<uint8_t>(msg_id);
    (*msg)[1] = static_cast<uint8_t>(msg_id >> 8);
    (*msg)[2] = static_cast<uint8_t>(tlv_len);
    (*msg)[3] = static_cast<uint8_t>(tlv_len >> 8);
}

// Puts 3 more bytes in front, the type and the transaction id, low byte first. It has to run after
// modrelay_write_std_srvc_msg_hdr, because this header comes first on the wire and is thus written
// last.
void modrelay_write_std_txn_hdr(uint8_t** msg, uint32_t* len, uint16_t txn_id, uint8_t type)
{
    if (!msg || !*msg || !len) {
        MR_ERR("%s\n", "Fail to write std txn hdr, invalid parameter");
        return;
    }
    *msg -= 3;
    *len += 3;
    (*msg)[0] = type;
    (*msg)[1] = static_cast<uint8_t>(txn_id);
    (*msg)[2] = static_cast<uint8_t>(txn_id >> 8);
}

// Turns TLV bytes into a newly allocated structure that the caller must free. On failure out stays
// null and the result is not 0.
int modrelay_decode_qmi_srvc_message(int client_service, uint8_t client_id, int, int service,
                                     qmi_idl_type_of_message_type type, int msg_id, const uint8_t* tlv, uint32_t n,
                                     void** out, uint32_t* out_len)
{
    *out = nullptr;
    *out_len = 0;
    if (service < 0 || service >= MODRELAY_MAX_SRVC) {
        MR_ERR(" Invalid Service Id(%d) received, skip decoding the message \n", service);
        return -1;
    }
    // An empty message is valid: 0 is returned with a null structure, so callers must be ready for
    // success without data.
    if (n == 0) {
        MR_INFO("Skip decoding of QMI %s(%d), %s(%d), Msg ID 0x%x with zero payload for client %d\n",
                modrelay_srvc_name(client_service), client_service, modrelay_srvc_name(service), service, msg_id,
                client_id);
        return 0;
    }
    qmi_idl_service_object_type obj = modrelay_srvc_obj_of(service);
    uint32_t len = 0;
    // The size comes from the tables for this message and direction, not from the received length,
    // which says nothing about the decoded form.
    int rc = qmi_idl_get_message_c_struct_len(obj, type, static_cast<uint16_t>(msg_id), &len);
    if (rc != QMI_IDL_LIB_NO_ERR) {
        MR_ERR("Fail to get msg len to decode QMI %s(%d), %s(%d), Msg ID 0x%x for Client %d, rc %d\n",
               modrelay_srvc_name(client_service), client_service, modrelay_srvc_name(service), service, msg_id,
               client_id, rc);
        return -1;
    }
    if (len == 0) {
        MR_ERR("Zero size c struct for response!, QMI %s(%d), %s(%d), Msg ID 0x%x, RX Msg Len %d\n",
               modrelay_srvc_name(client_service), client_service, modrelay_srvc_name(service), service, msg_id, n);
        return -1;
    }
    void* s = modrelay_malloc(len);
    if (!s) {
        MR_ERR("Fail to allocate buffer to decode QMI %s(%d), %s(%d), Msg ID 0x%x, for Client %d\n",
               modrelay_srvc_name(client_service), client_service, modrelay_srvc_name(service), service, msg_id,
               client_id);
        return -1;
    }
    rc = qmi_idl_message_decode(obj, type, static_cast<uint16_t>(msg_id), tlv, n, s, len);
    if (rc != QMI_IDL_LIB_NO_ERR) {
        MR_ERR("Fail to decode QMI %s(%d), %s(%d), Msg ID 0x%x, for Client %d, rc %d", modrelay_srvc_name(client_service),
               client_service, modrelay_srvc_name(service), service, msg_id, client_id, rc);
        // A half-decoded structure is not handed out.
        modrelay_free(&s);
        return rc;
    }
    *out = s;
    *out_len = len;
    return 0;
}

// Encodes into a buffer with free space in front. out_buf is the address to free, out_msg the
// start of the TLVs inside it, and out_len their length. On failure out_buf is null and the other
// two are left untouched.
int modrelay_encode_qmi_srvc_message(int client_service, uint8_t client_id, int, int service,
                                     qmi_idl_type_of_message_type type, int msg_id, const void* c_struct,
                                     uint32_t len, uint8_t** out_buf, uint8_t** out_msg, uint32_t* out_len)
{
    *out_buf = nullptr;
    qmi_idl_service_object_type obj = modrelay_srvc_obj_of(service);
    uint32_t max = 0;
    int rc = qmi_idl_get_max_message_len(obj, type, static_cast<uint16_t>(msg_id), &max);
    if (rc != QMI_IDL_LIB_NO_ERR) {
        MR_ERR("Fail to get max msg size to encode QMI %s(%d), %s(%d), Msg ID 0x%x for client %d\n",
               modrelay_srvc_name(client_service), client_service, modrelay_srvc_name(service), service, msg_id,
               client_id);
        return rc;
    }
    // The gap takes the 4 and 3 bytes of the two service headers and the QMUX header, so the
    // finished frame needs no second copy.
    auto* buf = static_cast<uint8_t*>(modrelay_malloc(max + k_head_room));
    if (!buf) {
        MR_ERR("Fail to allocate buffer to encode QMI %s(%d), %s(%d), Msg ID 0x%x for client %d\n",
               modrelay_srvc_name(client_service), client_service, modrelay_srvc_name(service), service, msg_id,
               client_id);
        return -16;
    }
    uint32_t n = 0;
    // Without a structure n stays 0, and the message consists of its headers alone.
    if (c_struct && len > 0) {
        rc = qmi_idl_message_encode(obj, type, static_cast<uint16_t>(msg_id), c_struct, len, buf + k_head_room, max,
                                    &n);
        if (rc != QMI_IDL_LIB_NO_ERR) {
            MR_ERR("Fail to encode QMI %s(%d), %s(%d), Msg ID 0x%x for client %d, rc %d\n",
                   modrelay_srvc_name(client_service), client_service, modrelay_srvc_name(service), service, msg_id,
                   client_id, rc);
            modrelay_free(reinterpret_cast<void**>(&buf));
            return rc;
        }
    }
    *out_buf = buf;
    *out_msg = buf + k_head_room;
    *out_len = n;
    return 0;
}

namespace {

// Common end of responses and indications: encode, add the service headers, send. Nothing is
// reported back; a message that cannot be encoded or whose client is gone is dropped.
void send_msg(int service, uint8_t client_id, int modem, int msg_id, const void* c, uint32_t len, bool response,
              uint16_t rx_txn_id, uint32_t conn, bool check_record)
{
    if (check_record) {
        modrelay_client_data info;
        // The client must still be registered, not about to go, and on the same connection. An
        // answer meant for a connection that has closed thus does not reach another client which
        // now has the same id.
        if (!modrelay_get_client_info(service, client_id, &info) || info.to_be_deleted || info.conn != conn) {
            MR_ERR("can't find record for cliend_id=%d, srvc_id=%d, ignoring the srvc req for msg_id = %d\n",
                   client_id, service, msg_id);
            return;
        }
    }
    uint8_t* buf = nullptr;
    uint8_t* msg = nullptr;
    uint32_t n = 0;
    if (modrelay_encode_qmi_srvc_message(service, client_id, modem, service,
                                         response ? QMI_IDL_RESPONSE : QMI_IDL_INDICATION, msg_id, c, len, &buf, &msg,
                                         &n) != 0)
        return;
    // Saved because n grows with each header: 20 bytes of TLVs become 24 and then 27, while the
    // length field has to say 20.
    uint32_t tlv_len = n;
    modrelay_write_std_srvc_msg_hdr(&msg, &n, msg_id, tlv_len);
    // An indication answers no request, so its transaction id is 0.
    modrelay_write_std_txn_hdr(&msg, &n, response ? rx_txn_id : 0, response ? QMI_SRVC_RESPONSE : QMI_SRVC_INDICATION);
    if (response)
        MR_INFO("Sending QMI %s(%d), Response, Msg ID 0x%x to Client %d, Conn ID %d, RX Txn ID %d\n",
                modrelay_srvc_name(service), service, msg_id, client_id, MODRELAY_CONN_ID, rx_txn_id);
    else
        MR_INFO("Sending QMI %s(%d), Indication, Msg ID 0x%x to Client %d, Conn ID %d\n", modrelay_srvc_name(service),
                service, msg_id, client_id, MODRELAY_CONN_ID);
    if (modrelay_answer_hook)
        modrelay_answer_hook(service, client_id, conn, msg, n);
    // Writes the QMUX header into the room still free in front of msg. What the socket does not
    // take is copied into the connection's queue, so the buffer can be freed right after.
    modrelay_send_response_to_clients(msg, n, service, client_id, QMUX_FLAG_SERVICE, conn);
    modrelay_free(reinterpret_cast<void**>(&buf));
}

} // namespace

void modrelay_srvc_send_qmi_response(int service, uint8_t client_id, uint32_t, int modem, int msg_id,
                                     const void* resp, uint32_t len, uint16_t rx_txn_id, uint32_t conn)
{
    // With the record check: the modem may have taken its time, and the client may be gone by now.
    send_msg(service, client_id, modem, msg_id, resp, len, true, rx_txn_id, conn, true);
}

void modrelay_srvc_send_qmi_indication(int service, uint8_t client_id, uint32_t, int modem, int msg_id,
                                       const void* ind, uint32_t len, uint32_t conn)
{
    // The transaction id argument is unused for indications; send_msg writes 0.
    send_msg(service, client_id, modem, msg_id, ind, len, false, 0, conn, true);
}

// Sends a response with result 1 and the given error. It skips the record check, so a client that
// is not registered still learns of the failure. Messages whose response has no room for a result
// get no answer.
void modrelay_send_failure_response(int service, uint8_t client_id, int msg_id, uint16_t rx_txn_id, uint32_t error,
                                    uint32_t conn)
{
    uint32_t len = resp_len_of(service, msg_id);
    if (len < sizeof(qmi_response_type_v01))
        return;
    void* c = modrelay_malloc(len);
    if (!c)
        return;
    // As in answer, the result is taken to lie at the front of the structure, and the other fields
    // stay as they were allocated.
    auto* r = static_cast<qmi_response_type_v01*>(c);
    r->result = 1;
    r->error = error;
    send_msg(service, client_id, MODRELAY_LOCAL, msg_id, c, len, true, rx_txn_id, conn, false);
    modrelay_free(&c);
}
