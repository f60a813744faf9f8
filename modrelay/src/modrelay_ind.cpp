// The indication callback, the indication thread and the handlers of DMS,
// NAS, Voice, WMS, PBM, SAR and the two IMS services.
#define MODRELAY_SRC "modrelay_ind"

#include "modrelay/modrelay_ind.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "modrelay/modrelay_calls.h"
#include "modrelay/modrelay_client.h"
#include "modrelay/modrelay_resp.h"
#include "modrelay/modrelay_sglte.h"
#include "modrelay/modrelay_txn.h"
#include "modrelay/modrelay_ziv.h"
#include "qmi/dms_v01.h"
#include "qmi/nas_v01.h"
#include "qmi/voice_v02.h"
#include "qmi/wms_v01.h"

namespace {

// Relays modem indications to the clients they belong to, adjusting them so that two modems look
// like one. The QMI callback decodes an indication and queues it; the indication thread pops it
// and calls the handler the table holds for its service. A handler may update the shared state
// behind info, queue state machine events or rewrite the structure in place, then forwards or
// drops it and frees the structure, while the thread frees the record. The cached modem state is
// guarded by cache_mutex, which handlers release before they forward, release held transactions or
// switch a modem's mode.
modrelay_internal_info_type& info = modrelay_internal_info;

// Handlers test this together with modrelay_is_sglte(); when both are false, DMS, NAS and Voice
// indications go to the client untouched.
bool is_svlte() { return modrelay_cfg == MODRELAY_CFG_SVLTE1 || modrelay_cfg == MODRELAY_CFG_SVLTE2A; }

// SVLTE preferences in which the remote modem gives way to an emergency call.
bool remote_yields(int svlte_pref) { return svlte_pref == 4 || svlte_pref == 8 || svlte_pref == 9 || svlte_pref == 10; }

// The decoded structure when it is the whole of T, else nullptr.
template <typename T>
T* ind_as(const modrelay_rx_msg* m)
{
    // The length test keeps a shorter decoded structure from being read or rewritten past its end;
    // a longer one still passes. Callers take nullptr as nothing to inspect and forward the
    // message as it came.
    return m->ind && m->ind_len >= sizeof(T) ? static_cast<T*>(m->ind) : nullptr;
}

// With info.cache_mutex held (the lock order puts the queue's after it).
void queue_locked(int32_t id, const char* name) { modrelay_sglte_sm_queue_event(info.sglte_sm, id, name, 0); }
// The # operator turns the argument's spelling into the event name, so
// QUEUE_EVENT(SGLTE_SM_EVENT_LPM_IND) passes both the id and the text "SGLTE_SM_EVENT_LPM_IND".
// Pass the enumerator itself: a variable would put the variable's name in the log text.
#define QUEUE_EVENT(id) queue_locked(id, #id)

// To the client that owns the handle: its record must still hold this very
// handle on this modem, so a reused client id never gets another's.
void forward(const modrelay_rx_msg* m)
{
    // Client id 0 stands for no client here, so such an indication serves only the handlers' own
    // bookkeeping and ends without an error line.
    if (m->client_id == 0)
        return;
    int svc = static_cast<int>(m->service);
    modrelay_client_data rec;
    if (!modrelay_get_client_info(svc, m->client_id, &rec) || rec.to_be_deleted) {
        MR_ERR("can't find record for cliend_id=%d, srvc_id=%d, ignoring the indication msg_id = %d\n", m->client_id,
               svc, m->msg_id);
        return;
    }
    bool local = m->modem == MODRELAY_LOCAL;
    uint32_t valid = local ? rec.local_valid : rec.remote_valid;
    // A client can hold one handle per modem, so the flag and the handle must both come from the
    // side that sent the indication. Comparing a remote message with local_handle would drop valid
    // traffic.
    qmi_client_type own = local ? rec.local_handle : rec.remote_handle;
    if (!valid || own != m->handle) {
        MR_ERR("Indication 0x%x of QMI %s(%d) from a handle Client ID %d no longer owns, dropped\n", m->msg_id,
               modrelay_srvc_name(svc), svc, m->client_id);
        return;
    }
    modrelay_srvc_send_qmi_indication(svc, m->client_id, m->conn_id, static_cast<int>(m->modem),
                                      static_cast<int>(m->msg_id), m->ind, m->ind_len, rec.conn);
}

// Each handler must reach this exactly once on every path, since the thread afterwards frees the
// record but not the structure it points to. The record itself must be left alone here.
void free_ind(modrelay_rx_msg* m)
{
    if (m->ind)
        modrelay_free(&m->ind);
    m->ind_len = 0;
}

} // namespace

// ---- callback and thread ------------------------------------------------------

