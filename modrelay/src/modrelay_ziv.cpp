// The ZIV clients, modem control, the combined operating mode and the saved
// mode preferences.
#include "modrelay/modrelay_ziv.h"

#include <cstdio>
#include <cstring>

#include "modrelay/modrelay_calls.h"
#include "modrelay/modrelay_client.h"
#include "os/os.h"
#include "qmi/qmi.h"
#include "qmi/qmi_client.h"

namespace {

// Opens QMI clients for two modems and uses them to read, cache and change each modem's operating
// mode and network preferences. Setup fills the handle table, and the sync and force functions
// look their handle up there, so they fail with -1 until setup has registered the service. Queried
// answers go into the shared cache under cache_mutex, and the two cached operating modes are then
// merged into one value under SGLTE or SVLTE rules. Asynchronous requests hand their response
// buffer to a callback, which logs the outcome and frees it. User mode preferences arrive as bit
// masks, are translated to preference numbers, cached and written to system properties.
modrelay_internal_info_type& info = modrelay_internal_info;

const char* port_of(int modem) { return modem == MODRELAY_LOCAL ? modrelay_local_port() : modrelay_remote_port(); }

// The valid ZIV handle of the service on the modem, or nullptr (logged).
qmi_client_type ziv(int modem, int svc)
{
    // Handles are indexed by modem first, then service. Callers here pass 2 for DMS and 3 for NAS,
    // and the log text below relies on that by treating every service other than 2 as NAS.
    const modrelay_internal_handle_type& h = info.internal_handle[modem][svc];
    // Both conditions matter: setup sets valid only after a successful init, and release clears
    // both fields, so a released client is never handed out.
    if (h.valid && h.handle)
        return h.handle;
    if (svc == 2)
        MR_ERR("ZIV: %s(%d) not registered for QMI DMS\n", modrelay_modem_name(modem), modem);
    else
        MR_ERR("ZIV: %s(%d) not registered for QMI NAS\n", modrelay_modem_name(modem), modem);
    return nullptr;
}

template <typename T>
T* alloc() { return static_cast<T*>(modrelay_malloc(sizeof(T))); }

} // namespace

void modrelay_nas_ind_reg_async_cb(qmi_client_type, unsigned int, void* resp, unsigned int, void* data, qmi_client_error_type rc)
{
    // The callback data is the modem number itself cast to a pointer, not an address, so it must
    // not be dereferenced or freed.
    int modem = static_cast<int>(reinterpret_cast<intptr_t>(data));
    if (rc == QMI_NO_ERR)
        MR_INFO("ZIV: %s(%d) success to set NAS indication register\n", modrelay_modem_name(modem), modem);
    else
        MR_ERR("ZIV: %s(%d) failed to set NAS indication regsiter, rc=%d\n", modrelay_modem_name(modem), modem, rc);
    // The sender gave up ownership of the response buffer when the request was accepted, so this
    // is where it gets released.
    modrelay_free(&resp);
}

void modrelay_dms_set_evt_rpt_async_cb(qmi_client_type, unsigned int, void* resp, unsigned int, void* data, qmi_client_error_type rc)
{
    // As in the NAS callback, the modem number travels inside the pointer value.
    int modem = static_cast<int>(reinterpret_cast<intptr_t>(data));
    if (rc == QMI_NO_ERR)
        MR_INFO("ZIV: %s(%d) success to set DMS event report\n", modrelay_modem_name(modem), modem);
    else
        MR_ERR("ZIV: %s(%d) failed to set DMS event report, rc=%d\n", modrelay_modem_name(modem), modem, rc);
    modrelay_free(&resp);
}

void modrelay_dms_set_oprt_mode_async_cb(qmi_client_type, unsigned int, void* resp, unsigned int, void* data,
                          qmi_client_error_type rc)
{
    // Undoes the packing done in force_mode: the low 16 bits hold the mode and the bits above hold
    // the modem. For example 0x10001 is modem 1, mode 1 (LPM). Both sides must change together.
    uintptr_t d = reinterpret_cast<uintptr_t>(data);
    int mode = static_cast<int>(d & 0xffff);
    int modem = static_cast<int>(d >> 16);
    auto* r = static_cast<dms_set_operating_mode_resp_msg_v01*>(resp);
    // Two levels have to succeed: rc covers the transport, while the response structure carries
    // the modem's own verdict. This callback only logs; it does not update the cached mode.
    if (rc == QMI_NO_ERR && modrelay_resp_success(r->resp))
        MR_INFO("ZIV: %s(%d) success to set oprt mode = %s(%d)\n", modrelay_modem_name(modem), modem,
                modrelay_oprt_mode_name(mode), mode);
    else
        MR_ERR("ZIV: %s(%d) failed to set oprt mode = %s(%d), rc = %d, ext = %d\n", modrelay_modem_name(modem), modem,
               modrelay_oprt_mode_name(mode), mode, rc, static_cast<int>(r->resp.error));
    modrelay_free(&resp);
}

