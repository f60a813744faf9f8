// The platform's ADC channels: the PM8941 voltage ADC's sysfs attributes,
// the kernel's thermal zones and the camera sensor's thermistor.
#pragma once

#include <cstdint>

#include "adcr/adcr.h"

constexpr int ADCR_TARVESK_ROWS = 42;    // channels 0 to 41
constexpr int TEMP_UV_TBL_LEN = 166;     // -40 to 125 degrees Celsius
constexpr int COIL_SAMPLES = 50;
constexpr uint32_t COIL_SAMPLE_MS = 5;

extern const adcr_chan adcr_tarvesk_tab[ADCR_TARVESK_ROWS + 1];
// Coil thermistor voltages in microvolts, entry i for i - 40 degrees,
// strictly falling, then a 0 end mark.
extern const int32_t temp_uv_tbl[TEMP_UV_TBL_LEN + 1];
// The highest channel number, counted when the table is attached.
extern int32_t adc_max_channel;

void adcr_tarvesk_init();  // drivers phase
int adcr_tarvesk_read(int32_t channel, uint32_t mode, int32_t* value);
const adcr_chan* adcr_tarvesk_channel_info();
int adcr_tarvesk_cam_sens(uint8_t* buf);
int adcr_tarvesk_sdum_info(uint8_t* buf);

// Degrees Celsius of a coil peak in microvolts. A peak equal to an entry
// gives that entry's temperature, one above the first entry -40, one below
// the last 125.
int32_t coil_get_temperature(int32_t peak_uv);
// Splits an attribute's text "...:CONVERTED ...:RAW": 1, or 0 when the text
// lacks its two colons.
int adcr_tarvesk_split(const char* text, int32_t* converted, int32_t* raw);
