// Voice (service 9) messages the relay reads, as our IDL decodes them. The
// offsets the relay relies on are fixed below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmi/qmi_idl_lib.h"

constexpr uint16_t QMI_VOICE_ALL_CALL_STATUS_IND_V02 = 0x2E;
constexpr uint32_t QMI_VOICE_CALL_INFO_MAX_V02 = 7;

// Call state: 1 origination, 2 incoming, 3 conversation, 4 cc in progress,
// 5 alerting, 6 hold, 7 waiting, 8 disconnecting, 9 end, 10 setup. Type: 0
// voice, 9 emergency. Direction: 1 mobile originated, 2 terminated. Mode:
// 1 CDMA, 2 GSM, 3 UMTS, 4 LTE, 5 TD-SCDMA.
struct voice_call_info2_type_v02 {
    uint8_t call_id;
    uint32_t call_state;
    uint32_t call_type;
    uint32_t direction;
    uint32_t mode;
    uint8_t is_mpty;
    uint32_t als;
};
static_assert(sizeof(voice_call_info2_type_v02) == 28);

// Every call, with the other TLVs of the indication kept as they came.
constexpr uint32_t QMI_VOICE_ALL_CALL_STATUS_OTHER_MAX_V02 = 2048;
struct voice_all_call_status_ind_msg_v02 {
    uint32_t call_info_len; // TLV 0x01, mandatory
    voice_call_info2_type_v02 call_info[QMI_VOICE_CALL_INFO_MAX_V02];
    uint32_t other_tlv_len;
    uint8_t other_tlv[QMI_VOICE_ALL_CALL_STATUS_OTHER_MAX_V02];
};
static_assert(offsetof(voice_all_call_status_ind_msg_v02, call_info) == 4);
