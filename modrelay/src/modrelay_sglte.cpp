// The SGLTE controller: CS and PS modems, PLMN and coverage, registration,
// system selection per SGLTE mode, applying a mode, and the modem-control
// table the machine and the controller send through.
#define MODRELAY_SRC "modrelay_sglte"

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "modrelay/modrelay.h"
#include "modrelay/modrelay_sglte.h"
#include "modrelay/modrelay_ziv.h"
#include "os/os.h"

namespace {

modrelay_internal_info_type& info = modrelay_internal_info;

using req_t = nas_set_system_selection_preference_req_msg_v01;
using resp_t = nas_set_system_selection_preference_resp_msg_v01;

const modrelay_modem_ctl k_real = {
    modrelay_force_online,
    modrelay_force_online_sync,
    modrelay_force_lpm_sync,
    modrelay_force_sys_sel_pref_sync,
    modrelay_force_srv_restriction,
    modrelay_force_srv_domain_pref,
    modrelay_get_sys_sel_pref_srv_reg_restriction,
    modrelay_create_timer,
    modrelay_cancel_timer,
};
const modrelay_modem_ctl* g_ctl = &k_real;

const modrelay_modem_ctl& ctl() { return *g_ctl; }

} // namespace

const modrelay_modem_ctl* modrelay_modem_ctl_get() { return g_ctl; }
const modrelay_modem_ctl* modrelay_modem_ctl_real() { return &k_real; }
void modrelay_modem_ctl_attach(const modrelay_modem_ctl* c) { g_ctl = c ? c : &k_real; }

modrelay_sglte_state modrelay_sglte = {{}, -1, 0, nullptr, 0, 0, 0, 0, {-1, -1}, {0, 0}};

void modrelay_sglte_reset_state()
{
    modrelay_sglte_state& s = modrelay_sglte;
    memset(s.plmn, 0, sizeof s.plmn);
    s.coverage = -1;
    s.parked_id = 0;
    s.parked_name = nullptr;
    s.cs_registered = s.cs_roaming = s.ps_registered = s.ps_roaming = 0;
}

// ---- requests -----------------------------------------------------------------

void modrelay_srv_restriction_req(req_t* req, uint32_t restriction, int keep)
{
    memset(req, 0, sizeof *req);
    req->srv_reg_restriction_valid = 1;
    req->srv_reg_restriction = restriction;
    if (keep == 0) {
        req->change_duration_valid = 1;
        req->change_duration = 0;
    }
}

void modrelay_srv_domain_pref_req(req_t* req, uint32_t domain, int keep)
{
    memset(req, 0, sizeof *req);
    req->srv_domain_pref_valid = 1;
    req->srv_domain_pref = domain;
    if (keep == 0) {
        req->change_duration_valid = 1;
        req->change_duration = 0;
    }
}

namespace {

int send_built(int modem, void (*build)(req_t*, uint32_t, int), uint32_t v, int keep, const char* caller)
{
    auto* req = static_cast<req_t*>(modrelay_malloc(sizeof(req_t)));
    auto* resp = static_cast<resp_t*>(modrelay_malloc(sizeof(resp_t)));
    int rc = -1;
    if (!req || !resp) {
        MR_INFO("%s: Allocation failed\n", caller);
    } else {
        build(req, v, keep);
        rc = modrelay_force_sys_sel_pref_sync(modem, req, resp, MODRELAY_SYNC_TIMEOUT_MS);
        if (rc != 0)
            MR_ERR("Error sending request: %d", rc);
    }
    modrelay_free(reinterpret_cast<void**>(&req));
    modrelay_free(reinterpret_cast<void**>(&resp));
    return rc;
}

} // namespace

int modrelay_force_srv_restriction(int modem, uint32_t restriction, int keep)
{
    MR_INFO("%s", __func__);
    return send_built(modem, modrelay_srv_restriction_req, restriction, keep, __func__);
}

int modrelay_force_srv_domain_pref(int modem, uint32_t domain, int keep)
{
    MR_INFO("%s", __func__);
    return send_built(modem, modrelay_srv_domain_pref_req, domain, keep, __func__);
}

