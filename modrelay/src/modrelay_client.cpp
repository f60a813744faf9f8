// The frame reader and the client records.
#include "modrelay/modrelay_client.h"

#include <cstring>
#include <vector>

#include "qmi/qmi_client.h"

// ---- frames -------------------------------------------------------------------

void modrelay_frame_feed(modrelay_frame_reader* r, const uint8_t* p, size_t n) { r->buf.insert(r->buf.end(), p, p + n); }

// A caller can repeat this until it no longer gets READY, since one feed may bring several frames
// or part of one. *payload is written for READY only, while *h may already be filled when the
// answer is MORE.
int modrelay_frame_take(modrelay_frame_reader* r, qmux_hdr* h, std::vector<uint8_t>* payload)
{
    // The header's checks need its first three bytes only.
    if (!r->buf.empty() && r->buf[0] != QMUX_IF_TYPE) {
        // Nothing is taken off the buffer on BAD, so another call gives the same answer.
        MR_ERR("%s: Received invalid I/F byte = %d\n", __func__, r->buf[0]);
        return MODRELAY_FRAME_BAD;
    }
    if (r->buf.size() >= 3) {
        uint16_t len = qmi_get16(r->buf.data() + 1);
        // The QMUX length counts five header bytes besides the payload, so 17 means 12 bytes of
        // payload. A length of 5 or less has no payload, and below 5 the subtraction would wrap.
        if (len <= 5 || len - 5u > QMUX_MAX_PAYLOAD) {
            MR_ERR("%s: invalid QMUX length %d\n", __func__, len);
            return MODRELAY_FRAME_BAD;
        }
    }
    if (r->buf.size() < QMUX_HDR_SIZE)
        return MODRELAY_FRAME_MORE;
    qmux_hdr_read(r->buf.data(), r->buf.size(), h);
    size_t total = QMUX_HDR_SIZE + h->length - 5u;
    if (r->buf.size() < total)
        return MODRELAY_FRAME_MORE;
    payload->assign(r->buf.begin() + QMUX_HDR_SIZE, r->buf.begin() + static_cast<long>(total));
    // Bytes of a following frame move to the front, where the next call expects a header to start.
    r->buf.erase(r->buf.begin(), r->buf.begin() + static_cast<long>(total));
    return MODRELAY_FRAME_READY;
}

// The payload goes first because its pointer lives in the request. A null pp, request or payload
// is accepted.
void modrelay_free_client_request(modrelay_client_request** pp)
{
    if (!pp || !*pp)
        return;
    if ((*pp)->payload)
        modrelay_free(reinterpret_cast<void**>(&(*pp)->payload));
    modrelay_free(reinterpret_cast<void**>(pp));
}

// ---- client records -----------------------------------------------------------

namespace {

// There is one list per service number. The list mutex guards head and the next links, the
// record's own mutex its count and flags. Where both are needed the list mutex is taken first; the
// reverse order could deadlock.
struct client_list {
    modrelay_client_data* head;
    pthread_mutex_t mutex;
};
client_list lists[MODRELAY_MAX_SRVC];
// Guards next_client_id, which the services share. It is taken inside a list mutex, so nobody may
// take a list mutex while holding it.
pthread_mutex_t id_mutex = PTHREAD_MUTEX_INITIALIZER;
uint8_t next_client_id = 1;

// Unlinks the record from its list; false when it is not there.
bool unlink_locked(client_list& l, modrelay_client_data* rec)
{
    // pp points at the link leading to the current record, either head or a next field, so the
    // first record needs no special case.
    for (modrelay_client_data** pp = &l.head; *pp; pp = &(*pp)->next)
        if (*pp == rec) {
            *pp = rec->next;
            rec->next = nullptr;
            return true;
        }
    return false;
}

// The caller holds l.mutex. Records marked to_be_deleted are found too while they are still
// listed, which also keeps their ids from being reused.
modrelay_client_data* find_locked(client_list& l, uint8_t client_id)
{
    for (modrelay_client_data* r = l.head; r; r = r->next)
        if (r->client_id == client_id)
            return r;
    return nullptr;
}

// Releases the record's QMI clients (unless skip), its mutex and memory; the
// last release result.
int free_record(modrelay_client_data* rec, bool skip)
{
    // The record must be off its list with no holder left. A failed release does not stop the next
    // one; if both fail, the remote side's code is returned because it comes second.
    int rc = 0;
    int svc = static_cast<int>(rec->service);
    if (!skip) {
        struct side {
            uint32_t* valid;
            qmi_client_type* handle;
            int modem;
        } sides[] = {{&rec->local_valid, &rec->local_handle, MODRELAY_LOCAL},
                     {&rec->remote_valid, &rec->remote_handle, MODRELAY_REMOTE}};
        for (const side& s : sides) {
            if (!*s.valid)
                continue;
            int r = qmi_client_release(*s.handle);
            *s.valid = 0;
            if (r != 0) {
                MR_ERR("Fail to release %s(%d) service connection for QMI %s(%d)\n", modrelay_modem_name(s.modem),
                       s.modem, modrelay_srvc_name(svc), svc);
                rc = r;
            }
        }
    }
    uint8_t id = rec->client_id;
    pthread_mutex_destroy(&rec->mutex);
    modrelay_free(reinterpret_cast<void**>(&rec));
    MR_INFO("Released client data ....... QMI %s(%d), Client ID %d\n", modrelay_srvc_name(svc), svc, id);
    return rc;
}

// Marks the record and takes it off its list unless it is held; the record
// to free then (outside the list lock where the caller can), or nullptr.
modrelay_client_data* release_locked(client_list& l, modrelay_client_data* rec, bool skip)
{
    // A record with ref_count 1 stays listed and marked, and the modrelay_client_relref that
    // brings it to 0 frees it. skip is stored in the record so that this last holder knows whether
    // to release the QMI clients.
    pthread_mutex_lock(&rec->mutex);
    rec->to_be_deleted = 1;
    if (skip)
        rec->skip_release = 1;
    if (rec->ref_count > 0) {
        pthread_mutex_unlock(&rec->mutex);
        return nullptr;
    }
    pthread_mutex_unlock(&rec->mutex);
    // The record's mutex may be dropped before this, because a new reference needs the list mutex,
    // which the caller holds.
    unlink_locked(l, rec);
    modrelay_print_client_list(static_cast<int>(rec->service));
    return rec;
}

} // namespace

