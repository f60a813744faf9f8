/*
 * Passes WLAN calls on to the one driver whose function table was attached last. wlan_init clears
 * the table pointer and wlan_attach sets it, so both must come before the first operation.
 * Operations whose slot may be empty go through call, which answers WLAN_NOT_SUPPORTED for a null
 * slot; the slots each driver must fill are called directly through required. Several wrappers
 * also cut wide arguments down to the width of the slot, and the driver's result comes back
 * unchanged.
 */
#include "wlan/wlan.h"

#include "core/core_assert.h"

namespace {

// Only the pointer is kept, so the attached table must outlive its use. Nothing guards it: attach
// before other threads make calls.
const wlan_co* wlan_co_p = nullptr;

// The slots every driver fills.
const wlan_co* required()
{
    FYX_ASSERT(wlan_co_p != nullptr);
    return wlan_co_p;
}

// A slot that may be empty: the driver attached in the second phase, so a
// missing table is a broken start-up, not a missing feature.
template <auto Slot, class... A>
int call(A... a)
{
    // Slot is a pointer to a member of wlan_co, so one template serves slots of any signature. The
    // arguments travel by value in the types the wrapper casts them to.
    auto fn = required()->*Slot;
    return fn ? fn(a...) : WLAN_NOT_SUPPORTED;
}

} // namespace

void wlan_init() { wlan_co_p = nullptr; }

void wlan_attach(const wlan_co* p_co)
{
    FYX_ASSERT(p_co != nullptr);
    wlan_co_p = p_co;
}

// Only the low byte of mode reaches the driver: 0x101 arrives as 1.
int wlan_start(uint32_t mode) { return call<&wlan_co::start>(static_cast<uint8_t>(mode)); }
// Called without a null check, so a driver that leaves this slot empty crashes here instead of
// reporting WLAN_NOT_SUPPORTED.
int wlan_stop() { return required()->stop(); }
int wlan_fw_dl() { return required()->fw_dl(); }
int wlan_chip_id(char* p_txt) { return call<&wlan_co::chip_id>(p_txt); }
int wlan_nvs_id(char* p_txt) { return call<&wlan_co::nvs_id>(p_txt); }
int wlan_tx_gain(int32_t power) { return call<&wlan_co::tx_gain>(power); }

int wlan_rx_static_start(uint32_t channel, uint32_t bandwidth)
{
    return call<&wlan_co::rx_static_start>(static_cast<uint8_t>(channel), static_cast<uint8_t>(bandwidth));
}

int wlan_rx_static_stop() { return call<&wlan_co::rx_static_stop>(); }
int wlan_rx_static_stat(wlan_rx_stat* p_stat) { return call<&wlan_co::rx_static_stat>(p_stat); }

int wlan_rx_cw_rssi_start(uint32_t channel, int32_t gain, int32_t bandwidth)
{
    // Gain and bandwidth are cut to signed bytes: -1 stays -1, and 0xff also arrives as -1.
    return call<&wlan_co::rx_cw_rssi_start>(static_cast<uint8_t>(channel), static_cast<int8_t>(gain),
                                            static_cast<int8_t>(bandwidth));
}

int wlan_rx_cw_rssi_stop(int16_t* p_rssi) { return call<&wlan_co::rx_cw_rssi_stop>(p_rssi); }

int wlan_tx_static(uint32_t channel, uint32_t rate, uint32_t mode, uint32_t power, uint32_t bandwidth)
{
    // Power is a single byte here, so 0x111 arrives as 17; wlan_tx_burst carries its power in 32
    // bits.
    return call<&wlan_co::tx_static>(static_cast<uint8_t>(channel), static_cast<uint8_t>(rate),
                                     static_cast<uint8_t>(mode), static_cast<uint8_t>(power),
                                     static_cast<uint8_t>(bandwidth));
}

int wlan_tx_burst(uint8_t channel, uint8_t rate, uint8_t preamble, uint16_t length, uint16_t interval, uint8_t mode,
                  uint32_t power, uint8_t bandwidth, uint8_t dpd)
{
    return required()->tx_burst(channel, rate, preamble, length, interval, mode, power, bandwidth, dpd);
}

int wlan_stop_tx() { return call<&wlan_co::stop_tx>(); }

int wlan_get_tx_default_parameters(uint8_t* p_channel, uint8_t* p_rate, uint8_t* p_preamble, uint16_t* p_length,
                                   uint16_t* p_interval, uint8_t* p_mode, uint32_t* p_power, uint8_t* p_bandwidth,
                                   uint8_t* p_dpd)
{
    return required()->get_tx_default_parameters(p_channel, p_rate, p_preamble, p_length, p_interval, p_mode, p_power,
                                                 p_bandwidth, p_dpd);
}

int wlan_test_coex(const uint8_t* p_req, uint32_t count, uint8_t* p_rsp, uint32_t* p_rsp_len)
{
    return call<&wlan_co::test_coex>(p_req, count, p_rsp, p_rsp_len);
}

int wlan_selftest(const int32_t* p_req, uint32_t count, int32_t* p_rsp, uint32_t* p_rsp_len)
{
    return call<&wlan_co::selftest>(p_req, count, p_rsp, p_rsp_len);
}

int wlan_scan(char* p_txt) { return call<&wlan_co::scan>(p_txt); }
int wlan_calibration_gain(wlan_cal* p_cal) { return call<&wlan_co::calibration_gain>(p_cal); }

int wlan_rssi_offset_wr(uint32_t subband, uint32_t count, const int32_t* p_values)
{
    return call<&wlan_co::rssi_offset_wr>(static_cast<uint8_t>(subband), count, p_values);
}

int wlan_rssi_offset_rd(uint32_t subband, uint32_t* p_count, int32_t* p_values)
{
    return call<&wlan_co::rssi_offset_rd>(static_cast<uint8_t>(subband), p_count, p_values);
}
