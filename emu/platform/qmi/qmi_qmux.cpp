// The QMUX codec.
#include "qmi/qmi_qmux.h"

#include <cerrno>
#include <cstring>

#include "os/os.h"

namespace {

// Stores the low byte first, so 0x1234 becomes 34 12. Writing single bytes keeps this independent
// of host byte order and alignment; the header fields start at odd offsets such as p + 1.
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Exactly n bytes: 1, 0 when the peer closed first, -1 on an error.
int recv_exact(int fd, uint8_t* p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = os_recv(fd, p + got, n - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        // A close partway through the n bytes also gives 0, so after 0 or -1 the buffer may be
        // partly filled and must not be used.
        if (r == 0)
            return 0;
        got += static_cast<size_t>(r);
    }
    return 1;
}

} // namespace

bool qmux_hdr_read(const uint8_t* p, size_t n, qmux_hdr* h)
{
    if (n < QMUX_HDR_SIZE)
        return false;
    h->if_type = p[0];
    h->length = qmi_get16(p + 1);
    h->flags = p[3];
    h->service = p[4];
    h->client_id = p[5];
    return true;
}

void qmux_hdr_write(uint8_t* p, const qmux_hdr& h)
{
    p[0] = h.if_type;
    put16(p + 1, h.length);
    p[3] = h.flags;
    p[4] = h.service;
    p[5] = h.client_id;
}

bool qmi_srvc_hdr_read(const uint8_t* p, size_t n, qmi_srvc_hdr* h)
{
    if (n < QMI_SRVC_STD_MSG_HDR_SIZE)
        return false;
    h->type = p[0];
    h->txn_id = qmi_get16(p + 1);
    h->msg_id = qmi_get16(p + 3);
    h->tlv_len = qmi_get16(p + 5);
    return true;
}

void qmi_srvc_hdr_write(uint8_t* p, const qmi_srvc_hdr& h)
{
    p[0] = h.type;
    put16(p + 1, h.txn_id);
    put16(p + 3, h.msg_id);
    put16(p + 5, h.tlv_len);
}

// The CTL header has a one-byte transaction id where the service header has two, so msg_id and
// tlv_len sit one byte earlier here. As in the other readers, a short buffer leaves h untouched.
bool qmi_ctl_hdr_read(const uint8_t* p, size_t n, qmi_ctl_hdr* h)
{
    if (n < QMI_CTL_HDR_SIZE)
        return false;
    h->type = p[0];
    h->txn_id = p[1];
    h->msg_id = qmi_get16(p + 2);
    h->tlv_len = qmi_get16(p + 4);
    return true;
}

void qmi_ctl_hdr_write(uint8_t* p, const qmi_ctl_hdr& h)
{
    p[0] = h.type;
    p[1] = h.txn_id;
    put16(p + 2, h.msg_id);
    put16(p + 4, h.tlv_len);
}

std::vector<uint8_t> qmux_frame(uint8_t flags, uint8_t service, uint8_t client_id, const uint8_t* payload, size_t n)
{
    std::vector<uint8_t> f(QMUX_HDR_SIZE + n);
    qmux_hdr h;
    // The length field counts itself and the three bytes after it but not if_type, hence 5 and not
    // the full header size: a 7-byte payload gives 12. n must stay at or below 65530 to fit the 16
    // bits.
    h.length = static_cast<uint16_t>(n + 5);
    h.flags = flags;
    h.service = service;
    h.client_id = client_id;
    qmux_hdr_write(f.data(), h);
    // An empty payload may come with a null pointer, which memcpy does not allow even for zero
    // bytes.
    if (n)
        std::memcpy(f.data() + QMUX_HDR_SIZE, payload, n);
    return f;
}

std::vector<uint8_t> qmi_srvc_msg(uint8_t type, uint16_t txn_id, uint16_t msg_id, const uint8_t* tlv, size_t n)
{
    std::vector<uint8_t> m(QMI_SRVC_STD_MSG_HDR_SIZE + n);
    qmi_srvc_hdr_write(m.data(), {type, txn_id, msg_id, static_cast<uint16_t>(n)});
    if (n)
        std::memcpy(m.data() + QMI_SRVC_STD_MSG_HDR_SIZE, tlv, n);
    return m;
}

std::vector<uint8_t> qmi_ctl_msg(uint8_t type, uint8_t txn_id, uint16_t msg_id, const uint8_t* tlv, size_t n)
{
    std::vector<uint8_t> m(QMI_CTL_HDR_SIZE + n);
    qmi_ctl_hdr_write(m.data(), {type, txn_id, msg_id, static_cast<uint16_t>(n)});
    if (n)
        std::memcpy(m.data() + QMI_CTL_HDR_SIZE, tlv, n);
    return m;
}

// Returns 1 for a whole frame, 0 when the peer closed, -1 on an error or a bad header. Only after
// 1 do h and payload describe a frame, since both are written before the last read can fail.
int qmux_recv_frame(int fd, qmux_hdr* h, std::vector<uint8_t>* payload)
{
    uint8_t hb[QMUX_HDR_SIZE];
    int r = recv_exact(fd, hb, sizeof hb);
    if (r <= 0)
        return r;
    qmux_hdr_read(hb, sizeof hb, h);
    // The lower bound must be tested before the subtraction, which is unsigned and would wrap for
    // a length under 5. The upper bound limits what the resize below allocates on the peer's word.
    if (h->if_type != QMUX_IF_TYPE || h->length < 5 || h->length - 5u > QMUX_MAX_PAYLOAD)
        return -1;
    payload->resize(h->length - 5u);
    if (payload->empty())
        return 1;
    r = recv_exact(fd, payload->data(), payload->size());
    return r;
}

bool qmux_send_all(int fd, const uint8_t* p, size_t n)
{
    size_t off = 0;
    while (off < n) {
        // With MSG_NOSIGNAL a peer that has gone shows up as an error return; without it SIGPIPE
        // could end the process.
        ssize_t r = os_send(fd, p + off, n - off, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        // A send may take only part of the data, so the loop goes on from off. After a failure
        // some bytes may already be out, leaving the peer in the middle of a frame.
        off += static_cast<size_t>(r);
    }
    return true;
}

const uint8_t* qmi_tlv_find(const uint8_t* tlv, size_t n, uint8_t type, size_t* len)
{
    size_t at = 0;
    while (at + 3 <= n) {
        size_t l = qmi_get16(tlv + at + 1);
        // A value running past the end stops the search, because the start of the next TLV can no
        // longer be known.
        if (at + 3 + l > n)
            return nullptr;
        // The first match wins, and the result points into the caller's buffer. Looking for 0x10
        // in 01 02 00 AA BB 10 01 00 CC skips 5 bytes, then returns the address of CC with a
        // length of 1.
        if (tlv[at] == type) {
            *len = l;
            return tlv + at + 3;
        }
        at += 3 + l;
    }
    return nullptr;
}

std::vector<uint8_t> qmi_tlv(uint8_t type, const void* v, size_t n)
{
    std::vector<uint8_t> b(3 + n);
    b[0] = type;
    b[1] = static_cast<uint8_t>(n);
    b[2] = static_cast<uint8_t>(n >> 8);
    if (n)
        std::memcpy(b.data() + 3, v, n);
    return b;
}
