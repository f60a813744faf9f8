// The QMI client library over the emulated modems' port sockets.
//
// One connection a port, made by the first client there; a thread per
// connection reads its frames and runs every callback (the library
// threads). Requests wait on their client in `pending` until their response
// arrives, the client is released, the modem restarts, the port goes away
// or the modem fails them in transport; each is taken out exactly once,
// under the connection's mutex, and its callback runs on the thread.
#include "qmi/qmi.h"
#include "qmi/qmi_client.h"
#include "qmi/qmi_qmux.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <strings.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emu/platform/qmi/qmi_port.h"
#include "os/os.h"

using bytes = std::vector<uint8_t>;

namespace {

// Set once by reader for its own thread. Calls that wait for a reply refuse to run there, because
// that thread is the one that would have to read the reply.
thread_local bool t_library_thread = false;

// A synchronous wait: a CTL request or a synchronous send.
struct waiter {
    // Written by the connection's thread under the connection's mutex. A waiter lives on the stack
    // of the waiting function, so its pointer must be out of ctl or pending_map before that
    // function returns.
    bool done = false;
    int rc = QMI_NO_ERR;
    bytes tlv;
};

// One request sent and not yet answered. For a synchronous send only msg_id and w are set, as the
// sender decodes into its own buffer; for an asynchronous one w stays null and resp must remain
// valid until cb has run.
struct pending {
    uint16_t msg_id = 0;
    waiter* w = nullptr; // synchronous; else the callback below
    void* resp = nullptr;
    unsigned resp_len = 0;
    qmi_client_recv_msg_async_cb cb = nullptr;
    void* cb_data = nullptr;
};

struct port_conn;

} // namespace

// A client is tied for life to the connection it was made on. next_txn and pending_map are guarded
// by that connection's mutex; obj, service and client_id are not changed after creation.
struct qmi_client_struct {
    port_conn* pc;
    qmi_idl_service_object_type obj;
    uint8_t service;
    uint8_t client_id;
    qmi_client_ind_cb ind_cb;
    void* ind_data;
    uint16_t next_txn = 1;
    std::map<uint16_t, pending> pending_map;
};

