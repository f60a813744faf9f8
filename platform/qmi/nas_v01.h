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

// ---- answers and indications the relay merges or reads ------------------------

constexpr uint16_t QMI_NAS_GET_SERVING_SYSTEM_IND_V01 = 0x24;
constexpr uint16_t QMI_NAS_GET_RF_BAND_INFO_REQ_V01 = 0x31;
constexpr uint16_t QMI_NAS_SYSTEM_SELECTION_PREFERENCE_IND_V01 = 0x34;
constexpr uint16_t QMI_NAS_GET_OPERATOR_NAME_DATA_REQ_V01 = 0x39;
constexpr uint16_t QMI_NAS_GET_SYS_INFO_REQ_V01 = 0x4D;
constexpr uint16_t QMI_NAS_SYS_INFO_IND_V01 = 0x4E;
constexpr uint16_t QMI_NAS_GET_SIG_INFO_REQ_V01 = 0x4F;
constexpr uint16_t QMI_NAS_GET_ERR_RATE_REQ_V01 = 0x52;

// Service status: 0 no service, 1 limited, 2 service, 3 limited regional,
// 4 power save.
struct nas_3gpp2_srv_status_info_type_v01 {
    uint32_t srv_status;
    uint32_t is_pref_data_path;
};
static_assert(sizeof(nas_3gpp2_srv_status_info_type_v01) == 8);
struct nas_3gpp_srv_status_info_type_v01 {
    uint32_t srv_status;
    uint32_t true_srv_status;
    uint32_t is_pref_data_path;
};
static_assert(sizeof(nas_3gpp_srv_status_info_type_v01) == 12);

// Service domain: 0 none, 1 CS, 2 PS, 3 CS and PS, 4 camped.
struct nas_common_sys_info_type_v01 {
    uint8_t srv_domain_valid;
    uint32_t srv_domain;
    uint8_t srv_capability_valid;
    uint32_t srv_capability;
    uint8_t roam_status_valid;
    uint32_t roam_status;
    uint8_t is_sys_forbidden_valid;
    uint8_t is_sys_forbidden;
};
static_assert(sizeof(nas_common_sys_info_type_v01) == 28);

// MCC and MNC as digits; a two-digit MNC has 0xFF as its third.
struct nas_plmn_id_type_v01 {
    char mcc[3];
    char mnc[3];
};

struct nas_3gpp_only_sys_info_type_v01 {
    uint8_t lac_valid;
    uint16_t lac;
    uint8_t cell_id_valid;
    uint32_t cell_id;
    uint8_t reg_reject_info_valid;
    uint32_t reject_srv_domain;
    uint32_t rej_cause;
    uint8_t network_id_valid;
    nas_plmn_id_type_v01 network_id;
};
static_assert(sizeof(nas_3gpp_only_sys_info_type_v01) == 32);

struct nas_cdma_sys_info_type_v01 {
    nas_common_sys_info_type_v01 common;
    uint8_t sys_prl_match_valid;
    uint8_t sys_prl_match;
    uint8_t p_rev_valid;
    uint8_t p_rev;
    uint8_t bs_p_rev_valid;
    uint8_t bs_p_rev;
    uint8_t ccs_supported_valid;
    uint8_t ccs_supported;
    uint8_t cdma_sys_id_valid;
    uint16_t sid;
    uint16_t nid;
    uint8_t bs_info_valid;
    uint16_t base_id;
    int32_t base_lat;
    int32_t base_long;
    uint8_t packet_zone_valid;
    uint16_t packet_zone;
    uint8_t network_id_valid;
    nas_plmn_id_type_v01 network_id;
};
static_assert(sizeof(nas_cdma_sys_info_type_v01) == 68);

struct nas_hdr_sys_info_type_v01 {
    nas_common_sys_info_type_v01 common;
    uint8_t hdr_personality_valid;
    uint32_t hdr_personality;
    uint8_t hdr_active_prot_valid;
    uint32_t hdr_active_prot;
    uint8_t is856_sys_id_valid;
    uint8_t is856_sys_id[16];
    uint8_t subnet_mask_len_valid;
    uint8_t subnet_mask_len;
    uint8_t color_code_valid;
    uint8_t color_code;
    uint8_t hdr_mac_index_valid;
    uint8_t hdr_mac_index;
    uint8_t hdr_sys_rev_valid;
    uint32_t hdr_sys_rev;
};
static_assert(sizeof(nas_hdr_sys_info_type_v01) == 72);