void modrelay_srvc_unsol_ind_cb(qmi_client_type handle, unsigned int msg_id, void* ind_buf, unsigned int ind_buf_len,
                                void* ind_cb_data)
{
    // conn id 0-7, client id 8-15, service 16-27, modem 28-31.
    auto cookie = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ind_cb_data));
    // The registration cookie is the one source of routing data. For example 0x10030502 splits
    // into connection 2, client 5, service 3 and modem 1. Whoever builds the cookie has to keep to
    // these widths, or the fields run into each other.
    uint32_t conn_id = cookie & 0xFF;
    auto client_id = static_cast<uint8_t>(cookie >> 8);
    int svc = static_cast<int>(cookie >> 16 & 0xFFF);
    // The shift is on an unsigned value, so the result lies in 0 to 15 and cannot be negative.
    // That is why the test below needs only an upper bound, and it is what lets handlers index
    // per-modem arrays by m->modem.
    int modem = static_cast<int>(cookie >> 28);
    MR_INFO("%s ....... %s(%d) Msg ID 0x%x, Client ID %d\n", __func__, modrelay_modem_name(modem), modem, msg_id,
            client_id);
    void* ind = nullptr;
    uint32_t len = 0;
    if (modem > MODRELAY_REMOTE ||
        modrelay_decode_qmi_srvc_message(svc, client_id, modem, svc, QMI_IDL_INDICATION, static_cast<int>(msg_id),
                                         static_cast<const uint8_t*>(ind_buf), ind_buf_len, &ind, &len) != 0) {
        MR_ERR("Fail to decode QMI %s(%d) Indication 0x%x\n", modrelay_srvc_name(svc), svc, msg_id);
        return;
    }
    modrelay_ind_queue_type& iq = modrelay_ind_queue;
    // Decoding is done before the lock is taken, so a long message does not hold up the indication
    // thread. From here to the unlock the record is built and queued as one step.
    pthread_mutex_lock(&iq.w.mutex);
    auto* m = static_cast<modrelay_rx_msg*>(modrelay_malloc(sizeof(modrelay_rx_msg)));
    if (!m) {
        MR_INFO("%s: Unable to allocate memory indication message\n", __func__);
        // Without a record nobody would ever own the decoded structure, so it is released at once.
        // The indication is lost, and the callback has no way to report that to its caller.
        modrelay_free(&ind);
    } else {
        *m = {handle, msg_id, static_cast<uint32_t>(svc), client_id, conn_id, static_cast<uint32_t>(modem), ind, len};
        // No queue (start-up could not make one) or no node: the record and
        // its structure go, nothing else does.
        if (!iq.q || modrelay_queue_push(iq.q, m) != 0) {
            MR_ERR("%s: Unable to queue QMI %s(%d) Indication 0x%x\n", __func__, modrelay_srvc_name(svc), svc, msg_id);
            // The structure goes first because its pointer lives in the record; freeing the record
            // first would leave nothing to reach it by. After a successful push neither may be
            // touched here, as they then belong to the thread.
            modrelay_free(&m->ind);
            modrelay_free(reinterpret_cast<void**>(&m));
        } else {
            // Flag and signal are set with the mutex still held, so the thread cannot test the
            // queue and begin waiting between the push and the wake-up.
            iq.w.flag = 1;
            pthread_cond_signal(&iq.w.cond);
        }
    }
    pthread_mutex_unlock(&iq.w.mutex);
}

// Handles at most one indication. It returns true once a record was taken off the queue, even if
// its service has no handler, and false on a timeout or an empty pop. A timeout of 0 skips the
// retry message, which suits a caller that merely polls.
bool modrelay_rx_run_once(uint32_t timeout_ms)
{
    modrelay_ind_queue_type& iq = modrelay_ind_queue;
    pthread_mutex_lock(&iq.w.mutex);
    // Clearing the flag is harmless even if an earlier push had set it, because the emptiness test
    // that follows decides whether to wait. Three pushes before this call leave three entries, and
    // three calls take them one by one without waiting.
    iq.w.flag = 0;
    if (modrelay_queue_is_empty(iq.q) && modrelay_timed_wait(&iq.w, timeout_ms) == -3) {
        if (timeout_ms != 0)
            MR_INFO("%s: Timeout in receiving events. Retrying\n", __func__);
        pthread_mutex_unlock(&iq.w.mutex);
        return false;
    }
    MR_INFO("%s: Dequeuing message\n", __func__);
    auto* m = static_cast<modrelay_rx_msg*>(modrelay_queue_pop(iq.q));
    // The mutex is released before the handler runs. Handlers can block on modem requests, and
    // holding the queue lock that long would stall the callback that feeds it.
    pthread_mutex_unlock(&iq.w.mutex);
    if (!m) {
        MR_ERR("%s: Dequeued null message\n", __func__);
        return false;
    }
    // The range test has to come before the lookup: the cookie leaves 12 bits for the service, so
    // a value up to 4095 can arrive. Table entries with no handler are null and end in the same
    // drop path.
    modrelay_ind_hdlr h = m->service < MODRELAY_MAX_SRVC ? modrelay_srvc_unsol_ind_table[m->service] : nullptr;
    if (h) {
        h(m);
    } else {
        MR_ERR("%s: Received unregistered service indication", __func__);
        free_ind(m);
    }
    // The record lives until the handler is back, so handlers may read its fields even after they
    // have freed the structure. None of them may keep the pointer.
    modrelay_free(reinterpret_cast<void**>(&m));
    return true;
}

void* modrelay_rx_hdlr(void*)
{
    // The limit is the largest signed 32-bit value, close to 25 days in milliseconds. The result
    // is ignored, since a timeout or an empty pop just means going round again; the loop has no
    // exit of its own.
    for (;;)
        modrelay_rx_run_once(2147483647u);
}

// ---- plain forwarders and PBM -------------------------------------------------

namespace {

// The order matters: forward() passes m->ind and its length on, so the structure has to stay alive
// until the send call returns.
void forward_and_free(modrelay_rx_msg* m)
{
    forward(m);
    free_ind(m);
}

} // namespace

void modrelay_sar_srvc_unsol_ind_cb(modrelay_rx_msg* m) { forward_and_free(m); }
void modrelay_ims_vt_srvc_unsol_ind_cb(modrelay_rx_msg* m) { forward_and_free(m); }
void modrelay_ims_presence_srvc_unsol_ind_cb(modrelay_rx_msg* m) { forward_and_free(m); }

void modrelay_pbm_srvc_unsol_ind_cb(modrelay_rx_msg* m)
{
    bool pass = true;
    if (modrelay_is_sglte()) {
        // Only the CS modem's phone book is the client's.
        pthread_mutex_lock(&info.cache_mutex);
        // Any value other than 1, including 0 for no active modem, selects the local modem. A
        // phone book indication from the other side is freed unsent, so the client does not see
        // two phone books mixed.
        int cs_modem = info.cs_active_modem == 1 ? MODRELAY_REMOTE : MODRELAY_LOCAL;
        pthread_mutex_unlock(&info.cache_mutex);
        pass = static_cast<int>(m->modem) == cs_modem;
    }
    if (pass)
        forward(m);
    free_ind(m);
}

