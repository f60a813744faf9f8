// Camera layer: the one interface to the cameras. It keeps the started
// camera, whether the viewfinder runs and the one picture in memory
// (`current_snapshot`), and forwards hardware work through a table of 36
// slots that the middleware driver and its display glue fill in the driver
// phase. An empty slot gives the operation's fixed "not supported" result.
//
// Threads: no lock of its own. The camera commands serialise their calls
// with one camera lock (f_camera); the back ends' callback threads never
// call in. A held picture stays valid until it is released or replaced.
#pragma once

#include <cstdint>

#include "camconf/camconf.h"

struct camera_snapshot {
    uint32_t format;  // 0 YUV, 2 JPEG, 5 raw
    uint32_t width;
    uint32_t height;
    uint8_t* buffer;  // none: no picture held
    uint32_t nbr_of_bytes;
};

struct camera_platform_co {
    int (*start)(uint32_t camera);                                      // 0
    int (*stop)();                                                      // 1
    int (*start_viewfinder)(const sizeconfig* row, int32_t rotation);   // 2
    int (*resume_viewfinder)(const sizeconfig* row, int32_t rotation);  // 3
    int (*stop_viewfinder)();                                           // 4
    int (*pause_viewfinder)();                                          // 5
    int (*take_snapshot)(uint32_t camera, camera_snapshot* snap);       // 6
    int (*take_raw_snapshot)(uint32_t camera, camera_snapshot* snap);   // 7
    int (*release_snapshot)(camera_snapshot* snap, int32_t arg);        // 8
    int (*start_autofocus)();                                           // 9
    int (*stop_autofocus)();                                            // 10
    int (*get_autofocus_status)();                                      // 11
    int (*test_pattern)(uint32_t pattern);                              // 12
    int (*grab_viewfinder_frame)(camera_snapshot* snap);                // 13
    void (*slot14)();
    int (*open_framebuffer)(uint32_t ignored);                          // 15
    int (*close_framebuffer)(uint32_t ignored);                         // 16
    void (*slot17)();
    int (*load_firmware)(const char* path);                             // 18
    uint32_t (*get_firmware_version)();                                 // 19
    uint32_t (*get_isp_version)();                                      // 20
    int (*send_yuv_to_screen)(uint32_t ignored, int32_t rotation, const void* request);  // 21
    int (*get_calibration_settings)(uint32_t a, uint32_t b, uint32_t c);  // 22
    int (*set_calibration_settings)(uint32_t a, uint32_t b, uint32_t c);  // 23
    int (*get_current_shutter_speed)(uint32_t a, uint32_t b, uint32_t c); // 24
    int (*read_luminance)(uint8_t channel, int32_t* out);               // 25
    int (*read_rgby)(uint32_t* out);                                    // 26
    int (*camera_probe)(uint32_t camera);                               // 27
    uint32_t (*get_eeprom_size)(uint32_t a, uint32_t b, uint32_t c);    // 28
    int (*read_eeprom)(uint32_t* size, uint8_t* buf);                   // 29
    int (*check_eeprom)();                                              // 30
    int (*set_ae_wb_window)(uint16_t x, uint16_t y, uint16_t w, uint16_t h);  // 31
    int (*overlay_unset)();                                             // 32
    uintptr_t (*mmap)(uint32_t size, void* heap);                       // 33
    int (*munmap)(uint32_t a, uint32_t b, void* heap);                  // 34
    int (*set_flash)(uint32_t on);                                      // 35
};
static_assert(sizeof(camera_platform_co) == 36 * sizeof(void*), "36 slots");

enum { CAMERA_EEPROM_BYTES = 2048 };
constexpr uint32_t CAMERA_LOAD_MAX = 8u << 20;

void camera_init();  // layers phase
camera_platform_co* camera_get_platform_callout();
uint32_t camera_get_current_camera();
// Tests of the sensor access only: sets the current camera directly.
void camera_set_current_camera(uint32_t camera_no);
extern camera_snapshot current_snapshot;

