// The kernel's uevent source. A uevent socket is one end of a local
// datagram pair; the emu holds the other end and is the kernel that sends.
// Each datagram carries one leading byte that says who sent it, so a
// receive can report the sender as the kernel would.
#include "emu/core/emu_int.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>

namespace {

enum : char { FROM_KERNEL = 'k', FROM_USER = 'u' };

// Keyed in `socks` by the descriptor the caller holds; `kernel_end` is the other end of the pair,
// owned by this table and closed when the entry goes.
struct usock {
    int kernel_end = -1;
    bool passcred = false;
};

std::mutex mu;
std::map<int, usock> socks;
std::atomic<unsigned> seqnum{1};

} // namespace

int emu_uevent_socket(int type)
{
    // Of `type` only the two flag bits count: the pair is always datagram, so each uevent keeps
    // its boundaries. Both ends take the flags, and the kernel end is made close-on-exec in any
    // case.
    int sv[2];
    int extra = type & (SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (::socketpair(AF_UNIX, SOCK_DGRAM | extra, 0, sv) != 0)
        return -1;
    ::fcntl(sv[1], F_SETFD, FD_CLOEXEC);
    std::lock_guard<std::mutex> l(mu);
    socks[sv[0]] = usock{sv[1], false};
    return sv[0];
}

bool emu_uevent_fd(int fd)
{
    std::lock_guard<std::mutex> l(mu);
    return socks.count(fd) != 0;
}

int emu_uevent_setsockopt(int fd, int level, int opt, const void* val, socklen_t len)
{
    // Only recorded here and not set on the host socket, because emu_uevent_recvmsg builds the
    // credentials itself from the sender byte.
    if (level == SOL_SOCKET && opt == SO_PASSCRED) {
        if (!val || len < sizeof(int)) {
            errno = EINVAL;
            return -1;
        }
        std::lock_guard<std::mutex> l(mu);
        socks[fd].passcred = *static_cast<const int*>(val) != 0;
        return 0;
    }
    // Forcing the buffer size needs privileges the emulated kernel does not.
    if (level == SOL_SOCKET && opt == SO_RCVBUFFORCE)
        opt = SO_RCVBUF;
    return ::setsockopt(fd, level, opt, val, len);
}

ssize_t emu_uevent_recvmsg(int fd, struct msghdr* msg, int flags)
{
    bool passcred;
    {
        // The lock is dropped before the receive, which may block: emu_uevent_send needs the same
        // mutex to deliver the datagram that would end the wait.
        std::lock_guard<std::mutex> l(mu);
        passcred = socks[fd].passcred;
    }
    // The sender byte first, then the caller's buffers.
    std::vector<struct iovec> iov(msg->msg_iovlen + 1);
    char who = 0;
    iov[0] = {&who, 1};
    for (size_t i = 0; i < msg->msg_iovlen; ++i)
        iov[i + 1] = msg->msg_iov[i];
    // Name and control stay out of the host call; both are filled in below once the sender is
    // known. A failed receive leaves the caller's `msg` untouched.
    struct msghdr m = {};
    m.msg_iov = iov.data();
    m.msg_iovlen = iov.size();
    ssize_t n = ::recvmsg(fd, &m, flags);
    if (n < 0)
        return -1;
    msg->msg_flags = m.msg_flags;
    bool kernel = who == FROM_KERNEL;
    if (msg->msg_name && msg->msg_namelen >= sizeof(sockaddr_nl)) {
        sockaddr_nl nl = {};
        nl.nl_family = AF_NETLINK;
        nl.nl_pid = kernel ? 0 : 4242;
        nl.nl_groups = kernel ? 1 : 0;
        memcpy(msg->msg_name, &nl, sizeof nl);
        msg->msg_namelen = sizeof nl;
    } else
        msg->msg_namelen = 0;
    size_t space = CMSG_SPACE(sizeof(struct ucred));
    // The space includes padding, the length does not: on a 64-bit build the 12-byte ucred gives a
    // `cmsg_len` of 28 in a space of 32.
    if (passcred && msg->msg_control && msg->msg_controllen >= space) {
        memset(msg->msg_control, 0, space);
        struct cmsghdr* c = CMSG_FIRSTHDR(msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_CREDENTIALS;
        c->cmsg_len = CMSG_LEN(sizeof(struct ucred));
        struct ucred cr = {};
        cr.pid = kernel ? 0 : 4242;
        cr.uid = kernel ? 0 : 1000;
        cr.gid = kernel ? 0 : 1000;
        memcpy(CMSG_DATA(c), &cr, sizeof cr);
        msg->msg_controllen = space;
    } else {
        // Credentials were asked for but the buffer is too small, so the loss is flagged as
        // truncated control data.
        if (passcred && msg->msg_control)
            msg->msg_flags |= MSG_CTRUNC;
        msg->msg_controllen = 0;
    }
    // The sender byte is not the caller's: a 31-byte datagram is reported as 30.
    return n > 0 ? n - 1 : 0;
}

int emu_uevent_getsockname(int fd, struct sockaddr* addr, socklen_t* len)
{
    (void)fd;
    if (!addr || !len || *len < sizeof(sockaddr_nl)) {
        errno = EINVAL;
        return -1;
    }
    sockaddr_nl nl = {};
    nl.nl_family = AF_NETLINK;
    nl.nl_pid = static_cast<unsigned>(getpid());
    nl.nl_groups = 0xffffffff;
    memcpy(addr, &nl, sizeof nl);
    *len = sizeof nl;
    return 0;
}

// Closes the kernel end only; `fd` itself is left to the caller. A descriptor that is not in the
// table is ignored.
void emu_uevent_close(int fd)
{
    std::lock_guard<std::mutex> l(mu);
    auto it = socks.find(fd);
    if (it == socks.end())
        return;
    ::close(it->second.kernel_end);
    socks.erase(it);
}

void emu_uevent_clear()
{
    std::lock_guard<std::mutex> l(mu);
    for (auto& s : socks)
        ::close(s.second.kernel_end);
    socks.clear();
}

void emu_uevent_send(const std::string& action_at_devpath, const std::vector<std::string>& fields,
                     bool from_kernel)
{
    // "add@/devices/x" splits into "add" and "/devices/x"; without an '@' the whole text is the
    // action and the path is empty.
    size_t at = action_at_devpath.find('@');
    std::string action = action_at_devpath.substr(0, at);
    std::string devpath = at == std::string::npos ? "" : action_at_devpath.substr(at + 1);
    std::string d(1, from_kernel ? FROM_KERNEL : FROM_USER);
    auto add = [&d](const std::string& f) {
        d += f;
        d += '\0';
    };
    add(action_at_devpath);
    add("ACTION=" + action);
    add("DEVPATH=" + devpath);
    auto starts = [](const std::string& f, const char* key) { return f.rfind(key, 0) == 0; };
    for (const auto& f : fields)
        if (starts(f, "SUBSYSTEM="))
            add(f);
    // The counter advances even when a SEQNUM= field from the caller replaces the number. ACTION=
    // and DEVPATH= among the fields are dropped, since both were derived from the first argument.
    std::string seq = "SEQNUM=" + std::to_string(seqnum++);
    for (const auto& f : fields) {
        if (starts(f, "SEQNUM="))
            seq = f;
        else if (!starts(f, "SUBSYSTEM=") && !starts(f, "ACTION=") && !starts(f, "DEVPATH="))
            add(f);
    }
    add(seq);
    std::lock_guard<std::mutex> l(mu);
    // Sent without blocking, as `mu` is held: a socket whose queue is full misses this uevent, and
    // the others still get it.
    for (auto& s : socks)
        (void)!::send(s.second.kernel_end, d.data(), d.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}