namespace {

// Takes cache_mutex itself and returns a copy, so the value may be stale by the time the caller
// acts on it. Do not call it with the mutex held.
int cached_mode(int modem)
{
    pthread_mutex_lock(&info.cache_mutex);
    int m = static_cast<int>(info.cache[modem].dms_oprt_mode.operating_mode);
    pthread_mutex_unlock(&info.cache_mutex);
    return m;
}

// DMS 0x2E, asynchronous; `skip_a`/`skip_b` are the cached modes that need nothing.
int force_mode(int modem, int mode, int skip_a, int skip_b, bool* sent)
{
    *sent = false;
    int m = cached_mode(modem);
    // Both wrappers pass 2 as skip_b, so a modem cached in FTM is left there whether LPM or Online
    // is asked for. Such a skip returns 0 with sent still false, so the wrapper logs nothing.
    if (m == skip_a || m == skip_b)
        return 0;
    qmi_client_type h = ziv(modem, 2);
    if (!h)
        return -1;
    auto* req = alloc<dms_set_operating_mode_req_msg_v01>();
    auto* resp = alloc<dms_set_operating_mode_resp_msg_v01>();
    // One of the two allocations may have succeeded, hence both pointers go through the free call.
    if (!req || !resp) {
        modrelay_free(reinterpret_cast<void**>(&req));
        modrelay_free(reinterpret_cast<void**>(&resp));
        return -1;
    }
    req->operating_mode = static_cast<uint32_t>(mode);
    // Mode and modem are packed into the callback's pointer argument, which avoids allocating a
    // context. The mode must fit in 16 bits or it would spill into the modem number.
    void* data = reinterpret_cast<void*>(static_cast<uintptr_t>(mode) | static_cast<uintptr_t>(modem) << 16);
    // resp must outlive this function because the answer is written to it later; a stack buffer
    // would not do. A zero return means the request was queued, not that the modem has changed
    // mode.
    int rc = qmi_client_send_msg_async(h, QMI_DMS_SET_OPERATING_MODE_REQ_V01, req, sizeof *req, resp, sizeof *resp,
                                       modrelay_dms_set_oprt_mode_async_cb, data, nullptr);
    *sent = true;
    // When the send is refused the callback will not run, so the response buffer has to be freed
    // here. After an accepted send, freeing it here would leave the callback with a dangling
    // pointer.
    if (rc != QMI_NO_ERR)
        modrelay_free(reinterpret_cast<void**>(&resp));
    // The request, unlike the response, is not needed once the send call has returned, so it is
    // freed on both outcomes.
    modrelay_free(reinterpret_cast<void**>(&req));
    return rc;
}

// DMS 0x2E, synchronous. The cached mode follows only a successful answer.
int force_mode_sync(int modem, int mode, int skip_a, int skip_b, int timeout_ms)
{
    // The same skip rule as in force_mode applies: a modem already in the wanted mode, or in FTM,
    // is not contacted and the result is 0.
    int m = cached_mode(modem);
    if (m == skip_a || m == skip_b)
        return 0;
    qmi_client_type h = ziv(modem, 2);
    if (!h)
        return -1;
    auto* req = alloc<dms_set_operating_mode_req_msg_v01>();
    auto* resp = alloc<dms_set_operating_mode_resp_msg_v01>();
    int rc = -1;
    if (req && resp) {
        req->operating_mode = static_cast<uint32_t>(mode);
        rc = qmi_client_send_msg_sync(h, QMI_DMS_SET_OPERATING_MODE_REQ_V01, req, sizeof *req, resp, sizeof *resp,
                                      static_cast<unsigned>(timeout_ms));
        if (rc == QMI_NO_ERR && modrelay_resp_success(resp->resp)) {
            // The mutex is taken only after the blocking call has returned, so other cache users
            // are not held up for as long as timeout_ms.
            pthread_mutex_lock(&info.cache_mutex);
            info.cache[modem].dms_oprt_mode.operating_mode = static_cast<uint32_t>(mode);
            pthread_mutex_unlock(&info.cache_mutex);
            if (mode == 1)
                MR_INFO("ZIV: %s(%d) to LPM\n", modrelay_modem_name(modem), modem);
            else
                MR_INFO("ZIV: %s(%d) to Online\n", modrelay_modem_name(modem), modem);
        } else if (rc == QMI_NO_ERR) {
            MR_ERR("ZIV: %s(%d) failed to set oprt mode = %s(%d), rc = %d, ext = %d\n", modrelay_modem_name(modem),
                   modem, modrelay_oprt_mode_name(mode), mode, static_cast<int>(resp->resp.result),
                   static_cast<int>(resp->resp.error));
        } else if (mode == 1) {
            MR_ERR("ZIV: %s(%d) failed to LPM, rc=%d\n", modrelay_modem_name(modem), modem, rc);
        } else {
            MR_ERR("ZIV: %s(%d) failed to Online, rc=%d\n", modrelay_modem_name(modem), modem, rc);
        }
    }
    modrelay_free(reinterpret_cast<void**>(&req));
    modrelay_free(reinterpret_cast<void**>(&resp));
    return rc;
}

} // namespace

