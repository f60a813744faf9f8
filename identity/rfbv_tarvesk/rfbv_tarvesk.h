// The band variant of this product: a resistor divider on ADC channel 3
// ("rf_id") and logical input 57 give a key, looked up in the variant
// table. The first detection that finds trim id 1 empty stores the
// variant's band text there; a stored variant is never overwritten.
#pragma once

#include <cstdint>

constexpr uint32_t RFBV_INPUT = 57;
constexpr int32_t RFBV_ADC_CHANNEL = 3;
constexpr uint32_t RFBV_TRIM_ID = 1;
constexpr uint32_t RFBV_AREA = 32;          // the longest band text and its NUL fit
constexpr int32_t RFBV_ACTIVE_KEY = 100000; // added to the millivolts while input 57 is active

struct rfbv_map_row {
    int32_t min;
    int32_t max;
    const char* band;
    const char* desc;
};
// 19 rows; the search ends at the first row whose minimum is below 1.
extern const rfbv_map_row rfbv_tarvesk_map[];

void rfbv_tarvesk_init();  // late phase
// Non-zero when the millivolts were read and, where due, the variant stored.
int rfbv_tarvesk_read(uint8_t* p_active, uint32_t* p_mv);
int rfbv_tarvesk_setup();
// 1 when trim id 1 holds a variant (copied into p_buf, RFBV_AREA bytes).
int rfbv_tarvesk_get_config(uint8_t* p_buf);
// The row whose range holds the key, or null.
const rfbv_map_row* rfbv_tarvesk_find(int32_t key);
