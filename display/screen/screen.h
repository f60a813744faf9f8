// Display drawing, a stand-in until the display subsystem exists: it keeps
// which screen is active and records every drawing call on the phone's stub
// journal ("screen: print \"text\" 10 40 0x000000"), so tests can read what
// was shown and in which colour. Colours are 0xRRGGBB.
#pragma once

#include <cstdint>

void screen_init();  // layers phase: no active screen
// 1 when the screen has a display configuration; it becomes the active one.
int screen_start(uint32_t screen, uint32_t start_screen_flag);
// Each does nothing while no screen is active.
void screen_clear(uint32_t colour);
void screen_print(const char* text, uint32_t x, uint32_t y, uint32_t colour);
void screen_invalidate();