namespace {

// A connection entered in g_conns is never deleted, so the pc of a client stays valid after the
// port is lost. conn_for then makes a new connection for the same port, while older clients stay
// with the dead one and get transport errors.
struct port_conn {
    std::string port;
    int fd = -1;
    // A pipe: reader polls the first end together with the socket, and wake() writes to the second
    // so that newly queued jobs are noticed.
    int wake[2] = {-1, -1};
    std::mutex mu;
    std::condition_variable cv;
    // Set once by reader under mu and never cleared. Senders test it under the same lock before
    // they touch fd.
    bool dead = false;
    uint8_t next_ctl_txn = 1;
    std::map<uint8_t, waiter*> ctl;
    std::map<std::pair<uint8_t, uint8_t>, qmi_client_struct*> clients; // (service, client id)
    std::deque<std::function<void()>> jobs;
};

// Guards the globals below. Where both locks are needed, g_mu is taken before a connection's mu;
// code that holds a connection's mu must let go of it before taking g_mu, as on_ctl_frame does.
std::mutex g_mu;
// Never destroyed: library threads may run while the process ends.
std::vector<port_conn*>& g_conns = *new std::vector<port_conn*>;
// The handles that are valid now. A caller's handle is looked up here by its pointer value alone,
// so a released one can be refused without reading its memory.
std::set<qmi_client_struct*>& g_clients = *new std::set<qmi_client_struct*>;
qmi_sys_event_rx_hdlr g_event_cb = nullptr;
void* g_event_data = nullptr;
int g_init_count = 0;


const uint8_t* find_tlv(const bytes& t, uint8_t type, size_t* len) { return qmi_tlv_find(t.data(), t.size(), type, len); }

// The result TLV: 0, or QMI_SERVICE_ERR with the modem's error.
int result_of(const bytes& tlv, int* qmi_err)
{
    size_t l = 0;
    // The TLV holds two 16-bit values, the result and the error. Result 1 with error 3 stores 3
    // and returns QMI_SERVICE_ERR. If the TLV is missing or not 4 bytes long, *qmi_err is left
    // untouched.
    const uint8_t* r = find_tlv(tlv, 0x02, &l);
    if (!r || l != 4)
        return QMI_INTERNAL_ERR;
    if (qmi_err)
        *qmi_err = static_cast<int16_t>(qmi_get16(r + 2));
    return qmi_get16(r) == 0 ? QMI_NO_ERR : QMI_SERVICE_ERR;
}

void wake(port_conn* pc) { (void)!os_write(pc->wake[1], "x", 1); }

// Ends every request of the client with a transport error; with pc->mu held.
void fail_pending_locked(port_conn* pc, qmi_client_struct* c, std::vector<std::function<void()>>* out)
{
    // Callbacks are only collected here, since they may call functions that take pc->mu; the
    // caller runs them after unlocking. Synchronous waiters are marked directly and wake once the
    // lock is free.
    for (auto& [txn, p] : c->pending_map) {
        if (p.w) {
            p.w->done = true;
            p.w->rc = QMI_CLIENT_TRANSPORT_ERR;
        } else {
            // Copied because the map entry is gone by the time the callback runs.
            pending q = p;
            out->push_back([c, q] { q.cb(c, q.msg_id, q.resp, q.resp_len, q.cb_data, QMI_CLIENT_TRANSPORT_ERR); });
        }
    }
    c->pending_map.clear();
    pc->cv.notify_all();
}

void run(std::vector<std::function<void()>>& v)
{
    // To be called with no lock held, as the functions in the list are client callbacks and may
    // enter the library again.
    for (auto& f : v)
        f();
    v.clear();
}

void on_service_frame(port_conn* pc, const qmux_hdr& h, const bytes& pl)
{
    qmi_srvc_hdr sh;
    // A message may be shorter than its frame, and the bytes after tlv_len are ignored; one that
    // claims more than the frame holds is dropped.
    if (!qmi_srvc_hdr_read(pl.data(), pl.size(), &sh) || sh.tlv_len > pl.size() - QMI_SRVC_STD_MSG_HDR_SIZE)
        return;
    bytes tlv(pl.begin() + QMI_SRVC_STD_MSG_HDR_SIZE, pl.begin() + QMI_SRVC_STD_MSG_HDR_SIZE + sh.tlv_len);
    std::unique_lock<std::mutex> l(pc->mu);
    // Frames for a client that was released, or is not registered yet, are dropped here.
    auto it = pc->clients.find({h.service, h.client_id});
    if (it == pc->clients.end())
        return;
    qmi_client_struct* c = it->second;
    if (sh.type == QMI_SRVC_INDICATION) {
        qmi_client_ind_cb cb = c->ind_cb;
        void* data = c->ind_data;
        // The callback runs unlocked and may even release its own client: the record is deleted by
        // a job that this same thread runs later, so c stays valid until the callback returns.
        l.unlock();
        if (cb)
            cb(c, sh.msg_id, tlv.data(), static_cast<unsigned>(tlv.size()), data);
        return;
    }
    if (sh.type != QMI_SRVC_RESPONSE)
        return;
    auto pit = c->pending_map.find(sh.txn_id);
    // A response that comes after its request timed out finds no entry, as the sender removed it.
    // The message id must match as well as the transaction id.
    if (pit == c->pending_map.end() || pit->second.msg_id != sh.msg_id)
        return;
    pending p = pit->second;
    c->pending_map.erase(pit);
    // A synchronous sender gets the raw TLVs and decodes them on its own thread. All waiters of
    // the connection share cv, so all are notified and each checks its own done flag.
    if (p.w) {
        p.w->tlv = std::move(tlv);
        p.w->done = true;
        pc->cv.notify_all();
        return;
    }
    qmi_idl_service_object_type obj = c->obj;
    l.unlock();
    int rc = qmi_idl_message_decode(obj, QMI_IDL_RESPONSE, sh.msg_id, tlv.data(), static_cast<uint32_t>(tlv.size()),
                                    p.resp, p.resp_len);
    // The callback runs even if decoding failed, with QMI_INTERNAL_ERR, so that the request still
    // ends. A service error inside a well-formed response is not looked at here; it reaches the
    // client in the decoded structure.
    p.cb(c, p.msg_id, p.resp, p.resp_len, p.cb_data, rc == 0 ? QMI_NO_ERR : QMI_INTERNAL_ERR);
}

void on_ctl_frame(port_conn* pc, const bytes& pl)
{
    qmi_ctl_hdr ch;
    if (!qmi_ctl_hdr_read(pl.data(), pl.size(), &ch) || ch.tlv_len > pl.size() - QMI_CTL_HDR_SIZE)
        return;
    bytes tlv(pl.begin() + QMI_CTL_HDR_SIZE, pl.begin() + QMI_CTL_HDR_SIZE + ch.tlv_len);
    std::vector<std::function<void()>> todo;
    size_t l = 0;
    const uint8_t* v = find_tlv(tlv, 0x01, &l);
    std::unique_lock<std::mutex> lk(pc->mu);
    if (ch.type == QMI_CTL_RESPONSE) {
        // Replies are matched by transaction id alone. One with no waiter, because it timed out or
        // was sent without waiting, is ignored.
        auto it = pc->ctl.find(ch.txn_id);
        if (it != pc->ctl.end()) {
            it->second->tlv = std::move(tlv);
            it->second->done = true;
            pc->ctl.erase(it);
            pc->cv.notify_all();
        }
        return;
    }
    if (ch.type != QMI_CTL_INDICATION || !v)
        return;
    // The 4 bytes name the failed request: service, client id and the 16-bit transaction id. Only
    // that request ends; the client and its other requests go on.
    if (ch.msg_id == QMI_CTL_TRANSPORT_FAIL_IND && l == 4) {
        auto it = pc->clients.find({v[0], v[1]});
        if (it == pc->clients.end())
            return;
        qmi_client_struct* c = it->second;
        auto pit = c->pending_map.find(qmi_get16(v + 2));
        if (pit == c->pending_map.end())
            return;
        pending p = pit->second;
        c->pending_map.erase(pit);
        if (p.w) {
            p.w->done = true;
            p.w->rc = QMI_CLIENT_TRANSPORT_ERR;
            pc->cv.notify_all();
            return;
        }
        lk.unlock();
        p.cb(c, p.msg_id, p.resp, p.resp_len, p.cb_data, QMI_CLIENT_TRANSPORT_ERR);
        return;
    }
    if (ch.msg_id == QMI_CTL_SYS_EVENT_IND && l == 1) {
        // A restarted modem has forgotten every request.
        if (v[0] == QMI_SYS_EVENT_MODEM_OUT_OF_SERVICE_IND)
            for (auto& [key, c] : pc->clients)
                fail_pending_locked(pc, c, &todo);
        lk.unlock();
        // Failed requests are reported before the event itself, so the event handler runs when
        // their callbacks are done.
        run(todo);
        qmi_sys_event_rx_hdlr cb;
        void* data;
        {
            std::lock_guard<std::mutex> g(g_mu);
            // Copied under g_mu and called after it is free, so the handler may call qmi_init or
            // qmi_release, which lock it.
            cb = g_event_cb;
            data = g_event_data;
        }
        if (cb)
            cb(static_cast<qmi_sys_event_type>(v[0]), nullptr, data);
    }
}

// The next whole frame of the bytes read so far, taken out of them: 1, 0
// when it is not all there yet, -1 when the stream cannot be QMUX.
int take_frame(bytes* in, qmux_hdr* h, bytes* pl)
{
    if (in->size() < QMUX_HDR_SIZE)
        return 0;
    qmux_hdr_read(in->data(), QMUX_HDR_SIZE, h);
    // The length field counts 5 header bytes besides the payload: 17 means 12 bytes of payload.
    // The test for less than 5 comes first, because the subtraction would wrap around to a huge
    // value.
    if (h->if_type != QMUX_IF_TYPE || h->length < 5 || h->length - 5u > QMUX_MAX_PAYLOAD)
        return -1;
    size_t n = QMUX_HDR_SIZE + h->length - 5u;
    if (in->size() < n)
        return 0;
    pl->assign(in->begin() + QMUX_HDR_SIZE, in->begin() + static_cast<long>(n));
    // Bytes after the frame stay in the buffer for the next call, as one recv can bring several
    // frames or the start of another.
    in->erase(in->begin(), in->begin() + static_cast<long>(n));
    return 1;
}

void reader(port_conn* pc)
{
    t_library_thread = true;
    bytes in; // read, not yet taken: one recv brings what the socket has
    for (;;) {
        std::vector<std::function<void()>> todo;
        {
            std::lock_guard<std::mutex> l(pc->mu);
            // Jobs are taken before every frame, also while buffered frames keep the loop from
            // polling. They are moved out first because they must run without the lock.
            todo.assign(pc->jobs.begin(), pc->jobs.end());
            pc->jobs.clear();
        }
        run(todo);
        qmux_hdr h;
        bytes pl;
        int k = take_frame(&in, &h, &pl);
        if (k < 0)
            break;
        // The thread sleeps only when no whole frame is buffered; polling earlier could leave a
        // frame lying there until more data came.
        if (k == 0) {
            struct pollfd p[2] = {{pc->fd, POLLIN, 0}, {pc->wake[0], POLLIN, 0}};
            if (os_poll(p, 2, -1) < 0)
                continue;
            // Up to 64 wake bytes are taken at once. Any left over merely make the next poll
            // return early.
            if (p[1].revents) {
                char b[64];
                (void)!os_read(pc->wake[0], b, sizeof b);
            }
            if (!p[0].revents)
                continue;
            uint8_t buf[8192];
            ssize_t r = os_recv(pc->fd, buf, sizeof buf, 0);
            if (r < 0 && errno == EINTR)
                continue;
            // Zero means the modem's side closed the socket; other errors end the connection in
            // the same way.
            if (r <= 0)
                break;
            in.insert(in.end(), buf, buf + r);
            continue;
        }
        if (h.service == 0)
            on_ctl_frame(pc, pl);
        else
            on_service_frame(pc, h, pl);
    }
    // The port went away: every request ends, nothing new is taken.
    {
        // Marking the connection dead and emptying jobs under one lock leaves no gap for a
        // release: it either queued its jobs before this and they run below, or it sees dead and
        // runs them itself.
        std::unique_lock<std::mutex> l(pc->mu);
        pc->dead = true;
        std::vector<std::function<void()>> todo(pc->jobs.begin(), pc->jobs.end());
        pc->jobs.clear();
        for (auto& [key, c] : pc->clients)
            fail_pending_locked(pc, c, &todo);
        // The waiters belong to threads blocked in ctl_request, which return this error once they
        // get the lock.
        for (auto& [txn, w] : pc->ctl) {
            w->done = true;
            w->rc = QMI_CLIENT_TRANSPORT_ERR;
        }
        pc->ctl.clear();
        pc->cv.notify_all();
        l.unlock();
        run(todo);
    }
    // Closed only after dead is set. Senders check dead and write under the same lock, so none can
    // write to a descriptor number that has since been reused.
    os_close(pc->fd);
}

int connect_port(const std::string& port)
{
    std::string path = qmi_port_socket(port);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero, which the zeroed structure supplies.
    if (path.size() >= sizeof a.sun_path)
        return -1;
    std::memcpy(a.sun_path, path.c_str(), path.size());
    int fd = os_socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (os_connect(fd, reinterpret_cast<sockaddr*>(&a), static_cast<socklen_t>(sizeof a)) != 0) {
        os_close(fd);
        return -1;
    }
    return fd;
}

// The live connection of a port, made when there is none.
port_conn* conn_for(const std::string& port)
{
    // Held through the connect, so two threads asking for the same port cannot both miss the list
    // and open two connections.
    std::lock_guard<std::mutex> l(g_mu);
    for (port_conn* pc : g_conns) {
        std::lock_guard<std::mutex> pl(pc->mu);
        if (pc->port == port && !pc->dead)
            return pc;
    }
    int fd = connect_port(port);
    if (fd < 0)
        return nullptr;
    auto* pc = new port_conn;
    pc->port = port;
    pc->fd = fd;
    if (os_pipe(pc->wake) != 0) {
        os_close(fd);
        delete pc;
        return nullptr;
    }
    os_fcntl(pc->wake[0], F_SETFD, FD_CLOEXEC);
    os_fcntl(pc->wake[1], F_SETFD, FD_CLOEXEC);
    g_conns.push_back(pc);
    std::thread(reader, pc).detach();
    return pc;
}

bool send_frame(port_conn* pc, uint8_t flags, uint8_t service, uint8_t client, const bytes& msg)
{
    // Both callers hold pc->mu, which keeps frames of several threads from mixing on the stream.
    bytes f = qmux_frame(flags, service, client, msg.data(), msg.size());
    return qmux_send_all(pc->fd, f.data(), f.size());
}

// Sends a CTL request and waits for its reply (wait false: only sends).
int ctl_request(port_conn* pc, uint16_t msg_id, const bytes& tlv, bytes* reply, int timeout_ms, bool wait = true)
{
    waiter w;
    std::unique_lock<std::mutex> l(pc->mu);
    if (pc->dead)
        return QMI_CLIENT_TRANSPORT_ERR;
    // CTL transaction ids are 8 bits wide and skip 0: after 255 comes 1.
    uint8_t txn = pc->next_ctl_txn++;
    if (pc->next_ctl_txn == 0)
        pc->next_ctl_txn = 1;
    // The lock is held from here until the wait begins, so the reply cannot be handled before its
    // waiter is listed.
    if (wait)
        pc->ctl[txn] = &w;
    bytes msg = qmi_ctl_msg(QMI_CTL_REQUEST, txn, msg_id, tlv.data(), tlv.size());
    if (!send_frame(pc, 0, 0, 0, msg)) {
        pc->ctl.erase(txn);
        return QMI_CLIENT_TRANSPORT_ERR;
    }
    // The reply to a request sent this way finds no waiter and is dropped, so the caller may pass
    // a null reply.
    if (!wait)
        return QMI_NO_ERR;
    if (!pc->cv.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return w.done; })) {
        // Taken out while the lock is held again, so reader can no longer reach w when this
        // function returns.
        pc->ctl.erase(txn);
        return QMI_TIMEOUT_ERR;
    }
    if (w.rc != QMI_NO_ERR)
        return w.rc;
    *reply = std::move(w.tlv);
    return QMI_NO_ERR;
}