// DTM: dual transfer mode, a CS call and PS data at once on GSM.
struct nas_gsm_sys_info_type_v01 {
    nas_common_sys_info_type_v01 common;
    nas_3gpp_only_sys_info_type_v01 threegpp;
    uint8_t egprs_supp_valid;
    uint8_t egprs_supp;
    uint8_t dtm_supp_valid;
    uint8_t dtm_supp;
};
static_assert(sizeof(nas_gsm_sys_info_type_v01) == 64);

struct nas_wcdma_sys_info_type_v01 {
    nas_common_sys_info_type_v01 common;
    nas_3gpp_only_sys_info_type_v01 threegpp;
    uint8_t hs_call_status_valid;
    uint32_t hs_call_status;
    uint8_t psc_valid;
    uint16_t psc;
};
static_assert(sizeof(nas_wcdma_sys_info_type_v01) == 72);

struct nas_lte_sys_info_type_v01 {
    nas_common_sys_info_type_v01 common;
    nas_3gpp_only_sys_info_type_v01 threegpp;
    uint8_t tac_valid;
    uint16_t tac;
};
static_assert(sizeof(nas_lte_sys_info_type_v01) == 64);

struct nas_tdscdma_sys_info_type_v01 {
    nas_common_sys_info_type_v01 common;
    nas_3gpp_only_sys_info_type_v01 threegpp;
    uint8_t cell_parameter_id_valid;
    uint16_t cell_parameter_id;
};
static_assert(sizeof(nas_tdscdma_sys_info_type_v01) == 64);

// Additional system information (geo system index and registration period
// or cell broadcast capability).
struct nas_sys_info2_type_v01 {
    uint16_t geo_sys_idx;
    uint32_t reg_prd_or_cell_broadcast_cap;
};
// Call barring: CS and PS barring status.
struct nas_sys_info3_type_v01 {
    uint32_t cs_bar_status;
    uint32_t ps_bar_status;
};

// The system information of every RAT: the 0x4E indication, and the 0x4D
// answer after its result. One TLV a member (0x10 upwards in member order).
// Registration restriction: 0 unrestricted, 1 camped only; registration
// domain: 1 CS only, 2 PS only, 3 CS and PS, 4 limited.
struct nas_sys_info_v01 {
    uint8_t cdma_srv_status_info_valid;
    nas_3gpp2_srv_status_info_type_v01 cdma_srv_status_info;
    uint8_t hdr_srv_status_info_valid;
    nas_3gpp2_srv_status_info_type_v01 hdr_srv_status_info;
    uint8_t gsm_srv_status_info_valid;
    nas_3gpp_srv_status_info_type_v01 gsm_srv_status_info;
    uint8_t wcdma_srv_status_info_valid;
    nas_3gpp_srv_status_info_type_v01 wcdma_srv_status_info;
    uint8_t lte_srv_status_info_valid;
    nas_3gpp_srv_status_info_type_v01 lte_srv_status_info;
    uint8_t cdma_sys_info_valid;
    nas_cdma_sys_info_type_v01 cdma_sys_info;
    uint8_t hdr_sys_info_valid;
    nas_hdr_sys_info_type_v01 hdr_sys_info;
    uint8_t gsm_sys_info_valid;
    nas_gsm_sys_info_type_v01 gsm_sys_info;
    uint8_t wcdma_sys_info_valid;
    nas_wcdma_sys_info_type_v01 wcdma_sys_info;
    uint8_t lte_sys_info_valid;
    nas_lte_sys_info_type_v01 lte_sys_info;
    uint8_t cdma_sys_info2_valid;
    nas_sys_info2_type_v01 cdma_sys_info2;
    uint8_t hdr_sys_info2_valid;
    nas_sys_info2_type_v01 hdr_sys_info2;
    uint8_t gsm_sys_info2_valid;
    nas_sys_info2_type_v01 gsm_sys_info2;
    uint8_t wcdma_sys_info2_valid;
    nas_sys_info2_type_v01 wcdma_sys_info2;
    uint8_t lte_sys_info2_valid;
    nas_sys_info2_type_v01 lte_sys_info2;
    uint8_t gsm_sys_info3_valid;
    nas_sys_info3_type_v01 gsm_sys_info3;
    uint8_t wcdma_sys_info3_valid;
    nas_sys_info3_type_v01 wcdma_sys_info3;
    uint8_t tdscdma_srv_status_info_valid;
    nas_3gpp_srv_status_info_type_v01 tdscdma_srv_status_info;
    uint8_t tdscdma_sys_info_valid;
    nas_tdscdma_sys_info_type_v01 tdscdma_sys_info;
    uint8_t srv_reg_restriction_valid;
    uint32_t srv_reg_restriction;
    uint8_t lte_reg_domain_valid;
    uint32_t lte_reg_domain;
    uint8_t tdscdma_reg_domain_valid;
    uint32_t tdscdma_reg_domain;
};
static_assert(offsetof(nas_sys_info_v01, gsm_sys_info) == 224);
static_assert(offsetof(nas_sys_info_v01, gsm_sys_info) + offsetof(nas_gsm_sys_info_type_v01, common) +
                  offsetof(nas_common_sys_info_type_v01, srv_domain) == 228);