int modrelay_get_sys_sel_pref_srv_reg_restriction(int modem, uint32_t* out)
{
    if (!out) {
        MR_INFO("Invalid parameters passed: %8.8x, %8.8x", static_cast<unsigned>(modem), 0u);
        return -1;
    }
    const modrelay_internal_handle_type& h = info.internal_handle[modem][3];
    if (!h.valid || !h.handle) {
        MR_ERR("ZIV: %s(%d) not registered for QMI NAS\n", modrelay_modem_name(modem), modem);
        return -1;
    }
    auto* resp = static_cast<nas_get_system_selection_preference_resp_msg_v01*>(
        modrelay_malloc(sizeof(nas_get_system_selection_preference_resp_msg_v01)));
    if (!resp)
        return -1;
    int rc = qmi_client_send_msg_sync(h.handle, QMI_NAS_GET_SYSTEM_SELECTION_PREFERENCE_REQ_V01, nullptr, 0, resp,
                                      sizeof *resp, MODRELAY_SYNC_TIMEOUT_MS);
    int result = -1;
    if (rc == QMI_NO_ERR && modrelay_resp_success(resp->resp) && resp->pref.srv_reg_restriction_valid) {
        *out = resp->pref.srv_reg_restriction;
        result = 0;
    }
    modrelay_free(reinterpret_cast<void**>(&resp));
    return result;
}

// ---- CS and PS, PLMN and coverage ---------------------------------------------

int modrelay_sglte_choose_cs_ps(int pref, int test_mode, int coverage, int* cs, int* ps)
{
    if (pref == 1 && test_mode) {
        *cs = *ps = MODRELAY_REMOTE;
        return 1;
    }
    if (pref == 9 && (test_mode || coverage != 0)) {
        *cs = MODRELAY_REMOTE;
        *ps = MODRELAY_LOCAL;
        return 1;
    }
    *cs = *ps = MODRELAY_LOCAL;
    return 0;
}

void modrelay_update_cs_active_ps_active_sglte()
{
    MR_INFO("%s ....... sglte_user_mode_pref: %d. in sglte coverage: %d\n", __func__, info.sglte_user_mode_pref,
            modrelay_sglte.coverage);
    int cs, ps;
    int index = modrelay_sglte_choose_cs_ps(info.sglte_user_mode_pref, modrelay_test_mode, modrelay_sglte.coverage,
                                            &cs, &ps);
    info.cs_active_modem = cs;
    info.ps_active_modem = ps;
    modrelay_save_voice_modem_index(index);
}

void modrelay_get_cs_active_ps_active_locked(int* cs, int* ps)
{
    if (!cs || !ps) {
        MR_INFO("%s: invalid arguments", __func__);
        return;
    }
    pthread_mutex_lock(&info.cache_mutex);
    *cs = info.cs_active_modem;
    *ps = info.ps_active_modem;
    pthread_mutex_unlock(&info.cache_mutex);
}

int modrelay_save_voice_modem_index(int index)
{
    if (modrelay_property_set_int("persist.radio.voice.modem.index", index)) {
        MR_INFO("Saved voice modem index = %d\n", index);
        return 0;
    }
    MR_ERR("Failed to save voice modem index %d to property %s\n", index, "persist.radio.voice.modem.index");
    return -1;
}

int modrelay_sglte_plmn_match(const char* mcc, const modrelay_plmn_entry* list, int n)
{
    if (!mcc || mcc[0] == 0)
        return 0;
    // 310 to 316 are one country: any third digit of the list stands for all.
    bool us = mcc[0] == '3' && mcc[1] == '1' && mcc[2] >= '0' && mcc[2] <= '6';
    for (int i = 0; i < n; ++i) {
        const char* e = list[i].mcc;
        if (e[0] != mcc[0] || e[1] != mcc[1])
            continue;
        if (e[2] == mcc[2] || (us && static_cast<unsigned char>(e[2]) >= 0x30))
            return 1;
    }
    return 0;
}

int modrelay_sglte_coverage_of(int test_mode, const modrelay_sglte_plmn plmn[2])
{
    if (test_mode)
        return 1;
    if (!plmn[0].valid && !plmn[1].valid)
        return -1;
    for (int m = 0; m < 2; ++m)
        if (plmn[m].valid && plmn[m].is_sglte)
            return 1;
    return 0;
}