bool valid_client(qmi_client_struct* c)
{
    std::lock_guard<std::mutex> l(g_mu);
    return c && g_clients.count(c);
}

// Encodes and registers a request; the transaction id, or a negative error.
int start_request(qmi_client_struct* c, unsigned msg_id, const void* req, unsigned req_len, const pending& p)
{
    // The buffer is sized for the longest form of this message; n then gives the length really
    // used, and only that much is sent.
    uint32_t max = 0;
    if (qmi_idl_get_max_message_len(c->obj, QMI_IDL_REQUEST, static_cast<uint16_t>(msg_id), &max) != 0)
        return QMI_INTERNAL_ERR;
    bytes tlv(max);
    uint32_t n = 0;
    if (qmi_idl_message_encode(c->obj, QMI_IDL_REQUEST, static_cast<uint16_t>(msg_id), req, req_len, tlv.data(),
                               max, &n) != 0)
        return QMI_INTERNAL_ERR;
    // The service header shares the QMUX payload, so the TLVs may fill only what it leaves over.
    if (n > QMUX_MAX_PAYLOAD - QMI_SRVC_STD_MSG_HDR_SIZE)
        return QMI_INTERNAL_ERR;
    port_conn* pc = c->pc;
    std::lock_guard<std::mutex> l(pc->mu);
    if (pc->dead)
        return QMI_CLIENT_TRANSPORT_ERR;
    // Runs from 1 to 65535 and skips 0 on wrapping round, so a good return value is always
    // positive.
    uint16_t txn = c->next_txn++;
    if (c->next_txn == 0)
        c->next_txn = 1;
    bytes msg = qmi_srvc_msg(QMI_SRVC_REQUEST, txn, static_cast<uint16_t>(msg_id), tlv.data(), n);
    if (!send_frame(pc, 0, c->service, c->client_id, msg))
        return QMI_CLIENT_TRANSPORT_ERR;
    // Listed after the send, yet no response can be missed: reader needs pc->mu to look it up, and
    // it is held here until the entry is in place.
    c->pending_map[txn] = p;
    return txn;
}

