// The service objects: per service, the messages whose members the relay
// names; every other message takes the generic form.
#include <cstddef>

#include "qmi/dms_v01.h"
#include "qmi/nas_v01.h"
#include "qmi/qmi_idl_lib.h"
#include "qmi/voice_v02.h"
#include "qmi/wms_v01.h"

namespace {

// Describes QMI messages as constant tables that the IDL engine walks when it encodes or decodes.
// The macros turn a C structure's layout into member entries, each giving a TLV type, whether it
// is mandatory, and the offsets and sizes of its flag, value and array. Member tables are gathered
// into one message table per service, and a service object points at that table. Callers obtain an
// object from a getter, which compares the major version, and pass it to the engine. Offsets
// follow the structures by themselves, but sizes written as plain numbers have to be kept in step
// by hand.
constexpr uint32_t NV = QMI_IDL_NO_VALID;

// The 8 is the size of the two 32-bit result words in the structure; on the wire the engine always
// uses 4 bytes for this kind. The structure must name the field resp.
#define M_RESULT(S) {0x02, 1, QMI_IDL_MEMBER_RESULT, NV, offsetof(S, resp), 8, 0, 0, 0, 0, "resp"}
// A mandatory fixed-size member. The bytes in memory are copied to the wire unchanged, so the
// field's layout, padding included, is the layout of the TLV value.
#define M_MAN(T, S, F) {T, 1, QMI_IDL_MEMBER_VALUE, NV, offsetof(S, F), sizeof(S::F), 0, 0, 0, 0, #F}
// An optional fixed-size member, tied by name to a flag called F_valid. Where the flag is named
// differently, or one flag covers several fields, the entry is spelled out by hand.
#define M_OPT(T, S, F) {T, 0, QMI_IDL_MEMBER_VALUE, offsetof(S, F##_valid), offsetof(S, F), sizeof(S::F), 0, 0, 0, 0, #F}
// The catch-all for TLVs that no other member of the table claims. They are stored whole, headers
// included, so an encode can put them back as they were. Type 0 is not matched against the wire.
#define M_OPAQUE(S, LEN, BYTES) \
    {0, 0, QMI_IDL_MEMBER_OPAQUE, NV, 0, 0, offsetof(S, LEN), offsetof(S, BYTES), 1, sizeof(S::BYTES)}
// An array without fixed bytes in front, so the TLV value is just the count and the elements.
// VALID takes a complete offset, or NV for a mandatory array. The capacity comes from the array
// itself and also decides whether the count takes one or two bytes on the wire.
#define M_ARR(T, MAN, S, VALID, LEN, ARR, NAME)                                                          \
    {T, MAN, QMI_IDL_MEMBER_VALUE, VALID, 0, 0, offsetof(S, LEN), offsetof(S, ARR), sizeof(S::ARR[0]), \
     static_cast<uint32_t>(sizeof(S::ARR) / sizeof(S::ARR[0])), NAME}
// An optional member of a structure that sits B bytes into its message.
#define B_OPT(B, T, S, F) \
    {T, 0, QMI_IDL_MEMBER_VALUE, B + offsetof(S, F##_valid), B + offsetof(S, F), sizeof(S::F), 0, 0, 0, 0, #F}
// Works on real arrays only; given a pointer it would compute a wrong count. The message tables
// rely on it, so a member added to a table is counted without further edits.
#define N(a) static_cast<uint32_t>(sizeof(a) / sizeof(a[0]))

// ---- DMS -------------------------------------------------------------------

using dms_evt = dms_set_event_report_req_msg_v01;
// All members are optional, so a request that carries none of them still decodes, with every valid
// flag at 0. The lvl_limits entry is written out with a size of 2 bytes starting at that field.
const qmi_idl_member dms_set_event_report_req[] = {
    M_OPT(0x10, dms_evt, report_power_state),
    {0x11, 0, QMI_IDL_MEMBER_VALUE, offsetof(dms_evt, lvl_limits_valid), offsetof(dms_evt, lvl_limits), 2, 0, 0, 0, 0,
     "lvl_limits"},
    M_OPT(0x12, dms_evt, report_pin_state),
    M_OPT(0x13, dms_evt, report_activation_state),
    M_OPT(0x14, dms_evt, report_oprt_mode_state),
    M_OPT(0x15, dms_evt, report_uim_state),
    M_OPT(0x16, dms_evt, report_wireless_disable_state),
    M_OPT(0x17, dms_evt, report_prl_init),
    M_OPT(0x18, dms_evt, report_cdma_lock_mode),
    M_OPT(0x19, dms_evt, report_device_mode),
};
// Only the result is named. With no opaque member in the table, any other TLV in this response is
// skipped on decoding.
const qmi_idl_member dms_set_event_report_resp[] = {M_RESULT(dms_set_event_report_resp_msg_v01)};

using dms_cap = dms_get_device_cap_resp_msg_v01;
// The capabilities are a structure nested in the message, so offsets taken inside their type need
// this base added before they are valid from the start of the message.
constexpr uint32_t k_cap = offsetof(dms_cap, device_capabilities);
// The fixed part ends exactly where radio_if_list_len begins, so it must stay the first field
// after the plain values. Its 32-bit count is not copied as it stands but is written as the
// array's shorter prefix. TLVs beyond these two are kept in other_tlv.
const qmi_idl_member dms_get_device_cap_resp[] = {
    M_RESULT(dms_cap),
    // Rates and capabilities, then the radio-interface list.
    {0x01, 1, QMI_IDL_MEMBER_VALUE, NV, k_cap, offsetof(dms_device_capabilities_type_v01, radio_if_list_len),
     k_cap + offsetof(dms_device_capabilities_type_v01, radio_if_list_len),
     k_cap + offsetof(dms_device_capabilities_type_v01, radio_if_list), 4, QMI_DMS_RADIO_IF_LIST_MAX_V01,
     "device_capabilities"},
    M_OPAQUE(dms_cap, other_tlv_len, other_tlv),
};

using dms_gom = dms_get_operating_mode_resp_msg_v01;
// A failure response may lack operating_mode and still decode. Encoding makes no such exception:
// the member is written whatever the result says.
const qmi_idl_member dms_get_operating_mode_resp[] = {
    M_RESULT(dms_gom),
    M_MAN(0x01, dms_gom, operating_mode),
    M_OPT(0x10, dms_gom, offline_reason),
    M_OPT(0x11, dms_gom, hardware_controlled_mode),
};

// Decoding an empty request fails with a missing TLV, since the mode has no flag that could mark
// it as absent.
const qmi_idl_member dms_set_operating_mode_req[] = {
    M_MAN(0x01, dms_set_operating_mode_req_msg_v01, operating_mode),
};
const qmi_idl_member dms_set_operating_mode_resp[] = {M_RESULT(dms_set_operating_mode_resp_msg_v01)};

using dms_band = dms_get_band_capability_resp_msg_v01;
// lte_band_capability has a flag of its own, so a reader must test it before using the value;
// after decoding, an absent mask reads as zero.
const qmi_idl_member dms_get_band_capability_resp[] = {
    M_RESULT(dms_band),
    M_MAN(0x01, dms_band, band_capability),
    M_OPT(0x10, dms_band, lte_band_capability),
};

using dms_er = dms_event_report_ind_msg_v01;
// TLV types belong to their message: 0x12 is pin2_status here but report_pin_state in the event
// report request. There is no result member, and nothing is mandatory, so the valid flags alone
// tell what an indication carried.
const qmi_idl_member dms_event_report_ind[] = {
    M_OPT(0x10, dms_er, power_state),
    M_OPT(0x11, dms_er, pin1_status),
    M_OPT(0x12, dms_er, pin2_status),
    M_OPT(0x13, dms_er, activation_state),
    M_OPT(0x14, dms_er, operating_mode),
    M_OPT(0x15, dms_er, uim_state),
    M_OPT(0x16, dms_er, wireless_disable_state),
};

// Entries are found by id and type together, which is why a request and its response can both
// stand under the same REQ id. The device capability, operating mode and band capability queries
// list only their responses, so their requests take the generic form. The order of entries has no
// effect as long as no pair is repeated.
const qmi_idl_message dms_messages[] = {
    {QMI_DMS_EVENT_REPORT_IND_V01, QMI_IDL_INDICATION, sizeof(dms_er), dms_event_report_ind, N(dms_event_report_ind)},
    {QMI_DMS_GET_BAND_CAPABILITY_REQ_V01, QMI_IDL_RESPONSE, sizeof(dms_band), dms_get_band_capability_resp,
     N(dms_get_band_capability_resp)},
    {QMI_DMS_SET_EVENT_REPORT_REQ_V01, QMI_IDL_REQUEST, sizeof(dms_evt), dms_set_event_report_req,
     N(dms_set_event_report_req)},
    {QMI_DMS_SET_EVENT_REPORT_REQ_V01, QMI_IDL_RESPONSE, sizeof(dms_set_event_report_resp_msg_v01),
     dms_set_event_report_resp, N(dms_set_event_report_resp)},
    {QMI_DMS_GET_DEVICE_CAP_REQ_V01, QMI_IDL_RESPONSE, sizeof(dms_cap), dms_get_device_cap_resp,
     N(dms_get_device_cap_resp)},
    {QMI_DMS_GET_OPERATING_MODE_REQ_V01, QMI_IDL_RESPONSE, sizeof(dms_gom), dms_get_operating_mode_resp,
     N(dms_get_operating_mode_resp)},
    {QMI_DMS_SET_OPERATING_MODE_REQ_V01, QMI_IDL_REQUEST, sizeof(dms_set_operating_mode_req_msg_v01),
     dms_set_operating_mode_req, N(dms_set_operating_mode_req)},
    {QMI_DMS_SET_OPERATING_MODE_REQ_V01, QMI_IDL_RESPONSE, sizeof(dms_set_operating_mode_resp_msg_v01),
     dms_set_operating_mode_resp, N(dms_set_operating_mode_resp)},
};

// ---- NAS -------------------------------------------------------------------

using nas_reg = nas_indication_register_req_msg_v01;
// Each setting has its own flag, so leaving one out differs from sending it with the value 0: a
// cleared flag keeps the TLV off the wire altogether. The types run without a gap from 0x10 to
// 0x28.
const qmi_idl_member nas_indication_register_req[] = {
    M_OPT(0x10, nas_reg, reg_sys_sel_pref),
    M_OPT(0x11, nas_reg, reg_ddtm_events),
    M_OPT(0x12, nas_reg, req_serving_system),
    M_OPT(0x13, nas_reg, dual_standby_pref),
    M_OPT(0x14, nas_reg, subscription_info),
    M_OPT(0x15, nas_reg, reg_network_time),
    M_OPT(0x16, nas_reg, sys_info),
    M_OPT(0x17, nas_reg, sig_info),
    M_OPT(0x18, nas_reg, err_rate),
    M_OPT(0x19, nas_reg, reg_hdr_uati),
    M_OPT(0x1A, nas_reg, reg_hdr_session_close),
    M_OPT(0x1B, nas_reg, reg_managed_roaming),
    M_OPT(0x1C, nas_reg, reg_current_plmn_name),
    M_OPT(0x1D, nas_reg, reg_embms_status),
    M_OPT(0x1E, nas_reg, reg_rf_band_info),
    M_OPT(0x1F, nas_reg, network_reject),
    M_OPT(0x20, nas_reg, reg_operator_name_data),
    M_OPT(0x21, nas_reg, reg_csp_plmn_mode_bit),
    M_OPT(0x22, nas_reg, reg_rtre_cfg),
    M_OPT(0x23, nas_reg, reg_ims_pref_status),
    M_OPT(0x24, nas_reg, reg_e911_state_ready_status),
    M_OPT(0x25, nas_reg, reg_lte_sib16_network_time),
    M_OPT(0x26, nas_reg, reg_lte_cphy_ca),
    M_OPT(0x27, nas_reg, reg_subscription_change),
    M_OPT(0x28, nas_reg, reg_ssac_info),
};
const qmi_idl_member nas_indication_register_resp[] = {M_RESULT(nas_indication_register_resp_msg_v01)};

// The system selection preference members, at offset B of their message.
using ssp = nas_sys_sel_pref_v01;
// Shifts both the flag and the value by B. With B at 16 and a field at offset 40 of ssp, the
// engine reads the field at offset 56 of the message structure.
#define P_OPT(B, T, F) \
    {T, 0, QMI_IDL_MEMBER_VALUE, B + offsetof(ssp, F##_valid), B + offsetof(ssp, F), sizeof(ssp::F), 0, 0, 0, 0, #F}
// Expands to a comma-separated list without a trailing comma, so it can fill a table alone or
// follow M_RESULT. The acq_order entry gives its element size 4 and capacity 10 by hand, and both
// must match the array in ssp: three entries make a value of 1 + 12 = 13 bytes.
#define SYS_SEL_PREF_MEMBERS(B)                                                                        \
    P_OPT(B, 0x10, emergency_mode), P_OPT(B, 0x11, mode_pref), P_OPT(B, 0x12, band_pref),              \
        P_OPT(B, 0x13, prl_pref), P_OPT(B, 0x14, roam_pref), P_OPT(B, 0x15, lte_band_pref),            \
        P_OPT(B, 0x16, lte_search_mode), P_OPT(B, 0x17, net_sel_pref), P_OPT(B, 0x18, change_duration), \
        P_OPT(B, 0x19, srv_domain_pref), P_OPT(B, 0x1A, gw_acq_order_pref),                            \
        P_OPT(B, 0x1B, mnc_includes_pcs_digit), P_OPT(B, 0x1C, tdscdma_band_pref),                     \
        {0x1D, 0, QMI_IDL_MEMBER_VALUE, B + offsetof(ssp, acq_order_valid), 0, 0,                       \
         B + offsetof(ssp, acq_order_len), B + offsetof(ssp, acq_order), 4, 10, "acq_order"},           \
        P_OPT(B, 0x1E, srv_reg_restriction), P_OPT(B, 0x1F, usage_setting),                            \
        P_OPT(B, 0x20, voice_domain_pref), P_OPT(B, 0x21, lte_disable_cause),                          \
        P_OPT(B, 0x22, rat_disabled_mask), P_OPT(B, 0x23, ims_pref), P_OPT(B, 0x24, csg_info)

// The request's structure is ssp itself, hence the base of 0 and the sizeof(ssp) in the message
// table.
const qmi_idl_member nas_set_sys_sel_pref_req[] = {SYS_SEL_PREF_MEMBERS(0)};
const qmi_idl_member nas_set_sys_sel_pref_resp[] = {M_RESULT(nas_set_system_selection_preference_resp_msg_v01)};
using nas_gssp = nas_get_system_selection_preference_resp_msg_v01;
// The same members and TLV types as in the set request, but read from the nested pref field,
// behind the result.
const qmi_idl_member nas_get_sys_sel_pref_resp[] = {
    M_RESULT(nas_gssp),
    SYS_SEL_PREF_MEMBERS(offsetof(nas_gssp, pref)),
};

using nas_scan = nas_perform_network_scan_req_msg_v01;
// Nothing is mandatory, so a scan request may be sent without any TLV.
const qmi_idl_member nas_perform_network_scan_req[] = {
    M_OPT(0x10, nas_scan, network_type),
    M_OPT(0x11, nas_scan, scan_type),
    M_OPT(0x12, nas_scan, band_pref),
    M_OPT(0x13, nas_scan, lte_band_pref),
    M_OPT(0x14, nas_scan, tdscdma_band_pref),
};

using nas_inr = nas_initiate_network_register_req_msg_v01;
// Only the action is required. Whether manual_network_register_info has to accompany it is not
// checked by the table, so that is left to the caller.
const qmi_idl_member nas_initiate_network_register_req[] = {
    M_MAN(0x01, nas_inr, register_action),
    M_OPT(0x10, nas_inr, manual_network_register_info),
    M_OPT(0x11, nas_inr, change_duration),
};

using nas_pn = nas_get_plmn_name_req_msg_v01;
// The value is 4 bytes copied from mcc onwards, so the fields it covers must stay next to each
// other in the structure, in wire order.
const qmi_idl_member nas_get_plmn_name_req[] = {
    // MCC and MNC in one TLV.
    {0x01, 1, QMI_IDL_MEMBER_VALUE, NV, offsetof(nas_pn, mcc), 4, 0, 0, 0, 0, "plmn"},
    M_OPT(0x10, nas_pn, mnc_includes_pcs_digit),
};

// The system information members, at offset B of their message.
using si = nas_sys_info_v01;
// Like the preference list, this one is shared by two messages through the base B. It names 22
// members, each with its own flag, so a reader can tell a radio technology that was not reported
// from one reported with zeros.
#define SYS_INFO_MEMBERS(B)                                                                                      \
    B_OPT(B, 0x10, si, cdma_srv_status_info), B_OPT(B, 0x11, si, hdr_srv_status_info),                          \
        B_OPT(B, 0x12, si, gsm_srv_status_info), B_OPT(B, 0x13, si, wcdma_srv_status_info),                     \
        B_OPT(B, 0x14, si, lte_srv_status_info), B_OPT(B, 0x15, si, cdma_sys_info),                             \
        B_OPT(B, 0x16, si, hdr_sys_info), B_OPT(B, 0x17, si, gsm_sys_info), B_OPT(B, 0x18, si, wcdma_sys_info), \
        B_OPT(B, 0x19, si, lte_sys_info), B_OPT(B, 0x1A, si, cdma_sys_info2), B_OPT(B, 0x1B, si, hdr_sys_info2), \
        B_OPT(B, 0x1C, si, gsm_sys_info2), B_OPT(B, 0x1D, si, wcdma_sys_info2),                                 \
        B_OPT(B, 0x1E, si, lte_sys_info2), B_OPT(B, 0x1F, si, gsm_sys_info3),                                   \
        B_OPT(B, 0x20, si, wcdma_sys_info3), B_OPT(B, 0x21, si, tdscdma_srv_status_info),                       \
        B_OPT(B, 0x22, si, tdscdma_sys_info), B_OPT(B, 0x23, si, srv_reg_restriction),                          \
        B_OPT(B, 0x24, si, lte_reg_domain), B_OPT(B, 0x25, si, tdscdma_reg_domain)

// The indication's structure is si itself and there is no result in front, so the base is 0.
const qmi_idl_member nas_sys_info_ind[] = {SYS_INFO_MEMBERS(0)};
using nas_gsi = nas_get_sys_info_resp_msg_v01;
// Here the members sit in the nested info field. A change to the shared list alters both this
// response and the indication.
const qmi_idl_member nas_get_sys_info_resp[] = {
    M_RESULT(nas_gsi),
    SYS_INFO_MEMBERS(offsetof(nas_gsi, info)),
};

using nas_sig = nas_get_sig_info_resp_msg_v01;
// One optional member for each radio technology. After decoding, the flag has to be tested before
// the figures, because an absent member reads as zeros.
const qmi_idl_member nas_get_sig_info_resp[] = {
    M_RESULT(nas_sig),
    M_OPT(0x10, nas_sig, cdma_sig_info),
    M_OPT(0x11, nas_sig, hdr_sig_info),
    M_OPT(0x12, nas_sig, gsm_sig_info),
    M_OPT(0x13, nas_sig, wcdma_sig_info),
    M_OPT(0x14, nas_sig, lte_sig_info),
    M_OPT(0x15, nas_sig, tdscdma_sig_info),
};

using nas_err = nas_get_err_rate_resp_msg_v01;
// The types are numbered separately from the signal response: 0x14 is tdscdma_block_err_rate here
// and lte_sig_info there.
const qmi_idl_member nas_get_err_rate_resp[] = {
    M_RESULT(nas_err),
    M_OPT(0x10, nas_err, cdma_frame_err_rate),
    M_OPT(0x11, nas_err, hdr_packet_err_rate),
    M_OPT(0x12, nas_err, gsm_bit_err_rate),
    M_OPT(0x13, nas_err, wcdma_block_err_rate),
    M_OPT(0x14, nas_err, tdscdma_block_err_rate),
};

using nas_rf = nas_get_rf_band_info_resp_msg_v01;
// A mandatory array is written even when it is empty, as a TLV whose value is only the count 0. On
// decoding it may be absent only if the result reports a failure.
const qmi_idl_member nas_get_rf_band_info_resp[] = {
    M_RESULT(nas_rf),
    M_ARR(0x01, 1, nas_rf, NV, rf_band_info_list_len, rf_band_info_list, "rf_band_info_list"),
};

using nas_scr = nas_perform_network_scan_resp_msg_v01;
// The three lists each have their own flag, count and capacity, and the engine does not compare
// their counts. Code that walks them side by side has to bound each one by its own count.
const qmi_idl_member nas_perform_network_scan_resp[] = {
    M_RESULT(nas_scr),
    M_ARR(0x10, 0, nas_scr, offsetof(nas_scr, nas_3gpp_network_info_valid), nas_3gpp_network_info_len,
          nas_3gpp_network_info, "nas_3gpp_network_info"),
    M_ARR(0x11, 0, nas_scr, offsetof(nas_scr, nas_network_radio_access_technology_valid),
          nas_network_radio_access_technology_len, nas_network_radio_access_technology,
          "nas_network_radio_access_technology"),
    M_ARR(0x12, 0, nas_scr, offsetof(nas_scr, mnc_includes_pcs_digit_valid), mnc_includes_pcs_digit_len,
          mnc_includes_pcs_digit, "mnc_includes_pcs_digit"),
    M_OPT(0x13, nas_scr, scan_result),
};

using nas_opn = nas_get_operator_name_data_resp_msg_v01;
using nitz = nas_nitz_information_type_v01;
// Base of the nested nitz structure within the response, used for its value, count and array
// offsets alike.
constexpr uint32_t k_nitz = offsetof(nas_opn, nitz_information);
// The long name is the variable part, and everything in nitz before long_name_len is the fixed
// part. An 8-character name of one-byte elements therefore adds its count and 8 bytes to the fixed
// size. Other TLVs of this response are skipped on decoding.
const qmi_idl_member nas_get_operator_name_data_resp[] = {
    M_RESULT(nas_opn),
    // Coding, flags and spare bits, then the long name.
    {0x14, 0, QMI_IDL_MEMBER_VALUE, offsetof(nas_opn, nitz_information_valid), k_nitz, offsetof(nitz, long_name_len),
     k_nitz + offsetof(nitz, long_name_len), k_nitz + offsetof(nitz, long_name), 1, NAS_NITZ_NAME_MAX_V01,
     "nitz_information"},
};

using nas_sspi = nas_system_selection_preference_ind_msg_v01;
// This structure holds its members directly, so the table does not use the shared preference list.
// The types agree with that list but have gaps: 0x16, 0x18 and 0x1B, for example, are not named
// and are skipped when received.
const qmi_idl_member nas_sys_sel_pref_ind[] = {
    M_OPT(0x10, nas_sspi, emergency_mode),
    M_OPT(0x11, nas_sspi, mode_pref),
    M_OPT(0x12, nas_sspi, band_pref),
    M_OPT(0x13, nas_sspi, prl_pref),
    M_OPT(0x14, nas_sspi, roam_pref),
    M_OPT(0x15, nas_sspi, lte_band_pref),
    M_OPT(0x17, nas_sspi, net_sel_pref),
    M_OPT(0x19, nas_sspi, srv_domain_pref),
    M_OPT(0x1A, nas_sspi, gw_acq_order_pref),
    M_OPT(0x1C, nas_sspi, tdscdma_band_pref),
    M_ARR(0x1D, 0, nas_sspi, offsetof(nas_sspi, acq_order_valid), acq_order_len, acq_order, "acq_order"),
    M_OPT(0x1E, nas_sspi, srv_reg_restriction),
    M_OPT(0x1F, nas_sspi, usage_setting),
    M_OPT(0x20, nas_sspi, voice_domain_pref),
};

using nas_ss = nas_serving_system_ind_msg_v01;
// The 16 fixed bytes start at registration_state and span several fields, which must stay adjacent
// and in order. This message has no result, so the allowance for failure answers does not apply:
// an indication without 0x01 is rejected.
const qmi_idl_member nas_serving_system_ind[] = {
    // The registration and attach states and the network, then the radio interfaces.
    {0x01, 1, QMI_IDL_MEMBER_VALUE, NV, offsetof(nas_ss, registration_state), 16, offsetof(nas_ss, radio_if_len),
     offsetof(nas_ss, radio_if), 4, NAS_RADIO_IF_LIST_MAX_V01, "serving_system"},
    M_OPT(0x10, nas_ss, roaming_indicator),
    M_ARR(0x11, 0, nas_ss, offsetof(nas_ss, data_capabilities_valid), data_capabilities_len, data_capabilities,
          "data_capabilities"),
};

// Which directions are named varies by message. The network scan, indication register and
// preference set ids have both a request and a response entry. GET_PLMN_NAME and
// INITIATE_NETWORK_REGISTER have only the request, and the system, signal, error rate and band
// queries only the response; the other direction is handled in the generic form. Each structure
// size is the minimum a caller must pass to the engine.
const qmi_idl_message nas_messages[] = {
    {QMI_NAS_SYS_INFO_IND_V01, QMI_IDL_INDICATION, sizeof(si), nas_sys_info_ind, N(nas_sys_info_ind)},
    {QMI_NAS_GET_SYS_INFO_REQ_V01, QMI_IDL_RESPONSE, sizeof(nas_gsi), nas_get_sys_info_resp,
     N(nas_get_sys_info_resp)},
    {QMI_NAS_GET_SIG_INFO_REQ_V01, QMI_IDL_RESPONSE, sizeof(nas_sig), nas_get_sig_info_resp,
     N(nas_get_sig_info_resp)},
    {QMI_NAS_GET_ERR_RATE_REQ_V01, QMI_IDL_RESPONSE, sizeof(nas_err), nas_get_err_rate_resp,
     N(nas_get_err_rate_resp)},
    {QMI_NAS_GET_RF_BAND_INFO_REQ_V01, QMI_IDL_RESPONSE, sizeof(nas_rf), nas_get_rf_band_info_resp,
     N(nas_get_rf_band_info_resp)},
    {QMI_NAS_PERFORM_NETWORK_SCAN_REQ_V01, QMI_IDL_RESPONSE, sizeof(nas_scr), nas_perform_network_scan_resp,
     N(nas_perform_network_scan_resp)},
    {QMI_NAS_GET_OPERATOR_NAME_DATA_REQ_V01, QMI_IDL_RESPONSE, sizeof(nas_opn), nas_get_operator_name_data_resp,
     N(nas_get_operator_name_data_resp)},
    {QMI_NAS_SYSTEM_SELECTION_PREFERENCE_IND_V01, QMI_IDL_INDICATION, sizeof(nas_sspi), nas_sys_sel_pref_ind,
     N(nas_sys_sel_pref_ind)},
    {QMI_NAS_GET_SERVING_SYSTEM_IND_V01, QMI_IDL_INDICATION, sizeof(nas_ss), nas_serving_system_ind,
     N(nas_serving_system_ind)},
    {QMI_NAS_PERFORM_NETWORK_SCAN_REQ_V01, QMI_IDL_REQUEST, sizeof(nas_scan), nas_perform_network_scan_req,
     N(nas_perform_network_scan_req)},
    {QMI_NAS_INITIATE_NETWORK_REGISTER_REQ_V01, QMI_IDL_REQUEST, sizeof(nas_inr), nas_initiate_network_register_req,
     N(nas_initiate_network_register_req)},
    {QMI_NAS_GET_PLMN_NAME_REQ_V01, QMI_IDL_REQUEST, sizeof(nas_pn), nas_get_plmn_name_req,
     N(nas_get_plmn_name_req)},
    {QMI_NAS_INDICATION_REGISTER_REQ_V01, QMI_IDL_REQUEST, sizeof(nas_reg), nas_indication_register_req,
     N(nas_indication_register_req)},
    {QMI_NAS_INDICATION_REGISTER_REQ_V01, QMI_IDL_RESPONSE, sizeof(nas_indication_register_resp_msg_v01),
     nas_indication_register_resp, N(nas_indication_register_resp)},
    {QMI_NAS_SET_SYSTEM_SELECTION_PREFERENCE_REQ_V01, QMI_IDL_REQUEST, sizeof(ssp), nas_set_sys_sel_pref_req,
     N(nas_set_sys_sel_pref_req)},
    {QMI_NAS_SET_SYSTEM_SELECTION_PREFERENCE_REQ_V01, QMI_IDL_RESPONSE,
     sizeof(nas_set_system_selection_preference_resp_msg_v01), nas_set_sys_sel_pref_resp,
     N(nas_set_sys_sel_pref_resp)},
    {QMI_NAS_GET_SYSTEM_SELECTION_PREFERENCE_REQ_V01, QMI_IDL_RESPONSE, sizeof(nas_gssp),
     nas_get_sys_sel_pref_resp, N(nas_get_sys_sel_pref_resp)},
};

// ---- WMS -------------------------------------------------------------------

using wms_raw = wms_raw_send_req_msg_v01;
// Four bytes from format on, then the message with its length as the array count. The capacity is
// given as a constant instead of being taken from the array, so it must not exceed the size of
// raw_message, or decoding could write past it.
const qmi_idl_member wms_raw_send_req[] = {
    {0x01, 1, QMI_IDL_MEMBER_VALUE, NV, offsetof(wms_raw, format), 4, offsetof(wms_raw, raw_message_len),
     offsetof(wms_raw, raw_message), 1, QMI_WMS_MESSAGE_LENGTH_MAX_V01, "raw_message"},
    M_OPT(0x10, wms_raw, force_on_dc),
    M_OPT(0x11, wms_raw, follow_on_dc),
    M_OPT(0x12, wms_raw, link_timer),
    M_OPT(0x13, wms_raw, sms_on_ims),
    M_OPT(0x14, wms_raw, retry_message),
    M_OPT(0x15, wms_raw, retry_message_id),
    M_OPT(0x16, wms_raw, link_enable_mode),
    M_OPT(0x17, wms_raw, ch_pref),
    M_OPT(0x18, wms_raw, transport_pref),
    M_OPT(0x19, wms_raw, dom_pref),
    M_OPT(0x1A, wms_raw, priority),
};

using wms_mem = wms_send_from_mem_store_req_msg_v01;
// One TLV covers 12 bytes from storage_type onwards. The name message_memory is that of the group,
// not of a field.
const qmi_idl_member wms_send_from_mem_store_req[] = {
    {0x01, 1, QMI_IDL_MEMBER_VALUE, NV, offsetof(wms_mem, storage_type), 12, 0, 0, 0, 0, "message_memory"},
    M_OPT(0x10, wms_mem, sms_on_ims),
    M_OPT(0x11, wms_mem, retry_message),
    M_OPT(0x12, wms_mem, link_timer),
};

using wms_ack = wms_send_ack_req_msg_v01;
// The mandatory part is again one block, 12 bytes from transaction_id on. The two failure members
// are optional and independent, so the table does not stop both from being sent.
const qmi_idl_member wms_send_ack_req[] = {
    {0x01, 1, QMI_IDL_MEMBER_VALUE, NV, offsetof(wms_ack, transaction_id), 12, 0, 0, 0, 0, "ack_information"},
    M_OPT(0x10, wms_ack, wms_3gpp2_failure),
    M_OPT(0x11, wms_ack, wms_3gpp_failure),
    M_OPT(0x12, wms_ack, sms_on_ims),
};

using wms_retry = wms_send_message_retry_req_msg_v01;
// The first 12 bytes from message_id travel as a single TLV, so inserting a field among them would
// change what is sent.
const qmi_idl_member wms_send_message_retry_req[] = {
    {0x01, 1, QMI_IDL_MEMBER_VALUE, NV, offsetof(wms_retry, message_id), 12, 0, 0, 0, 0, "message"},
    M_OPT(0x10, wms_retry, sms_on_ims),
};

using wms_srs = wms_get_service_ready_status_resp_msg_v01;
// The status is optional here and has type 0x10, so a reader must check its flag even when the
// result is a success.
const qmi_idl_member wms_get_service_ready_status_resp[] = {
    M_RESULT(wms_srs),
    M_OPT(0x10, wms_srs, ready_status),
};
// The same status under type 0x01 and mandatory: without it the indication does not decode, and
// there is no flag to test.
const qmi_idl_member wms_service_ready_ind[] = {M_MAN(0x01, wms_service_ready_ind_msg_v01, ready_status)};

using wms_gir = wms_get_indication_register_resp_msg_v01;
// Reports five registration settings, each behind its own flag; a setting that is not present does
// not mean that it is off.
const qmi_idl_member wms_get_indication_register_resp[] = {
    M_RESULT(wms_gir),
    M_OPT(0x10, wms_gir, reg_transport_layer_info_events),
    M_OPT(0x11, wms_gir, reg_transport_nw_reg_info_events),
    M_OPT(0x12, wms_gir, reg_call_status_info_events),
    M_OPT(0x13, wms_gir, reg_service_ready_events),
    M_OPT(0x14, wms_gir, reg_broadcast_config_events),
};

using wms_tli = wms_transport_layer_info_ind_msg_v01;
// The flag belongs to the group, while the value starts at transport_type and runs for 8 bytes, so
// the naming rule of M_OPT does not fit and the entry is written out.
const qmi_idl_member wms_transport_layer_info_ind[] = {
    M_MAN(0x01, wms_tli, registered_ind),
    {0x10, 0, QMI_IDL_MEMBER_VALUE, offsetof(wms_tli, transport_layer_info_valid), offsetof(wms_tli, transport_type),
     8, 0, 0, 0, 0, "transport_layer_info"},
};

using wms_eri = wms_event_report_ind_msg_v01;
// Several TLVs here cover a run of neighbouring fields behind one flag. The fixed size of 0x11 is
// computed as the distance from ack_indicator to data_len, so it follows the structure, whereas
// the 8 and 4 byte sizes of the other groups do not. Both message arrays use one-byte elements, so
// their counts are byte lengths.
const qmi_idl_member wms_event_report_ind[] = {
    {0x10, 0, QMI_IDL_MEMBER_VALUE, offsetof(wms_eri, mt_message_valid), offsetof(wms_eri, storage_type), 8, 0, 0, 0,
     0, "mt_message"},
    // Acknowledgement, transaction and format, then the message.
    {0x11, 0, QMI_IDL_MEMBER_VALUE, offsetof(wms_eri, transfer_route_mt_message_valid),
     offsetof(wms_eri, ack_indicator), offsetof(wms_eri, data_len) - offsetof(wms_eri, ack_indicator),
     offsetof(wms_eri, data_len), offsetof(wms_eri, data), 1, QMI_WMS_MESSAGE_LENGTH_MAX_V01,
     "transfer_route_mt_message"},
    M_OPT(0x12, wms_eri, message_mode),
    {0x13, 0, QMI_IDL_MEMBER_VALUE, offsetof(wms_eri, etws_message_valid), offsetof(wms_eri, notification_type), 4,
     offsetof(wms_eri, etws_data_len), offsetof(wms_eri, etws_data), 1, QMI_WMS_ETWS_MESSAGE_LENGTH_MAX_V01,
     "etws_message"},
    {0x14, 0, QMI_IDL_MEMBER_VALUE, offsetof(wms_eri, etws_plmn_info_valid), offsetof(wms_eri, etws_mcc), 4, 0, 0, 0,
     0, "etws_plmn_info"},
    M_ARR(0x15, 0, wms_eri, offsetof(wms_eri, mt_message_smsc_address_valid), smsc_address_len, smsc_address,
          "mt_message_smsc_address"),
    M_OPT(0x16, wms_eri, sms_on_ims),
};

// No id appears here in both directions: the send, acknowledge and retry messages are named as
// requests and the two queries as responses. The opposite direction of each is handled as generic
// TLVs.
const qmi_idl_message wms_messages[] = {
    {QMI_WMS_EVENT_REPORT_IND_V01, QMI_IDL_INDICATION, sizeof(wms_eri), wms_event_report_ind,
     N(wms_event_report_ind)},
    {QMI_WMS_TRANSPORT_LAYER_INFO_IND_V01, QMI_IDL_INDICATION, sizeof(wms_tli), wms_transport_layer_info_ind,
     N(wms_transport_layer_info_ind)},
    {QMI_WMS_GET_INDICATION_REGISTER_REQ_V01, QMI_IDL_RESPONSE, sizeof(wms_gir), wms_get_indication_register_resp,
     N(wms_get_indication_register_resp)},
    {QMI_WMS_GET_SERVICE_READY_STATUS_REQ_V01, QMI_IDL_RESPONSE, sizeof(wms_srs), wms_get_service_ready_status_resp,
     N(wms_get_service_ready_status_resp)},
    {QMI_WMS_SERVICE_READY_IND_V01, QMI_IDL_INDICATION, sizeof(wms_service_ready_ind_msg_v01),
     wms_service_ready_ind, N(wms_service_ready_ind)},
    {QMI_WMS_RAW_SEND_REQ_V01, QMI_IDL_REQUEST, sizeof(wms_raw), wms_raw_send_req, N(wms_raw_send_req)},
    {QMI_WMS_SEND_FROM_MEM_STORE_REQ_V01, QMI_IDL_REQUEST, sizeof(wms_mem), wms_send_from_mem_store_req,
     N(wms_send_from_mem_store_req)},
    {QMI_WMS_SEND_ACK_REQ_V01, QMI_IDL_REQUEST, sizeof(wms_ack), wms_send_ack_req, N(wms_send_ack_req)},
    {QMI_WMS_SEND_MESSAGE_RETRY_REQ_V01, QMI_IDL_REQUEST, sizeof(wms_retry), wms_send_message_retry_req,
     N(wms_send_message_retry_req)},
};

// ---- Voice -----------------------------------------------------------------

using vacs = voice_all_call_status_ind_msg_v02;
// Only the call list is unpacked; the remaining TLVs stay raw in other_tlv. Since encoding follows
// table order, call_info is written first even if it arrived later in the original message.
const qmi_idl_member voice_all_call_status_ind[] = {
    M_ARR(0x01, 1, vacs, NV, call_info_len, call_info, "call_info"),
    M_OPAQUE(vacs, other_tlv_len, other_tlv),
};
// The only voice message with named members; all others get the generic form from the engine.
const qmi_idl_message voice_messages[] = {
    {QMI_VOICE_ALL_CALL_STATUS_IND_V02, QMI_IDL_INDICATION, sizeof(vacs), voice_all_call_status_ind,
     N(voice_all_call_status_ind)},
};

// The last two fields are the message table and its length. The objects are constants with static
// lifetime, so the pointers handed out stay valid and callers have nothing to free.
const qmi_idl_service_object dms_obj = {2, 1, 35, 6, dms_messages, N(dms_messages)};
const qmi_idl_service_object nas_obj = {3, 1, 105, 6, nas_messages, N(nas_messages)};
const qmi_idl_service_object wms_obj = {5, 1, 18, 6, wms_messages, N(wms_messages)};
const qmi_idl_service_object voice_obj = {9, 2, 37, 6, voice_messages, N(voice_messages)};
// With no table and a count of 0, the lookup loop never runs, so every request, response and
// indication of this service uses the generic layout. The same holds for the three objects below.
const qmi_idl_service_object pbm_obj = {12, 1, 14, 5, nullptr, 0};
const qmi_idl_service_object sar_obj = {17, 1, 3, 6, nullptr, 0};
const qmi_idl_service_object ims_obj = {30, 1, 1, 2, nullptr, 0};
const qmi_idl_service_object imsp_obj = {31, 1, 1, 5, nullptr, 0};

// The object when the caller's IDL major version is ours.
qmi_idl_service_object_type get(const qmi_idl_service_object& o, int32_t major)
{
    // The cast makes a negative version a very large number, which then fails the comparison like
    // any other mismatch.
    return static_cast<uint32_t>(major) == o.idl_major ? &o : nullptr;
}

} // namespace

// Only the first version number is checked; the other two arguments are ignored. A mismatch gives
// null, which the engine's length, encode and decode functions answer with a parameter error.
qmi_idl_service_object_type dms_get_service_object_internal_v01(int32_t maj, int32_t, int32_t) { return get(dms_obj, maj); }
qmi_idl_service_object_type nas_get_service_object_internal_v01(int32_t maj, int32_t, int32_t) { return get(nas_obj, maj); }
qmi_idl_service_object_type wms_get_service_object_internal_v01(int32_t maj, int32_t, int32_t) { return get(wms_obj, maj); }
// Voice is the v02 interface, but the check works the same way: the caller's major version is
// compared with the one stored in voice_obj.
qmi_idl_service_object_type voice_get_service_object_internal_v02(int32_t maj, int32_t, int32_t) { return get(voice_obj, maj); }
// A non-null result here does not mean that any member is named: pbm_obj has no table, so callers
// must use the generic structures with it.
qmi_idl_service_object_type pbm_get_service_object_internal_v01(int32_t maj, int32_t, int32_t) { return get(pbm_obj, maj); }
qmi_idl_service_object_type sar_get_service_object_internal_v01(int32_t maj, int32_t, int32_t) { return get(sar_obj, maj); }
qmi_idl_service_object_type ims_qmi_get_service_object_internal_v01(int32_t maj, int32_t, int32_t) { return get(ims_obj, maj); }
qmi_idl_service_object_type imsp_get_service_object_internal_v01(int32_t maj, int32_t, int32_t) { return get(imsp_obj, maj); }
