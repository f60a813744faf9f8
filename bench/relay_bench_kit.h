// What the relay benches share: a QMUX client's socket and frames, and the
// count of a /proc directory's entries (threads, descriptors).
#pragma once

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace relay_bench {

using bytes = std::vector<uint8_t>;

inline int entries(const char* dir)
{
    DIR* d = opendir(dir);
    int n = 0;
    while (d && readdir(d))
        ++n;
    if (d)
        closedir(d);
    return n;
}

// A stream socket to `server`, bound to `me` first unless it is empty; -1
// on failure.
inline int connect_to(const std::string& server, const std::string& me)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{}, s{};
    a.sun_family = s.sun_family = AF_UNIX;
    memcpy(s.sun_path, server.c_str(), std::min(server.size(), sizeof s.sun_path - 1));
    if (!me.empty()) {
        memcpy(a.sun_path, me.c_str(), std::min(me.size(), sizeof a.sun_path - 1));
        unlink(me.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&s), sizeof s) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool recv_all(int fd, uint8_t* p, size_t n, int timeout_ms = 5000)
{
    while (n) {
        pollfd q{fd, POLLIN, 0};
        if (poll(&q, 1, timeout_ms) <= 0)
            return false;
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// One whole QMUX frame; empty on time-out or a length that frames nothing.
inline bytes read_frame(int fd, int timeout_ms = 5000)
{
    bytes h(6);
    if (!recv_all(fd, h.data(), 6, timeout_ms))
        return {};
    size_t total = static_cast<size_t>(h[1] | h[2] << 8);
    if (total < 5)
        return {};
    h.resize(6 + total - 5);
    if (!recv_all(fd, h.data() + 6, total - 5, timeout_ms))
        return {};
    return h;
}

inline bool send_frame(int fd, const bytes& f)
{
    return send(fd, f.data(), f.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(f.size());
}

} // namespace relay_bench