static_assert(offsetof(nas_sys_info_v01, gsm_sys_info) + offsetof(nas_gsm_sys_info_type_v01, dtm_supp_valid) == 286);
static_assert(offsetof(nas_sys_info_v01, gsm_sys_info) + offsetof(nas_gsm_sys_info_type_v01, dtm_supp) == 287);

using nas_sys_info_ind_msg_v01 = nas_sys_info_v01;
struct nas_get_sys_info_resp_msg_v01 {
    qmi_response_type_v01 resp;
    nas_sys_info_v01 info;
};

// Signal strengths (dBm, and the RAT's quality values).
struct nas_cdma_sig_info_type_v01 {
    int8_t rssi;
    int16_t ecio;
};
struct nas_hdr_sig_info_type_v01 {
    int8_t rssi;
    int16_t ecio;
    uint32_t sinr;
    int32_t io;
};
struct nas_lte_sig_info_type_v01 {
    int8_t rssi;
    int8_t rsrq;
    int16_t rsrp;
    int16_t snr;
};
struct nas_get_sig_info_resp_msg_v01 {
    qmi_response_type_v01 resp;
    uint8_t cdma_sig_info_valid; // TLV 0x10
    nas_cdma_sig_info_type_v01 cdma_sig_info;
    uint8_t hdr_sig_info_valid; // TLV 0x11
    nas_hdr_sig_info_type_v01 hdr_sig_info;
    uint8_t gsm_sig_info_valid; // TLV 0x12
    int8_t gsm_sig_info;
    uint8_t wcdma_sig_info_valid; // TLV 0x13
    nas_cdma_sig_info_type_v01 wcdma_sig_info;
    uint8_t lte_sig_info_valid; // TLV 0x14
    nas_lte_sig_info_type_v01 lte_sig_info;
    uint8_t tdscdma_sig_info_valid; // TLV 0x15
    int8_t tdscdma_sig_info;
};

struct nas_get_err_rate_resp_msg_v01 {
    qmi_response_type_v01 resp;
    uint8_t cdma_frame_err_rate_valid; // TLV 0x10
    uint16_t cdma_frame_err_rate;
    uint8_t hdr_packet_err_rate_valid; // TLV 0x11
    uint16_t hdr_packet_err_rate;
    uint8_t gsm_bit_err_rate_valid; // TLV 0x12
    uint8_t gsm_bit_err_rate;
    uint8_t wcdma_block_err_rate_valid; // TLV 0x13
    uint8_t wcdma_block_err_rate;
    uint8_t tdscdma_block_err_rate_valid; // TLV 0x14
    uint8_t tdscdma_block_err_rate;
};

constexpr uint32_t NAS_RF_BAND_INFO_LIST_MAX_V01 = 16;
struct nas_rf_band_info_type_v01 {
    uint32_t radio_if; // as the device capabilities name them
    uint16_t active_band;
    uint16_t active_channel;
};
struct nas_get_rf_band_info_resp_msg_v01 {
    qmi_response_type_v01 resp;
    uint32_t rf_band_info_list_len; // TLV 0x01, mandatory
    nas_rf_band_info_type_v01 rf_band_info_list[NAS_RF_BAND_INFO_LIST_MAX_V01];
};

