// Terminal device: raw line settings, non-blocking reads in the event loop,
// and a reset (close and reopen) when the line fails.
#include "cio_tty/cio_tty.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <termios.h>

#include "core/core.h"
#include "core/core_assert.h"
#include "os/os.h"
#include "tmr/tmr.h"

namespace {

struct cio_tty_obj {
    cio_dev_obj head;  // first member
    struct termios tio;
    core_rcc rcc;
    slnk all;                   // every object made, for the life of the process
    std::atomic<bool> stalled;  // a write waited in vain: the station is not reading
};

constexpr int TTY_FLAGS = O_RDWR | O_NOCTTY | O_NONBLOCK;
// How long a write waits for a full line to drain before giving up the rest.
constexpr int TTY_WR_WAIT_MS = 1000;

cio_tty_obj* tty(cio_dev_obj* p) { return dcp_owner_of<&cio_tty_obj::head>(p); }
const cio_tty_cfg_rec* cfg(cio_dev_obj* p) { return static_cast<const cio_tty_cfg_rec*>(p->p_cfg); }

void rcc_add(cio_tty_obj* p)
{
    p->rcc.fd = p->head.fd;
    p->rcc.cb = cio_dev_readable;
    p->rcc.arg1 = reinterpret_cast<uintptr_t>(p);
    p->rcc.arg2 = 0;
    core_add_rd_cb_client(&p->rcc);
}

speed_t speed_code(uint32_t bps)
{
    static const struct {
        uint32_t bps;
        speed_t code;
    } tab[] = {{9600, B9600},   {19200, B19200},   {38400, B38400},   {57600, B57600},
               {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
    for (auto& t : tab)
        if (t.bps == bps) return t.code;
    return B0;
}

// Everything or a real error (-1); a full line is waited for a while. Once
// a wait was in vain, later writes to a line that stays full give up at
// once, so a station that stops reading cannot hold the event loop for a
// second per answer line.
int write_all(cio_tty_obj* p_tty, const uint8_t* p, uint32_t len)
{
    const int fd = p_tty->head.fd;
    uint32_t done = 0;
    while (done < len) {
        ssize_t n = os_write(fd, p + done, len - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            p_tty->stalled = false;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (p_tty->stalled) break;
            struct pollfd pfd = {fd, POLLOUT, 0};
            if (os_poll(&pfd, 1, TTY_WR_WAIT_MS) <= 0) {
                p_tty->stalled = true;
                break;
            }
        } else {
            return -1;
        }
    }
    return static_cast<int>(done);
}

slnk tty_objs;

cio_dev cio_tty_dev = {{nullptr}, "tty", cio_tty_create};
const cio_dev_fns tty_fns = {cio_tty_open, cio_tty_wr, cio_tty_rd, cio_tty_close};

}  // namespace

void cio_tty_init() { cio_dev_reg(&cio_tty_dev); }

cio_dev_obj* cio_tty_create(const void* p_cfg)
{
    FYX_ASSERT(p_cfg != nullptr);
    cio_tty_obj* p = new (std::nothrow) cio_tty_obj{};
    FYX_ASSERT(p != nullptr);
    slnk_insert(&tty_objs, &p->all);
    cio_dev_obj_init(&p->head, &tty_fns, p_cfg);
    return &p->head;
}

int cio_tty_open(cio_dev_obj* p_obj)
{
    if (p_obj->fd >= 0) return -1;
    p_obj->fd = os_open(cfg(p_obj)->path, TTY_FLAGS);
    if (p_obj->fd < 0) return -1;
    int r = cio_tty_ioctl(p_obj);
    if (r != 0) return r;
    rcc_add(tty(p_obj));
    return 0;
}

int cio_tty_ioctl(cio_dev_obj* p_obj)
{
    struct termios* t = &tty(p_obj)->tio;
    int r = os_tcgetattr(p_obj->fd, t);
    if (r == 0) {
        speed_t sp = speed_code(cfg(p_obj)->speed);
        if (sp != B0) {
            cfsetispeed(t, sp);
            cfsetospeed(t, sp);
        }
        t->c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON | IXOFF);
        t->c_oflag &= ~static_cast<tcflag_t>(OPOST);
        t->c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        r = os_tcsetattr(p_obj->fd, TCSADRAIN, t);
    }
    if (r != 0) {
        os_close(p_obj->fd);
        p_obj->fd = -1;
    }
    return r;
}

int cio_tty_rd(cio_dev_obj* p_obj, void* p_buf, uint32_t len)
{
    if (p_obj->fd < 0) return 0;
    ssize_t n = os_read(p_obj->fd, p_buf, len);
    if (n > 0) return static_cast<int>(n);
    // The line is non-blocking: nothing there yet is not a failure.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    cio_tty_reset(p_obj);
    return 0;
}

int cio_tty_wr(cio_dev_obj* p_obj, const void* p_data, uint32_t len)
{
    const uint8_t* p = static_cast<const uint8_t*>(p_data);
    int n = p_obj->fd >= 0 ? write_all(tty(p_obj), p, len) : -1;
    if (n >= 0) return n;
    // Only the loop resets the line: another thread would wait here for the
    // loop's running command, which may wait for this channel's write. The
    // loop's next read finds the same fault.
    if (!core_on_loop_thread()) return 0;
    cio_tty_reset(p_obj);
    n = write_all(tty(p_obj), p, len);
    return n > 0 ? n : 0;
}

void cio_tty_reset(cio_dev_obj* p_obj)
{
    cio_tty_obj* p = tty(p_obj);
    // Unregister first: the loop must never watch a closed descriptor.
    if (p->rcc.cb != nullptr) core_rm_rd_cb_client(&p->rcc);
    if (p_obj->fd >= 0) os_close(p_obj->fd);
    p_obj->fd = -1;
    while ((p_obj->fd = os_open(cfg(p_obj)->path, TTY_FLAGS)) < 0) tmr_usleep(1000);
    rcc_add(p);
    os_tcsetattr(p_obj->fd, TCSADRAIN, &p->tio);
}

void cio_tty_close(cio_dev_obj* p_obj)
{
    if (p_obj->fd < 0) return;
    cio_tty_obj* p = tty(p_obj);
    if (p->rcc.cb != nullptr) core_rm_rd_cb_client(&p->rcc);
    p->rcc.cb = nullptr;
    os_close(p_obj->fd);
    p_obj->fd = -1;
}
