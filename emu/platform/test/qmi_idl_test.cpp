// The QMUX codec, the IDL engine and its tables, the TLV helpers.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "qmi/dms_v01.h"
#include "qmi/nas_v01.h"
#include "qmi/qmi.h"
#include "qmi/qmi_client.h"
#include "qmi/qmi_qmux.h"

namespace {

using bytes = std::vector<uint8_t>;

// Turns each pair of digits into one byte, so "0201" gives 2, 1. A last odd digit is dropped, and
// an empty string gives no bytes.
bytes hex(const std::string& h)
{
    bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(h.substr(i, 2), nullptr, 16)));
    return b;
}

qmi_idl_service_object_type dms() { return dms_get_service_object_internal_v01(1, 35, 6); }
qmi_idl_service_object_type nas() { return nas_get_service_object_internal_v01(1, 105, 6); }

TEST(Qmux, HeadersRoundTripLittleEndian)
{
    bytes f = qmux_frame(0x80, 3, 7, hex("0201003400").data(), 5);
    // The length 0a 00 is 10: five payload bytes plus the five header bytes after the leading 01,
    // the length field itself included.
    EXPECT_EQ(f, hex("010a008003070201003400"));
    qmux_hdr h;
    ASSERT_TRUE(qmux_hdr_read(f.data(), f.size(), &h));
    EXPECT_EQ(h.length, 10);
    EXPECT_EQ(h.service, 3);
    EXPECT_EQ(h.client_id, 7);
    // The header takes six bytes, so five are one too few.
    EXPECT_FALSE(qmux_hdr_read(f.data(), 5, &h));

    bytes m = qmi_srvc_msg(QMI_SRVC_RESPONSE, 0x1234, 0x0033, hex("020400").data(), 3);
    // Transaction 0x1234 goes out as 34 12, message 0x0033 as 33 00 and the TLV length as 03 00.
    // That makes a header of seven bytes, which is why six are refused below.
    EXPECT_EQ(m, hex("02341233000300020400"));
    qmi_srvc_hdr sh;
    ASSERT_TRUE(qmi_srvc_hdr_read(m.data(), m.size(), &sh));
    EXPECT_EQ(sh.txn_id, 0x1234);
    EXPECT_EQ(sh.tlv_len, 3);
    EXPECT_FALSE(qmi_srvc_hdr_read(m.data(), 6, &sh));

    bytes c = qmi_ctl_msg(QMI_CTL_RESPONSE, 9, 0x22, nullptr, 0);
    // A control message has a transaction id of one byte, so its header is one byte shorter than
    // the service one.
    EXPECT_EQ(c, hex("010922000000"));
}

// Frames through a stream: good ones, the end, and frames that cannot be.
TEST(Qmux, StreamReaderRefusesWhatCannotBeAFrame)
{
    // The expected rc is 1 for a whole frame, 0 for a stream that ended and -1 for a header that
    // is refused.
    struct row {
        const char* bytes_hex;
        int rc;
    } rows[] = {
        {"010600000201aabbcc", 1},      // one payload byte; the rest is the next frame
        {"010500000201", 1},            // empty payload
        {"020600000201aa", -1},         // bad interface byte
        {"010400000201", -1},           // length below 5
        {"0106", 0},                    // peer gone inside the header
    };
    for (const auto& r : rows) {
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        bytes b = hex(r.bytes_hex);
        ASSERT_EQ(write(sv[1], b.data(), b.size()), static_cast<ssize_t>(b.size()));  // FYX_SEAM_OK
        // Closing the writing end before the read lets the cut-off header end the stream; with it
        // open, the reader would wait for more bytes.
        close(sv[1]);
        qmux_hdr h;
        bytes pl;
        EXPECT_EQ(qmux_recv_frame(sv[0], &h, &pl), r.rc) << r.bytes_hex;
        close(sv[0]);
    }
    // Past the payload limit.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    bytes big = qmux_frame(0, 3, 1, bytes(QMUX_MAX_PAYLOAD + 1).data(), QMUX_MAX_PAYLOAD + 1);
    // Only the header is sent and the peer stays open, so the refusal has to come from the length
    // alone. A reader that first waited for the payload would hang here.
    ASSERT_TRUE(qmux_send_all(sv[1], big.data(), QMUX_HDR_SIZE));
    qmux_hdr h;
    bytes pl;
    EXPECT_EQ(qmux_recv_frame(sv[0], &h, &pl), -1);
    close(sv[0]);
    close(sv[1]);
}

