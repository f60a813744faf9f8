// Start-up, configuration and settings, and the release at a modem restart.
#include <android/log.h>
#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modrelay/modrelay.h"
#include "modrelay/modrelay_calls.h"
#include "modrelay/modrelay_client.h"
#include "modrelay/modrelay_txn.h"
#include "os/os.h"
#include "qmi/qmi_idl_lib.h"

// ---- configuration ------------------------------------------------------------

namespace {

// Indexed by configuration and also matched against ro.baseband, so the order must follow the
// enumeration: modrelay_read_cfg casts the index of the matching name straight to
// modrelay_cfg_type.
const char* const k_cfg_names[MODRELAY_CFG_MAX] = {"MSM", "SVLTE1", "CSFB", "SVLTE2A", "APQ", "SGLTE", "SGLTE2"};

// The services with their own cells; every other cell is all clear.
struct svc_cfg_row {
    // The service id, used as an index into the table; one past the table's end would stop the
    // build, since the table is made in a constant expression.
    int svc;
    // One string a configuration, in the order of k_cfg_names, each with four digits of 0 or 1.
    // Service 9 under SGLTE has "1100": both client flags set, both internal flags clear.
    const char* cells[MODRELAY_CFG_MAX]; // client_local client_remote internal_local internal_remote
};
constexpr svc_cfg_row k_svc_cfg_rows[] = {
    {2, {"1000", "1111", "0100", "1111", "0000", "1111", "1111"}},
    {3, {"1000", "1111", "0100", "1111", "0000", "1111", "1111"}},
    {5, {"1000", "1100", "0100", "1100", "0000", "1100", "1100"}},
    {9, {"1000", "1000", "0100", "1000", "0000", "1100", "1100"}},
    {12, {"1000", "0100", "0100", "0100", "0000", "1100", "1100"}},
    {17, {"1000", "1100", "0100", "1100", "0000", "1100", "1100"}},
    {28, {"0000", "0000", "0100", "0100", "0000", "0000", "0000"}},
    {29, {"0000", "0000", "0100", "0100", "0000", "0000", "0000"}},
};

constexpr modrelay_svc_cfg_table make_svc_cfg()
{
    // The braces clear the whole table, so a service without a row keeps four zero flags in every
    // configuration and modrelay_srvc_supported refuses it.
    modrelay_svc_cfg_table c{};
    for (const auto& r : k_svc_cfg_rows)
        for (int k = 0; k < MODRELAY_CFG_MAX; ++k) {
            const char* f = r.cells[k];
            // Each digit becomes a flag by subtracting '0'. Service 5 under CSFB has "0100", which
            // gives client_local 0, client_remote 1 and both internal flags 0.
            c.t[k][r.svc] = {static_cast<uint32_t>(f[0] - '0'), static_cast<uint32_t>(f[1] - '0'),
                             static_cast<uint32_t>(f[2] - '0'), static_cast<uint32_t>(f[3] - '0')};
        }
    return c;
}

// Indexed by service id. The gaps are filled with "Unknown" so that later names keep their place,
// such as SAR at 17 and IMS VT at 28; ids from 31 up are caught by the range check in
// modrelay_srvc_name.
const char* const k_srvc_names[] = {
    "CTL",     "WDS",     "DMS",     "NAS",       "QOS",     "WMS",     "Unknown", "EAP",
    "ATCOP",   "Voice",   "CAT",     "UIM",       "PBM",     "Unknown", "Unknown", "Unknown",
    "Unknown", "SAR",     "IMS VIDEO", "Unknown", "CSD",     "Unknown", "Unknown", "Unknown",
    "Unknown", "Unknown", "Unknown", "Unknown",   "IMS VT",  "IMS PRESENCE", "VS SAR",
};

const char* const k_mode_pref_names[] = {
    "GSM/WCDMA Preferred", "GSM Only", "WCDMA Only", "GSM/WCDMA Auto", "CDMA/EVDO", "CDMA Only", "EVDO Only",
    "GSM/WCDMA/CDMA/EVDO", "LTE/CDMA/EVDO", "LTE/GSM/WCDMA", "LTE/CDMA/EVDO/GSM/WCDMA", "LTE Only",
};

// The service objects: slot, getter, IDL major and minor, library version.
struct svc_obj_row {
    int slot;
    qmi_idl_service_object_type (*get)(int32_t, int32_t, int32_t);
    int32_t major, minor, library;
};
// Slots 30 and 31 are the numbers under which route_ims sends on the requests of client services
// 28 and 29, so those two have no row here.
const svc_obj_row k_svc_objs[] = {
    {2, dms_get_service_object_internal_v01, 1, 35, 6},
    {3, nas_get_service_object_internal_v01, 1, 105, 6},
    {5, wms_get_service_object_internal_v01, 1, 18, 6},
    {9, voice_get_service_object_internal_v02, 2, 37, 6},
    {12, pbm_get_service_object_internal_v01, 1, 14, 5},
    {17, sar_get_service_object_internal_v01, 1, 3, 6},
    {30, ims_qmi_get_service_object_internal_v01, 1, 1, 2},
    {31, imsp_get_service_object_internal_v01, 1, 1, 5},
};

// A third MNC character of '\xff' marks a two-digit MNC, the same form in which
// modrelay_read_sglte_plmn_list stores "460,00".
const modrelay_plmn_entry k_default_plmns[] = {
    {{'4', '6', '0', 0}, {'0', '0', '\xff', 0}},
    {{'4', '6', '0', 0}, {'0', '2', '\xff', 0}},
    {{'4', '6', '0', 0}, {'0', '7', '\xff', 0}},
};

// Read and written under modrelay_init_mutex. modrelay_release leaves it set, so a modem restart
// does not lead to a second initialisation.
bool init_done = false;

} // namespace

