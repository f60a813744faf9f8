// HDMI driver on the platform's display stack: finds the HDMI framebuffer,
// switches hot-plug detection through the graphics class attributes, shows
// test patterns on screen 2 in three video modes, plays the 1 kHz tone by
// factory-test requests to the modem, reads the sink's state, EDID and
// AKSV from kernel attributes, sends one CEC frame and drives the TMDS
// switch. The HDMI signal leaves through the MHL bridge, whose kernel
// module it loads and unloads.
//
// Threads and locks: the slots run on the requesting channel's thread and
// take the driver's lock (a leaf but for the screen layer's lock, which the
// video path holds from its start to its invalidate, inside the driver's).
#pragma once

#include <cstdint>

struct screen_info;

void hdmi_msm_init();  // drivers phase: not started, table attached

int hdmi_msm_start();
int hdmi_msm_stop();
int hdmi_msm_set_output_video(uint8_t pattern, uint8_t mode);
int hdmi_msm_set_output_sine_tone(uint8_t on);
int hdmi_msm_sink_detection(int count, uint8_t argument);
int hdmi_msm_read_edid(uint8_t* buffer);
int hdmi_msm_send_cec(uint8_t opcode);
int hdmi_msm_tmds_test(uint8_t on);
int hdmi_msm_read_hdcp(uint8_t* buffer);
int hdmi_msm_firmware_download();

// Helpers, for tests and the benchmark.
int hdmi_msm_drv(int load);  // 1 done, 0 the shell failed
int hdmi_msm_sysfs_read_attr(const char* path);  // the last line's number; -1 no file
// One line of decimal numbers: the first skipped, then `len` bytes.
// 0 when all were read, else -1 (the bytes read so far stay).
int hdmi_msm_parse_id(const char* line, uint8_t* buffer, int len);
void set_display_pattern();
void set_display_gray_ramp_pattern();
void set_display_all_white_pattern();
void set_display_rgb_bar_pattern();
