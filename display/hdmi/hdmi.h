// HDMI output layer: ten operations forwarded to the one driver attached.
// Every operation asserts that a driver is attached. 8-bit arguments are the
// low 8 bits of what the caller gives.
//
// Threads: called on the requesting command channel's thread; the layer has
// no state but the table pointer, set at start-up.
#pragma once

#include <cstdint>

struct hdmi_co {
    int (*start)();
    int (*stop)();
    int (*set_output_video)(uint8_t pattern, uint8_t mode);
    int (*set_output_sine_tone)(uint8_t on);
    int (*sink_detection)(int count, uint8_t argument);  // 1 connected, 0 not, -1 failure
    int (*read_edid)(uint8_t* buffer);                   // 256 bytes
    int (*send_cec)(uint8_t opcode);
    int (*tmds_test)(uint8_t on);
    int (*read_hdcp)(uint8_t* buffer);                   // 6 bytes
    int (*firmware_download)();
};

constexpr int HDMI_EDID_LEN = 256;
constexpr int HDMI_HDCP_LEN = 6;

void hdmi_init();  // generic-layer phase: no driver
void hdmi_co_attach(const hdmi_co* table);
int hdmi_start();
int hdmi_stop();
int hdmi_set_output_video(uint32_t pattern, uint32_t mode);
int hdmi_set_output_sine_tone(uint32_t on);
int hdmi_sink_detection(int count, uint32_t argument);
int hdmi_read_edid(uint8_t* buffer);
int hdmi_send_cec(uint32_t opcode);
int hdmi_tmds_test(uint32_t on);
int hdmi_read_hdcp(uint8_t* buffer);
int hdmi_firmware_download();
