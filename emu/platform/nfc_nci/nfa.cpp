// Stand-in NFA layer: enable and disable requests are queued to the stack's
// task (nfc_task), which carries them out against the adaptation's entry
// table and reports their results through the device-management callback.
// One request runs at a time: an enable is refused until the stack is idle.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "nfc_nci/gki.h"
#include "nfc_nci/nfa_api.h"
#include "nfc_nci/nfc_nci_ctl.h"

namespace {

// How long the stack waits for the adaptation's open-complete event.
constexpr auto OPEN_WAIT = std::chrono::seconds(2);

// The phase goes idle, enabling, enabled, disabling and back to idle. NFA_Enable and NFA_Disable
// make the "-ing" steps when they accept a request; the task makes the other two when it has
// carried the request out.
enum class phase { idle, enabling, enabled, disabling };
enum class req { enable, disable };

struct stack {
    std::mutex mt;
    std::condition_variable cv;       // queue and open-complete
    // Holds at most two requests, an enable and the disable that follows it, since the phase
    // refuses anything more.
    std::deque<req> queue;
    tHAL_NFC_ENTRY* hal = nullptr;
    tNFA_DM_CBACK dm = nullptr;
    phase ph = phase::idle;
    bool open_cplt = false;
    uint8_t open_status = HAL_NFC_STATUS_FAILED;
    nfc_nci_ctl_state st{};
    // Faults.
    nfc_nci_enable_end end = nfc_nci_enable_end::report;
    uint8_t end_status = 0;
    bool disable_never = false;
    int delay_ms = 0;
    std::function<void(int)> sleep;
};
stack& s()
{
    static stack* one = new stack;  // the task thread outlives static destruction
    return *one;
}

void hal_cback(uint8_t event, uint8_t status)
{
    if (event != HAL_NFC_OPEN_CPLT_EVT) return;
    // Runs on whichever thread the adaptation reports from, so the result is left under the lock
    // for run_enable, which waits on cv.
    std::lock_guard<std::mutex> l(s().mt);
    s().open_cplt = true;
    s().open_status = status;
    s().cv.notify_all();
}

void hal_data_cback(uint16_t, uint8_t*) {}

void report(tNFA_DM_CBACK dm, uint8_t event, uint8_t status)
{
    tNFA_DM_CBACK_DATA d{status};
    if (dm) dm(event, &d);
}

void run_enable()
{
    tHAL_NFC_ENTRY* hal;
    tNFA_DM_CBACK dm;
    {
        std::lock_guard<std::mutex> l(s().mt);
        hal = s().hal;
        dm = s().dm;
        // Cleared before open is called, so an event left from an earlier open cannot end this
        // wait, while one that arrives before the wait begins still counts.
        s().open_cplt = false;
    }
    // Called without the lock because hal_cback takes it, and the adaptation may report from
    // inside open.
    if (hal && hal->open) hal->open(hal_cback, hal_data_cback);
    uint8_t status;
    int delay;
    std::function<void(int)> sleep;
    {
        std::unique_lock<std::mutex> l(s().mt);
        // On a timeout open_cplt is still false and the status becomes failed. An adaptation
        // without an open entry also waits out the full time.
        s().cv.wait_for(l, OPEN_WAIT, [] { return s().open_cplt; });
        status = s().open_cplt && s().open_status == HAL_NFC_STATUS_OK ? NFA_STATUS_OK : NFA_STATUS_FAILED;
        delay = s().delay_ms;
        sleep = s().sleep;
    }
    if (status == NFA_STATUS_OK && hal && hal->core_initialized) hal->core_initialized(nullptr);
    if (delay > 0 && sleep) sleep(delay);
    nfc_nci_enable_end end;
    {
        std::lock_guard<std::mutex> l(s().mt);
        // Read after the delay, so a fault set while the sleep runs still applies to this enable.
        end = s().end;
        // The set status replaces only a success; a real open failure keeps its own. With
        // end_status 3 and a good open, the callback gets 3 and st.enabled stays false.
        if (end == nfc_nci_enable_end::status && status == NFA_STATUS_OK) status = s().end_status;
        s().st.enabled = end != nfc_nci_enable_end::never && status == NFA_STATUS_OK;
        // A disable accepted meanwhile has already moved the phase to disabling, which must not be
        // overwritten. A failed enable also ends in enabled, so a disable is needed before the
        // next enable is taken.
        if (s().ph == phase::enabling) s().ph = phase::enabled;
    }
    if (end != nfc_nci_enable_end::never) report(dm, NFA_DM_ENABLE_EVT, status);
}

void run_disable()
{
    tHAL_NFC_ENTRY* hal;
    tNFA_DM_CBACK dm;
    bool silent;
    {
        std::lock_guard<std::mutex> l(s().mt);
        hal = s().hal;
        dm = s().dm;
        silent = s().disable_never;
    }
    if (hal && hal->close) hal->close();
    {
        std::lock_guard<std::mutex> l(s().mt);
        s().st.enabled = false;
        s().ph = phase::idle;
    }
    // The phase is already idle and the lock free, so the callback may call NFA_Enable at once.
    if (!silent) report(dm, NFA_DM_DISABLE_EVT, NFA_STATUS_OK);
}

uint8_t post(req r)
{
    // The caller holds mt, so its phase change and the queue entry become visible together.
    s().queue.push_back(r);
    s().cv.notify_all();
    return NFA_STATUS_OK;
}

}  // namespace

