// Display configurations by screen slot: 0 main, 2 HDMI.
#pragma once

#include <cstdint>

struct screenconf {
    const char* name;
    const char* fb_prefix;  // framebuffer device prefix, e.g. "/dev/graphics/fb"
    const char* fb_name;    // framebuffer name to look for
    uint32_t flags[3];
};

enum { SCREENCONF_SLOTS = 3 };

void screenconf_init();
void screenconf_set(uint32_t slot, const screenconf* cfg);
const screenconf* screenconf_get(uint32_t slot);
