// Outside bytes as a QMUX stream: frames are read until the stream ends or
// cannot go on; every frame read holds what its header says, and its
// service or CTL header reads within the payload.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qmi/qmi_qmux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int sv[2];
    if (size > 65536 || socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    int buf = 1 << 20;
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    if (size && !qmux_send_all(sv[1], data, size)) {
        close(sv[0]);
        close(sv[1]);
        return 0;
    }
    close(sv[1]);
    qmux_hdr h;
    std::vector<uint8_t> pl;
    while (qmux_recv_frame(sv[0], &h, &pl) == 1) {
        if (h.if_type != QMUX_IF_TYPE || pl.size() + 5 != h.length || pl.size() > QMUX_MAX_PAYLOAD)
            __builtin_trap();
        qmi_srvc_hdr sh;
        qmi_ctl_hdr ch;
        if (qmi_srvc_hdr_read(pl.data(), pl.size(), &sh) != (pl.size() >= QMI_SRVC_STD_MSG_HDR_SIZE))
            __builtin_trap();
        if (qmi_ctl_hdr_read(pl.data(), pl.size(), &ch) != (pl.size() >= QMI_CTL_HDR_SIZE))
            __builtin_trap();
        std::vector<uint8_t> again = qmux_frame(h.flags, h.service, h.client_id, pl.data(), pl.size());
        qmux_hdr h2;
        if (!qmux_hdr_read(again.data(), again.size(), &h2) || h2.length != h.length)
            __builtin_trap();
    }
    close(sv[0]);
    return 0;
}