// ---- DMS ----------------------------------------------------------------------

void modrelay_dms_srvc_unsol_ind_cb(modrelay_rx_msg* m)
{
    bool svlte = is_svlte(), sglte = modrelay_is_sglte();
    auto* ev = m->msg_id == QMI_DMS_EVENT_REPORT_IND_V01 ? ind_as<dms_event_report_ind_msg_v01>(m) : nullptr;
    if (!(svlte || sglte) || !ev || !ev->operating_mode_valid) {
        forward_and_free(m);
        return;
    }
    int modem = static_cast<int>(m->modem);
    auto mode = static_cast<int>(ev->operating_mode);
    if (mode == 1)
        modrelay_reset_coverage(modem);
    pthread_mutex_lock(&info.cache_mutex);
    // The value handed to the held transaction differs by configuration: SGLTE uses the mode last
    // requested, SVLTE the mode this modem just reported. It is read now, under the mutex, because
    // the release below runs without it.
    uint32_t unhold = sglte ? static_cast<uint32_t>(info.last_req_oprt_mode) : static_cast<uint32_t>(mode);
    // The cache must take the new mode before the combined mode is computed, or the client would
    // be told a value that still rests on this modem's previous report.
    info.cache[modem].dms_oprt_mode.operating_mode = static_cast<uint32_t>(mode);
    int combined = -1;
    if (m->client_id != 0) {
        // From here the client's copy carries the combined mode, while the local variable mode
        // keeps what the modem really said. With client id 0 combined stays -1, and the SGLTE
        // branch that reads it is skipped.
        combined = sglte ? modrelay_get_cache_sglte_operating_mode() : modrelay_get_cache_svlte_operating_mode();
        ev->operating_mode = static_cast<uint32_t>(combined);
    }
    // A local report stays away from the client while an emergency call
    // runs on the remote modem that carries CS alone.
    bool hide_local = info.emergency_calls != 0 && info.cs_active_modem == 1 && info.ps_active_modem == 0;
    pthread_mutex_unlock(&info.cache_mutex);

    bool pass = true;
    if (svlte) {
        int rc = modrelay_unhold_txn(modem, static_cast<int>(m->service), unhold);
        MR_INFO("%s: dispatch_rc: %d\n", __func__, rc);
    } else {
        if (m->client_id != 0) {
            int rc = modrelay_unhold_txn(modem, static_cast<int>(m->service), unhold);
            MR_INFO("%s: dispatch_rc: %d\n", __func__, rc);
            if (rc == 0) {
                // The released transaction answers the client itself.
                free_ind(m);
                return;
            }
            // The combined mode has priority in picking the event. Combined 1 with a reported 0
            // queues the LPM event, combined 0 with a reported 0 queues the online event, and
            // combined 0 with a reported 1 queues nothing.
            pthread_mutex_lock(&info.cache_mutex);
            if (combined != 0)
                QUEUE_EVENT(SGLTE_SM_EVENT_LPM_IND);
            else if (mode == 0)
                QUEUE_EVENT(SGLTE_SM_EVENT_ONLINE_IND);
            pthread_mutex_unlock(&info.cache_mutex);
        }
        pass = !(modem == MODRELAY_LOCAL && hide_local);
    }
    if (pass)
        forward(m);
    free_ind(m);
}

// ---- NAS ----------------------------------------------------------------------

