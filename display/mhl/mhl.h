// MHL bridge layer: ten operations forwarded to the one driver attached,
// and the driver's files, copied in at start-up (the HDMI driver loads the
// bridge's module from them too). Every operation asserts that a driver is
// attached; read_hdcp, spi_test and read_id give 0 for an empty slot.
//
// Threads: the tests run on the requesting channel's thread, the switches
// on the timer thread or the event loop (see the driver); the configuration
// is written once during start-up.
#pragma once

#include <cstdint>

struct mhl_driver_cfg_t {
    const char* sysfs_dir;
    const char* module;
    const char* spi_module;
};

struct mhl_co {
    int (*switch_mode)(int on);       // 1 done, 0 failure
    void (*switch_by_uevent)();
    void (*switch_by_rgnd)();
    int (*read)(uint32_t* result);
    int (*bist)(uint32_t* result);
    int (*hpd_test)(uint32_t* result);
    int (*ddc_test)(uint32_t* result);
    int (*read_hdcp)(uint8_t* buffer);  // 6 bytes; 0 read, -1 failure
    int (*spi_test)(uint32_t* result);
    int (*read_id)(uint8_t* id, uint8_t* revision);
};

void mhl_init();
void mhl_driver_set_cfg(const mhl_driver_cfg_t* cfg);
const char* mhl_driver_get_cfg(mhl_driver_cfg_t* out);
void mhl_co_attach(const mhl_co* table);

int mhl_switch(int on);
void mhl_switch_by_uevent();
void mhl_switch_by_rgnd();
int mhl_read(uint32_t* result);
int mhl_bist(uint32_t* result);
int mhl_hpd_test(uint32_t* result);
int mhl_ddc_test(uint32_t* result);
// -1 when the slot is empty: 0 would mean "read" to the caller.
int mhl_read_hdcp(uint8_t* buffer);
int mhl_spi_test(uint32_t* result);
int mhl_read_id(uint8_t* id, uint8_t* revision);
