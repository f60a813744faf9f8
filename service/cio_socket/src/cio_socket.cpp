// TCP consoles: the listener has a thread of its own, so that a command on
// the serial line (run by the event loop) never holds up a new station; each
// accepted connection gets a free slot and a detached thread that reads and
// runs its commands until the peer goes away or stops reading.
#include "cio_socket/cio_socket.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/time.h>

#include <atomic>

#include "core/core_assert.h"
#include "os/os.h"
#include "tmr/tmr.h"

namespace {

struct cio_socket_obj {
    cio_dev_obj head;  // first member
    pthread_t thread;
    int busy;  // guarded by activesocket_mutex
};

cio_socket_obj socket_clients[CIO_SOCKET_SLOTS];
int n_clients = 0;  // guarded by activesocket_mutex
std::mutex activesocket_mutex;

int listen_fd = -1;
pthread_t listen_thread;
std::atomic<uint32_t> wr_wait_ms{CIO_SOCKET_WR_WAIT_MS};

cio_dev cio_socket_dev = {{nullptr}, "socket", cio_socket_create};
const cio_dev_fns socket_fns = {cio_socket_open, cio_socket_wr, cio_socket_rd, cio_socket_close};

const cio_socket_cfg_rec* cfg(cio_dev_obj* p) { return static_cast<const cio_socket_cfg_rec*>(p->p_cfg); }

void* cio_socket_thread(void* arg)
{
    cio_socket_obj* p = static_cast<cio_socket_obj*>(arg);
    while (p->head.fd >= 0) p->head.rd_cb(p->head.p_owner);
    std::lock_guard<std::mutex> lock(activesocket_mutex);
    p->busy = 0;
    return nullptr;
}

cio_socket_obj* take_slot()
{
    std::lock_guard<std::mutex> lock(activesocket_mutex);
    for (int i = 0; i < n_clients; ++i) {
        if (socket_clients[i].busy == 0) {
            socket_clients[i].busy = 1;
            return &socket_clients[i];
        }
    }
    return nullptr;
}

void free_slot(cio_socket_obj* p)
{
    std::lock_guard<std::mutex> lock(activesocket_mutex);
    p->busy = 0;
}

void* cio_socket_listen_thread(void* arg)
{
    for (;;) cio_socket_accept_connection(reinterpret_cast<uintptr_t>(arg), 0);
    return nullptr;
}

bool start_detached(pthread_t* p_thread, void* (*fn)(void*), void* arg)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int r = pthread_create(p_thread, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    return r == 0;
}

}  // namespace

void cio_socket_init() { cio_dev_reg(&cio_socket_dev); }

cio_dev_obj* cio_socket_create(const void* p_cfg)
{
    FYX_ASSERT(p_cfg != nullptr);
    // Slots are created while the listener may already take them.
    std::lock_guard<std::mutex> lock(activesocket_mutex);
    FYX_ASSERT(n_clients < CIO_SOCKET_SLOTS);
    cio_socket_obj* p = &socket_clients[n_clients];
    cio_dev_obj_init(&p->head, &socket_fns, p_cfg);
    p->busy = 0;
    ++n_clients;
    return &p->head;
}

int cio_socket_open(cio_dev_obj* p_obj)
{
    if (listen_fd >= 0) return 0;
    int fd = cio_socket_listen(cfg(p_obj)->port);
    if (fd < 0) return -1;
    listen_fd = fd;
    if (!start_detached(&listen_thread, cio_socket_listen_thread, p_obj)) {
        os_close(fd);
        listen_fd = -1;
        return -1;
    }
    return 0;
}

