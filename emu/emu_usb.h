// The USB cable: plugged into a USB host port, a wall charger or a simple
// charger, or pulled. It drives the android_usb gadget state file and its
// uevents, the chg_type files of msm_otg and msm_dwc3, the PM8941 charger
// status, the OTG VBUS and the flash boost as the charger input sees them,
// and the ADC's vchg_sns and usb_in. Its files vanish with node faults
// ("fault /sys/kernel/debug/msm_otg/chg_type absent").
#pragma once

#include <string>

enum class emu_usb_cable { none, host, wall, simple };

void emu_usb_init();
// Plugging while another cable is in pulls that one first.
void emu_usb_plug(emu_usb_cable cable);
emu_usb_cable emu_usb_cable_get();
// Voltages in mV: of the plugged charger, and of the flash boost at 5 V.
void emu_usb_charger_mv_set(int mv);
void emu_usb_boost_mv_set(int mv);
// What the charger input (vchg_sns) and USB input (usb_in) read now.
int emu_usb_vchg_mv();
int emu_usb_usbin_mv();
// Times the OTG VBUS output was switched on and then off again.
int emu_usb_otg_pulses();
bool emu_usb_otg_on();