int32_t modrelay_sglte_coverage_event(int coverage, int pref, int voice_calls, int cs, int ps, bool* park)
{
    bool call = voice_calls != 0;
    if (coverage == 1 && pref == 9) {
        // The call is on the local modem, and the event would move CS.
        *park = call && cs == MODRELAY_LOCAL;
        return SGLTE_SM_EVENT_SGLTE_PLMN_SGLTE_MODE;
    }
    *park = call && cs == MODRELAY_REMOTE && ps == MODRELAY_LOCAL;
    return coverage == 1 ? SGLTE_SM_EVENT_SGLTE_PLMN_NON_SGLTE_MODE : SGLTE_SM_EVENT_NON_SGLTE_PLMN;
}

void modrelay_sglte_evaluate_coverage()
{
    modrelay_sglte_state& s = modrelay_sglte;
    s.coverage = modrelay_sglte_coverage_of(modrelay_test_mode, s.plmn);
    if (s.coverage == -1)
        return;
    static const char* const names[] = {"SGLTE_SM_EVENT_SGLTE_PLMN_SGLTE_MODE",
                                        "SGLTE_SM_EVENT_SGLTE_PLMN_NON_SGLTE_MODE", "SGLTE_SM_EVENT_NON_SGLTE_PLMN"};
    bool park = false;
    int32_t ev = modrelay_sglte_coverage_event(s.coverage, info.sglte_user_mode_pref, info.voice_calls,
                                               info.cs_active_modem, info.ps_active_modem, &park);
    const char* name = names[ev - SGLTE_SM_EVENT_SGLTE_PLMN_SGLTE_MODE];
    if (park) {
        s.parked_id = ev;
        s.parked_name = name;
        return;
    }
    modrelay_sglte_sm_queue_event(info.sglte_sm, ev, name, 0);
}

int modrelay_sglte_coverage() { return modrelay_sglte.coverage; }

bool modrelay_sglte_last_known_plmn(int modem, modrelay_plmn_entry* out)
{
    const modrelay_sglte_plmn& p = modrelay_sglte.plmn[modem];
    if (p.mcc[0] == 0)
        return false;
    memcpy(out->mcc, p.mcc, sizeof out->mcc);
    memcpy(out->mnc, p.mnc, sizeof out->mnc);
    return true;
}

void modrelay_reset_coverage(int modem)
{
    pthread_mutex_lock(&info.cache_mutex);
    modrelay_sglte.plmn[modem].valid = 0;
    modrelay_sglte_evaluate_coverage();
    pthread_mutex_unlock(&info.cache_mutex);
}

void modrelay_sglte_update_last_known_plmn(const modrelay_sglte_sys_info* si, int modem)
{
    MR_INFO("Update last known PLMN ");
    // By rising priority: a later RAT overrides an earlier one.
    static const struct {
        int rat;
        const char* line;
    } k_order[] = {{MODRELAY_RAT_WCDMA, "WCDMA sys_info valid "},
                   {MODRELAY_RAT_TDSCDMA, "TD-SCDMA sys_info valid "},
                   {MODRELAY_RAT_LTE, "LTE sys_info valid "},
                   {MODRELAY_RAT_GSM, "GSM sys_info valid "}};
    const modrelay_sglte_rat_info* src = nullptr;
    for (const auto& o : k_order) {
        const modrelay_sglte_rat_info& r = si->rat[o.rat];
        if (r.sys_info_valid && r.network_id_valid) {
            MR_INFO("%s", o.line);
            src = &r;
        }
    }
    if (!src) {
        bool any = false, none = true;
        for (const auto& r : si->rat)
            if (r.srv_status_valid) {
                any = true;
                none = none && (r.srv_status == 0 || r.srv_status == 4);
            }
        if (any && none)
            modrelay_reset_coverage(modem);
        else
            MR_INFO("No valid PLMN present ");
        return;
    }
    pthread_mutex_lock(&info.cache_mutex);
    modrelay_sglte_plmn& p = modrelay_sglte.plmn[modem];
    memcpy(p.mcc, src->mcc, 3);
    p.mcc[3] = 0;
    memcpy(p.mnc, src->mnc, 3);
    p.mnc[3] = 0;
    int is_sglte = modrelay_sglte_plmn_match(p.mcc, modrelay_sglte_plmn_list, MODRELAY_PLMN_LIST_MAX);
    MR_INFO("is_sglte_plmn: %d mcc: %s mnc:%s \n", is_sglte, p.mcc, p.mnc);
    p.is_sglte = static_cast<uint8_t>(is_sglte);
    p.valid = 1;
    modrelay_sglte_evaluate_coverage();
    char mcc[4], mnc[4];
    memcpy(mcc, p.mcc, 4);
    memcpy(mnc, p.mnc, 4);
    int cov = modrelay_sglte.coverage;
    pthread_mutex_unlock(&info.cache_mutex);
    MR_INFO("Updated SGLTE MCC: %s MNC: %s modem: %d\n", mcc, mnc, modem);
    MR_INFO("Is in SGLTE coverage: %d\n", cov);
}

