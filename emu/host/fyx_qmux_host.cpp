// fyx_qmux: a person's QMUX client of the relay on an emulated phone.
//
//   fyx_qmux --root R [--tether]
//
// Reads lines from stdin: raw frames in hex ("01 0f00 ..." or "010f00..."),
// "ctl ID [T:HEX...]" (a CTL request) or "req SVC CID ID [T:HEX...]" (a
// service request); transaction ids count up by themselves. Prints each
// frame received in hex, then decoded: the headers, and the members where
// the IDL knows the message.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "emu/emu_arg.h"
#include "qmi/qmi_idl_lib.h"
#include "qmi/qmi_qmux.h"

namespace {

using bytes = std::vector<uint8_t>;

// Status 2 marks a wrong command line, apart from the 1 that main returns when the socket cannot
// be set up or reached.
[[noreturn]] void usage()
{
    fprintf(stderr, "usage: fyx_qmux --root DIR [--tether]\n");
    exit(2);
}

// Two lower-case digits a byte with no gaps, a form that frame_of takes back as a raw line.
std::string hex(const uint8_t* p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// The IDL tables of a service number; 28 and 30 share one, as do 29 and 31. A null result is not
// an error: members() then returns "" and the frame is still printed with its headers and TLVs.
qmi_idl_service_object_type object_of(int svc)
{
    switch (svc) {
    case 2: return dms_get_service_object_internal_v01(1, 35, 6);
    case 3: return nas_get_service_object_internal_v01(1, 105, 6);
    case 5: return wms_get_service_object_internal_v01(1, 18, 6);
    case 9: return voice_get_service_object_internal_v02(2, 37, 6);
    case 12: return pbm_get_service_object_internal_v01(1, 14, 5);
    case 17: return sar_get_service_object_internal_v01(1, 3, 6);
    case 28: case 30: return ims_qmi_get_service_object_internal_v01(1, 1, 2);
    case 29: case 31: return imsp_get_service_object_internal_v01(1, 1, 5);
    default: return nullptr;
    }
}

// Reads n bytes as a little-endian number, starting from the last byte: 34 12 gives 0x1234. n must
// be at most 8, or the first-read bytes are shifted out.
uint64_t le(const uint8_t* p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = n; i-- > 0;)
        v = v << 8 | p[i];
    return v;
}

// Sizes that an integer can have print as one number, so 34 12 becomes 0x1234. Other sizes, such
// as a 3-byte value, print as plain hex in memory order.
std::string value_text(const uint8_t* p, size_t n)
{
    if (n == 1 || n == 2 || n == 4 || n == 8) {
        char b[24];
        snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(le(p, n)));
        return b;
    }
    return hex(p, n);
}

// The members of a message the IDL describes; "" when it does not.
std::string members(int svc, uint8_t type, uint16_t msg_id, const uint8_t* tlv, size_t n)
{
    qmi_idl_service_object_type obj = object_of(svc);
    if (!obj)
        return "";
    // A type that is neither response nor indication is looked up as a request.
    auto t = type == QMI_SRVC_RESPONSE ? QMI_IDL_RESPONSE : type == QMI_SRVC_INDICATION ? QMI_IDL_INDICATION
                                                                                         : QMI_IDL_REQUEST;
    const qmi_idl_message* m = qmi_idl_find_message(obj, t, msg_id);
    // Only an entry inside this object's own message table is used.
    if (!m || m < obj->messages || m >= obj->messages + obj->n_messages)
        return "";
    // The decoder fills a C struct of the message's own size. The member table then gives byte
    // offsets into this buffer, so the loop below needs no knowledge of the struct's type.
    bytes c(m->c_struct_len);
    if (qmi_idl_message_decode(obj, t, msg_id, tlv, static_cast<uint32_t>(n), c.data(), m->c_struct_len) != 0)
        return " (does not decode)";
    std::string s;
    for (uint32_t i = 0; i < m->n_members; ++i) {
        const qmi_idl_member& e = m->members[i];
        // An optional member has a flag byte in the struct; zero there means its TLV was not in
        // the message, and its value would be meaningless.
        if (e.kind == QMI_IDL_MEMBER_OPAQUE || (e.valid_ofs != QMI_IDL_NO_VALID && !c[e.valid_ofs]))
            continue;
        s += std::string(" ") + (e.name ? e.name : "?") + "=";
        // A result is two 4-byte words, the result and then the error, printed as "0/0" on
        // success.
        if (e.kind == QMI_IDL_MEMBER_RESULT) {
            s += std::to_string(le(&c[e.value_ofs], 4)) + "/" + std::to_string(le(&c[e.value_ofs + 4], 4));
            continue;
        }
        if (e.value_size)
            s += value_text(&c[e.value_ofs], e.value_size);
        // A member may have a plain value, an array or both; the array's text follows the value in
        // brackets.
        if (e.capacity) {
            uint32_t count = static_cast<uint32_t>(le(&c[e.count_ofs], 4));
            s += e.value_size ? "[" : "[";
            // The capacity bounds the loop as well as the count, so a large count cannot lead past
            // the array in the struct.
            for (uint32_t k = 0; k < count && k < e.capacity; ++k)
                s += (k ? "," : "") + value_text(&c[e.array_ofs + k * e.elem_size], e.elem_size);
            s += "]";
        }
    }
    return s;
}

