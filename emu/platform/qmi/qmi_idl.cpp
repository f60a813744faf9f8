// The IDL engine: lengths, encoding and decoding by member table.
#include "qmi/qmi_idl_lib.h"

#include <cstring>
#include <vector>

namespace {

// Turns C structures into QMI messages and back, driven by member tables instead of code for each
// message. The public functions first resolve a table through qmi_idl_find_message, which falls
// back to a generic layout for ids without one of their own. A message is a run of TLVs: one type
// byte, a little-endian 16-bit length, then the value. Encoding writes members in table order,
// while decoding accepts TLVs in any order and tracks which ones arrived. Nothing is kept between
// calls; the file-level data is constant.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t get32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Tag 0 is a placeholder here, since member_for passes over opaque members. The whole message body
// lands in tlv, with its byte count in tlv_len.
const qmi_idl_member k_generic_req_members[] = {
    {0, 0, QMI_IDL_MEMBER_OPAQUE, QMI_IDL_NO_VALID, 0, 0, offsetof(qmi_idl_generic_req, tlv_len),
     offsetof(qmi_idl_generic_req, tlv), 1, QMI_IDL_GENERIC_TLV_MAX},
};
const qmi_idl_member k_generic_resp_members[] = {
    {0x02, 1, QMI_IDL_MEMBER_RESULT, QMI_IDL_NO_VALID, offsetof(qmi_idl_generic_resp, resp), 8, 0, 0, 0, 0},
    {0, 0, QMI_IDL_MEMBER_OPAQUE, QMI_IDL_NO_VALID, 0, 0, offsetof(qmi_idl_generic_resp, tlv_len),
     offsetof(qmi_idl_generic_resp, tlv), 1, QMI_IDL_GENERIC_TLV_MAX},
};
// Indexed directly by message type, so the order must follow the enumerator values. The id 0 is
// not compared with anything.
const qmi_idl_message k_generic[3] = {
    {0, QMI_IDL_REQUEST, sizeof(qmi_idl_generic_req), k_generic_req_members, 1},
    {0, QMI_IDL_RESPONSE, sizeof(qmi_idl_generic_resp), k_generic_resp_members, 2},
    {0, QMI_IDL_INDICATION, sizeof(qmi_idl_generic_req), k_generic_req_members, 1},
};

// An array's count takes one byte on the wire up to capacity 255 and two from 256 on; in the C
// structure it is 32 bits wide.
size_t count_prefix(const qmi_idl_member& m) { return m.capacity < 256 ? 1 : 2; }

// Well-formed TLVs, end to end.
bool tlvs_whole(const uint8_t* p, size_t n)
{
    while (n) {
        // Testing n < 3 first keeps n - 3 from wrapping. The bytes 01 02 00 AA BB pass: the length
        // is 2 and exactly 2 bytes remain after the header.
        if (n < 3 || get16(p + 1) > n - 3)
            return false;
        size_t l = 3u + get16(p + 1);
        p += l;
        n -= l;
    }
    return true;
}

const qmi_idl_member* member_for(const qmi_idl_message* msg, uint8_t tlv)
{
    for (uint32_t i = 0; i < msg->n_members; ++i)
        if (msg->members[i].kind != QMI_IDL_MEMBER_OPAQUE && msg->members[i].tlv == tlv)
            return &msg->members[i];
    return nullptr;
}

const qmi_idl_member* opaque_of(const qmi_idl_message* msg)
{
    for (uint32_t i = 0; i < msg->n_members; ++i)
        if (msg->members[i].kind == QMI_IDL_MEMBER_OPAQUE)
            return &msg->members[i];
    return nullptr;
}

// A value is laid out as fixed bytes, then an optional count and its elements. An error can leave
// c partly written; qmi_idl_message_decode clears it afterwards.
int decode_member(const qmi_idl_member& m, const uint8_t* v, size_t l, uint8_t* c)
{
    if (m.kind == QMI_IDL_MEMBER_RESULT) {
        if (l != 4)
            return QMI_IDL_LIB_LENGTH_INCONSISTENCY;
        // The two result words are 16 bits on the wire and 32 in the structure.
        put32(c + m.value_ofs, get16(v));
        put32(c + m.value_ofs + 4, get16(v + 2));
        return QMI_IDL_LIB_NO_ERR;
    }
    if (l < m.value_size)
        return QMI_IDL_LIB_TLV_OVERRUN;
    std::memcpy(c + m.value_ofs, v, m.value_size);
    size_t rest = l - m.value_size;
    const uint8_t* a = v + m.value_size;
    if (m.capacity == 0)
        return rest == 0 ? QMI_IDL_LIB_NO_ERR : QMI_IDL_LIB_LENGTH_INCONSISTENCY;
    size_t ps = count_prefix(m);
    if (rest < ps)
        return QMI_IDL_LIB_TLV_OVERRUN;
    uint32_t cnt = ps == 1 ? a[0] : get16(a);
    if (cnt > m.capacity)
        return QMI_IDL_LIB_ARRAY_TOO_BIG;
    // With 4-byte elements and a count of 3, exactly 12 bytes must follow the prefix; fewer is an
    // overrun, more an inconsistency.
    size_t bytes = static_cast<size_t>(cnt) * m.elem_size;
    if (rest - ps < bytes)
        return QMI_IDL_LIB_TLV_OVERRUN;
    if (rest - ps != bytes)
        return QMI_IDL_LIB_LENGTH_INCONSISTENCY;
    // A repeated TLV replaces the member whole: no elements of the earlier one stay.
    std::memset(c + m.array_ofs, 0, static_cast<size_t>(m.capacity) * m.elem_size);
    std::memcpy(c + m.array_ofs, a + ps, bytes);
    put32(c + m.count_ofs, cnt);
    return QMI_IDL_LIB_NO_ERR;
}

} // namespace