// Must run before the lists are used, since it sets up their mutexes. It drops the heads without
// freeing records, so it cannot serve to clear lists in use.
void modrelay_clients_init()
{
    pthread_mutex_lock(&id_mutex);
    next_client_id = 1;
    pthread_mutex_unlock(&id_mutex);
    for (auto& l : lists) {
        l.head = nullptr;
        pthread_mutex_init(&l.mutex, nullptr);
    }
}

// *rc is 0 on success, -1 for a bad service number or when no id is free, and -16 when memory runs
// out.
modrelay_client_data* modrelay_client_add(int service, uint32_t conn, int* rc)
{
    *rc = -1;
    if (service < 0 || service >= MODRELAY_MAX_SRVC)
        return nullptr;
    client_list& l = lists[service];
    // Held from the id search until the record is linked; otherwise two calls for one service
    // could settle on the same id once the counter has wrapped.
    pthread_mutex_lock(&l.mutex);
    // The shared counter runs 1 to 254; ids this service still holds are
    // skipped, so an id never names two clients of one service.
    int id = 0;
    pthread_mutex_lock(&id_mutex);
    // The counter cycles through 254 values, so 254 tries test each id once. If the service holds
    // them all, id stays 0.
    for (int tries = 0; tries < 254 && id == 0; ++tries) {
        uint8_t cand = next_client_id;
        // 253 is followed by 254; after 254 the modulo gives 0, which becomes 1.
        next_client_id = static_cast<uint8_t>((next_client_id + 1) % 255);
        if (next_client_id == 0)
            next_client_id = 1;
        if (!find_locked(l, cand))
            id = cand;
    }
    pthread_mutex_unlock(&id_mutex);
    if (id == 0) {
        pthread_mutex_unlock(&l.mutex);
        MR_ERR("no free client id for QMI %s(%d)\n", modrelay_srvc_name(service), service);
        return nullptr;
    }
    auto* rec = static_cast<modrelay_client_data*>(modrelay_malloc(sizeof(modrelay_client_data)));
    if (!rec) {
        pthread_mutex_unlock(&l.mutex);
        MR_ERR("Fail to allocate client data for modrelay Client ID %d, QMI %s(%d)\n", id, modrelay_srvc_name(service),
               service);
        *rc = -16;
        return nullptr;
    }
    rec->client_id = static_cast<uint8_t>(id);
    rec->conn_id = MODRELAY_CONN_ID;
    rec->service = static_cast<uint32_t>(service);
    rec->conn = conn;
    rec->ref_count = 1; // the creator's, dropped with modrelay_client_relref
    pthread_mutex_init(&rec->mutex, nullptr);
    rec->next = l.head;
    l.head = rec;
    modrelay_print_client_list(service);
    pthread_mutex_unlock(&l.mutex);
    MR_INFO("Allocated client data ....... QMI %s(%d), Client ID %d\n", modrelay_srvc_name(service), service, id);
    *rc = 0;
    return rec;
}

