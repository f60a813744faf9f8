// The QMUX framing, one codec for every side (the client library, the modem
// models, the relay's own sockets). Little-endian, no gaps:
//
//   QMUX header (6): interface 1, u16 length (bytes after the interface
//                    byte: 5 + message), flags, service, client id
//   service message: type (0 request, 2 response, 4 indication), u16
//                    transaction id, u16 message id, u16 TLV length, TLVs
//   CTL message:     type (0 request, 1 response, 2 indication), u8
//                    transaction id, u16 message id, u16 TLV length, TLVs
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr size_t QMUX_HDR_SIZE = 6;
constexpr size_t QMI_SRVC_STD_TXN_HDR_SIZE = 3;
constexpr size_t QMI_SRVC_STD_MSG_HDR_SIZE = 7; // transaction and message headers
constexpr size_t QMI_CTL_HDR_SIZE = 6;
// The payload of one frame is at most this long.
constexpr size_t QMUX_MAX_PAYLOAD = 5120;

constexpr uint8_t QMUX_IF_TYPE = 1;
constexpr uint8_t QMUX_FLAG_CTL_RESP = 0x01;
constexpr uint8_t QMUX_FLAG_SERVICE = 0x80;

enum : uint8_t { QMI_SRVC_REQUEST = 0, QMI_SRVC_RESPONSE = 2, QMI_SRVC_INDICATION = 4 };
enum : uint8_t { QMI_CTL_REQUEST = 0, QMI_CTL_RESPONSE = 1, QMI_CTL_INDICATION = 2 };

struct qmux_hdr {
    uint8_t if_type = QMUX_IF_TYPE;
    uint16_t length = 0;
    uint8_t flags = 0;
    uint8_t service = 0;
    uint8_t client_id = 0;
};

struct qmi_srvc_hdr {
    uint8_t type = 0;
    uint16_t txn_id = 0;
    uint16_t msg_id = 0;
    uint16_t tlv_len = 0;
};

struct qmi_ctl_hdr {
    uint8_t type = 0;
    uint8_t txn_id = 0;
    uint16_t msg_id = 0;
    uint16_t tlv_len = 0;
};

// Each read returns false when fewer bytes are there than the header needs.
bool qmux_hdr_read(const uint8_t* p, size_t n, qmux_hdr* h);
void qmux_hdr_write(uint8_t* p, const qmux_hdr& h);
bool qmi_srvc_hdr_read(const uint8_t* p, size_t n, qmi_srvc_hdr* h);
void qmi_srvc_hdr_write(uint8_t* p, const qmi_srvc_hdr& h);
bool qmi_ctl_hdr_read(const uint8_t* p, size_t n, qmi_ctl_hdr* h);
void qmi_ctl_hdr_write(uint8_t* p, const qmi_ctl_hdr& h);

// A whole frame: the QMUX header (length from the payload) and the payload.
std::vector<uint8_t> qmux_frame(uint8_t flags, uint8_t service, uint8_t client_id, const uint8_t* payload,
                                size_t n);
// A service message or a CTL message with its TLV bytes.
std::vector<uint8_t> qmi_srvc_msg(uint8_t type, uint16_t txn_id, uint16_t msg_id, const uint8_t* tlv, size_t n);
std::vector<uint8_t> qmi_ctl_msg(uint8_t type, uint8_t txn_id, uint16_t msg_id, const uint8_t* tlv, size_t n);

// A little-endian u16 of a message.
inline uint16_t qmi_get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The value of TLV `type` in a run of `n` TLV bytes and its length, or
// nullptr (also when the run ends inside a TLV before it).
const uint8_t* qmi_tlv_find(const uint8_t* tlv, size_t n, uint8_t type, size_t* len);

// One TLV: type, u16 length, the n value bytes.
std::vector<uint8_t> qmi_tlv(uint8_t type, const void* v, size_t n);

// Reads one frame from a stream socket through the seam: 1 with the header
// and payload, 0 when the peer closed, -1 on an error or a frame that
// cannot be one (bad interface byte, length below 5 or past the limit); the
// stream is not usable after -1.
int qmux_recv_frame(int fd, qmux_hdr* h, std::vector<uint8_t>* payload);
// Sends a whole buffer through the seam without raising SIGPIPE; false when
// it could not.
bool qmux_send_all(int fd, const uint8_t* p, size_t n);
