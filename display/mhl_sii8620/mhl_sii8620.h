// SiI8620 MHL bridge driver: switches the USB connector between USB and MHL
// with logical outputs 169 and 170, switches back to USB on the bridge's
// disconnection uevent or when its RGND register (page 5, 0xEC) reads 0x26,
// and runs the bridge tests: chip id, DDC loop-back, HPD forcing, the AKSV
// from the bridge's sysfs directory and the SPI test.
//
// Threads: the tests run on the requesting channel's thread; the RGND poll
// on the timer thread (it owns the page-5 handle); the uevent client is
// registered and served on the event loop only (a request from another
// thread goes there as a deferred call). The poll is armed and the client
// registered at most once at a time.
#pragma once

#include <cstdint>

void mhl_sii8620_init();  // drivers phase: attaches the table

int mhl_sii8620_switch_mode(int on);
void mhl_sii8620_switch_by_uevent();
void mhl_sii8620_switch_by_rgnd();
int mhl_sii8620_read_result(uint32_t* result);
int mhl_sii8620_run_bist(uint32_t* result);
int mhl_sii8620_run_hpd_test(uint32_t* result);
int mhl_sii8620_run_ddc_test(uint32_t* result);
int mhl_sii8620_read_hdcp(uint8_t* buffer);
int mhl_sii8620_run_spi_test(uint32_t* result);
int mhl_sii8620_read_id(uint8_t* id, uint8_t* revision);

void mhl_uevent_cb(int count, char** fields);
int mhl_sii8620_read_mhl_id(int kind, uint8_t* buffer);
int mhl_sii8620_spi_drv(int load);
// For tests: an RGND poll is armed; the uevent client is registered.
bool mhl_sii8620_polling();
bool mhl_sii8620_uevent_registered();
