#include "wld_qpnp/wld_qpnp.h"

#include <mutex>
#include <span>

#include "pm8941/pm8941.h"
#include "spmi/spmi.h"
#include "wld/wld.h"

namespace {

// One register step: a plain write of `value`, or a masked write.
struct step {
    bool masked;
    uint32_t addr;
    uint8_t mask;
    uint8_t value;
};
constexpr step W(uint32_t addr, uint8_t value) { return {false, addr, 0, value}; }
constexpr step M(uint32_t addr, uint8_t mask, uint8_t value) { return {true, addr, mask, value}; }

const step start_seq[] = {
    M(PM8941_FLASH_FAULT_DET, 0x80, 0x00),
    M(PM8941_FLASH_MASK_EN, 0xE0, 0x00),
    M(PM8941_FLASH_RAMP, 0x80, 0x00),
};

const step stop_seq[] = {
    W(PM8941_FLASH_STROBE, 0x00),        W(PM8941_FLASH_EN, 0x00),
    W(PM8941_OTG_BOOST3, 0x00),          M(PM8941_FLASH_LED0_CURR, 0xFF, 0x00),
    M(PM8941_FLASH_LED1_CURR, 0xFF, 0x00), W(PM8941_BOOST_EN, 0x01),
    W(PM8941_FLASH_SAFETY_TMR, 0x13),    W(PM8941_FLASH_MASK_EN, 0x00),
    W(PM8941_FLASH_FAULT_DET, 0x80),     W(PM8941_USB_COMP_OVR, 0x00),
    W(PM8941_VBUS_CTRL, 0x00),
};

const step torch_seq[] = {
    W(PM8941_OTG_BOOST3_VSET, 0x14), W(PM8941_OTG_BOOST3, 0x80),     W(PM8941_FLASH_MAX_CURR, 0x0F),
    W(PM8941_FLASH_TMR_CTRL, 0x03),  W(PM8941_FLASH_LED0_CURR, 0x01), W(PM8941_FLASH_LED1_CURR, 0x01),
    W(PM8941_FLASH_WDOG_TMR, 0x08),  W(PM8941_FLASH_EN, 0x80),        W(PM8941_FLASH_STROBE, 0xC0),
};

const step flash_seq[] = {
    W(PM8941_VBUS_CTRL, 0x01),         W(PM8941_USB_SEC_ACCESS, 0xA5),  W(PM8941_USB_COMP_OVR, 0x2F),
    W(PM8941_BOOST_EN, 0x01),          W(PM8941_FLASH_SAFETY_TMR, 0x31), W(PM8941_FLASH_MAX_CURR, 0x4F),
    W(PM8941_FLASH_LED0_CURR, 0x2F),   W(PM8941_FLASH_LED1_CURR, 0x2F), W(PM8941_FLASH_CLAMP_CURR, 0x0F),
    W(PM8941_BOOST_ADAPTIVE, 0x01),    W(PM8941_FLASH_TMR_CTRL, 0x00),  W(PM8941_FLASH_HEADROOM, 0x02),
    W(PM8941_FLASH_STARTUP_DLY, 0x03), W(PM8941_FLASH_MASK_EN, 0x20),   W(PM8941_FLASH_VREG_OK, 0x40),
    W(PM8941_FLASH_FAULT_DET, 0x80),   W(PM8941_FLASH_EN, 0xE0),        W(PM8941_FLASH_STROBE, 0xC0),
};

// Armed for the external strobe line: both LEDs, flash mode, the longest
// safety time.
const step strobe_seq[] = {
    M(PM8941_FLASH_LED0_CURR, 0xFF, 0x01), M(PM8941_FLASH_LED1_CURR, 0xFF, 0x01),
    M(PM8941_FLASH_TMR_CTRL, 0x03, 0x00),  M(PM8941_FLASH_SAFETY_TMR, 0x7F, 0x7F),
    M(PM8941_FLASH_STROBE, 0xC7, 0xC7),
};

const step selftest_seq[] = {
    M(PM8941_FLASH_FAULT_DET, 0xC7, 0x80),
};

// flash_debug_regs, as runs of consecutive addresses.
struct reg_run {
    uint32_t first, last;
};
constexpr reg_run flash_debug_regs[] = {
    {0x1D304, 0x1D305}, {0x1D308, 0x1D30A}, {0x1D310, 0x1D316}, {0x1D318, 0x1D31B},
    {0x1D340, 0x1D344}, {0x1D346, 0x1D35A},
};
constexpr uint32_t debug_reg_count()
{
    uint32_t n = 0;
    for (const reg_run& r : flash_debug_regs)
        n += r.last - r.first + 1;
    return n;
}
static_assert(debug_reg_count() == 42);

const wld_flash_co_t wld_flash_co = {
    .start = wld_flash_qpnp_start,
    .stop = wld_flash_qpnp_stop,
    .indicator = wld_flash_qpnp_indicator,
    .torch = wld_flash_qpnp_torch,
    .flash = wld_flash_qpnp_flash,
    .strobe = wld_flash_qpnp_strobe,
    .selftest = wld_flash_qpnp_selftest,
    .dump = wld_flash_qpnp_dump,
};

std::mutex mu;
bool wld_qpnp_started = false;

bool rd(uint32_t addr, uint8_t* p_v) { return spmi_read(0, addr, p_v, 1) == 1; }

bool do_step(const step& s)
{
    if (s.masked)
        return spmi_masked_write(0, s.mask, s.addr, s.value, 1) == 1;
    return spmi_write(0, s.addr, &s.value, 1) == 1;
}

// To the first failing step.
bool run(std::span<const step> seq)
{
    for (const step& s : seq)
        if (!do_step(s))
            return false;
    return true;
}

// Nothing when the block is so already; the flag changes only once the
// whole sequence took.
bool become_locked(bool started, std::span<const step> seq)
{
    if (wld_qpnp_started == started)
        return true;
    if (!run(seq))
        return false;
    wld_qpnp_started = started;
    return true;
}

bool start_locked() { return become_locked(true, start_seq); }
bool stop_locked() { return become_locked(false, stop_seq); }

// Every step, also past a failed one: the LED goes dark wherever the
// registers still take it. Stopped only when every step took.
bool stop_forced_locked()
{
    bool ok = true;
    for (const step& s : stop_seq)
        ok = do_step(s) && ok;
    wld_qpnp_started = !ok;
    return ok;
}

// A restart whose stop fails lights nothing on a half-stopped block.
bool restart_locked()
{
    if (!stop_locked())
        return false;
    return start_locked();
}

bool torch_locked() { return restart_locked() && run(torch_seq); }

} // namespace

