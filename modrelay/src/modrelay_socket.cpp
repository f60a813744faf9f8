// The two listeners, their connections and the frames in and out.
#include <fcntl.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "modrelay/modrelay_calls.h"
#include "modrelay/modrelay_client.h"
#include "modrelay/modrelay_ctl.h"
#include "os/os.h"

namespace {

// Shared by the listener's list, the id map and any thread that is sending, so the object outlives
// the closing of its descriptor.
struct connection {
    uint32_t id = 0;
    int fd = -1;
    modrelay_frame_reader in;
    // The output side: one writer at a time under out_mu; fd closes under it
    // too, so no writer can reach a reused descriptor.
    std::mutex out_mu;
    std::vector<uint8_t> out; // whole frames, not yet written
    // Bytes at the front of out that are already written. What still waits is out.size() -
    // out_off.
    size_t out_off = 0;
    // Set under out_mu when the descriptor is closed. A sender that fetched the connection earlier
    // sees it and gives up.
    bool closed = false;
    bool drop = false; // its queue overflowed: the listener closes it
};

// One for each serving thread, allocated there and kept for the life of the process.
struct listener {
    const char* path;
    const char* name; // "qmux" or "tether", in log lines
    int fd = -1;
    // A pipe that interrupts poll: wake writes to [1], the serve loop drains [0].
    int wake[2] = {-1, -1};
    // Touched by that thread alone, hence without a lock. Other threads find connections through
    // conns_by_id.
    std::vector<std::shared_ptr<connection>> conns; // the listener thread's own
};

// Guards conns_by_id, next_conn_id and listeners. No function here holds it together with an
// out_mu, so the two have no order to keep.
std::mutex conns_mu;
// Allocated and not deleted, so threads that still run while the process exits do not meet a
// destroyed map.
std::map<uint32_t, std::shared_ptr<connection>>& conns_by_id = *new std::map<uint32_t, std::shared_ptr<connection>>;
// Requests carry this id rather than the descriptor, because the kernel reuses descriptor numbers
// soon after a close.
uint32_t next_conn_id = 1;
// An entry is null until its listener is set up; wake accepts that.
listener* listeners[2];

// The result of the write is ignored on purpose: the pipe does not block, and if it is full a
// wake-up is already waiting to be read.
void wake(listener* ls)
{
    if (ls && ls->wake[1] >= 0)
        (void)!os_write(ls->wake[1], "x", 1);
}

// Writes of p what the socket takes now; with c.out_mu held. The count
// written, or -1 when the socket failed.
ssize_t send_locked(connection& c, const uint8_t* p, size_t n)
{
    size_t done = 0;
    while (done < n) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE, and
        // MSG_DONTWAIT keeps the lock from being held on a slow reader.
        ssize_t r = os_send(c.fd, p + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r < 0 && errno == EINTR)
            continue;
        // A full socket buffer is no failure: the count so far goes back and the caller keeps the
        // rest.
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (r <= 0) {
            MR_ERR("proxy_server: TX failed on conn=%u, error=%d\n", c.id, errno);
            return -1;
        }
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

// Writes what the queue holds and the socket takes now; with c->out_mu
// held. false when the socket failed.
bool flush_locked(connection& c)
{
    ssize_t r = send_locked(c, c.out.data() + c.out_off, c.out.size() - c.out_off);
    if (r < 0)
        return false;
    c.out_off += static_cast<size_t>(r);
    if (c.out_off == c.out.size()) {
        c.out.clear();
        c.out_off = 0;
    } else if (c.out_off > 65536) {
        // The written front is cut only once it passes 64 KiB, so small writes do not each shift
        // the vector. With 70000 of 100000 bytes written, 30000 remain and the offset returns to
        // 0.
        c.out.erase(c.out.begin(), c.out.begin() + static_cast<long>(c.out_off));
        c.out_off = 0;
    }
    return true;
}

// Returns a counted reference, so the connection stays alive after the lock is gone. It may still
// be closed in the meantime, which the caller has to check under out_mu.
std::shared_ptr<connection> find_conn(uint32_t id)
{
    std::lock_guard<std::mutex> g(conns_mu);
    auto it = conns_by_id.find(id);
    return it == conns_by_id.end() ? nullptr : it->second;
}

// Its records go first, then the descriptor.
void close_conn(listener* ls, const std::shared_ptr<connection>& c)
{
    if (strcmp(ls->name, "tether") == 0)
        MR_ERR("%s: socket closed\n", __func__);
    MR_INFO("%s: %s socket closed, conn=%u\n", __func__, ls->name, c->id);
    modrelay_release_clients_with_conn(c->id);
    {
        // From here on a lookup by id fails, so no new sender can get hold of the connection.
        std::lock_guard<std::mutex> g(conns_mu);
        conns_by_id.erase(c->id);
    }
    // Waits for a sender in the middle of a write; those that come later find closed set.
    std::lock_guard<std::mutex> g(c->out_mu);
    c->closed = true;
    os_close(c->fd);
    c->fd = -1;
}

// Admits a peer only if its uid or gid is on the list and it has bound its own socket to a file
// that exists and is a socket. That file is removed when it lies directly in the socket directory.
bool peer_named_and_allowed(int fd, const sockaddr_un& a, socklen_t alen)
{
    ucred cr{};
    socklen_t cl = sizeof cr;
    // The credentials come from the kernel, not from anything the peer sends.
    if (os_getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cr, &cl) != 0 ||
        !modrelay_peer_allowed(static_cast<uint32_t>(cr.uid), static_cast<uint32_t>(cr.gid))) {
        MR_ERR("%s: client uid %d gid %d not allowed\n", __func__, static_cast<int>(cr.uid), static_cast<int>(cr.gid));
        return false;
    }
    // sun_path need not end in a zero byte, so the copy has one spare byte and starts zeroed. A
    // peer that bound no name leaves the path empty, and the stat below refuses it.
    char path[sizeof a.sun_path + 1] = {};
    if (alen > offsetof(sockaddr_un, sun_path))
        std::memcpy(path, a.sun_path, std::min<size_t>(alen - offsetof(sockaddr_un, sun_path), sizeof a.sun_path));
    struct stat st;
    if (os_stat(path, &st) != 0) {
        MR_ERR("%s: unable to stat client socket file \"%s\", rc = %d\n", __func__, path, errno);
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        MR_ERR("%s: client socket file not a socket file, rc = %d\n", __func__, -1);
        return false;
    }
    // The connection goes on working after its name is gone from the file system.
    if (modrelay_peer_file_removable(path))
        os_unlink(path);
    return true;
}

// Takes one connection for each call. Others in the backlog keep the listener readable, so the
// next poll returns at once for them.
void accept_one(listener* ls)
{
    sockaddr_un a{};
    socklen_t alen = sizeof a;
    int fd = os_accept(ls->fd, reinterpret_cast<sockaddr*>(&a), &alen);
    if (fd < 0) {
        MR_ERR("%s: unable to accept on listener socket, rc = %d\n", __func__, fd);
        // Out of descriptors the listener stays readable: pause, not spin.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // 100,000,000 ns, a tenth of a second.
            timespec t{0, 100 * 1000 * 1000};
            os_nanosleep(&t, nullptr);
        }
        return;
    }
    if (!peer_named_and_allowed(fd, a, alen)) {
        os_close(fd);
        return;
    }
    os_fcntl(fd, F_SETFD, FD_CLOEXEC);
    // The existing flags are read first so that only O_NONBLOCK is added.
    os_fcntl(fd, F_SETFL, os_fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto c = std::make_shared<connection>();
    c->fd = fd;
    {
        // The id is drawn and the map filled under one lock, so no two connections get the same
        // number from a race between the two listeners.
        std::lock_guard<std::mutex> g(conns_mu);
        c->id = next_conn_id++;
        conns_by_id[c->id] = c;
    }
    ls->conns.push_back(c);
    MR_INFO("%s: added new client, fd=%d, conn=%u\n", __func__, fd, c->id);
}

// Reads what is there and acts on each whole frame; false to close.
bool read_conn(connection& c)
{
    uint8_t buf[4096];
    // At most 4096 bytes are read in a call. Bytes left behind keep the socket readable for the
    // next poll, and a longer frame gathers in c.in over several calls.
    ssize_t r = os_recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return true;
    // 0 means the peer closed its end, which ends the connection just as an error does.
    if (r <= 0) {
        MR_ERR("%s: RX on conn=%u returned error=%d\n", __func__, c.id, static_cast<int>(r));
        return false;
    }
    modrelay_frame_feed(&c.in, buf, static_cast<size_t>(r));
    // One read may bring several frames or only part of one. The loop runs until the reader needs
    // more bytes; a bad frame closes the connection.
    for (;;) {
        qmux_hdr h;
        std::vector<uint8_t> pl;
        int k = modrelay_frame_take(&c.in, &h, &pl);
        if (k == MODRELAY_FRAME_BAD)
            return false;
        if (k == MODRELAY_FRAME_MORE)
            return true;
        // Its lines go to the log thread: no file write before it reaches its
        // modem.
        modrelay_log_held held;
        MR_INFO("QMUX header I/F(%d), length(%d) control flag(%c) service type(%d) client id(%d)\n", h.if_type,
                h.length, h.flags, h.service, h.client_id);
        // Only the id goes along, so an answer that comes after the connection has closed finds
        // nothing instead of a dead pointer.
        modrelay_process_client_msg(c.id, h, pl.data(), pl.size());
    }
}

// Stores the descriptor in ls only after all steps succeeded; each failure closes what was opened
// before it.
bool listener_setup(listener* ls, socklen_t bind_len)
{
    os_mkdir(MODRELAY_SOCKET_DIR, 0770);
    // mkdir is subject to the umask and changes nothing when the directory exists, so the mode is
    // set separately.
    os_chmod(MODRELAY_SOCKET_DIR, 0770);
    int fd = os_socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        MR_ERR("%s: unable to open listener socket, rc = %d\n", __func__, fd);
        return false;
    }
    // A socket file left from an earlier run would make bind fail with EADDRINUSE.
    os_unlink(ls->path);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, ls->path, strlen(ls->path));
    // bind_len is fixed by the caller and not computed from the path; the structure was zeroed, so
    // bytes of sun_path past the copied path are zero.
    int rc = os_bind(fd, reinterpret_cast<sockaddr*>(&a), bind_len);
    if (rc != 0) {
        MR_ERR("%s: unable to bind to listener socket, rc = %d\n", __func__, rc);
        os_close(fd);
        return false;
    }
    os_chmod(ls->path, 0660);
    rc = os_listen(fd, 5);
    if (rc != 0) {
        MR_ERR("%s: unable to listen with listener socket, rc = %d\n", __func__, rc);
        os_close(fd);
        return false;
    }
    if (os_pipe(ls->wake) != 0) {
        os_close(fd);
        return false;
    }
    for (int w : ls->wake) {
        os_fcntl(w, F_SETFD, FD_CLOEXEC);
        // Without O_NONBLOCK the drain loop in serve would hang on the empty pipe, and wake could
        // block a sender on a full one.
        os_fcntl(w, F_SETFL, os_fcntl(w, F_GETFL) | O_NONBLOCK);
    }
    ls->fd = fd;
    return true;
}

