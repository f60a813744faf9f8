/*
 * Receives kernel uevents from a socket and passes them to registered clients. uevent_init opens
 * the socket and hands it to the core's read-callback list; uevent_callback then drains it, and
 * each message is split into fields and offered to every client whose match string occurs in its
 * event line. Clients must register after uevent_init, which empties their list.
 */
#include "uevent/uevent.h"

#include <fcntl.h>

#include <cstring>

#include "core/core.h"
#include "cutils/uevent.h"
#include "os/os.h"

namespace {

slnk uevent_clients;
core_rcc uevent_rcc = {{nullptr}, -1, nullptr, 0, 0};

void dispatch(char* p_msg, int length)
{
    char* fields[UEVENT_FIELDS_MAX];
    int count = uevent_parse(p_msg, length, fields);
    for (slnk* p = uevent_clients.p_next; p != nullptr;) {
        auto* p_clnt = reinterpret_cast<uevent_client*>(p);
        // A callback may unregister itself.
        p = p->p_next;
        // strstr stops at the first zero, so the match covers the event line and not the fields
        // behind it.
        if (std::strstr(p_msg, p_clnt->match) != nullptr) p_clnt->cb(count, fields);
    }
}

}  // namespace

void uevent_init()
{
    if (uevent_rcc.fd != -1) {  // started again: drop the old socket first
        core_rm_rd_cb_client(&uevent_rcc);
        os_close(uevent_rcc.fd);
        uevent_rcc.fd = -1;
    }
    slnk_init(&uevent_clients);
    int fd = uevent_open_socket(65536, true);
    if (fd == -1) return;
    int fl = os_fcntl(fd, F_GETFL);
    // uevent_callback reads until nothing is left; on a blocking socket its last read would hang.
    os_fcntl(fd, F_SETFL, (fl == -1 ? 0 : fl) | O_NONBLOCK);
    uevent_rcc.fd = fd;
    uevent_rcc.cb = uevent_callback;
    uevent_rcc.arg1 = 0;
    uevent_rcc.arg2 = 0;
    core_add_rd_cb_client(&uevent_rcc);
}

void uevent_reg(uevent_client* p_clnt)
{
    slnk_add(&uevent_clients, &p_clnt->lnk);
}

void uevent_unreg(uevent_client* p_clnt)
{
    slnk_remove(&uevent_clients, &p_clnt->lnk);
}

// The fields are pointers into p_msg and live no longer than it does. "add@/x", "A=1", "B=2", each
// closed by a zero, gives 2; empty strings are skipped and fields beyond UEVENT_FIELDS_MAX are
// ignored.
int uevent_parse(char* p_msg, int length, char** pp_fields)
{
    const char* end = p_msg + length;
    char* p = p_msg + strnlen(p_msg, static_cast<size_t>(length)) + 1;  // past the event line
    int n = 0;
    while (p < end && n < UEVENT_FIELDS_MAX) {
        size_t len = strnlen(p, static_cast<size_t>(end - p));
        if (len != 0) pp_fields[n++] = p;
        p += len + 1;
    }
    return n;
}

void uevent_callback(uintptr_t, uintptr_t)
{
    // Room for the two closing zeros after the longest datagram kept.
    char buf[UEVENT_MSG_MAX + 2];
    for (;;) {
        ssize_t n = uevent_kernel_multicast_recv(uevent_rcc.fd, buf, UEVENT_MSG_MAX);
        if (n < 1) return;
        // A message that fills the whole space may have been cut short, so it is dropped and the
        // next one read.
        if (n >= UEVENT_MSG_MAX) continue;
        buf[n] = '\0';
        buf[n + 1] = '\0';
        dispatch(buf, static_cast<int>(n));
    }
}
