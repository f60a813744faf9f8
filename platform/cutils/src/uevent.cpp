#include "cutils/uevent.h"

#include "os/os.h"

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

int uevent_open_socket(int buf_sz, bool passcred)
{
    int s = os_socket(PF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (s < 0)
        return -1;
    // Without the privilege to force the size, ask for it the ordinary way.
    if (os_setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &buf_sz, sizeof buf_sz) != 0)
        os_setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buf_sz, sizeof buf_sz);
    int on = passcred ? 1 : 0;
    os_setsockopt(s, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);

    struct sockaddr_nl addr = {};
    addr.nl_family = AF_NETLINK;
    addr.nl_pid = 0; // the kernel assigns the port
    addr.nl_groups = 0xffffffff;
    if (os_bind(s, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) < 0) {
        os_close(s);
        return -1;
    }
    return s;
}

ssize_t uevent_kernel_multicast_recv(int socket, void* buffer, size_t length)
{
    struct iovec iov = {buffer, length};
    struct sockaddr_nl addr = {};
    char control[CMSG_SPACE(sizeof(struct ucred))];
    struct msghdr hdr = {};
    hdr.msg_name = &addr;
    hdr.msg_namelen = sizeof addr;
    hdr.msg_iov = &iov;
    hdr.msg_iovlen = 1;
    hdr.msg_control = control;
    hdr.msg_controllen = sizeof control;

    ssize_t n = os_recvmsg(socket, &hdr, 0);
    if (n <= 0)
        return n;

    // Only the kernel may speak here: netlink port 0 and the credentials of
    // uid 0. Anyone else's datagram could forge device events.
    bool kernel_port = hdr.msg_namelen >= sizeof addr && addr.nl_family == AF_NETLINK && addr.nl_pid == 0;
    struct cmsghdr* c = CMSG_FIRSTHDR(&hdr);
    bool root_cred = false;
    if (c && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
        c->cmsg_len >= CMSG_LEN(sizeof(struct ucred))) {
        struct ucred cred;
        memcpy(&cred, CMSG_DATA(c), sizeof cred);
        root_cred = cred.uid == 0;
    }
    if (!kernel_port || !root_cred) {
        memset(buffer, 0, length);
        errno = EIO;
        return -1;
    }
    return n;
}
