/*
 * Turns the NFC layer's calls into requests to the NFA stack and to the opened hardware device.
 * Start and both tests first go through the one-time preparation; start then brings up the task
 * kernel and gives the stack mHalEntryFuncs. Through that table the stack reaches the device, and
 * the device's events return through the two stored callbacks. Enable and disable are
 * asynchronous, so each request is made with its event mutex held and followed by a wait on a flag
 * the management callback sets. The tests drive the device directly, with the stack stopped around
 * them.
 */
#include "nfc_libnfc_nci/nfc_libnfc_nci.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "cfg/cfg.h"
#include "hardware/nfc.h"
#include "nfc/nfc.h"
#include "nfc_nci/gki.h"
#include "nfc_nci/nfa_api.h"
#include "os/os.h"

namespace {

const char MODULE[] = "nfc_libnfc_nci";
const char DEFAULT_HAL[] = "nfc_nci_pn547";
constexpr time_t EVENT_WAIT_S = 5;
constexpr int TRIES = 3;

struct conf_link {
    const char* key;
    const char* path;
};
const conf_link conf_links[] = {
    {"libnfc-nxp-conf", "/system/etc/libnfc-nxp.conf"},
    {"libnfc-brcm-conf", "/system/etc/libnfc-brcm.conf"},
};

// Set only after the whole preparation succeeded, so a failure part way repeats all of it at the
// next call.
uint32_t init_b4_start = 0;
uint32_t gki_started = 0;
std::atomic<uint32_t> nfc_started{0};
// The enable branch of the callback writes this under one mutex and the disable branch under
// another, so neither mutex alone protects it; hence the atomic.
std::atomic<uint32_t> nfa_enabled{0};

tHAL_NFC_ENTRY mHalEntryFuncs{};
nfc_nci_device_t* mHalDeviceContext = nullptr;
// Stored when the stack opens the device and read when the device reports, possibly on another
// thread.
std::atomic<tHAL_NFC_CBACK> mHalCallback{nullptr};
std::atomic<tHAL_NFC_DATA_CBACK> mHalDataCallback{nullptr};
hw_get_module_fn p_hw_get_module = nullptr;

pthread_mutex_t nfc_mt = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t nfc_cond;
pthread_cond_t nfc_gki_cond;
pthread_mutex_t nfa_en_evt_mt = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t nfa_en_evt_cond;
pthread_mutex_t nfa_dis_evt_mt = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t nfa_dis_evt_cond;
// Set under the mutex of their condition, so a wake-up without them is
// taken for what it is.
bool nfca_thread_done = false;
bool nfa_en_evt = false;
bool nfa_dis_evt = false;
// A disable asked for without its event seen yet (after a failed start or a
// stop that gave up waiting); the next start waits for it first.
bool nfa_dis_pending = false;

// The conditions wait on the monotonic clock; made once.
void sync_init()
{
    static std::once_flag once;
    // Reached from both init and start, and a condition may be initialised only once.
    std::call_once(once, [] {
        os_cond_init(&nfc_cond);
        os_cond_init(&nfc_gki_cond);
        os_cond_init(&nfa_en_evt_cond);
        os_cond_init(&nfa_dis_evt_cond);
    });
}

timespec deadline(time_t seconds)
{
    // An absolute time, so waiting again after an early wake-up does not lengthen the total wait.
    timespec t{};
    os_clock_gettime(CLOCK_MONOTONIC, &t);
    t.tv_sec += seconds;
    return t;
}

bool passed(const timespec& abs)
{
    timespec now{};
    os_clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > abs.tv_sec || (now.tv_sec == abs.tv_sec && now.tv_nsec >= abs.tv_nsec);
}

// Waits (mutex held) until flag is set or the deadline passed; the flag.
bool wait_for(pthread_cond_t* c, pthread_mutex_t* m, const bool& flag, const timespec& abs)
{
    // The flag is tested before the first wait, so an event already recorded returns at once.
    while (!flag && !passed(abs)) {
        int r = os_cond_timedwait(c, m, &abs);
        // Time-outs and interruptions go back to the loop test; any other error would come back at
        // once each time and make the loop spin.
        if (r != 0 && r != ETIMEDOUT && r != EINTR) break;
    }
    return flag;
}

// ---- the hardware adaptation the stack calls -----------------------------

void nfc_libnfc_nci_hal_dev_context_cb(uint8_t event, uint8_t status)
{
    // Loaded once into a local, so the pointer tested is the pointer called.
    if (tHAL_NFC_CBACK cb = mHalCallback.load()) cb(event, status);
}

void nfc_libnfc_nci_hal_dev_context_data_cb(uint16_t length, uint8_t* data)
{
    if (tHAL_NFC_DATA_CBACK cb = mHalDataCallback.load()) cb(length, data);
}

void nfc_libnfc_nci_hal_initialize() {}
void nfc_libnfc_nci_hal_terminate() {}

void nfc_libnfc_nci_hal_open(tHAL_NFC_CBACK cback, tHAL_NFC_DATA_CBACK data_cback)
{
    if (mHalDeviceContext == nullptr) return;
    // Both callbacks are stored before the device is opened, because it may report as soon as open
    // runs.
    mHalCallback = cback;
    mHalDataCallback = data_cback;
    mHalDeviceContext->open(mHalDeviceContext, nfc_libnfc_nci_hal_dev_context_cb,
                            nfc_libnfc_nci_hal_dev_context_data_cb);
}

void nfc_libnfc_nci_hal_close()
{
    if (mHalDeviceContext) mHalDeviceContext->close(mHalDeviceContext);
}

void nfc_libnfc_nci_hal_core_initialized(uint8_t* params)
{
    if (mHalDeviceContext) mHalDeviceContext->core_initialized(mHalDeviceContext, params);
}

void nfc_libnfc_nci_hal_write(uint16_t length, uint8_t* data)
{
    if (mHalDeviceContext) mHalDeviceContext->write(mHalDeviceContext, length, data);
}

// No pre-discovery is ever pending, whatever the device answered.
uint8_t nfc_libnfc_nci_hal_prediscover()
{
    if (mHalDeviceContext) mHalDeviceContext->pre_discover(mHalDeviceContext);
    return 0;
}

void nfc_libnfc_nci_hal_control_granted()
{
    if (mHalDeviceContext) mHalDeviceContext->control_granted(mHalDeviceContext);
}

void nfc_libnfc_nci_hal_power_cycle()
{
    if (mHalDeviceContext) mHalDeviceContext->power_cycle(mHalDeviceContext);
}

// ---- NFA callbacks, on the stack's task -----------------------------------

void nfc_libnfc_nci_dev_management_cb(uint8_t event, tNFA_DM_CBACK_DATA* data)
{
    if (event == NFA_DM_ENABLE_EVT) {
        pthread_mutex_lock(&nfa_en_evt_mt);
        // A missing data block counts as a failed enable. The event is flagged either way, so
        // start stops waiting at once on a bad status instead of using up its 5 s.
        nfa_enabled = data != nullptr && data->status == NFA_STATUS_OK ? 1 : 0;
        nfa_en_evt = true;
        pthread_cond_signal(&nfa_en_evt_cond);
        pthread_mutex_unlock(&nfa_en_evt_mt);
    } else if (event == NFA_DM_DISABLE_EVT) {
        pthread_mutex_lock(&nfa_dis_evt_mt);
        nfa_enabled = 0;
        nfa_dis_evt = true;
        // The late event has arrived, so the next start need not wait for it.
        nfa_dis_pending = false;
        pthread_cond_signal(&nfa_dis_evt_cond);
        pthread_mutex_unlock(&nfa_dis_evt_mt);
    }
}

void nfc_libnfc_nci_conn_cb(uint8_t, tNFA_CONN_EVT_DATA*) {}

// ---- preparation ----------------------------------------------------------

const char* cfg_text(const char* key)
{
    cfg_item* it = cfg_find(MODULE, key);
    return it != nullptr ? reinterpret_cast<const char*>(it->data) : nullptr;
}

int nfc_libnfc_load_hw_get_module()
{
    static void* lib = nullptr;  // stays loaded for the process
    if (p_hw_get_module != nullptr) return 1;
    // The handle survives a failed symbol lookup, so a retry repeats only the lookup.
    if (lib == nullptr) lib = os_dlopen("libhardware.so", RTLD_NOW);
    if (lib == nullptr) return 0;
    p_hw_get_module = reinterpret_cast<hw_get_module_fn>(os_dlsym(lib, "hw_get_module"));
    return p_hw_get_module != nullptr ? 1 : 0;
}

int nfc_libnfc_nci_inithaldevcontxt()
{
    mHalEntryFuncs = {nfc_libnfc_nci_hal_initialize,       nfc_libnfc_nci_hal_terminate,
                      nfc_libnfc_nci_hal_open,             nfc_libnfc_nci_hal_close,
                      nfc_libnfc_nci_hal_core_initialized, nfc_libnfc_nci_hal_write,
                      nfc_libnfc_nci_hal_prediscover,      nfc_libnfc_nci_hal_control_granted,
                      nfc_libnfc_nci_hal_power_cycle,      nullptr};
    // The configuration can name another hardware module; the built-in name is the fallback.
    const char* id = cfg_text("lib_hal");
    if (id == nullptr) id = DEFAULT_HAL;
    if (nfc_libnfc_load_hw_get_module() != 1) return 0;
    const hw_module_t* module = nullptr;
    if (p_hw_get_module(id, &module) != 0 || module == nullptr) return 0;
    hw_device_t* dev = nullptr;
    // The nested checks run left to right, so open is called only through pointers already found
    // non-null.
    if (module->methods == nullptr || module->methods->open == nullptr ||
        module->methods->open(module, NFC_NCI_CONTROLLER, &dev) != 0 || dev == nullptr)
        return 0;
    // By the libhardware convention the common device header is the first member of the specific
    // device struct, which makes this cast valid.
    mHalDeviceContext = reinterpret_cast<nfc_nci_device_t*>(dev);
    return 1;
}

int nfc_libnfc_nci_init_b4_start()
{
    if (init_b4_start) return 0;
    for (const conf_link& l : conf_links) {
        const char* target = cfg_text(l.key);
        // Without a configured target the existing file is left alone.
        if (target == nullptr) continue;
        // symlink refuses a name that exists, and a retry would find the link of the earlier
        // attempt. The result is ignored because having nothing to remove is fine.
        os_unlink(l.path);
        if (os_symlink(target, l.path) != 0) return 1;
    }
    if (nfc_libnfc_nci_inithaldevcontxt() != 1) return 1;
    init_b4_start = 1;
    return 0;
}

// ---- task kernel -----------------------------------------------------------

void nfc_nfca_task(uint32_t) { GKI_run(nullptr); }

void nfc_libnfc_nci_thread(uint32_t)
{
    // Held from before the creation until the wait gives it up, so a signal sent under this mutex
    // cannot come too early.
    pthread_mutex_lock(&nfc_mt);
    if (GKI_create_task(nfc_task, 3, "NFC_TASK", nullptr, 0, &nfc_gki_cond, &nfc_mt) == GKI_SUCCESS) {
        timespec abs = deadline(EVENT_WAIT_S);
        os_cond_timedwait(&nfc_gki_cond, &nfc_mt, &abs);
    }
    // Set even when the task was not created or the wait timed out: it says that this helper is
    // finished, not that the stack's task runs.
    nfca_thread_done = true;
    pthread_cond_signal(&nfc_cond);
    pthread_mutex_unlock(&nfc_mt);
    GKI_exit_task(GKI_get_taskid());
}

void nfc_libnfc_nci_gki_start()
{
    GKI_init();
    GKI_enable();
    GKI_create_task(nfc_nfca_task, 4, "NFCA_TASK", nullptr, 0, nullptr, nullptr);
    pthread_mutex_lock(&nfc_mt);
    // Reset under the mutex before the helper exists; the helper needs the same mutex to set it,
    // so its signal cannot be lost.
    nfca_thread_done = false;
    if (GKI_create_task(nfc_libnfc_nci_thread, 0, "NFCA_THREAD", nullptr, 0, nullptr, nullptr) == GKI_SUCCESS)
        wait_for(&nfc_cond, &nfc_mt, nfca_thread_done, deadline(EVENT_WAIT_S));
    pthread_mutex_unlock(&nfc_mt);
    gki_started = 1;
}

// Stops the stack for a vendor test; true when it was running.
bool pause_stack()
{
    if (!nfc_started) return false;
    // The result does not matter here, as stop clears nfc_started even when it fails.
    nfc_libnfc_nci_stop(0, 0, 0);
    return true;
}

// Filled by position, so the entries must keep the order of nfc_co_t. The final 1 is the chip
// number.
const nfc_co_t nfc_co = {
    nfc_libnfc_nci_start,        // start
    nfc_libnfc_nci_stop,         // stop
    nullptr,                     // send
    nfc_libnfc_nci_getid,        // getid
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nfc_libnfc_nci_antenna_test, // selftest
    nullptr,                     // detect_tag
    nfc_libnfc_nci_swptest,      // se_conn_test
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    1,
};

}  // namespace

