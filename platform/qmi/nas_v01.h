// NAS (service 3) messages of the relay's internal set-up, as our IDL
// decodes them. The offsets and sizes the relay relies on are fixed below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmi/qmi_idl_lib.h"

constexpr uint16_t QMI_NAS_INDICATION_REGISTER_REQ_V01 = 0x03;
constexpr uint16_t QMI_NAS_SET_SYSTEM_SELECTION_PREFERENCE_REQ_V01 = 0x33;
constexpr uint16_t QMI_NAS_GET_SYSTEM_SELECTION_PREFERENCE_REQ_V01 = 0x34;

// Mode-preference mask bits: 0x01 CDMA 1x, 0x02 HDR, 0x04 GSM, 0x08 UMTS,
// 0x10 LTE, 0x20 TD-SCDMA.
using mode_pref_mask_type_v01 = uint16_t;

// Indication register: one flag pair a TLV (0x10 upwards in member order).
struct nas_indication_register_req_msg_v01 {
    uint8_t reg_sys_sel_pref_valid;
    uint8_t reg_sys_sel_pref;
    uint8_t reg_ddtm_events_valid;
    uint8_t reg_ddtm_events;
    uint8_t req_serving_system_valid;
    uint8_t req_serving_system;
    uint8_t dual_standby_pref_valid;
    uint8_t dual_standby_pref;
    uint8_t subscription_info_valid;
    uint8_t subscription_info;
    uint8_t reg_network_time_valid;
    uint8_t reg_network_time;
    uint8_t sys_info_valid;
    uint8_t sys_info;
    uint8_t sig_info_valid;
    uint8_t sig_info;
    uint8_t err_rate_valid;
    uint8_t err_rate;
    uint8_t reg_hdr_uati_valid;
    uint8_t reg_hdr_uati;
    uint8_t reg_hdr_session_close_valid;
    uint8_t reg_hdr_session_close;
    uint8_t reg_managed_roaming_valid;
    uint8_t reg_managed_roaming;
    uint8_t reg_current_plmn_name_valid;
    uint8_t reg_current_plmn_name;
    uint8_t reg_embms_status_valid;
    uint8_t reg_embms_status;
    uint8_t reg_rf_band_info_valid;
    uint8_t reg_rf_band_info;
    uint8_t network_reject_valid;
    uint8_t network_reject;
    uint8_t reg_operator_name_data_valid;
    uint8_t reg_operator_name_data;
    uint8_t reg_csp_plmn_mode_bit_valid;
    uint8_t reg_csp_plmn_mode_bit;
    uint8_t reg_rtre_cfg_valid;
    uint8_t reg_rtre_cfg;
    uint8_t reg_ims_pref_status_valid;
    uint8_t reg_ims_pref_status;
    uint8_t reg_e911_state_ready_status_valid;
    uint8_t reg_e911_state_ready_status;
    uint8_t reg_lte_sib16_network_time_valid;
    uint8_t reg_lte_sib16_network_time;
    uint8_t reg_lte_cphy_ca_valid;
    uint8_t reg_lte_cphy_ca;
    uint8_t reg_subscription_change_valid;
    uint8_t reg_subscription_change;
    uint8_t reg_ssac_info_valid;
    uint8_t reg_ssac_info[2]; // voice, video
};
static_assert(sizeof(nas_indication_register_req_msg_v01) == 51);
static_assert(offsetof(nas_indication_register_req_msg_v01, reg_sys_sel_pref_valid) == 0);
static_assert(offsetof(nas_indication_register_req_msg_v01, reg_sys_sel_pref) == 1);
static_assert(offsetof(nas_indication_register_req_msg_v01, req_serving_system_valid) == 4);
static_assert(offsetof(nas_indication_register_req_msg_v01, req_serving_system) == 5);
static_assert(offsetof(nas_indication_register_req_msg_v01, sys_info_valid) == 12);
static_assert(offsetof(nas_indication_register_req_msg_v01, sys_info) == 13);

