// WMS (service 5) requests that the relay routes by their members, as our
// IDL decodes them. The offsets the relay reads are fixed below; the
// sms_on_ims pair says whether the message goes over IMS.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmi/qmi_idl_lib.h"

constexpr uint16_t QMI_WMS_RAW_SEND_REQ_V01 = 0x20;
constexpr uint16_t QMI_WMS_SEND_FROM_MEM_STORE_REQ_V01 = 0x22;
constexpr uint16_t QMI_WMS_SEND_ACK_REQ_V01 = 0x37;
constexpr uint16_t QMI_WMS_SEND_MESSAGE_RETRY_REQ_V01 = 0x42;
constexpr uint16_t QMI_WMS_GET_SERVICE_READY_STATUS_REQ_V01 = 0x5C;

constexpr uint32_t QMI_WMS_MESSAGE_LENGTH_MAX_V01 = 255;

struct wms_raw_send_req_msg_v01 {
    uint32_t format;         // TLV 0x01, mandatory, with the message
    uint32_t raw_message_len;
    uint8_t raw_message[QMI_WMS_MESSAGE_LENGTH_MAX_V01];
    uint8_t force_on_dc_valid; // TLV 0x10
    uint8_t force_on_dc;
    uint8_t follow_on_dc_valid; // TLV 0x11
    uint8_t follow_on_dc;
    uint8_t link_timer_valid; // TLV 0x12
    uint8_t link_timer;
    uint8_t retry_message_valid; // TLV 0x14
    uint8_t retry_message;
    uint8_t retry_message_id_valid; // TLV 0x15
    uint32_t retry_message_id;
    uint8_t link_enable_mode_valid; // TLV 0x16
    uint8_t link_enable_mode;
    uint8_t ch_pref_valid; // TLV 0x17
    uint8_t ch_pref;
    uint8_t transport_pref_valid; // TLV 0x18
    uint8_t transport_pref;
    uint8_t dom_pref_valid; // TLV 0x19
    uint8_t dom_pref;
    uint8_t priority_valid; // TLV 0x1A
    uint8_t priority;
    uint8_t sms_on_ims_valid; // TLV 0x13
    uint8_t sms_on_ims;
};
static_assert(offsetof(wms_raw_send_req_msg_v01, sms_on_ims_valid) == 286);
static_assert(offsetof(wms_raw_send_req_msg_v01, sms_on_ims) == 287);

struct wms_send_from_mem_store_req_msg_v01 {
    uint32_t storage_type; // TLV 0x01, mandatory, with index and mode
    uint32_t storage_index;
    uint32_t message_mode;
    uint8_t retry_message_valid; // TLV 0x11
    uint8_t retry_message;
    uint8_t link_timer_valid; // TLV 0x12
    uint8_t link_timer;
    uint8_t sms_on_ims_valid; // TLV 0x10
    uint8_t sms_on_ims;
};
static_assert(offsetof(wms_send_from_mem_store_req_msg_v01, sms_on_ims_valid) == 16);
static_assert(offsetof(wms_send_from_mem_store_req_msg_v01, sms_on_ims) == 17);

struct wms_send_ack_req_msg_v01 {
    uint32_t transaction_id; // TLV 0x01, mandatory, with protocol and result
    uint32_t message_protocol;
    uint32_t success;
    uint8_t wms_3gpp2_failure_valid; // TLV 0x10
    uint32_t wms_3gpp2_failure[2];
    uint8_t wms_3gpp_failure_valid; // TLV 0x11
    uint32_t wms_3gpp_failure[2];
    uint8_t sms_on_ims_valid; // TLV 0x12
    uint8_t sms_on_ims;
};
static_assert(offsetof(wms_send_ack_req_msg_v01, sms_on_ims_valid) == 36);
static_assert(offsetof(wms_send_ack_req_msg_v01, sms_on_ims) == 37);