namespace {

using sys_info_t = nas_sys_info_v01;

// The members of one RAT in the system info, as present flags.
struct rat_members {
    uint8_t* srv;
    uint8_t* sys;
    uint8_t* sys2;
    uint8_t* sys3;
};
enum rat_id { CDMA, HDR, GSM, WCDMA, LTE, TDSCDMA, RAT_N };

// The pointers lead into the caller's structure and are good only as long as it is. Any id without
// a case of its own, RAT_N among them, falls to the TDSCDMA flags, so a new RAT needs its own
// case.
rat_members members_of(sys_info_t* s, int rat)
{
    switch (rat) {
    case CDMA:
        return {&s->cdma_srv_status_info_valid, &s->cdma_sys_info_valid, &s->cdma_sys_info2_valid, nullptr};
    case HDR:
        return {&s->hdr_srv_status_info_valid, &s->hdr_sys_info_valid, &s->hdr_sys_info2_valid, nullptr};
    case GSM:
        return {&s->gsm_srv_status_info_valid, &s->gsm_sys_info_valid, &s->gsm_sys_info2_valid,
                &s->gsm_sys_info3_valid};
    case WCDMA:
        return {&s->wcdma_srv_status_info_valid, &s->wcdma_sys_info_valid, &s->wcdma_sys_info2_valid,
                &s->wcdma_sys_info3_valid};
    case LTE:
        return {&s->lte_srv_status_info_valid, &s->lte_sys_info_valid, &s->lte_sys_info2_valid, nullptr};
    default:
        return {&s->tdscdma_srv_status_info_valid, &s->tdscdma_sys_info_valid, nullptr, nullptr};
    }
}

// Only the outer valid flags are reset; the data behind them stays. Code that runs afterwards can
// therefore still read nested fields such as those in gsm_sys_info, while the client sees the RAT
// as absent.
void clear_rats(sys_info_t* s, std::initializer_list<int> rats)
{
    for (int r : rats) {
        rat_members x = members_of(s, r);
        for (uint8_t* f : {x.srv, x.sys, x.sys2, x.sys3})
            if (f)
                *f = 0;
    }
}

void log_sys_info_valid(const sys_info_t* s, bool tdscdma)
{
    MR_INFO("cdma_sys_info_valid = %d, gsm_sys_info_valid = %d, wcdma_sys_info_valid = %d\n", s->cdma_sys_info_valid,
            s->gsm_sys_info_valid, s->wcdma_sys_info_valid);
    MR_INFO("hdr_sys_info_valid = %d, lte_sys_info_valid = %d\n", s->hdr_sys_info_valid, s->lte_sys_info_valid);
    MR_INFO("cdma_sys_info2_valid = %d, gsm_sys_info2_valid = %d, wcdma_sys_info2_valid = %d\n",
            s->cdma_sys_info2_valid, s->gsm_sys_info2_valid, s->wcdma_sys_info2_valid);
    MR_INFO("hdr_sys_info2_valid = %d, lte_sys_info2_valid = %d\n", s->hdr_sys_info2_valid, s->lte_sys_info2_valid);
    MR_INFO("gsm_sys_info3_valid = %d, wcdma_sys_info3_valid = %d\n", s->gsm_sys_info3_valid,
            s->wcdma_sys_info3_valid);
    if (tdscdma)
        MR_INFO("tdscdma_sys_info_valid = %d\n", s->tdscdma_sys_info_valid);
}

// Any RAT with full service (status 2).
bool full_service(const sys_info_t* s)
{
    // The two arrays run in parallel, so a RAT added to one must be added to the other at the same
    // index. A status of 2 counts only if its flag is set: after clear_rats, a hidden RAT no
    // longer yields full service.
    const uint8_t* valid[] = {&s->cdma_srv_status_info_valid, &s->hdr_srv_status_info_valid,
                              &s->gsm_srv_status_info_valid,  &s->wcdma_srv_status_info_valid,
                              &s->lte_srv_status_info_valid,  &s->tdscdma_srv_status_info_valid};
    const uint32_t status[] = {s->cdma_srv_status_info.srv_status, s->hdr_srv_status_info.srv_status,
                               s->gsm_srv_status_info.srv_status,  s->wcdma_srv_status_info.srv_status,
                               s->lte_srv_status_info.srv_status,  s->tdscdma_srv_status_info.srv_status};
    for (size_t i = 0; i < sizeof status / sizeof status[0]; ++i)
        if (*valid[i] && status[i] == 2)
            return true;
    return false;
}

// What the SGLTE bookkeeping reads of a system info.
modrelay_sglte_sys_info sglte_view(const sys_info_t* s)
{
    // Zero initialisation covers the entries that are not filled below. The copy is a snapshot of
    // the flags at the time of the call, so it has to be taken again whenever clear_rats has
    // changed them.
    modrelay_sglte_sys_info v{};
    auto fill = [](modrelay_sglte_rat_info& r, uint8_t srv_valid, const nas_3gpp_srv_status_info_type_v01& srv,
                   uint8_t sys_valid, const nas_common_sys_info_type_v01& common,
                   const nas_3gpp_only_sys_info_type_v01& g) {
        r.srv_status_valid = srv_valid;
        r.srv_status = srv.srv_status;
        r.sys_info_valid = sys_valid;
        r.network_id_valid = g.network_id_valid;
        // MCC and MNC are copied as three raw bytes each, with no terminator, and regardless of
        // network_id_valid. Readers must check that flag first and must not treat the fields as C
        // strings.
        std::memcpy(r.mcc, g.network_id.mcc, 3);
        std::memcpy(r.mnc, g.network_id.mnc, 3);
        r.roam_status_valid = common.roam_status_valid;
        r.roam_status = common.roam_status;
    };
    fill(v.rat[MODRELAY_RAT_GSM], s->gsm_srv_status_info_valid, s->gsm_srv_status_info, s->gsm_sys_info_valid,
         s->gsm_sys_info.common, s->gsm_sys_info.threegpp);
    fill(v.rat[MODRELAY_RAT_WCDMA], s->wcdma_srv_status_info_valid, s->wcdma_srv_status_info, s->wcdma_sys_info_valid,
         s->wcdma_sys_info.common, s->wcdma_sys_info.threegpp);
    fill(v.rat[MODRELAY_RAT_TDSCDMA], s->tdscdma_srv_status_info_valid, s->tdscdma_srv_status_info,
         s->tdscdma_sys_info_valid, s->tdscdma_sys_info.common, s->tdscdma_sys_info.threegpp);
    fill(v.rat[MODRELAY_RAT_LTE], s->lte_srv_status_info_valid, s->lte_srv_status_info, s->lte_sys_info_valid,
         s->lte_sys_info.common, s->lte_sys_info.threegpp);
    return v;
}

const char* coverage_name(int c) { return c == 0 ? "Non-SGLTE" : c == -1 ? "Unknown" : "SGLTE"; }

// Clears flags but never sets one, so a field the modem left out stays out whatever the arguments
// are.
void hide_sys_sel(nas_system_selection_preference_ind_msg_v01* p, bool emergency, bool mode)
{
    if (emergency)
        p->emergency_mode_valid = 0;
    if (mode)
        p->mode_pref_valid = 0;
}

void svlte_sys_sel_pref(const modrelay_rx_msg* m, nas_system_selection_preference_ind_msg_v01* p)
{
    bool local = m->modem == MODRELAY_LOCAL;
    bool online_remote = false;
    pthread_mutex_lock(&info.cache_mutex);
    // Tested before any hiding below, which may clear emergency_mode_valid. The count is set to 0
    // rather than lowered by one, since leaving callback mode ends the emergency as a whole; calls
    // of mode 1 are not counted down in the voice handler.
    if (local && p->emergency_mode_valid && p->emergency_mode == 0 && info.emergency_calls != 0) {
        MR_INFO("%s\n", "Exit emergency callback mode");
        info.emergency_calls = 0;
        online_remote = remote_yields(info.svlte_mode_pref);
    }
    if (p->mode_pref_valid) {
        // The preference decides which modem may speak. With 6 or 11 the local report loses both
        // fields and the remote one keeps them; with 0, 1, 2, 3 or 5 it is the reverse. For the
        // rest, such as 4, the emergency field is taken from the local modem and the mode
        // preference from neither.
        int pref = info.svlte_mode_pref;
        if (pref == 6 || pref == 11)
            hide_sys_sel(p, local, local);
        else if (pref == 0 || pref == 1 || pref == 2 || pref == 3 || pref == 5)
            hide_sys_sel(p, !local, !local);
        else
            hide_sys_sel(p, !local, true);
    }
    pthread_mutex_unlock(&info.cache_mutex);
    // After the unlock: the request reads the cached mode under the mutex.
    if (online_remote)
        modrelay_force_online(MODRELAY_REMOTE);
}

void sglte_sys_sel_pref(const modrelay_rx_msg* m, nas_system_selection_preference_ind_msg_v01* p)
{
    bool local = m->modem == MODRELAY_LOCAL;
    // The modem's report, before anything is hidden from the client.
    bool unhold = p->mode_pref_valid || p->srv_reg_restriction_valid || p->srv_domain_pref_valid;
    pthread_mutex_lock(&info.cache_mutex);
    if (p->mode_pref_valid) {
        // The client gets the preference the user chose, turned into a NAS mask, instead of what
        // this modem was set to. The remote modem's report keeps it only while that modem carries
        // CS.
        p->mode_pref = static_cast<uint16_t>(modrelay_user_mode_pref_to_ril_nas_mask(info.sglte_user_mode_pref));
        if (!local && info.cs_active_modem != 1)
            hide_sys_sel(p, true, true);
    }
    pthread_mutex_unlock(&info.cache_mutex);
    if (unhold)
        modrelay_unhold_txn(static_cast<int>(m->modem), 3, 0);
    if (local && p->srv_reg_restriction_valid) {
        // The mutex is taken a second time because the transaction is released in between without
        // it. The restriction value comes from the message, so nothing read under the first lock
        // is relied on here.
        pthread_mutex_lock(&info.cache_mutex);
        if (p->srv_reg_restriction == 1) {
            MR_INFO("%s: Local camped only\n", __func__);
            QUEUE_EVENT(SGLTE_SM_EVENT_CAMP_ONLY_ACTIVE_ON_LOCAL);
        } else if (p->srv_reg_restriction == 0) {
            MR_INFO("%s: Local unrestricted\n", __func__);
            QUEUE_EVENT(SGLTE_SM_EVENT_UNRESTRICTED_ACTIVE_ON_LOCAL);
        }
        pthread_mutex_unlock(&info.cache_mutex);
    }
}

void svlte_sys_info(const modrelay_rx_msg* m, sys_info_t* s)
{
    // Each modem speaks for its own RATs: CDMA, GSM and WCDMA are the local
    // modem's, HDR and LTE the remote one's.
    if (m->modem == MODRELAY_LOCAL)
        clear_rats(s, {HDR, LTE});
    else
        clear_rats(s, {CDMA, GSM, WCDMA});
    log_sys_info_valid(s, false);
}

void sglte_sys_info(const modrelay_rx_msg* m, sys_info_t* s)
{
    int modem = static_cast<int>(m->modem);
    bool local = modem == MODRELAY_LOCAL;
    int cs = 0, ps = 0;
    modrelay_get_cs_active_ps_active_locked(&cs, &ps);
    MR_INFO("cs_active_modem: %d. ps_active_modem: %d\n", cs, ps);

    pthread_mutex_lock(&info.cache_mutex);
    // Coverage is sampled on both sides of the PLMN update so that the log can show the change.
    // The update itself is called with the mutex released.
    int before = modrelay_sglte_coverage();
    pthread_mutex_unlock(&info.cache_mutex);
    // Taken before any RAT is hidden, so the last known PLMN follows what the modem reported and
    // not what the client is allowed to see.
    modrelay_sglte_sys_info view = sglte_view(s);
    modrelay_sglte_update_last_known_plmn(&view, modem);
    pthread_mutex_lock(&info.cache_mutex);
    int after = modrelay_sglte_coverage();
    pthread_mutex_unlock(&info.cache_mutex);

    bool both = cs != 0 && ps != 0;
    if (local) {
        // GSM is shown from one side only. If the remote modem is active for CS or PS, its GSM
        // data stands and the local one is hidden; otherwise the remote branch below hides its
        // own.
        if (cs == 1 || ps == 1)
            clear_rats(s, {GSM});
        if (both)
            clear_rats(s, {CDMA, HDR, WCDMA, LTE, TDSCDMA});
    } else {
        if (!both)
            clear_rats(s, {CDMA, HDR, WCDMA, LTE});
        if (cs != 1 && ps != 1)
            clear_rats(s, {GSM});
    }

    // A second view is needed because the flags have changed since the first. Registration status
    // is thus computed from the same RATs the client will receive.
    view = sglte_view(s);
    modrelay_sglte_update_registration_status(cs, ps, modem, &view);
    log_sys_info_valid(s, true);
    MR_INFO("%s: Previous Coverage: %s. New Coverage: %s\n", __func__, coverage_name(before), coverage_name(after));

    MR_INFO("%s\n", "Update srv_domain timers");
    // The timer mutex is released before cache_mutex is taken, so the two are not held together
    // here. The thread id is only used for the log line below.
    pthread_mutex_lock(&modrelay_timers.mutex);
    long timer_thread = static_cast<long>(modrelay_timers.thread);
    pthread_mutex_unlock(&modrelay_timers.mutex);
    pthread_mutex_lock(&info.cache_mutex);
    modrelay_sglte_state& st = modrelay_sglte;
    if (s->gsm_sys_info.dtm_supp_valid) {
        MR_INFO("DTM Supported: %d\n", s->gsm_sys_info.dtm_supp);
        st.dtm_supported[modem] = s->gsm_sys_info.dtm_supp;
    }
    if (info.sglte_user_mode_pref == 9 && modrelay_sglte_coverage() != 0) {
        MR_INFO("LTE srv_valid: %d srv_status: %dTDSCDMA srv_valid %d srv_status: %d\n", s->lte_srv_status_info_valid,
                s->lte_srv_status_info.srv_status, s->tdscdma_srv_status_info_valid,
                s->tdscdma_srv_status_info.srv_status);
        MR_INFO("reg_restriction_valid: %d reg_restriction: %d\n", s->srv_reg_restriction_valid,
                s->srv_reg_restriction);
        MR_INFO("LTE reg_domain_valid: %d reg_domain: %dTDSCDMA reg_domain_valid %d reg_domain: %d\n",
                s->lte_reg_domain_valid, s->lte_reg_domain, s->tdscdma_reg_domain_valid, s->tdscdma_reg_domain);
        MR_INFO("Hystersis timer thread id %ld\n", timer_thread);
    }
    // Judged on the flags left after hiding, so a RAT withheld from the client does not count as
    // service on this modem.
    bool full = full_service(s);
    if (local) {
        if (s->srv_reg_restriction_valid && s->srv_reg_restriction == 1) {
            MR_INFO("%s: Local camped only\n", __func__);
            QUEUE_EVENT(SGLTE_SM_EVENT_CAMP_ONLY_ACTIVE_ON_LOCAL);
        } else if (s->srv_reg_restriction_valid && s->srv_reg_restriction == 0) {
            MR_INFO("%s: Local unrestricted\n", __func__);
            QUEUE_EVENT(SGLTE_SM_EVENT_UNRESTRICTED_ACTIVE_ON_LOCAL);
        }
        if (full) {
            MR_INFO("%s\n", "Cancel PS->G timer");
            st.full_svc[MODRELAY_LOCAL] = 1;
            QUEUE_EVENT(SGLTE_SM_EVENT_FULL_SVC_ON_LOCAL);
        } else if (s->srv_reg_restriction_valid) {
            // Domains 2 and 3 count as able to carry PS. With restriction 2 and an LTE domain of 3
            // the local modem is marked as having service; with a domain of 1 for both LTE and
            // TDSCDMA it is marked as having none.
            auto ps_domain = [](uint8_t valid, uint32_t d) { return valid && (d == 2 || d == 3); };
            if (s->srv_reg_restriction != 0 && (ps_domain(s->lte_reg_domain_valid, s->lte_reg_domain) ||
                                                ps_domain(s->tdscdma_reg_domain_valid, s->tdscdma_reg_domain))) {
                MR_INFO("%s: Can register ps on local\n", __func__);
                st.full_svc[MODRELAY_LOCAL] = 1;
                QUEUE_EVENT(SGLTE_SM_EVENT_CAMP_ONLY_SVC_ON_LOCAL);
            } else if (s->srv_reg_restriction != 0) {
                st.full_svc[MODRELAY_LOCAL] = 0;
                MR_INFO("%s: NO SVC on Local\n", __func__);
                QUEUE_EVENT(SGLTE_SM_EVENT_NO_SVC_ON_LOCAL);
            } else {
                MR_INFO("%s: No SVC on Local\n", __func__);
                st.full_svc[MODRELAY_LOCAL] = 0;
                QUEUE_EVENT(SGLTE_SM_EVENT_NO_SVC_ON_LOCAL);
            }
        }
    } else {
        // These are nested fields, which clear_rats leaves as they were, so the remote domain
        // still drives the PS events when GSM itself is hidden. A domain other than 1 or 3 queues
        // neither event.
        const nas_common_sys_info_type_v01& g = s->gsm_sys_info.common;
        if (g.srv_domain_valid && g.srv_domain == 3) {
            MR_INFO("%s: Remote CS/PS\n", __func__);
            QUEUE_EVENT(SGLTE_SM_EVENT_PS_ACTIVE_ON_REMOTE);
        } else if (g.srv_domain_valid && g.srv_domain == 1) {
            MR_INFO("%s: Remote CS\n", __func__);
            QUEUE_EVENT(SGLTE_SM_EVENT_PS_INACTIVE_ON_REMOTE);
        }
        st.full_svc[MODRELAY_REMOTE] = full ? 1 : 0;
        if (full)
            QUEUE_EVENT(SGLTE_SM_EVENT_FULL_SVC_ON_REMOTE);
        else
            QUEUE_EVENT(SGLTE_SM_EVENT_NO_SVC_ON_REMOTE);
    }
    pthread_mutex_unlock(&info.cache_mutex);
}

void serving_system(const modrelay_rx_msg* m, const nas_serving_system_ind_msg_v01* s)
{
    int modem = static_cast<int>(m->modem);
    MR_INFO("%s(%d), reg_state %d, roam_ind_valid %d, roam_ind %d, data_cap_valid %d\n", modrelay_modem_name(modem),
            modem, s->registration_state, s->roaming_indicator_valid, s->roaming_indicator,
            s->data_capabilities_valid);
    if (!s->data_capabilities_valid)
        return;
    // The reported length is capped at the array's size, so a count that is too large cannot take
    // the loop past the end.
    uint32_t n = std::min(s->data_capabilities_len, NAS_DATA_CAPABILITIES_LIST_MAX_V01);
    for (uint32_t i = 0; i < n; ++i)
        MR_INFO("%s(%d), data_cap[%d] 0x%x\n", modrelay_modem_name(modem), modem, i, s->data_capabilities[i]);
}

} // namespace