// Every member of every table lies inside its structure.
TEST(QmiIdl, TablesStayInsideTheirStructures)
{
    qmi_idl_service_object_type objs[] = {dms(), nas()};
    for (auto obj : objs) {
        ASSERT_NE(obj, nullptr);
        for (uint32_t i = 0; i < obj->n_messages; ++i) {
            const qmi_idl_message& msg = obj->messages[i];
            for (uint32_t k = 0; k < msg.n_members; ++k) {
                const qmi_idl_member& m = msg.members[k];
                std::string at = std::to_string(obj->service_id) + "/" + std::to_string(msg.msg_id) + "/" +
                                 std::to_string(m.tlv);
                // QMI_IDL_NO_VALID stands in for an offset where a member has no valid flag, so it
                // must not be compared with the structure length.
                if (m.valid_ofs != QMI_IDL_NO_VALID) {
                    EXPECT_LT(m.valid_ofs, msg.c_struct_len) << at;
                }
                // A result member is counted as 8 bytes in the structure, whatever its value_size
                // says.
                EXPECT_LE(m.value_ofs + (m.kind == QMI_IDL_MEMBER_RESULT ? 8 : m.value_size), msg.c_struct_len) << at;
                if (m.capacity != 0) {
                    // The count takes four bytes in the structure, though the DMS and NAS arrays
                    // below carry it as a single byte on the wire. A capacity of 0 means the
                    // member has no array.
                    EXPECT_LE(m.count_ofs + 4, msg.c_struct_len) << at;
                    // Measured with the array full, since decoding may fill it up to its capacity.
                    EXPECT_LE(m.array_ofs + m.capacity * m.elem_size, msg.c_struct_len) << at;
                }
            }
        }
    }
}

// A TLV in hex: type, 16-bit length, value.
std::string tl(int type, const std::string& value_hex)
{
    // Six hex digits and the terminating zero need seven characters.
    char h[8];
    size_t n = value_hex.size() / 2;
    // The length counts bytes, not digits, and its low byte comes first: tl(1, "01000000") gives
    // "010400" followed by the value.
    snprintf(h, sizeof h, "%02x%02x%02x", type, static_cast<unsigned>(n & 0xff), static_cast<unsigned>(n >> 8));
    return h + value_hex;
}
// A result TLV with result and error both zero, which is success.
const std::string k_ok = tl(2, "00000000");
std::string words(int n, const std::string& w)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += w;
    return s;
}

// Decoding DMS get-operating-mode and device-capability responses into
// structures fenced by guard bytes.
TEST(QmiIdl, DecodeCases)
{
    // The four fixed words that precede the array count in the device-capability value.
    const std::string caps = words(4, "00000000");
    // The rows pair a response with the code decode must return. A value longer than its member is
    // a length inconsistency, while one that ends early is an overrun. The failure row has result
    // 1, which lifts the demand for mandatory members; with result 0 the same gap is a missing
    // TLV. For arrays, count 0x14 is 20 and fits, while 0x15 is 21 and does not, although its 21
    // entries are all there.
    struct row {
        const char* what;
        uint16_t msg;
        std::string tlv;
        int rc;
    } rows[] = {
        {"result and mode", 0x2D, k_ok + tl(1, "01000000"), 0},
        {"unknown TLV skipped", 0x2D, k_ok + tl(1, "01000000") + tl(0x30, "99aa"), 0},
        {"optional members", 0x2D, k_ok + tl(1, "03000000") + tl(0x10, "0500") + tl(0x11, "01"), 0},
        {"missing mandatory", 0x2D, k_ok, QMI_IDL_LIB_MISSING_TLV},
        {"missing result", 0x2D, tl(1, "01000000"), QMI_IDL_LIB_MISSING_TLV},
        {"failure answer without its members", 0x2D, tl(2, "01003400"), 0},
        {"TLV past the end", 0x2D, k_ok + "010800" + "01000000", QMI_IDL_LIB_TLV_OVERRUN},
        {"half a header", 0x2D, k_ok + tl(1, "01000000") + "1001", QMI_IDL_LIB_TLV_OVERRUN},
        {"value too long", 0x2D, k_ok + tl(1, "0100000000"), QMI_IDL_LIB_LENGTH_INCONSISTENCY},
        {"value too short", 0x2D, k_ok + tl(1, "010000"), QMI_IDL_LIB_TLV_OVERRUN},
        {"array at capacity", 0x20, k_ok + tl(1, caps + "14" + words(20, "04000000")), 0},
        {"array over capacity", 0x20, k_ok + tl(1, caps + "15" + words(21, "04000000")), QMI_IDL_LIB_ARRAY_TOO_BIG},
        {"array count past its TLV", 0x20, k_ok + tl(1, caps + "02" + "04000000"), QMI_IDL_LIB_TLV_OVERRUN},
        {"array without its count", 0x20, k_ok + tl(1, caps), QMI_IDL_LIB_TLV_OVERRUN},
    };
    for (const auto& r : rows) {
        uint32_t len = 0;
        ASSERT_EQ(qmi_idl_get_message_c_struct_len(dms(), QMI_IDL_RESPONSE, r.msg, &len), 0);
        // Eight guard bytes lie on each side of the structure, which starts at offset 8 and ends
        // at len + 8.
        bytes c(len + 16, 0xee);
        bytes t = hex(r.tlv);
        EXPECT_EQ(qmi_idl_message_decode(dms(), QMI_IDL_RESPONSE, r.msg, t.data(), static_cast<uint32_t>(t.size()),
                                         c.data() + 8, len),
                  r.rc)
            << r.what;
        // Checked for refused rows too, since decoding may already have stored members before it
        // meets the error.
        for (size_t i = 0; i < 8; ++i) {
            EXPECT_EQ(c[i], 0xee) << r.what;
            EXPECT_EQ(c[len + 8 + i], 0xee) << r.what;
        }
    }
}