void nfc_libnfc_nci_init()
{
    sync_init();
    nfc_co_attach(&nfc_co);
}

uint32_t nfc_libnfc_nci_start(uint8_t, uint32_t)
{
    sync_init();
    // Runs before the check for a running stack, but returns at once after its first success.
    if (nfc_libnfc_nci_init_b4_start() != 0) return 1;
    if (nfc_started) return 0;
    if (!gki_started) nfc_libnfc_nci_gki_start();

    // The stack reports an enable before the disable that follows it, so
    // once an earlier disable is reported no late enable event can come.
    pthread_mutex_lock(&nfa_dis_evt_mt);
    if (nfa_dis_pending) wait_for(&nfa_dis_evt_cond, &nfa_dis_evt_mt, nfa_dis_evt, deadline(EVENT_WAIT_S));
    nfa_dis_pending = false;
    pthread_mutex_unlock(&nfa_dis_evt_mt);

    pthread_mutex_lock(&nfa_en_evt_mt);
    // From here on an enable event belongs to this request.
    nfa_enabled = 0;
    nfa_en_evt = false;
    NFA_Init(&mHalEntryFuncs);
    // Called with the mutex held: the callback blocks on it until wait_for gives it up, so a quick
    // event is neither missed nor wiped by the reset above.
    if (NFA_Enable(nfc_libnfc_nci_dev_management_cb, nfc_libnfc_nci_conn_cb) != NFA_STATUS_OK) {
        pthread_mutex_unlock(&nfa_en_evt_mt);
        return 1;
    }
    bool arrived = wait_for(&nfa_en_evt_cond, &nfa_en_evt_mt, nfa_en_evt, deadline(EVENT_WAIT_S));
    // An event with a bad status arrives too, so both conditions are needed.
    nfc_started = arrived && nfa_enabled == 1 ? 1 : 0;
    pthread_mutex_unlock(&nfa_en_evt_mt);
    if (nfc_started) return 0;
    // The enable mutex is already released, so the two event mutexes are never held together. The
    // disable is requested but not awaited; nfa_dis_pending leaves that to the next start.
    pthread_mutex_lock(&nfa_dis_evt_mt);
    nfa_dis_evt = false;
    nfa_dis_pending = NFA_Disable(1) == NFA_STATUS_OK;
    pthread_mutex_unlock(&nfa_dis_evt_mt);
    return 1;
}

