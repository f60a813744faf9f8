// Stand-in NFC hardware module of the PN547 controller. The device reports
// its events (open, close and post-init complete) from a thread of its own,
// in the order they were caused.
#include "hardware/nfc.h"

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "nfc_nci/nfc_hal_api.h"
#include "pn547/pn547_ctl.h"

namespace {

// Simulates an NFC controller behind the libhardware module interface. Opening the module hands
// out one static device whose entries change a shared state under a single mutex and queue events,
// which one detached thread passes to the callback of the latest open. Test entries answer from
// that state: a stored antenna result, a chip id and counters of tries that shall fail. The
// control table exported beside the module reads and changes the same state, so a setting takes
// effect at the next device call.
constexpr uint32_t DEFAULT_ID = 0x54700102;
constexpr uint8_t DEFAULT_ANTENNA[16] = {0x01, 0x64, 0x00, 0x10, 0x11, 0x12, 0x13, 0x14,
                                         0x15, 0x16, 0x20, 0x03, 0x08, 0x02, 0x00, 0x00};

struct module_state {
    std::mutex mt;
    std::condition_variable cv;
    std::deque<std::pair<uint8_t, uint8_t>> events;
    nfc_stack_callback_t cback = nullptr;
    bool thread_started = false;
    pn547_status st{};
};
module_state& m()
{
    static module_state* one = new module_state;  // the event thread outlives static destruction
    return *one;
}

void reset_locked()
{
    // The caller holds mt. The run counters and the two open flags are left as they are, since
    // they record what the service did and not what the console set.
    for (uint32_t& f : m().st.faults) f = 0;
    m().st.id = DEFAULT_ID;
    std::memcpy(m().st.antenna, DEFAULT_ANTENNA, sizeof DEFAULT_ANTENNA);
}

// One event thread per process: the device stays open once opened.
void post_locked(uint8_t event, uint8_t status)
{
    // Queued under the caller's lock, which is what keeps the events in the order of the calls
    // that caused them.
    m().events.emplace_back(event, status);
    m().cv.notify_all();
    if (m().thread_started) return;
    m().thread_started = true;
    std::thread([] {
        std::unique_lock<std::mutex> l(m().mt);
        for (;;) {
            m().cv.wait(l, [] { return !m().events.empty(); });
            // The pair is copied before pop_front destroys the element. The callback is read at
            // delivery, so an event goes to the callback set by the latest dev_open, even if it
            // was queued before.
            auto [event, status] = m().events.front();
            m().events.pop_front();
            nfc_stack_callback_t cb = m().cback;
            // The lock is dropped around the callback, which may call device entries that take it
            // again.
            l.unlock();
            if (cb) cb(event, status);
            l.lock();
        }
    }).detach();
}

// A vendor entry's try: fails while its fault has tries left.
int vendor_try(pn547_fault kind)
{
    std::lock_guard<std::mutex> l(m().mt);
    // Returns 1 for a failed try, 0 for a good one. With the count set to 2, two calls return 1
    // while it goes 2, 1, 0, and the third returns 0.
    if (m().st.faults[kind] == 0) return 0;
    --m().st.faults[kind];
    return 1;
}

int dev_open(const nfc_nci_device_t*, nfc_stack_callback_t cb, nfc_stack_data_callback_t)
{
    std::lock_guard<std::mutex> l(m().mt);
    m().cback = cb;
    m().st.hal_open = true;
    post_locked(HAL_NFC_OPEN_CPLT_EVT, HAL_NFC_STATUS_OK);
    return 0;
}
// Reports the whole length as written; the data itself is dropped and causes no event.
int dev_write(const nfc_nci_device_t*, uint16_t len, const uint8_t*) { return len; }
int dev_core_initialized(const nfc_nci_device_t*, uint8_t*)
{
    std::lock_guard<std::mutex> l(m().mt);
    post_locked(HAL_NFC_POST_INIT_CPLT_EVT, HAL_NFC_STATUS_OK);
    return 0;
}
int dev_pre_discover(const nfc_nci_device_t*) { return 0; }
int dev_close(const nfc_nci_device_t*)
{
    std::lock_guard<std::mutex> l(m().mt);
    // The callback stays set, so the close-complete event still reaches the stack.
    m().st.hal_open = false;
    post_locked(HAL_NFC_CLOSE_CPLT_EVT, HAL_NFC_STATUS_OK);
    return 0;
}
int dev_control_granted(const nfc_nci_device_t*) { return 0; }
int dev_power_cycle(const nfc_nci_device_t*)
{
    std::lock_guard<std::mutex> l(m().mt);
    // A power cycle reports open-complete again and leaves hal_open alone.
    post_locked(HAL_NFC_OPEN_CPLT_EVT, HAL_NFC_STATUS_OK);
    return 0;
}

uint32_t dev_chip_id(const nfc_nci_device_t*)
{
    std::lock_guard<std::mutex> l(m().mt);
    return m().st.id;
}
int dev_test_prep(const nfc_nci_device_t*) { return vendor_try(PN547_PREP); }
int dev_test_done(const nfc_nci_device_t*) { return vendor_try(PN547_DONE); }
int dev_swp_test(const nfc_nci_device_t*, int)
{
    {
        std::lock_guard<std::mutex> l(m().mt);
        // Counted before the fault is looked at, so failed tries count too. The lock ends with
        // this block because vendor_try takes it itself.
        ++m().st.swp_runs;
    }
    return vendor_try(PN547_SWP);
}
int dev_antenna_test(const nfc_nci_device_t*, uint8_t*, uint8_t, uint8_t result[16], uint8_t* extra)
{
    {
        std::lock_guard<std::mutex> l(m().mt);
        ++m().st.antenna_runs;
        // The stored result is handed over even when the try then reports failure.
        std::memcpy(result, m().st.antenna, 16);
        if (extra) *extra = 0;
    }
    return vendor_try(PN547_ANTENNA);
}

int dev_hw_close(hw_device_t*)
{
    std::lock_guard<std::mutex> l(m().mt);
    m().st.device_open = false;
    return 0;
}

extern hw_module_methods_t methods;

// The initialiser is positional: the entries must keep the order of the members in
// nfc_nci_device_t.
nfc_nci_device_t device = {
    {HARDWARE_DEVICE_TAG, 0x00010000, nullptr, dev_hw_close},
    dev_open, dev_write, dev_core_initialized, dev_pre_discover, dev_close, dev_control_granted,
    dev_power_cycle, dev_chip_id, dev_test_prep, dev_test_done, dev_swp_test, dev_antenna_test,
};

int module_open(const hw_module_t* module, const char* name, hw_device_t** out)
{
    if (name == nullptr || std::strcmp(name, NFC_NCI_CONTROLLER) != 0 || out == nullptr) return -EINVAL;
    std::lock_guard<std::mutex> l(m().mt);
    // This fault is not counted down: every open fails until the console sets it to 0 or resets.
    if (m().st.faults[PN547_OPEN] != 0) return -EIO;
    m().st.device_open = true;
    device.common.module = const_cast<hw_module_t*>(module);
    *out = &device.common;
    return 0;
}

hw_module_methods_t methods = {module_open};

void ctl_status(pn547_status* out)
{
    std::lock_guard<std::mutex> l(m().mt);
    *out = m().st;
}
void ctl_set_id(uint32_t id)
{
    std::lock_guard<std::mutex> l(m().mt);
    m().st.id = id;
}
void ctl_set_antenna(const uint8_t result[16])
{
    std::lock_guard<std::mutex> l(m().mt);
    std::memcpy(m().st.antenna, result, 16);
}
void ctl_set_fault(pn547_fault kind, uint32_t n)
{
    // kind indexes faults, so PN547_FAULTS itself, the count, is refused as well.
    if (kind < 0 || kind >= PN547_FAULTS) return;
    std::lock_guard<std::mutex> l(m().mt);
    m().st.faults[kind] = n;
}
void ctl_reset()
{
    std::lock_guard<std::mutex> l(m().mt);
    reset_locked();
}

const pn547_ctl_api ctl = {ctl_status, ctl_set_id, ctl_set_antenna, ctl_set_fault, ctl_reset};

// The defaults before the console changes anything.
[[maybe_unused]] const bool defaults_set = [] {
    // Runs while the library is loaded, before dlsym can hand out either exported symbol.
    std::lock_guard<std::mutex> l(m().mt);
    reset_locked();
    return true;
}();

}  // namespace

extern "C" {

// Exported for dlsym and not const, since hw_get_module writes the dlopen handle into dso. That
// function also compares the id with the one asked for, so it must match the file name
// hw/nfc_nci_pn547.so.
__attribute__((visibility("default"))) hw_module_t HAL_MODULE_INFO_SYM = {
    HARDWARE_MODULE_TAG, 0x0100, 0x0100, "nfc_nci_pn547", "PN547 NFC controller", "fyx", &methods, nullptr,
};

// The function's name is what PN547_CTL_SYM spells; both must change together.
__attribute__((visibility("default"))) const pn547_ctl_api* pn547_ctl() { return &ctl; }

}  // extern "C"
