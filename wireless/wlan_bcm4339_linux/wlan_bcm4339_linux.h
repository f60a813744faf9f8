// BCM4339 WLAN driver: loads the kernel module, brings wlan0 up, starts the
// supplicant and the RF test tool on a power-up thread, then runs one tool
// command per operation through the shell ("dravo_wlan", linked to the
// product's tool in /system/bin).
//
// Threads and locks: one driver mutex serialises every shell and tool run
// and guards the record. The power-up thread takes no lock: while it runs
// (state 2) it alone uses the record, because every operation, under the
// mutex, joins it first. Each operation builds its command line in a buffer
// of its own. The tool keeps its state in a relative file, so every run
// starts in the service's working directory, which never changes.
#pragma once

#include "wlan/wlan.h"

// The product's WLAN files. The texts live for the process; the driver
// keeps the pointers.
struct wlan_files {
    const char* id;  // identification text, not read
    const char* nvram;
    const char* tool;
    const char* module;
    const char* firmware;
};

void bcm4339_wlan_linux_init();  // driver phase: attaches the table
// A null entry keeps the previous setting.
void bcm4339_wlan_linux_set_fw_nvram(const wlan_files* tab);

// The table's functions: 0 success, 1 failure; fw_dl 1 ready, 0 not;
// stop 1 done, 0 failed.
int bcm4339_wlan_linux_start(uint8_t mode);
int bcm4339_wlan_linux_stop();
int bcm4339_wlan_linux_fw_dl();
int bcm4339_wlan_linux_chip_id(char* p_txt);  // p_txt holds WLAN_TXT_LEN
int bcm4339_wlan_linux_tx_gain(int32_t power);
int bcm4339_wlan_linux_rx_static_start(uint8_t channel, uint8_t bandwidth);
int bcm4339_wlan_linux_rx_static_stop();
int bcm4339_wlan_linux_rx_static_stat(wlan_rx_stat* p_stat);
int bcm4339_wlan_linux_rx_cw_rssi_start(uint8_t channel, int8_t gain, int8_t bandwidth);
int bcm4339_wlan_linux_rx_cw_rssi_stop(int16_t* p_rssi);
int bcm4339_wlan_linux_tx_static(uint8_t channel, uint8_t rate, uint8_t mode, uint8_t power, uint8_t bandwidth);
int bcm4339_wlan_linux_tx_burst(uint8_t channel, uint8_t rate, uint8_t preamble, uint16_t length, uint16_t interval,
                                uint8_t mode, uint32_t power, uint8_t bandwidth, uint8_t dpd);
int bcm4339_wlan_linux_stop_tx();
// Writes the fixed defaults, then the tool's when its reply is whole; no
// readiness check. The result means nothing.
int bcm4339_wlan_get_tx_default_parameters(uint8_t* p_channel, uint8_t* p_rate, uint8_t* p_preamble,
                                           uint16_t* p_length, uint16_t* p_interval, uint8_t* p_mode,
                                           uint32_t* p_power, uint8_t* p_bandwidth, uint8_t* p_dpd);
int bcm4339_wlan_linux_scan(char* p_txt);  // p_txt holds WLAN_TXT_LEN
int bcm4339_wlan_linux_calibration_gain(wlan_cal* p_cal);
int bcm4339_wlan_rssi_offset_wr(uint8_t subband, uint32_t count, const int32_t* p_values);
int bcm4339_wlan_rssi_offset_rd(uint8_t subband, uint32_t* p_count, int32_t* p_values);

// Test support: the record back to zero at load, the paths kept. Joins a
// running power-up first.
void bcm4339_wlan_linux_reset();
// Test support: the file settings back to none.
void bcm4339_wlan_linux_forget_files();