void modrelay_nas_set_sys_sel_pref_async_cb(qmi_client_type, unsigned int, void* resp, unsigned int, void* data,
                                            qmi_client_error_type rc)
{
    // Layout is modem in the bits from 16 up and the requested mode mask in the low 16 bits, so
    // 0x1001C means modem 1 with mask 0x1C.
    uintptr_t u = reinterpret_cast<uintptr_t>(data);
    int modem = static_cast<int>(u >> 16);
    unsigned mask = static_cast<unsigned>(u & 0xffff);
    auto* r = static_cast<nas_set_system_selection_preference_resp_msg_v01*>(resp);
    if (rc == QMI_NO_ERR && modrelay_resp_success(r->resp))
        MR_INFO("ZIV: %s(%d) success to set mode pref 0x%x per SVLTE mode pref\n", modrelay_modem_name(modem), modem,
                mask);
    else
        MR_ERR("ZIV: %s(%d) failed to set mode pref 0x%x to match SVLTE mode pref, rc=%d\n", modrelay_modem_name(modem),
               modem, mask, rc);
    modrelay_free(&resp);
}

const char* modrelay_oprt_mode_name(int mode)
{
    // The position in this array is the operating mode number, so the order must not change. A new
    // name also requires raising the bound of 6 in the next line; values outside 0 to 5 give
    // "Unknown".
    static const char* const names[] = {"Online", "LPM", "FTM", "Offline", "Resetting", "Power off"};
    return mode >= 0 && mode < 6 ? names[mode] : "Unknown";
}

// Result 0 is plain success. Result 1 is a failure except when the error is 26, which is accepted
// as success too; result 1 with error 3, for example, is still a failure.
bool modrelay_resp_success(const qmi_response_type_v01& r) { return r.result == 0 || (r.result == 1 && r.error == 26); }

int modrelay_setup_internal_qmi_handle()
{
    // With a single modem nothing is registered and 0 is returned, so the handle table stays as it
    // was and the setup counts as successful.
    if (!modrelay_is_dual_modem())
        return 0;
    MR_INFO("%s\n", "Setup QMI handles for modrelay Internal");
    int rc = 0;
    for (int svc = 1; svc < MODRELAY_MAX_SRVC; ++svc) {
        const modrelay_svc_cfg_cell& c = modrelay_svc_cfg.t[modrelay_cfg][svc];
        for (int modem = 0; modem < 2; ++modem) {
            // The configuration table decides for each service which modem gets a client; a pair
            // that is switched off is skipped without affecting rc.
            if (!(modem == MODRELAY_LOCAL ? c.internal_local : c.internal_remote))
                continue;
            int conn_id = qmi_linux_get_conn_id_by_name(port_of(modem));
            // The cookie tells the shared indication callback where a message came from:
            // connection id in bits 0 to 7, service from bit 16, modem from bit 28. Connection 3,
            // service 2, modem 1 gives 0x10020003. The id is masked to 8 bits so it cannot run
            // into the service field.
            uintptr_t cookie = static_cast<uintptr_t>(conn_id & 0xff) | static_cast<uintptr_t>(svc) << 16 |
                               static_cast<uintptr_t>(modem) << 28;
            modrelay_internal_handle_type& h = info.internal_handle[modem][svc];
            rc = qmi_client_init(port_of(modem), modrelay_svc_obj[svc], modrelay_srvc_unsol_ind_cb,
                                 reinterpret_cast<void*>(cookie), &h.handle);
            if (rc != QMI_NO_ERR) {
                MR_ERR("ZIV: failed to register QMI %s(%d) on %s(%d)\n", modrelay_srvc_name(svc), svc,
                       modrelay_modem_name(modem), modem);
                // A failed init may have left something in the output handle, so it is cleared.
                // The valid flag is not set on this path, which keeps ziv from returning the
                // entry.
                h.handle = nullptr;
                break; // no remote handle without the local one
            }
            MR_INFO("ZIV: registered QMI %s(%d) on %s(%d)\n", modrelay_srvc_name(svc), svc,
                    modrelay_modem_name(modem), modem);
            h.valid = 1;
        }
    }
    return rc;
}

