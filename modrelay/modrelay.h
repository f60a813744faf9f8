// The modem relay daemon: start-up, configuration, settings, the global
// state, the log facility, the counted allocator and the release at a modem
// restart. The other parts of the daemon take their configuration, records
// and logging from here.
//
// Threads: modrelay_init runs once on the main thread before any other
// thread of the daemon starts; the settings flags are written only there and
// read without a lock afterwards. modrelay_release and the system-event
// handler run on a QMI library thread. Locks (a list mutex before a record's,
// modrelay_cache_mutex before the SGLTE event queue's):
//   modrelay_init_mutex      modrelay_init, modrelay_release
//   info.setup_mutex         the internal set-up and info.ready
//   info.cache_mutex         the shared fields of info (mode preferences,
//                            active modems, coverage, caches)
//   info.voip_mutex          the VOIP and SMS-over-IMS state
//   info.restart_mutex       info.restart
//   the allocation mutex     the allocation count
//
// Results: 0 success, -1 general failure, -2 not found or not supported,
// -16 no memory, else the QMI library's code.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "diag_lsm/diag_lsm.h"
#include "qmi/dms_v01.h"
#include "qmi/nas_v01.h"
#include "qmi/qmi.h"
#include "qmi/qmi_client.h"
#include "qmi/wms_v01.h"

// ---- configuration ------------------------------------------------------------

enum modrelay_cfg_type : int32_t {
    MODRELAY_CFG_MSM = 0,
    MODRELAY_CFG_SVLTE1 = 1,
    MODRELAY_CFG_CSFB = 2,
    MODRELAY_CFG_SVLTE2A = 3,
    MODRELAY_CFG_APQ = 4,
    MODRELAY_CFG_SGLTE = 5,
    MODRELAY_CFG_SGLTE2 = 6,
    MODRELAY_CFG_MAX = 7,
};

constexpr int MODRELAY_MAX_SRVC = 48;
constexpr int MODRELAY_LOCAL = 0;
constexpr int MODRELAY_REMOTE = 1;

struct modrelay_svc_cfg_cell {
    uint32_t client_local;
    uint32_t client_remote;
    uint32_t internal_local;
    uint32_t internal_remote;
};
// [configuration][service]
struct modrelay_svc_cfg_table {
    modrelay_svc_cfg_cell t[MODRELAY_CFG_MAX][MODRELAY_MAX_SRVC];
};
extern const modrelay_svc_cfg_table modrelay_svc_cfg;

extern modrelay_cfg_type modrelay_cfg;
extern qmi_idl_service_object_type modrelay_svc_obj[MODRELAY_MAX_SRVC];

bool modrelay_is_dual_modem();         // SVLTE1, SVLTE2A, SGLTE, SGLTE2
bool modrelay_is_sglte();              // SGLTE, SGLTE2
bool modrelay_srvc_supported(int svc); // client_local or client_remote in this configuration
// Ports of the local and the remote modem in this configuration.
const char* modrelay_local_port();
const char* modrelay_remote_port();

// Names for log lines; never NULL ("Unknown" for every id without a name).
const char* modrelay_cfg_name(int cfg);
const char* modrelay_srvc_name(int svc);
const char* modrelay_modem_name(int modem);
const char* modrelay_mode_pref_name(int pref);

// ---- settings -----------------------------------------------------------------

extern int modrelay_adb_on;
extern int modrelay_mem_debug;
extern int modrelay_test_mode;

struct modrelay_plmn_entry {
    char mcc[4];
    char mnc[4]; // a two-digit MNC has 0xFF as its third character
};
static_assert(sizeof(modrelay_plmn_entry) == 8);
constexpr int MODRELAY_PLMN_LIST_MAX = 13;
extern modrelay_plmn_entry modrelay_sglte_plmn_list[MODRELAY_PLMN_LIST_MAX];

// Writes a system property as a decimal number; false when it could not.
bool modrelay_property_set_int(const char* prop, int v);
// Reads ro.baseband into modrelay_cfg (case ignored; anything else is MSM).
void modrelay_read_cfg();
// A 0/1 setting by the daemon's rule (base 0, default 0), written back as
// "%d". `what` names it in the log lines: "modrelay_adb_on", "memory leak",
// "voip".
int modrelay_read_flag_setting(const char* prop, const char* what);
// On only for the text "1".
int modrelay_read_test_mode();
void modrelay_read_sglte_plmn_list();
void modrelay_use_default_sglte_plmn_list();
// A timer in seconds: the default for an empty, unreadable, zero or
// too-large (above INT_MAX) value.
int modrelay_read_timer_value(const char* prop, int def);
// The saved SGLTE user mode preference (0 to 12), default 9.
int modrelay_read_sglte_mode_pref();

// ---- the global state ---------------------------------------------------------

struct modrelay_internal_handle_type {
    uint32_t valid;
    qmi_client_type handle;
};

// The four SGLTE timers in seconds and what runs them.
struct modrelay_timer_block {
    int hyst_ps_to_g, hyst_ps_to_lt, sglte_timer, non_sglte_timer;
    pthread_t thread;
    int started;
    pthread_mutex_t mutex;
    pthread_cond_t cond;
};