// Returns null only for a null object or a type out of range; an id without a table gets the
// generic one. Both id and type must match, because a request and its response can share an id.
const qmi_idl_message* qmi_idl_find_message(qmi_idl_service_object_type obj, qmi_idl_type_of_message_type type,
                                            uint16_t msg_id)
{
    if (!obj || type < QMI_IDL_REQUEST || type > QMI_IDL_INDICATION)
        return nullptr;
    for (uint32_t i = 0; i < obj->n_messages; ++i)
        if (obj->messages[i].msg_id == msg_id && obj->messages[i].type == type)
            return &obj->messages[i];
    return &k_generic[type];
}

int qmi_idl_get_message_c_struct_len(qmi_idl_service_object_type obj, qmi_idl_type_of_message_type type,
                                     uint16_t msg_id, uint32_t* c_struct_len)
{
    const qmi_idl_message* msg = qmi_idl_find_message(obj, type, msg_id);
    if (!msg || !c_struct_len)
        return QMI_IDL_LIB_PARAMETER_ERROR;
    *c_struct_len = msg->c_struct_len;
    return QMI_IDL_LIB_NO_ERR;
}

// Adds up the largest TLV that each member can produce, as if all were present and every array
// full.
int qmi_idl_get_max_message_len(qmi_idl_service_object_type obj, qmi_idl_type_of_message_type type,
                                uint16_t msg_id, uint32_t* max_msg_len)
{
    const qmi_idl_message* msg = qmi_idl_find_message(obj, type, msg_id);
    if (!msg || !max_msg_len)
        return QMI_IDL_LIB_PARAMETER_ERROR;
    uint32_t n = 0;
    for (uint32_t i = 0; i < msg->n_members; ++i) {
        const qmi_idl_member& m = msg->members[i];
        // Opaque capacity already counts whole TLVs, headers included, so no 3 is added.
        if (m.kind == QMI_IDL_MEMBER_OPAQUE)
            n += m.capacity;
        else if (m.kind == QMI_IDL_MEMBER_RESULT)
            n += 7;
        else
            n += 3 + m.value_size +
                 (m.capacity ? static_cast<uint32_t>(count_prefix(m)) + m.capacity * m.elem_size : 0);
    }
    *max_msg_len = n;
    return QMI_IDL_LIB_NO_ERR;
}

// Writes the present members in table order. Once the parameter check has passed, msg_len stays 0
// on failure, though msg_buf may already hold earlier TLVs.
int qmi_idl_message_encode(qmi_idl_service_object_type obj, qmi_idl_type_of_message_type type, uint16_t msg_id,
                           const void* c_struct, uint32_t c_struct_len, void* msg_buf, uint32_t msg_buf_len,
                           uint32_t* msg_len)
{
    const qmi_idl_message* msg = qmi_idl_find_message(obj, type, msg_id);
    if (!msg || !msg_len || (msg_buf_len && !msg_buf))
        return QMI_IDL_LIB_PARAMETER_ERROR;
    *msg_len = 0;
    // No structure: a message without TLVs.
    if (!c_struct || c_struct_len == 0)
        return QMI_IDL_LIB_NO_ERR;
    if (c_struct_len < msg->c_struct_len)
        return QMI_IDL_LIB_BUFFER_TOO_SMALL;
    const auto* c = static_cast<const uint8_t*>(c_struct);
    auto* out = static_cast<uint8_t*>(msg_buf);
    uint32_t at = 0;
    for (uint32_t i = 0; i < msg->n_members; ++i) {
        const qmi_idl_member& m = msg->members[i];
        if (m.kind == QMI_IDL_MEMBER_OPAQUE) {
            uint32_t n = get32(c + m.count_ofs);
            // These bytes are copied verbatim, so a broken TLV chain is refused here before it can
            // spoil the framing of what follows.
            if (n > m.capacity || !tlvs_whole(c + m.array_ofs, n))
                return QMI_IDL_LIB_PARAMETER_ERROR;
            // at never passes msg_buf_len, so the subtraction cannot wrap.
            if (n > msg_buf_len - at)
                return QMI_IDL_LIB_BUFFER_TOO_SMALL;
            std::memcpy(out + at, c + m.array_ofs, n);
            at += n;
            continue;
        }
        // Mandatory members are written whatever the structure holds; only optional ones consult
        // their flag.
        if (m.valid_ofs != QMI_IDL_NO_VALID && !m.mandatory && c[m.valid_ofs] == 0)
            continue;
        uint32_t cnt = m.capacity ? get32(c + m.count_ofs) : 0;
        if (cnt > m.capacity)
            return QMI_IDL_LIB_ARRAY_TOO_BIG;
        // Length of the value without its 3-byte header: 16 fixed bytes, a one-byte count and two
        // 4-byte elements make 25.
        size_t l = m.kind == QMI_IDL_MEMBER_RESULT
                       ? 4
                       : m.value_size + (m.capacity ? count_prefix(m) + static_cast<size_t>(cnt) * m.elem_size : 0);
        if (3 + l > msg_buf_len - at)
            return QMI_IDL_LIB_BUFFER_TOO_SMALL;
        uint8_t* p = out + at;
        p[0] = m.tlv;
        put16(p + 1, static_cast<uint32_t>(l));
        p += 3;
        if (m.kind == QMI_IDL_MEMBER_RESULT) {
            put16(p, get32(c + m.value_ofs));
            put16(p + 2, get32(c + m.value_ofs + 4));
        } else {
            std::memcpy(p, c + m.value_ofs, m.value_size);
            p += m.value_size;
            if (m.capacity) {
                if (count_prefix(m) == 1)
                    *p++ = static_cast<uint8_t>(cnt);
                else {
                    put16(p, cnt);
                    p += 2;
                }
                std::memcpy(p, c + m.array_ofs, static_cast<size_t>(cnt) * m.elem_size);
            }
        }
        at += static_cast<uint32_t>(3 + l);
    }
    *msg_len = at;
    return QMI_IDL_LIB_NO_ERR;
}

