// Response processing: the per-modem caches, the mode preferences the
// answers give, and the consolidated answers; the mask converters.
#define MODRELAY_SRC "modrelay_resp"

#include "modrelay/modrelay_resp.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "modrelay/modrelay_calls.h"
#include "modrelay/modrelay_sglte.h"
#include "modrelay/modrelay_txn.h"
#include "modrelay/modrelay_ziv.h"
#include "qmi/qmi_idl_lib.h"

namespace {

// modrelay_process_response holds info.cache_mutex while a handler from the table runs, so the
// handlers and their helpers use this state without locking. Locking it again inside a handler
// would lock the same mutex twice.
modrelay_internal_info_type& info = modrelay_internal_info;

// What a processing leaves for after info.cache_mutex is released: the
// savers and the user-data updates take it themselves.
struct after {
    bool save_svlte = false;
    bool save_sglte = false;
    bool user_data_pref = false; // the preference from the transaction's user data
};

// Made anew for each answer. What has to last from one modem's answer to the other's lives in own,
// which the caller passes in; a handler builds the consolidated answer from it once in.complete is
// set.
struct ctx {
    const modrelay_resp_in& in;
    modrelay_resp_copies* own;
    modrelay_resp_out* out;
    after post;
};

const char* name_of(int modem) { return modrelay_modem_name(modem); }

// ---- the answer at hand and the transaction's copies ----------------------------

const qmi_response_type_v01* result_of(const ctx& c)
{
    // A buffer too short for the result header counts as no answer, so the result and error are
    // read only from a buffer that holds them. The cast relies on the response structure starting
    // with that header.
    return c.in.resp && c.in.resp_len >= sizeof(qmi_response_type_v01)
               ? static_cast<const qmi_response_type_v01*>(c.in.resp)
               : nullptr;
}

int null_answer(const ctx& c)
{
    MR_ERR("Response is NULL for srvc_id = %d, msg_id = 0x%x\n", c.in.service, c.in.msg_id);
    return -1;
}

int rc_of(const qmi_response_type_v01& r) { return static_cast<int>(r.result); }

// A slot is free while its data is null. The first pass looks for the message among the slots in
// use, so a repeated answer finds its old slot before a free one is taken. With make set, null
// means the modem's slots are all used by other messages. The caller fills a free slot itself.
modrelay_resp_copy* slot_of(modrelay_resp_copies* own, int modem, int service, int msg_id, bool make)
{
    for (auto& s : own->c[modem])
        if (s.data && s.service == static_cast<uint32_t>(service) && s.msg_id == static_cast<uint32_t>(msg_id))
            return &s;
    if (make)
        for (auto& s : own->c[modem])
            if (!s.data)
                return &s;
    return nullptr;
}

// The transaction's copy of a modem's answer to the message, or nullptr.
template <typename T>
const T* own_of(const ctx& c, int modem, int service, int msg_id)
{
    // The length check keeps a copy that is smaller than T from being read as a T.
    const modrelay_resp_copy* s = slot_of(c.own, modem, service, msg_id, false);
    return s && s->len >= sizeof(T) ? static_cast<const T*>(s->data) : nullptr;
}
template <typename T>
const T* own_of(const ctx& c, int modem)
{
    return own_of<T>(c, modem, c.in.service, c.in.msg_id);
}

// A modem the transaction did not ask (or that failed) adds nothing.
template <typename T>
const T& or_empty(const T* p)
{
    // One zeroed object for each T, static so that the returned reference outlives the call. Its
    // valid flags are 0, so fill takes nothing from it, and its masks add no bits when ORed.
    static const T empty{};
    return p ? *p : empty;
}

// The answer into the modem's cache record, cleared first.
template <typename T>
T& store(const ctx& c, T& cache)
{
    // After a short answer the rest of the record is zero, so optional members past its end read
    // as not valid. A longer answer is cut to the record's size, and a null one leaves the whole
    // record zero.
    std::memset(&cache, 0, sizeof cache);
    if (c.in.resp)
        std::memcpy(&cache, c.in.resp, std::min<size_t>(c.in.resp_len, sizeof cache));
    return cache;
}

// The cache record as the transaction's own copy of this modem's answer.
template <typename T>
void keep_own(ctx& c, const T& v)
{
    // When the slots are full or the allocation fails, the copy is dropped without an error code.
    // own_of then finds nothing, and the merge treats this modem as one that added nothing.
    modrelay_resp_copy* s = slot_of(c.own, c.in.modem, c.in.service, c.in.msg_id, true);
    if (!s)
        return;
    // A slot already in use belongs to the same message, so its buffer has the right size and is
    // simply overwritten by the newer answer.
    if (!s->data) {
        s->data = modrelay_malloc(sizeof(T));
        if (!s->data)
            return;
        s->service = static_cast<uint32_t>(c.in.service);
        s->msg_id = static_cast<uint32_t>(c.in.msg_id);
        s->len = sizeof(T);
    }
    std::memcpy(s->data, &v, sizeof v);
}

// The cache record is shared by all transactions and may be overwritten by another one before the
// second modem answers. The merges therefore read the transaction's copy, and the cache serves
// later lookups such as oprt_mode_of.
template <typename T>
T& store_both(ctx& c, T& cache)
{
    T& v = store(c, cache);
    keep_own(c, v);
    return v;
}

// The consolidated answer, allocated for the caller.
template <typename T>
T* merged(ctx& c, const T& from)
{
    // The buffer passes to the caller through out. A handler calls this at most once in a run,
    // since a second call would overwrite the only pointer to the first buffer. On failure out is
    // untouched and the handlers return -1.
    auto* p = static_cast<T*>(modrelay_malloc(sizeof(T)));
    if (!p)
        return nullptr;
    *p = from;
    c.out->merged = p;
    c.out->merged_len = sizeof(T);
    return p;
}

modrelay_modem_cache& cache_of(const ctx& c) { return info.cache[c.in.modem]; }

// A modem's operating mode: this transaction's answer, else its cache.
int oprt_mode_of(const ctx& c, int modem)
{
    // Service 2 and the message are given outright instead of taken from c.in: a NAS transaction
    // asks for the mode while the answer at hand belongs to service 3.
    const auto* own = own_of<dms_get_operating_mode_resp_msg_v01>(c, modem, 2, QMI_DMS_GET_OPERATING_MODE_REQ_V01);
    return static_cast<int>(own ? own->operating_mode : info.cache[modem].dms_oprt_mode.operating_mode);
}

// ---- optional members by offset -------------------------------------------------

// An optional member: its valid flag and its value, as offsets into the
// structure that holds it.
struct member {
    // Offsets let one loop handle members of different types. A member is only meaningful with the
    // structure type it was made from; nothing checks that the pointer passed to has, drop or fill
    // matches.
    uint32_t valid, value, size;
};

uint8_t* bytes(void* s) { return static_cast<uint8_t*>(s); }
const uint8_t* bytes(const void* s) { return static_cast<const uint8_t*>(s); }

bool has(const void* s, const member& f) { return bytes(s)[f.valid] != 0; }
// The value is wiped along with the flag because srv_status reads values without looking at the
// flag. A dropped status therefore logs as 0 and not as the modem's old figure.
void drop(void* s, const member& f)
{
    bytes(s)[f.valid] = 0;
    std::memset(bytes(s) + f.value, 0, f.size);
}
// Takes the member from `from` when `to` lacks it and `from` has it.
void fill(void* to, const void* from, const member& f)
{
    // A value the target already has is kept. The merges start from the local answer, so the local
    // modem wins where both report a member and the remote one only fills the gaps.
    if (has(to, f) || !has(from, f))
        return;
    bytes(to)[f.valid] = 1;
    std::memcpy(bytes(to) + f.value, bytes(from) + f.value, f.size);
}
template <size_t N>
void drop_all(void* s, const member (&fs)[N])
{
    for (const member& f : fs)
        drop(s, f);
}
template <size_t N>
void fill_all(void* to, const void* from, const member (&fs)[N])
{
    for (const member& f : fs)
        fill(to, from, f);
}

// Needs a structure where the flag of member f is called f_valid. A member that breaks this
// pattern fails to compile.
#define MEMBER(S, f) member{offsetof(S, f##_valid), offsetof(S, f), sizeof(S::f)}

// ---- system information ---------------------------------------------------------

using si = nas_sys_info_v01;
// These offsets count from the start of nas_sys_info_v01, not of the response that contains it, so
// they are used with the address of the info member.
const member k_cdma_ss = MEMBER(si, cdma_srv_status_info), k_hdr_ss = MEMBER(si, hdr_srv_status_info),
             k_gsm_ss = MEMBER(si, gsm_srv_status_info), k_wcdma_ss = MEMBER(si, wcdma_srv_status_info),
             k_lte_ss = MEMBER(si, lte_srv_status_info), k_td_ss = MEMBER(si, tdscdma_srv_status_info);
const member k_cdma_si = MEMBER(si, cdma_sys_info), k_hdr_si = MEMBER(si, hdr_sys_info),
             k_gsm_si = MEMBER(si, gsm_sys_info), k_wcdma_si = MEMBER(si, wcdma_sys_info),
             k_lte_si = MEMBER(si, lte_sys_info), k_td_si = MEMBER(si, tdscdma_sys_info);
const member k_cdma_si2 = MEMBER(si, cdma_sys_info2), k_hdr_si2 = MEMBER(si, hdr_sys_info2),
             k_gsm_si2 = MEMBER(si, gsm_sys_info2), k_wcdma_si2 = MEMBER(si, wcdma_sys_info2),
             k_lte_si2 = MEMBER(si, lte_sys_info2);
const member k_gsm_si3 = MEMBER(si, gsm_sys_info3), k_wcdma_si3 = MEMBER(si, wcdma_sys_info3);

// What each modem's copy keeps in SVLTE: the local modem serves CDMA and
// GSM/WCDMA, the remote modem HDR and LTE.
const member k_svlte_local_drop[] = {k_hdr_ss, k_lte_ss, k_hdr_si, k_lte_si, k_hdr_si2, k_lte_si2};
// The CDMA service status is not listed, so it stays in the remote copy. The merge uses it when
// the local answer has none.
const member k_svlte_remote_drop[] = {k_gsm_ss,  k_wcdma_ss,  k_cdma_si,  k_gsm_si,  k_wcdma_si,
                                      k_cdma_si2, k_gsm_si2, k_wcdma_si2, k_gsm_si3, k_wcdma_si3};
const member k_svlte_merge[] = {k_cdma_ss, k_hdr_ss, k_gsm_ss, k_wcdma_ss, k_lte_ss,
                                k_cdma_si, k_hdr_si, k_gsm_si, k_wcdma_si, k_lte_si};
const member k_sglte_merge[] = {k_cdma_ss, k_hdr_ss, k_gsm_ss, k_wcdma_ss, k_td_ss, k_lte_ss,
                                k_cdma_si, k_hdr_si, k_gsm_si, k_wcdma_si, k_td_si, k_lte_si};
// SGLTE: the GSM members follow CS and PS; the others stay with the modem
// that carries both.
const member k_gsm_four[] = {k_gsm_ss, k_gsm_si, k_gsm_si2, k_gsm_si3};
// Together with k_gsm_four this decides the SGLTE split. A member in neither list is dropped from
// neither modem's copy, so a new member that should follow the split has to be added to one of
// them.
const member k_not_gsm[] = {
    k_cdma_ss,  k_hdr_ss,   k_wcdma_ss,  k_lte_ss,  k_cdma_si,  k_hdr_si, k_wcdma_si,
    k_lte_si,   k_cdma_si2, k_hdr_si2,   k_wcdma_si2, k_lte_si2, k_wcdma_si3, k_td_ss,
    k_td_si,    MEMBER(si, srv_reg_restriction), MEMBER(si, lte_reg_domain), MEMBER(si, tdscdma_reg_domain),
};

struct status_line {
    const char* rat;
    member m;
};
const status_line k_svlte_status[] = {
    {"CDMA", k_cdma_ss}, {"HDR", k_hdr_ss}, {"GSM", k_gsm_ss}, {"WCDMA", k_wcdma_ss}, {"LTE", k_lte_ss}};
const status_line k_sglte_status[] = {{"CDMA", k_cdma_ss}, {"HDR", k_hdr_ss},    {"GSM", k_gsm_ss},
                                      {"WCDMA", k_wcdma_ss}, {"TDSCDMA", k_td_ss}, {"LTE", k_lte_ss}};

// The service status is the first word of each status member.
uint32_t srv_status(const si& s, const member& m)
{
    // Copied byte by byte, since the offset arithmetic yields only a byte pointer and the value's
    // type differs from member to member.
    uint32_t v = 0;
    std::memcpy(&v, bytes(&s) + m.value, sizeof v);
    return v;
}

template <size_t N>
void log_status(const char* who, const si& s, const status_line (&k)[N])
{
    for (const status_line& l : k)
        MR_INFO("%s %s srv status %d\n", who, l.rat, static_cast<int>(srv_status(s, l.m)));
}

using sys_info_resp = nas_get_sys_info_resp_msg_v01;

// Steps common to both configurations: a NULL answer clears the modem's
// record; 1 when the answer was stored and the filter is to run.
int sys_info_store(ctx& c, int* rc)
{
    *rc = 0;
    // The zeroed record also goes into the transaction's copy, so an earlier answer from this
    // modem does not reach a merge. Only a null answer that completes the transaction is reported
    // as an error.
    if (!c.in.resp) {
        store_both(c, cache_of(c).nas_sys_info);
        if (c.in.complete)
            *rc = null_answer(c);
        return 0;
    }
    const qmi_response_type_v01* r = result_of(c);
    // A failed answer leaves the cache record and the transaction's copy as they were. One too
    // short to hold a result gives -1.
    if (!r || !modrelay_resp_success(*r)) {
        *rc = r ? rc_of(*r) : -1;
        return 0;
    }
    // Only the cache is written here. The caller first drops the members this modem does not
    // answer for and then makes the transaction's copy, so that the copy holds the filtered
    // record.
    store(c, cache_of(c).nas_sys_info);
    return 1;
}

// Starts from the whole local answer, result header included, and fills in the listed members from
// the remote one. If the local answer has GSM and the remote has GSM and LTE, the result carries
// the local GSM and the remote LTE. Members outside the list come from the local answer alone.
template <size_t NM, size_t NS>
int sys_info_merge(ctx& c, const member (&fields)[NM], const status_line (&lines)[NS])
{
    const sys_info_resp& l = or_empty(own_of<sys_info_resp>(c, MODRELAY_LOCAL));
    const sys_info_resp& r = or_empty(own_of<sys_info_resp>(c, MODRELAY_REMOTE));
    log_status("Local modem", l.info, lines);
    log_status("Remote modem", r.info, lines);
    sys_info_resp* m = merged(c, l);
    if (!m)
        return -1;
    fill_all(&m->info, &r.info, fields);
    log_status("Consolidated", m->info, lines);
    return 0;
}

int sys_info_svlte(ctx& c)
{
    int rc = 0;
    if (sys_info_store(c, &rc)) {
        si& s = cache_of(c).nas_sys_info.info;
        if (c.in.modem == MODRELAY_LOCAL)
            drop_all(&s, k_svlte_local_drop);
        else
            drop_all(&s, k_svlte_remote_drop);
        // Copied after the drop. A copy made earlier would let the merge pick up a member from the
        // modem that is not meant to serve it.
        keep_own(c, cache_of(c).nas_sys_info);
    } else if (rc != 0 || !c.in.resp) {
        // A failed or null answer stops here even when it completes the transaction, so no
        // consolidated answer is built from the other modem's copy alone.
        return rc;
    }
    return c.in.complete ? sys_info_merge(c, k_svlte_merge, k_svlte_status) : 0;
}

// With CS on modem 0 and PS on modem 1, the remote copy loses k_not_gsm but keeps the GSM members
// because ps is 1, while the local copy loses the GSM members but keeps the rest because cs is 0.
// With both on 0 the remote copy loses both lists; with both on 1 the local copy does.
int sys_info_sglte(ctx& c)
{
    int rc = 0;
    if (sys_info_store(c, &rc)) {
        si& s = cache_of(c).nas_sys_info.info;
        int cs = info.cs_active_modem, ps = info.ps_active_modem;
        if (c.in.modem == MODRELAY_REMOTE) {
            // Once either domain is local, the remote modem can hold at most the GSM members, and
            // those only if it still carries the other domain.
            if (cs == 0 || ps == 0) {
                drop_all(&s, k_not_gsm);
                if (cs != 1 && ps != 1)
                    drop_all(&s, k_gsm_four);
            }
        } else {
            // The mirror of the remote case: the two tests are separate here because each list has
            // its own condition. The GSM members go when the remote modem carries either domain,
            // the others when the local modem carries neither.
            if (cs == 1 || ps == 1)
                drop_all(&s, k_gsm_four);
            if (cs != 0 && ps != 0)
                drop_all(&s, k_not_gsm);
        }
        keep_own(c, cache_of(c).nas_sys_info);
    } else if (rc != 0 || !c.in.resp) {
        return rc;
    }
    return c.in.complete ? sys_info_merge(c, k_sglte_merge, k_sglte_status) : 0;
}

// ---- signal, error rate, RF bands --------------------------------------------------

// The answer stored when it succeeded; otherwise its result.
template <typename T>
int store_good(ctx& c, T& cache)
{
    // Zero means the answer is now in both the cache and the transaction's copy; the handlers
    // return at once on anything else. A failure therefore leaves the earlier records alone, and
    // when it comes with the completing answer it also means no merge.
    if (!c.in.resp)
        return null_answer(c);
    const qmi_response_type_v01* r = result_of(c);
    if (!r || !modrelay_resp_success(*r))
        return r ? rc_of(*r) : -1;
    store_both(c, cache);
    return 0;
}

using sig_resp = nas_get_sig_info_resp_msg_v01;
// The one table serves both the log and the merge, so a signal member added here is reported and
// consolidated alike. Unlike the system information tables, its offsets count from the start of
// the response itself.
const status_line k_sig[] = {
    {"CDMA", MEMBER(sig_resp, cdma_sig_info)},  {"HDR", MEMBER(sig_resp, hdr_sig_info)},
    {"GSM", MEMBER(sig_resp, gsm_sig_info)},    {"WCDMA", MEMBER(sig_resp, wcdma_sig_info)},
    {"TDSCDMA", MEMBER(sig_resp, tdscdma_sig_info)}, {"LTE", MEMBER(sig_resp, lte_sig_info)},
};

void log_sig(const char* who, const sig_resp& s)
{
    for (const status_line& l : k_sig)
        if (has(&s, l.m))
            MR_INFO("%s %s sig reported\n", who, l.rat);
}

int sig_info(ctx& c)
{
    if (int rc = store_good(c, cache_of(c).nas_sig_info))
        return rc;
    if (!c.in.complete)
        return 0;
    const sig_resp& l = or_empty(own_of<sig_resp>(c, MODRELAY_LOCAL));
    const sig_resp& r = or_empty(own_of<sig_resp>(c, MODRELAY_REMOTE));
    log_sig("Local modem", l);
    log_sig("Remote modem", r);
    sig_resp* m = merged(c, l);
    if (!m)
        return -1;
    for (const status_line& f : k_sig)
        fill(m, &r, f.m);
    log_sig("Consolidated", *m);
    return 0;
}

using err_resp = nas_get_err_rate_resp_msg_v01;
const member k_err[] = {MEMBER(err_resp, cdma_frame_err_rate), MEMBER(err_resp, hdr_packet_err_rate),
                        MEMBER(err_resp, gsm_bit_err_rate), MEMBER(err_resp, wcdma_block_err_rate),
                        MEMBER(err_resp, tdscdma_block_err_rate)};

int err_rate(ctx& c)
{
    if (int rc = store_good(c, cache_of(c).nas_err_rate))
        return rc;
    if (!c.in.complete)
        return 0;
    // The same rule as for the signal: the local rates stand, and the remote modem supplies those
    // the local one did not report.
    err_resp* m = merged(c, or_empty(own_of<err_resp>(c, MODRELAY_LOCAL)));
    if (!m)
        return -1;
    fill_all(m, &or_empty(own_of<err_resp>(c, MODRELAY_REMOTE)), k_err);
    return 0;
}

using rf_resp = nas_get_rf_band_info_resp_msg_v01;

int rf_band(ctx& c)
{
    if (int rc = store_good(c, cache_of(c).nas_rf_band))
        return rc;
    if (!c.in.complete)
        return 0;
    const rf_resp& r = or_empty(own_of<rf_resp>(c, MODRELAY_REMOTE));
    rf_resp* m = merged(c, or_empty(own_of<rf_resp>(c, MODRELAY_LOCAL)));
    if (!m)
        return -1;
    // Both lengths come from the modems' messages, so they are capped before they index the
    // arrays. Two local bands and three remote ones give five entries, local first; remote entries
    // that no longer fit are left out. Equal bands are not folded together.
    uint32_t n = std::min(m->rf_band_info_list_len, NAS_RF_BAND_INFO_LIST_MAX_V01);
    uint32_t rn = std::min(r.rf_band_info_list_len, NAS_RF_BAND_INFO_LIST_MAX_V01);
    for (uint32_t i = 0; i < rn && n < NAS_RF_BAND_INFO_LIST_MAX_V01; ++i)
        m->rf_band_info_list[n++] = r.rf_band_info_list[i];
    m->rf_band_info_list_len = n;
    return 0;
}

// ---- network scan ------------------------------------------------------------------

using scan_resp = nas_perform_network_scan_resp_msg_v01;
constexpr uint32_t k_scan_max = NAS_3GPP_NETWORK_INFO_LIST_MAX_V01;

// Two scans can be compared network by network only when each brings all three lists; otherwise
// zeros from network_at would take the place of real values in the comparison.
bool all_lists(const scan_resp& s)
{
    return s.nas_3gpp_network_info_valid && s.nas_network_radio_access_technology_valid &&
           s.mnc_includes_pcs_digit_valid;
}

// Entry i of the three lists as one network (zeros where a list is short).
struct network {
    // Equality covers all five fields. The same mcc and mnc seen with another rat, or with another
    // status, is a different network and stays in the result.
    uint16_t mcc, mnc;
    uint8_t status, rat, pcs;
    bool operator==(const network&) const = default;
};
network network_at(const scan_resp& s, uint32_t i)
{
    network n{};
    n.mcc = s.nas_3gpp_network_info[i].mobile_country_code;
    n.mnc = s.nas_3gpp_network_info[i].mobile_network_code;
    n.status = s.nas_3gpp_network_info[i].network_status;
    // The caller keeps i within the network list, but the other two lists have lengths of their
    // own and may end earlier.
    if (i < s.nas_network_radio_access_technology_len)
        n.rat = s.nas_network_radio_access_technology[i].rat;
    if (i < s.mnc_includes_pcs_digit_len)
        n.pcs = s.mnc_includes_pcs_digit[i].pcs_digit;
    return n;
}

// The lengths arrive in the message; capping them keeps the loops and indexes inside the fixed
// arrays.
uint32_t len_of(uint32_t n) { return std::min(n, k_scan_max); }

// The remote lists after the local ones, entry by entry in all three lists
// at once, up to 40 each; SGLTE drops the networks both modems found.
void append_scan(scan_resp* m, const scan_resp& r, bool drop_same)
{
    // Each list has its own write position, since the local lists may differ in length. The
    // lengths in m are stored only after the loop.
    uint32_t ln = len_of(m->nas_3gpp_network_info_len);
    uint32_t lr = len_of(m->nas_network_radio_access_technology_len);
    uint32_t lp = len_of(m->mnc_includes_pcs_digit_len);
    const scan_resp local = *m;
    uint32_t local_n = ln;
    for (uint32_t i = 0; i < len_of(r.nas_3gpp_network_info_len) && ln < k_scan_max; ++i) {
        if (drop_same) {
            network want = network_at(r, i);
            bool same = false;
            // Only the entries the local modem brought are compared, not those appended during the
            // loop, so two equal entries within the remote list both get in.
            for (uint32_t j = 0; j < local_n && !same; ++j)
                same = network_at(local, j) == want;
            if (same)
                continue;
        }
        // A skipped network is skipped in all three lists at once. With three complete local
        // entries and two complete remote ones, the first of them a duplicate, each list ends with
        // four entries and position 3 describes the same network in all of them.
        m->nas_3gpp_network_info[ln++] = r.nas_3gpp_network_info[i];
        if (i < len_of(r.nas_network_radio_access_technology_len) && lr < k_scan_max)
            m->nas_network_radio_access_technology[lr++] = r.nas_network_radio_access_technology[i];
        if (i < len_of(r.mnc_includes_pcs_digit_len) && lp < k_scan_max)
            m->mnc_includes_pcs_digit[lp++] = r.mnc_includes_pcs_digit[i];
    }
    m->nas_3gpp_network_info_len = ln;
    m->nas_network_radio_access_technology_len = lr;
    m->mnc_includes_pcs_digit_len = lp;
}

// The order of the cases matters: a request for one modem comes first, then a failure, then an
// early end, and only two ordinary results are joined. Where both modems meet a case, the local
// answer is the one returned.
int scan_merge(ctx& c)
{
    const scan_resp& l = or_empty(own_of<scan_resp>(c, MODRELAY_LOCAL));
    const scan_resp& r = or_empty(own_of<scan_resp>(c, MODRELAY_REMOTE));
    if (c.in.user_data == 0 || c.in.user_data == 1)
        return merged(c, c.in.user_data == 0 ? l : r) ? 0 : -1;
    // The failing answer is handed out as the message and its result is returned as well, so the
    // caller gets both.
    if (!modrelay_resp_success(l.resp))
        return merged(c, l) ? rc_of(l.resp) : -1;
    if (!modrelay_resp_success(r.resp))
        return merged(c, r) ? rc_of(r.resp) : -1;
    // A scan that ended early (aborted, radio link failure) answers alone.
    if (l.scan_result_valid && l.scan_result != 0)
        return merged(c, l) ? 0 : -1;
    if (r.scan_result_valid && r.scan_result != 0)
        return merged(c, r) ? 0 : -1;
    // With no remote list there is nothing to append, and the local answer stands as it is.
    if (!r.nas_3gpp_network_info_valid)
        return merged(c, l) ? 0 : -1;
    scan_resp* m = merged(c, l);
    if (!m)
        return -1;
    // The local answer keeps its header and its other members and takes only the three lists from
    // the remote one. The arrays are copied whole; the capped lengths say how many entries count.
    if (!l.nas_3gpp_network_info_valid) {
        m->nas_3gpp_network_info_valid = 1;
        m->nas_network_radio_access_technology_valid = 1;
        m->mnc_includes_pcs_digit_valid = 1;
        m->nas_3gpp_network_info_len = len_of(r.nas_3gpp_network_info_len);
        m->nas_network_radio_access_technology_len = len_of(r.nas_network_radio_access_technology_len);
        m->mnc_includes_pcs_digit_len = len_of(r.mnc_includes_pcs_digit_len);
        std::memcpy(m->nas_3gpp_network_info, r.nas_3gpp_network_info, sizeof m->nas_3gpp_network_info);
        std::memcpy(m->nas_network_radio_access_technology, r.nas_network_radio_access_technology,
                    sizeof m->nas_network_radio_access_technology);
        std::memcpy(m->mnc_includes_pcs_digit, r.mnc_includes_pcs_digit, sizeof m->mnc_includes_pcs_digit);
        return 0;
    }
    // Duplicates are dropped only when both scans bring all three lists. Otherwise the remote
    // entries are appended without a comparison.
    append_scan(m, r, modrelay_is_sglte() && all_lists(l) && all_lists(r));
    return 0;
}

int scan(ctx& c)
{
    if (!c.in.resp) {
        store_both(c, cache_of(c).nas_scan);
        // A null answer that is not the last is no error yet; its zeroed copy just adds nothing to
        // a later merge.
        return c.in.complete ? null_answer(c) : 0;
    }
    // Failed answers are kept too: the merge answers with the failure.
    const scan_resp& s = store_both(c, cache_of(c).nas_scan);
    // A failure before the last answer returns 0, and scan_merge reports it from the stored copy
    // later. A failure in the last answer returns its result directly, without a consolidated
    // answer.
    if (!modrelay_resp_success(s.resp))
        return c.in.complete ? rc_of(s.resp) : 0;
    return c.in.complete ? scan_merge(c) : 0;
}

// ---- operator name -----------------------------------------------------------------

using opname_resp = nas_get_operator_name_data_resp_msg_v01;

int opname(ctx& c)
{
    if (int rc = store_good(c, cache_of(c).nas_opname))
        return rc;
    if (!c.in.complete)
        return 0;
    const opname_resp& l = or_empty(own_of<opname_resp>(c, MODRELAY_LOCAL));
    const opname_resp& r = or_empty(own_of<opname_resp>(c, MODRELAY_REMOTE));
    // User data 0 asks for the local answer alone and 1 for the remote one. With other values the
    // names come from the local modem, and the remote modem can add only the nitz_information
    // member.
    if (c.in.user_data == 0 || c.in.user_data == 1)
        return merged(c, c.in.user_data == 0 ? l : r) ? 0 : -1;
    opname_resp* m = merged(c, l);
    if (!m)
        return -1;
    fill(m, &r, MEMBER(opname_resp, nitz_information));
    return 0;
}

// ---- system selection preference ------------------------------------------------------

using ssp_resp = nas_get_system_selection_preference_resp_msg_v01;

int set_sys_sel_pref(ctx& c)
{
    const qmi_response_type_v01* r = result_of(c);
    if (!r)
        return null_answer(c);
    if (!modrelay_resp_success(*r)) {
        MR_ERR("Fail to set %s(%d) sys sel pref, qmi_err %d, qmi_result %d\n", name_of(c.in.modem), c.in.modem,
               static_cast<int>(r->error), static_cast<int>(r->result));
        return rc_of(*r);
    }
    // The answer itself is not cached. The preference that was set is taken from the user data
    // once the last answer succeeds, and the update waits until the cache mutex is released.
    if (c.in.complete && c.in.user_data_valid)
        c.post.user_data_pref = true;
    return 0;
}

// Step 1 of both configurations: the modem's preference stored.
int sys_sel_store(ctx& c)
{
    // Differs from store_good only in its log lines; a failed query likewise keeps the modem's
    // earlier record.
    const qmi_response_type_v01* r = result_of(c);
    if (!r)
        return null_answer(c);
    if (!modrelay_resp_success(*r)) {
        MR_ERR("Fail to query %s(%d) sys sel pref, qmi_err %d, qmi_result %d\n", name_of(c.in.modem), c.in.modem,
               static_cast<int>(r->error), static_cast<int>(r->result));
        return rc_of(*r);
    }
    ssp_resp& s = store(c, cache_of(c).nas_sys_sel_pref);
    MR_INFO("Query %s(%d) mode_pref_valid = %d, mode_pref = 0x%x\n", name_of(c.in.modem), c.in.modem,
            s.pref.mode_pref_valid, s.pref.mode_pref);
    keep_own(c, s);
    return 0;
}

// An absent preference reads as 0, a mask that no pair in k_both_online contains, so with both
// modems online it ends in -1.
uint32_t mask_of(const ssp_resp& s) { return s.pref.mode_pref_valid ? s.pref.mode_pref : 0; }

// The SVLTE preference the two modems' masks and modes give; -1 for a
// combination that names none.
struct svlte_pair {
    uint32_t l, r;
    int pref;
};
const svlte_pair k_both_online[] = {{0x01, 0x02, 4}, {0x01, 0x12, 8}, {0x0D, 0x02, 7}, {0x0D, 0x12, 10},
                                    {0x0C, 0x10, 9}};

// ol and orm are the local and remote operating modes, where 0 means online; cur is the preference
// held so far. With both online and masks 0x0D and 0x12, the table gives 10. With neither online,
// only the two cases that keep cur can avoid -1.
int svlte_pref_from(int ol, int orm, uint32_t l, uint32_t r, int cur)
{
    if (ol == 0 && orm == 0) {
        for (const svlte_pair& p : k_both_online)
            if (p.l == l && p.r == r)
                return p.pref;
        return -1;
    }
    // Keeps the combined preference while a modem is away. Without this, masks 0x01 and 0x12 with
    // only the local modem online would reach the local table and turn 8 into 5.
    if (cur == 8 && l == 0x01 && r == 0x12) {
        MR_INFO("SVLTE1, MDM not online\n");
        return cur;
    }
    // The same for 10: mask 0x0D is not in the local table, so the result would otherwise be -1.
    if (cur == 10 && l == 0x0D && r == 0x12) {
        MR_INFO("SVLTE2, MDM not online\n");
        return cur;
    }
    // Only the remote modem is online, so its mask alone decides and the local mask is ignored.
    if (ol != 0 && orm == 0)
        return r == 0x02 ? 6 : r == 0x10 ? 11 : -1;
    if (ol == 0) {
        // Only the local modem is online here. The r column is not compared, so a remote mask left
        // over from earlier makes no difference.
        static const svlte_pair k_local[] = {{0x01, 0, 5}, {0x04, 0, 1}, {0x08, 0, 2}, {0x0C, 0, 3}};
        for (const svlte_pair& p : k_local)
            if (p.l == l)
                return p.pref;
    }
    return -1;
}

int sys_sel_svlte(ctx& c)
{
    if (int rc = sys_sel_store(c))
        return rc;
    if (!c.in.complete)
        return 0;
    const ssp_resp& l = or_empty(own_of<ssp_resp>(c, MODRELAY_LOCAL));
    const ssp_resp& r = or_empty(own_of<ssp_resp>(c, MODRELAY_REMOTE));
    // A transaction that also asked for the operating modes uses those answers; otherwise the
    // cached modes decide.
    int ol = oprt_mode_of(c, MODRELAY_LOCAL), orm = oprt_mode_of(c, MODRELAY_REMOTE);
    uint32_t lm = mask_of(l), rm = mask_of(r);
    int p = svlte_pref_from(ol, orm, lm, rm, info.svlte_mode_pref);
    // A combination that names no preference is logged, and the earlier one stays. The answer
    // below is then shaped by that earlier preference, and nothing is saved.
    if (p < 0) {
        MR_ERR("Invalid local_oprt_mode = %d, local mode_pref = %d, remote_oprt_mode = %d, remote_mode_pref = %d "
               "from ind/resp to update SVLTE mode pref\n",
               ol, static_cast<int>(lm), orm, static_cast<int>(rm));
    } else {
        info.svlte_mode_pref = p;
        MR_INFO("Updated SVLTE mode pref = %s(%d) from resp\n", modrelay_mode_pref_name(p), p);
        c.post.save_svlte = true;
    }
    int n = info.svlte_mode_pref;
    ssp_resp* m = nullptr;
    // Preferences 6 and 11 belong to the remote modem alone, 0 to 3 and 5 to the local one. The
    // rest use both, so the masks are ORed: 0x0D from the local and 0x12 from the remote modem
    // give 0x1F, the mask the converters pair with 10.
    if (n == 6 || n == 11) {
        m = merged(c, r);
    } else if ((n >= 0 && n <= 3) || n == 5) {
        m = merged(c, l);
    } else if ((m = merged(c, l)) != nullptr) {
        m->pref.mode_pref_valid = static_cast<uint8_t>(m->pref.mode_pref_valid | r.pref.mode_pref_valid);
        m->pref.mode_pref = static_cast<uint16_t>(m->pref.mode_pref | r.pref.mode_pref);
    }
    if (!m)
        return -1;
    MR_INFO("Resp mode_pref_valid = %d, mode_pref = 0x%x\n", m->pref.mode_pref_valid, m->pref.mode_pref);
    return 0;
}

int sys_sel_sglte(ctx& c)
{
    if (int rc = sys_sel_store(c))
        return rc;
    if (!c.in.complete)
        return 0;
    const ssp_resp& l = or_empty(own_of<ssp_resp>(c, MODRELAY_LOCAL));
    const ssp_resp& r = or_empty(own_of<ssp_resp>(c, MODRELAY_REMOTE));
    MR_INFO("%s: Local modem CS_ACTIVE. mode_pref_valid: %d mode_pref: %x\nRemote modem mode_pref_valid: %d "
            "mode_pref: %x\n",
            __func__, l.pref.mode_pref_valid, l.pref.mode_pref, r.pref.mode_pref_valid, r.pref.mode_pref);
    // The remote mask counts only while the remote modem carries CS. Local 0x10 with remote 0x0C
    // then gives 0x1C, which maps to preference 9; with CS on the local modem it is 0x10 and maps
    // to 11.
    uint32_t mask = mask_of(l);
    if (info.cs_active_modem == MODRELAY_REMOTE)
        mask |= mask_of(r);
    // The acquisition order passed is 0, so a mask of 0x0C gives preference 3 here, not 0.
    int p = modrelay_nas_mask_to_user_mode_pref(mask, 0);
    if (p < 0) {
        MR_ERR("Invalid local_oprt_mode = %d, local mode_pref = %d, remote_oprt_mode = %d, remote_mode_pref = %d "
               "from ind/resp to update SGLTE mode pref\n",
               oprt_mode_of(c, MODRELAY_LOCAL), static_cast<int>(mask_of(l)), oprt_mode_of(c, MODRELAY_REMOTE),
               static_cast<int>(mask_of(r)));
    } else {
        info.sglte_user_mode_pref = p;
        c.post.save_sglte = true;
    }
    ssp_resp* m = merged(c, l);
    if (!m)
        return -1;
    m->pref.mode_pref_valid = static_cast<uint8_t>(m->pref.mode_pref_valid | r.pref.mode_pref_valid);
    // The mask is worked out from the stored preference and not from the two answers. When the
    // masks named no preference, the client therefore sees the mask of the one still in force.
    m->pref.mode_pref = static_cast<uint16_t>(modrelay_user_mode_pref_to_ril_nas_mask(info.sglte_user_mode_pref));
    MR_INFO("Resp mode_pref_valid = %d, mode_pref = 0x%x\n", m->pref.mode_pref_valid, m->pref.mode_pref);
    return 0;
}

// ---- DMS in a NAS transaction ------------------------------------------------------

// The client's own message holding only the DMS answer's failure; it stays
// the client's answer whatever the transaction's later answers give.
int dms_failure_answer(ctx& c, const qmi_response_type_v01& r)
{
    // The length is that of the message the client asked for, not of the DMS answer, because the
    // client reads the buffer as its own message type. Zeroed memory leaves the members after the
    // result header unset.
    uint32_t n = 0;
    int rc = qmi_idl_get_message_c_struct_len(modrelay_srvc_obj_of(c.in.txn_service), QMI_IDL_RESPONSE,
                                              static_cast<uint16_t>(c.in.txn_msg_id), &n);
    if (rc != QMI_IDL_LIB_NO_ERR)
        return rc;
    // The buffer must at least hold the result header that is written into it.
    if (n < sizeof(qmi_response_type_v01))
        return -1;
    void* p = modrelay_malloc(n);
    if (!p)
        return -1;
    *static_cast<qmi_response_type_v01*>(p) = r;
    c.out->merged = p;
    c.out->merged_len = n;
    c.out->keep = true;
    // Returns 0 although the modem refused: the failure travels in the result header of the
    // message.
    return 0;
}

int nas_dms_get_oprt_mode(ctx& c)
{
    const qmi_response_type_v01* r = result_of(c);
    if (!r)
        return null_answer(c);
    if (!modrelay_resp_success(*r)) {
        MR_ERR("Fail to query %s(%d) oprt mode, qmi_err %d, qmi_result %d\n", name_of(c.in.modem), c.in.modem,
               static_cast<int>(r->error), static_cast<int>(r->result));
        return dms_failure_answer(c, *r);
    }
    // Kept in the transaction as well, because the system selection handlers of the same NAS
    // transaction read the mode back through oprt_mode_of.
    store_both(c, cache_of(c).dms_oprt_mode);
    return 0;
}

int nas_dms_set_oprt_mode(ctx& c)
{
    const qmi_response_type_v01* r = result_of(c);
    if (!r)
        return null_answer(c);
    if (!modrelay_resp_success(*r)) {
        MR_ERR("Fail to change %s(%d) oprt mode, qmi_err %d, qmi_result %d\n", name_of(c.in.modem), c.in.modem,
               static_cast<int>(r->error), static_cast<int>(r->result));
        return dms_failure_answer(c, *r);
    }
    // As with the selection preference, only the success of the completing answer counts, and the
    // new preference comes from the user data.
    if (c.in.complete && c.in.user_data_valid)
        c.post.user_data_pref = true;
    return 0;
}

// ---- DMS transactions --------------------------------------------------------------

void log_cached_modes(const char* what)
{
    MR_INFO("%s ... local oprt mode = %d\n", what, static_cast<int>(info.cache[0].dms_oprt_mode.operating_mode));
    MR_INFO("%s ... remote oprt mode = %d\n", what, static_cast<int>(info.cache[1].dms_oprt_mode.operating_mode));
}

using oprt_resp = dms_get_operating_mode_resp_msg_v01;

int dms_oprt_mode(ctx& c)
{
    int rc = store_good(c, cache_of(c).dms_oprt_mode);
    log_cached_modes(__func__);
    if (rc || !c.in.complete)
        return rc;
    // The header and other members come from the modem that answered last. The mode is then
    // replaced by one value standing for both modems; for a modem this transaction did not ask,
    // the cached mode goes in.
    oprt_resp* m = merged(c, or_empty(own_of<oprt_resp>(c, c.in.modem)));
    if (!m)
        return -1;
    int l = oprt_mode_of(c, MODRELAY_LOCAL), r = oprt_mode_of(c, MODRELAY_REMOTE);
    int pair = modrelay_is_sglte() ? modrelay_set_sglte_operating_mode(l, r) : modrelay_set_svlte_operating_mode(l, r);
    m->operating_mode = static_cast<uint32_t>(pair);
    return 0;
}

using band_resp = dms_get_band_capability_resp_msg_v01;

int dms_band_cap(ctx& c)
{
    int rc = store_good(c, cache_of(c).dms_band_cap);
    log_cached_modes(__func__);
    if (rc || !c.in.complete)
        return rc;
    band_resp* m = merged(c, or_empty(own_of<band_resp>(c, c.in.modem)));
    if (!m)
        return -1;
    // The capabilities are bit masks, so the client sees a band when either modem has it. A modem
    // without an answer adds 0.
    m->band_capability = or_empty(own_of<band_resp>(c, MODRELAY_LOCAL)).band_capability |
                         or_empty(own_of<band_resp>(c, MODRELAY_REMOTE)).band_capability;
    return 0;
}

using caps_resp = dms_get_device_cap_resp_msg_v01;

// The remote capabilities with the local radio interfaces after its own.
dms_device_capabilities_type_v01 caps_joined(const caps_resp& l, const caps_resp& r)
{
    // All members except the radio interface list are the remote modem's. Local interfaces are
    // added while there is room, and one that both modems have appears twice.
    dms_device_capabilities_type_v01 d = r.device_capabilities;
    uint32_t n = std::min(d.radio_if_list_len, QMI_DMS_RADIO_IF_LIST_MAX_V01);
    uint32_t ln = std::min(l.device_capabilities.radio_if_list_len, QMI_DMS_RADIO_IF_LIST_MAX_V01);
    for (uint32_t i = 0; i < ln && n < QMI_DMS_RADIO_IF_LIST_MAX_V01; ++i)
        d.radio_if_list[n++] = l.device_capabilities.radio_if_list[i];
    d.radio_if_list_len = n;
    return d;
}

int dms_caps(ctx& c)
{
    int rc = store_good(c, cache_of(c).dms_caps);
    log_cached_modes(__func__);
    if (rc || !c.in.complete)
        return rc;
    const caps_resp& l = or_empty(own_of<caps_resp>(c, MODRELAY_LOCAL));
    const caps_resp& r = or_empty(own_of<caps_resp>(c, MODRELAY_REMOTE));
    caps_resp* m = merged(c, or_empty(own_of<caps_resp>(c, c.in.modem)));
    if (!m)
        return -1;
    if (modrelay_is_sglte()) {
        // The local modem speaks for the device unless the remote one carries CS; only then are
        // both lists of interfaces shown.
        m->device_capabilities =
            info.cs_active_modem == MODRELAY_REMOTE ? caps_joined(l, r) : l.device_capabilities;
        return 0;
    }
    // The same grouping of preferences as in sys_sel_svlte: 6 and 11 remote, 0 to 3 and 5 local,
    // the others joined. A new preference value has to be placed in both functions, or the mask
    // and the capabilities would describe different modems.
    int p = info.svlte_mode_pref;
    if (p == 6 || p == 11)
        m->device_capabilities = r.device_capabilities;
    else if ((p >= 0 && p <= 3) || p == 5)
        m->device_capabilities = l.device_capabilities;
    else
        m->device_capabilities = caps_joined(l, r);
    return 0;
}

int sglte_set_oprt_mode(ctx& c)
{
    log_cached_modes(__func__);
    const qmi_response_type_v01* r = result_of(c);
    if (!r)
        return null_answer(c);
    if (modrelay_resp_success(*r))
        return 0;
    // User data 1 makes a failure an event for the SGLTE state machine. The result is returned to
    // the caller in either case, and an answer that succeeded needs nothing more.
    if (c.in.user_data_valid && c.in.user_data == 1)
        modrelay_sglte_sm_queue_event(info.sglte_sm, SGLTE_SM_EVENT_LPM_FAIL, "SGLTE_SM_EVENT_LPM_FAIL", 0);
    return rc_of(*r);
}

// ---- WMS -------------------------------------------------------------------------

using reg_resp = wms_get_indication_register_resp_msg_v01;
const member k_reg[] = {
    MEMBER(reg_resp, reg_transport_layer_info_events), MEMBER(reg_resp, reg_transport_nw_reg_info_events),
    MEMBER(reg_resp, reg_call_status_info_events),     MEMBER(reg_resp, reg_service_ready_events),
    MEMBER(reg_resp, reg_broadcast_config_events),
};

int wms_ind_reg(ctx& c)
{
    if (!c.in.resp)
        return null_answer(c);
    // Stored without a look at the result, so a failed answer also replaces the modem's record,
    // which modrelay_wms_reg_cache reads.
    store_both(c, cache_of(c).wms_ind_reg);
    if (!c.in.complete)
        return 0;
    const reg_resp& l = or_empty(own_of<reg_resp>(c, MODRELAY_LOCAL));
    const reg_resp& r = or_empty(own_of<reg_resp>(c, MODRELAY_REMOTE));
    // Built from an empty answer and not from the local one, so only the result header and the
    // flags in k_reg are filled in. The header is that of the answer that completed the
    // transaction.
    reg_resp* m = merged(c, reg_resp{});
    if (!m)
        return -1;
    if (const qmi_response_type_v01* res = result_of(c))
        m->resp = *res;
    for (const member& f : k_reg) {
        // One-byte flags: local ORed with remote, else whichever has it.
        uint8_t* to = bytes(m);
        // With local 0 and remote 1 the client gets 1; when the remote modem did not report the
        // flag, the local value stands alone.
        if (has(&l, f)) {
            to[f.valid] = 1;
            to[f.value] = static_cast<uint8_t>(bytes(&l)[f.value] | (has(&r, f) ? bytes(&r)[f.value] : 0));
        } else if (has(&r, f)) {
            to[f.valid] = 1;
            to[f.value] = bytes(&r)[f.value];
        }
    }
    return 0;
}

using ready_resp = wms_get_service_ready_status_resp_msg_v01;

int wms_ready(ctx& c)
{
    if (int rc = store_good(c, cache_of(c).wms_ready))
        return rc;
    const ready_resp& s = cache_of(c).wms_ready;
    // Written for each good answer that has a status, whether or not a merge follows. An answer
    // without one leaves the modem's last known status in place.
    if (s.ready_status_valid)
        info.wms_ready[c.in.modem] = s.ready_status;
    // Only user data 3 gets a consolidated status. In the other cases 0 is returned and
    // out->merged stays null.
    if (!c.in.complete || !c.in.user_data_valid || c.in.user_data != 3)
        return 0;
    const ready_resp& l = or_empty(own_of<ready_resp>(c, MODRELAY_LOCAL));
    const ready_resp& r = or_empty(own_of<ready_resp>(c, MODRELAY_REMOTE));
    ready_resp* m = merged(c, s);
    if (!m)
        return -1;
    // A status counts only when its flag is set. Local 1 and remote 2 give 3, and with neither
    // valid the status is 0 and marked absent.
    m->ready_status_valid = l.ready_status_valid || r.ready_status_valid;
    m->ready_status = (l.ready_status_valid ? l.ready_status : 0) | (r.ready_status_valid ? r.ready_status : 0);
    return 0;
}

// ---- the table ---------------------------------------------------------------------

enum : uint8_t { SV = 1, SG = 2, BOTH = 3 };

// txn_service is the service of the client's request and service that of the answer at hand. They
// differ when a NAS request also sends DMS messages, so the same DMS answer is handled differently
// in each kind of transaction.
struct proc_row {
    uint8_t cfgs;
    uint8_t txn_service;
    uint8_t service;
    uint16_t msg_id;
    int (*fn)(ctx&);
};

// The first matching row wins. Rows with the same services and message are told apart by cfgs
// alone, as with sys_sel_svlte and sys_sel_sglte, so their bits must not overlap. Each fn runs
// with the cache mutex held and returns 0 or a failure code.
const proc_row k_procs[] = {
    // NAS transactions.
    {BOTH, 3, 2, QMI_DMS_GET_OPERATING_MODE_REQ_V01, nas_dms_get_oprt_mode},
    {BOTH, 3, 2, QMI_DMS_SET_OPERATING_MODE_REQ_V01, nas_dms_set_oprt_mode},
    {BOTH, 3, 3, QMI_NAS_PERFORM_NETWORK_SCAN_REQ_V01, scan},
    {BOTH, 3, 3, QMI_NAS_GET_RF_BAND_INFO_REQ_V01, rf_band},
    {BOTH, 3, 3, QMI_NAS_SET_SYSTEM_SELECTION_PREFERENCE_REQ_V01, set_sys_sel_pref},
    {BOTH, 3, 3, QMI_NAS_GET_OPERATOR_NAME_DATA_REQ_V01, opname},
    {BOTH, 3, 3, QMI_NAS_GET_SIG_INFO_REQ_V01, sig_info},
    {BOTH, 3, 3, QMI_NAS_GET_ERR_RATE_REQ_V01, err_rate},
    {SV, 3, 3, QMI_NAS_GET_SYSTEM_SELECTION_PREFERENCE_REQ_V01, sys_sel_svlte},
    {SG, 3, 3, QMI_NAS_GET_SYSTEM_SELECTION_PREFERENCE_REQ_V01, sys_sel_sglte},
    {SV, 3, 3, QMI_NAS_GET_SYS_INFO_REQ_V01, sys_info_svlte},
    {SG, 3, 3, QMI_NAS_GET_SYS_INFO_REQ_V01, sys_info_sglte},
    // DMS transactions.
    {BOTH, 2, 2, QMI_DMS_GET_OPERATING_MODE_REQ_V01, dms_oprt_mode},
    {BOTH, 2, 2, QMI_DMS_GET_BAND_CAPABILITY_REQ_V01, dms_band_cap},
    {BOTH, 2, 2, QMI_DMS_GET_DEVICE_CAP_REQ_V01, dms_caps},
    {SG, 2, 2, QMI_DMS_SET_OPERATING_MODE_REQ_V01, sglte_set_oprt_mode},
    // WMS transactions.
    {SG, 5, 5, QMI_WMS_GET_INDICATION_REGISTER_REQ_V01, wms_ind_reg},
    {SG, 5, 5, QMI_WMS_GET_SERVICE_READY_STATUS_REQ_V01, wms_ready},
};

uint8_t cfg_bit()
{
    // Any other configuration yields 0, which matches no row, so its answers get no processing at
    // all.
    switch (modrelay_cfg) {
    case MODRELAY_CFG_SVLTE1:
    case MODRELAY_CFG_SVLTE2A:
        return SV;
    case MODRELAY_CFG_SGLTE:
    case MODRELAY_CFG_SGLTE2:
        return SG;
    default:
        return 0;
    }
}

const proc_row* row_of(int txn_service, int service, int msg_id)
{
    uint8_t bit = cfg_bit();
    if (!bit)
        return nullptr;
    for (const proc_row& r : k_procs)
        if ((r.cfgs & bit) && r.txn_service == txn_service && r.service == service && r.msg_id == msg_id)
            return &r;
    return nullptr;
}

} // namespace