std::string port_of_conn_id(int conn_id)
{
    if (conn_id == 0)
        return "rmnet0";
    if (conn_id == 40)
        return "rmnet_smux0";
    if (conn_id != 21)
        return "";
    // Two ports share id 21; the one this process already uses wins, and
    // else the board's: SGLTE2 boards have rmnet_usb0.
    {
        std::lock_guard<std::mutex> l(g_mu);
        for (port_conn* pc : g_conns) {
            std::lock_guard<std::mutex> pl(pc->mu);
            if ((pc->port == "rmnet_usb0" || pc->port == "rmnet_sdio0") && !pc->dead)
                return pc->port;
        }
    }
    // The comparison ignores case, so "SGLTE2" also gives rmnet_usb0. An unset property leaves the
    // empty default and gives rmnet_sdio0.
    char bb[OS_PROP_VALUE_MAX] = {};
    os_property_get("ro.baseband", bb, "");
    return strcasecmp(bb, "sglte2") == 0 ? "rmnet_usb0" : "rmnet_sdio0";
}

} // namespace

int qmi_init(qmi_sys_event_rx_hdlr cb, void* user_data)
{
    std::lock_guard<std::mutex> l(g_mu);
    // There is one event handler for the process; a later call replaces the earlier one.
    g_event_cb = cb;
    g_event_data = user_data;
    return ++g_init_count;
}

