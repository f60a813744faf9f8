// The camera sensor sub-device's configuration request, as the service uses
// it. Our own declaration; on this host the pointers are pointer-sized.
#pragma once

#include <cstdint>

constexpr unsigned long VIDIOC_MSM_SENSOR_CFG = 0xC05056C1;

enum {
    MSM_SENSOR_CFG_READ = 1,
    MSM_SENSOR_CFG_SEQ_WRITE = 5,
};

struct msm_sensor_cfg {
    uint32_t cfgtype;
    void* setting;
    uint8_t pad[80 - 8 - sizeof(void*)];
};

struct msm_sensor_read {
    uint16_t slave_addr;  // 8-bit form
    uint16_t reg_addr;
    uint32_t data_type;   // 1: one byte
    uint16_t* data;       // low 8 bits: the byte read
};

struct msm_sensor_block {
    uint16_t reg_addr;
    uint8_t data[20];
    uint16_t count;
};

struct msm_sensor_seq_write {
    msm_sensor_block* blocks;
    uint16_t size;
    uint16_t pad;
    uint32_t addr_type;   // 2: 16-bit register addresses
    uint16_t delay;
    uint16_t slave_addr;  // 7-bit form
};