void modrelay_resp_copies_free(modrelay_resp_copies* c)
{
    // modrelay_free sets data back to null, which marks the slot as free, so the set can be used
    // again or freed twice. The test skips empty slots, for which modrelay_free would log an
    // error.
    for (auto& modem : c->c)
        for (auto& s : modem)
            if (s.data)
                modrelay_free(&s.data);
}

// Depends on the configuration at the time of the call as well as on the three numbers.
bool modrelay_resp_has_processing(int txn_service, int service, int msg_id)
{
    return row_of(txn_service, service, msg_id) != nullptr;
}

int modrelay_process_response(const modrelay_resp_in& in, modrelay_resp_copies* own, modrelay_resp_out* out)
{
    *out = {};
    // out is already reset, so an answer without a row returns 0 with nothing merged. The modem is
    // checked here once for all handlers, which use it to index the cache and the copies.
    const proc_row* row = row_of(in.txn_service, in.service, in.msg_id);
    if (!row || in.modem < 0 || in.modem > 1)
        return 0;
    ctx c{in, own, out, {}};
    pthread_mutex_lock(&info.cache_mutex);
    int rc = row->fn(c);
    pthread_mutex_unlock(&info.cache_mutex);
    if (c.post.save_svlte)
        modrelay_save_svlte_cfg();
    if (c.post.save_sglte)
        modrelay_save_sglte_user_mode_pref();
    if (c.post.user_data_pref) {
        if (modrelay_is_sglte())
            modrelay_update_cache_sglte_mode_pref_from_user_data(in.user_data);
        else
            modrelay_update_cache_svlte_mode_pref_from_user_data(in.user_data);
    }
    // This is the handler's code; the savers and updates that ran after it do not change it.
    return rc;
}