constexpr modrelay_svc_cfg_table modrelay_svc_cfg = make_svc_cfg();

modrelay_cfg_type modrelay_cfg = MODRELAY_CFG_MSM;
// Filled by modrelay_init from k_svc_objs; a slot without a row there stays NULL.
qmi_idl_service_object_type modrelay_svc_obj[MODRELAY_MAX_SRVC];
int modrelay_adb_on = 0;
int modrelay_mem_debug = 0;
int modrelay_test_mode = 0;
modrelay_plmn_entry modrelay_sglte_plmn_list[MODRELAY_PLMN_LIST_MAX];
modrelay_internal_info_type modrelay_internal_info;
modrelay_timer_block modrelay_timers;
// Initialised statically because modrelay_init locks it before it has set up anything else.
pthread_mutex_t modrelay_init_mutex = PTHREAD_MUTEX_INITIALIZER;
modrelay_ind_queue_type modrelay_ind_queue;

bool modrelay_is_dual_modem()
{
    return modrelay_cfg == MODRELAY_CFG_SVLTE1 || modrelay_cfg == MODRELAY_CFG_SVLTE2A || modrelay_is_sglte();
}
bool modrelay_is_sglte() { return modrelay_cfg == MODRELAY_CFG_SGLTE || modrelay_cfg == MODRELAY_CFG_SGLTE2; }

bool modrelay_srvc_supported(int svc)
{
    // The range test must come before the table is indexed. After it only the two client flags
    // count: internal flags alone do not make a service available to clients.
    if (svc < 0 || svc >= MODRELAY_MAX_SRVC)
        return false;
    const modrelay_svc_cfg_cell& c = modrelay_svc_cfg.t[modrelay_cfg][svc];
    return c.client_local || c.client_remote;
}

const char* modrelay_local_port() { return modrelay_cfg == MODRELAY_CFG_SGLTE2 ? "rmnet_usb0" : "rmnet0"; }
const char* modrelay_remote_port() { return modrelay_is_sglte() ? "rmnet_smux0" : "rmnet_sdio0"; }

const char* modrelay_cfg_name(int cfg) { return cfg >= 0 && cfg < MODRELAY_CFG_MAX ? k_cfg_names[cfg] : "Unknown"; }

const char* modrelay_srvc_name(int svc)
{
    return svc >= 0 && svc < static_cast<int>(sizeof k_srvc_names / sizeof k_srvc_names[0]) ? k_srvc_names[svc]
                                                                                            : "Unknown";
}

const char* modrelay_modem_name(int modem)
{
    static const char* const names[] = {"Local modem", "Remote modem", "Unknown", "Both modems"};
    return modem >= 0 && modem < 4 ? names[modem] : "Unknown";
}

const char* modrelay_mode_pref_name(int pref)
{
    return pref >= 0 && pref < static_cast<int>(sizeof k_mode_pref_names / sizeof k_mode_pref_names[0])
               ? k_mode_pref_names[pref]
               : "Unknown";
}

// ---- settings -----------------------------------------------------------------