TEST(QmiIdl, DecodedValuesAndOpaqueRest)
{
    dms_get_operating_mode_resp_msg_v01 om;
    // The result TLV holds two 16-bit values, low byte first: 01 00 is result 1 and 30 00 is error
    // 0x30. Members sent along with a failure are still decoded.
    bytes t = hex(tl(2, "01003000") + tl(1, "03000000") + tl(0x10, "0500"));
    ASSERT_EQ(qmi_idl_message_decode(dms(), QMI_IDL_RESPONSE, 0x2D, t.data(), static_cast<uint32_t>(t.size()), &om,
                                     sizeof om),
              0);
    EXPECT_EQ(om.resp.result, 1u);
    EXPECT_EQ(om.resp.error, 0x30u);
    EXPECT_EQ(om.operating_mode, 3u);
    EXPECT_EQ(om.offline_reason_valid, 1);
    EXPECT_EQ(om.offline_reason, 5);
    // The test never initialises om, so this zero must come from decode itself: an absent optional
    // member has its flag cleared.
    EXPECT_EQ(om.hardware_controlled_mode_valid, 0);

    // A structure too small is refused and left alone.
    uint8_t small[19];
    std::memset(small, 0xee, sizeof small);
    EXPECT_EQ(qmi_idl_message_decode(dms(), QMI_IDL_RESPONSE, 0x2D, t.data(), static_cast<uint32_t>(t.size()), small,
                                     sizeof small),
              QMI_IDL_LIB_BUFFER_TOO_SMALL);
    // The size has to be checked before anything is cleared, or this byte would no longer be 0xee.
    EXPECT_EQ(small[0], 0xee);

    // Device capabilities keep the TLVs of no member, byte for byte.
    auto cap = std::make_unique<dms_get_device_cap_resp_msg_v01>();
    // After the result come the words 1, 2, 3, 4, then count 2 with entries 8 and 4. The last nine
    // bytes are two TLVs, types 0x11 and 0x13, that belong to no member.
    bytes c = hex(k_ok + tl(1, "01000000020000000300000004000000" "02" "0800000004000000") + "1101000713020099aa");
    ASSERT_EQ(qmi_idl_message_decode(dms(), QMI_IDL_RESPONSE, 0x20, c.data(), static_cast<uint32_t>(c.size()),
                                     cap.get(), sizeof *cap),
              0);
    EXPECT_EQ(cap->device_capabilities.max_rx_channel_rate, 2u);
    EXPECT_EQ(cap->device_capabilities.radio_if_list_len, 2u);
    EXPECT_EQ(cap->device_capabilities.radio_if_list[1], 4u);
    EXPECT_EQ(bytes(cap->other_tlv, cap->other_tlv + cap->other_tlv_len), hex("1101000713020099aa"));
    bytes out(2000);
    uint32_t n = 0;
    ASSERT_EQ(qmi_idl_message_encode(dms(), QMI_IDL_RESPONSE, 0x20, cap.get(), sizeof *cap, out.data(),
                                     static_cast<uint32_t>(out.size()), &n),
              0);
    // Encoding writes the known members first and the kept TLVs after them; the input has that
    // order, so the bytes match exactly.
    EXPECT_EQ(bytes(out.begin(), out.begin() + n), c);
}

