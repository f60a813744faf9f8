// BCM4339 Bluetooth driver: starts the chip through the test core, writes
// HCI commands and waits for their answers, runs the vendor radio tests,
// reads and writes the chip's address and runs command scripts. Results: 0
// success, 1 failure, unless said otherwise.
//
// Lock: start, stop, the tests, the address operations and scripts hold
// bt_hci_lock (bt/bt_hci.h) for their whole run; so do the callers of
// wr / rd_poll / rd, which share one receive buffer and the last opcode.
#pragma once

#include <cstdint>

#include "bt/bt.h"
#include "bt/bt_hci.h"

constexpr int BT_SCRIPT_MAX = 1 << 20;  // bytes; a larger file is refused

void bt_bcm4339_linux_init();  // drivers phase: not started, table attached
const bt_hci_cmd_t* bt_bcm4339_linux_hci_cmd_get(int id);  // vendor rows 0 to 5

int bt_bcm4339_linux_start();
// Lowers the count of further starts; with none left it sends an HCI reset.
int bt_bcm4339_linux_stop();
int bt_bcm4339_linux_dl(int which);
int bt_bcm4339_linux_rd(uint8_t* dst, uint16_t size);
uint16_t bt_bcm4339_linux_rd_poll();    // the answer to the last command written
uint16_t bt_bcm4339_linux_rd_poll_2();  // the first vendor event
int bt_bcm4339_linux_wr(uint8_t* pkt, uint16_t size);
int bt_bcm4339_linux_script_exec(const char* path);  // 3: missing, not a file, or empty
// The script image's records run against the chip.
int bt_bcm4339_linux_bts_dl(const uint8_t* img, long size);
int bt_bcm4339_linux_tst_tx_switched(uint8_t mode, uint8_t ch, uint8_t pkt, uint16_t len, uint8_t pwr, uint8_t pat);
int bt_bcm4339_linux_tst_tx_static(uint8_t ch, uint8_t pwr, uint8_t dat, uint8_t rate, uint8_t pat);
int bt_bcm4339_linux_addr_wr(uint8_t* addr, uint16_t n);  // most significant byte first
int bt_bcm4339_linux_addr_rd(uint8_t* addr);              // as the chip sends it
int bt_bcm4339_linux_tst_rx_static(uint8_t ch, uint8_t pkt, uint8_t pat, uint32_t* p1, uint32_t* p2, uint32_t* p3,
                                   float* pf);
int bt_bcm4339_linux_hci_vsc_reset();
int bt_bcm4339_linux_getBDaddressFromFlash(uint8_t* buf);
int bt_bcm4339_linux_setBDaddressInFlash(uint8_t* buf);
int bt_bcm4339_linux_tst_rx_cw_rssi(uint8_t ch, uint8_t* rssi);
int bt_bcm4339_linux_get_default_params(int set, bt_param_set* out);

int bt_bcm4339_linux_conv_pwr(uint32_t p);