namespace {

// The text of a property; "" when it is missing.
void read_prop(const char* name, char (&value)[OS_PROP_VALUE_MAX])
{
    // Emptied before the call and terminated after it, so the caller finds a C string whatever the
    // getter leaves in the buffer.
    value[0] = 0;
    os_property_get(name, value, "");
    value[OS_PROP_VALUE_MAX - 1] = 0;
}

// strtoul in base 0; false when it reports a range error with 0 or the
// largest value.
bool to_unsigned(const char* text, unsigned long* v)
{
    // strtoul does not clear errno on success, so an old ERANGE would otherwise be taken for this
    // call's. Text without digits gives 0 and true, and "-1" gives ULONG_MAX and true, so callers
    // still have to check the range.
    errno = 0;
    *v = strtoul(text, nullptr, 0);
    return !(errno == ERANGE && (*v == 0 || *v == ULONG_MAX));
}

} // namespace

bool modrelay_property_set_int(const char* prop, int v)
{
    // Room for the longest int, "-2147483648", which takes 11 characters and the terminator.
    char text[16];
    snprintf(text, sizeof text, "%d", v);
    return os_property_set(prop, text) == 0;
}

void modrelay_read_cfg()
{
    char v[OS_PROP_VALUE_MAX];
    read_prop("ro.baseband", v);
    // Stays in force when the property is missing or names no known configuration. The comparison
    // ignores case, so "svlte2a" gives index 3.
    modrelay_cfg = MODRELAY_CFG_MSM;
    for (int i = 0; i < MODRELAY_CFG_MAX; ++i)
        if (strcasecmp(v, k_cfg_names[i]) == 0) {
            modrelay_cfg = static_cast<modrelay_cfg_type>(i);
            break;
        }
    MR_INFO("modrelay_cfg = %s(%d)\n", modrelay_cfg_name(modrelay_cfg), modrelay_cfg);
}

// Reads a flag of 0 or 1 and writes the result back, so a missing or invalid property is replaced
// by a valid one: "2" and "-1" are saved as "0", and "0x1" as "1".
int modrelay_read_flag_setting(const char* prop, const char* what)
{
    char v[OS_PROP_VALUE_MAX];
    read_prop(prop, v);
    int flag = 0;
    if (v[0]) {
        unsigned long n = 0;
        if (!to_unsigned(v, &n))
            MR_ERR("Fail to convert %s setting %s\n", what, v);
        else if (n >= 2)
            MR_ERR("Invalid saved %s setting %ld, use default\n", what, static_cast<long>(n));
        else
            flag = static_cast<int>(n);
    }
    if (!modrelay_property_set_int(prop, flag))
        MR_ERR("Fail to save %s to system property\n", prop);
    return flag;
}

int modrelay_read_test_mode()
{
    char v[OS_PROP_VALUE_MAX];
    read_prop("persist.radio.sglte.test_mode", v);
    // Here only the exact text "1" counts, unlike the numeric flag settings: "0x1" gives 0.
    // Nothing is written back.
    return strcmp(v, "1") == 0 ? 1 : 0;
}

void modrelay_use_default_sglte_plmn_list()
{
    MR_INFO("%s\n", "Using default SGLTE PLMN list");
    // Clears the entries beyond the three defaults as well, so nothing of an earlier list remains.
    memset(modrelay_sglte_plmn_list, 0, sizeof modrelay_sglte_plmn_list);
    memcpy(modrelay_sglte_plmn_list, k_default_plmns, sizeof k_default_plmns);
}