// Walks type (1 byte), length (2 bytes) and value: 01 02 00 34 12 gives " 01:3412". It needs no
// IDL, so it also shows messages that members() does not know.
std::string tlv_list(const uint8_t* p, size_t n)
{
    std::string s;
    size_t at = 0;
    while (at + 3 <= n) {
        size_t l = qmi_get16(p + at + 1);
        // A length that runs past the end stops the walk; the TLVs before it are kept.
        if (at + 3 + l > n)
            break;
        char b[8];
        snprintf(b, sizeof b, " %02x:", p[at]);
        s += b + hex(p + at + 3, l);
        at += 3 + l;
    }
    return s;
}

void print_frame(const bytes& f)
{
    // The raw bytes go out first, so a frame whose headers cannot be read is still seen.
    printf("< %s\n", hex(f.data(), f.size()).c_str());
    qmux_hdr h;
    if (!qmux_hdr_read(f.data(), f.size(), &h))
        return;
    const uint8_t* p = f.data() + QMUX_HDR_SIZE;
    size_t n = f.size() - QMUX_HDR_SIZE;
    static const char* const types[] = {"request", "response", "indication"};
    // Service 0 is the control service, which has a header of its own and is not looked up in the
    // IDL.
    if (h.service == 0) {
        qmi_ctl_hdr c;
        if (!qmi_ctl_hdr_read(p, n, &c))
            return;
        printf("  CTL %s txn %u msg 0x%02x flags 0x%02x client %u:%s\n", c.type <= 2 ? types[c.type] : "?", c.txn_id,
               c.msg_id, h.flags, h.client_id, tlv_list(p + QMI_CTL_HDR_SIZE, n - QMI_CTL_HDR_SIZE).c_str());
        return;
    }
    qmi_srvc_hdr s;
    if (!qmi_srvc_hdr_read(p, n, &s))
        return;
    const uint8_t* t = p + QMI_SRVC_STD_MSG_HDR_SIZE;
    // The TLV length comes from the frame itself, so it is capped at the bytes that really follow
    // the header.
    size_t tn = std::min<size_t>(s.tlv_len, n - QMI_SRVC_STD_MSG_HDR_SIZE);
    printf("  service %u client %u %s txn %u msg 0x%04x:%s\n", h.service, h.client_id,
           s.type % 2 == 0 && s.type <= 4 ? types[s.type / 2] : "?", s.txn_id, s.msg_id, tlv_list(t, tn).c_str());
    // Service message types are 0, 2 and 4, hence the halving for the name above: 4 / 2 picks
    // "indication". CTL types index the names directly.
    std::string m = members(h.service, s.type, s.msg_id, t, tn);
    if (!m.empty())
        printf("   %s\n", m.c_str());
}