// What the modems last answered, one record a modem; under cache_mutex.
// The operating mode of a modem is dms_oprt_mode.operating_mode.
struct modrelay_modem_cache {
    dms_get_operating_mode_resp_msg_v01 dms_oprt_mode;
    dms_get_band_capability_resp_msg_v01 dms_band_cap;
    dms_get_device_cap_resp_msg_v01 dms_caps;
    nas_get_sys_info_resp_msg_v01 nas_sys_info;
    nas_get_sig_info_resp_msg_v01 nas_sig_info;
    nas_get_err_rate_resp_msg_v01 nas_err_rate;
    nas_perform_network_scan_resp_msg_v01 nas_scan;
    nas_get_rf_band_info_resp_msg_v01 nas_rf_band;
    nas_get_system_selection_preference_resp_msg_v01 nas_sys_sel_pref;
    nas_get_operator_name_data_resp_msg_v01 nas_opname;
    wms_get_indication_register_resp_msg_v01 wms_ind_reg;
    wms_get_service_ready_status_resp_msg_v01 wms_ready;
};

struct modrelay_sm_machine;
struct modrelay_sglte_sm;

struct modrelay_internal_info_type {
    uint8_t ready;
    pthread_mutex_t setup_mutex;
    uint8_t qmi_init_done;
    int qmi_handle;
    modrelay_internal_handle_type internal_handle[2][MODRELAY_MAX_SRVC];
    int32_t oprt_mode;            // of the pair: 0 online ... 5 power off
    int32_t svlte_mode_pref;      // 0 to 11
    int32_t sglte_user_mode_pref; // 0 to 12
    uint32_t ue_mode_mask;
    int32_t call_state;
    modrelay_modem_cache cache[2];
    pthread_mutex_t cache_mutex;
    uint8_t voip_enabled;
    pthread_mutex_t voip_mutex;
    uint8_t restart;
    pthread_mutex_t restart_mutex;
    modrelay_sglte_sm* sglte_sm;
    int32_t cs_active_modem;
    int32_t ps_active_modem;
    int32_t last_req_oprt_mode;
    int32_t sglte_modem[2]; // -1 at start in SGLTE and SGLTE2
    uint32_t wms_ready[2];
    // The counts of active voice calls and of emergency calls (the Voice
    // indications keep them).
    int32_t voice_calls;
    int32_t emergency_calls;
    int32_t emergency_call_mode; // of the last emergency call: 1 CDMA, 2 GSM ...
    // The WMS transport-layer registration byte, the VoIP pair's second half
    // (under voip_mutex, as voip_enabled).
    uint8_t voip_wms_reg;
};
extern modrelay_internal_info_type modrelay_internal_info;
extern modrelay_timer_block modrelay_timers;
extern pthread_mutex_t modrelay_init_mutex;

// ---- operations ---------------------------------------------------------------

// The daemon's entry: start-up, then the tether listener; never returns.
[[noreturn]] void modrelay_main();
// Start-up without the tether listener: modrelay_init, the indication queue,
// the QMUX listener and the indication thread (both detached).
void modrelay_start();
void modrelay_init();
void modrelay_release();
void modrelay_reset_internal_info();
void modrelay_sys_event_rx_hdlr(int event);
// The handler in the QMI library's shape, for qmi_init.
void modrelay_sys_event_cb(qmi_sys_event_type event, void* info, void* user_data);

// ---- memory -------------------------------------------------------------------

void* modrelay_malloc(size_t size);
void modrelay_free(void** pp);
int modrelay_alloc_count();

// ---- log ----------------------------------------------------------------------

constexpr int MODRELAY_LOG_INFO = 4;
constexpr int MODRELAY_LOG_ERR = 8;

// One line "[tid] func: " and the message, built in 512 bytes; to Diag
// always, to the Android log (tag "QC-QMI") when modrelay_adb_on.
void modrelay_log(int level, const msg_const_type* rec, const char* func, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// For tests: every finished line also goes here (nullptr: nowhere).
extern void (*modrelay_log_hook)(int level, const char* line);

// While a thread holds its log, its lines go to Diag and the Android log
// through the log thread (started by the first hold), in the order they were
// made; the hook still sees each at once. A line made outside a hold writes
// the waiting ones first, then itself, on its own thread; past 64 kB waiting,
// so does a held line. The request path holds the log around one frame and
// one answer, so that no request or answer waits for a file write. The log
// thread looks for lines every 2 ms while they come, and sleeps after 8 ms
// without one; the end of a hold wakes it then.
struct modrelay_log_held {
    modrelay_log_held();
    ~modrelay_log_held();
    modrelay_log_held(const modrelay_log_held&) = delete;
    modrelay_log_held& operator=(const modrelay_log_held&) = delete;
};

// The source name of a file's Diag records: "modrelay", "modrelay_sm", ...
#ifndef MODRELAY_SRC
#define MODRELAY_SRC "modrelay"
#endif

#define MODRELAY_LOG(level, ...)                                                                           \
    do {                                                                                                   \
        static const msg_const_type modrelay_rec_ = {                                                      \
            __LINE__, MSG_SSID_LINUX_DATA, (level) == MODRELAY_LOG_INFO ? MSG_LEGACY_MED : MSG_LEGACY_HIGH, \
            "%s", MODRELAY_SRC};                                                                           \
        modrelay_log(level, &modrelay_rec_, __func__, __VA_ARGS__);                                        \
    } while (0)
#define MR_INFO(...) MODRELAY_LOG(MODRELAY_LOG_INFO, __VA_ARGS__)
#define MR_ERR(...) MODRELAY_LOG(MODRELAY_LOG_ERR, __VA_ARGS__)