void modrelay_sglte_update_registration_status(int cs, int ps, int modem, const modrelay_sglte_sys_info* si)
{
    if (cs != modem && ps != modem)
        return;
    static const int k_remote[] = {MODRELAY_RAT_GSM};
    static const int k_local[] = {MODRELAY_RAT_LTE, MODRELAY_RAT_TDSCDMA};
    const int* rats = modem == MODRELAY_REMOTE ? k_remote : k_local;
    int n = modem == MODRELAY_REMOTE ? 1 : 2;
    uint8_t registered = 0, roaming = 0;
    for (int i = 0; i < n; ++i) {
        const modrelay_sglte_rat_info& r = si->rat[rats[i]];
        if (!r.srv_status_valid || r.srv_status != 2)
            continue;
        registered = 1;
        bool home = r.sys_info_valid && r.roam_status_valid && (r.roam_status == 0 || r.roam_status == 64);
        if (!home)
            roaming = 1;
    }
    pthread_mutex_lock(&info.cache_mutex);
    modrelay_sglte_state& s = modrelay_sglte;
    if (ps == modem) {
        s.ps_registered = registered;
        s.ps_roaming = roaming;
    }
    if (cs == modem) {
        s.cs_registered = registered;
        s.cs_roaming = roaming;
    }
    pthread_mutex_unlock(&info.cache_mutex);
    MR_INFO("%s ....... proxy connection type:%d, is cs registered:%d, is ps registered:%d, is cs roaming:%d, is ps "
            "roaming:%d \n",
            __func__, modem, cs == modem ? registered : 0, ps == modem ? registered : 0, cs == modem ? roaming : 0,
            ps == modem ? roaming : 0);
}

// ---- system selection per SGLTE mode ------------------------------------------

namespace {

void set_mode(req_t* r, uint16_t mask)
{
    r->mode_pref_valid = 1;
    r->mode_pref = mask;
}
void set_domain(req_t* r, uint32_t d)
{
    r->srv_domain_pref_valid = 1;
    r->srv_domain_pref = d;
}
void set_restriction(req_t* r, uint32_t v)
{
    r->srv_reg_restriction_valid = 1;
    r->srv_reg_restriction = v;
}
void set_172(req_t* r, uint32_t v)
{
    r->rat_disabled_mask_valid = 1;
    r->rat_disabled_mask = v;
}

// Local: domain 2, unrestricted, member 172 = 1; the remote gets none of them.
void common_set(req_t* l, req_t* r)
{
    set_domain(l, 2);
    set_restriction(l, 0);
    set_172(l, 1);
    r->srv_domain_pref_valid = 0;
    r->srv_reg_restriction_valid = 0;
    r->rat_disabled_mask_valid = 0;
}

// Out of service: the local modem also searches the RATs of the remote one.
void widen(req_t* l, const req_t* r)
{
    l->mode_pref_valid = 1;
    if (r->mode_pref & 0x04)
        l->mode_pref |= 0x04;
    if (l->mode_pref & (0x08 | 0x20))
        l->mode_pref |= 0x08 | 0x20;
}

// The local mask per preference, outside test mode; 0 for none.
struct pref_mask {
    int pref;
    uint16_t sglte_cov, non_sglte_cov; // coverage not 0, coverage 0
};
constexpr pref_mask k_masks[] = {
    {0, 0x24, 0x0C}, {1, 0x04, 0x04}, {2, 0x20, 0x08}, {3, 0x24, 0x0C}, {9, 0, 0x1C}, {12, 0x20, 0},
};

} // namespace

