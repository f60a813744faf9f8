// The request path after the framing checks, the arbitration of every
// service and the failure answers.
#include "modrelay/modrelay_arb.h"

#include <cstdlib>
#include <cstring>

#include "modrelay/modrelay_calls.h"
#include "modrelay/modrelay_client.h"
#include "modrelay/modrelay_ziv.h"
#include "qmi/wms_v01.h"

namespace {

modrelay_internal_info_type& info = modrelay_internal_info;

// ---- routes -------------------------------------------------------------------

// Where a table row sends a request.
enum route : uint8_t {
    L,       // the local modem
    R,       // the remote modem
    LR,      // both
    CS,      // the modem CS is on
    CSPS,    // local when CS or PS is local, plus remote when either is remote
    SPECIAL, // the handler decides
};

// Table columns: MSM, SVLTE (1 and 2A), CSFB, SGLTE (and SGLTE2).
int column()
{
    // APQ has no case of its own and shares column 0 with MSM.
    switch (modrelay_cfg) {
    case MODRELAY_CFG_SVLTE1:
    case MODRELAY_CFG_SVLTE2A:
        return 1;
    case MODRELAY_CFG_CSFB:
        return 2;
    case MODRELAY_CFG_SGLTE:
    case MODRELAY_CFG_SGLTE2:
        return 3;
    default:
        return 0;
    }
}

// Both ends of the range are included, and r is indexed by column(). Because row_of takes the
// first match, a row must stand before any wider row that also holds its ids.
struct route_row {
    uint16_t lo, hi; // message ids lo to hi
    route r[4];
};
constexpr uint16_t k_any = 0xFFFF;

// The first row that holds the id; the last row of a table holds every id.
const route_row& row_of(const route_row* rows, size_t n, int msg_id)
{
    // The loop stops one short: the last row is returned untested, so a lookup cannot fail. The
    // table needs at least one row, since n - 1 would wrap for an empty one.
    for (size_t i = 0; i + 1 < n; ++i)
        if (msg_id >= rows[i].lo && msg_id <= rows[i].hi)
            return rows[i];
    return rows[n - 1];
}
#define ROW_OF(t, id) row_of(t, sizeof(t) / sizeof(t[0]), id)

// DMS id 0x2A lies in the row 0x27 to 0x2B and goes to the remote modem under SVLTE. Id 0x25 is in
// no range, so the last row sends it to the local modem there and to the remote one under CSFB.
const route_row k_dms[] = {
    {0x00, 0x01, {L, LR, R, LR}}, {0x20, 0x20, {L, LR, R, LR}}, {0x2D, 0x2D, {L, LR, R, LR}},
    {0x35, 0x36, {L, LR, R, LR}}, {0x45, 0x45, {L, LR, R, LR}}, {0x4B, 0x4B, {L, LR, R, LR}},
    {0x27, 0x2B, {L, R, R, L}},   {0x3C, 0x3C, {L, R, R, L}},   {0x40, 0x44, {L, R, R, L}},
    {0x2E, 0x2E, {L, SPECIAL, R, SPECIAL}},
    {0, k_any, {L, L, R, L}},
};

// SPECIAL here means that route_nas must have a case for the id, since apply adds nothing for it.
const route_row k_nas[] = {
    {0x00, 0x03, {L, LR, R, LR}},
    {0x2D, 0x2D, {L, LR, R, LR}},
    {0x30, 0x31, {L, LR, R, LR}},
    {0x3F, 0x3F, {L, LR, R, LR}},
    {0x42, 0x42, {L, LR, R, LR}},
    {0x4F, 0x50, {L, LR, R, LR}},
    {0x52, 0x52, {L, LR, R, LR}},
    {0x26, 0x26, {L, L, R, L}},
    {0x28, 0x29, {L, L, R, L}},
    {0x3B, 0x3B, {L, L, R, L}},
    {0x32, 0x32, {L, R, R, R}},
    {0x23, 0x23, {L, SPECIAL, R, CSPS}},
    {0x22, 0x22, {L, SPECIAL, R, CSPS}},
    {0x4D, 0x4D, {L, LR, R, SPECIAL}},
    {0x67, 0x67, {L, LR, R, SPECIAL}},
    {0x21, 0x21, {SPECIAL, SPECIAL, SPECIAL, SPECIAL}},
    {0x44, 0x44, {SPECIAL, SPECIAL, SPECIAL, SPECIAL}},
    {0x33, 0x34, {L, SPECIAL, R, SPECIAL}},
    // One local entry in SGLTE as well: a request that changes state runs once.
    {0, k_any, {L, L, R, L}},
};

const route_row k_wms[] = {
    {0x00, 0x01, {L, LR, R, LR}}, {0x32, 0x32, {L, LR, R, LR}}, {0x35, 0x35, {L, LR, R, LR}},
    {0x38, 0x39, {L, LR, R, LR}}, {0x3B, 0x3B, {L, LR, R, LR}}, {0x41, 0x41, {L, LR, R, LR}},
    {0x45, 0x45, {L, LR, R, LR}}, {0x4F, 0x4F, {L, LR, R, LR}},
    {0x3C, 0x3D, {L, L, R, LR}},
    {0x47, 0x47, {L, R, R, LR}},  {0x4D, 0x4D, {L, R, R, LR}},
    {0x21, 0x21, {L, R, R, SPECIAL}}, {0x23, 0x24, {L, R, R, SPECIAL}}, {0x31, 0x31, {L, R, R, SPECIAL}},
    {0x36, 0x36, {L, R, R, SPECIAL}},
    {0x48, 0x48, {L, R, R, CS}},  {0x4A, 0x4A, {L, R, R, CS}},
    {0x20, 0x20, {L, SPECIAL, R, CS}},
    {0x22, 0x22, {L, SPECIAL, SPECIAL, CS}},
    {0x37, 0x37, {L, SPECIAL, R, CS}},
    {0x42, 0x42, {L, SPECIAL, R, L}},
    {0x5C, 0x5C, {L, L, R, SPECIAL}},
    {0, k_any, {L, L, R, CS}},
};

// The state the rules read, taken at once under modrelay_cache_mutex.
struct state {
    // 0 is the local modem and 1 the remote one. They can differ, and then both modems serve the
    // client at once.
    int cs, ps;           // active modems
    int svlte_pref;
    int mode[2];          // cached operating modes
    // Mode 2 on one modem is enough. The SGLTE rules then leave both modems' operating modes
    // alone.
    bool factory;         // either modem in factory test
    uint32_t ue_mask;
    int coverage;
    int calls, emergency;
    int last_req_mode;
    int sglte_pref;
    int wms_reg[2]; // -1 not known
};

// One hold of the lock makes the fields agree with each other. The copy grows old as soon as the
// lock is dropped, so a handler that changes the cache takes the lock again and reads anew what it
// needs.
state read_state()
{
    state s{};
    pthread_mutex_lock(&info.cache_mutex);
    s.cs = info.cs_active_modem;
    s.ps = info.ps_active_modem;
    s.svlte_pref = info.svlte_mode_pref;
    for (int m = 0; m < 2; ++m)
        s.mode[m] = static_cast<int>(info.cache[m].dms_oprt_mode.operating_mode);
    s.factory = s.mode[0] == 2 || s.mode[1] == 2;
    s.ue_mask = info.ue_mode_mask;
    s.calls = info.voice_calls;
    s.emergency = info.emergency_calls;
    s.last_req_mode = info.last_req_oprt_mode;
    s.sglte_pref = info.sglte_user_mode_pref;
    for (int m = 0; m < 2; ++m)
        s.wms_reg[m] = modrelay_wms_reg_cache(m);
    pthread_mutex_unlock(&info.cache_mutex);
    return s;
}

// Everything here is borrowed from the caller. The entries put into r point at req or into sc, so
// both must live until the transaction has copied them.
struct ctx {
    int service;
    int msg_id;
    const void* req;
    uint32_t len;
    modrelay_route* r;
    modrelay_arb_scratch* sc;
};

// Entries on one modem are sent in the order they are added, so a mode change that a later entry
// depends on goes in first. A set holds two entries; a third would be refused and the result is
// not looked at here, so a handler may add at most two a modem.
void add(ctx& c, int modem, int service, int msg_id, const void* req, uint32_t len)
{
    modrelay_add_txn_entry(modem == MODRELAY_LOCAL ? &c.r->local : &c.r->remote, service, msg_id, req, len);
}
void add_req(ctx& c, int modem) { add(c, modem, c.service, c.msg_id, c.req, c.len); }

void apply(ctx& c, route rt, const state& s)
{
    switch (rt) {
    case L:
        add_req(c, MODRELAY_LOCAL);
        break;
    case R:
        add_req(c, MODRELAY_REMOTE);
        break;
    case LR:
        add_req(c, MODRELAY_LOCAL);
        add_req(c, MODRELAY_REMOTE);
        break;
    case CS:
        // Any value other than 1 counts as local.
        MR_INFO("remote modem cs active = %d\n", s.cs == 1);
        add_req(c, s.cs == 1 ? MODRELAY_REMOTE : MODRELAY_LOCAL);
        break;
    case CSPS:
        // The two tests are independent. With CS on 0 and PS on 1 both modems get the request;
        // with both on 1 only the remote one does.
        if (s.cs == 0 || s.ps == 0)
            add_req(c, MODRELAY_LOCAL);
        if (s.cs == 1 || s.ps == 1)
            add_req(c, MODRELAY_REMOTE);
        break;
    case SPECIAL:
        break;
    }
}

const uint8_t* bytes_of(const ctx& c) { return static_cast<const uint8_t*>(c.req); }
// A byte of the request, 0 beyond it.
uint8_t byte_at(const ctx& c, uint32_t ofs) { return c.req && ofs < c.len ? bytes_of(c)[ofs] : 0; }
// Reads 0 when the four bytes do not all lie inside the request, so a short request looks like one
// with its optional fields unset. memcpy avoids an unaligned access.
uint32_t word_at(const ctx& c, uint32_t ofs)
{
    uint32_t v = 0;
    if (c.req && ofs + 4 <= c.len)
        std::memcpy(&v, bytes_of(c) + ofs, 4);
    return v;
}
uint16_t half_at(const ctx& c, uint32_t ofs)
{
    uint16_t v = 0;
    if (c.req && ofs + 2 <= c.len)
        std::memcpy(&v, bytes_of(c) + ofs, 2);
    return v;
}

// The values travel with the transaction to its completion. For scans and PLMN names the user data
// tells where the request went: 0 local, 1 remote, 3 both.
void flags(ctx& c, uint32_t async, uint8_t valid, uint32_t data)
{
    c.r->async_state = async;
    c.r->user_data_valid = valid;
    c.r->user_data = data;
}

// SVLTE preferences: which modems a rule keyed by preference names.
enum pref_route { P_L, P_R, P_LR };
// The remote list is tested first, so it wins over the other. A preference in neither list goes to
// both modems above 11 and to the local one otherwise: with the DMS lists 9 gives both, 0 local
// and 12 both.
pref_route by_pref(int pref, const int* remote, size_t nr, const int* both, size_t nb)
{
    for (size_t i = 0; i < nr; ++i)
        if (remote[i] == pref)
            return P_R;
    for (size_t i = 0; i < nb; ++i)
        if (both[i] == pref)
            return P_LR;
    return pref > 11 ? P_LR : P_L;
}
void add_pref(ctx& c, pref_route p)
{
    if (p != P_R)
        add_req(c, MODRELAY_LOCAL);
    if (p != P_L)
        add_req(c, MODRELAY_REMOTE);
}

// The request is built in the scratch area because the entry keeps a pointer to it. The slot is
// chosen by modem and entry, so two mode requests with different modes do not overwrite each
// other.
dms_set_operating_mode_req_msg_v01* mode_req(ctx& c, int modem, int entry, uint32_t mode)
{
    dms_set_operating_mode_req_msg_v01* m = &c.sc->mode[modem][entry];
    m->operating_mode = mode;
    return m;
}
void add_mode(ctx& c, int modem, int entry, uint32_t mode)
{
    // The service is given as 2 whatever the client asked, which lets a NAS request carry a DMS
    // step of its own.
    add(c, modem, 2, QMI_DMS_SET_OPERATING_MODE_REQ_V01, mode_req(c, modem, entry, mode), 4);
}

void clear_restart()
{
    // Takes back what modrelay_sys_event_rx_hdlr set at a restart. From then on nas_get_sys_sel
    // asks for the operating modes again.
    pthread_mutex_lock(&info.restart_mutex);
    info.restart = 0;
    pthread_mutex_unlock(&info.restart_mutex);
}

void queue_event(int32_t id, const char* name)
{
    modrelay_sglte_sm_queue_event(info.sglte_sm, id, name, 0);
}

// ---- DMS ----------------------------------------------------------------------

void dms_set_oprt_mode(ctx& c, const state& s)
{
    // A request too short to hold a mode cannot be judged here and goes to the local modem
    // unchanged.
    if (!c.req || c.len < 4) {
        add_req(c, MODRELAY_LOCAL);
        return;
    }
    uint32_t mode = word_at(c, 0);
    if (!modrelay_is_sglte()) {
        // Modes 4 and 5 go to both modems whatever the preference is, and leave the restart flag
        // alone.
        if (mode == 4 || mode == 5) {
            add_pref(c, P_LR);
            return;
        }
        if (mode == 0)
            clear_restart();
        static const int remote[] = {6, 11};
        static const int both[] = {4, 7, 8, 9, 10};
        pref_route p = by_pref(s.svlte_pref, remote, 2, both, 5);
        add_pref(c, p);
        // When both modems go online, the remote one waits for the local one. With preference 9
        // and mode 0, both get an entry and the remote one is held.
        if (p == P_LR && mode == 0)
            flags(c, MODRELAY_ASYNC_HOLD_REMOTE, 1, 0);
        return;
    }
    pthread_mutex_lock(&info.cache_mutex);
    // Stored even when nothing is sent below, because a later mode preference request is judged by
    // it. The snapshot s was taken before and keeps the older value.
    info.last_req_oprt_mode = static_cast<int32_t>(mode);
    pthread_mutex_unlock(&info.cache_mutex);
    // Used when no entry is added, as when the serving modems are already online: the client then
    // gets error 26 at once.
    c.r->empty_error = QMI_ERR_NO_EFFECT_V01;
    if (s.factory)
        return;
    // Each mode but online goes to both modems, active or not. The local modem gets the client's
    // request, the remote one a copy holding just the mode.
    if (mode != 0) {
        add_req(c, MODRELAY_LOCAL);
        add(c, MODRELAY_REMOTE, c.service, c.msg_id, mode_req(c, MODRELAY_REMOTE, 0, mode), 4);
        queue_event(SGLTE_SM_EVENT_LPM_REQUEST, "SGLTE_SM_EVENT_LPM_REQUEST");
        flags(c, 0, 1, 1);
        return;
    }
    // Neither CS nor PS is on the local modem, so it should be in low power. With CS and PS on 1
    // and both modems online, the local one gets mode 1 and the remote one nothing.
    bool both_remote = s.cs != 0 && s.ps != 0;
    if (both_remote && s.mode[0] == 0) {
        MR_ERR("%s: Local modem shouldn't be online. Setting lpm.\n", __func__);
        add(c, MODRELAY_LOCAL, c.service, c.msg_id, mode_req(c, MODRELAY_LOCAL, 0, 1), 4);
    } else if (both_remote) {
        // Low power already: nothing for it.
    } else if (s.mode[0] == 0) {
        MR_INFO("%s: Local Modem already online\n", __func__);
    } else {
        add_req(c, MODRELAY_LOCAL);
    }
    // The remote modem is brought online only when it serves CS or PS, and is sent to low power
    // when it is online without serving either. With CS on 0, PS on 1 and both modems in mode 1,
    // each gets an online request.
    if (s.cs == 1 || s.ps == 1) {
        if (s.mode[1] == 0)
            MR_INFO("%s: Remote Modem already online\n", __func__);
        else
            add(c, MODRELAY_REMOTE, c.service, c.msg_id, mode_req(c, MODRELAY_REMOTE, 0, 0), 4);
    } else if (s.mode[1] == 0) {
        MR_ERR("%s: Remote modem shouldn't be online. Setting lpm.\n", __func__);
        add(c, MODRELAY_REMOTE, c.service, c.msg_id, mode_req(c, MODRELAY_REMOTE, 0, 1), 4);
    }
    clear_restart();
    // The hold needs an entry on each side; a remote part held without a local one would have
    // nothing to wait for.
    if (c.r->local.count && c.r->remote.count)
        flags(c, MODRELAY_ASYNC_HOLD_REMOTE, 1, 0);
}

void route_dms(ctx& c, const state& s)
{
    const route_row& row = ROW_OF(k_dms, c.msg_id);
    route rt = row.r[column()];
    if (rt == SPECIAL)
        dms_set_oprt_mode(c, s);
    else
        apply(c, rt, s);
}

// ---- NAS ----------------------------------------------------------------------

// Offsets of the system selection request the rules read.
constexpr uint32_t k_emerg_valid = offsetof(nas_sys_sel_pref_v01, emergency_mode_valid);
// The rules read the request through offsets and the bounded readers, not through a structure
// pointer, so a request that ends early reads as zero instead of past its end.
constexpr uint32_t k_emerg = offsetof(nas_sys_sel_pref_v01, emergency_mode);
constexpr uint32_t k_mode_valid = offsetof(nas_sys_sel_pref_v01, mode_pref_valid);
constexpr uint32_t k_mode = offsetof(nas_sys_sel_pref_v01, mode_pref);
constexpr uint32_t k_net_sel_valid = offsetof(nas_sys_sel_pref_v01, net_sel_pref_valid);
constexpr uint32_t k_net_sel = offsetof(nas_sys_sel_pref_v01, net_sel_pref);
constexpr uint32_t k_gw_acq = offsetof(nas_sys_sel_pref_v01, gw_acq_order_pref);

void nas_get_sys_sel(ctx& c)
{
    pthread_mutex_lock(&info.restart_mutex);
    // The flag is read once and the lock kept over both modems, so the two sets have the same
    // shape: two entries each normally, one each after a restart.
    bool restarted = info.restart != 0;
    for (int m = 0; m < 2; ++m) {
        // Each modem's operating mode first, for the answer's merge.
        if (!restarted)
            add(c, m, 2, QMI_DMS_GET_OPERATING_MODE_REQ_V01, nullptr, 0);
        add_req(c, m);
    }
    pthread_mutex_unlock(&info.restart_mutex);
}

// A 200-byte copy of the request with the mask cut to `keep`.
nas_sys_sel_pref_v01* sys_sel_copy(ctx& c, int modem, uint16_t mask)
{
    // Each modem has its own slot, because the two copies may carry different masks within one
    // transaction.
    nas_sys_sel_pref_v01* p = &c.sc->sys_sel[modem];
    std::memset(p, 0, sizeof *p);
    // A shorter request leaves the rest zero and a longer one is cut. The request must not be
    // NULL; callers have already found a set valid byte in it, which proves that.
    std::memcpy(p, c.req, c.len < sizeof *p ? c.len : sizeof *p);
    p->mode_pref = mask;
    return p;
}

void nas_set_sys_sel_svlte(ctx& c, const state& s)
{
    // The emergency field is looked at first and decides alone: a mode preference in the same
    // request does not change the route.
    if (byte_at(c, k_emerg_valid)) {
        MR_INFO("Request to change emergency mode to 0x%x\n", byte_at(c, k_emerg));
        add_req(c, MODRELAY_LOCAL);
        return;
    }
    if (byte_at(c, k_mode_valid)) {
        uint16_t m = half_at(c, k_mode);
        // At least one asked bit must be supported. Mask 0x10 against a UE mask of 0x0F leaves 0
        // and is refused with 25, while 0x18 passes because of bit 0x08.
        if ((m & s.ue_mask) == 0) {
            MR_ERR("New mode pref 0x%x not supported by UE 0x%x\n", m, s.ue_mask);
            c.r->refused = 25;
            return;
        }
        // The bits of 0x0D belong to the local modem and those of 0x12 to the remote one. Mask
        // 0x0C is local alone, 0x10 remote alone, and 0x1F is split into 0x0D and 0x12.
        bool lo = m & 0x0D, hi = m & 0x12;
        if (lo && !hi) {
            MR_INFO("Request to change local modem's mode pref to 0x%x\n", m);
            // The modem is put online before it gets the preference, and the modem without a share
            // of the mask goes to low power (mode 1).
            add_mode(c, MODRELAY_LOCAL, 0, 0);
            add_req(c, MODRELAY_LOCAL);
            add_mode(c, MODRELAY_REMOTE, 0, 1);
        } else if (hi && !lo) {
            MR_INFO("Request to change remote modem's mode pref to 0x%x\n", m);
            add_mode(c, MODRELAY_LOCAL, 0, 1);
            add_mode(c, MODRELAY_REMOTE, 0, 0);
            add_req(c, MODRELAY_REMOTE);
        } else {
            MR_INFO("Request to change local/remote modems' mode pref to 0x%x\n", m);
            add_mode(c, MODRELAY_LOCAL, 0, 0);
            add(c, MODRELAY_LOCAL, c.service, c.msg_id, sys_sel_copy(c, MODRELAY_LOCAL, m & 0x0D), 200);
            add_mode(c, MODRELAY_REMOTE, 0, 0);
            add(c, MODRELAY_REMOTE, c.service, c.msg_id, sys_sel_copy(c, MODRELAY_REMOTE, m & 0x12), 200);
        }
        // The user data keeps the mask as the client asked it, not the share a modem got.
        flags(c, 0, 1, m);
        return;
    }
    // A request with neither a mode nor a network selection has no preferred modem and goes to
    // both.
    if (!byte_at(c, k_net_sel_valid)) {
        add_pref(c, P_LR);
        return;
    }
    int p = s.svlte_pref;
    // Only a network selection gets here. Preferences 6, 8 and 11 go to the remote modem, those up
    // to 5 and 7 to the local one. For 9 the selection itself decides: value 1 goes to the local
    // modem, others to both.
    if (p == 6 || p == 8 || p == 11)
        add_pref(c, P_R);
    else if (p <= 5 || p == 7)
        add_pref(c, P_L);
    else if (p == 9)
        add_pref(c, word_at(c, k_net_sel) == 1 ? P_L : P_LR);
    else
        add_pref(c, P_LR);
}

// The CS modem a user preference would give.
int cs_modem_for(int p, int coverage)
{
    // Preference 1 moves CS to the remote modem only in test mode; 9 does so in test mode or with
    // coverage. Other preferences keep CS local.
    bool remote = (p == 1 && modrelay_test_mode) || (p == 9 && (modrelay_test_mode || coverage != 0));
    return remote ? MODRELAY_REMOTE : MODRELAY_LOCAL;
}

void nas_set_sys_sel_sglte(ctx& c, const state& s0)
{
    // A copy that can change: the active modems are read again once the new preference has been
    // stored.
    state s = s0;
    MR_INFO("%s: cs_active_modem: %s(%d): ps_active_modem: %s(%d)\n", __func__, modrelay_modem_name(s.cs), s.cs,
            modrelay_modem_name(s.ps), s.ps);
    if (byte_at(c, k_emerg_valid)) {
        MR_INFO("Request to change emergency mode to 0x%x\n", byte_at(c, k_emerg));
        add_req(c, s.cs == 1 ? MODRELAY_LOCAL : MODRELAY_REMOTE);
        return;
    }
    if (!byte_at(c, k_mode_valid)) {
        // A network selection concerns the modems that serve CS or PS; a request with neither
        // field goes to both.
        apply(c, byte_at(c, k_net_sel_valid) ? CSPS : LR, s);
        return;
    }
    uint16_t m = half_at(c, k_mode);
    if ((m & s.ue_mask) == 0) {
        MR_ERR("New mode pref 0x%x not supported by UE 0x%x\n", m, s.ue_mask);
        c.r->refused = 25;
        return;
    }
    flags(c, 0, 1, m);
    // Nothing is sent or stored in this case: the preference in the cache stays as it was and the
    // client gets error 26.
    if (s.last_req_mode == 1) {
        // Low power asked last: the preference waits for online.
        c.r->empty_error = QMI_ERR_NO_EFFECT_V01;
        return;
    }
    nas_sys_sel_pref_v01* local = sys_sel_copy(c, MODRELAY_LOCAL, m);
    nas_sys_sel_pref_v01* remote = sys_sel_copy(c, MODRELAY_REMOTE, m);
    int p = modrelay_nas_mask_to_user_mode_pref(m, word_at(c, k_gw_acq));
    // Coverage, the active CS modem and the call count are compared under one hold of the lock, so
    // they belong to the same moment.
    pthread_mutex_lock(&info.cache_mutex);
    int coverage = modrelay_sglte_coverage();
    MR_INFO("%s ....... user_mode_pref: %d in sglte coverage: %d.\n", __func__, p, coverage);
    // A change that would move CS is refused during a voice call. With preference 9, coverage 1,
    // CS on 0 and one call, cs_modem_for gives 1, which differs from 0, and the answer is error 3.
    if (cs_modem_for(p, coverage) != info.cs_active_modem && info.voice_calls != 0) {
        MR_INFO("%s: Reject mode preference change as it causes CS to move from voice call active modem to the "
                "other. \n",
                __func__);
        pthread_mutex_unlock(&info.cache_mutex);
        c.r->refused = 3;
        return;
    }
    pthread_mutex_unlock(&info.cache_mutex);
    // Runs without cache_mutex and before the new preference is stored, so a failure leaves the
    // cache unchanged. With both sets still empty the client is answered with the internal error.
    if (modrelay_set_sys_sel_pref_per_sglte_mode_pref(p, coverage, 1, local, remote) != 0) {
        c.r->empty_error = QMI_ERR_INTERNAL_V01;
        return;
    }
    pthread_mutex_lock(&info.cache_mutex);
    // The state machine hears only of a change. The comparison therefore has to come before the
    // new value is stored below.
    if (p != info.sglte_user_mode_pref) {
        if (p == 9)
            queue_event(SGLTE_SM_EVENT_SGLTE_MODE, "SGLTE_SM_EVENT_SGLTE_MODE");
        else
            queue_event(SGLTE_SM_EVENT_NON_SGLTE_MODE, "SGLTE_SM_EVENT_NON_SGLTE_MODE");
    }
    // A negative result names no preference and must not replace the stored one.
    if (p >= 0)
        info.sglte_user_mode_pref = p;
    modrelay_update_cs_active_ps_active_sglte();
    // Read back under the same lock, since the update above may have moved CS or PS. The entries
    // below have to follow the new places, not those of the snapshot.
    s.cs = info.cs_active_modem;
    s.ps = info.ps_active_modem;
    MR_INFO("%s: After setting mode: cs_active_modem: %s(%d): ps_active_modem: %s(%d)\n", __func__,
            modrelay_modem_name(s.cs), s.cs, modrelay_modem_name(s.ps), s.ps);
    pthread_mutex_unlock(&info.cache_mutex);
    // A serving modem gets its preference, with an online request in front when it is not online
    // yet; an idle one gets low power. With CS on 1, PS on 0 and modes 0 and 1, the local modem
    // gets the preference alone and the remote one both entries. In factory test no mode request
    // is added.
    if (s.cs == 0 || s.ps == 0) {
        if (!s.factory && s.mode[0] != 0) {
            MR_INFO("%s: Setting local modem to online\n", __func__);
            add_mode(c, MODRELAY_LOCAL, 0, 0);
        }
        add(c, MODRELAY_LOCAL, c.service, c.msg_id, local, 200);
    } else if (!s.factory) {
        MR_INFO("%s: Setting local modem to LPM\n", __func__);
        add_mode(c, MODRELAY_LOCAL, 0, 1);
    }
    if (s.cs == 1 || s.ps == 1) {
        if (!s.factory && s.mode[1] != 0) {
            MR_INFO("%s: Setting remote modem to online\n", __func__);
            add_mode(c, MODRELAY_REMOTE, 0, 0);
        }
        add(c, MODRELAY_REMOTE, c.service, c.msg_id, remote, 200);
    } else if (!s.factory) {
        MR_INFO("%s: Setting remote modem to LPM\n", __func__);
        add_mode(c, MODRELAY_REMOTE, 0, 1);
    }
    MR_INFO("Request to change remote modem's mode pref to 0x%x sglte_user_mode_pref: %d)\n", remote->mode_pref, p);
    c.r->empty_error = QMI_ERR_NO_EFFECT_V01;
}

// Scans and PLMN names outside SGLTE: by configuration and preference.
void nas_scan_plain(ctx& c, const state& s, bool plmn_name)
{
    int ud = 0;
    pref_route p = P_L;
    // Preferences count only under SVLTE2A; CSFB and SVLTE1 use the remote modem, other
    // configurations the local one. Under preference 9 a PLMN name is asked of both modems, but a
    // scan runs on the local one alone.
    switch (modrelay_cfg) {
    case MODRELAY_CFG_CSFB:
    case MODRELAY_CFG_SVLTE1:
        p = P_R;
        break;
    case MODRELAY_CFG_SVLTE2A: {
        int pr = s.svlte_pref;
        if (pr == 6 || pr == 8 || pr == 11)
            p = P_R;
        else if (pr <= 5 || pr == 7)
            p = P_L;
        else if (pr == 9)
            p = plmn_name ? P_LR : P_L;
        else
            p = P_LR;
        break;
    }
    default:
        break;
    }
    // Records the choice for the answer: 0 local, 1 remote, 3 both.
    ud = p == P_L ? 0 : p == P_R ? 1 : 3;
    add_pref(c, p);
    flags(c, 0, 1, static_cast<uint32_t>(ud));
}

void nas_scan_sglte(ctx& c, const state& s)
{
    int rc = 0, ud = 0;
    bool local_got = false;
    for (int m = 0; m < 2; ++m) {
        // Only a modem that CS or PS is on scans. With CS on 0 and PS on 1 both do, and the user
        // data becomes 3.
        bool serves = m == MODRELAY_LOCAL ? (s.cs == 0 || s.ps == 0) : (s.cs == 1 || s.ps == 1);
        if (!serves)
            continue;
        nas_perform_network_scan_req_msg_v01* q = &c.sc->scan[m];
        std::memset(q, 0, sizeof *q);
        if (c.req)
            std::memcpy(q, c.req, c.len < sizeof *q ? c.len : sizeof *q);
        // Refreshes the cached preference that modrelay_scan_rat_mask reads next. The request
        // blocks until it is answered or times out, so no lock may be held here.
        rc = modrelay_sync_sys_sel_pref(m);
        uint32_t mask = rc == 0 ? modrelay_scan_rat_mask(m) : 0;
        // A zero mask leaves the client's own network type in the copy; otherwise the scan is
        // limited to what the modem's mode preference allows.
        if (mask) {
            q->network_type_valid = 1;
            q->network_type = static_cast<uint8_t>(mask);
        }
        add(c, m, c.service, c.msg_id, q, sizeof *q);
        if (m == MODRELAY_LOCAL)
            local_got = true;
        else
            ud = local_got ? 3 : 1;
    }
    // handle looks at the refusal before the sets, so entries already added are dropped and
    // nothing is sent.
    if (rc != 0) {
        c.r->refused = rc;
        return;
    }
    flags(c, 0, 1, static_cast<uint32_t>(ud));
}

// The PLMN name of the remote modem's network goes there.
void nas_plmn_name_sglte(ctx& c)
{
    // The request starts with two 16-bit numbers, the MCC at 0 and the MNC at 2.
    uint16_t mcc = half_at(c, 0), mnc = half_at(c, 2);
    auto same = [&](int modem) {
        modrelay_plmn_entry e{};
        pthread_mutex_lock(&info.cache_mutex);
        bool known = modrelay_sglte_last_known_plmn(modem, &e);
        pthread_mutex_unlock(&info.cache_mutex);
        if (!known)
            return false;
        // The '\xff' of a two-digit MNC becomes a terminator, so '0', '2', '\xff' reads as 2. The
        // comparison is by number, without regard to leading zeros.
        char mnc_text[4] = {e.mnc[0], e.mnc[1], e.mnc[2] == '\xff' ? '\0' : e.mnc[2], '\0'};
        return atoi(e.mcc) == mcc && atoi(mnc_text) == mnc;
    };
    // The local modem wins when both know the network or neither does. With the local modem last
    // on 460/00 and the remote one on 460/02, a request for 460 and 2 goes to the remote modem.
    bool remote = same(MODRELAY_REMOTE) && !same(MODRELAY_LOCAL);
    add_req(c, remote ? MODRELAY_REMOTE : MODRELAY_LOCAL);
    flags(c, 0, 1, remote ? 1 : 0);
}

void route_nas(ctx& c, const state& s)
{
    const route_row& row = ROW_OF(k_nas, c.msg_id);
    route rt = row.r[column()];
    if (rt != SPECIAL) {
        apply(c, rt, s);
        return;
    }
    bool sglte = modrelay_is_sglte();
    // Reached only for ids whose column says SPECIAL, so some cases belong to one configuration:
    // 0x23 and 0x22 to SVLTE, 0x4D and 0x67 to SGLTE.
    switch (c.msg_id) {
    case 0x21:
        if (sglte)
            nas_scan_sglte(c, s);
        else
            nas_scan_plain(c, s, false);
        return;
    case 0x44:
        if (sglte)
            nas_plmn_name_sglte(c);
        else
            nas_scan_plain(c, s, true);
        return;
    case 0x4D:
    case 0x67:
        apply(c, CSPS, s);
        flags(c, 0, 0, 2);
        return;
    case 0x23: {
        int p = s.svlte_pref;
        // Preferences 0 to 3 and 5 use the local modem and the others the remote one; both are
        // never asked together.
        add_pref(c, (p <= 3 || p == 5) ? P_L : P_R);
        return;
    }
    case 0x22:
        if (modrelay_cfg == MODRELAY_CFG_SVLTE1) {
            add_pref(c, P_R);
        } else if (byte_at(c, 4)) {
            add_pref(c, word_at(c, 12) & 0x08 ? P_R : P_L);
        } else {
            static const int remote[] = {6, 8, 11};
            static const int both[] = {9, 10};
            add_pref(c, by_pref(s.svlte_pref, remote, 3, both, 2));
        }
        return;
    case 0x34:
        nas_get_sys_sel(c);
        return;
    case 0x33:
        if (sglte)
            nas_set_sys_sel_sglte(c, s);
        else
            nas_set_sys_sel_svlte(c, s);
        return;
    default:
        add_req(c, MODRELAY_LOCAL);
    }
}

// ---- WMS ----------------------------------------------------------------------

// A request's IMS pair: its valid byte set and its value 1.
bool on_ims(const ctx& c, uint32_t ofs) { return byte_at(c, ofs) && byte_at(c, ofs + 1) == 1; }

void route_wms(ctx& c, const state& s)
{
    const route_row& row = ROW_OF(k_wms, c.msg_id);
    route rt = row.r[column()];
    if (rt != SPECIAL) {
        apply(c, rt, s);
        return;
    }
    bool sglte = modrelay_is_sglte();
    switch (c.msg_id) {
    case QMI_WMS_RAW_SEND_REQ_V01: {
        // on_ims reads the value from the byte right after the valid byte, so the one offset
        // serves for both.
        uint32_t v = offsetof(wms_raw_send_req_msg_v01, sms_on_ims_valid);
        MR_INFO("ims_valid = %u, sms_on_ims =%u\n", byte_at(c, v), byte_at(c, v + 1));
        add_req(c, on_ims(c, v) ? MODRELAY_REMOTE : MODRELAY_LOCAL);
        return;
    }
    case QMI_WMS_SEND_FROM_MEM_STORE_REQ_V01:
        // A first word of 0 goes to the remote modem even without the IMS pair, and so does a
        // request too short to hold that word.
        add_req(c, on_ims(c, offsetof(wms_send_from_mem_store_req_msg_v01, sms_on_ims_valid)) || word_at(c, 0) == 0
                       ? MODRELAY_REMOTE
                       : MODRELAY_LOCAL);
        return;
    case QMI_WMS_SEND_ACK_REQ_V01:
        add_req(c, on_ims(c, offsetof(wms_send_ack_req_msg_v01, sms_on_ims_valid)) ? MODRELAY_REMOTE
                                                                                     : MODRELAY_LOCAL);
        return;
    case QMI_WMS_SEND_MESSAGE_RETRY_REQ_V01:
        add_req(c, on_ims(c, offsetof(wms_send_message_retry_req_msg_v01, sms_on_ims_valid)) ? MODRELAY_REMOTE
                                                                                               : MODRELAY_LOCAL);
        return;
    case QMI_WMS_GET_SERVICE_READY_STATUS_REQ_V01: {
        // Only a value above 0 counts as registered; -1 for not known does not. When neither modem
        // is registered nothing is added, and the client gets the default error for empty sets,
        // 94.
        bool l = s.wms_reg[0] > 0, r = s.wms_reg[1] > 0;
        if (l)
            add_req(c, MODRELAY_LOCAL);
        if (r)
            add_req(c, MODRELAY_REMOTE);
        flags(c, 0, l || r, l && r ? 3 : r ? 1 : 0);
        return;
    }
    default:
        if (sglte)
            add_req(c, s.cs != 0 && (s.ps != 0 || s.emergency != 0) ? MODRELAY_REMOTE : MODRELAY_LOCAL);
        else
            add_req(c, MODRELAY_LOCAL);
    }
}

// ---- Voice, PBM, SAR, IMS -----------------------------------------------------

void route_voice(ctx& c, const state& s)
{
    // The VoIP pair: the setting allows it and the remote modem's WMS
    // transport layer is registered.
    pthread_mutex_lock(&info.voip_mutex);
    // The two fields are read under one hold of voip_mutex. They can send voice requests to the
    // remote modem even while CS is on the local one.
    bool voip = info.voip_enabled != 0 && info.voip_wms_reg != 0;
    pthread_mutex_unlock(&info.voip_mutex);
    if (modrelay_cfg == MODRELAY_CFG_CSFB || voip || (modrelay_is_sglte() && s.cs == 1)) {
        MR_INFO("routing the voice messages to remote modem, voip status = %u\n", voip ? 1u : 0u);
        add_req(c, MODRELAY_REMOTE);
    } else {
        add_req(c, MODRELAY_LOCAL);
    }
}

void route_pbm(ctx& c, const state& s)
{
    switch (column()) {
    case 0:
        add_req(c, MODRELAY_LOCAL);
        return;
    case 1:
    case 2:
        add_req(c, MODRELAY_REMOTE);
        return;
    default:
        // Message 0x0E can go to both modems: with CS on 1 and PS on 0 the remote one gets it here
        // and the local one below. With both on 0 only the local modem is asked.
        if (c.msg_id == 0x0E && (s.cs == 1 || s.ps == 1))
            add_req(c, MODRELAY_REMOTE);
        if (!(s.cs != 0 && s.ps != 0))
            add_req(c, MODRELAY_LOCAL);
    }
}

void route_sar(ctx& c, const state& s)
{
    int col = column();
    if (c.msg_id == 0x01) {
        if (col == 3) {
            add_req(c, MODRELAY_LOCAL);
            // The second copy goes out only while the remote modem is online (mode 0); the local
            // modem gets its own in either case. Ids other than 0x01 and 0x02 add no entry in this
            // function and are answered as not supported.
            if (s.mode[1] == 0)
                add_req(c, MODRELAY_REMOTE);
        } else {
            apply(c, col == 0 ? L : col == 1 ? LR : R, s);
        }
    } else if (c.msg_id == 0x02) {
        apply(c, col == 2 ? R : L, s);
    }
}

// IMS VT and presence: on the modem where the client's own client is open,
// as entries of the services their objects serve.
void route_ims(ctx& c, const state&)
{
    // The rows of services 28 and 29 set only client_remote, under CSFB and SVLTE2A, so there the
    // request goes to the remote modem.
    int modem = modrelay_svc_cfg.t[modrelay_cfg][c.service].client_local ? MODRELAY_LOCAL : MODRELAY_REMOTE;
    add(c, modem, c.service == 28 ? 30 : 31, c.msg_id, c.req, c.len);
}

using route_fn = void (*)(ctx&, const state&);
// Must name the same services as modrelay_srvc_arb. A service missing here leaves both sets empty,
// which ends in a "not supported" answer.
route_fn route_of(int service)
{
    switch (service) {
    case 2:
        return route_dms;
    case 3:
        return route_nas;
    case 5:
        return route_wms;
    case 9:
        return route_voice;
    case 12:
        return route_pbm;
    case 17:
        return route_sar;
    case 28:
    case 29:
        return route_ims;
    default:
        return nullptr;
    }
}

int handle(int service, uint8_t client_id, uint32_t conn_id, uint16_t txn_id, int msg_id, const void* req,
           uint32_t len, uint32_t conn, const char* func)
{
    MR_INFO("%s ....... Msg ID 0x%x\n", func, msg_id);
    modrelay_route r;
    // Not cleared here: each helper fills its own slot before an entry points to it. It stays on
    // this stack frame until the set-up call has copied the requests.
    modrelay_arb_scratch sc;
    modrelay_arb_route(service, msg_id, req, len, &r, &sc);
    // A refusal makes no transaction. A positive value is the error code itself, such as 25; a
    // negative one, such as -1 from a failed synchronous request, is answered as internal error 3.
    if (r.refused) {
        // A refused request is answered with the refusal's code.
        uint32_t code = r.refused > 0 ? static_cast<uint32_t>(r.refused) : QMI_ERR_INTERNAL_V01;
        modrelay_send_failure_response(service, client_id, msg_id, txn_id, code, conn);
        return r.refused;
    }
    return modrelay_setup_and_dispatch_txn(service, client_id, conn_id, msg_id, &r.local, &r.remote, txn_id,
                                           r.async_state, r.user_data_valid, r.user_data, conn, r.empty_error);
}

} // namespace

