// Our QMI IDL: per service, message type and id, the C structure's size, the
// maximum encoded size and the members, one TLV each.
//
// A member is a TLV: a fixed value of value_size bytes at value_ofs, then,
// when capacity > 0, a count (one byte when capacity < 256, else two) and
// that many elements of elem_size bytes at array_ofs, the count kept as a
// uint32_t at count_ofs. A member that is not mandatory has a uint8_t valid
// flag at valid_ofs. Values travel as their little-endian C bytes.
//
// Two member kinds are special: the result of every response (TLV 0x02,
// {u16 result, u16 error} on the wire, a qmi_response_type_v01 in C), and
// the opaque area: TLVs of no member, kept byte for byte (type, length,
// value) in a uint32_t length at count_ofs and capacity bytes at array_ofs.
// Messages no member table names take the generic form: the result (for
// responses) and an opaque area.
//
// Decoding never writes outside its structure; it skips TLVs of no member
// when there is no opaque area and fails on a missing mandatory TLV, a TLV
// that runs past the message, a length that does not fit its member, or an
// array over capacity.
#pragma once

#include <cstddef>
#include <cstdint>

enum qmi_idl_type_of_message_type : int {
    QMI_IDL_REQUEST = 0,
    QMI_IDL_RESPONSE = 1,
    QMI_IDL_INDICATION = 2,
};

enum : int {
    QMI_IDL_LIB_NO_ERR = 0,
    QMI_IDL_LIB_MESSAGE_ID_NOT_FOUND = -1,
    QMI_IDL_LIB_BUFFER_TOO_SMALL = -2,
    QMI_IDL_LIB_MISSING_TLV = -3,
    QMI_IDL_LIB_TLV_OVERRUN = -4,
    QMI_IDL_LIB_ARRAY_TOO_BIG = -5,
    QMI_IDL_LIB_LENGTH_INCONSISTENCY = -6,
    QMI_IDL_LIB_PARAMETER_ERROR = -7,
};

// The result member of every response.
struct qmi_response_type_v01 {
    uint32_t result; // 0 success, 1 failure
    uint32_t error;
};
static_assert(sizeof(qmi_response_type_v01) == 8);

enum qmi_idl_member_kind : uint8_t {
    QMI_IDL_MEMBER_VALUE = 0,
    QMI_IDL_MEMBER_RESULT = 1,
    QMI_IDL_MEMBER_OPAQUE = 2,
};

constexpr uint32_t QMI_IDL_NO_VALID = 0xffffffffu;

struct qmi_idl_member {
    uint8_t tlv;
    uint8_t mandatory;
    qmi_idl_member_kind kind;
    uint32_t valid_ofs;
    uint32_t value_ofs;
    uint32_t value_size;
    uint32_t count_ofs;
    uint32_t array_ofs;
    uint32_t elem_size;
    uint32_t capacity;
    const char* name; // the C member's name, for people reading a message
};

struct qmi_idl_message {
    uint16_t msg_id;
    qmi_idl_type_of_message_type type;
    uint32_t c_struct_len;
    const qmi_idl_member* members;
    uint32_t n_members;
};

struct qmi_idl_service_object {
    uint32_t service_id;
    uint32_t idl_major, idl_minor, library_version;
    const qmi_idl_message* messages;
    uint32_t n_messages;
};
using qmi_idl_service_object_type = const qmi_idl_service_object*;

// Capacity of the opaque area of the generic form.
constexpr uint32_t QMI_IDL_GENERIC_TLV_MAX = 5100;
struct qmi_idl_generic_req {
    uint32_t tlv_len;
    uint8_t tlv[QMI_IDL_GENERIC_TLV_MAX];
};
struct qmi_idl_generic_resp {
    qmi_response_type_v01 resp;
    uint32_t tlv_len;
    uint8_t tlv[QMI_IDL_GENERIC_TLV_MAX];
};

// The message's description: its table entry or the generic form. Never NULL
// for a valid object and type.
const qmi_idl_message* qmi_idl_find_message(qmi_idl_service_object_type obj, qmi_idl_type_of_message_type type,
                                            uint16_t msg_id);

int qmi_idl_get_message_c_struct_len(qmi_idl_service_object_type obj, qmi_idl_type_of_message_type type,
                                     uint16_t msg_id, uint32_t* c_struct_len);
int qmi_idl_get_max_message_len(qmi_idl_service_object_type obj, qmi_idl_type_of_message_type type,
                                uint16_t msg_id, uint32_t* max_msg_len);
// The TLV part of a message; *msg_len the bytes written.
int qmi_idl_message_encode(qmi_idl_service_object_type obj, qmi_idl_type_of_message_type type, uint16_t msg_id,
                           const void* c_struct, uint32_t c_struct_len, void* msg_buf, uint32_t msg_buf_len,
                           uint32_t* msg_len);
int qmi_idl_message_decode(qmi_idl_service_object_type obj, qmi_idl_type_of_message_type type, uint16_t msg_id,
                           const void* msg_buf, uint32_t msg_buf_len, void* c_struct, uint32_t c_struct_len);

// The service objects (IDL major, IDL minor, library version).
qmi_idl_service_object_type dms_get_service_object_internal_v01(int32_t major, int32_t minor, int32_t library);
qmi_idl_service_object_type nas_get_service_object_internal_v01(int32_t major, int32_t minor, int32_t library);
qmi_idl_service_object_type wms_get_service_object_internal_v01(int32_t major, int32_t minor, int32_t library);
qmi_idl_service_object_type voice_get_service_object_internal_v02(int32_t major, int32_t minor, int32_t library);
qmi_idl_service_object_type pbm_get_service_object_internal_v01(int32_t major, int32_t minor, int32_t library);
qmi_idl_service_object_type sar_get_service_object_internal_v01(int32_t major, int32_t minor, int32_t library);
qmi_idl_service_object_type ims_qmi_get_service_object_internal_v01(int32_t major, int32_t minor, int32_t library);
qmi_idl_service_object_type imsp_get_service_object_internal_v01(int32_t major, int32_t minor, int32_t library);
