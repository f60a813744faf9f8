// WLAN layer: the operations of one attached driver. Results are the
// driver's (0 success, 1 failure, except fw_dl: 1 ready, 0 not, and stop:
// 1 done, 0 failed); an empty slot gives WLAN_NOT_SUPPORTED without a call.
// stop, fw_dl, tx_burst and get_tx_default_parameters must be filled by
// every driver. No lock here: the driver serialises its own work.
#pragma once

#include <cstdint>

constexpr int WLAN_NOT_SUPPORTED = 4;
// Room of every text an operation fills (identification, scan).
constexpr int WLAN_TXT_LEN = 128;

// Receive statistics of a static receive (expected is the input).
struct wlan_rx_stat {
    uint32_t expected;
    uint32_t packets;
    uint32_t plcp_errors;
    uint32_t fcs_errors;
    uint8_t per;  // packet error rate in percent
};

constexpr uint32_t WLAN_CAL_DATA = 32;
// A calibration item of the trim area: direction 1 reads, 0 writes.
struct wlan_cal {
    uint8_t data[WLAN_CAL_DATA];
    uint32_t item;
    uint32_t size;  // bytes
    uint8_t direction;
};

struct wlan_co {
    int (*start)(uint8_t mode);
    int (*stop)();
    int (*fw_dl)();
    int (*chip_id)(char* p_txt);
    int (*nvs_id)(char* p_txt);
    int (*tx_gain)(int32_t power);  // thousandths of a dBm
    int (*rx_static_start)(uint8_t channel, uint8_t bandwidth);
    int (*rx_static_stop)();
    int (*rx_static_stat)(wlan_rx_stat* p_stat);
    int (*rx_cw_rssi_start)(uint8_t channel, int8_t gain, int8_t bandwidth);
    int (*rx_cw_rssi_stop)(int16_t* p_rssi);
    int (*tx_static)(uint8_t channel, uint8_t rate, uint8_t mode, uint8_t power, uint8_t bandwidth);
    int (*tx_burst)(uint8_t channel, uint8_t rate, uint8_t preamble, uint16_t length, uint16_t interval,
                    uint8_t mode, uint32_t power, uint8_t bandwidth, uint8_t dpd);
    int (*stop_tx)();
    int (*get_tx_default_parameters)(uint8_t* p_channel, uint8_t* p_rate, uint8_t* p_preamble, uint16_t* p_length,
                                     uint16_t* p_interval, uint8_t* p_mode, uint32_t* p_power,
                                     uint8_t* p_bandwidth, uint8_t* p_dpd);
    int (*test_coex)(const uint8_t* p_req, uint32_t count, uint8_t* p_rsp, uint32_t* p_rsp_len);
    int (*selftest)(const int32_t* p_req, uint32_t count, int32_t* p_rsp, uint32_t* p_rsp_len);
    int (*scan)(char* p_txt);
    int (*calibration_gain)(wlan_cal* p_cal);
    int (*rssi_offset_wr)(uint8_t subband, uint32_t count, const int32_t* p_values);
    int (*rssi_offset_rd)(uint8_t subband, uint32_t* p_count, int32_t* p_values);
};

void wlan_init();  // layers phase: no table
void wlan_attach(const wlan_co* p_co);

int wlan_start(uint32_t mode);
int wlan_stop();
int wlan_fw_dl();
int wlan_chip_id(char* p_txt);
int wlan_nvs_id(char* p_txt);
int wlan_tx_gain(int32_t power);
int wlan_rx_static_start(uint32_t channel, uint32_t bandwidth);
int wlan_rx_static_stop();
int wlan_rx_static_stat(wlan_rx_stat* p_stat);
int wlan_rx_cw_rssi_start(uint32_t channel, int32_t gain, int32_t bandwidth);
int wlan_rx_cw_rssi_stop(int16_t* p_rssi);
int wlan_tx_static(uint32_t channel, uint32_t rate, uint32_t mode, uint32_t power, uint32_t bandwidth);
int wlan_tx_burst(uint8_t channel, uint8_t rate, uint8_t preamble, uint16_t length, uint16_t interval, uint8_t mode,
                  uint32_t power, uint8_t bandwidth, uint8_t dpd);
int wlan_stop_tx();
int wlan_get_tx_default_parameters(uint8_t* p_channel, uint8_t* p_rate, uint8_t* p_preamble, uint16_t* p_length,
                                   uint16_t* p_interval, uint8_t* p_mode, uint32_t* p_power, uint8_t* p_bandwidth,
                                   uint8_t* p_dpd);
int wlan_test_coex(const uint8_t* p_req, uint32_t count, uint8_t* p_rsp, uint32_t* p_rsp_len);
int wlan_selftest(const int32_t* p_req, uint32_t count, int32_t* p_rsp, uint32_t* p_rsp_len);
int wlan_scan(char* p_txt);
int wlan_calibration_gain(wlan_cal* p_cal);
int wlan_rssi_offset_wr(uint32_t subband, uint32_t count, const int32_t* p_values);
int wlan_rssi_offset_rd(uint32_t subband, uint32_t* p_count, int32_t* p_values);