void modrelay_init_txn_descriptors(modrelay_txn_request_set* local, modrelay_txn_request_set* remote)
{
    // Either pointer may be NULL, and that side is then skipped.
    if (local)
        std::memset(local, 0, sizeof *local);
    if (remote)
        std::memset(remote, 0, sizeof *remote);
}

void modrelay_arb_route(int service, int msg_id, const void* req, uint32_t len, modrelay_route* r,
                        modrelay_arb_scratch* scratch)
{
    std::memset(r, 0, sizeof *r);
    // Stands for each route that adds nothing, unless the handler puts a more fitting error in its
    // place.
    r->empty_error = QMI_ERR_NOT_SUPPORTED_V01;
    modrelay_init_txn_descriptors(&r->local, &r->remote);
    route_fn f = route_of(service);
    if (!f)
        return;
    // A NULL request gets length 0 whatever was passed, so the bounded readers return zeros for
    // it.
    ctx c{service, msg_id, req, req ? len : 0, r, scratch};
    f(c, read_state());
}

// The handlers share one body, and `service` decides the rules. A macro makes them so that
// __func__ expands inside each one and the log shows which was called.
#define ARB_HDLR(name)                                                                                        \
    int name(int service, uint8_t client_id, uint32_t conn_id, uint16_t txn_id, int msg_id, const void* req, \
             uint32_t len, uint32_t conn)                                                                     \
    {                                                                                                         \
        return handle(service, client_id, conn_id, txn_id, msg_id, req, len, conn, __func__);                \
    }