int qmi_release(int)
{
    std::vector<qmi_client_struct*> all;
    {
        std::lock_guard<std::mutex> l(g_mu);
        g_event_cb = nullptr;
        g_event_data = nullptr;
        // Works on a copy, because qmi_client_release locks g_mu itself and erases from the set.
        all.assign(g_clients.begin(), g_clients.end());
    }
    for (qmi_client_struct* c : all)
        qmi_client_release(c);
    return QMI_NO_ERR;
}

int qmi_linux_get_conn_id_by_name(const char* port)
{
    if (!port)
        return -1;
    for (const auto& r : k_qmi_ports)
        if (std::strcmp(r.name, port) == 0)
            return r.conn_id;
    return -1;
}

qmi_client_error_type qmi_client_init(const char* port, qmi_idl_service_object_type obj, qmi_client_ind_cb ind_cb,
                                      void* ind_cb_data, qmi_client_type* user_handle)
{
    // The CTL request and the frame header carry the service in one byte, hence the limit of 0xff.
    if (!port || !obj || !user_handle || qmi_linux_get_conn_id_by_name(port) < 0 || obj->service_id > 0xff)
        return QMI_CLIENT_PARAM_ERR;
    if (t_library_thread)
        return QMI_CLIENT_NOT_ALLOWED;
    port_conn* pc = conn_for(port);
    if (!pc)
        return QMI_PORT_NOT_OPEN_ERR;
    uint8_t svc = static_cast<uint8_t>(obj->service_id);
    bytes reply;
    // The modem hands out the client id. The wait of up to 5 seconds needs reader to be free,
    // which is why library threads were refused above.
    int rc = ctl_request(pc, QMI_CTL_GET_CLIENT_ID, qmi_tlv(0x01, &svc, 1), &reply, 5000);
    if (rc != QMI_NO_ERR)
        return rc;
    int err = 0;
    size_t l = 0;
    const uint8_t* v = find_tlv(reply, 0x01, &l);
    // The modem's own error code is returned when it gave one; QMI_SERVICE_ERR stands in when the
    // code is 0.
    if (result_of(reply, &err) != QMI_NO_ERR)
        return err != 0 ? err : QMI_SERVICE_ERR;
    // The TLV must repeat the requested service and give the new id: two bytes, service then
    // client id.
    if (!v || l != 2 || v[0] != svc)
        return QMI_INTERNAL_ERR;
    auto* c = new qmi_client_struct{pc, obj, svc, v[1], ind_cb, ind_cb_data};
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_clients.insert(c);
    }
    {
        std::lock_guard<std::mutex> pl(pc->mu);
        // From here on reader finds the client and delivers its indications and responses.
        pc->clients[{svc, c->client_id}] = c;
    }
    *user_handle = c;
    return QMI_NO_ERR;
}

