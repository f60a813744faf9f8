// Numbered ADC channels: the layer forwards to the attached platform table.
#pragma once

#include <cstdint>

// Modes of a read.
enum adcr_mode : uint32_t { ADCR_RAW = 0, ADCR_MV = 1, ADCR_PHYS = 2 };
// Results: 0 success, 1 read failure, 2 invalid request.
enum adcr_result : int { ADCR_OK = 0, ADCR_FAIL = 1, ADCR_INVALID = 2 };
// The value of an ADCR_INVALID read for a bad channel or a missing name.
enum adcr_reason : int32_t { ADCR_NO_CHANNEL = 1, ADCR_NO_NODE = 2, ADCR_NO_ALT = 3 };

// One channel: modes 0 and 1 read `node`, mode 2 reads `alt`; "" where a
// name is absent. A table ends with a row of null pointers.
struct adcr_chan {
    const char* node;
    const char* alt;
    const char* desc;
};

struct adcr_co {
    int (*read)(int32_t channel, uint32_t mode, int32_t* value);
    const adcr_chan* (*channel_info)();
    int (*cam_sens)(uint8_t* buf);   // 1 success, 0 failure
    int (*sdum_info)(uint8_t* buf);  // 1 success, 0 failure
};

void adcr_init();  // layers phase: no table
void adcr_cmd_co_attach(const adcr_co* table);

// Every call needs an attached table (broken contract otherwise).
int adcr_read(int32_t channel, uint32_t mode, int32_t* value);
const adcr_chan* adcr_channel_info();  // null without the slot
int adcr_cam_sens_accss(uint8_t* buf); // 0 without the slot
int adcr_cam_sdum_accss(uint8_t* buf); // 0 without the slot
