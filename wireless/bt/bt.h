// Bluetooth layer: each operation forwards to the slot of the attached
// driver's table and returns its result unchanged. Results: 0 success.
//
// Slots reset, chip_reset, get_default_params, test_coex, pin_test, scan and
// tst_rx_static may be empty: the operation then answers BT_NOT_SUPPORTED.
// Every other slot is required; a missing table or slot, or a null buffer
// where one is needed, ends the process (FYX_ASSERT).
//
// Threads: the layer holds only the table pointer, set once at start-up. The
// driver serialises its exchanges (bt_hci.h).
#pragma once

#include <cstdint>

constexpr int BT_NOT_SUPPORTED = 4;

struct bt_param_set {
    uint8_t count;
    const uint32_t* values;
};

struct bt_co_t {
    int (*start)();
    int (*stop)();
    int (*dl)(int which);
    int (*rd)(uint8_t* p, uint16_t sz);
    uint16_t (*rd_poll)();
    int (*wr)(uint8_t* p, uint16_t sz);
    int (*script_exec)(const char* path);
    int (*tst_tx_switched)(uint8_t mode, uint8_t ch, uint8_t pkt, uint16_t len, uint8_t pwr, uint8_t pat);
    int (*tst_tx_static)(uint8_t ch, uint8_t pwr, uint8_t dat, uint8_t rate, uint8_t pat);
    int (*addr_wr)(uint8_t* addr, uint16_t sz);
    int (*addr_rd)(uint8_t* addr);
    int (*tst_rx_static)(uint8_t ch, uint8_t pkt, uint8_t pat, uint32_t* p1, uint32_t* p2, uint32_t* p3, float* pf);
    int (*reset)();
    int (*chip_reset)();
    int (*getBDaddressFromFlash)(uint8_t* buf);
    int (*setBDaddressInFlash)(uint8_t* buf);
    int (*tst_rx_cw_rssi)(uint8_t ch, uint8_t* rssi);
    int (*get_default_params)(int kind, bt_param_set* out);
    int (*test_coex)(uint8_t* prm, uint8_t n, uint8_t* resp, uint8_t* resp_len);
    int (*pin_test)(uint8_t* a, uint8_t* b, uint8_t* c);
    int (*scan)(uint8_t n, char* buf);
};

void bt_init();  // layers phase: no table
void bt_attach(const bt_co_t* p_co);

int bt_start();
int bt_stop();
int bt_dl(int which);
int bt_rd(uint8_t* p, uint16_t sz);  // 0 copied, 1 not started
uint16_t bt_rd_poll();               // length of the awaited event, 0 none
int bt_wr(uint8_t* p, uint16_t sz);  // 0 sent, 1 failed
int bt_script_exec(const char* path);  // 0 done, 3 missing or unreadable, 1 other
int bt_tst_tx_switched(uint8_t mode, uint8_t ch, uint8_t pkt, uint16_t len, uint8_t pwr, uint8_t pat);
int bt_tst_tx_static(uint8_t ch, uint8_t pwr, uint8_t dat, uint8_t rate, uint8_t pat);
int bt_addr_wr(uint8_t* addr, uint16_t sz);
int bt_addr_rd(uint8_t* addr);
// All four outputs null: start the test; else wait for its report.
int bt_tst_rx_static(uint8_t ch, uint8_t pkt, uint8_t pat, uint32_t* p1, uint32_t* p2, uint32_t* p3, float* pf);
int bt_reset();
int bt_chip_reset();
int bt_getBDaddressFromFlash(uint8_t* buf);
int bt_setBDaddressInFlash(uint8_t* buf);
int bt_tst_rx_cw_rssi(uint8_t ch, uint8_t* rssi);
int bt_get_default_params(int kind, bt_param_set* out);
int bt_test_coex(uint8_t* prm, uint8_t n, uint8_t* resp, uint8_t* resp_len);  // 5 bad parameters
int bt_pin_test(uint8_t* a, uint8_t* b, uint8_t* c);
int bt_scan(uint8_t n, char* buf);  // buf: 128 bytes