TEST(QmiIdl, SystemSelectionPreferenceRoundTrip)
{
    // Starts out zeroed, so members not set below have a clear flag and are left out of the
    // encoded message.
    nas_set_system_selection_preference_req_msg_v01 req{};
    req.mode_pref_valid = 1;
    req.mode_pref = 0x1c;
    req.srv_reg_restriction_valid = 1;
    req.srv_reg_restriction = 2;
    req.acq_order_valid = 1;
    req.acq_order_len = 2;
    req.acq_order[0] = 8;
    req.acq_order[1] = 4;
    uint32_t max = 0;
    ASSERT_EQ(qmi_idl_get_max_message_len(nas(), QMI_IDL_REQUEST, 0x33, &max), 0);
    bytes buf(max);
    uint32_t n = 0;
    ASSERT_EQ(qmi_idl_message_encode(nas(), QMI_IDL_REQUEST, 0x33, &req, sizeof req, buf.data(), max, &n), 0);
    // Three TLVs: 0x11 with 1c 00, 0x1d with 9 bytes (a count byte and two words of four), and
    // 0x1e with one word. They come out in this order although acq_order was set last.
    EXPECT_EQ(bytes(buf.begin(), buf.begin() + n), hex("1102001c00" "1d0900020800000004000000" "1e040002000000"));

    // The get response carries the same members after its result.
    bytes resp = hex(k_ok);
    // The encoded request is reused as the body of the response, so both messages must agree on
    // types and layouts.
    resp.insert(resp.end(), buf.begin(), buf.begin() + n);
    nas_get_system_selection_preference_resp_msg_v01 got;
    ASSERT_EQ(qmi_idl_message_decode(nas(), QMI_IDL_RESPONSE, 0x34, resp.data(), static_cast<uint32_t>(resp.size()),
                                     &got, sizeof got),
              0);
    // Compares the whole structure, including members no TLV carried, so decode must leave those
    // zero.
    EXPECT_EQ(0, std::memcmp(&got.pref, &req, sizeof req));

    // A repeated TLV replaces its member whole: nothing of the first stays.
    bytes twice = hex("1d0900020800000004000000" "1d05000106000000");
    nas_set_system_selection_preference_req_msg_v01 again;
    ASSERT_EQ(qmi_idl_message_decode(nas(), QMI_IDL_REQUEST, 0x33, twice.data(), static_cast<uint32_t>(twice.size()),
                                     &again, sizeof again),
              0);
    EXPECT_EQ(again.acq_order_len, 1u);
    EXPECT_EQ(again.acq_order[0], 6u);
    // The first TLV had put 4 here; the shorter second list must clear it as well as lower the
    // count.
    EXPECT_EQ(again.acq_order[1], 0u);

    // Too little room to encode, and an array count past capacity.
    EXPECT_EQ(qmi_idl_message_encode(nas(), QMI_IDL_REQUEST, 0x33, &req, sizeof req, buf.data(), n - 1, &n),
              QMI_IDL_LIB_BUFFER_TOO_SMALL);
    // The buffer gets its full size again in the next call, so the refusal is due to the count and
    // not to lack of room.
    req.acq_order_len = 11;
    EXPECT_EQ(qmi_idl_message_encode(nas(), QMI_IDL_REQUEST, 0x33, &req, sizeof req, buf.data(), max, &n),
              QMI_IDL_LIB_ARRAY_TOO_BIG);
}