void wld_qpnp_init()
{
    {
        std::lock_guard<std::mutex> l(mu);
        wld_qpnp_started = false;
    }
    wld_flash_co_attach(&wld_flash_co);
}

uint32_t wld_flash_qpnp_start(uintptr_t, uintptr_t, uintptr_t)
{
    std::lock_guard<std::mutex> l(mu);
    return start_locked();
}

uint32_t wld_flash_qpnp_stop(uintptr_t, uintptr_t, uintptr_t)
{
    std::lock_guard<std::mutex> l(mu);
    return stop_locked();
}

uint32_t wld_flash_qpnp_indicator(uintptr_t, uintptr_t, uintptr_t) { return 0; }

uint32_t wld_flash_qpnp_torch(uintptr_t, uintptr_t, uintptr_t)
{
    std::lock_guard<std::mutex> l(mu);
    return torch_locked();
}

uint32_t wld_flash_qpnp_flash(uintptr_t, uintptr_t, uintptr_t)
{
    std::lock_guard<std::mutex> l(mu);
    return restart_locked() && run(flash_seq);
}

uint32_t wld_flash_qpnp_strobe(uintptr_t, uintptr_t, uintptr_t)
{
    std::lock_guard<std::mutex> l(mu);
    return start_locked() && run(strobe_seq);
}

// A failed status read is a failed self-test; the block ends stopped.
uint32_t wld_flash_qpnp_selftest(uintptr_t, uintptr_t, uintptr_t)
{
    std::lock_guard<std::mutex> l(mu);
    uint8_t status = 0;
    bool ok = start_locked() && run(selftest_seq) && torch_locked() && rd(PM8941_FLASH_STATUS, &status) &&
              status == 0;
    return stop_forced_locked() && ok;
}

// The values are not reported: the reads are what a probe on the bus sees.
uint32_t wld_flash_qpnp_dump(uintptr_t, uintptr_t, uintptr_t)
{
    std::lock_guard<std::mutex> l(mu);
    for (const reg_run& r : flash_debug_regs)
        for (uint32_t a = r.first; a <= r.last; ++a) {
            uint8_t v = 0;
            if (!rd(a, &v))
                return 0;
        }
    return 1;
}

bool wld_qpnp_started_get()
{
    std::lock_guard<std::mutex> l(mu);
    return wld_qpnp_started;
}