// The second registration flag (transport network registration) says
// whether the modem's SMS transport is up.
int modrelay_wms_reg_cache(int modem)
{
    // -1 stands for a modem out of range and for a flag the modem has not reported, so a caller
    // can tell both from a reported 0.
    if (modem < 0 || modem > 1)
        return -1;
    const wms_get_indication_register_resp_msg_v01& r = info.cache[modem].wms_ind_reg;
    return r.reg_transport_nw_reg_info_events_valid ? r.reg_transport_nw_reg_info_events : -1;
}

// ---- converters ----------------------------------------------------------------------

namespace {

// Read in both directions, so a mask or a preference may appear only once. 0x0C is left out
// because two preferences, 0 and 3, share it; the converters handle it by themselves.
struct mask_pref {
    uint32_t mask;
    int pref;
};
const mask_pref k_mask_prefs[] = {{0x01, 5}, {0x02, 6}, {0x03, 4},  {0x04, 1},  {0x08, 2}, {0x0F, 7},
                                  {0x10, 11}, {0x13, 8}, {0x1C, 9}, {0x1F, 10}, {0x20, 12}};

} // namespace

// For most masks gw_acq_order has no effect: 0x0F gives 7 with any order. Only 0x0C needs it,
// giving 0 for order 2 and 3 otherwise. The match is exact, so a mask with one extra bit gives -1.
int modrelay_nas_mask_to_user_mode_pref(uint32_t mask, uint32_t gw_acq_order)
{
    if (mask == 0x0C)
        return gw_acq_order == 2 ? 0 : 3;
    for (const mask_pref& e : k_mask_prefs)
        if (e.mask == mask)
            return e.pref;
    MR_ERR("Unsupported QMI NAS mode_pref mask  = 0x%x,\n", mask);
    return -1;
}

// Not a full inverse: preference 0 gives 0x0C, which converts back to 3 unless the order is 2. An
// unknown preference gives 0, a mask without any mode.
uint32_t modrelay_user_mode_pref_to_ril_nas_mask(int pref)
{
    if (pref == 0 || pref == 3)
        return 0x0C;
    for (const mask_pref& e : k_mask_prefs)
        if (e.pref == pref)
            return e.mask;
    MR_ERR("Unsupported QMI NAS mode_pref = %d,\n", pref);
    return 0;
}