// The reference keeps the record in memory until modrelay_client_relref, even if it is marked for
// deletion meanwhile. Each nullptr result leaves the counts untouched.
modrelay_client_data* modrelay_client_find_and_addref(int service, uint8_t client_id)
{
    if (service < 0 || service >= MODRELAY_MAX_SRVC)
        return nullptr;
    client_list& l = lists[service];
    pthread_mutex_lock(&l.mutex);
    modrelay_client_data* rec = find_locked(l, client_id);
    if (rec) {
        pthread_mutex_lock(&rec->mutex);
        // A marked record gets no new holders, so its count can only fall and the last holder can
        // free it.
        if (rec->to_be_deleted) {
            MR_ERR("Fail to add reference, Client Rec to be deleted (Client ID %d, QMI %s(%d)\n", client_id,
                   modrelay_srvc_name(service), service);
            pthread_mutex_unlock(&rec->mutex);
            rec = nullptr;
        } else {
            ++rec->ref_count;
            pthread_mutex_unlock(&rec->mutex);
        }
    } else {
        MR_ERR("Fail to add reference, Client Rec not found (Client ID %d, QMI %s(%d)\n", client_id,
               modrelay_srvc_name(service), service);
    }
    pthread_mutex_unlock(&l.mutex);
    return rec;
}

// A count of 0 does not end a record by itself: a registered client rests at 0 between uses. It is
// freed once the count is 0 and to_be_deleted is set.
void modrelay_client_relref(modrelay_client_data** pp)
{
    if (!pp || !*pp) {
        MR_ERR("%s\n", "Fail to release reference count, null client pointer");
        return;
    }
    modrelay_client_data* rec = *pp;
    *pp = nullptr;
    client_list& l = lists[rec->service];
    pthread_mutex_lock(&l.mutex);
    pthread_mutex_lock(&rec->mutex);
    if (rec->ref_count > 0)
        --rec->ref_count;
    bool last = rec->to_be_deleted && rec->ref_count == 0;
    bool unlisted = rec->unlisted;
    bool skip = rec->skip_release;
    // The record's own mutex is let go before the record goes.
    pthread_mutex_unlock(&rec->mutex);
    // For an unlisted record modrelay_release_all_clients has already emptied the list, so there
    // is no link to undo.
    if (last && !unlisted) {
        unlink_locked(l, rec);
        modrelay_print_client_list(static_cast<int>(rec->service));
    }
    pthread_mutex_unlock(&l.mutex);
    // Its QMI clients go outside the list lock: their callbacks may need it.
    if (last)
        free_record(rec, skip);
}

// Pass lock as false only with the service's list mutex already held. The result is 0 when a
// holder still has to free the record, so 0 does not mean it is gone.
int modrelay_release_client_data(uint8_t client_id, int service, bool lock, bool skip)
{
    if (service < 0 || service >= MODRELAY_MAX_SRVC) {
        MR_ERR(" Invalid Service Id(%d) received, skip deleting the client data \n", service);
        return -1;
    }
    client_list& l = lists[service];
    if (lock)
        pthread_mutex_lock(&l.mutex);
    modrelay_client_data* rec = find_locked(l, client_id);
    modrelay_client_data* gone = nullptr;
    if (!rec)
        MR_ERR("Fail to delete client, Client Rec (ID %d) not found in the QMI %s(%d) Client List\n", client_id,
               modrelay_srvc_name(service), service);
    else
        gone = release_locked(l, rec, skip);
    // A caller that holds the lock has it held while the record goes.
    int rc = rec ? 0 : -1;
    if (gone && !lock)
        rc = free_record(gone, skip);
    if (lock)
        pthread_mutex_unlock(&l.mutex);
    if (gone && lock)
        rc = free_record(gone, skip);
    return rc;
}

// The copy can be read without locks, but no reference is taken: the client and the handles in the
// copy may be released right afterwards. *out is untouched when the result is false.
bool modrelay_get_client_info(int service, uint8_t client_id, modrelay_client_data* out)
{
    if (service < 0 || service >= MODRELAY_MAX_SRVC)
        return false;
    client_list& l = lists[service];
    pthread_mutex_lock(&l.mutex);
    modrelay_client_data* rec = find_locked(l, client_id);
    if (rec) {
        pthread_mutex_lock(&rec->mutex);
        std::memcpy(out, rec, sizeof *out);
        pthread_mutex_unlock(&rec->mutex);
        // The link could point at a freed record later, and a copied pthread mutex must not be
        // used.
        out->next = nullptr;
        std::memset(&out->mutex, 0, sizeof out->mutex);
    }
    pthread_mutex_unlock(&l.mutex);
    return rec != nullptr;
}

