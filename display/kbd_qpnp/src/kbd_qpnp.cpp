/*
 * Gives the keyboard layer a start and stop pair that changes the power key's reset settings over
 * SPMI. Start keeps both timers in file-level variables that stop writes back.
 */
#include "kbd_qpnp/kbd_qpnp.h"

#include <cstdint>

#include "kbd/kbd.h"
#include "pm8941/pm8941.h"
#include "spmi/spmi.h"

namespace {
const kbd_co kbd_qpnp_co = {kbd_qpnp_start, kbd_qpnp_stop};

constexpr uint8_t S1_TEST = 0x04, S2_TEST = 0x07, RESET_EN = 0x80;

uint8_t s1_timer_default, s2_timer_default;
bool saved;

void put(uint32_t addr, uint8_t v) { spmi_write(0, addr, &v, 1); }

void kbd_qpnp_store_default_timer()
{
    spmi_read(0, PM8941_PON_KPDPWR_S1_TIMER, &s1_timer_default, 1);
    spmi_read(0, PM8941_PON_KPDPWR_S2_TIMER, &s2_timer_default, 1);
    saved = true;
}

void kbd_qpnp_restore_default_timer()
{
    put(PM8941_PON_KPDPWR_S1_TIMER, s1_timer_default);
    put(PM8941_PON_KPDPWR_S2_TIMER, s2_timer_default);
}
} // namespace

void kbd_qpnp_init() { kbd_co_attach(&kbd_qpnp_co); }

void kbd_qpnp_start()
{
    // Must come before the writes below, or the test values would be saved as the defaults.
    kbd_qpnp_store_default_timer();
    put(PM8941_PON_KPDPWR_S1_TIMER, S1_TEST);
    put(PM8941_PON_KPDPWR_S2_TIMER, S2_TEST);
    // The mask limits the change to the RESET_EN bit, which value 0 clears.
    spmi_masked_write(0, RESET_EN, PM8941_PON_KPDPWR_S2_CTL, 0, 1);
}

void kbd_qpnp_stop()
{
    spmi_masked_write(0, RESET_EN, PM8941_PON_KPDPWR_S2_CTL, RESET_EN, 1);
    if (saved)
        kbd_qpnp_restore_default_timer();
}