void modrelay_read_sglte_plmn_list()
{
    char v[OS_PROP_VALUE_MAX];
    read_prop("persist.radio.sglte.plmn_list", v);
    memset(modrelay_sglte_plmn_list, 0, sizeof modrelay_sglte_plmn_list);
    const char* p = v;
    int n = 0;
    // A leading '+' keeps the three defaults and stores the entries that follow from index 3 on;
    // without it the property's entries stand alone. "+310,260" thus gives four entries.
    if (*p == '+') {
        modrelay_use_default_sglte_plmn_list();
        n = 3;
        ++p;
    }
    // Ends at the terminator or when the table is full; entries beyond its size are ignored.
    while (*p && n < MODRELAY_PLMN_LIST_MAX) {
        // The last entry has no ':' after it, so its end is the terminator of the text.
        const char* end = strchr(p, ':');
        if (!end)
            end = p + strlen(p);
        // The "," must lie inside this entry.
        const char* comma = static_cast<const char*>(memchr(p, ',', static_cast<size_t>(end - p)));
        if (!comma) {
            MR_ERR("ZIV: Improper format SGLTE PLMN list %s, use default\n", v);
            break;
        }
        int mcc_len = static_cast<int>(comma - p);
        int mnc_len = static_cast<int>(end - comma - 1);
        // These limits also bound the two copies below. "310,26" gives lengths 3 and 2 and passes.
        // A bad entry ends the parse, while the entries stored before it stay.
        if (mcc_len != 3 || mnc_len < 2 || mnc_len > 3) {
            MR_ERR("ZIV: Invalid SGLTE PLMN list %s, mcc_len %d, mnc_len %d\n", v, mcc_len, mnc_len);
            break;
        }
        modrelay_plmn_entry& e = modrelay_sglte_plmn_list[n++];
        // Only the digits are copied; the zero behind them comes from the memset above, and
        // nas_plmn_name_sglte needs it for atoi.
        memcpy(e.mcc, p, 3);
        memcpy(e.mnc, comma + 1, static_cast<size_t>(mnc_len));
        if (mnc_len == 2)
            e.mnc[2] = '\xff';
        MR_INFO("SGLTE PLMN list = %.*s, mcc_len %d, mnc_len %d\n", static_cast<int>(end - p), p, mcc_len, mnc_len);
        // Steps over the ':'; at the end of the text p stays on the terminator, which stops the
        // loop.
        p = *end ? end + 1 : end;
    }
    // Reached only without the '+', which sets n to 3 at once: the text was empty or its first
    // entry was bad.
    if (n == 0) {
        MR_ERR("ZIV: fail to read SGLTE PLMN list %s, use default\n", v);
        modrelay_use_default_sglte_plmn_list();
    }
}

// Returns the setting in seconds, or `def` when it is missing, out of strtoul's range, 0 or above
// INT_MAX. "0x10" reads as 16. The property is not written back.
int modrelay_read_timer_value(const char* prop, int def)
{
    char v[OS_PROP_VALUE_MAX];
    read_prop(prop, v);
    if (!v[0])
        return def;
    unsigned long n = 0;
    if (!to_unsigned(v, &n)) {
        MR_ERR("Fail to convert %s setting %s,use default\n", prop, v);
        return def;
    }
    // Seconds in an int: "-1" reads as the largest value and is no timer.
    if (n == 0 || n > INT_MAX) {
        MR_ERR("Invalid saved %s setting %ld,use default\n", prop, static_cast<long>(n));
        return def;
    }
    return static_cast<int>(n);
}

int modrelay_read_sglte_mode_pref()
{
    char v[OS_PROP_VALUE_MAX];
    read_prop("persist.radio.sglte.mode_pref", v);
    // The default 9 is "LTE/GSM/WCDMA". Saved values 0 to 12 are accepted; 12 has no entry in
    // k_mode_pref_names and is logged as "Unknown".
    int pref = 9;
    if (v[0]) {
        unsigned long n = 0;
        if (!to_unsigned(v, &n))
            MR_ERR("ZIV: fail to convert saved SGLTE mode preference %s, use default\n", v);
        else if (n >= 13)
            MR_ERR("ZIV: invalid saved SGLTE mode preference %ld, use default\n", static_cast<long>(n));
        else
            pref = static_cast<int>(n);
    }
    return pref;
}

// ---- start-up and restart -----------------------------------------------------