qmi_client_error_type qmi_client_release(qmi_client_type c)
{
    {
        std::lock_guard<std::mutex> l(g_mu);
        // Erasing decides who releases: of two calls with the same handle only one finds it, and
        // the other gets an error.
        if (!c || !g_clients.erase(c))
            return QMI_CLIENT_INVALID_CLNT;
    }
    port_conn* pc = c->pc;
    std::vector<std::function<void()>> todo;
    {
        std::lock_guard<std::mutex> l(pc->mu);
        // Once out of this map the client gets no more frames, and the pending requests taken out
        // below are its last.
        pc->clients.erase({c->service, c->client_id});
        fail_pending_locked(pc, c, &todo);
        // The callbacks run on the library thread, after the caller's.
        for (auto& f : todo)
            pc->jobs.push_back(std::move(f));
        // The record lives as long as its last callback may name it.
        pc->jobs.push_back([c] { delete c; });
    }
    bytes ids{c->service, c->client_id};
    // Sent without waiting, so a client can also be released from a callback on the library
    // thread.
    ctl_request(pc, QMI_CTL_RELEASE_CLIENT_ID, qmi_tlv(0x01, ids.data(), 2), nullptr, 0, false);
    bool dead;
    {
        std::lock_guard<std::mutex> l(pc->mu);
        dead = pc->dead;
        // A dead connection's thread has emptied jobs for the last time, so whatever is there now
        // must be run by this caller.
        if (dead) {
            todo.assign(pc->jobs.begin(), pc->jobs.end());
            pc->jobs.clear();
        }
    }
    if (dead)
        run(todo); // no library thread is left to run them
    else
        wake(pc);
    return QMI_NO_ERR;
}

qmi_client_error_type qmi_client_send_msg_async(qmi_client_type c, unsigned int msg_id, void* req, unsigned int req_len,
                                                void* resp, unsigned int resp_len, qmi_client_recv_msg_async_cb cb,
                                                void* cb_data, qmi_txn_handle* txn_handle)
{
    // A response buffer may be null only when its length is 0, for a caller that does not want the
    // decoded message.
    if (!cb || (!resp && resp_len))
        return QMI_CLIENT_PARAM_ERR;
    if (!valid_client(c))
        return QMI_CLIENT_INVALID_CLNT;
    pending p;
    p.msg_id = static_cast<uint16_t>(msg_id);
    p.resp = resp;
    p.resp_len = resp_len;
    p.cb = cb;
    p.cb_data = cb_data;
    int txn = start_request(c, msg_id, req, req_len, p);
    if (txn < 0)
        return txn;
    // The request is already out, so its callback may run on the library thread before the handle
    // is stored here.
    if (txn_handle)
        *txn_handle = static_cast<qmi_txn_handle>(txn);
    return QMI_NO_ERR;
}