int modrelay_release_internal_qmi_handle()
{
    MR_INFO("%s\n", "Release QMI handles for modrelay Internal");
    int rc = 0;
    for (int svc = 1; svc < MODRELAY_MAX_SRVC; ++svc)
        for (int modem = 0; modem < 2; ++modem) {
            modrelay_internal_handle_type& h = info.internal_handle[modem][svc];
            // Entries that were never registered, or were already released, are skipped, so a
            // repeated call releases nothing twice.
            if (!h.valid)
                continue;
            rc = qmi_client_release(h.handle);
            // The entry is cleared whatever the release returned, so a client whose release failed
            // is not used or released again.
            h.valid = 0;
            h.handle = nullptr;
            if (rc == QMI_NO_ERR)
                MR_INFO("ZIV: de-registered QMI %s(%d) on %s(%d)\n", modrelay_srvc_name(svc), svc,
                        modrelay_modem_name(modem), modem);
            else
                MR_ERR("ZIV: failed to de-register QMI %s(%d) on %s(%d)\n", modrelay_srvc_name(svc), svc,
                       modrelay_modem_name(modem), modem);
        }
    return rc;
}

// First asks NAS for change indications, then reads the current preference. In this order a change
// made after the read is still reported, where the reverse order would leave a gap. The
// registration answer is handled by its callback and is not awaited here.
int modrelay_sync_sys_sel_pref(int modem)
{
    qmi_client_type h = ziv(modem, 3);
    if (!h)
        return -1;
    auto* reg = alloc<nas_indication_register_req_msg_v01>();
    auto* reg_resp = alloc<nas_indication_register_resp_msg_v01>();
    if (!reg || !reg_resp) {
        modrelay_free(reinterpret_cast<void**>(&reg));
        modrelay_free(reinterpret_cast<void**>(&reg_resp));
        return -1;
    }
    reg->reg_sys_sel_pref_valid = 1;
    reg->reg_sys_sel_pref = 1;
    // A set valid flag with a value of 0 explicitly switches serving system indications off;
    // clearing the flag would leave the field out of the message.
    reg->req_serving_system_valid = 1;
    reg->req_serving_system = 0;
    // Both SGLTE configurations: their machine follows the system info.
    if (modrelay_is_sglte()) {
        reg->sys_info_valid = 1;
        reg->sys_info = 1;
    }
    int rc = qmi_client_send_msg_async(h, QMI_NAS_INDICATION_REGISTER_REQ_V01, reg, sizeof *reg, reg_resp,
                                       sizeof *reg_resp, modrelay_nas_ind_reg_async_cb,
                                       reinterpret_cast<void*>(static_cast<intptr_t>(modem)), nullptr);
    modrelay_free(reinterpret_cast<void**>(&reg));
    if (rc != QMI_NO_ERR) {
        // No callback follows a refused send, so the response buffer still belongs to this
        // function.
        modrelay_free(reinterpret_cast<void**>(&reg_resp));
        MR_ERR("ZIV: %s(%d) failed to enable QMI NAS to report mode pref change, rc=%d\n", modrelay_modem_name(modem),
               modem, rc);
        return rc;
    }
    auto* resp = alloc<nas_get_system_selection_preference_resp_msg_v01>();
    if (!resp)
        return -1;
    rc = qmi_client_send_msg_sync(h, QMI_NAS_GET_SYSTEM_SELECTION_PREFERENCE_REQ_V01, nullptr, 0, resp, sizeof *resp,
                                  MODRELAY_SYNC_TIMEOUT_MS);
    if (rc == QMI_NO_ERR && modrelay_resp_success(resp->resp)) {
        // The whole response is copied into the cache, so the heap buffer can be freed afterwards.
        // The lock covers just the copy, not the blocking query above.
        pthread_mutex_lock(&info.cache_mutex);
        info.cache[modem].nas_sys_sel_pref = *resp;
        pthread_mutex_unlock(&info.cache_mutex);
        MR_INFO("ZIV: %s(%d) mode pref = 0x%x\n", modrelay_modem_name(modem), modem, resp->pref.mode_pref);
    } else {
        // The transport worked but the modem refused, so rc is still 0. Taking the response's
        // result instead makes the refusal visible to the caller.
        if (rc == QMI_NO_ERR)
            rc = static_cast<int>(resp->resp.result);
        MR_ERR("ZIV: %s(%d) failed to query QMI NAS for mode pref, rc=%d\n", modrelay_modem_name(modem), modem, rc);
    }
    modrelay_free(reinterpret_cast<void**>(&resp));
    return rc;
}