void modrelay_init()
{
    // Held through the whole set-up, so a second caller returns only after the first has finished,
    // and modrelay_release, which takes the same mutex, cannot run in the middle.
    pthread_mutex_lock(&modrelay_init_mutex);
    if (init_done) {
        MR_INFO("modrelay_init: already init, modrelay config %s(%d)\n", modrelay_cfg_name(modrelay_cfg), modrelay_cfg);
        pthread_mutex_unlock(&modrelay_init_mutex);
        return;
    }
    MR_INFO("modrelay_init: starting, modrelay config %s(%d)\n", modrelay_cfg_name(modrelay_cfg), modrelay_cfg);
    init_done = true;
    // Returns 0 on failure. Start-up goes on without the diagnostic log, and the error goes to the
    // Android log directly.
    if (Diag_LSM_Init(nullptr) == 0)
        __android_log_write(ANDROID_LOG_ERROR, "QC-QMI", "Fail to initialize Diag for modrelay logging\n");
    // The configuration is read first because modrelay_is_sglte, asked further down, depends on
    // it.
    modrelay_read_cfg();
    modrelay_adb_on = modrelay_read_flag_setting("persist.radio.adb_log_on", "modrelay_adb_on");
    MR_INFO("modrelay_adb_on = %d\n", modrelay_adb_on);
    modrelay_test_mode = modrelay_read_test_mode();
    modrelay_mem_debug = modrelay_read_flag_setting("persist.radio.mem_leak_debug", "memory leak");
    MR_INFO("mem leak debug enabled = %d\n", modrelay_mem_debug);

    modrelay_internal_info_type& info = modrelay_internal_info;
    // Must stay ahead of the mutex initialisations and settings below, since clearing the
    // structure later would wipe them.
    memset(&info, 0, sizeof info);
    pthread_mutex_init(&info.setup_mutex, nullptr);
    pthread_mutex_init(&info.cache_mutex, nullptr);
    pthread_mutex_init(&info.voip_mutex, nullptr);
    info.voip_enabled = static_cast<uint8_t>(modrelay_read_flag_setting("persist.radio.voip_enabled", "voip"));
    MR_INFO("is_voip_enabled = %d\n", info.voip_enabled);
    pthread_mutex_init(&info.restart_mutex, nullptr);
    modrelay_clients_init();
    modrelay_txns_init();

    memset(modrelay_svc_obj, 0, sizeof modrelay_svc_obj);
    for (const auto& r : k_svc_objs)
        modrelay_svc_obj[r.slot] = r.get(r.major, r.minor, r.library);

    // In every configuration: the events of a restart may reach it in any.
    info.sglte_sm = modrelay_sglte_sm_new();
    modrelay_sglte_sm_start(info.sglte_sm);

    modrelay_read_sglte_plmn_list();

    pthread_mutex_lock(&info.cache_mutex);
    // Written under cache_mutex because read_state reads it under that lock on the request path.
    info.sglte_user_mode_pref = modrelay_read_sglte_mode_pref();
    pthread_mutex_unlock(&info.cache_mutex);
    modrelay_save_sglte_user_mode_pref();
    MR_INFO("ZIV: SGLTE user mode pref = %s(%d)\n", modrelay_mode_pref_name(info.sglte_user_mode_pref),
            info.sglte_user_mode_pref);

    // The timer block is ready in every configuration, so no path meets an
    // uninitialised mutex; only SGLTE reads the timers.
    memset(&modrelay_timers, 0, sizeof modrelay_timers);
    pthread_mutex_init(&modrelay_timers.mutex, nullptr);
    os_cond_init(&modrelay_timers.cond);
    if (modrelay_is_sglte()) {
        modrelay_timers.hyst_ps_to_g = modrelay_read_timer_value("persist.radio.hyst_ps_to_g", 150);
        MR_INFO("hyst_ps_to_g = %d\n", modrelay_timers.hyst_ps_to_g);
        modrelay_timers.hyst_ps_to_lt = modrelay_read_timer_value("persist.radio.hyst_ps_to_lt", 22);
        MR_INFO("hyst_ps_to_lt = %d\n", modrelay_timers.hyst_ps_to_lt);
        modrelay_timers.sglte_timer = modrelay_read_timer_value("persist.radio.sglte_timer", 430);
        MR_INFO("sglte_rat_timer = %d\n", modrelay_timers.sglte_timer);
        modrelay_timers.non_sglte_timer = modrelay_read_timer_value("persist.radio.non_sglte_timer", 180);
        MR_INFO("non_sglte_rat_timer = %d\n", modrelay_timers.non_sglte_timer);
        modrelay_sglte_reset_state();
        modrelay_reset_coverage(MODRELAY_LOCAL);
        modrelay_reset_coverage(MODRELAY_REMOTE);
        pthread_mutex_lock(&info.cache_mutex);
        modrelay_sglte_evaluate_coverage();
        modrelay_update_cs_active_ps_active_sglte();
        info.sglte_modem[0] = info.sglte_modem[1] = -1;
        // Counts as low power asked last: until another mode is stored here, nas_set_sys_sel_sglte
        // sends no mode preference and has the client answered with "no effect".
        info.last_req_oprt_mode = 1;
        pthread_mutex_unlock(&info.cache_mutex);
    }
    info.wms_ready[0] = info.wms_ready[1] = 0x80000001u;
    MR_INFO("modrelay_init: modrelay_internal_info.cs_active_modem=%d\n", info.cs_active_modem);
    MR_INFO("modrelay_init: modrelay_internal_info.ps_active_modem=%d\n", info.ps_active_modem);
    MR_INFO("modrelay_init: init done, modrelay config %s(%d)\n", modrelay_cfg_name(modrelay_cfg), modrelay_cfg);
    pthread_mutex_unlock(&modrelay_init_mutex);
}