uint32_t nfc_libnfc_nci_stop(uint32_t, uint32_t, uint32_t)
{
    if (!nfc_started) return 0;
    pthread_mutex_lock(&nfa_dis_evt_mt);
    // Cleared before the request, or the event of an earlier disable would end this wait at once.
    nfa_dis_evt = false;
    bool asked = NFA_Disable(1) == NFA_STATUS_OK;
    bool done = asked && wait_for(&nfa_dis_evt_cond, &nfa_dis_evt_mt, nfa_dis_evt, deadline(EVENT_WAIT_S));
    // Stays set only for a request that was accepted but not answered in time. A refused request
    // has no event to wait for.
    nfa_dis_pending = asked && !done;
    pthread_mutex_unlock(&nfa_dis_evt_mt);
    nfc_started = 0;
    return done ? 0 : 1;
}

uint32_t nfc_libnfc_nci_getid(uint8_t, uint8_t* reply, uint8_t* length)
{
    if (!nfc_started || mHalDeviceContext == nullptr) return 1;
    uint32_t id = mHalDeviceContext->chip_id(mHalDeviceContext);
    if (id == 0) id = 0xffffffff;
    // An id of 0x12345678 gives 00 00 12 34 56 78.
    const uint8_t r[6] = {0, 0, static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16),
                          static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
    for (int i = 0; i < 6; ++i) reply[i] = r[i];
    *length = 6;
    return 0;
}