// Rebuilds the mask from the cached capabilities of both modems, so interfaces 4 and 5 on one and
// 8 on the other give 0x04 | 0x08 | 0x10 = 0x1C. Interfaces missing from the table add nothing. It
// reads the cache without locking, so the caller must hold cache_mutex.
uint32_t modrelay_ue_mode_mask()
{
    // Radio interface -> mode bit.
    static const struct {
        uint32_t radio_if, bit;
    } k_bits[] = {{1, 0x01}, {2, 0x02}, {4, 0x04}, {5, 0x08}, {8, 0x10}, {9, 0x20}};
    uint32_t mask = 0;
    for (const auto& c : info.cache) {
        const dms_device_capabilities_type_v01& d = c.dms_caps.device_capabilities;
        // The length comes from the modem's answer, so it is capped at the array size to keep the
        // loop within radio_if_list.
        uint32_t n = d.radio_if_list_len < QMI_DMS_RADIO_IF_LIST_MAX_V01 ? d.radio_if_list_len
                                                                         : QMI_DMS_RADIO_IF_LIST_MAX_V01;
        for (uint32_t i = 0; i < n; ++i)
            for (const auto& b : k_bits)
                if (d.radio_if_list[i] == b.radio_if)
                    mask |= b.bit;
    }
    return mask;
}

// Works in three steps on one DMS client: subscribe to operating mode changes, read the
// capabilities, then read the mode and recompute the combined mode. A failure in an earlier step
// ends the function before the later ones run.
int modrelay_sync_cap_and_oprt_mode(int modem)
{
    qmi_client_type h = ziv(modem, 2);
    if (!h)
        return -1;
    // Records combined mode 5, "Power off", and passes the error through, so each failing step can
    // clean up and return in one statement. It takes cache_mutex, so it must be called with the
    // mutex free.
    auto fail = [](int rc) {
        pthread_mutex_lock(&info.cache_mutex);
        info.oprt_mode = 5;
        pthread_mutex_unlock(&info.cache_mutex);
        return rc;
    };
    auto* evt = alloc<dms_set_event_report_req_msg_v01>();
    auto* evt_resp = alloc<dms_set_event_report_resp_msg_v01>();
    if (!evt || !evt_resp) {
        modrelay_free(reinterpret_cast<void**>(&evt));
        modrelay_free(reinterpret_cast<void**>(&evt_resp));
        return fail(-1);
    }
    evt->report_oprt_mode_state_valid = 1;
    evt->report_oprt_mode_state = 1;
    int rc = qmi_client_send_msg_async(h, QMI_DMS_SET_EVENT_REPORT_REQ_V01, evt, sizeof *evt, evt_resp,
                                       sizeof *evt_resp, modrelay_dms_set_evt_rpt_async_cb,
                                       reinterpret_cast<void*>(static_cast<intptr_t>(modem)), nullptr);
    modrelay_free(reinterpret_cast<void**>(&evt));
    if (rc != QMI_NO_ERR) {
        modrelay_free(reinterpret_cast<void**>(&evt_resp));
        MR_ERR("ZIV: %s(%d) failed to enable QMI DMS to report oprt mode change, rc=%d\n", modrelay_modem_name(modem),
               modem, rc);
        return fail(rc);
    }

    auto* cap = alloc<dms_get_device_cap_resp_msg_v01>();
    if (!cap)
        return fail(-1);
    rc = qmi_client_send_msg_sync(h, QMI_DMS_GET_DEVICE_CAP_REQ_V01, nullptr, 0, cap, sizeof *cap,
                                  MODRELAY_SYNC_TIMEOUT_MS);
    if (rc != QMI_NO_ERR || !modrelay_resp_success(cap->resp)) {
        // Replaces the successful transport code with the modem's result, so that fail does not
        // hand back 0.
        if (rc == QMI_NO_ERR)
            rc = static_cast<int>(cap->resp.result);
        MR_ERR("ZIV: %s(%d) failed to query QMI DMS for device capability, rc=%d\n", modrelay_modem_name(modem), modem,
               rc);
        modrelay_free(reinterpret_cast<void**>(&cap));
        return fail(rc);
    }
    pthread_mutex_lock(&info.cache_mutex);
    info.cache[modem].dms_caps = *cap;
    // The mask is rebuilt under the same lock as the capability copy, so readers who lock never
    // see new capabilities with an old mask. The local copy lets the log line run after unlocking.
    info.ue_mode_mask = modrelay_ue_mode_mask();
    uint32_t mask = info.ue_mode_mask;
    pthread_mutex_unlock(&info.cache_mutex);
    modrelay_free(reinterpret_cast<void**>(&cap));
    MR_INFO("ZIV: SVLTE Radio IF = 0x%x\n", mask);

    auto* om = alloc<dms_get_operating_mode_resp_msg_v01>();
    if (!om)
        return fail(-1);
    rc = qmi_client_send_msg_sync(h, QMI_DMS_GET_OPERATING_MODE_REQ_V01, nullptr, 0, om, sizeof *om,
                                  MODRELAY_SYNC_TIMEOUT_MS);
    if (rc == QMI_NO_ERR && modrelay_resp_success(om->resp)) {
        pthread_mutex_lock(&info.cache_mutex);
        info.cache[modem].dms_oprt_mode = *om;
        int mode = static_cast<int>(om->operating_mode);
        MR_INFO("ZIV: %s(%d) oprt mode = %s(%d)\n", modrelay_modem_name(modem), modem, modrelay_oprt_mode_name(mode),
                mode);
        // These helpers read the cache and write the combined mode without locking, which is why
        // they are called before the unlock. They use both modems' cached modes although only this
        // one was just refreshed.
        if (modrelay_is_sglte())
            modrelay_get_cache_sglte_operating_mode();
        else
            modrelay_get_cache_svlte_operating_mode();
        pthread_mutex_unlock(&info.cache_mutex);
    } else {
        if (rc == QMI_NO_ERR)
            rc = static_cast<int>(om->resp.result);
        MR_ERR("ZIV: %s(%d) failed to query QMI DMS for oprt mode, rc=%d\n", modrelay_modem_name(modem), modem, rc);
    }
    modrelay_free(reinterpret_cast<void**>(&om));
    return rc;
}