// Runs one listener for good on the calling thread. Each round polls the listener, the wake pipe
// and all connections, then serves the connections and last accepts a new one.
[[noreturn]] void serve(int which, const char* path, const char* name, socklen_t bind_len)
{
    auto* ls = new listener;
    ls->path = path;
    ls->name = name;
    // A listener that cannot be made serves nothing; its thread sleeps.
    if (!listener_setup(ls, bind_len))
        for (;;) {
            timespec t{3600, 0};
            os_nanosleep(&t, nullptr);
        }
    {
        // Published only once the pipe exists, so wake does not meet a half-made listener.
        std::lock_guard<std::mutex> g(conns_mu);
        listeners[which] = ls;
    }
    std::vector<pollfd> p;
    for (;;) {
        // Rebuilt each round with fixed places: 0 is the listener, 1 the wake pipe, and connection
        // i sits at i + 2.
        p.clear();
        p.push_back({ls->fd, POLLIN, 0});
        p.push_back({ls->wake[0], POLLIN, 0});
        for (auto& c : ls->conns) {
            short ev = POLLIN;
            std::lock_guard<std::mutex> g(c->out_mu);
            // POLLOUT is asked for only while bytes wait. An idle socket is writable nearly all
            // the time, and poll would return at once in a busy loop.
            if (c->out_off < c->out.size())
                ev |= POLLOUT;
            p.push_back({c->fd, ev, 0});
        }
        if (os_poll(p.data(), p.size(), -1) < 0) {
            if (errno != EINTR)
                MR_ERR("%s: poll returns err %d, continuing\n", __func__, errno);
            continue;
        }
        if (p[1].revents) {
            char b[64];
            // Several wake-ups collapse into one round. The bytes carry nothing: the round looks
            // at all connections anyway.
            while (os_read(ls->wake[0], b, sizeof b) > 0) {
            }
        }
        // Connections first: the descriptors of p belong to this list.
        std::vector<std::shared_ptr<connection>> keep;
        // Goes through connections without events too, because another thread may have set drop on
        // one whose socket is quiet.
        for (size_t i = 0; i < ls->conns.size(); ++i) {
            auto& c = ls->conns[i];
            short re = p[i + 2].revents;
            bool ok = true;
            {
                std::lock_guard<std::mutex> g(c->out_mu);
                if (c->drop)
                    ok = false;
                else if (re & POLLOUT)
                    ok = flush_locked(*c);
            }
            // Runs without out_mu: an answer sent while the frame is handled locks it again, and
            // std::mutex is not recursive.
            if (ok && (re & (POLLIN | POLLHUP | POLLERR)))
                ok = read_conn(*c);
            if (ok) {
                // Looked at again because handling the frames may have overflowed the queue.
                std::lock_guard<std::mutex> g(c->out_mu);
                ok = !c->drop;
            }
            if (ok)
                keep.push_back(c);
            else
                close_conn(ls, c);
        }
        // Closed connections are simply not carried over; the old list, and with it the listener's
        // references, goes away at the end of the round.
        ls->conns.swap(keep);
        if (p[0].revents & POLLIN)
            accept_one(ls);
    }
}

} // namespace

