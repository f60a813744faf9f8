// DMS (service 2) messages of the relay's internal set-up, as our IDL
// decodes them. The offsets and sizes the relay relies on are fixed below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmi/qmi_idl_lib.h"

constexpr uint16_t QMI_DMS_SET_EVENT_REPORT_REQ_V01 = 0x01;
constexpr uint16_t QMI_DMS_GET_DEVICE_CAP_REQ_V01 = 0x20;
constexpr uint16_t QMI_DMS_GET_OPERATING_MODE_REQ_V01 = 0x2D;
constexpr uint16_t QMI_DMS_SET_OPERATING_MODE_REQ_V01 = 0x2E;

// Operating modes: 0 online, 1 low power, 2 factory test, 3 offline,
// 4 resetting, 5 power off.
using dms_operating_mode_enum_v01 = uint32_t;

// Set event report: which changes the modem reports (one flag pair a TLV,
// 0x10 upwards in member order).
struct dms_set_event_report_req_msg_v01 {
    uint8_t report_power_state_valid;
    uint8_t report_power_state;
    uint8_t lvl_limits_valid;
    uint8_t lvl_limits[2]; // low, high battery level
    uint8_t report_pin_state_valid;
    uint8_t report_pin_state;
    uint8_t report_activation_state_valid;
    uint8_t report_activation_state;
    uint8_t report_oprt_mode_state_valid;
    uint8_t report_oprt_mode_state;
    uint8_t report_uim_state_valid;
    uint8_t report_uim_state;
    uint8_t report_wireless_disable_state_valid;
    uint8_t report_wireless_disable_state;
    uint8_t report_prl_init_valid;
    uint8_t report_prl_init;
    uint8_t report_cdma_lock_mode_valid;
    uint8_t report_cdma_lock_mode;
    uint8_t report_device_mode_valid;
    uint8_t report_device_mode;
};
static_assert(sizeof(dms_set_event_report_req_msg_v01) == 21);
static_assert(offsetof(dms_set_event_report_req_msg_v01, report_oprt_mode_state_valid) == 9);
static_assert(offsetof(dms_set_event_report_req_msg_v01, report_oprt_mode_state) == 10);

struct dms_set_event_report_resp_msg_v01 {
    qmi_response_type_v01 resp;
};
static_assert(sizeof(dms_set_event_report_resp_msg_v01) == 8);

constexpr uint32_t QMI_DMS_RADIO_IF_LIST_MAX_V01 = 20;

// Radio interfaces: 1 CDMA 1x, 2 HDR, 4 GSM, 5 UMTS, 8 LTE, 9 TD-SCDMA.
struct dms_device_capabilities_type_v01 {
    uint32_t max_tx_channel_rate;
    uint32_t max_rx_channel_rate;
    uint32_t data_service_capability;
    uint32_t sim_capability;
    uint32_t radio_if_list_len;
    uint32_t radio_if_list[QMI_DMS_RADIO_IF_LIST_MAX_V01];
};
static_assert(sizeof(dms_device_capabilities_type_v01) == 100);

// Room for the response's other TLVs, which the relay passes on unread.
constexpr uint32_t QMI_DMS_DEVICE_CAP_OTHER_MAX_V01 = 1840;

struct dms_get_device_cap_resp_msg_v01 {
    qmi_response_type_v01 resp;
    dms_device_capabilities_type_v01 device_capabilities; // TLV 0x01, mandatory
    uint32_t other_tlv_len;
    uint8_t other_tlv[QMI_DMS_DEVICE_CAP_OTHER_MAX_V01];
};
static_assert(sizeof(dms_get_device_cap_resp_msg_v01) == 1952);
static_assert(offsetof(dms_get_device_cap_resp_msg_v01, device_capabilities) == 8);

struct dms_get_operating_mode_resp_msg_v01 {
    qmi_response_type_v01 resp;
    dms_operating_mode_enum_v01 operating_mode; // TLV 0x01, mandatory
    uint8_t offline_reason_valid;               // TLV 0x10
    uint16_t offline_reason;
    uint8_t hardware_controlled_mode_valid;     // TLV 0x11
    uint8_t hardware_controlled_mode;
};
static_assert(sizeof(dms_get_operating_mode_resp_msg_v01) == 20);
static_assert(offsetof(dms_get_operating_mode_resp_msg_v01, operating_mode) == 8);

struct dms_set_operating_mode_req_msg_v01 {
    dms_operating_mode_enum_v01 operating_mode; // TLV 0x01, mandatory
};
static_assert(sizeof(dms_set_operating_mode_req_msg_v01) == 4);

struct dms_set_operating_mode_resp_msg_v01 {
    qmi_response_type_v01 resp;
};
static_assert(sizeof(dms_set_operating_mode_resp_msg_v01) == 8);

// ---- answers and indications the relay merges or reads ------------------------

constexpr uint16_t QMI_DMS_EVENT_REPORT_IND_V01 = 0x01;
constexpr uint16_t QMI_DMS_GET_BAND_CAPABILITY_REQ_V01 = 0x45;

struct dms_get_band_capability_resp_msg_v01 {
    qmi_response_type_v01 resp;
    uint64_t band_capability;         // TLV 0x01, mandatory
    uint8_t lte_band_capability_valid; // TLV 0x10
    uint64_t lte_band_capability;
};

struct dms_power_state_type_v01 {
    uint8_t power_status;
    uint8_t battery_lvl;
};
struct dms_pin_status_type_v01 {
    uint32_t status;
    uint8_t verify_retries_left;
    uint8_t unblock_retries_left;
};

// Event report: what changed, one TLV a member (0x10 upwards in order).
struct dms_event_report_ind_msg_v01 {
    uint8_t power_state_valid;
    dms_power_state_type_v01 power_state;
    uint8_t pin1_status_valid;
    dms_pin_status_type_v01 pin1_status;
    uint8_t pin2_status_valid;
    dms_pin_status_type_v01 pin2_status;
    uint8_t activation_state_valid;
    uint32_t activation_state;
    uint8_t operating_mode_valid;
    dms_operating_mode_enum_v01 operating_mode;
    uint8_t uim_state_valid;
    uint8_t uim_state;
    uint8_t wireless_disable_state_valid;
    uint8_t wireless_disable_state;
};
static_assert(offsetof(dms_event_report_ind_msg_v01, operating_mode_valid) == 32);
static_assert(offsetof(dms_event_report_ind_msg_v01, operating_mode) == 36);