int cio_socket_listen(uint32_t port)
{
    char port_txt[16];
    std::snprintf(port_txt, sizeof port_txt, "%u", port);
    struct addrinfo hints = {};
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* p_res = nullptr;
    if (getaddrinfo(nullptr, port_txt, &hints, &p_res) != 0 || p_res == nullptr) {
        if (p_res != nullptr) freeaddrinfo(p_res);
        return -1;
    }
    int fd = os_socket(p_res->ai_family, p_res->ai_socktype, p_res->ai_protocol);
    int one = 1;
    bool ok = fd >= 0 && os_setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
              os_bind(fd, p_res->ai_addr, p_res->ai_addrlen) == 0 && os_listen(fd, SOMAXCONN) == 0;
    freeaddrinfo(p_res);
    if (!ok) {
        if (fd >= 0) os_close(fd);
        return -1;
    }
    return fd;
}

bool cio_socket_peer_ok(const cio_socket_cfg_rec* p_cfg, uint32_t addr)
{
    if ((addr >> 24) == 127) return true;
    return p_cfg->peer_mask != 0 && (addr & p_cfg->peer_mask) == (p_cfg->peer_net & p_cfg->peer_mask);
}

void cio_socket_accept_connection(uintptr_t arg1, uintptr_t)
{
    cio_dev_obj* p_listener = reinterpret_cast<cio_dev_obj*>(arg1);
    union {
        struct sockaddr sa;
        struct sockaddr_in in;
        unsigned char raw[128];
    } peer = {};
    socklen_t len = sizeof peer;
    int fd = os_accept(listen_fd, &peer.sa, &len);
    if (fd < 0) {
        // Out of descriptors or the like: try again soon, without spinning.
        if (errno != EINTR && errno != ECONNABORTED) tmr_msleep(10);
        return;
    }

    bool allowed = peer.sa.sa_family == AF_INET && cio_socket_peer_ok(cfg(p_listener), ntohl(peer.in.sin_addr.s_addr));
    cio_socket_obj* p = allowed ? take_slot() : nullptr;
    if (p == nullptr) {
        os_close(fd);
        return;
    }
    p->head.fd = fd;
    cio_socket_set_nagel(&p->head, 0);
    // A send that makes no progress this long gives the station up.
    const uint32_t ms = wr_wait_ms.load();
    struct timeval tv = {static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000) * 1000};
    os_setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Bytes left over from the slot's previous connection are not this one's.
    cio_ln_reset(&p->head.p_owner->cmd);

    if (!start_detached(&p->thread, cio_socket_thread, p)) {
        os_close(fd);
        p->head.fd = -1;
        free_slot(p);
    }
}

int cio_socket_set_nagel(cio_dev_obj* p_obj, int on)
{
    int nodelay = on ? 0 : 1;
    return os_setsockopt(p_obj->fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
}

int cio_socket_rd(cio_dev_obj* p_obj, void* p_buf, uint32_t len)
{
    if (p_obj->fd < 0) return 0;
    ssize_t n = os_recv(p_obj->fd, p_buf, len, 0);
    if (n > 0) return static_cast<int>(n);
    if (n < 0 && errno == EINTR) return 0;
    cio_socket_close(p_obj);
    return 0;
}

int cio_socket_wr(cio_dev_obj* p_obj, const void* p_data, uint32_t len)
{
    const uint8_t* p = static_cast<const uint8_t*>(p_data);
    uint32_t done = 0;
    while (done < len) {
        int fd = p_obj->fd;
        if (fd < 0) break;
        // A peer gone in the middle of an answer must not raise SIGPIPE.
        ssize_t n = os_send(fd, p + done, len - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // No byte left for the whole wait: the station stopped reading.
            // Its connection thread sees the end, closes and frees the slot.
            os_shutdown(fd, SHUT_RDWR);
            break;
        }
        if (n <= 0) break;
        done += static_cast<uint32_t>(n);
    }
    return static_cast<int>(done);
}

void cio_socket_close(cio_dev_obj* p_obj)
{
    if (p_obj->fd < 0) return;
    os_close(p_obj->fd);
    p_obj->fd = -1;
}

void cio_socket_wr_wait_set(uint32_t ms) { wr_wait_ms = ms; }