// "T:HEX" words: TLVs.
bytes tlv_words(emu_args& a)
{
    bytes out;
    while (!a.done()) {
        std::string w = a.word("T:HEX");
        size_t colon = w.find(':');
        if (colon == std::string::npos)
            emu_args::fail("not T:HEX: " + w);
        // Type and value become separate words so that the argument parser checks the hex of both.
        // "10:" has no second word and gives a TLV of length 0.
        std::vector<std::string> parts{w.substr(0, colon)};
        if (colon + 1 < w.size())
            parts.push_back(w.substr(colon + 1));
        emu_args sub(parts);
        bytes type = sub.hex();
        if (type.size() != 1)
            emu_args::fail("TLV type is one byte: " + w);
        bytes v = sub.done() ? bytes{} : sub.hex();
        bytes t = qmi_tlv(type[0], v.data(), v.size());
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

// The frame a line asks for.
bytes frame_of(const std::string& line, uint16_t* txn)
{
    std::vector<std::string> w;
    std::istringstream in(line);
    for (std::string x; in >> x;)
        w.push_back(x);
    // A blank line gives an empty frame, which main does not send.
    if (w.empty())
        return {};
    emu_args a(w);
    if (w[0] == "ctl") {
        a.word();
        uint16_t id = static_cast<uint16_t>(a.num(0, 0xffff, "ID"));
        // The TLVs are parsed before the transaction id is advanced, so a rejected line uses up no
        // id.
        bytes t = tlv_words(a);
        // CTL ids are one byte, cut from the 16-bit counter that service requests share. Id 0 is
        // skipped: when the counter reaches 256 the low byte is 0, so it advances again to 257 and
        // sends 1.
        uint8_t tx = static_cast<uint8_t>(++*txn);
        bytes m = qmi_ctl_msg(QMI_CTL_REQUEST, tx ? tx : static_cast<uint8_t>(++*txn), id, t.data(), t.size());
        return qmux_frame(0, 0, 0, m.data(), m.size());
    }
    if (w[0] == "req") {
        a.word();
        uint8_t svc = a.byte("SVC");
        uint8_t cid = a.byte("CID");
        uint16_t id = static_cast<uint16_t>(a.num(0, 0xffff, "ID"));
        bytes t = tlv_words(a);
        bytes m = qmi_srvc_msg(QMI_SRVC_REQUEST, ++*txn, id, t.data(), t.size());
        return qmux_frame(0, svc, cid, m.data(), m.size());
    }
    // Any other line is a raw frame. Its words are joined, so spaces may fall anywhere, and the
    // bytes are sent as typed, with no header or transaction id added.
    std::string all;
    for (const auto& x : w)
        all += x;
    std::vector<std::string> one{all};
    emu_args h(one);
    return h.hex();
}

} // namespace

int main(int argc, char** argv)
{
    std::string root;
    bool tether = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--root") == 0 && i + 1 < argc)
            root = argv[++i];
        else if (strcmp(argv[i], "--tether") == 0)
            tether = true;
        else
            usage();
    }
    if (root.empty())
        usage();
    // The process id in the name keeps clients that run at the same time apart.
    std::string me = root + "/dev/socket/qmux_radio/fyx_qmux_" + std::to_string(getpid());
    std::string server = root + "/dev/socket/qmux_radio/" +
                         (tether ? "proxy_tether_connect_socket" : "proxy_qmux_connect_socket");
    sockaddr_un a{}, s{};
    // Equality is refused too, which leaves a zero byte after the path in the zeroed address.
    if (me.size() >= sizeof a.sun_path || server.size() >= sizeof s.sun_path) {
        fprintf(stderr, "fyx_qmux: socket path too long\n");
        return 1;
    }
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    a.sun_family = s.sun_family = AF_UNIX;
    memcpy(a.sun_path, me.c_str(), me.size());
    memcpy(s.sun_path, server.c_str(), server.size());
    // A socket file left by an earlier process with the same id would make bind fail.
    unlink(me.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0) {
        fprintf(stderr, "fyx_qmux: %s: %s\n", server.c_str(), strerror(errno));
        unlink(me.c_str());
        return 1;
    }
    fprintf(stderr, "fyx_qmux: connected to %s\n", server.c_str());
    uint16_t txn = 0;
    bytes in;
    std::string pending;
    // Prints the whole frames received; false when the relay closed.
    auto receive = [&] {
        uint8_t b[4096];
        ssize_t r = recv(fd, b, sizeof b, 0);
        if (r <= 0)
            return false;
        in.insert(in.end(), b, b + r);
        // The stream may split or join frames, so bytes gather in `in` until one is whole. The
        // length at bytes 1 and 2 leaves out the leading marker byte: 01 0f 00 starts a frame of
        // 15 + 1 = 16 bytes.
        while (in.size() >= 3 && in.size() >= 1u + qmi_get16(in.data() + 1)) {
            size_t total = 1u + qmi_get16(in.data() + 1);
            print_frame(bytes(in.begin(), in.begin() + static_cast<long>(total)));
            in.erase(in.begin(), in.begin() + static_cast<long>(total));
        }
        fflush(stdout);
        return true;
    };
    // Cleared at the end of input or when a send fails; a relay that closes leaves the loop by the
    // break instead.
    bool open = true;
    while (open) {
        pollfd p[2] = {{0, POLLIN, 0}, {fd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            continue;
        if (p[1].revents && !receive()) {
            printf("closed\n");
            fflush(stdout);
            break;
        }
        if (!p[0].revents)
            continue;
        char b[4096];
        ssize_t r = read(0, b, sizeof b);
        if (r <= 0)
            open = false;
        else
            pending.append(b, static_cast<size_t>(r));
        // Takes each complete line and keeps an unfinished one for the next read. Once `open` is
        // false no more will come, so a last line without a newline is handled as it stands.
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos || (!open && !pending.empty());) {
            std::string line = nl == std::string::npos ? pending : pending.substr(0, nl);
            pending.erase(0, nl == std::string::npos ? pending.size() : nl + 1);
            // A line with bad arguments prints its error and the session goes on with the next
            // one.
            try {
                bytes f = frame_of(line, &txn);
                if (!f.empty()) {
                    if (!qmux_send_all(fd, f.data(), f.size()))
                        open = false;
                    printf("> %s\n", hex(f.data(), f.size()).c_str());
                }
            } catch (const emu_arg_error& e) {
                printf("error: %s\n", e.what());
            }
            fflush(stdout);
        }
    }
    // Input ended: the answers still on their way.
    for (pollfd p{fd, POLLIN, 0}; poll(&p, 1, 500) > 0 && receive();) {
    }
    close(fd);
    // Closing a bound socket does not remove its file.
    unlink(me.c_str());
    return 0;
}
