// BCM4339 FM driver: the FM core behind the Bluetooth core, reached through
// one vendor command (0xFC15) per register access: [reg, 0, value] writes,
// [reg, 1, 1] reads (the value is event byte 9).
//
// Threads: every access is one exchange under bt_hci_lock (bt/bt_hci.h);
// start, stop and tuning hold it over all their accesses, so a Bluetooth
// command from another station never comes between them.
#pragma once

#include <cstdint>

void fm_bcm4339_init();  // drivers phase: attaches the table, FM off

// 1 on success, 0 otherwise. A write then pauses 1 ms.
int fm_bcm4339_hci_i2c_wr(uint8_t reg, uint8_t value);
int fm_bcm4339_hci_i2c_rd(uint8_t reg, uint8_t* p_value);

// 0 on, 1 already on or failed (Bluetooth start or a power write). A start
// that fails after Bluetooth started gives its start back.
int fm_bcm4339_start();
// Powers the FM core down and gives Bluetooth's start back; nothing when off.
void fm_bcm4339_stop();
// Clamped to 76 to 108 MHz; 0 tuned, 1 a write failed.
int fm_bcm4339_freq_set(uint32_t hz);
// 0 read (the value the register's two's complement), 1 the read failed.
int fm_bcm4339_rssi_get(uint16_t* p_rssi);
int fm_bcm4339_chip_id(uint16_t* p_id);
// 0 read (the register's byte), 1 the read failed.
int fm_bcm4339_reg_get(uint8_t reg, uint16_t* p_value);

bool fm_bcm4339_started();