int modrelay_set_sys_sel_pref_per_sglte_mode_pref(int p, int c, int u, req_t* l, req_t* r)
{
    MR_INFO("%s: mode_pref: %d. is_sglte_plmn: %d. is_user_request: %d", __func__, p, c, u);
    if (!l || !r) {
        MR_ERR("%s\n", "Null NAS Set Sys Sel Pref Req pointer");
        return -1;
    }
    int test = modrelay_test_mode;
    r->mode_pref = 0x04;
    r->mode_pref_valid = 0;
    if (p == 9 && (test || c != 0)) {
        set_mode(l, 0x30);
        set_domain(l, 1);
        set_restriction(l, 0);
        set_172(l, 2);
        set_mode(r, 0x04);
        set_domain(r, 0);
        set_restriction(r, 0);
    } else if (test && p == 1) {
        set_mode(r, 0x04);
        set_domain(r, 2);
        set_restriction(r, 0);
        l->mode_pref_valid = 0;
        l->srv_domain_pref_valid = 0;
        l->srv_reg_restriction_valid = 0;
    } else if (p == 11) {
        set_mode(l, 0x10);
        set_domain(l, 2);
        set_restriction(l, 0);
        set_172(l, 2);
    } else {
        uint16_t mask = 0;
        for (const pref_mask& m : k_masks)
            if (m.pref == p)
                mask = c != 0 ? m.sglte_cov : m.non_sglte_cov;
        if (mask == 0) {
            MR_ERR("Invalid mode pref %d\n", p);
            return -1;
        }
        set_mode(l, mask);
        common_set(l, r);
    }
    if (!r->mode_pref_valid)
        r->mode_pref = 0;

    if (u) {
        if (c == -1)
            widen(l, r);
        for (req_t* q : {l, r}) {
            q->srv_domain_pref_valid = 0;
            q->srv_reg_restriction_valid = 0;
            q->change_duration_valid = 0;
        }
    } else {
        static const char* const k_lines[] = {"srv reg restriction is already unrestricted on Local Modem",
                                              "srv reg restriction is already unrestricted on Remote Modem"};
        req_t* reqs[2] = {l, r};
        for (int m = 0; m < 2; ++m) {
            uint32_t now = 1;
            if (ctl().get_srv_reg_restriction(m, &now) == 0 && now == 0 && reqs[m]->srv_reg_restriction_valid &&
                reqs[m]->srv_reg_restriction == 0) {
                reqs[m]->srv_reg_restriction_valid = 0;
                MR_INFO("%s", k_lines[m]);
            }
        }
        if (c == -1 && !test) {
            widen(l, r);
            if (p == 9) {
                set_domain(l, 1);
                set_restriction(r, 2);
                r->change_duration_valid = 1;
                r->change_duration = 0;
                set_domain(r, 0);
            } else {
                set_domain(l, 2);
            }
            set_restriction(l, 2);
            l->change_duration_valid = 1;
            l->change_duration = 0;
        }
    }
    MR_INFO("SGLTE: local mode_pref_valid=%d, mode_pref=0x%x\n", l->mode_pref_valid, l->mode_pref);
    MR_INFO("SGLTE: remote mode_pref_valid=%d, mode_pref=0x%x\n", r->mode_pref_valid, r->mode_pref);
    MR_INFO("SGLTE: local srv_reg_restriction_valid=%d, srv_reg_restriction=%u\n", l->srv_reg_restriction_valid,
            l->srv_reg_restriction);
    MR_INFO("SGLTE: remote srv_reg_restriction_valid=%d, srv_reg_restriction=%u\n", r->srv_reg_restriction_valid,
            r->srv_reg_restriction);
    MR_INFO("SGLTE: local srv_domain_pref_valid=%d, srv_domain_pref=%u\n", l->srv_domain_pref_valid,
            l->srv_domain_pref);
    MR_INFO("SGLTE: remote srv_domain_pref_valid=%d, srv_domain_pref=%u\n", r->srv_domain_pref_valid,
            r->srv_domain_pref);
    return 0;
}

// ---- applying a mode ----------------------------------------------------------