void nfc_libnfc_nci_antenna_reply(const uint8_t r[16], uint8_t reply[11])
{
    reply[0] = r[0];
    // Integer arithmetic: r[1] = 100 gives 40, then 60 when r[2] is set and 90 when it is 0. The
    // largest value is 102 + 50 = 152, so the byte cannot overflow.
    reply[1] = static_cast<uint8_t>(2 * r[1] / 5 + (r[2] != 0 ? 20 : 50));
    for (int i = 0; i < 7; ++i) reply[2 + i] = r[3 + i];
    // Two values stored low byte first, of which the reply carries the absolute difference in the
    // same order. With 10 02 and 20 00 they are 528 and 32; the difference 496 is sent as f0 01.
    int a = r[10] | r[11] << 8;
    int b = r[12] | r[13] << 8;
    int d = a > b ? a - b : b - a;
    reply[9] = static_cast<uint8_t>(d);
    reply[10] = static_cast<uint8_t>(d >> 8);
}

uint32_t nfc_libnfc_nci_antenna_test(uint8_t* params, uint8_t count, uint8_t* reply, uint8_t* length)
{
    if (nfc_libnfc_nci_init_b4_start() != 0) return 1;
    bool restart = pause_stack();
    // Cannot be null here, since the preparation succeeds only with an opened device.
    nfc_nci_device_t* d = mHalDeviceContext;
    uint8_t result[16] = {};
    uint8_t extra = 0;
    int status = 1;
    for (int t = 0; t < TRIES && status != 0; ++t)
        status = d->test_prep(d) | d->antenna_test(d, params, count, result, &extra) | d->test_done(d);
    // A stack that was running must run again: a failed restart fails the command whatever the
    // test gave, and leaves the reply unwritten.
    if (restart && nfc_libnfc_nci_start(0, 0) != 0) {
        nfc_started = 0;
        return 1;
    }
    // Written after failed tries too, so the caller gets the last result bytes together with the
    // failure.
    nfc_libnfc_nci_antenna_reply(result, reply);
    *length = 11;
    return status == 0 ? 0 : 1;
}

uint32_t nfc_libnfc_nci_swptest(uint8_t* result, uint32_t, uint32_t)
{
    if (nfc_libnfc_nci_init_b4_start() != 0) return 1;
    bool restart = pause_stack();
    nfc_nci_device_t* d = mHalDeviceContext;
    *result = 0;
    bool passed_try = false;
    for (int t = 0; t < TRIES && *result != 1; ++t) {
        // Separate statements fix the order of prepare, test and finish. Finish runs even when an
        // earlier step failed, and a try passes only when all three return 0.
        int prep = d->test_prep(d);
        int swp = d->swp_test(d, 1);
        int done = d->test_done(d);
        passed_try = prep == 0 && swp == 0 && done == 0;
        if (passed_try) *result = 1;
    }
    // The test's outcome is already in *result, so it can read 1 while the command fails because
    // the stack did not restart.
    if (restart && nfc_libnfc_nci_start(0, 0) != 0) return 1;
    return passed_try ? 0 : 1;
}