// One match is enough: uid 2000 with gid 1001 passes, uid 2000 with gid 1000 does not.
bool modrelay_peer_allowed(uint32_t uid, uint32_t gid)
{
    return uid == 0 || uid == 1000 || uid == 1001 || gid == 1001;
}

// Accepts only a socket lying directly in the socket directory. With DIR for that directory, DIR/a
// passes the name checks, while DIR/a/b, DIR/.. and DIRx/a fail them.
bool modrelay_peer_file_removable(const char* path)
{
    size_t n = strlen(MODRELAY_SOCKET_DIR);
    if (strncmp(path, MODRELAY_SOCKET_DIR, n) != 0 || path[n] != '/')
        return false;
    const char* name = path + n + 1;
    if (!*name || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return false;
    struct stat st;
    // lstat looks at the entry itself, so a symbolic link to a socket is refused.
    return os_lstat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Needs QMUX_HDR_SIZE writable bytes in front of msg, where the frame header is put without a
// copy. A result of 0 does not mean delivered: the bytes may be queued, or the connection just
// marked for closing. -1 means too long, gone or already closing.
int modrelay_send_response_to_clients(uint8_t* msg, size_t msg_len, int service, uint8_t client_id, uint8_t flags,
                                      uint32_t conn)
{
    // The 16-bit length field counts 5 header bytes besides the message: 20 bytes give 25, and
    // 65530 bytes are the most that fit.
    if (msg_len + 5 > 0xffff)
        return -1;
    uint8_t* f = msg - QMUX_HDR_SIZE;
    qmux_hdr h;
    h.length = static_cast<uint16_t>(msg_len + 5);
    h.flags = flags;
    h.service = static_cast<uint8_t>(service);
    h.client_id = client_id;
    qmux_hdr_write(f, h);
    MR_INFO("QMUX header I/F(%d), length(%d) control flag(%c) service type(%d) client id(%d), conn(%u)\n", h.if_type,
            h.length, h.flags, h.service, h.client_id, conn);
    auto c = find_conn(conn);
    if (!c) {
        MR_ERR("proxy_server: TX failed on conn=%u, connection gone\n", conn);
        return -1;
    }
    bool need_poll;
    {
        std::lock_guard<std::mutex> g(c->out_mu);
        if (c->closed || c->drop)
            return -1;
        const uint8_t* p = f;
        size_t n = msg_len + QMUX_HDR_SIZE;
        // A direct write is allowed only with an empty queue; otherwise this frame would overtake
        // those that wait.
        if (c->out_off == c->out.size()) {
            // Nothing waits: straight from the caller's buffer; only what
            // the socket does not take now is queued.
            ssize_t r = send_locked(*c, p, n);
            if (r < 0) {
                // The descriptor is not closed here. The listener thread owns the list and does it
                // in its next round.
                c->drop = true;
            } else {
                p += r;
                n -= static_cast<size_t>(r);
            }
        }
        // If the socket took 60 bytes of a 100-byte frame, the other 40 are queued, and later
        // frames line up behind them.
        if (!c->drop && n)
            c->out.insert(c->out.end(), p, p + n);
        // Bounds the memory that a client which no longer reads can tie up.
        if (c->out.size() - c->out_off > MODRELAY_OUT_MAX) {
            MR_ERR("proxy_server: conn=%u stopped reading, closing it\n", conn);
            c->drop = true;
        }
        need_poll = c->drop || c->out_off < c->out.size();
    }
    if (need_poll) {
        // The connection does not know its listener, so both are woken; the other one just makes
        // an empty round. Done after out_mu is released.
        std::lock_guard<std::mutex> g(conns_mu);
        wake(listeners[0]);
        wake(listeners[1]);
    }
    return 0;
}

void* modrelay_create_qmux_socket(void*)
{
    // serve does not return, so there is no return value to give.
    serve(0, MODRELAY_QMUX_SOCKET, "qmux", 50);
}

void modrelay_create_tether_socket() { serve(1, MODRELAY_TETHER_SOCKET, "tether", 52); }

// ---- one frame ----------------------------------------------------------------

namespace {

// Checks a service request layer by layer and hands it to modrelay_srvc_dispatch. Faulty requests
// are logged and dropped, except for a wrong TLV length: there the message and transaction ids are
// already known, so an error can be sent back. req stays with the caller.
void srvc_handle_request(modrelay_client_request* req)
{
    int svc = static_cast<int>(req->service);
    const uint8_t* p = req->payload;
    size_t n = req->payload_len;
    if (!p || n == 0) {
        MR_ERR("%s\n", "Invalid parameter in modrelay Service Request Msg");
        return;
    }
    // Message types are the even values 0, 2 and 4, which is why the log line below halves the
    // byte.
    if (n < QMI_SRVC_STD_TXN_HDR_SIZE || (p[0] != 0 && p[0] != 2 && p[0] != 4)) {
        MR_ERR("%s\n", "Message buffer size < QMI_SRVC_STD_TXN_HDR_SIZE");
        MR_ERR("%s\n", "Fail to read QMI std txn header\n");
        return;
    }
    if (p[0] != QMI_SRVC_REQUEST) {
        MR_ERR("RX: rx_msg_type (%d) != QMI_SERVICE_REQUEST_MSG\n", p[0] / 2);
        return;
    }
    if (n < QMI_SRVC_STD_MSG_HDR_SIZE) {
        MR_ERR("%s\n", "Message buffer size < QMI_SRVC_STD_MSG_HDR_SIZE");
        MR_ERR("%s\n", "Fail to read QMI std srvc msg header");
        return;
    }
    qmi_srvc_hdr sh;
    qmi_srvc_hdr_read(p, n, &sh);
    // The service id is checked before any table is indexed by it.
    if (svc >= MODRELAY_MAX_SRVC) {
        MR_ERR("QMI service = %d not supported by modrelay\n", svc);
        return;
    }
    size_t rx_len = n - QMI_SRVC_STD_MSG_HDR_SIZE;
    // The length in the header must match exactly what follows it; both a shorter and a longer
    // message are refused.
    if (sh.tlv_len != rx_len) {
        MR_ERR("RX: srvc_msg_len (%d) != rx_msg_len (%d)\n", sh.tlv_len, static_cast<int>(rx_len));
        // Answered as coded on the modem the service decodes on.
        int modem = modrelay_svc_cfg.t[modrelay_cfg][svc].client_local ? MODRELAY_LOCAL : MODRELAY_REMOTE;
        modrelay_srvc_error_response(svc, req->client_id, 0, modem, sh.msg_id, sh.txn_id, 1, req->conn);
        return;
    }
    if (!modrelay_srvc_supported(svc)) {
        MR_ERR("QMI service = %d not supported by modrelay\n", svc);
        return;
    }
    MR_INFO("%s ....... QMI %s(%d), Msg ID 0x%x, RX Msg Len %d\n", __func__, modrelay_srvc_name(svc), svc, sh.msg_id,
            static_cast<int>(rx_len));
    modrelay_srvc_dispatch(req, sh.txn_id, sh.msg_id, p + QMI_SRVC_STD_MSG_HDR_SIZE, rx_len);
}

} // namespace

// Copies the frame into a request of its own, because the payload vector of read_conn is gone
// after this call while a control request may live on.
void modrelay_process_client_msg(uint32_t conn, const qmux_hdr& h, const uint8_t* payload, size_t n)
{
    auto* req = static_cast<modrelay_client_request*>(modrelay_malloc(sizeof(modrelay_client_request)));
    if (!req) {
        MR_ERR("%s\n", "Fail to allocate thread data");
        return;
    }
    req->conn_id = MODRELAY_CONN_ID;
    req->service = h.service;
    req->client_id = h.client_id;
    req->payload_len = static_cast<uint32_t>(n);
    req->conn = conn;
    req->payload = static_cast<uint8_t*>(modrelay_malloc(n));
    if (!req->payload) {
        modrelay_free(reinterpret_cast<void**>(&req));
        return;
    }
    std::memcpy(req->payload, payload, n);
    // Service 0 is the control service and takes another route than the rest.
    if (h.service == 0) {
        modrelay_ctl_start(req); // owns req from here
        return;
    }
    srvc_handle_request(req);
    // Freed as soon as the handler returns, so whatever it calls must not keep a pointer to req or
    // its payload.
    modrelay_free_client_request(&req);
}
