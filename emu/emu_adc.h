// The emulated PM8941 voltage ADC and the SoC's thermal zones: the backend
// through which scenarios (`chip pm8941 value NAME V`) and other models
// (battery, charger, cable) set what the channels measure. The ADC's lock
// is a leaf: callers may hold a chip's or a model's lock.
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
bool emu_adc_get(const std::string& name, double* value);
// The channels by attribute name, and whether a value is degrees (else
// microvolts); the PM8941 chip shows them as its value channels.
struct emu_adc_input {
    std::string name;
    bool celsius;
};
std::vector<emu_adc_input> emu_adc_inputs();
// A channel that opens but does not read (a fault of the PM8941), and all
// channels readable again.
bool emu_adc_readable_set(const std::string& name, bool readable);
void emu_adc_readable_all();
// The converted result and raw code exactly as the attribute shows them.
bool emu_adc_set_result(const std::string& name, long long result, long long raw);
// The coil thermistor's next samples in microvolts, one per read of an
// open "wpc_therm" (repeated cyclically); empty: its steady value.
void emu_adc_coil_samples(const std::vector<long long>& uv);
// A thermal zone's "temp" text (degrees). False for an unknown zone.
bool emu_thermal_set(int zone, long long value);