ARB_HDLR(modrelay_dms_srvc_arb_hdlr)
ARB_HDLR(modrelay_nas_srvc_arb_hdlr)
ARB_HDLR(modrelay_wms_srvc_arb_hdlr)
ARB_HDLR(modrelay_voice_srvc_arb_hdlr)
ARB_HDLR(modrelay_pbm_srvc_arb_hdlr)
ARB_HDLR(modrelay_sar_srvc_arb_hdlr)
ARB_HDLR(modrelay_ims_vt_srvc_arb_hdlr)
ARB_HDLR(modrelay_ims_presence_srvc_arb_hdlr)

modrelay_srvc_arb_hdlr modrelay_srvc_arb(int service)
{
    // Gives each service its entry point; the handlers share one signature so that the dispatcher
    // can call any of them alike.
    switch (service) {
    case 2:
        return modrelay_dms_srvc_arb_hdlr;
    case 3:
        return modrelay_nas_srvc_arb_hdlr;
    case 5:
        return modrelay_wms_srvc_arb_hdlr;
    case 9:
        return modrelay_voice_srvc_arb_hdlr;
    case 12:
        return modrelay_pbm_srvc_arb_hdlr;
    case 17:
        return modrelay_sar_srvc_arb_hdlr;
    case 28:
        return modrelay_ims_vt_srvc_arb_hdlr;
    case 29:
        return modrelay_ims_presence_srvc_arb_hdlr;
    default:
        return nullptr;
    }
}

