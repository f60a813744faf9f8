// The battery: a charge state behind the kernel's power_supply attributes,
// the ADC's vbat_sns and batt_therm and the current-sense calibration file.
// It charges at the PM8941's battery current limit (PM8941_CHG_BAT_ILIM)
// while the charger is enabled (PM8941_CHG_CTRL) and a cable is in, and
// discharges at the load otherwise; the charge moves with the phone's
// (scaled) clock. Console: `battery ...` sets the model's state (voltage,
// charge, temperature, load, resistance, capacity, type, calibration);
// `fault battery absent ATTR...` makes attributes vanish.
//
// Lock order: the PMIC's lock -> the battery's -> the ADC's.
#pragma once

void emu_battery_init();