qmi_client_error_type qmi_client_send_msg_sync(qmi_client_type c, unsigned int msg_id, void* req, unsigned int req_len,
                                               void* resp, unsigned int resp_len, unsigned int timeout_msecs)
{
    if (t_library_thread)
        return QMI_CLIENT_NOT_ALLOWED;
    if (!resp && resp_len)
        return QMI_CLIENT_PARAM_ERR;
    if (!valid_client(c))
        return QMI_CLIENT_INVALID_CLNT;
    waiter w;
    pending p;
    p.msg_id = static_cast<uint16_t>(msg_id);
    // Marks the request as synchronous: the response is passed to w instead of a callback, so
    // p.resp is not needed.
    p.w = &w;
    port_conn* pc = c->pc;
    int txn = start_request(c, msg_id, req, req_len, p);
    if (txn < 0)
        return txn;
    std::unique_lock<std::mutex> l(pc->mu);
    if (!pc->cv.wait_for(l, std::chrono::milliseconds(timeout_msecs), [&] { return w.done; })) {
        // Still ours to take out: the client is alive while its request is listed.
        c->pending_map.erase(static_cast<uint16_t>(txn));
        return QMI_TIMEOUT_ERR;
    }
    if (w.rc != QMI_NO_ERR)
        return w.rc;
    qmi_idl_service_object_type obj = c->obj;
    // Decoding needs only the copied obj and the local w, so the connection is not held up by it.
    l.unlock();
    int rc = qmi_idl_message_decode(obj, QMI_IDL_RESPONSE, static_cast<uint16_t>(msg_id), w.tlv.data(),
                                    static_cast<uint32_t>(w.tlv.size()), resp, resp_len);
    return rc == 0 ? QMI_NO_ERR : QMI_INTERNAL_ERR;
}

qmi_client_error_type qmi_client_message_decode(qmi_client_type c, qmi_idl_type_of_message_type type,
                                                unsigned int msg_id, const void* buf, unsigned int len,
                                                void* c_struct, unsigned int c_struct_len)
{
    // The client only supplies the service description here; nothing is sent and the connection is
    // not touched.
    if (!valid_client(c))
        return QMI_CLIENT_INVALID_CLNT;
    return qmi_idl_message_decode(c->obj, type, static_cast<uint16_t>(msg_id), buf, len, c_struct, c_struct_len) == 0
               ? QMI_NO_ERR
               : QMI_INTERNAL_ERR;
}

qmi_client_error_type qmi_client_message_encode(qmi_client_type c, qmi_idl_type_of_message_type type,
                                                unsigned int msg_id, const void* c_struct, unsigned int c_struct_len,
                                                void* buf, unsigned int buf_len, unsigned int* msg_len)
{
    if (!valid_client(c))
        return QMI_CLIENT_INVALID_CLNT;
    uint32_t n = 0;
    int rc = qmi_idl_message_encode(c->obj, type, static_cast<uint16_t>(msg_id), c_struct, c_struct_len, buf,
                                    buf_len, &n);
    // Stored on failure as well; n starts at 0 in case the encoder did not set it.
    if (msg_len)
        *msg_len = n;
    return rc == 0 ? QMI_NO_ERR : QMI_INTERNAL_ERR;
}

// ---- the QMUX interface ------------------------------------------------------

qmi_qmux_if_hndl_t qmi_service_get_qmux_if_handle()
{
    // The address serves only as a non-null token: the send function checks the handle for null
    // and does not read it.
    static int handle;
    return &handle;
}