// ---- scans and preferences ----------------------------------------------------

uint32_t modrelay_scan_rat_mask(int modem)
{
    // Checked because the number indexes the cache.
    if (modem < 0 || modem > 1)
        return 0;
    // Taken here, so the caller must not hold it: it is an ordinary mutex, and locking it twice in
    // one thread would hang.
    pthread_mutex_lock(&info.cache_mutex);
    const nas_sys_sel_pref_v01& p = info.cache[modem].nas_sys_sel_pref.pref;
    uint32_t mask = 0;
    // Without a valid preference the result is 0, which nas_scan_sglte takes as no limit of its
    // own.
    if (p.mode_pref_valid) {
        // Turns preference bits into the bits of a scan's network type. A preference of 0x1C gives
        // 1, 2 and 4, so 7; bits not in the table are ignored.
        static const struct {
            uint16_t bit;
            uint32_t rat;
        } k[] = {{0x04, 1}, {0x08, 2}, {0x10, 4}, {0x20, 8}};
        for (const auto& e : k)
            if (p.mode_pref & e.bit)
                mask |= e.rat;
    }
    pthread_mutex_unlock(&info.cache_mutex);
    return mask;
}

// ---- failure answers ----------------------------------------------------------

namespace {

// Both ends are included, so a single id is written twice.
struct id_range {
    uint16_t lo, hi;
};
// The ids of each service that may be given an error answer. DMS 0x2E is listed and gets one; DMS
// 0x25 is not and is only logged.
const id_range k_err_dms[] = {{0x00, 0x01}, {0x20, 0x20}, {0x27, 0x2B}, {0x2D, 0x2E}, {0x35, 0x36},
                              {0x3C, 0x3C}, {0x40, 0x45}, {0x4B, 0x4B}};
const id_range k_err_nas[] = {{0x00, 0x03}, {0x21, 0x23}, {0x26, 0x26}, {0x28, 0x29}, {0x2D, 0x2D}, {0x30, 0x31},
                              {0x33, 0x34}, {0x39, 0x39}, {0x3B, 0x3B}, {0x3F, 0x3F}, {0x42, 0x42}, {0x44, 0x44},
                              {0x4D, 0x4D}, {0x4F, 0x50}, {0x52, 0x52}};
const id_range k_err_wms[] = {{0x00, 0x01}, {0x20, 0x24}, {0x31, 0x32}, {0x35, 0x39}, {0x3B, 0x3E},
                              {0x41, 0x42}, {0x45, 0x45}, {0x47, 0x47}, {0x4D, 0x4F}};
const id_range k_err_voice[] = {{0x20, 0x22}, {0x24, 0x24}, {0x27, 0x2A}, {0x2C, 0x2C}, {0x2F, 0x2F},
                                {0x31, 0x31}, {0x33, 0x3C}, {0x40, 0x41}, {0x43, 0x49}, {0x4B, 0x4D}};
const id_range k_err_pbm[] = {{0x01, 0x08}, {0x0E, 0x12}, {0x1A, 0x1A}};
const id_range k_err_sar[] = {{0x01, 0x02}};
const id_range k_err_ims_vt[] = {{0x02, 0x05}};

struct err_list {
    int service;
    const id_range* r;
    size_t n;
};
// Takes the count from the array itself, so a longer list needs no other change. It works only
// with a real array, not with a pointer.
#define ERR_LIST(s, t) {s, t, sizeof(t) / sizeof(t[0])}
// Service 29 has none.
const err_list k_err_lists[] = {
    ERR_LIST(2, k_err_dms), ERR_LIST(3, k_err_nas), ERR_LIST(5, k_err_wms),     ERR_LIST(9, k_err_voice),
    ERR_LIST(12, k_err_pbm), ERR_LIST(17, k_err_sar), ERR_LIST(28, k_err_ims_vt),
};

} // namespace