void modrelay_reset_internal_info()
{
    modrelay_internal_info_type& info = modrelay_internal_info;
    // 0 is the local modem, so rules that follow the active modems choose the local one until
    // these fields are worked out again.
    info.cs_active_modem = 0;
    info.ps_active_modem = 0;
    info.sglte_modem[0] = info.sglte_modem[1] = -1;
    pthread_mutex_lock(&info.cache_mutex);
    modrelay_sglte_reset_state();
    pthread_mutex_unlock(&info.cache_mutex);
}

void modrelay_release()
{
    pthread_mutex_lock(&modrelay_init_mutex);
    MR_INFO("%s (enter) .......\n", __func__);
    // Every restart, not only the first: the clients of the one before are
    // gone from the modems as well.
    modrelay_release_all_txns();
    // Comes after the transactions are released, so that none is left whose client record has
    // already gone.
    modrelay_release_all_clients();
    modrelay_reset_internal_info();
    MR_INFO("...... (exit) %s\n", __func__);
    pthread_mutex_unlock(&modrelay_init_mutex);
}

void modrelay_sys_event_rx_hdlr(int event)
{
    MR_INFO("%s......Event ID %d\n", __func__, event);
    // Only the loss of the modem is acted on; other events are logged and dropped.
    if (event != QMI_SYS_EVENT_MODEM_OUT_OF_SERVICE_IND)
        return;
    modrelay_internal_info_type& info = modrelay_internal_info;
    pthread_mutex_lock(&info.restart_mutex);
    // Set before the clean-up so that nas_get_sys_sel already leaves out its operating mode
    // entries while it runs. The flag stays until an online request reaches clear_restart.
    info.restart = 1;
    pthread_mutex_unlock(&info.restart_mutex);
    modrelay_release();
    modrelay_release_internal_qmi_handle();
    // From here each mutex is taken and dropped by itself, so this function never holds two of
    // them at once.
    pthread_mutex_lock(&info.cache_mutex);
    info.oprt_mode = 5;
    pthread_mutex_unlock(&info.cache_mutex);
    pthread_mutex_lock(&info.setup_mutex);
    info.ready = 0;
    pthread_mutex_unlock(&info.setup_mutex);
    if (modrelay_is_sglte())
        modrelay_sglte_sm_queue_event(info.sglte_sm, SGLTE_SM_EVENT_LPM_IND, "SGLTE_SM_EVENT_LPM_IND", 0);
    MR_INFO("%s\n", "Modem restarted !!!");
}

void modrelay_sys_event_cb(qmi_sys_event_type event, void*, void*) { modrelay_sys_event_rx_hdlr(event); }

void modrelay_start()
{
    pthread_attr_t detached;
    pthread_attr_init(&detached);
    // The threads are never joined, so they are created detached and one variable can serve for
    // both.
    pthread_attr_setdetachstate(&detached, PTHREAD_CREATE_DETACHED);
    modrelay_init();

    // The queue is there before the first client can open a handle: its
    // indications may come as soon as it has.
    modrelay_wait_block_init(&modrelay_ind_queue.w);
    pthread_mutex_lock(&modrelay_ind_queue.w.mutex);
    modrelay_ind_queue.q = modrelay_queue_new();
    pthread_mutex_unlock(&modrelay_ind_queue.w.mutex);

    pthread_t t;
    if (pthread_create(&t, &detached, modrelay_create_qmux_socket, nullptr) != 0)
        MR_ERR("%s\n", "Fail to spawn thread to handle QMUX Sockett");

    // Without a queue the indication thread is not started, while the socket thread created above
    // keeps running.
    if (!modrelay_ind_queue.q) {
        MR_ERR("%s: Unable to allocate memory for queue\n", __func__);
    } else {
        pthread_mutex_lock(&modrelay_ind_queue.w.mutex);
        if (pthread_create(&t, &detached, modrelay_rx_hdlr, nullptr) != 0)
            MR_ERR("%s\n", "Fail to spawn thread to handle unsolicited indication messages");
        pthread_mutex_unlock(&modrelay_ind_queue.w.mutex);
    }
    pthread_attr_destroy(&detached);
}

void modrelay_main()
{
    // Starts the background threads first and then gives this thread to the tether socket. When
    // that call returns, main returns too, and the process ends with its detached threads.
    modrelay_start();
    modrelay_create_tether_socket();
}