extern "C" {

void nfc_task(uint32_t)
{
    {
        std::lock_guard<std::mutex> l(s().mt);
        s().st.task_running = true;
    }
    for (;;) {
        req r;
        {
            std::unique_lock<std::mutex> l(s().mt);
            // Requests posted before this task starts stay queued, and the predicate finds them
            // without a new notification.
            s().cv.wait(l, [] { return !s().queue.empty(); });
            r = s().queue.front();
            s().queue.pop_front();
        }
        if (r == req::enable)
            run_enable();
        else
            run_disable();
    }
}

void NFA_Init(tHAL_NFC_ENTRY* hal_entry_tbl)
{
    std::lock_guard<std::mutex> l(s().mt);
    s().hal = hal_entry_tbl;
    // initialize runs with mt held, so it must not call back into this layer, whose entries lock
    // the same non-recursive mutex.
    if (hal_entry_tbl && hal_entry_tbl->initialize) hal_entry_tbl->initialize();
}

uint8_t NFA_Enable(tNFA_DM_CBACK dm_cback, tNFA_CONN_CBACK)
{
    std::lock_guard<std::mutex> l(s().mt);
    if (s().hal == nullptr || dm_cback == nullptr || s().ph != phase::idle) return NFA_STATUS_FAILED;
    s().dm = dm_cback;
    s().ph = phase::enabling;
    ++s().st.enables;
    return post(req::enable);
}

uint8_t NFA_Disable(uint8_t)
{
    std::lock_guard<std::mutex> l(s().mt);
    // A disable is taken while the enable is still under way; it waits in the queue until
    // run_enable has finished.
    if (s().ph == phase::idle || s().ph == phase::disabling) return NFA_STATUS_FAILED;
    s().ph = phase::disabling;
    ++s().st.disables;
    return post(req::disable);
}

}  // extern "C"

nfc_nci_ctl_state nfc_nci_ctl_state_get()
{
    std::lock_guard<std::mutex> l(s().mt);
    return s().st;
}

void nfc_nci_ctl_enable_end(nfc_nci_enable_end end, uint8_t status)
{
    std::lock_guard<std::mutex> l(s().mt);
    s().end = end;
    s().end_status = status;
}

void nfc_nci_ctl_disable_never(bool on)
{
    std::lock_guard<std::mutex> l(s().mt);
    s().disable_never = on;
}

void nfc_nci_ctl_enable_delay(int ms)
{
    std::lock_guard<std::mutex> l(s().mt);
    s().delay_ms = ms;
}

void nfc_nci_ctl_sleep_set(std::function<void(int ms)> fn)
{
    std::lock_guard<std::mutex> l(s().mt);
    s().sleep = std::move(fn);
}

void nfc_nci_ctl_reset()
{
    std::lock_guard<std::mutex> l(s().mt);
    // Only the faults and the delay go back to their defaults. The sleep function, the counters,
    // the phase and any queued requests are kept.
    s().end = nfc_nci_enable_end::report;
    s().end_status = 0;
    s().disable_never = false;
    s().delay_ms = 0;
}
