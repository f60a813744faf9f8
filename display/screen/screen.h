// The screen layer: the one drawing interface of the service. It draws into
// the active screen's frame through the 15 platform operations a back end
// registers (screen_linux), and shows what was drawn on screen_invalidate.
// Screens: 0 the main panel, 2 the HDMI output, 1 unconfigured; 4 none.
// Colours are 0x00RRGGBB (bits 24-31 have no effect); coordinates unsigned,
// origin top left.
//
// Threads: every public operation takes the layer's one recursive lock, so
// callers on the event loop, the TCP consoles, the timer thread and the
// preview thread never interleave inside an operation. A caller that draws
// several things and then shows them holds screen_guard across all of it, so
// that no other thread's drawing or colour lands in its frame.
#pragma once

#include <cstdint>

constexpr uint32_t SCREEN_NONE = 4;

// Slot order is the back end's table order.
struct screen_pf_co {
    uint32_t (*start)(uint32_t screen);
    void (*set_active)(uint32_t screen);
    uint32_t (*invalidate)();
    uint32_t (*width)();
    uint32_t (*height)();
    void (*put_pixel)(uint32_t x, uint32_t y, uint32_t colour);
    void (*hline)(uint32_t x0, uint32_t x1, uint32_t y, uint32_t colour);  // optional
    void (*vline)(uint32_t y0, uint32_t y1, uint32_t x, uint32_t colour);  // optional
    void (*clear)(uint32_t colour);
    uint32_t (*measure_vsync)(uint32_t* result);
    int32_t (*control)(uint32_t command, uint32_t argument);
    uint32_t (*active_framebuffer)();
    uint32_t (*get_lcd_id)(uint8_t mode, uint8_t sub_mode, char* text);
    uint32_t (*set_framerate)(int32_t fps);
    uint32_t (*get_framerate)(int32_t* result);
};

void screen_init();  // layers phase: empties the slots, no screen active
void screen_register_platform_co(const screen_pf_co* table);

// The layer's lock, held across a caller's drawing and its invalidate.
void screen_lock();
void screen_unlock();
struct screen_guard {
    screen_guard() { screen_lock(); }
    ~screen_guard() { screen_unlock(); }
    screen_guard(const screen_guard&) = delete;
    screen_guard& operator=(const screen_guard&) = delete;
};

// 1 started (the screen becomes active; the start screen drawn when asked),
// 0 failure (nothing changes).
uint32_t screen_start(uint32_t screen, uint32_t draw_start_screen);
uint32_t screen_stop(uint32_t screen);
uint32_t screen_get_active();
void screen_set_active(uint32_t screen);
uint32_t screen_invalidate();  // 0 with no active screen or on failure
// 0 blank, 1 unblank, 2 video mode `argument`: 0 done, -1 failure or none active.
int32_t screen_control(uint32_t command, uint32_t argument);
uint32_t screen_width();
uint32_t screen_height();
uint32_t screen_char_width();
uint32_t screen_char_height();
uint32_t screen_measure_vsync(uint32_t* result);
// text holds 256 bytes; needs no active screen.
uint32_t screen_get_lcdid(uint32_t mode, uint32_t sub_mode, char* text);
uint32_t screen_get_active_framebuffer();
uint32_t screen_set_framerate(int32_t fps);
uint32_t screen_get_framerate(int32_t* result);

// Drawing: nothing while no screen is active.
void screen_put_pixel(uint32_t x, uint32_t y, uint32_t colour);
void screen_clear(uint32_t colour);
void screen_line(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, uint32_t colour);
void screen_rectangle(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t colour,
                      uint32_t fill_colour, uint32_t fill);
void screen_ellipse(uint32_t cx, uint32_t cy, uint32_t width, uint32_t height, uint32_t colour, uint32_t fill);
// Codes below 32 draw nothing; only the glyphs' foreground is drawn.
void screen_print(const char* text, uint32_t x, uint32_t y, uint32_t colour);
// 1 loaded and drawn (not shown), 0 when the BMP does not load.
uint32_t screen_load_image(const char* path);
void screen_draw_startscreen();

// 100 glyphs of 32 bytes for codes 32 to 131, generated from the Terminus
// Font at build time (its licence notice is in the generated file).
extern const uint8_t screen_font_16x16[3200];
