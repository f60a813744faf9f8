/*
 * Reports USB cable state and charger type from sysfs, and raises connect and disconnect events
 * when the gadget's state changes. usb_linux_init attaches the operations table to the usb layer
 * and restores the defaults, so a configuration must be set after it and before usb_linux_start,
 * which reads the first state and registers for uevents. From then on usb_uevent_cb tracks changes
 * on the main thread. Separately, usb_linux_set arms a check that runs on the timer thread and
 * pulses the OTG supply once USB is no longer configured.
 */
#include "usb_linux/usb_linux.h"

#include <fcntl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "cfg/cfg.h"
#include "charge/charge.h"
#include "core/core_assert.h"
#include "os/os.h"
#include "tmr/tmr.h"
#include "uevent/uevent.h"
#include "usb/usb.h"

// The position is the charger type that usb_linux_get returns, so the order must stay: a file
// naming USB_DCP_CHARGER yields 2.
const char* const usb_type[USB_TYPE_CNT] = {
    "INVALID_CHARGER",   "USB_SDP_CHARGER",   "USB_DCP_CHARGER",
    "USB_CDP_CHARGER",   "USB_ACA_A_CHARGER", "USB_ACA_B_CHARGER",
    "USB_ACA_C_CHARGER", "USB_ACA_DOCK_CHARGER", "USB_PROPRIETARY_CHARGER",
};

namespace {

const usb_linux_cfg_t cfg_default = {
    "/sys/devices/platform/msm_hsusb/gadget/usb_state",
    "USB_STATE_CONFIGURED",
    "USB_STATE_DISCONNECTED",
    "/devices/virtual/android_usb/android0",
};
usb_linux_cfg_t cfg = cfg_default;

const char* const detect_path = "/sys/devices/platform/msm_hsusb/gadget/detect";
constexpr int ATTR_MAX = 64;
constexpr uint32_t vbus_check_interval = 100000;
constexpr int32_t PULSE_DEFAULT_MS = 500;

// Main thread only (start-up and uevents).
int usb_state = 0;
// Set by a start that found USB configured, and used up by the first disconnect uevent after it.
int usb_recheck_discon = 0;
uevent_client usb_uevent_clnt;

// The check's node is armed from command threads and re-armed by its own
// callback on the timer thread; the lock keeps it from being queued twice.
std::mutex vbus_mu;
tmr_lnk vbus_lnk;
// Atomic because usb_linux_set writes it and the timer callback reads it without holding vbus_mu.
std::atomic<uint32_t> timeout_us{500000};

const usb_co usb_linux_co = {.start = usb_linux_start, .set = usb_linux_set, .get = usb_linux_get};

// One read of at most 63 characters into a cleared buffer.
bool read_attr(const char* path, char (&buf)[ATTR_MAX])
{
    // Reading one byte less than the cleared buffer holds leaves a final zero, so strstr and
    // strtoul can take the result as a string.
    std::memset(buf, 0, sizeof buf);
    int fd = os_open(path, O_RDONLY);
    if (fd < 0)
        return false;
    ssize_t n = os_read(fd, buf, sizeof buf - 1);
    os_close(fd);
    return n >= 0;
}

// A node that points to itself is idle. A null pointer would count as queued, so usb_linux_init
// must have prepared the node first.
bool queued(tmr_lnk* p) { return p->lnk.lnk.p_next != &p->lnk.lnk; }

void tmr_cb_vbus_check(tmr_lnk*, uint32_t)
{
    uint32_t configured = 0;
    // An unreadable state file ends the check: no pulse and no new round.
    if (usb_linux_get(USB_GET_CONFIGURED, &configured) != 1)
        return;
    if (configured) {
        std::lock_guard<std::mutex> l(vbus_mu);
        if (!queued(&vbus_lnk))  // a new request may have armed it meanwhile
            tmr_cb_add(&vbus_lnk, tmr_cb_vbus_check, vbus_check_interval);
        return;
    }
    // Runs without vbus_mu, so a command can arm the next check while the pulse is still sleeping.
    charge_set_mode(CHARGE_MODE_OTG_ON);
    tmr_usleep(timeout_us.load());
    charge_set_mode(CHARGE_MODE_OTG_OFF);
}

} // namespace

void usb_linux_init()
{
    uevent_unreg(&usb_uevent_clnt);  // a second init leaves no stale client behind
    cfg = cfg_default;
    usb_state = 0;
    usb_recheck_discon = 0;
    {
        std::lock_guard<std::mutex> l(vbus_mu);
        // On the first init the static node is still zero and in no list, so there is nothing to
        // remove. Later it may be queued and must come out before its links are reset.
        if (vbus_lnk.lnk.lnk.p_next != nullptr)
            tmr_cb_rm(&vbus_lnk);
        rlnk_init(&vbus_lnk.lnk, 0);
    }
    timeout_us = 500000;
    usb_co_attach(&usb_linux_co);
}