int qmi_qmux_if_send_if_msg_to_qmux(qmi_qmux_if_hndl_t handle, qmi_qmux_if_msg_id_type msg_id, int conn_id,
                                    qmi_qmux_if_cmd_rsp_type* cmd, int* qmi_err, int timeout_secs)
{
    if (!handle || !cmd)
        return QMI_CLIENT_PARAM_ERR;
    // Cleared first, so failures that carry no modem error, such as a timeout, leave 0.
    if (qmi_err)
        *qmi_err = 0;
    std::string port = port_of_conn_id(conn_id);
    if (port.empty())
        return QMI_CLIENT_PARAM_ERR;
    if (t_library_thread)
        return QMI_CLIENT_NOT_ALLOWED;
    port_conn* pc = conn_for(port);
    if (!pc)
        return QMI_PORT_NOT_OPEN_ERR;
    uint16_t ctl_id;
    bytes tlv;
    // Each case picks the CTL message and builds its TLVs from the matching member of cmd. The two
    // queries send none and are read back after the reply.
    switch (msg_id) {
    case QMI_QMUX_IF_SET_DATA_FORMAT_MSG_ID: {
        ctl_id = QMI_CTL_SET_DATA_FORMAT;
        tlv = qmi_tlv(0x01, &cmd->set_data_format.data_format, 1);
        bytes lp = qmi_tlv(0x10, &cmd->set_data_format.link_protocol, 2);
        tlv.insert(tlv.end(), lp.begin(), lp.end());
        break;
    }
    case QMI_QMUX_IF_REG_PWR_SAVE_MODE_MSG_ID:
        ctl_id = QMI_CTL_REG_PWR_SAVE_MODE;
        tlv = qmi_tlv(0x01, &cmd->reg_pwr_save_mode.report_state, 4);
        break;
    case QMI_QMUX_IF_CONFIG_PWR_SAVE_SETTINGS_MSG_ID: {
        auto& s = cmd->config_pwr_save_settings;
        // Checked before the count is turned into a size: a negative one would become huge, and
        // one above the limit would read past the array.
        if (s.num_indication_ids < 0 || s.num_indication_ids > QMI_QMUX_IF_MAX_IND_IDS)
            return QMI_CLIENT_PARAM_ERR;
        ctl_id = QMI_CTL_CONFIG_PWR_SAVE_SETTINGS;
        uint8_t v[5];
        std::memcpy(v, &s.pwr_state, 4);
        v[4] = s.service;
        tlv = qmi_tlv(0x01, v, 5);
        // Each id takes two bytes, so three ids make a 6-byte value.
        bytes ids = qmi_tlv(0x11, s.indication_ids, static_cast<size_t>(s.num_indication_ids) * 2);
        tlv.insert(tlv.end(), ids.begin(), ids.end());
        break;
    }
    case QMI_QMUX_IF_SET_PWR_STATE_MSG_ID:
        ctl_id = QMI_CTL_SET_PWR_SAVE_MODE;
        tlv = qmi_tlv(0x01, &cmd->set_pwr_state.pwr_state, 4);
        break;
    case QMI_QMUX_IF_GET_PWR_STATE_MSG_ID:
        ctl_id = QMI_CTL_GET_PWR_SAVE_MODE;
        break;
    case QMI_QMUX_IF_GET_VERSION_INFO:
        ctl_id = QMI_CTL_GET_VERSION_INFO;
        break;
    default:
        return QMI_CLIENT_PARAM_ERR;
    }
    bytes reply;
    int rc = ctl_request(pc, ctl_id, tlv, &reply, timeout_secs * 1000);
    if (rc != QMI_NO_ERR)
        return rc;
    // Every reply must carry a good result; for the commands that set something this is all that
    // is checked.
    rc = result_of(reply, qmi_err);
    if (rc != QMI_NO_ERR)
        return rc;
    size_t l = 0;
    const uint8_t* v = find_tlv(reply, 0x01, &l);
    if (msg_id == QMI_QMUX_IF_GET_PWR_STATE_MSG_ID) {
        if (!v || l != 4)
            return QMI_INTERNAL_ERR;
        std::memcpy(&cmd->get_pwr_state.pwr_state, v, 4);
    } else if (msg_id == QMI_QMUX_IF_GET_VERSION_INFO) {
        // One count byte, then 5 bytes for each entry: a count of 2 needs exactly 11 bytes. The
        // length is tested before v[0] is read, and the count is limited to what the entries array
        // holds.
        if (!v || l < 1 || l != 1u + v[0] * 5u || v[0] > QMI_QMUX_IF_MAX_VERSIONS)
            return QMI_INTERNAL_ERR;
        cmd->version_info.count = v[0];
        for (int i = 0; i < v[0]; ++i) {
            // Entry 1 starts at offset 6: a service byte, then the major and minor versions of two
            // bytes each.
            const uint8_t* e = v + 1 + i * 5;
            cmd->version_info.entries[i].service = e[0];
            cmd->version_info.entries[i].major = qmi_get16(e + 1);
            cmd->version_info.entries[i].minor = qmi_get16(e + 3);
        }
    }
    return QMI_NO_ERR;
}