struct nas_indication_register_resp_msg_v01 {
    qmi_response_type_v01 resp;
};
static_assert(sizeof(nas_indication_register_resp_msg_v01) == 8);

struct nas_net_sel_pref_type_v01 {
    uint32_t net_sel_pref;
    uint16_t mcc;
    uint16_t mnc;
};

// The system selection preference: the members of the set request, which
// the get response repeats after its result.
struct nas_sys_sel_pref_v01 {
    uint8_t emergency_mode_valid; // TLV 0x10
    uint8_t emergency_mode;
    uint8_t mode_pref_valid; // TLV 0x11
    mode_pref_mask_type_v01 mode_pref;
    uint8_t band_pref_valid; // TLV 0x12
    uint64_t band_pref;
    uint8_t prl_pref_valid; // TLV 0x13
    uint16_t prl_pref;
    uint8_t roam_pref_valid; // TLV 0x14
    uint32_t roam_pref;
    uint8_t lte_band_pref_valid; // TLV 0x15
    uint64_t lte_band_pref;
    uint8_t lte_search_mode_valid; // TLV 0x16
    uint32_t lte_search_mode;
    uint8_t net_sel_pref_valid; // TLV 0x17
    nas_net_sel_pref_type_v01 net_sel_pref;
    uint8_t change_duration_valid; // TLV 0x18
    uint32_t change_duration;
    uint8_t srv_domain_pref_valid; // TLV 0x19
    uint32_t srv_domain_pref;
    uint8_t gw_acq_order_pref_valid; // TLV 0x1A
    uint32_t gw_acq_order_pref;
    uint8_t mnc_includes_pcs_digit_valid; // TLV 0x1B
    uint8_t mnc_includes_pcs_digit;
    uint8_t tdscdma_band_pref_valid; // TLV 0x1C
    uint64_t tdscdma_band_pref;
    uint8_t acq_order_valid; // TLV 0x1D
    uint32_t acq_order_len;
    uint32_t acq_order[10];
    uint8_t srv_reg_restriction_valid; // TLV 0x1E
    uint32_t srv_reg_restriction;
    uint8_t usage_setting_valid; // TLV 0x1F
    uint32_t usage_setting;
    uint8_t voice_domain_pref_valid; // TLV 0x20
    uint32_t voice_domain_pref;
    uint8_t lte_disable_cause_valid; // TLV 0x21
    uint16_t lte_disable_cause;
    uint8_t rat_disabled_mask_valid; // TLV 0x22
    uint32_t rat_disabled_mask;
    uint8_t ims_pref_valid; // TLV 0x23
    uint64_t ims_pref;
    uint8_t csg_info_valid; // TLV 0x24
    uint32_t csg_info;
};
static_assert(sizeof(nas_sys_sel_pref_v01) == 200);
static_assert(offsetof(nas_sys_sel_pref_v01, emergency_mode_valid) == 0);
static_assert(offsetof(nas_sys_sel_pref_v01, emergency_mode) == 1);
static_assert(offsetof(nas_sys_sel_pref_v01, mode_pref_valid) == 2);
static_assert(offsetof(nas_sys_sel_pref_v01, mode_pref) == 4);
static_assert(offsetof(nas_sys_sel_pref_v01, net_sel_pref_valid) == 48);
static_assert(offsetof(nas_sys_sel_pref_v01, net_sel_pref) == 52);
static_assert(offsetof(nas_sys_sel_pref_v01, change_duration_valid) == 60);
static_assert(offsetof(nas_sys_sel_pref_v01, change_duration) == 64);
static_assert(offsetof(nas_sys_sel_pref_v01, srv_domain_pref_valid) == 68);
static_assert(offsetof(nas_sys_sel_pref_v01, srv_domain_pref) == 72);
static_assert(offsetof(nas_sys_sel_pref_v01, gw_acq_order_pref) == 80);
static_assert(offsetof(nas_sys_sel_pref_v01, srv_reg_restriction_valid) == 144);
static_assert(offsetof(nas_sys_sel_pref_v01, srv_reg_restriction) == 148);
static_assert(offsetof(nas_sys_sel_pref_v01, rat_disabled_mask_valid) == 172);
static_assert(offsetof(nas_sys_sel_pref_v01, rat_disabled_mask) == 176);