int modrelay_force_lpm(int modem)
{
    // force_mode sets this on every path, and it tells a skipped or unsendable request from one
    // that reached the QMI call. The success message below therefore means that the request was
    // accepted, not that the modem has switched.
    bool sent;
    int rc = force_mode(modem, 1, 1, 2, &sent);
    if (sent && rc == QMI_NO_ERR)
        MR_INFO("ZIV: %s(%d) to LPM\n", modrelay_modem_name(modem), modem);
    else if (sent)
        MR_ERR("ZIV: %s(%d) failed to LPM, rc=%d\n", modrelay_modem_name(modem), modem, rc);
    return rc;
}

int modrelay_force_online(int modem)
{
    bool sent;
    int rc = force_mode(modem, 0, 0, 2, &sent);
    if (sent && rc == QMI_NO_ERR)
        MR_INFO("ZIV: %s(%d) to Online\n", modrelay_modem_name(modem), modem);
    else if (sent)
        MR_ERR("ZIV: %s(%d) failed to Online, rc=%d\n", modrelay_modem_name(modem), modem, rc);
    return rc;
}
int modrelay_force_lpm_sync(int modem, int timeout_ms) { return force_mode_sync(modem, 1, 1, 2, timeout_ms); }

int modrelay_force_online_sync(int modem)
{
    MR_INFO("%s conn_type: %d. timeout: %d\n", __func__, modem, MODRELAY_OPRT_TIMEOUT_MS);
    return force_mode_sync(modem, 0, 0, 2, MODRELAY_OPRT_TIMEOUT_MS);
}

int modrelay_force_sys_sel_pref_sync(int modem, nas_set_system_selection_preference_req_msg_v01* req,
                                     nas_set_system_selection_preference_resp_msg_v01* resp, int timeout_ms)
{
    // The buffers belong to the caller and are neither allocated nor freed here.
    if (!req || !resp) {
        MR_ERR("%s: Invalid parameters passed: %8.8x %8.8x", __func__,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(req)),
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(resp)));
        return -1;
    }
    qmi_client_type h = ziv(modem, 3);
    if (!h)
        return -1;
    // The return value covers the transport alone. Whether the modem accepted the preference is in
    // resp, which the caller has to check, for instance with modrelay_resp_success.
    return qmi_client_send_msg_sync(h, QMI_NAS_SET_SYSTEM_SELECTION_PREFERENCE_REQ_V01, req, sizeof *req, resp,
                                    sizeof *resp, static_cast<unsigned>(timeout_ms));
}

int modrelay_set_sys_sel_pref_per_svlte_mode_pref(int pref, nas_set_system_selection_preference_req_msg_v01* local,
                                                  nas_set_system_selection_preference_req_msg_v01* remote)
{
    // SVLTE preference -> local mask, remote mask (0: no mode preference).
    static const uint16_t k_masks[12][2] = {
        {0x0C, 0}, {0x04, 0},    {0x08, 0},    {0x0C, 0},    {0x01, 0x02}, {0x01, 0},
        {0, 0x02}, {0x0D, 0x02}, {0x01, 0x12}, {0x0C, 0x10}, {0x0D, 0x12}, {0, 0x10},
    };
    if (!local || !remote) {
        MR_ERR("%s\n", "Null NAS Set Sys Sel Pref Req pointer");
        return -1;
    }
    // pref indexes the 12 rows of k_masks directly, so this check must follow the table's size.
    if (pref < 0 || pref > 11) {
        MR_ERR("Invalid mode pref %d\n", pref);
        return -1;
    }
    nas_set_system_selection_preference_req_msg_v01* reqs[2] = {local, remote};
    for (int m = 0; m < 2; ++m) {
        // A zero mask clears the valid flag, so no mode preference is sent to that modem.
        // Preference 9 gives 0x0C locally and 0x10 remotely, while preference 6 leaves the local
        // field invalid and sends 0x02 to the remote. Other fields of the requests are untouched.
        reqs[m]->mode_pref_valid = k_masks[pref][m] != 0;
        reqs[m]->mode_pref = k_masks[pref][m];
    }
    return 0;
}