// Messages no table names: the result and every other TLV as it came.
TEST(QmiIdl, GenericFormKeepsTlvsByteForByte)
{
    qmi_idl_service_object_type wms = wms_get_service_object_internal_v01(1, 18, 6);
    ASSERT_NE(wms, nullptr);
    // Only the first argument differs from the call above, and that alone makes the lookup fail.
    EXPECT_EQ(wms_get_service_object_internal_v01(2, 18, 6), nullptr);
    uint32_t len = 0;
    ASSERT_EQ(qmi_idl_get_message_c_struct_len(wms, QMI_IDL_RESPONSE, 0x5A, &len), 0);
    EXPECT_EQ(len, sizeof(qmi_idl_generic_resp));
    auto g = std::make_unique<qmi_idl_generic_resp>();
    // The result TLV comes last here on purpose: decode must find it anywhere and take it out of
    // the kept bytes, and encode then writes it first.
    bytes t = hex("10010003" "110300010203" + tl(2, "01000200"));
    ASSERT_EQ(qmi_idl_message_decode(wms, QMI_IDL_RESPONSE, 0x5A, t.data(), static_cast<uint32_t>(t.size()), g.get(),
                                     len),
              0);
    EXPECT_EQ(g->resp.result, 1u);
    EXPECT_EQ(g->resp.error, 2u);
    EXPECT_EQ(bytes(g->tlv, g->tlv + g->tlv_len), hex("10010003110300010203"));
    // The extra 7 bytes hold the result TLV, three of header and four of value, on top of the
    // largest set of kept TLVs.
    bytes out(QMI_IDL_GENERIC_TLV_MAX + 7);
    uint32_t n = 0;
    ASSERT_EQ(qmi_idl_message_encode(wms, QMI_IDL_RESPONSE, 0x5A, g.get(), len, out.data(),
                                     static_cast<uint32_t>(out.size()), &n),
              0);
    EXPECT_EQ(bytes(out.begin(), out.begin() + n), hex(tl(2, "01000200") + "10010003110300010203"));
    // A request without a structure is a message without TLVs.
    ASSERT_EQ(qmi_idl_message_encode(wms, QMI_IDL_REQUEST, 0x5A, nullptr, 0, out.data(), 10, &n), 0);
    EXPECT_EQ(n, 0u);
}

TEST(QmiUtil, TlvHelpersCheckBounds)
{
    unsigned char buf[8];
    unsigned char* p = buf;
    int left = sizeof buf;
    // Three bytes of header and three of value make 6, which leaves 2 of the 8.
    EXPECT_EQ(qmi_util_write_std_tlv(&p, &left, 1, 3, "abc"), 6);
    EXPECT_EQ(left, 2);
    EXPECT_LT(qmi_util_write_std_tlv(&p, &left, 2, 0, nullptr), 0); // no room for a header
    // A refused write leaves the cursor where the last good one put it.
    EXPECT_EQ(p, buf + 6);

    unsigned char in[] = {0x01, 0x02, 0x00, 0xaa, 0xbb, 0x10, 0x05, 0x00, 0xcc};
    p = in;
    left = sizeof in;
    unsigned long type = 0, len = 0;
    unsigned char* v = nullptr;
    // Returns the bytes consumed, 3 of header and 2 of value. The value pointer points into the
    // input itself, so it is valid only as long as that buffer.
    EXPECT_EQ(qmi_util_read_std_tlv(&p, &left, &type, &len, &v), 5);
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(v, in + 3);
    EXPECT_LT(qmi_util_read_std_tlv(&p, &left, &type, &len, &v), 0); // says 5, holds 1
    // A failed read moves neither the cursor nor the remaining count, so the 4 unread bytes are
    // still there for the caller.
    EXPECT_EQ(p, in + 5);
    EXPECT_EQ(left, 4);
}

TEST(QmiLinux, ConnectionIdsOfThePorts)
{
    // 0 is a valid id, so callers must test for -1 to detect an unknown name. Names can share an
    // id, as the sdio and usb ports do with 21, so an id does not lead back to one name.
    EXPECT_EQ(qmi_linux_get_conn_id_by_name("rmnet0"), 0);
    EXPECT_EQ(qmi_linux_get_conn_id_by_name("rmnet_sdio0"), 21);
    EXPECT_EQ(qmi_linux_get_conn_id_by_name("rmnet_usb0"), 21);
    EXPECT_EQ(qmi_linux_get_conn_id_by_name("rmnet_smux0"), 40);
    EXPECT_EQ(qmi_linux_get_conn_id_by_name("rmnet1"), -1);
    EXPECT_EQ(qmi_linux_get_conn_id_by_name(nullptr), -1);
}

} // namespace
