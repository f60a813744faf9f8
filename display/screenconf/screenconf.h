// Display configurations by screen slot: 0 main, 2 HDMI (1 has none).
// Set at start-up; the back end writes fb_index when it finds the device.
#pragma once

#include <cstdint>

struct screenconf {
    const char* drv_load_cmd;  // shell command run before the first start ("" none)
    const char* dev_prefix;    // framebuffer device prefix, e.g. "/dev/graphics/fb"
    const char* id_prefix;     // the framebuffer's id must begin with this
    uint32_t fb_index;         // number of the framebuffer found
    uint32_t no_start_screen;  // 1: the display commands start it without the start screen
    uint32_t double_buffer;    // 1: draw into a hidden second frame and flip
};

enum { SCREENCONF_SLOTS = 3, SCREEN_LAST = SCREENCONF_SLOTS };

void screenconf_init();
void screenconf_set(uint32_t slot, screenconf* cfg);
screenconf* screenconf_get(uint32_t slot);