// Keeps the pointers, not copies, so the strings must outlive their use here.
void usb_linux_set_cfg(const usb_linux_cfg_t* p_cfg)
{
    FYX_ASSERT(p_cfg != nullptr);
    if (p_cfg->state_file) cfg.state_file = p_cfg->state_file;
    if (p_cfg->configured) cfg.configured = p_cfg->configured;
    if (p_cfg->disconnected) cfg.disconnected = p_cfg->disconnected;
    if (p_cfg->uevent_match) cfg.uevent_match = p_cfg->uevent_match;
}

int usb_linux_get(uint32_t selector, uint32_t* p_value)
{
    FYX_ASSERT(p_value != nullptr);
    char buf[ATTR_MAX];
    if (selector == USB_GET_CONFIGURED) {
        if (!read_attr(cfg.state_file, buf))
            return 0;
        *p_value = std::strstr(buf, cfg.configured) != nullptr ? 1 : 0;
        return 1;
    }
    if (selector != USB_GET_CHG_TYPE)
        return 0;
    // A readable detect file wins and holds the type as a number. Otherwise the configured file is
    // searched for one of the usb_type names; without a match *p_value stays untouched and the
    // result is 0.
    if (read_attr(detect_path, buf)) {
        *p_value = static_cast<uint32_t>(std::strtoul(buf, nullptr, 10));
        return 1;
    }
    cfg_item* p_item = cfg_find("chg_type", "chg_type_path");
    if (p_item == nullptr || !read_attr(reinterpret_cast<const char*>(p_item->data), buf))
        return 0;
    int found = 0;
    for (int t = 0; t < USB_TYPE_CNT; ++t) {
        if (std::strstr(buf, usb_type[t]) != nullptr) {
            *p_value = static_cast<uint32_t>(t);
            found = 1;
        }
    }
    return found;
}

int usb_linux_start()
{
    uint32_t configured = 0;
    // A cable that was plugged in before the start may send no uevent, so the state file is read
    // once here.
    if (usb_linux_get(USB_GET_CONFIGURED, &configured) == 1 && configured == 1) {
        usb_evt(USB_EVT_CON);
        usb_state = 1;
        usb_recheck_discon = 1;
    }
    uevent_unreg(&usb_uevent_clnt);  // a second start must not register it twice
    usb_uevent_clnt.cb = usb_uevent_cb;
    usb_uevent_clnt.match = cfg.uevent_match;
    uevent_reg(&usb_uevent_clnt);
    return 1;
}

void usb_uevent_cb(int count, char** fields)
{
    // The state is the fourth field, so at least four are needed.
    if (count <= 3)
        return;
    const char* state = fields[3];
    if (std::strstr(state, cfg.configured) != nullptr && usb_state == 0) {
        usb_evt(USB_EVT_CON);
        usb_state = 1;
    } else if (std::strstr(state, cfg.disconnected) != nullptr && usb_state == 1) {
        // After a configured start the first disconnect may be a glitch. It is dropped if the file
        // still says configured 5 ms later; usb_state then stays 1, and the next disconnect is
        // raised without reading the file.
        if (usb_recheck_discon == 1) {
            usb_recheck_discon = 0;
            tmr_msleep(5);
            uint32_t configured = 0;
            if (usb_linux_get(USB_GET_CONFIGURED, &configured) == 1 && configured == 1)
                return;
        }
        usb_evt(USB_EVT_DISCON);
        usb_state = 0;
    }
}

int usb_linux_set(uint32_t code, int32_t value)
{
    if (code == USB_SET_OTG_OFF)
        return charge_set_mode(CHARGE_MODE_OTG_OFF) == 1 ? 1 : 0;
    if (code != USB_SET_VBUS_CHECK)
        return 0;
    if (value > USB_VBUS_PULSE_MAX_MS)
        return 0;
    int32_t ms = value < 0 ? PULSE_DEFAULT_MS : value;
    // Milliseconds to microseconds: 100 gives 100000, a negative value 500000. The limit of 10000
    // ms gives 10000000, which fits 32 bits. A refused value has returned above and leaves the old
    // length.
    timeout_us = static_cast<uint32_t>(ms) * 1000u;
    std::lock_guard<std::mutex> l(vbus_mu);
    // Removing before adding keeps the node queued once and restarts the wait.
    tmr_cb_rm(&vbus_lnk);
    tmr_cb_add(&vbus_lnk, tmr_cb_vbus_check, vbus_check_interval);
    return 1;
}