// Modes 2, 4 and 3 on either modem win, in that order. Otherwise the remote modem counts only if
// it is active for cs or ps (value 1), and the local one is ignored once neither value is 0.
int modrelay_combine_sglte_mode(int l, int r, int cs_active, int ps_active)
{
    if (l == 2 || r == 2)
        return 2;
    if (l == 4 || r == 4)
        return 4;
    if (l == 3 || r == 3)
        return 3;
    bool counts = cs_active == 1 || ps_active == 1;
    bool remote_online = counts && r == 0;
    bool remote_off = counts && r == 5;
    // Neither activity is on the local modem, so l plays no part: with both values 1, l = 0 and r
    // = 1 the result is 1, although the local modem is online.
    if (cs_active != 0 && ps_active != 0)
        return remote_off ? 5 : remote_online ? 0 : 1;
    if (remote_off || l == 5)
        return 5;
    // One online modem is enough here. With cs 1, ps 0, l = 1 and r = 0 the remote modem counts
    // and the result is 0; with both values 0 the same modes give 1, since the remote is ignored.
    if (remote_online || l == 0)
        return 0;
    return 1;
}

// After the special modes 2, 4 and 3, the preference picks whose mode counts. The cases mirror
// k_masks: 6 and 11 have only a remote mask and follow r, while those returning l have only a
// local one.
int modrelay_combine_svlte_mode(int l, int r, int pref, int prev)
{
    if (l == 2 || r == 2)
        return 2;
    if (l == 4 || r == 4)
        return 4;
    if (l == 3 || r == 3)
        return 3;
    switch (pref) {
    case 6:
    case 11:
        return r;
    case 0:
    case 1:
    case 2:
    case 3:
    case 5:
        return l;
    default:
        // Both modems are in use, so the combined mode moves only when they agree. With l = 0, r =
        // 1 and prev = 1 it stays 1 until the remote also reports 0, which hides the transition in
        // between.
        return l == r ? l : prev;
    }
}

// Reads both cached modes without locking, so the caller must hold cache_mutex.
int modrelay_get_cache_sglte_operating_mode()
{
    return modrelay_set_sglte_operating_mode(static_cast<int>(info.cache[0].dms_oprt_mode.operating_mode),
                                             static_cast<int>(info.cache[1].dms_oprt_mode.operating_mode));
}

int modrelay_set_sglte_operating_mode(int l, int r)
{
    MR_INFO("%s: remote cs active? %d. sglte coverage? %d\n", __func__, info.cs_active_modem == 1,
            info.ps_active_modem == 1);
    // Activity values are read from the shared state at this moment, so the combined mode has to
    // be recomputed when they change, not only when a modem's mode does.
    info.oprt_mode = modrelay_combine_sglte_mode(l, r, info.cs_active_modem, info.ps_active_modem);
    MR_INFO("SGLTE mode pref = %s(%d), SGLTE oprt mode = %s(%d)\n", modrelay_mode_pref_name(info.sglte_user_mode_pref),
            info.sglte_user_mode_pref, modrelay_oprt_mode_name(info.oprt_mode), info.oprt_mode);
    return info.oprt_mode;
}

// Has the same locking precondition as the SGLTE variant: the caller holds cache_mutex.
int modrelay_get_cache_svlte_operating_mode()
{
    return modrelay_set_svlte_operating_mode(static_cast<int>(info.cache[0].dms_oprt_mode.operating_mode),
                                             static_cast<int>(info.cache[1].dms_oprt_mode.operating_mode));
}

int modrelay_set_svlte_operating_mode(int l, int r)
{
    // The current combined mode goes in as the previous one, so the result can depend on earlier
    // calls and not just on l, r and the preference.
    info.oprt_mode = modrelay_combine_svlte_mode(l, r, info.svlte_mode_pref, info.oprt_mode);
    MR_INFO("SVLTE mode pref = %s(%d), SVLTE oprt mode = %s(%d)\n", modrelay_mode_pref_name(info.svlte_mode_pref),
            info.svlte_mode_pref, modrelay_oprt_mode_name(info.oprt_mode), info.oprt_mode);
    return info.oprt_mode;
}