// Rewrites the structure in place and then forwards that same buffer, so the sub-handlers return
// nothing and must not free it. An indication too short for its type skips the rewrite but is
// still forwarded.
void modrelay_nas_srvc_unsol_ind_cb(modrelay_rx_msg* m)
{
    bool svlte = is_svlte(), sglte = modrelay_is_sglte();
    if (svlte || sglte) {
        switch (m->msg_id) {
        case QMI_NAS_SYSTEM_SELECTION_PREFERENCE_IND_V01:
            if (auto* p = ind_as<nas_system_selection_preference_ind_msg_v01>(m))
                svlte ? svlte_sys_sel_pref(m, p) : sglte_sys_sel_pref(m, p);
            break;
        case QMI_NAS_SYS_INFO_IND_V01:
            if (auto* s = ind_as<sys_info_t>(m))
                svlte ? svlte_sys_info(m, s) : sglte_sys_info(m, s);
            break;
        case QMI_NAS_GET_SERVING_SYSTEM_IND_V01:
            if (auto* s = ind_as<nas_serving_system_ind_msg_v01>(m))
                serving_system(m, s);
            break;
        default:
            break;
        }
    }
    forward_and_free(m);
}

// ---- Voice --------------------------------------------------------------------

void modrelay_voice_srvc_unsol_ind_cb(modrelay_rx_msg* m)
{
    bool svlte = is_svlte(), sglte = modrelay_is_sglte();
    auto* st = m->msg_id == QMI_VOICE_ALL_CALL_STATUS_IND_V02 ? ind_as<voice_all_call_status_ind_msg_v02>(m) : nullptr;
    if (!(svlte || sglte) || !st) {
        forward_and_free(m);
        return;
    }
    int modem = static_cast<int>(m->modem);
    bool remote_lpm = false, remote_online = false, local_lpm = false, local_return = false;
    pthread_mutex_lock(&info.cache_mutex);
    MR_INFO("Voice all call status ind, len %d\n", m->ind_len);
    int calls = 0;
    uint32_t n = std::min(st->call_info_len, QMI_VOICE_CALL_INFO_MAX_V02);
    bool remote_cs_only = info.cs_active_modem == 1 && info.ps_active_modem == 0;
    for (uint32_t i = 0; i < n; ++i) {
        const voice_call_info2_type_v02& c = st->call_info[i];
        MR_INFO("Voice call, mode %d, dir %d, type %d call id %d, state %d\n", c.mode, c.direction, c.call_type,
                c.call_id, c.call_state);
        // State 9 marks a call that has ended, as the log text below shows, so a list holding one
        // active and one ended call gives a count of 1.
        if (c.call_state != 9)
            ++calls;
        if (c.call_type != 9)
            continue;
        // The first emergency call ends the walk.
        if (c.call_state == 1) {
            if (info.emergency_calls != 0) {
                MR_INFO("Emergency call re-originating, mode %d, call id %d\n", c.mode, c.call_id);
            } else {
                MR_INFO("Emergency call originating, mode %d, call id %d\n", c.mode, c.call_id);
                // Decided only while the count is still 0, so a call that originates again does
                // not send the modem to LPM twice. The test must stay ahead of the increment
                // below.
                remote_lpm = svlte && remote_yields(info.svlte_mode_pref);
                local_lpm = sglte && remote_cs_only;
            }
            ++info.emergency_calls;
            info.emergency_call_mode = static_cast<int32_t>(c.mode);
        } else if (c.call_state == 9) {
            MR_INFO("Emergency call end, mode %d, call id %d\n", c.mode, c.call_id);
            // A CDMA call ends with the emergency-callback exit instead.
            if (info.emergency_calls != 0 && info.emergency_call_mode != 1 && --info.emergency_calls == 0) {
                // Reached only when the decrement lands on 0. With a count of 2, the first end
                // leaves 1 and changes nothing; the second gives 0 and brings back the modem that
                // had given way.
                if (svlte && remote_yields(info.svlte_mode_pref)) {
                    MR_INFO("Exit emergency mode, mode %d, call id %d\n", c.mode, c.call_id);
                    remote_online = true;
                } else if (sglte && remote_cs_only) {
                    MR_INFO("Exit emergency mode, mode %d, call id %d\n", c.mode, c.call_id);
                    local_return = true;
                }
            }
        }
        break;
    }
    info.voice_calls = calls;
    int dtm = modrelay_sglte.dtm_supported[modem];
    MR_INFO("Connection: %s (%d). Calls: %d. is_dtm_supported: %d", modrelay_modem_name(modem), modem, calls, dtm);
    if (calls != 0 && dtm < 1) {
        queue_locked(SGLTE_SM_EVENT_VOICE_CALL_ACTIVE, "SGLTE_SM_EVENT_VOICE_CALL_ACTIVE_NO_DTM");
    } else if (calls == 0) {
        QUEUE_EVENT(SGLTE_SM_EVENT_NO_VOICE_CALL);
        // An event that was parked is replayed once the calls are gone, after the no-call event so
        // the state machine sees that first. Clearing the id afterwards keeps the next empty call
        // list from replaying it again.
        if (modrelay_sglte.parked_id != 0) {
            queue_locked(modrelay_sglte.parked_id, modrelay_sglte.parked_name);
            modrelay_sglte.parked_id = 0;
            modrelay_sglte.parked_name = nullptr;
        }
    }
    // Copies are taken under the mutex because the restore step below needs them after it has been
    // released.
    int desired = info.last_req_oprt_mode;
    int pref = info.sglte_user_mode_pref;
    int coverage = modrelay_sglte_coverage();
    pthread_mutex_unlock(&info.cache_mutex);

    if (remote_lpm)
        modrelay_force_lpm(MODRELAY_REMOTE);
    if (remote_online)
        modrelay_force_online(MODRELAY_REMOTE);
    const modrelay_modem_ctl& ctl = *modrelay_modem_ctl_get();
    if (local_lpm && ctl.force_lpm_sync(MODRELAY_LOCAL, MODRELAY_OPRT_TIMEOUT_MS) != 0)
        MR_ERR("%s\n", "Error putting local modem in LPM");
    if (local_return) {
        MR_INFO("desired_mode = %d", desired);
        // The local modem returns only if the last requested mode was 0; if something else had
        // been asked for meanwhile, it stays as it is. The selection preference is sent only after
        // the modem has come online.
        if (desired == 0 && ctl.force_online_sync(MODRELAY_LOCAL) == 0) {
            nas_set_system_selection_preference_req_msg_v01 req{}, copy{};
            nas_set_system_selection_preference_resp_msg_v01 resp{};
            // Bounded: one lost answer must not stop the indication thread.
            if (modrelay_set_sys_sel_pref_per_sglte_mode_pref(pref, coverage, 0, &req, &copy) != 0 ||
                ctl.force_sys_sel_pref_sync(MODRELAY_LOCAL, &req, &resp, MODRELAY_SGLTE_SYS_SEL_TIMEOUT_MS) != 0)
                MR_ERR("%s", "Unable to send sys_sel_pref request to local modem");
        }
    }
    forward_and_free(m);
}