// Network scan answer: three parallel lists, one entry a network.
constexpr uint32_t NAS_3GPP_NETWORK_INFO_LIST_MAX_V01 = 40;
constexpr uint32_t NAS_NETWORK_DESCRIPTION_MAX_V01 = 16;
// Network status bits: 0x01 current serving, 0x02 available, 0x04 home,
// 0x08 roaming, 0x10 forbidden, 0x20 not forbidden, 0x40 preferred.
struct nas_3gpp_network_info_type_v01 {
    uint16_t mobile_country_code;
    uint16_t mobile_network_code;
    uint8_t network_status;
    char network_description[NAS_NETWORK_DESCRIPTION_MAX_V01]; // NUL-padded
};
// RAT: 4 GSM, 5 UMTS, 8 LTE, 9 TD-SCDMA.
struct nas_network_radio_access_technology_type_v01 {
    uint16_t mcc;
    uint16_t mnc;
    uint8_t rat;
};
struct nas_mnc_pcs_digit_include_status_type_v01 {
    uint16_t mcc;
    uint16_t mnc;
    uint8_t pcs_digit;
};
struct nas_perform_network_scan_resp_msg_v01 {
    qmi_response_type_v01 resp;
    uint8_t nas_3gpp_network_info_valid; // TLV 0x10
    uint32_t nas_3gpp_network_info_len;
    nas_3gpp_network_info_type_v01 nas_3gpp_network_info[NAS_3GPP_NETWORK_INFO_LIST_MAX_V01];
    uint8_t nas_network_radio_access_technology_valid; // TLV 0x11
    uint32_t nas_network_radio_access_technology_len;
    nas_network_radio_access_technology_type_v01 nas_network_radio_access_technology[NAS_3GPP_NETWORK_INFO_LIST_MAX_V01];
    uint8_t mnc_includes_pcs_digit_valid; // TLV 0x12
    uint32_t mnc_includes_pcs_digit_len;
    nas_mnc_pcs_digit_include_status_type_v01 mnc_includes_pcs_digit[NAS_3GPP_NETWORK_INFO_LIST_MAX_V01];
    uint8_t scan_result_valid; // TLV 0x13; 0 success, 1 aborted, 2 radio link failure
    uint32_t scan_result;
};

// Operator name: the network's NITZ name (coding scheme, country initials
// flag, spare bits, then the long name's bytes).
constexpr uint32_t NAS_NITZ_NAME_MAX_V01 = 255;
struct nas_nitz_information_type_v01 {
    uint8_t coding_scheme;
    uint8_t ci;
    uint8_t long_name_spare_bits;
    uint8_t short_name_spare_bits;
    uint32_t long_name_len;
    uint8_t long_name[NAS_NITZ_NAME_MAX_V01];
};
struct nas_get_operator_name_data_resp_msg_v01 {
    qmi_response_type_v01 resp;
    uint8_t nitz_information_valid; // TLV 0x14
    nas_nitz_information_type_v01 nitz_information;
};

// The system selection preference indication; members keep the TLV
// numbers of the set request.
struct nas_system_selection_preference_ind_msg_v01 {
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
    uint8_t tdscdma_band_pref_valid; // TLV 0x1C
    uint64_t tdscdma_band_pref;
    uint8_t srv_domain_pref_valid; // TLV 0x19
    uint32_t srv_domain_pref;
    uint8_t net_sel_pref_valid; // TLV 0x17
    uint32_t net_sel_pref;
    uint8_t gw_acq_order_pref_valid; // TLV 0x1A
    uint32_t gw_acq_order_pref;
    uint8_t acq_order_valid; // TLV 0x1D
    uint32_t acq_order_len;
    uint32_t acq_order[10];
    uint8_t usage_setting_valid; // TLV 0x1F
    uint32_t usage_setting;
    uint8_t voice_domain_pref_valid; // TLV 0x20
    uint32_t voice_domain_pref;
    uint8_t srv_reg_restriction_valid; // TLV 0x1E
    uint32_t srv_reg_restriction;
};
static_assert(offsetof(nas_system_selection_preference_ind_msg_v01, emergency_mode_valid) == 0);
static_assert(offsetof(nas_system_selection_preference_ind_msg_v01, mode_pref_valid) == 2);
static_assert(offsetof(nas_system_selection_preference_ind_msg_v01, mode_pref) == 4);
static_assert(offsetof(nas_system_selection_preference_ind_msg_v01, srv_domain_pref_valid) == 56);
static_assert(offsetof(nas_system_selection_preference_ind_msg_v01, srv_reg_restriction_valid) == 144);

// Serving system: registration state (0 not registered, 1 registered,
// 2 searching, 3 denied), attach states, the network kind and the radio
// interfaces in use; the roaming indicator; the data capabilities.
constexpr uint32_t NAS_RADIO_IF_LIST_MAX_V01 = 16;
constexpr uint32_t NAS_DATA_CAPABILITIES_LIST_MAX_V01 = 10;
struct nas_serving_system_ind_msg_v01 {
    uint32_t registration_state; // TLV 0x01, mandatory, with the radio interfaces
    uint32_t cs_attach_state;
    uint32_t ps_attach_state;
    uint32_t selected_network;
    uint32_t radio_if_len;
    uint32_t radio_if[NAS_RADIO_IF_LIST_MAX_V01];
    uint8_t roaming_indicator_valid; // TLV 0x10
    uint8_t roaming_indicator;
    uint8_t data_capabilities_valid; // TLV 0x11
    uint32_t data_capabilities_len;
    uint32_t data_capabilities[NAS_DATA_CAPABILITIES_LIST_MAX_V01];
};