int modrelay_lookup_client_handle(int client_service, const modrelay_client_data* rec, int service, int modem,
                                  qmi_client_type* out)
{
    if (client_service < 0 || client_service >= MODRELAY_MAX_SRVC || service < 0 || service >= MODRELAY_MAX_SRVC ||
        modem < 0 || modem > 1) {
        MR_ERR("modrelay Client handle not found for QMI %s(%d)\n", modrelay_srvc_name(service), service);
        return -2;
    }
    // IMS VT and presence clients are clients of the services 30 and 31.
    bool own = client_service == service || (client_service == 28 && service == 30) ||
               (client_service == 29 && service == 31);
    // A client of service 28 asking for 30 uses its own handle; one of service 3 asking for 9
    // takes internal_handle[modem][9]. When the own handle is not valid there is no fall-back to
    // the internal one.
    if (rec && own) {
        uint32_t valid = modem == MODRELAY_LOCAL ? rec->local_valid : rec->remote_valid;
        if (!valid) {
            MR_ERR("modrelay Client %d handle not found for QMI %s(%d)\n", rec->client_id, modrelay_srvc_name(service),
                   service);
            return -2;
        }
        *out = modem == MODRELAY_LOCAL ? rec->local_handle : rec->remote_handle;
        return 0;
    }
    const modrelay_internal_handle_type& h = modrelay_internal_info.internal_handle[modem][service];
    if (!modrelay_is_dual_modem() || !h.valid || !h.handle) {
        MR_ERR("ZIV: handle not found for QMI %s(%d) on %s(%d)\n", modrelay_srvc_name(service), service,
               modrelay_modem_name(modem), modem);
        return -2;
    }
    *out = h.handle;
    return 0;
}

void modrelay_release_clients_with_conn(uint32_t conn)
{
    MR_INFO("%s : release clients of all services associated with conn = %u", __func__, conn);
    for (int svc = 0; svc < MODRELAY_MAX_SRVC; ++svc) {
        client_list& l = lists[svc];
        std::vector<modrelay_client_data*> gone;
        pthread_mutex_lock(&l.mutex);
        for (modrelay_client_data* r = l.head; r;) {
            // Read beforehand, because release_locked clears r->next when it unlinks the record.
            modrelay_client_data* next = r->next;
            if (r->conn == conn && !r->to_be_deleted)
                if (modrelay_client_data* g = release_locked(l, r, false))
                    gone.push_back(g);
            r = next;
        }
        pthread_mutex_unlock(&l.mutex);
        for (modrelay_client_data* g : gone)
            free_record(g, false);
    }
    MR_INFO("%s : completed releasing clients of all services associated with conn = %u", __func__, conn);
}

// The QMI clients are not released here. With skip set free_record makes no QMI call, so it can
// run under the list mutex.
void modrelay_release_all_clients()
{
    for (int svc = 0; svc < MODRELAY_MAX_SRVC; ++svc) {
        client_list& l = lists[svc];
        pthread_mutex_lock(&l.mutex);
        for (modrelay_client_data* r = l.head; r;) {
            modrelay_client_data* next = r->next;
            pthread_mutex_lock(&r->mutex);
            // A holder letting go now waits in modrelay_client_relref for the list mutex, so it
            // sees unlisted already set.
            bool held = r->ref_count > 0;
            r->to_be_deleted = 1;
            r->skip_release = 1;
            // Off the list now; a holder frees it when it lets go.
            r->unlisted = held ? 1 : 0;
            pthread_mutex_unlock(&r->mutex);
            if (!held)
                free_record(r, true);
            r = next;
        }
        l.head = nullptr;
        modrelay_print_client_list(svc);
        pthread_mutex_unlock(&l.mutex);
    }
}

// The caller holds the list mutex, and taking it again here would deadlock. service is not
// checked, so it must be in range.
void modrelay_print_client_list(int service)
{
    client_list& l = lists[service];
    MR_INFO("Client List for QMI %s(%d)\n", modrelay_srvc_name(service), service);
    for (modrelay_client_data* r = l.head; r; r = r->next) {
        MR_INFO("   [%d] QMI %s(%d), Client ID %d, Conn ID %d, Conn %u\n", service, modrelay_srvc_name(service),
                service, r->client_id, r->conn_id, r->conn);
        if (r->local_valid)
            MR_INFO("             ... %s(%d)\n", modrelay_modem_name(MODRELAY_LOCAL), MODRELAY_LOCAL);
        if (r->remote_valid)
            MR_INFO("             ... %s(%d)\n", modrelay_modem_name(MODRELAY_REMOTE), MODRELAY_REMOTE);
    }
}

// Records marked for deletion but still held are counted, as they stay listed until the last
// holder lets go.
int modrelay_client_count(int service)
{
    client_list& l = lists[service];
    pthread_mutex_lock(&l.mutex);
    int n = 0;
    for (modrelay_client_data* r = l.head; r; r = r->next)
        ++n;
    pthread_mutex_unlock(&l.mutex);
    return n;
}