// ---- WMS ----------------------------------------------------------------------

uint32_t modrelay_combine_service_ready(uint32_t a, uint32_t b)
{
    switch (a) {
    case 2:
        return b == 1 || b == 3 ? 3 : 2;
    case 3:
        return 3;
    case 1:
        return b == 2 || b == 3 ? 3 : 1;
    default:
        return b;
    }
}

// Takes no lock itself, so the caller must hold cache_mutex; otherwise the two states could come
// from different moments.
uint32_t modrelay_get_cache_service_ready_state()
{
    uint32_t a = info.wms_ready[MODRELAY_LOCAL], b = info.wms_ready[MODRELAY_REMOTE];
    uint32_t c = modrelay_combine_service_ready(a, b);
    MR_INFO("SGLTE service ready status = %d, local service ready status %d, remote service reasy state %d\n", c, a, b);
    return c;
}

void modrelay_wms_srvc_unsol_ind_cb(modrelay_rx_msg* m)
{
    if (modrelay_cfg != MODRELAY_CFG_MSM && modrelay_cfg != MODRELAY_CFG_APQ) {
        if (m->msg_id == QMI_WMS_EVENT_REPORT_IND_V01 && m->modem == MODRELAY_REMOTE) {
            // A message from the remote modem came over IMS.
            if (auto* e = ind_as<wms_event_report_ind_msg_v01>(m)) {
                e->sms_on_ims_valid = 1;
                e->sms_on_ims = 1;
            }
        } else if (m->msg_id == QMI_WMS_TRANSPORT_LAYER_INFO_IND_V01) {
            if (auto* t = ind_as<wms_transport_layer_info_ind_msg_v01>(m)) {
                pthread_mutex_lock(&info.voip_mutex);
                info.voip_wms_reg = t->registered_ind;
                pthread_mutex_unlock(&info.voip_mutex);
            }
        } else if (m->msg_id == QMI_WMS_SERVICE_READY_IND_V01 && modrelay_is_sglte()) {
            if (auto* r = ind_as<wms_service_ready_ind_msg_v01>(m)) {
                pthread_mutex_lock(&info.cache_mutex);
                // The modem's own state is stored before it is overwritten with the combined one.
                // If local had reported 1 and remote now reports 2, the cache keeps 2 for remote
                // and the client receives 3.
                info.wms_ready[m->modem] = r->ready_status;
                r->ready_status = modrelay_get_cache_service_ready_state();
                pthread_mutex_unlock(&info.cache_mutex);
            }
        }
    }
    forward_and_free(m);
}