struct wms_send_message_retry_req_msg_v01 {
    uint32_t message_id; // TLV 0x01, mandatory, with format and length
    uint32_t format;
    uint32_t retry_count;
    uint8_t sms_on_ims_valid; // TLV 0x10
    uint8_t sms_on_ims;
};
static_assert(offsetof(wms_send_message_retry_req_msg_v01, sms_on_ims_valid) == 12);
static_assert(offsetof(wms_send_message_retry_req_msg_v01, sms_on_ims) == 13);

// ---- answers and indications the relay merges or reads ------------------------

constexpr uint16_t QMI_WMS_EVENT_REPORT_IND_V01 = 0x01;
constexpr uint16_t QMI_WMS_TRANSPORT_LAYER_INFO_IND_V01 = 0x49;
constexpr uint16_t QMI_WMS_GET_INDICATION_REGISTER_REQ_V01 = 0x4D;
constexpr uint16_t QMI_WMS_SERVICE_READY_IND_V01 = 0x5D;

// Service ready status: 0 none, 1 3GPP2, 2 3GPP, 3 both.
struct wms_get_service_ready_status_resp_msg_v01 {
    qmi_response_type_v01 resp;
    uint8_t ready_status_valid; // TLV 0x10
    uint32_t ready_status;
};
struct wms_service_ready_ind_msg_v01 {
    uint32_t ready_status; // TLV 0x01, mandatory
};

// The indication registration: each flag with its valid flag.
struct wms_get_indication_register_resp_msg_v01 {
    qmi_response_type_v01 resp;
    uint8_t reg_transport_layer_info_events_valid; // TLV 0x10
    uint8_t reg_transport_layer_info_events;
    uint8_t reg_transport_nw_reg_info_events_valid; // TLV 0x11
    uint8_t reg_transport_nw_reg_info_events;
    uint8_t reg_call_status_info_events_valid; // TLV 0x12
    uint8_t reg_call_status_info_events;
    uint8_t reg_service_ready_events_valid; // TLV 0x13
    uint8_t reg_service_ready_events;
    uint8_t reg_broadcast_config_events_valid; // TLV 0x14
    uint8_t reg_broadcast_config_events;
};

// Transport layer: whether a transport (IMS) is registered, and which.
struct wms_transport_layer_info_ind_msg_v01 {
    uint8_t registered_ind;             // TLV 0x01, mandatory
    uint8_t transport_layer_info_valid; // TLV 0x10
    uint32_t transport_type;
    uint32_t transport_cap;
};

// Event report: a new message (stored or routed), the message mode, ETWS,
// the SMSC address, and whether the message came over IMS.
constexpr uint32_t QMI_WMS_ETWS_MESSAGE_LENGTH_MAX_V01 = 1252;
constexpr uint32_t QMI_WMS_ADDRESS_DIGIT_MAX_V01 = 20;
struct wms_event_report_ind_msg_v01 {
    uint8_t mt_message_valid; // TLV 0x10
    uint32_t storage_type;
    uint32_t storage_index;
    uint8_t transfer_route_mt_message_valid; // TLV 0x11
    uint8_t ack_indicator;
    uint32_t transaction_id;
    uint32_t format;
    uint32_t data_len;
    uint8_t data[QMI_WMS_MESSAGE_LENGTH_MAX_V01];
    uint8_t message_mode_valid; // TLV 0x12
    uint32_t message_mode;
    uint8_t etws_message_valid; // TLV 0x13
    uint32_t notification_type;
    uint32_t etws_data_len;
    uint8_t etws_data[QMI_WMS_ETWS_MESSAGE_LENGTH_MAX_V01];
    uint8_t etws_plmn_info_valid; // TLV 0x14
    uint16_t etws_mcc;
    uint16_t etws_mnc;
    uint8_t mt_message_smsc_address_valid; // TLV 0x15
    uint32_t smsc_address_len;
    char smsc_address[QMI_WMS_ADDRESS_DIGIT_MAX_V01];
    uint8_t sms_on_ims_valid; // TLV 0x16
    uint8_t sms_on_ims;
};
static_assert(offsetof(wms_event_report_ind_msg_v01, sms_on_ims_valid) == 1584);
static_assert(offsetof(wms_event_report_ind_msg_v01, sms_on_ims) == 1585);