int modrelay_save_sglte_user_mode_pref()
{
    // The preference is copied under the lock and the property is written after unlocking, so
    // cache users do not wait for the write. Callers must not hold cache_mutex.
    pthread_mutex_lock(&info.cache_mutex);
    int pref = info.sglte_user_mode_pref;
    pthread_mutex_unlock(&info.cache_mutex);
    bool ok = modrelay_property_set_int("persist.radio.sglte.mode_pref", pref);
    if (ok)
        MR_INFO("Saved SGLTE cfg = %s(%d)\n", modrelay_mode_pref_name(pref), pref);
    else
        MR_ERR("Failed to save SGLTE mode pref %s(%d) to property %s\n", modrelay_mode_pref_name(pref), pref,
               "persist.radio.sglte.mode_pref");
    return ok ? 0 : -1;
}

int modrelay_save_svlte_cfg()
{
    // Same pattern as the SGLTE save: lock, copy, unlock, then write the property.
    pthread_mutex_lock(&info.cache_mutex);
    int pref = info.svlte_mode_pref;
    pthread_mutex_unlock(&info.cache_mutex);
    bool ok = modrelay_property_set_int("persist.radio.svlte_cfg", pref);
    if (ok)
        MR_INFO("ZIV: saved SVLTE cfg = %s(%d)\n", modrelay_mode_pref_name(pref), pref);
    else
        MR_ERR("ZIV: failed to save SVLTE mode pref %s(%d) to property %s\n", modrelay_mode_pref_name(pref), pref,
               "persist.radio.svlte_cfg");
    return ok ? 0 : -1;
}

namespace {

// One row of a translation table from a user supplied mode mask to a preference number.
struct mask_pref {
    uint32_t mask;
    int pref;
};

// Looks the mask up; -1 when it has no preference.
int pref_of(const mask_pref* t, size_t n, uint32_t mask)
{
    // The match must be exact, not by subset: 0x05 finds nothing in either table below even though
    // 0x04 has an entry.
    for (size_t i = 0; i < n; ++i)
        if (t[i].mask == mask)
            return t[i].pref;
    return -1;
}

} // namespace

void modrelay_update_cache_sglte_mode_pref_from_user_data(uint32_t mask)
{
    static const mask_pref k[] = {{0x04, 1}, {0x08, 2}, {0x0C, 0}, {0x10, 11}, {0x1C, 9}, {0x20, 12}};
    MR_INFO("Set SGLTE mode pref from user data 0x%x\n", mask);
    int pref = pref_of(k, sizeof k / sizeof k[0], mask);
    // An unknown mask leaves both the cached preference and the saved property as they were.
    if (pref < 0) {
        MR_ERR("Invalid user data %d to update SGLTE mode pref\n", static_cast<int>(mask));
        return;
    }
    pthread_mutex_lock(&info.cache_mutex);
    info.sglte_user_mode_pref = pref;
    pthread_mutex_unlock(&info.cache_mutex);
    MR_INFO("Set SGLTE mode pref = %s(%d) from user data\n", modrelay_mode_pref_name(pref), pref);
    // The save function takes cache_mutex itself and reads the value back from the cache, so it
    // has to come after both the store and the unlock.
    modrelay_save_sglte_user_mode_pref();
}

void modrelay_update_cache_svlte_mode_pref_from_user_data(uint32_t mask)
{
    // Each mask is the union of the two masks that k_masks gives for the preference: 10 has 0x0D
    // and 0x12, together 0x1F. Preferences 0 and 3 share 0x0C, and the lookup yields 3. Keep both
    // tables in step.
    static const mask_pref k[] = {{0x01, 5}, {0x02, 6}, {0x03, 4},  {0x04, 1},  {0x08, 2}, {0x0C, 3},
                                  {0x0F, 7}, {0x10, 11}, {0x13, 8}, {0x1C, 9}, {0x1F, 10}};
    MR_INFO("Set SVLTE mode pref from user data 0x%x\n", mask);
    int pref = pref_of(k, sizeof k / sizeof k[0], mask);
    if (pref < 0) {
        MR_ERR("Invalid user data %d to update SVLTE mode pref\n", static_cast<int>(mask));
        return;
    }
    pthread_mutex_lock(&info.cache_mutex);
    info.svlte_mode_pref = pref;
    pthread_mutex_unlock(&info.cache_mutex);
    MR_INFO("Set SVLTE mode pref = %s(%d) from user data\n", modrelay_mode_pref_name(pref), pref);
    // Called after unlocking for the same reason as in the SGLTE path; it persists what was just
    // cached.
    modrelay_save_svlte_cfg();
}
