// Framebuffer back end of the screen layer: finds and maps each screen's
// framebuffer device, packs colours into its pixel format, writes pixels and
// lines, pans (optionally double-buffered), blanks and switches the HDMI
// output's video mode. Three hooks let the product module identify the
// panel and set or read its frame rate.
//
// Threads: called only from the screen layer, under its lock; the records,
// their pixel writers and colour caches are per screen and need no lock of
// their own. Every write stays inside the mapped memory.
#pragma once

#include <linux/fb.h>

#include <cstddef>
#include <cstdint>

struct screen_info;
using screen_put_rgb_fn = void (*)(screen_info* si, uint8_t* addr, uint32_t colour);

// One per screen number 0-2. fd is -1 until the screen is started.
struct screen_info {
    int fd;
    uint8_t* draw;  // the frame drawing goes to
    uint8_t* base;  // the whole mapping
    size_t mapped;  // bytes mapped at base
    fb_var_screeninfo var;
    fb_fix_screeninfo fix;
    uint32_t started;
    uint32_t drv_loaded;
    uint32_t double_buffer;
    uint32_t frame_size;  // fix.line_length * var.yres
    screen_put_rgb_fn put_rgb;
    uint32_t last_rgb;  // colour cache: the last colour and its packed form
    uint32_t color;
};

// A video mode of the HDMI output (CEA-861 id; porches in pixels or lines).
struct screen_video_mode {
    uint32_t id, xres, yres, h_front, h_sync, h_back, v_front, v_sync, v_back, pixclock_khz, interlaced;
};
constexpr int SCREEN_VIDEO_MODES = 17;
extern const screen_video_mode supported_video_mode_lut[SCREEN_VIDEO_MODES];

using screen_lcd_id_fn = uint32_t (*)(uint8_t mode, uint8_t sub_mode, char* text);
using screen_set_fps_fn = uint32_t (*)(int32_t fps);
using screen_get_fps_fn = uint32_t (*)(int32_t* result);

void screen_linux_init();  // drivers phase: records closed, table registered
void screen_linux_attach_lcd_id_co(screen_lcd_id_fn fn);
void screen_linux_attach_lcd_set_framerate_co(screen_set_fps_fn fn);
void screen_linux_attach_lcd_get_framerate_co(screen_get_fps_fn fn);
screen_info* screen_linux_get_screen_info(uint32_t screen);  // null above 2

// Colour packing, for tests and writers: the var's bit fields, or the
// fixed red-green-blue word of a 32-bit format whose transp offset is 0.
uint32_t screen_linux_pack(screen_info* si, uint32_t colour);