// ---- the table ----------------------------------------------------------------

namespace {

struct ind_slot {
    int svc;
    modrelay_ind_hdlr h;
};
// One line per service id and its handler. An id listed twice would silently keep the later entry,
// and an id that is absent has its indications dropped by the thread.
constexpr ind_slot k_ind_slots[] = {
    {2, modrelay_dms_srvc_unsol_ind_cb},     {3, modrelay_nas_srvc_unsol_ind_cb},
    {5, modrelay_wms_srvc_unsol_ind_cb},     {9, modrelay_voice_srvc_unsol_ind_cb},
    {12, modrelay_pbm_srvc_unsol_ind_cb},    {17, modrelay_sar_srvc_unsol_ind_cb},
    {28, modrelay_ims_vt_srvc_unsol_ind_cb}, {29, modrelay_ims_presence_srvc_unsol_ind_cb},
};

struct ind_table {
    modrelay_ind_hdlr t[MODRELAY_MAX_SRVC];
};
// Runs at compile time, so an id of MODRELAY_MAX_SRVC or more in the list breaks the build instead
// of writing outside the array. Value initialisation leaves the unlisted services null, which the
// thread tests for.
constexpr ind_table make_ind_table()
{
    ind_table t{};
    for (const ind_slot& s : k_ind_slots)
        t.t[s.svc] = s.h;
    return t;
}
constexpr ind_table k_ind_table = make_ind_table();

} // namespace

// Binds the public name to the constant table without a copy. Both are set up at compile time, so
// a lookup cannot find the table half built, however early the indication thread starts.
const modrelay_ind_hdlr (&modrelay_srvc_unsol_ind_table)[MODRELAY_MAX_SRVC] = k_ind_table.t;
