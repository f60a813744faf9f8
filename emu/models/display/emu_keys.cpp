// The phone's keys: event0 the PMIC's power key, event1 the GPIO keys; and
// the power key's reset timers and reset enable on the PM8941, at values
// of their own so a test sees what a key test wrote and restored.
#include "emu/emu_chip.h"
#include "emu/emu_input.h"
#include "pm8941/pm8941.h"

#include <linux/input.h>

void emu_keys_init();

void emu_keys_init()
{
    emu_input_add(0, {"qpnp_pon", {EV_SYN, EV_KEY}, {KEY_POWER}});
    emu_input_add(1, {"gpio-keys", {EV_SYN, EV_KEY}, {KEY_VOLUMEDOWN, KEY_VOLUMEUP, KEY_CAMERA, 408, 766}});
    if (auto pm = emu_chip_find("pm8941")) {
        pm->poke(PM8941_PON_KPDPWR_S1_TIMER, 0x0F);
        pm->poke(PM8941_PON_KPDPWR_S2_TIMER, 0x02);
        pm->poke(PM8941_PON_KPDPWR_S2_CTL, 0x80);
    }
}