// Once the parameter and size checks pass, the structure ends up either fully decoded or all zero.
// A TLV that matches no member goes to the opaque member if the table has one and is skipped
// otherwise.
int qmi_idl_message_decode(qmi_idl_service_object_type obj, qmi_idl_type_of_message_type type, uint16_t msg_id,
                           const void* msg_buf, uint32_t msg_buf_len, void* c_struct, uint32_t c_struct_len)
{
    const qmi_idl_message* msg = qmi_idl_find_message(obj, type, msg_id);
    if (!msg || !c_struct || (msg_buf_len && !msg_buf))
        return QMI_IDL_LIB_PARAMETER_ERROR;
    if (c_struct_len < msg->c_struct_len)
        return QMI_IDL_LIB_BUFFER_TOO_SMALL;
    auto* c = static_cast<uint8_t*>(c_struct);
    std::memset(c, 0, msg->c_struct_len);
    const qmi_idl_member* opaque = opaque_of(msg);
    // Presence is tracked by table index, as a mandatory member need not have a valid flag.
    std::vector<bool> seen(msg->n_members);
    const auto* p = static_cast<const uint8_t*>(msg_buf);
    size_t left = msg_buf_len;
    int rc = QMI_IDL_LIB_NO_ERR;
    while (left && rc == QMI_IDL_LIB_NO_ERR) {
        if (left < 3 || get16(p + 1) > left - 3) {
            rc = QMI_IDL_LIB_TLV_OVERRUN;
            break;
        }
        size_t l = get16(p + 1);
        const qmi_idl_member* m = member_for(msg, p[0]);
        if (m) {
            rc = decode_member(*m, p + 3, l, c);
            // Set even when decode_member has just failed; the final clear takes it back.
            if (m->valid_ofs != QMI_IDL_NO_VALID)
                c[m->valid_ofs] = 1;
            seen[static_cast<size_t>(m - msg->members)] = true;
        } else if (opaque) {
            uint32_t have = get32(c + opaque->count_ofs);
            // have never exceeds the capacity, so this cannot wrap. With 10 bytes held and l at 4,
            // the TLV adds 7 bytes and the count becomes 17.
            if (3 + l > opaque->capacity - have)
                rc = QMI_IDL_LIB_ARRAY_TOO_BIG;
            else {
                std::memcpy(c + opaque->array_ofs + have, p, 3 + l);
                put32(c + opaque->count_ofs, have + static_cast<uint32_t>(3 + l));
            }
        }
        p += 3 + l;
        left -= 3 + l;
    }
    // A failure answer carries its result alone: the members it would have
    // answered with are not missing then.
    bool failed = false;
    // The first result word decides: non-zero marks a failure.
    for (uint32_t i = 0; i < msg->n_members; ++i)
        if (msg->members[i].kind == QMI_IDL_MEMBER_RESULT && seen[i] && get32(c + msg->members[i].value_ofs) != 0)
            failed = true;
    // Stops at the first missing member and leaves an earlier error code in place.
    for (uint32_t i = 0; rc == QMI_IDL_LIB_NO_ERR && i < msg->n_members; ++i)
        if (msg->members[i].mandatory && !seen[i] && !(failed && msg->members[i].kind != QMI_IDL_MEMBER_RESULT))
            rc = QMI_IDL_LIB_MISSING_TLV;
    if (rc != QMI_IDL_LIB_NO_ERR)
        std::memset(c, 0, msg->c_struct_len);
    return rc;
}