bool modrelay_err_resp_listed(int service, int msg_id)
{
    // The first list of the service decides; a service without a list is treated like an unlisted
    // id.
    for (const auto& l : k_err_lists)
        if (l.service == service) {
            for (size_t i = 0; i < l.n; ++i)
                if (msg_id >= l.r[i].lo && msg_id <= l.r[i].hi)
                    return true;
            return false;
        }
    return false;
}

void modrelay_srvc_error_response(int service, uint8_t client_id, uint32_t, int, uint16_t msg_id, uint16_t txn_id,
                                  int error, uint32_t conn)
{
    // Tells a service without a list, which is passed over silently, from an unlisted message,
    // which is logged. Neither is answered.
    bool has_list = false;
    for (const auto& l : k_err_lists)
        has_list = has_list || l.service == service;
    if (!has_list)
        return;
    if (!modrelay_err_resp_listed(service, msg_id)) {
        MR_INFO("received un-handled message-id while sending error response = %lu\n",
                static_cast<unsigned long>(msg_id));
        return;
    }
    // IMS VT answers under the client's own service, coded by its object.
    modrelay_send_failure_response(service, client_id, msg_id, txn_id, static_cast<uint32_t>(error), conn);
}

// ---- the request path -----------------------------------------------------------

void modrelay_srvc_dispatch(const modrelay_client_request* req, uint16_t txn_id, uint16_t msg_id, const uint8_t* tlv,
                            size_t n)
{
    int svc = static_cast<int>(req->service);
    // Used for decoding and error reports alone; the route is chosen later by the arbitration. The
    // service must be a valid index of the table.
    int modem = modrelay_svc_cfg.t[modrelay_cfg][svc].client_local ? MODRELAY_LOCAL : MODRELAY_REMOTE;
    modrelay_client_data rec;
    // A client id answers only on the connection that asked for it.
    if (!modrelay_get_client_info(svc, req->client_id, &rec) || rec.to_be_deleted || rec.conn != req->conn) {
        MR_ERR("Client %d not registered, fail to decode QMI %s(%d), %s(%d), Msg ID 0x%x\n", req->client_id,
               modrelay_srvc_name(svc), svc, modrelay_srvc_name(svc), svc, msg_id);
        // Error 1, malformed message, goes to the connection that sent the request, not to the one
        // the client record names.
        modrelay_srvc_error_response(svc, req->client_id, 0, modem, msg_id, txn_id, 1, req->conn);
        return;
    }
    // Stays NULL with length 0 for a message without TLVs. That is a success, and the handler is
    // called with the NULL request.
    void* s = nullptr;
    uint32_t len = 0;
    if (modrelay_decode_qmi_srvc_message(svc, req->client_id, modem, svc, QMI_IDL_REQUEST, msg_id, tlv,
                                         static_cast<uint32_t>(n), &s, &len) != 0) {
        MR_ERR("Fail to decode QMI %s(%u) Msg ID 0x%x\n", modrelay_srvc_name(svc), svc, msg_id);
        modrelay_srvc_error_response(svc, req->client_id, 0, modem, msg_id, txn_id, 1, req->conn);
        return;
    }
    modrelay_srvc_arb_hdlr h = modrelay_srvc_arb(svc);
    // Called in this thread, and the transaction copies what it needs before the handler returns,
    // so the decoded request can be freed right after.
    if (h)
        h(svc, req->client_id, MODRELAY_CONN_ID, txn_id, msg_id, s, len, req->conn);
    if (s)
        modrelay_free(&s);
}
