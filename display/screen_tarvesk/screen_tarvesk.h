// This product's panel hooks of the framebuffer back end: the panel id by a
// DSI read through the display driver's debug files (mode 4) or by the
// voltage of ADC channel 39 and input 72 (mode 5), and the panel frame rate
// through the change_fps attribute. Called under the screen layer's lock.
#pragma once

#include <cstdint>

struct screen_tarvesk_lcdid {
    uint32_t id;  // low 8 bits, a signed 8-bit value
    int32_t min_mv;
    int32_t max_mv;
};
constexpr int SCREEN_TARVESK_LCDID_ROWS = 9;
extern const screen_tarvesk_lcdid screen_tarvesk_lcdid_map[SCREEN_TARVESK_LCDID_ROWS + 1];

void screen_tarvesk_init();  // drivers phase: installs the three hooks
uint32_t screen_tarvesk_get_lcd_id(uint8_t mode, uint8_t sub_mode, char* text);  // text: 256 bytes
uint32_t screen_tarvesk_set_framerate(int32_t fps);
uint32_t screen_tarvesk_get_framerate(int32_t* result);
// Reads "data[i]=xx" lines in order into bytes; 1 when exactly count came.
uint32_t screen_tarvesk_parse_res(const char* path, uint8_t* bytes, uint32_t count);
