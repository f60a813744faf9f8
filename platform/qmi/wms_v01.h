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
