// The emulated PM8941 voltage ADC and the SoC's thermal zones: the backend
// through which scenarios and other models (battery, charger, cable) set
// what the channels measure.
#pragma once

#include <string>
#include <vector>

// The voltage ADC's device directory under /sys/devices.
constexpr const char* EMU_VADC_DIR = "/sys/devices/qpnp-vadc-e8";

// A channel's physical value by attribute name ("vbat_sns", "batt_therm",
// ...): microvolts at the measured point for voltage channels, degrees
// Celsius for thermistor channels (their voltage attribute follows). The
// model turns it into the attribute's converted result and raw code.
// False for an unknown name.
bool emu_adc_set(const std::string& name, double value);
// The converted result and raw code exactly as the attribute shows them.
bool emu_adc_set_result(const std::string& name, long long result, long long raw);
// The coil thermistor's next samples in microvolts, one per read of an
// open "wpc_therm" (repeated cyclically); empty: its steady value.
void emu_adc_coil_samples(const std::vector<long long>& uv);
// A thermal zone's "temp" text (degrees). False for an unknown zone.
bool emu_thermal_set(int zone, long long value);