namespace {

struct force_args {
    int32_t cs, ps, pref, sglte_plmn, include_mode_pref, pad;
};
static_assert(sizeof(force_args) == 24);

void do_force(force_args* a)
{
    pthread_mutex_lock(&info.cache_mutex);
    int last_req = info.last_req_oprt_mode;
    int emergency = info.emergency_calls;
    pthread_mutex_unlock(&info.cache_mutex);
    if (last_req == 1)
        return;
    bool local_online = !(a->cs == MODRELAY_REMOTE && a->ps == MODRELAY_REMOTE);
    bool remote_online = a->cs == MODRELAY_REMOTE || a->ps == MODRELAY_REMOTE;
    if (emergency != 0 && a->cs == MODRELAY_REMOTE && local_online) {
        MR_INFO("%s", "Emergency calls are active, do not put Local Modem to Online");
        local_online = false;
    }
    MR_INFO("%s: cs_active = %d,ps_active = %d,user_mode_pref = %d, is_sglte_plmn = %d, local_online = %d, "
            "remote_online = %d is_user_request = %d",
            __func__, a->cs, a->ps, a->pref, a->sglte_plmn, local_online, remote_online, 0);
    req_t* req[2] = {static_cast<req_t*>(modrelay_malloc(sizeof(req_t))),
                     static_cast<req_t*>(modrelay_malloc(sizeof(req_t)))};
    resp_t* resp[2] = {static_cast<resp_t*>(modrelay_malloc(sizeof(resp_t))),
                       static_cast<resp_t*>(modrelay_malloc(sizeof(resp_t)))};
    auto release = [&] {
        for (int m = 0; m < 2; ++m) {
            modrelay_free(reinterpret_cast<void**>(&req[m]));
            modrelay_free(reinterpret_cast<void**>(&resp[m]));
        }
    };
    if (!req[0] || !req[1] || !resp[0] || !resp[1]) {
        MR_ERR("%s: allocation failed\n", __func__);
        release();
        return;
    }
    if (modrelay_set_sys_sel_pref_per_sglte_mode_pref(a->pref, a->sglte_plmn, 0, req[0], req[1]) != 0) {
        MR_ERR("%s: Invalid mode pref %d\n", __func__, a->pref);
        release();
        return;
    }
    if (!a->include_mode_pref)
        req[0]->mode_pref_valid = req[1]->mode_pref_valid = 0;

    const modrelay_modem_ctl& c = ctl();
    constexpr int L = MODRELAY_LOCAL, R = MODRELAY_REMOTE;
    const int T = MODRELAY_SGLTE_SYS_SEL_TIMEOUT_MS;
    if (local_online && remote_online) {
        MR_INFO("%s: Setting local && remote modems online", __func__);
        if (c.force_online_sync(L) != 0)
            MR_ERR("%s: Unable to put local modem online\n", __func__);
        else if (c.force_sys_sel_pref_sync(L, req[L], resp[L], T) != 0)
            MR_ERR("%s: Unable to send sys_sel_pref request to local modem", __func__);
        else if (c.force_online_sync(R) != 0)
            MR_ERR("%s: Unable to put remote modem online\n", __func__);
        else if (c.force_sys_sel_pref_sync(R, req[R], resp[R], T) != 0)
            MR_ERR("%s: Unable to send sys_sel_pref_request to remote modem", __func__);
    } else if (local_online) {
        MR_INFO("%s: Setting local modem online && remote lpm", __func__);
        if (c.force_lpm_sync(R, MODRELAY_OPRT_TIMEOUT_MS) != 0)
            MR_ERR("%s: Unable to put remote modem in lpm\n", __func__);
        else if (c.force_online_sync(L) != 0)
            MR_ERR("%s: Unable to put local modem online\n", __func__);
        else if (c.force_sys_sel_pref_sync(L, req[L], resp[L], T) != 0)
            MR_ERR("%s: Unable to send sys_sel_pref_request to local modem\n", __func__);
    } else {
        MR_INFO("%s: Setting local modem lpm && remote online", __func__);
        if (c.force_lpm_sync(L, MODRELAY_OPRT_TIMEOUT_MS) != 0)
            MR_ERR("%s: Unable to put local modem in lpm\n", __func__);
        else if (c.force_online_sync(R) != 0)
            MR_ERR("%s: Unable to put remote modem online\n", __func__);
        else if (c.force_sys_sel_pref_sync(R, req[R], resp[R], T) != 0)
            MR_ERR("%s: Unable to send sys_sel_pref_request to remote modem\n", __func__);
    }
    release();
}

} // namespace

void modrelay_force_sglte_sys_sel_pref_and_oprt_mode(int cs, int ps, int pref, int sglte_plmn, int include_mode_pref)
{
    MR_INFO("async: %d\n", 0);
    auto* a = static_cast<force_args*>(modrelay_malloc(sizeof(force_args)));
    if (!a) {
        MR_ERR("%s: Unable to allocate memory", __func__);
        return;
    }
    *a = {cs, ps, pref, sglte_plmn, include_mode_pref, 0};
    do_force(a);
    modrelay_free(reinterpret_cast<void**>(&a));
}