using nas_set_system_selection_preference_req_msg_v01 = nas_sys_sel_pref_v01;

struct nas_set_system_selection_preference_resp_msg_v01 {
    qmi_response_type_v01 resp;
};
static_assert(sizeof(nas_set_system_selection_preference_resp_msg_v01) == 8);

struct nas_get_system_selection_preference_resp_msg_v01 {
    qmi_response_type_v01 resp;
    nas_sys_sel_pref_v01 pref;
};
static_assert(sizeof(nas_get_system_selection_preference_resp_msg_v01) == 208);
static_assert(offsetof(nas_get_system_selection_preference_resp_msg_v01, pref) +
                  offsetof(nas_sys_sel_pref_v01, srv_reg_restriction_valid) == 152);
static_assert(offsetof(nas_get_system_selection_preference_resp_msg_v01, pref) +
                  offsetof(nas_sys_sel_pref_v01, srv_reg_restriction) == 156);

// Requests the relay routes by their members.
constexpr uint16_t QMI_NAS_PERFORM_NETWORK_SCAN_REQ_V01 = 0x21;
constexpr uint16_t QMI_NAS_INITIATE_NETWORK_REGISTER_REQ_V01 = 0x22;
constexpr uint16_t QMI_NAS_GET_PLMN_NAME_REQ_V01 = 0x44;

// Network scan: the RAT filter (0x01 GSM, 0x02 UMTS, 0x04 LTE, 0x08
// TD-SCDMA) and the scan's other choices.
struct nas_perform_network_scan_req_msg_v01 {
    uint8_t network_type_valid; // TLV 0x10
    uint8_t network_type;
    uint8_t scan_type_valid; // TLV 0x11
    uint32_t scan_type;
    uint8_t band_pref_valid; // TLV 0x12
    uint64_t band_pref;
    uint8_t lte_band_pref_valid; // TLV 0x13
    uint64_t lte_band_pref;
    uint8_t tdscdma_band_pref_valid; // TLV 0x14
    uint64_t tdscdma_band_pref;
};
static_assert(sizeof(nas_perform_network_scan_req_msg_v01) == 56);
static_assert(offsetof(nas_perform_network_scan_req_msg_v01, network_type_valid) == 0);
static_assert(offsetof(nas_perform_network_scan_req_msg_v01, network_type) == 1);

struct nas_manual_network_register_info_v01 {
    uint16_t mobile_country_code;
    uint16_t mobile_network_code;
    uint32_t radio_access_tech; // bit 0x08: the network is LTE
};

// Initiate network register: automatic or manual, and the manual network.
struct nas_initiate_network_register_req_msg_v01 {
    uint32_t register_action;                   // TLV 0x01, mandatory
    uint8_t manual_network_register_info_valid; // TLV 0x10
    nas_manual_network_register_info_v01 manual_network_register_info;
    uint8_t change_duration_valid; // TLV 0x11
    uint32_t change_duration;
};
static_assert(sizeof(nas_initiate_network_register_req_msg_v01) == 24);
static_assert(offsetof(nas_initiate_network_register_req_msg_v01, manual_network_register_info_valid) == 4);
static_assert(offsetof(nas_initiate_network_register_req_msg_v01, manual_network_register_info) +
                  offsetof(nas_manual_network_register_info_v01, radio_access_tech) == 12);

// PLMN name of a network.
struct nas_get_plmn_name_req_msg_v01 {
    uint16_t mcc; // TLV 0x01, mandatory, with mnc
    uint16_t mnc;
    uint8_t mnc_includes_pcs_digit_valid; // TLV 0x10
    uint8_t mnc_includes_pcs_digit;
};
static_assert(sizeof(nas_get_plmn_name_req_msg_v01) == 6);
static_assert(offsetof(nas_get_plmn_name_req_msg_v01, mnc) == 2);