// Results 1 success, 0 failure unless said.
int camera_start(uint32_t camera);
int camera_stop();
int camera_start_viewfinder(const sizeconfig* row, int32_t rotation);
int camera_stop_viewfinder();
int camera_viewfinder_running();
int camera_start_autofocus();
int camera_stop_autofocus();
int camera_get_autofocus_status();  // 3 running, 4 locked, 5 failed or idle
int camera_test_pattern(uint32_t pattern);
int camera_set_flash(uint32_t on);
int camera_set_ae_wb_window(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
int camera_read_rgby(uint32_t* out);
int camera_read_luminance(uint32_t channel, int32_t* out);  // 0 no camera, -1 not supported
int camera_read_eeprom(uint32_t* size, uint8_t* buf);
int camera_check_eeprom();  // 0 good, 1 bad, -1 not supported
uint32_t camera_get_eeprom_size();
int camera_load_firmware(const char* path);
uint32_t camera_get_isp_version();
uint32_t camera_get_firmware_version();
int camera_get_calibration_settings(uint32_t a, uint32_t b, uint32_t c);
int camera_set_calibration_settings(uint32_t a, uint32_t b, uint32_t c);
int camera_get_current_shutter_speed(uint32_t a, uint32_t b, uint32_t c);

int camera_take_snapshot(const sizeconfig* row);
int camera_take_raw_snapshot(const sizeconfig* row);
int camera_release_snapshot(const sizeconfig* row, int32_t rotation);
int camera_grab_viewfinder_frame(const sizeconfig* row);
int camera_set_sizeconf(const sizeconfig* row);
int camera_get_sizeconf(sizeconfig* row);
// The path must be absolute; an existing link, directory, device or FIFO
// there is refused. A save replaces the file only by a complete new one.
int camera_save_snapshot(const char* path);
int camera_load_snapshot(const char* path);  // 1 to CAMERA_LOAD_MAX bytes

// YUV layout of the snapshot by the started camera's byte order; -1 when
// an output is missing or the order has no such plane.
int camera_get_yuv_yinfo(int32_t* step, int32_t* offset);
int camera_get_yuv_uinfo(uint32_t plane_size, int32_t* step, int32_t* offset, int32_t* row_div);
int camera_get_yuv_vinfo(uint32_t plane_size, int32_t* step, int32_t* offset, int32_t* row_div);
int camera_extract_y_image(const uint8_t* image, uint8_t* out, uint32_t height, uint32_t width);

// A picture as the image tests read it: the record's bytes and geometry
// with the YUV byte order (0, 1 or 2) that places its planes.
struct camera_image {
    const uint8_t* bytes;
    uint32_t nbr_of_bytes;
    uint32_t width;
    uint32_t height;
    uint32_t format;  // 0 YUV, 2 JPEG, 5 raw
    int32_t layout;
};
// The held picture with the started camera's byte order.
camera_image camera_current_image();
// The same layouts for a given byte order (-1: none).
int camera_layout_yinfo(int32_t layout, int32_t* step, int32_t* offset);
int camera_layout_extract_y(int32_t layout, const uint8_t* image, uint8_t* out, uint32_t height, uint32_t width);
// 1 when the image has a size and its bytes cover width x height in its
// layout: then every plane the layout names lies inside the bytes.
int camera_image_covers(const camera_image& im);
// Hands the buffer a capture will write into to `hook`, after the back end
// allocates it and before the picture is taken (the any-picture test marks
// it). The back end calls camera_capture_buffer_ready; none: no hook.
using camera_capture_hook = void (*)(uint8_t* buf, uint32_t nbr_of_bytes);
void camera_set_capture_hook(camera_capture_hook hook);
void camera_capture_buffer_ready(uint8_t* buf, uint32_t nbr_of_bytes);
// 1 when the held picture is non-empty and its bytes cover width x height
// in the camera's layout (what an image test reads).
int camera_snapshot_usable();

// Image-test entries: the blemish, focus, intensity, alignment and general
// tests run on the held picture; the connection tests take their own
// (f_camera holds the camera lock for the whole run).
int camera_initialize_blemish_config(uint32_t* config);
int camera_run_blemish_test(const uint32_t* config, uint32_t* result, uint32_t mode);
int camera_run_focus_test(uint32_t type, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t* result);
int camera_run_connection_test(uint32_t type, uint32_t limit, uint32_t* first, uint32_t* second);
int camera_get_average_image_intensity(uint32_t threshold, uint32_t channel, uint32_t* average, uint32_t* count);
int camera_run_general_test(uint32_t* result);
int camera_get_general_param(uint32_t id, uint32_t* value);
int camera_set_general_param(uint32_t id, uint32_t value);
struct camera_align_cfg {
    uint32_t x, y;
    uint8_t threshold;
};
struct camera_align_result {
    double tilt;
    int32_t v[8];
};
int camera_run_alignment_test(const camera_align_cfg* config, camera_align_result* result);
