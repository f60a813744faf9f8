// The relay's QMUX client.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "station/station.h"

namespace station {

namespace {

using clk = std::chrono::steady_clock;
// Tells apart clients made by one process; the pid in the name tells apart processes.
std::atomic<int> next_name{0};

// Appends the low byte first: 0x0102 becomes 02 01.
void put16(qmux_client::bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

} // namespace

qmux_client::bytes qmux_client::tlv(uint8_t type, const bytes& value)
{
    // One type byte, a 16-bit length of the value alone, then the value. A one-byte value 05 under
    // type 01 gives 01 01 00 05.
    bytes b{type};
    put16(b, static_cast<uint16_t>(value.size()));
    b.insert(b.end(), value.begin(), value.end());
    return b;
}

std::string qmux_client::hex(const bytes& b)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

std::unique_ptr<qmux_client> qmux_client::connect(const std::string& root, bool tether, const std::string& phone_name,
                                                  std::string* p_why, milliseconds timeout)
{
    std::string why;
    if (!p_why)
        p_why = &why;
    std::unique_ptr<qmux_client> c(new qmux_client());
    // name_ is the path as the phone sees it; host_name_ puts the root in front and is the one
    // really bound.
    c->name_ = phone_name.empty() ? "/dev/socket/qmux_radio/client_" + std::to_string(getpid()) + "_" +
                                        std::to_string(next_name++)
                                  : phone_name;
    c->host_name_ = root + c->name_;
    std::string server = root + (tether ? "/dev/socket/qmux_radio/proxy_tether_connect_socket"
                                        : "/dev/socket/qmux_radio/proxy_qmux_connect_socket");
    // One deadline covers both the wait for the socket file and the connect retries.
    auto end = clk::now() + timeout;
    for (;;) {
        struct stat st;
        if (::stat(server.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            break;
        if (clk::now() >= end) {
            *p_why = "no relay socket " + server;
            return nullptr;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Both paths must be shorter than sun_path: the copies below leave out the terminating NUL and
    // rely on the zeroed structure to supply it.
    if (c->host_name_.size() >= sizeof a.sun_path || server.size() >= sizeof a.sun_path) {
        *p_why = "socket path too long";
        return nullptr;
    }
    // A file left at the client's path would make bind fail, so it is unlinked first.
    c->fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(c->host_name_.c_str());
    std::memcpy(a.sun_path, c->host_name_.c_str(), c->host_name_.size());
    // Binding before connecting gives the client a path that the server can read as its peer
    // address.
    if (::bind(c->fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        *p_why = "bind " + c->host_name_ + ": " + strerror(errno);
        return nullptr;
    }
    sockaddr_un s{};
    s.sun_family = AF_UNIX;
    std::memcpy(s.sun_path, server.c_str(), server.size());
    // The socket file appears at bind, a moment before the relay listens.
    while (::connect(c->fd_, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0) {
        // Only a refused connection is worth another try; other errors end the attempt at once.
        if (errno != ECONNREFUSED || clk::now() >= end) {
            *p_why = "connect " + server + ": " + strerror(errno);
            return nullptr;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    return c;
}

qmux_client::~qmux_client()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Closing a bound Unix socket leaves its file behind, so it is removed here.
    if (!host_name_.empty())
        ::unlink(host_name_.c_str());
}

bool qmux_client::send(const bytes& raw)
{
    size_t off = 0;
    // A stream socket may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into a
    // false return instead of SIGPIPE.
    while (off < raw.size()) {
        ssize_t r = ::send(fd_, raw.data() + off, raw.size() - off, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        off += static_cast<size_t>(r);
    }
    return true;
}

bool qmux_client::send_frame(uint8_t flags, uint8_t service, uint8_t client_id, const bytes& payload)
{
    bytes f{1};
    // The length leaves out the leading 1 but counts its own two bytes, flags, service and client
    // id, hence the 5. A payload of 10 bytes gives length 15 and a frame of 16 bytes.
    put16(f, static_cast<uint16_t>(payload.size() + 5));
    f.push_back(flags);
    f.push_back(service);
    f.push_back(client_id);
    f.insert(f.end(), payload.begin(), payload.end());
    return send(f);
}

bool qmux_client::ctl(uint8_t txn, uint16_t msg_id, const bytes& tlvs)
{
    // The transaction id is one byte here, which makes a 6-byte header; req writes two bytes for
    // it and so has 7.
    bytes m{0, txn};
    put16(m, msg_id);
    put16(m, static_cast<uint16_t>(tlvs.size()));
    m.insert(m.end(), tlvs.begin(), tlvs.end());
    return send_frame(0, 0, 0, m);
}

bool qmux_client::req(uint8_t service, uint8_t client_id, uint16_t txn, uint16_t msg_id, const bytes& tlvs)
{
    bytes m{0};
    put16(m, txn);
    put16(m, msg_id);
    put16(m, static_cast<uint16_t>(tlvs.size()));
    m.insert(m.end(), tlvs.begin(), tlvs.end());
    return send_frame(0, service, client_id, m);
}

qmux_client::bytes qmux_client::read_frame(milliseconds timeout)
{
    auto end = clk::now() + timeout;
    for (;;) {
        // Three bytes are needed to know the length. 01 17 00 means 0x17 = 23 bytes after the
        // first, so total is 24. Bytes beyond the frame stay in buf_ for the next call.
        if (buf_.size() >= 3) {
            size_t total = 1 + static_cast<size_t>(buf_[1] | buf_[2] << 8);
            if (buf_.size() >= total) {
                bytes f(buf_.begin(), buf_.begin() + static_cast<long>(total));
                buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(total));
                return f;
            }
        }
        auto left = std::chrono::duration_cast<milliseconds>(end - clk::now()).count();
        if (left <= 0)
            return {};
        pollfd p{fd_, POLLIN, 0};
        // A time-out or an interrupted poll goes round again, where the deadline decides.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        uint8_t b[4096];
        ssize_t r = ::recv(fd_, b, sizeof b, 0);
        if (r <= 0)
            return {};
        buf_.insert(buf_.end(), b, b + r);
    }
}

bool qmux_client::closed_within(milliseconds time)
{
    auto end = clk::now() + time;
    for (;;) {
        auto left = std::chrono::duration_cast<milliseconds>(end - clk::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        // Bytes that arrive while waiting for the close are kept, so read_frame can still return
        // them.
        uint8_t b[4096];
        ssize_t r = ::recv(fd_, b, sizeof b, 0);
        if (r <= 0)
            return true;
        buf_.insert(buf_.end(), b, b + r);
    }
}

int qmux_client::get_client_id(uint8_t service, uint8_t txn)
{
    if (!ctl(txn, 0x22, tlv(0x01, {service})))
        return -1;
    bytes f = read_frame();
    // QMUX 6, CTL 6, result TLV 7, TLV 0x01 {service, id}.
    if (f.size() != 24 || f[6] != 1 || f[7] != txn || f[15] != 0 || f[16] != 0)
        return -1;
    // The last TLV starts at 6 + 6 + 7 = 19: type at 19, length at 20 and 21, service at 22, id at
    // 23. Ids are 0 to 255, so -1 is free to mean failure.
    return f[23];
}

} // namespace station
