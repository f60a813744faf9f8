// The local and the remote modem of the QMI stand-in.
#include "emu/emu_qmi.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "emu/core/emu_int.h"
#include "emu/emu_arg.h"
#include "emu/emu_fault.h"
#include "emu/platform/diag_lsm/diag_record.h"
#include "emu/platform/qmi/qmi_port.h"
#include "qmi/dms_v01.h"
#include "qmi/nas_v01.h"
#include "qmi/qmi_idl_lib.h"
#include "qmi/qmi_qmux.h"
#include "qmi/voice_v02.h"
#include "qmi/wms_v01.h"

namespace {

using bytes = std::vector<uint8_t>;
using clock_type = std::chrono::steady_clock;
using lines = std::vector<std::string>;
using words = std::vector<std::string>;

// Indexed by the modem number, 0 for local and 1 for remote. read_modem lists its words in the
// same order, so the two must stay in step.
const char* const k_modem_names[] = {"local", "remote"};

// One accepted socket and its reader thread. It is a node of st.conns, a std::list, so its address
// stays put while clients, queued frames and the thread point at it. serve_conn removes those
// pointers before it sets done, and reap_locked frees the node after that.
struct conn {
    // Closed and set to -1 by serve_conn under the lock. send_frame drops a frame when it finds -1
    // here.
    int fd = -1;
    int modem = 0;
    std::string port;
    std::thread t;
    // Set under the lock as the reader's last step; from then on reap_locked may join the thread
    // and erase the node.
    bool done = false;
};

// A handle given out by on_ctl. Service, id and connection together identify it, so the same
// service and id arriving on another connection do not match.
struct client {
    uint8_t service;
    uint8_t id;
    conn* c;
    std::string reg; // the last event or indication registration, as logged
    bool reg_oprt_mode = false; // DMS event report: operating mode
    bool reg_sys_sel = false;   // NAS indications: system selection preference
    bool reg_sys_info = false;  // NAS indications: system info
};

// How a request is answered.
struct answer {
    // The TLVs and the result have separate flags because separate console commands set them on
    // one shared entry. Given TLVs replace those made from the modem's state; a non-zero result
    // without given TLVs is sent alone.
    bool has_tlv = false;
    bytes tlv;
    bool has_result = false;
    uint16_t result = 0, error = 0;
    long delay_ms = 0;
    // Wins over delay_ms: a held answer waits for the release command and its due time is not
    // looked at.
    bool hold = false;
};

// A finished QMUX frame waiting to be sent. In st.outbox the due time decides when sender_loop
// sends it; in a modem's held list it waits for a release instead.
struct out_frame {
    clock_type::time_point due;
    conn* c;
    bytes frame;
};

struct version {
    uint8_t service;
    uint16_t major, minor;
};

// All that one modem knows and all the faults set on it, guarded by st.mu. It must go through
// reset_modem before use, since the id counters have to start at 1 and the structures need their
// padding cleared.
struct modem {
    // Kept even while nothing is being served, so that open_ports_locked can leave out the modem's
    // ports when serving starts.
    bool absent = false;
    std::map<std::pair<int, int>, answer> answers; // (service, message)
    // The code goes out as the 16-bit error of the reply, so a code of -1 is sent as 0xFFFF.
    std::map<int, int> open_fault;                 // service: the init's result
    std::set<std::pair<int, int>> silent;          // (service, message or -1)
    std::set<std::pair<int, int>> transport;       // each fails once
    std::map<int, int> qmux_fault;                 // QMUX-interface message: its error
    std::list<client> clients;
    // One counter per service, running from 1 to 255 and then from 1 again.
    uint8_t next_id[256];
    std::vector<out_frame> held;
    // What the QMUX interface was told.
    uint8_t data_format = 0;
    uint16_t link_protocol = 0;
    uint32_t pwr_state = 0;
    uint32_t pwr_report = 0;
    std::string pwr_settings;
    std::vector<version> versions;
    // What the modem is: DMS operating mode, radio interfaces and bands, the
    // NAS system selection preference.
    uint32_t mode = 0;
    std::vector<uint32_t> caps;
    uint64_t bands = 0;
    uint16_t mask = 0;
    uint32_t domain = 0, restriction = 0;
    // What the modem sees of its networks, kept as our IDL's structures so
    // that answers and reports encode them as the relay decodes them: the
    // system info of each RAT (the registration restriction is the one
    // above), signals, error rates, RF bands, the last scan, the operator's
    // NITZ name, WMS registration and readiness, and the calls.
    nas_sys_info_v01 sys{};
    nas_get_sig_info_resp_msg_v01 sig{};
    nas_get_err_rate_resp_msg_v01 err{};
    uint32_t rfbands = 0;
    nas_perform_network_scan_resp_msg_v01 scan{};
    nas_get_operator_name_data_resp_msg_v01 opname{};
    wms_get_indication_register_resp_msg_v01 wms_reg{};
    wms_get_service_ready_status_resp_msg_v01 wms_ready{};
    voice_all_call_status_ind_msg_v02 calls{};
};

// The listeners of one port.
struct listener {
    std::string port;
    int modem;
    int fd = -1;
    std::thread t;
};

// Never destroyed: threads may still run while the process ends.
struct state {
    // Guards the modems, the log, the lists and the flags. Functions whose names end in _locked
    // expect the caller to hold it, and it is not recursive.
    std::mutex mu;
    modem m[2];
    lines log;
    bool serving = false;
    // A pipe that ends the accept loops. stop_serving writes one byte which no loop reads, so the
    // pipe stays readable and wakes the poll of every listener.
    int stop[2] = {-1, -1};
    // Lists, as the threads keep pointers to their own nodes while other nodes come and go.
    std::list<listener> listeners;
    std::list<conn> conns;
    std::vector<out_frame> outbox;
    std::condition_variable out_cv;
    std::thread sender;
    bool stopping = false;
};
state& st = *new state;

// Service, major, minor: the console shows the row {3, 1, 105} as 3:1.105.
const version k_default_versions[] = {{0, 1, 5}, {2, 1, 35}, {3, 1, 105}, {5, 1, 18}, {9, 2, 37}, {12, 1, 14}, {17, 1, 3}};

// The result TLV that opens each reply, both numbers low byte first: result 1 with error 0x22 has
// the value bytes 01 00 22 00.
bytes result_tlv(uint16_t result, uint16_t error)
{
    uint8_t v[4] = {static_cast<uint8_t>(result), static_cast<uint8_t>(result >> 8), static_cast<uint8_t>(error),
                    static_cast<uint8_t>(error >> 8)};
    return qmi_tlv(0x02, v, 4);
}

// "T:HEX" words of a TLV run, for the log and the console.
std::string tlv_text(const uint8_t* p, size_t n)
{
    std::string s;
    char b[8];
    size_t at = 0;
    while (at + 3 <= n) {
        // A length that runs past the end is cut to the bytes that are left, so a damaged run is
        // still logged without reading beyond it. The bytes 01 02 00 aa bb become " 01:aabb"; one
        // or two stray bytes at the end are dropped by the loop condition.
        size_t l = std::min<size_t>(qmi_get16(p + at + 1), n - at - 3);
        snprintf(b, sizeof b, " %02x:", p[at]);
        s += b;
        for (size_t i = 0; i < l; ++i) {
            snprintf(b, sizeof b, "%02x", p[at + 3 + i]);
            s += b;
        }
        at += 3 + l;
    }
    return s;
}

const uint8_t* find_tlv(const bytes& t, uint8_t type, size_t* len) { return qmi_tlv_find(t.data(), t.size(), type, len); }

void send_frame(conn* c, const bytes& f)
{
    // A connection whose reader has ended is skipped. The outcome of the send is ignored, and
    // MSG_NOSIGNAL keeps a peer that has closed its end from raising SIGPIPE in this process.
    if (c->fd >= 0)
        (void)!::send(c->fd, f.data(), f.size(), MSG_NOSIGNAL);
}

void send_ctl_ind(conn* c, uint16_t msg_id, const bytes& t)
{
    // An indication answers no request, so its transaction id is 0; the QMUX frame carries service
    // 0 and client 0, as control messages belong to no client.
    bytes m = qmi_ctl_msg(QMI_CTL_INDICATION, 0, msg_id, t.data(), t.size());
    send_frame(c, qmux_frame(QMUX_FLAG_CTL_RESP, 0, 0, m.data(), m.size()));
}

// ---- requests -----------------------------------------------------------------

// A QMUX-interface request over CTL; the reply's TLVs after the result.
bytes qmux_if_locked(modem& m, uint16_t id, const bytes& t, int* err)
{
    // Maps the control message ids to the numbers that the console's qmux fault takes, so a fault
    // on 10 hits the version query. at() throws for an id without a row, so a message added to the
    // group of cases in on_ctl needs one here too.
    static const std::map<uint16_t, int> k_if_msg = {
        {QMI_CTL_SET_DATA_FORMAT, 3}, {QMI_CTL_REG_PWR_SAVE_MODE, 6}, {QMI_CTL_CONFIG_PWR_SAVE_SETTINGS, 7},
        {QMI_CTL_SET_PWR_SAVE_MODE, 8}, {QMI_CTL_GET_PWR_SAVE_MODE, 9}, {QMI_CTL_GET_VERSION_INFO, 10},
    };
    auto f = m.qmux_fault.find(k_if_msg.at(id));
    // A fault returns before the switch, so a failed request leaves the modem's settings
    // unchanged.
    if (f != m.qmux_fault.end()) {
        *err = f->second;
        return {};
    }
    size_t l = 0;
    const uint8_t* v = find_tlv(t, 0x01, &l);
    bytes out;
    switch (id) {
    case QMI_CTL_SET_DATA_FORMAT: {
        // A missing TLV or one of another length keeps the old value, and the request still
        // succeeds. The other setters here behave the same way.
        if (v && l == 1)
            m.data_format = v[0];
        size_t pl = 0;
        const uint8_t* lp = find_tlv(t, 0x10, &pl);
        if (lp && pl == 2)
            m.link_protocol = qmi_get16(lp);
        // Built after the update, so the reply names the format now in force, which is the former
        // one if the request carried none.
        uint8_t r[2] = {m.data_format, 0};
        out = qmi_tlv(0x10, r, 2);
        break;
    }
    case QMI_CTL_REG_PWR_SAVE_MODE:
        if (v && l == 4)
            std::memcpy(&m.pwr_report, v, 4);
        break;
    case QMI_CTL_CONFIG_PWR_SAVE_SETTINGS:
        // Kept as text because it is only shown again by the console, with the leading space that
        // tlv_text puts before each TLV.
        m.pwr_settings = tlv_text(t.data(), t.size());
        break;
    case QMI_CTL_SET_PWR_SAVE_MODE:
        if (v && l == 4)
            std::memcpy(&m.pwr_state, v, 4);
        break;
    case QMI_CTL_GET_PWR_SAVE_MODE:
        out = qmi_tlv(0x01, &m.pwr_state, 4);
        break;
    case QMI_CTL_GET_VERSION_INFO: {
        // A count byte, then five bytes for each service: its number and the major and minor
        // versions, low byte first. The default seven rows make 1 + 7 * 5 = 36 bytes.
        bytes b{static_cast<uint8_t>(m.versions.size())};
        for (const version& e : m.versions) {
            b.push_back(e.service);
            b.push_back(static_cast<uint8_t>(e.major));
            b.push_back(static_cast<uint8_t>(e.major >> 8));
            b.push_back(static_cast<uint8_t>(e.minor));
            b.push_back(static_cast<uint8_t>(e.minor >> 8));
        }
        out = qmi_tlv(0x01, b.data(), b.size());
        break;
    }
    }
    return out;
}

void on_ctl(conn* c, const bytes& pl)
{
    qmi_ctl_hdr h;
    // A message that is not a request, or whose stated TLV length exceeds what follows the header,
    // is dropped without a reply.
    if (!qmi_ctl_hdr_read(pl.data(), pl.size(), &h) || h.type != QMI_CTL_REQUEST ||
        h.tlv_len > pl.size() - QMI_CTL_HDR_SIZE)
        return;
    bytes t(pl.begin() + QMI_CTL_HDR_SIZE, pl.begin() + QMI_CTL_HDR_SIZE + h.tlv_len);
    size_t l = 0;
    const uint8_t* v = find_tlv(t, 0x01, &l);
    int err = 0;
    bytes out;
    {
        // Held while the modem is read or changed, and released at the end of this block, before
        // the reply is built and sent.
        std::lock_guard<std::mutex> g(st.mu);
        modem& m = st.m[c->modem];
        switch (h.msg_id) {
        case QMI_CTL_GET_CLIENT_ID: {
            if (!v || l != 1) {
                err = 0x30; // malformed message
                break;
            }
            // A fault on the service is answered before an id is taken, so a failed open does not
            // use up a number.
            auto f = m.open_fault.find(v[0]);
            if (f != m.open_fault.end()) {
                err = f->second;
                break;
            }
            // After 255 the byte counter wraps to 0, which the next lines turn into 1, so 0 is not
            // handed out as a client id.
            uint8_t id = m.next_id[v[0]]++;
            if (m.next_id[v[0]] == 0)
                m.next_id[v[0]] = 1;
            // The new handle starts with no registration text and all its report flags false;
            // register_locked sets them later.
            m.clients.push_back({v[0], id, c, ""});
            uint8_t r[2] = {v[0], id};
            out = qmi_tlv(0x01, r, 2);
            break;
        }
        case QMI_CTL_RELEASE_CLIENT_ID: {
            // The connection must match as well, so one program cannot release a handle that
            // another one opened.
            auto it = std::find_if(m.clients.begin(), m.clients.end(), [&](const client& k) {
                return v && l == 2 && k.service == v[0] && k.id == v[1] && k.c == c;
            });
            if (it == m.clients.end())
                err = 0x22; // invalid client id
            else
                m.clients.erase(it);
            // The service and id are echoed whenever the request was well formed, even if the
            // reply carries the error for an unknown client.
            if (v && l == 2)
                out = qmi_tlv(0x01, v, 2);
            break;
        }
        case QMI_CTL_GET_VERSION_INFO:
        case QMI_CTL_SET_DATA_FORMAT:
        case QMI_CTL_REG_PWR_SAVE_MODE:
        case QMI_CTL_CONFIG_PWR_SAVE_SETTINGS:
        case QMI_CTL_SET_PWR_SAVE_MODE:
        case QMI_CTL_GET_PWR_SAVE_MODE:
            out = qmux_if_locked(m, h.msg_id, t, &err);
            break;
        default:
            err = 0x47; // not supported
        }
    }
    // Any error code makes the result 1 and no error makes it 0. The result TLV has to come before
    // the others, so it starts the body.
    bytes body = result_tlv(err ? 1 : 0, static_cast<uint16_t>(err));
    body.insert(body.end(), out.begin(), out.end());
    bytes msg = qmi_ctl_msg(QMI_CTL_RESPONSE, h.txn_id, h.msg_id, body.data(), body.size());
    send_frame(c, qmux_frame(QMUX_FLAG_CTL_RESP, 0, 0, msg.data(), msg.size()));
}

// ---- modem state --------------------------------------------------------------

bytes u32_tlv(uint8_t type, uint32_t v) { return qmi_tlv(type, &v, 4); }
void append(bytes& to, const bytes& b) { to.insert(to.end(), b.begin(), b.end()); }

// The structures travel as their C bytes, padding too: every one starts
// zeroed, and elements are set member by member.
template <class T>
void zero(T& t)
{
    std::memset(static_cast<void*>(&t), 0, sizeof t);
}

// Writes a value at a byte offset, which lets one routine fill different members through the
// offset tables below. The width written is that of T, so callers with integer values name T
// explicitly.
template <class T>
void put(void* s, size_t ofs, T v)
{
    std::memcpy(static_cast<uint8_t*>(s) + ofs, &v, sizeof v);
}

// Only the services whose structures are encoded here have an object. A state answer built from a
// structure of another service needs a case added first.
qmi_idl_service_object_type idl_object(uint8_t service)
{
    switch (service) {
    case 2:
        return dms_get_service_object_internal_v01(1, 35, 6);
    case 3:
        return nas_get_service_object_internal_v01(1, 105, 6);
    case 5:
        return wms_get_service_object_internal_v01(1, 18, 6);
    case 9:
        return voice_get_service_object_internal_v02(2, 37, 6);
    }
    return nullptr;
}

// A structure's TLVs as our IDL encodes it; for a response without its
// result, which the answer puts first itself.
template <class T>
bytes idl_tlvs(uint8_t service, qmi_idl_type_of_message_type type, uint16_t msg_id, const T& s)
{
    qmi_idl_service_object_type obj = idl_object(service);
    uint32_t max = 0, n = 0;
    // If the size query or the encoding fails, the result is an empty run, and a reply built from
    // it has only its result TLV.
    if (qmi_idl_get_max_message_len(obj, type, msg_id, &max) != QMI_IDL_LIB_NO_ERR)
        return {};
    bytes b(max);
    if (qmi_idl_message_encode(obj, type, msg_id, &s, sizeof s, b.data(), max, &n) != QMI_IDL_LIB_NO_ERR)
        return {};
    b.resize(n);
    // Seven bytes are one type byte, two length bytes and the four bytes of result and error. They
    // go because on_service has already put its own result TLV in front.
    if (type == QMI_IDL_RESPONSE && n >= 7 && b[0] == 0x02)
        b.erase(b.begin(), b.begin() + 7);
    return b;
}

// Each handle keeps what it last asked to be told; a flag the request
// leaves out stays as it was.
void register_locked(client& c, const bytes& t)
{
    // Ties a TLV of the registration request to the flag it sets. A new kind of report needs a
    // flag in client, a row here and a report_locked call that names the flag.
    struct reg_row {
        uint8_t service, tlv;
        bool client::*flag;
    };
    static const reg_row k_regs[] = {
        {2, 0x14, &client::reg_oprt_mode},
        {3, 0x10, &client::reg_sys_sel},
        {3, 0x16, &client::reg_sys_info},
    };
    for (const reg_row& r : k_regs) {
        size_t l = 0;
        // Looked up for each row, and used only if the service fits too: TLV 0x10 with value 01
        // from a service 3 handle turns on reg_sys_sel, and 00 turns it off.
        const uint8_t* v = find_tlv(t, r.tlv, &l);
        if (r.service == c.service && v && l >= 1)
            c.*r.flag = v[0] != 0;
    }
}

// An indication to every handle of the modem's service that registered for
// it (reg NULL: to every handle of the service).
void report_locked(modem& m, uint8_t service, uint16_t msg_id, const bytes& t, bool client::*reg,
                   std::vector<std::pair<conn*, bytes>>* out)
{
    // The message is the same for all the handles, so it is built once; each then gets its own
    // QMUX frame with its client id. The frames are only collected here, and the caller chooses
    // when to send them.
    bytes msg = qmi_srvc_msg(QMI_SRVC_INDICATION, 0, msg_id, t.data(), t.size());
    for (const client& c : m.clients)
        if (c.service == service && (!reg || c.*reg))
            out->push_back({c.c, qmux_frame(QMUX_FLAG_SERVICE, c.service, c.id, msg.data(), msg.size())});
}

// Shared by the answer to a query and by the change indication, so both carry the same TLVs: the
// mask in two bytes, the domain and the restriction in four each.
bytes sys_sel_tlvs(const modem& m)
{
    bytes b = qmi_tlv(0x11, &m.mask, 2);
    append(b, u32_tlv(0x19, m.domain));
    append(b, u32_tlv(0x1E, m.restriction));
    return b;
}

// The system info as the modem reports it: every RAT set, and always the
// registration restriction (one per modem, shared with the selection
// preference).
void sys_info_locked(const modem& m, nas_sys_info_v01* s)
{
    // A memcpy rather than an assignment, so that the zeroed padding is carried over as well. It
    // overwrites the whole target, so callers need not clear it first.
    std::memcpy(static_cast<void*>(s), &m.sys, sizeof *s);
    s->srv_reg_restriction_valid = 1;
    s->srv_reg_restriction = m.restriction;
}

void report_sys_info_locked(modem& m, std::vector<std::pair<conn*, bytes>>* inds)
{
    // Not m.sys itself, because the restriction is kept outside it and has to be merged in.
    nas_sys_info_v01 s;
    sys_info_locked(m, &s);
    report_locked(m, 3, QMI_NAS_SYS_INFO_IND_V01, idl_tlvs(3, QMI_IDL_INDICATION, QMI_NAS_SYS_INFO_IND_V01, s),
                  &client::reg_sys_info, inds);
}

// A changed selection preference is reported in 0x34; a changed
// restriction in the system info too.
void report_sys_sel_locked(modem& m, bool changed, bool restriction_changed,
                           std::vector<std::pair<conn*, bytes>>* inds)
{
    // The two flags are separate because m_sysinfo sends the system info itself and asks only for
    // the first report.
    if (changed)
        report_locked(m, 3, QMI_NAS_SYSTEM_SELECTION_PREFERENCE_IND_V01, sys_sel_tlvs(m), &client::reg_sys_sel, inds);
    if (restriction_changed)
        report_sys_info_locked(m, inds);
}

void report_calls_locked(modem& m, std::vector<std::pair<conn*, bytes>>* inds)
{
    // With no flag named, this goes to every Voice handle whether it registered or not.
    report_locked(m, 9, QMI_VOICE_ALL_CALL_STATUS_IND_V02,
                  idl_tlvs(9, QMI_IDL_INDICATION, QMI_VOICE_ALL_CALL_STATUS_IND_V02, m.calls), nullptr, inds);
}

void report_wms_ready_locked(modem& m, std::vector<std::pair<conn*, bytes>>* inds)
{
    wms_service_ready_ind_msg_v01 r{m.wms_ready.ready_status};
    report_locked(m, 5, QMI_WMS_SERVICE_READY_IND_V01,
                  idl_tlvs(5, QMI_IDL_INDICATION, QMI_WMS_SERVICE_READY_IND_V01, r), nullptr, inds);
}

// ---- answers --------------------------------------------------------------------

using inds_t = std::vector<std::pair<conn*, bytes>>;

// Device capabilities: rates and capabilities 0, the radio interfaces.
bytes a_device_cap(modem& m, const bytes&, inds_t*)
{
    // Sixteen zero bytes stand before the count of interfaces. Interfaces 4 and 5 then give 02, 04
    // 00 00 00, 05 00 00 00, for 25 bytes in all.
    bytes b(16, 0);
    b.push_back(static_cast<uint8_t>(m.caps.size()));
    for (uint32_t ri : m.caps)
        append(b, bytes{static_cast<uint8_t>(ri), static_cast<uint8_t>(ri >> 8), static_cast<uint8_t>(ri >> 16),
                        static_cast<uint8_t>(ri >> 24)});
    return qmi_tlv(0x01, b.data(), b.size());
}

bytes a_get_mode(modem& m, const bytes&, inds_t*) { return u32_tlv(0x01, m.mode); }

bytes a_set_mode(modem& m, const bytes& t, inds_t* inds)
{
    size_t l = 0;
    const uint8_t* v = find_tlv(t, 0x01, &l);
    if (v && l == 4) {
        uint32_t mode;
        std::memcpy(&mode, v, 4);
        // Setting the mode it already has succeeds without an indication, so handles hear of real
        // changes only.
        if (mode != m.mode) {
            m.mode = mode;
            report_locked(m, 2, 0x01, u32_tlv(0x14, mode), &client::reg_oprt_mode, inds);
        }
    }
    return {};
}

bytes a_bands(modem& m, const bytes&, inds_t*) { return qmi_tlv(0x01, &m.bands, 8); }
bytes a_get_sys_sel(modem& m, const bytes&, inds_t*) { return sys_sel_tlvs(m); }

bytes a_set_sys_sel(modem& m, const bytes& t, inds_t* inds)
{
    size_t l = 0;
    const uint8_t* v;
    // The values before the request, kept to find out what changed. Each TLV is applied on its
    // own, so a request may carry any subset and the rest stays.
    uint16_t mask = m.mask;
    uint32_t domain = m.domain, restriction = m.restriction;
    if ((v = find_tlv(t, 0x11, &l)) && l == 2)
        m.mask = qmi_get16(v);
    if ((v = find_tlv(t, 0x19, &l)) && l == 4)
        std::memcpy(&m.domain, v, 4);
    if ((v = find_tlv(t, 0x1E, &l)) && l == 4)
        std::memcpy(&m.restriction, v, 4);
    // A new restriction counts for both reports, so handles registered for the selection
    // preference and those registered for system info each hear of it. A new mask alone gives only
    // the first.
    report_sys_sel_locked(m, m.mask != mask || m.domain != domain || m.restriction != restriction,
                          m.restriction != restriction, inds);
    return {};
}

bytes a_sys_info(modem& m, const bytes&, inds_t*)
{
    nas_get_sys_info_resp_msg_v01 r;
    zero(r);
    // Merges the modem's restriction into the answer in the same way as the indication does, so a
    // query and a report agree.
    sys_info_locked(m, &r.info);
    return idl_tlvs(3, QMI_IDL_RESPONSE, QMI_NAS_GET_SYS_INFO_REQ_V01, r);
}

bytes a_sig(modem& m, const bytes&, inds_t*) { return idl_tlvs(3, QMI_IDL_RESPONSE, QMI_NAS_GET_SIG_INFO_REQ_V01, m.sig); }
bytes a_err(modem& m, const bytes&, inds_t*) { return idl_tlvs(3, QMI_IDL_RESPONSE, QMI_NAS_GET_ERR_RATE_REQ_V01, m.err); }

// Band k: GSM band 100+k on the local modem, LTE band 200+k on the remote
// one, on channel 10·k.
bytes a_rf_bands(modem& m, const bytes&, inds_t*)
{
    nas_get_rf_band_info_resp_msg_v01 r;
    zero(r);
    // Found by comparing addresses, so the function has to be given an element of st.m and not a
    // copy.
    bool remote = &m == &st.m[1];
    r.rf_band_info_list_len = m.rfbands;
    // With three bands on the remote modem, the last has k = 2: band 202 on channel 20. m_rfbands
    // limits the count to what the list holds.
    for (uint32_t k = 0; k < m.rfbands; ++k) {
        r.rf_band_info_list[k].radio_if = remote ? 8 : 4;
        r.rf_band_info_list[k].active_band = static_cast<uint16_t>((remote ? 200 : 100) + k);
        r.rf_band_info_list[k].active_channel = static_cast<uint16_t>(10 * k);
    }
    return idl_tlvs(3, QMI_IDL_RESPONSE, QMI_NAS_GET_RF_BAND_INFO_REQ_V01, r);
}

bytes a_scan(modem& m, const bytes&, inds_t*)
{
    return idl_tlvs(3, QMI_IDL_RESPONSE, QMI_NAS_PERFORM_NETWORK_SCAN_REQ_V01, m.scan);
}
bytes a_opname(modem& m, const bytes&, inds_t*)
{
    return idl_tlvs(3, QMI_IDL_RESPONSE, QMI_NAS_GET_OPERATOR_NAME_DATA_REQ_V01, m.opname);
}
bytes a_wms_reg(modem& m, const bytes&, inds_t*)
{
    return idl_tlvs(5, QMI_IDL_RESPONSE, QMI_WMS_GET_INDICATION_REGISTER_REQ_V01, m.wms_reg);
}
bytes a_wms_ready(modem& m, const bytes&, inds_t*)
{
    return idl_tlvs(5, QMI_IDL_RESPONSE, QMI_WMS_GET_SERVICE_READY_STATUS_REQ_V01, m.wms_ready);
}

// What the modem answers from its state (after the result), by service and
// message; requests that set the state apply it and report a change.
struct answer_row {
    uint8_t service;
    uint16_t msg_id;
    bytes (*fn)(modem& m, const bytes& req_tlvs, inds_t* inds);
};
// Searched from the top, with the first match used. The handlers run with st.mu held and must not
// send: what they want reported goes into inds.
const answer_row k_answers[] = {
    {2, QMI_DMS_GET_DEVICE_CAP_REQ_V01, a_device_cap},
    {2, QMI_DMS_GET_OPERATING_MODE_REQ_V01, a_get_mode},
    {2, QMI_DMS_SET_OPERATING_MODE_REQ_V01, a_set_mode},
    {2, QMI_DMS_GET_BAND_CAPABILITY_REQ_V01, a_bands},
    {3, QMI_NAS_PERFORM_NETWORK_SCAN_REQ_V01, a_scan},
    {3, QMI_NAS_GET_RF_BAND_INFO_REQ_V01, a_rf_bands},
    {3, QMI_NAS_SET_SYSTEM_SELECTION_PREFERENCE_REQ_V01, a_set_sys_sel},
    {3, QMI_NAS_GET_SYSTEM_SELECTION_PREFERENCE_REQ_V01, a_get_sys_sel},
    {3, QMI_NAS_GET_OPERATOR_NAME_DATA_REQ_V01, a_opname},
    {3, QMI_NAS_GET_SYS_INFO_REQ_V01, a_sys_info},
    {3, QMI_NAS_GET_SIG_INFO_REQ_V01, a_sig},
    {3, QMI_NAS_GET_ERR_RATE_REQ_V01, a_err},
    {5, QMI_WMS_GET_INDICATION_REGISTER_REQ_V01, a_wms_reg},
    {5, QMI_WMS_GET_SERVICE_READY_STATUS_REQ_V01, a_wms_ready},
};

bytes state_answer_locked(modem& m, uint8_t service, uint16_t msg_id, const bytes& t, inds_t* inds)
{
    for (const answer_row& r : k_answers)
        if (r.service == service && r.msg_id == msg_id)
            return r.fn(m, t, inds);
    // A request without a row still gets a reply, one with only a success result.
    return {};
}

void on_service(conn* c, const qmux_hdr& qh, const bytes& pl)
{
    qmi_srvc_hdr h;
    // Anything but a request, or a TLV length larger than the payload holds, is dropped before it
    // reaches the log.
    if (!qmi_srvc_hdr_read(pl.data(), pl.size(), &h) || h.type != QMI_SRVC_REQUEST ||
        h.tlv_len > pl.size() - QMI_SRVC_STD_MSG_HDR_SIZE)
        return;
    const uint8_t* t = pl.data() + QMI_SRVC_STD_MSG_HDR_SIZE;
    char head[64];
    snprintf(head, sizeof head, "%s %u %u 0x%04x", k_modem_names[c->modem], qh.service, qh.client_id, h.msg_id);
    std::string rec = head + tlv_text(t, h.tlv_len);
    std::unique_lock<std::mutex> g(st.mu);
    modem& m = st.m[c->modem];
    // Logged before the client and the faults are looked at, so requests that get no answer are
    // seen in the log as well.
    st.log.push_back(rec);
    auto cl = std::find_if(m.clients.begin(), m.clients.end(),
                           [&](const client& k) { return k.service == qh.service && k.id == qh.client_id && k.c == c; });
    if (cl == m.clients.end())
        return; // a client this modem does not know (forgotten at a restart)
    // The registration requests of DMS and NAS. They are applied before the faults and the set
    // answers are considered, so a handle is registered even if its request is silenced or
    // answered with an error.
    if ((qh.service == 2 && h.msg_id == 0x01) || (qh.service == 3 && h.msg_id == 0x03)) {
        cl->reg = rec;
        register_locked(*cl, bytes(t, t + h.tlv_len));
    }
    // Silence is set either for one message or, with -1, for the whole service. It comes before
    // the transport fault, so a silenced request does not use that up.
    if (m.silent.count({qh.service, h.msg_id}) || m.silent.count({qh.service, -1}))
        return;
    // erase returns how many entries it removed, so the test also consumes the fault and the next
    // such request is answered normally.
    if (m.transport.erase({qh.service, h.msg_id})) {
        // Tells the peer which request was lost: the service, the client id and the transaction
        // id, low byte first.
        uint8_t v[4] = {qh.service, qh.client_id, static_cast<uint8_t>(h.txn_id), static_cast<uint8_t>(h.txn_id >> 8)};
        g.unlock();
        send_ctl_ind(c, QMI_CTL_TRANSPORT_FAIL_IND, qmi_tlv(0x01, v, 4));
        return;
    }
    std::vector<std::pair<conn*, bytes>> inds;
    // Without an entry the defaults stand: success, the TLVs from the modem's state, no delay and
    // no hold.
    answer a;
    auto it = m.answers.find({qh.service, h.msg_id});
    if (it != m.answers.end())
        a = it->second;
    bytes body = result_tlv(a.has_result ? a.result : 0, a.has_result ? a.error : 0);
    // Given TLVs or a non-zero result keep the state handler from running. A set request answered
    // in that way therefore changes nothing in the modem and reports nothing.
    if (a.has_tlv) {
        body.insert(body.end(), a.tlv.begin(), a.tlv.end());
    } else if (!a.has_result || a.result == 0) {
        bytes b = state_answer_locked(m, qh.service, h.msg_id, bytes(t, t + h.tlv_len), &inds);
        body.insert(body.end(), b.begin(), b.end());
    }
    bytes msg = qmi_srvc_msg(QMI_SRVC_RESPONSE, h.txn_id, h.msg_id, body.data(), body.size());
    // The delay counts from here, when the answer is made; for a held answer the due time has no
    // effect.
    out_frame f{clock_type::now() + std::chrono::milliseconds(a.delay_ms), c,
                qmux_frame(QMUX_FLAG_SERVICE, qh.service, qh.client_id, msg.data(), msg.size())};
    // The frame is complete before it is stored, so later changes to the modem or to the set
    // answers do not alter an answer already waiting.
    if (a.hold) {
        m.held.push_back(std::move(f));
    } else if (a.delay_ms > 0) {
        st.outbox.push_back(std::move(f));
        // sender_loop may be sleeping without a limit or until a later frame is due, so it has to
        // look at the queue again.
        st.out_cv.notify_all();
    } else {
        // The answer is sent without the lock, so a peer that is slow to read does not hold up the
        // other connections meanwhile.
        g.unlock();
        send_frame(c, f.frame);
    }
    // What the request changed, after its answer.
    for (auto& [to, frame] : inds)
        send_frame(to, frame);
}

// The reader thread of one connection. It handles one frame after another until the peer closes or
// reading fails, so requests on a connection are taken strictly in order.
void serve_conn(conn* c)
{
    for (;;) {
        qmux_hdr h;
        bytes pl;
        if (qmux_recv_frame(c->fd, &h, &pl) <= 0)
            break;
        // Service 0 is the control service, which opens and releases clients; the others need a
        // client obtained there.
        if (h.service == 0)
            on_ctl(c, pl);
        else
            on_service(c, h, pl);
    }
    // From here the connection is taken apart under the lock. Its clients and waiting frames hold
    // pointers to it and have to go before done allows the node to be freed.
    std::lock_guard<std::mutex> g(st.mu);
    modem& m = st.m[c->modem];
    m.clients.remove_if([c](const client& k) { return k.c == c; });
    auto gone = [c](const out_frame& f) { return f.c == c; };
    m.held.erase(std::remove_if(m.held.begin(), m.held.end(), gone), m.held.end());
    st.outbox.erase(std::remove_if(st.outbox.begin(), st.outbox.end(), gone), st.outbox.end());
    ::close(c->fd);
    // Set together with the close under the lock, so that close_ports does not shut down a
    // descriptor number that has been reused since.
    c->fd = -1;
    c->done = true;
}

void sender_loop()
{
    // Held throughout except while waiting on the condition variable, so a frame picked here
    // cannot lose its connection before it is sent.
    std::unique_lock<std::mutex> g(st.mu);
    while (!st.stopping) {
        // Frames are queued in the order of their answers, not of their due times. Of equal due
        // times the first in the queue is taken, so those keep their order.
        auto next = std::min_element(st.outbox.begin(), st.outbox.end(),
                                     [](const out_frame& a, const out_frame& b) { return a.due < b.due; });
        if (next == st.outbox.end()) {
            st.out_cv.wait(g);
            continue;
        }
        // After the wait the search starts afresh, since the queue may have changed and the
        // iterator with it. If a 5 s answer is waiting and one with 100 ms is queued, the newer
        // one goes first.
        if (next->due > clock_type::now()) {
            st.out_cv.wait_until(g, next->due);
            continue;
        }
        // Moved out before the erase, which invalidates the iterator.
        out_frame f = std::move(*next);
        st.outbox.erase(next);
        send_frame(f.c, f.frame);
    }
}

// ---- listeners ----------------------------------------------------------------

void reap_locked()
{
    for (auto it = st.conns.begin(); it != st.conns.end();) {
        if (it->done) {
            // Joining with the lock held does not deadlock: done is set under that same lock, so a
            // thread seen as done has already released it and has nothing left but to return.
            it->t.join();
            it = st.conns.erase(it);
        } else {
            ++it;
        }
    }
}

// The thread of one listening port. It starts a reader for each connection and ends when the stop
// pipe becomes readable or its socket is shut down, which is what close_ports relies on to join
// it.
void accept_loop(listener* ls)
{
    for (;;) {
        // Waiting on the socket alone would not notice the pipe. The pipe's byte is not read, as
        // the other listeners have to see it too.
        struct pollfd p[2] = {{ls->fd, POLLIN, 0}, {st.stop[0], POLLIN, 0}};
        if (::poll(p, 2, -1) < 0)
            continue;
        if (p[1].revents || (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)))
            return;
        int fd = ::accept4(ls->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        std::lock_guard<std::mutex> g(st.mu);
        // Ended connections are collected whenever a new one arrives, so a long session does not
        // pile up finished threads.
        reap_locked();
        // The descriptor, the modem and the port are filled in before the thread starts, because
        // serve_conn and its handlers read them without the lock.
        conn& c = st.conns.emplace_back();
        c.fd = fd;
        c.modem = ls->modem;
        c.port = ls->port;
        // The lock is still held while the thread object is stored. A peer that disconnects at
        // once leaves its reader waiting for the lock, so done cannot be seen before there is a
        // thread to join.
        c.t = std::thread(serve_conn, &c);
    }
}

std::string host_socket(const std::string& port)
{
    // The socket path lies in the phone's file system; it is mapped to a place on the host for
    // binding and for removal alike.
    std::string h;
    emu_host_path(qmi_port_socket(port).c_str(), &h);
    return h;
}

// Opens one port. A port that cannot be opened is named on stderr and left out, and the remaining
// ones are still tried.
void listen_port_locked(const qmi_port_row& r)
{
    std::string dir;
    emu_host_path("/dev/socket/qmi", &dir);
    ::mkdir(dir.c_str(), 0755);
    std::string path = host_socket(r.name);
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    // The path has to leave room for the closing zero byte, hence >= and not >. That zero comes
    // from the cleared structure.
    if (path.empty() || path.size() >= sizeof a.sun_path) {
        fprintf(stderr, "emu: qmi port %s: socket path too long\n", r.name);
        return;
    }
    std::memcpy(a.sun_path, path.c_str(), path.size());
    ::unlink(path.c_str());
    // The path was unlinked just before, because bind fails if a socket file from an earlier run
    // is still there.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        fprintf(stderr, "emu: qmi port %s: %s\n", r.name, strerror(errno));
        if (fd >= 0)
            ::close(fd);
        return;
    }
    // Added only once the socket is listening, so an entry in the list means that the port is
    // served; c_qmi reports it in that sense.
    listener& ls = st.listeners.emplace_back();
    ls.port = r.name;
    ls.modem = r.modem;
    ls.fd = fd;
    ls.t = std::thread(accept_loop, &ls);
}

// Closes a modem's ports and connections (-1: both); with the lock held,
// which it gives up while it joins.
void close_ports(std::unique_lock<std::mutex>& g, int modem)
{
    // Listeners to be joined are moved to a list of their own, so they vanish from st.listeners
    // while the lock is still held. splice moves the nodes without copying, which keeps the
    // pointers in their threads valid.
    std::list<listener> gone;
    for (auto it = st.listeners.begin(); it != st.listeners.end();) {
        // Fetched before the splice, after which the iterator would go on through the other list.
        auto next = std::next(it);
        if (modem < 0 || it->modem == modem) {
            ::shutdown(it->fd, SHUT_RDWR);
            ::unlink(host_socket(it->port).c_str());
            gone.splice(gone.end(), st.listeners, it);
        }
        it = next;
    }
    // The sockets are only shut down here. That wakes a reader blocked in a receive, and the
    // reader then closes its own descriptor.
    for (auto& c : st.conns)
        if ((modem < 0 || c.modem == modem) && c.fd >= 0)
            ::shutdown(c.fd, SHUT_RDWR);
    // An accept loop takes this lock when it adds a connection, so joining it with the lock held
    // could wait forever.
    g.unlock();
    for (auto& ls : gone) {
        ls.t.join();
        ::close(ls.fd);
    }
    g.lock();
    // The readers end by themselves once their sockets are shut.
    for (bool left = true; left;) {
        // Looks again each millisecond until no matching connection is left unfinished. The lock
        // is dropped for the sleep, since the readers need it to clean up.
        left = false;
        for (auto& c : st.conns)
            left |= !c.done && (modem < 0 || c.modem == modem);
        if (left) {
            g.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            g.lock();
        }
    }
    reap_locked();
}

void open_ports_locked(int modem)
{
    // The absent flag is tested here, so starting to serve and returning from the fault follow the
    // same rule.
    for (const auto& r : k_qmi_ports)
        if (r.modem == modem && !st.m[modem].absent)
            listen_port_locked(r);
}

void reset_modem(modem& m)
{
    // Replaces the whole modem, with its clients, faults and set answers. The zero calls after it
    // clear the padding too, which the assignment does not promise and which would travel in
    // encoded structures.
    m = modem{};
    zero(m.sys);
    zero(m.sig);
    zero(m.err);
    zero(m.scan);
    zero(m.opname);
    zero(m.wms_reg);
    zero(m.wms_ready);
    zero(m.calls);
    // Numbering starts at 1, the value that on_ctl also returns to after 255.
    std::fill(std::begin(m.next_id), std::end(m.next_id), 1);
    m.versions.assign(std::begin(k_default_versions), std::end(k_default_versions));
}

// The healthy phone: both online; GSM and UMTS on the local modem, LTE on
// the remote one, each preferring what it has.
void reset_state(int i)
{
    // Runs after reset_modem, which would wipe these values. The interfaces and the mask have to
    // agree: 4 and 5 go with mask 0x0C, 8 goes with 0x10.
    modem& m = st.m[i];
    m.mode = 0;
    m.caps = i == 0 ? std::vector<uint32_t>{4, 5} : std::vector<uint32_t>{8};
    m.bands = 0;
    m.mask = i == 0 ? 0x0C : 0x10;
    m.domain = 0;
    m.restriction = 0;
}

// ---- console --------------------------------------------------------------------

// The TLV words "T:HEX" that are left, both in hex ("T:" is an empty value).
bytes tlv_words(emu_args& a)
{
    // Each word becomes one TLV and the TLVs are joined in the order given. "10:0100" is type 0x10
    // with the bytes 01 00; "10:" is type 0x10 with length 0.
    bytes out;
    while (!a.done()) {
        std::string w = a.word("T:HEX");
        size_t colon = w.find(':');
        if (colon == std::string::npos)
            emu_args::fail("not T:HEX: " + w);
        // The value part is left out when nothing follows the colon, so the end of sub tells an
        // empty value from one to be read.
        words parts{w.substr(0, colon)};
        if (colon + 1 < w.size())
            parts.push_back(w.substr(colon + 1));
        emu_args sub(parts);
        // The type in hex too, as the log shows it.
        bytes type = sub.hex();
        if (type.size() != 1)
            emu_args::fail("TLV type is one byte: " + w);
        bytes v = sub.done() ? bytes{} : sub.hex();
        // The length field of a TLV has 16 bits.
        if (v.size() > 0xffff)
            emu_args::fail("TLV too long");
        bytes t = qmi_tlv(type[0], v.data(), v.size());
        out.insert(out.end(), t.begin(), t.end());
    }
    return out;
}

// The index of the word is the modem number, so the order of the words matters.
int read_modem(emu_args& a) { return static_cast<int>(a.one_of({"local", "remote"}, "modem")); }
// Services start at 1 here, since 0 is the control service, whose requests do not pass through the
// set answers.
std::pair<int, int> read_svc_msg(emu_args& a)
{
    int svc = static_cast<int>(a.num(1, 255, "service"));
    int msg = static_cast<int>(a.num(0, 0xffff, "message"));
    return {svc, msg};
}

std::string c_qmi(const words& w, lines& out)
{
    emu_args a(w);
    a.end();
    std::lock_guard<std::mutex> g(st.mu);
    for (const auto& r : k_qmi_ports) {
        // A port counts as served when it has a listener. Without one it is shown as absent while
        // serving is on, and as not served otherwise.
        bool on = std::any_of(st.listeners.begin(), st.listeners.end(),
                              [&](const listener& l) { return l.port == r.name; });
        // Ended connections may remain in the list until the next accept, so they are left out of
        // the count.
        long n = std::count_if(st.conns.begin(), st.conns.end(),
                               [&](const conn& c) { return c.port == r.name && !c.done; });
        out.push_back(std::string("port ") + r.name + " " + k_modem_names[r.modem] + " " +
                      (on ? "serving" : st.serving ? "absent" : "not served") + " connections " +
                      std::to_string(n));
    }
    for (int i = 0; i < 2; ++i)
        for (const client& c : st.m[i].clients) {
            out.push_back(std::string("client ") + k_modem_names[i] + " " + std::to_string(c.service) + " " +
                          std::to_string(c.id) + " " + c.c->port);
            if (!c.reg.empty())
                out.push_back("registration " + c.reg);
        }
    return "";
}

std::string c_log(const words& w, lines& out)
{
    emu_args a(w);
    bool clear = !a.done() && a.one_of({"clear"}) == 0;
    a.end();
    std::lock_guard<std::mutex> g(st.mu);
    if (clear)
        st.log.clear();
    else
        out = st.log;
    return "";
}

void release_held(modem& m, bool reverse, std::vector<out_frame>* send)
{
    *send = std::move(m.held);
    // A moved-from vector is valid but its content is not specified; clear makes it empty for
    // certain.
    m.held.clear();
    if (reverse)
        std::reverse(send->begin(), send->end());
}

// "qmi local|remote ...": the per-modem commands, a table.
struct modem_cmd {
    // The handlers are called without the lock. Each reads its words first and takes st.mu
    // afterwards, so the parsing neither blocks the modems nor works on their state.
    const char* word;
    void (*fn)(int modem, emu_args& a, lines& out);
};

void m_answer(int i, emu_args& a, lines&)
{
    auto key = read_svc_msg(a);
    bytes t = tlv_words(a);
    std::lock_guard<std::mutex> g(st.mu);
    // Creates the entry or extends the one that is there, so a result, delay or hold set earlier
    // for the message stays. Without any TLV words the answer consists of the result TLV alone.
    answer& an = st.m[i].answers[key];
    an.has_tlv = true;
    an.tlv = t;
}

void m_result(int i, emu_args& a, lines&)
{
    auto key = read_svc_msg(a);
    long r = a.num(0, 0xffff, "result");
    long e = a.num(0, 0xffff, "error");
    a.end();
    std::lock_guard<std::mutex> g(st.mu);
    // Only the result is set. With result 0 and no given TLVs the answer still comes from the
    // modem's state; any other result suppresses the state's TLVs.
    answer& an = st.m[i].answers[key];
    an.has_result = true;
    an.result = static_cast<uint16_t>(r);
    an.error = static_cast<uint16_t>(e);
}

void m_delay(int i, emu_args& a, lines&)
{
    auto key = read_svc_msg(a);
    // Up to an hour. A delay of 0 has the answers sent directly again, without passing through the
    // outbox.
    long ms = a.num(0, 3600000, "MS");
    a.end();
    std::lock_guard<std::mutex> g(st.mu);
    st.m[i].answers[key].delay_ms = ms;
}

void m_hold(int i, emu_args& a, lines&)
{
    auto key = read_svc_msg(a);
    a.end();
    std::lock_guard<std::mutex> g(st.mu);
    // Holds every later answer to this message, not just the next one, until the release command.
    st.m[i].answers[key].hold = true;
}

void m_release(int i, emu_args& a, lines&)
{
    bool reverse = !a.done() && a.one_of({"reverse"}) == 0;
    a.end();
    std::vector<out_frame> send;
    {
        std::lock_guard<std::mutex> g(st.mu);
        // The hold is lifted for all messages of the modem in the same locked section that sends
        // the waiting frames, so no answer can be held again in between.
        for (auto& [key, an] : st.m[i].answers)
            an.hold = false;
        // Frames go out in the order their requests came, or with the last one first if reverse
        // was given, which produces answers out of order.
        release_held(st.m[i], reverse, &send);
        for (auto& f : send)
            send_frame(f.c, f.frame);
    }
}

void m_ind(int i, emu_args& a, lines&)
{
    auto [svc, msg] = read_svc_msg(a);
    long only = -1;
    // A word such as "@3" limits the indication to client 3. It is only peeked at, so a first word
    // of another form is left for the TLV reader.
    if (!a.done() && a.peek().size() > 1 && a.peek()[0] == '@') {
        words n{a.word("@N").substr(1)};
        emu_args na(n);
        only = na.num(1, 255, "client id");
    }
    bytes t = tlv_words(a);
    bytes m = qmi_srvc_msg(QMI_SRVC_INDICATION, 0, static_cast<uint16_t>(msg), t.data(), t.size());
    std::lock_guard<std::mutex> g(st.mu);
    // The registration flags are not consulted: every client of the service gets the indication,
    // or only the one with the chosen id.
    for (const client& c : st.m[i].clients)
        if (c.service == svc && (only < 0 || c.id == only))
            send_frame(c.c, qmux_frame(QMUX_FLAG_SERVICE, c.service, c.id, m.data(), m.size()));
}

void m_qmux(int i, emu_args& a, lines& out)
{
    // Without further words the command shows what the programs told this interface; with
    // "versions" it replaces the list that the modem reports.
    if (a.done()) {
        std::lock_guard<std::mutex> g(st.mu);
        const modem& m = st.m[i];
        out.push_back("data format " + std::to_string(m.data_format) + " link protocol " +
                      std::to_string(m.link_protocol));
        out.push_back("power-save state " + std::to_string(m.pwr_state) + " report " + std::to_string(m.pwr_report) +
                      " settings" + m.pwr_settings);
        std::string v = "versions";
        for (const version& e : m.versions)
            v += " " + std::to_string(e.service) + ":" + std::to_string(e.major) + "." + std::to_string(e.minor);
        out.push_back(v);
        return;
    }
    a.one_of({"versions"});
    std::vector<version> vs;
    while (!a.done()) {
        std::string w = a.word("SVC:MAJ.MIN");
        // The dot is searched from the colon on. In "3:1.105" the colon is at 1 and the dot at 3,
        // which gives the parts 3, 1 and 105.
        size_t colon = w.find(':'), dot = w.find('.', colon == std::string::npos ? 0 : colon);
        if (colon == std::string::npos || dot == std::string::npos)
            emu_args::fail("not SVC:MAJ.MIN: " + w);
        words parts{w.substr(0, colon), w.substr(colon + 1, dot - colon - 1), w.substr(dot + 1)};
        emu_args p(parts);
        version e;
        e.service = p.byte("service");
        e.major = static_cast<uint16_t>(p.num(0, 0xffff, "major"));
        e.minor = static_cast<uint16_t>(p.num(0, 0xffff, "minor"));
        vs.push_back(e);
    }
    if (vs.size() > 48)
        emu_args::fail("at most 48 versions");
    std::lock_guard<std::mutex> g(st.mu);
    // The whole list is replaced, so "versions" without entries leaves the modem reporting none.
    st.m[i].versions = vs;
}

// Sends in the order collected. The commands call it with the lock held, which keeps the
// connections in place until the last frame is out.
void send_all(const std::vector<std::pair<conn*, bytes>>& inds)
{
    for (auto& [to, frame] : inds)
        send_frame(to, frame);
}

void m_mode(int i, emu_args& a, lines&)
{
    uint32_t mode = static_cast<uint32_t>(a.num(0, 255, "N"));
    a.end();
    std::vector<std::pair<conn*, bytes>> inds;
    std::lock_guard<std::mutex> g(st.mu);
    modem& m = st.m[i];
    // The same rule as for a program's request: an unchanged mode is not reported. The registered
    // DMS handles cannot tell which side made the change.
    if (mode != m.mode) {
        m.mode = mode;
        report_locked(m, 2, 0x01, u32_tlv(0x14, mode), &client::reg_oprt_mode, &inds);
    }
    send_all(inds);
}

void m_caps(int i, emu_args& a, lines&)
{
    std::vector<uint32_t> caps;
    while (!a.done())
        caps.push_back(static_cast<uint32_t>(a.num(0, 255, "RI")));
    // The answer on capabilities stores the count in one byte and appends as many interfaces as
    // there are, so the limit is enforced here.
    if (caps.size() > 20)
        emu_args::fail("at most 20 radio interfaces");
    std::lock_guard<std::mutex> g(st.mu);
    st.m[i].caps = caps;
}

void m_bands(int i, emu_args& a, lines&)
{
    std::string w = a.word("HEX");
    a.end();
    long v = 0;
    // Hex with or without the prefix: "1f" is read as 0x1f. The parser returns a signed long, so
    // negative values are turned away.
    if (!emu_parse_num(w.rfind("0x", 0) == 0 ? w : "0x" + w, &v) || v < 0)
        emu_args::fail("not HEX: " + w);
    std::lock_guard<std::mutex> g(st.mu);
    st.m[i].bands = static_cast<uint64_t>(v);
}

void m_syssel(int i, emu_args& a, lines&)
{
    // A value of -1 marks a word that was not given; the readers accept only values from 0 up, so
    // it cannot be mistaken for one.
    long mask = -1, domain = -1, restriction = -1;
    while (!a.done()) {
        size_t k = a.one_of({"mask", "domain", "restriction"}, "mask|domain|restriction");
        // In the order of the words above, so that the index picks the target. If a word is given
        // twice, the later value stands.
        long* to[] = {&mask, &domain, &restriction};
        *to[k] = a.num(0, k == 0 ? 0xffff : 0x7fffffff, "value");
    }
    std::vector<std::pair<conn*, bytes>> inds;
    std::lock_guard<std::mutex> g(st.mu);
    modem& m = st.m[i];
    bool changed = false, restricted = false;
    // The comma makes both assignments one statement, so the flag is set only if the value
    // differs.
    if (mask >= 0 && static_cast<uint16_t>(mask) != m.mask)
        m.mask = static_cast<uint16_t>(mask), changed = true;
    if (domain >= 0 && static_cast<uint32_t>(domain) != m.domain)
        m.domain = static_cast<uint32_t>(domain), changed = true;
    if (restriction >= 0 && static_cast<uint32_t>(restriction) != m.restriction)
        m.restriction = static_cast<uint32_t>(restriction), changed = restricted = true;
    report_sys_sel_locked(m, changed, restricted, &inds);
    send_all(inds);
}

// Where a RAT's members sit in the system info. k_no: the RAT has no such
// member.
constexpr size_t k_no = SIZE_MAX;
// Byte offsets into nas_sys_info_v01. The members of the RATs have different names and types, so a
// row of offsets lets m_sysinfo and m_state handle them with the same code. A new RAT needs only a
// row, with k_no wherever it lacks a member.
struct rat_row {
    const char* name;
    bool gpp;                  // 3GPP service status, with the true status
    size_t srv_valid, srv;     // service status
    // The common part comes first in each RAT's structure, so it can be read and written at this
    // offset without knowing the full type.
    size_t info_valid, info;   // system info, its common part first
    size_t info_size;
    size_t plmn_valid, plmn;   // the network id
    size_t info2_valid, info2; // additional system info
    size_t info3_valid;        // call barring
    size_t reg_valid, reg;     // registration domain
    // The value is the byte right after the flag, so one offset serves for both.
    size_t dtm_valid;          // DTM support, then its value
};
using si = nas_sys_info_v01;
#define SI(f) offsetof(si, f)
// Offsets within the 3GPP part, which lies at a different place in each RAT's structure. A row
// adds three numbers: the RAT's system info, its 3GPP part and the member in that.
constexpr size_t k_3gpp_plmn = offsetof(nas_3gpp_only_sys_info_type_v01, network_id_valid);
constexpr size_t k_3gpp_id = offsetof(nas_3gpp_only_sys_info_type_v01, network_id);
// The entries are positional and follow the order of the members in rat_row; an entry left out
// would silently shift those after it.
const rat_row k_rats[] = {
    {"cdma", false, SI(cdma_srv_status_info_valid), SI(cdma_srv_status_info), SI(cdma_sys_info_valid),
     SI(cdma_sys_info), sizeof(nas_cdma_sys_info_type_v01),
     SI(cdma_sys_info) + offsetof(nas_cdma_sys_info_type_v01, network_id_valid),
     SI(cdma_sys_info) + offsetof(nas_cdma_sys_info_type_v01, network_id), SI(cdma_sys_info2_valid),
     SI(cdma_sys_info2), k_no, k_no, k_no, k_no},
    {"hdr", false, SI(hdr_srv_status_info_valid), SI(hdr_srv_status_info), SI(hdr_sys_info_valid), SI(hdr_sys_info),
     sizeof(nas_hdr_sys_info_type_v01), k_no, k_no, SI(hdr_sys_info2_valid), SI(hdr_sys_info2), k_no, k_no, k_no,
     k_no},
    {"gsm", true, SI(gsm_srv_status_info_valid), SI(gsm_srv_status_info), SI(gsm_sys_info_valid), SI(gsm_sys_info),
     sizeof(nas_gsm_sys_info_type_v01),
     SI(gsm_sys_info) + offsetof(nas_gsm_sys_info_type_v01, threegpp) + k_3gpp_plmn,
     SI(gsm_sys_info) + offsetof(nas_gsm_sys_info_type_v01, threegpp) + k_3gpp_id, SI(gsm_sys_info2_valid),
     SI(gsm_sys_info2), SI(gsm_sys_info3_valid), k_no, k_no,
     SI(gsm_sys_info) + offsetof(nas_gsm_sys_info_type_v01, dtm_supp_valid)},
    {"wcdma", true, SI(wcdma_srv_status_info_valid), SI(wcdma_srv_status_info), SI(wcdma_sys_info_valid),
     SI(wcdma_sys_info), sizeof(nas_wcdma_sys_info_type_v01),
     SI(wcdma_sys_info) + offsetof(nas_wcdma_sys_info_type_v01, threegpp) + k_3gpp_plmn,
     SI(wcdma_sys_info) + offsetof(nas_wcdma_sys_info_type_v01, threegpp) + k_3gpp_id, SI(wcdma_sys_info2_valid),
     SI(wcdma_sys_info2), SI(wcdma_sys_info3_valid), k_no, k_no, k_no},
    {"lte", true, SI(lte_srv_status_info_valid), SI(lte_srv_status_info), SI(lte_sys_info_valid), SI(lte_sys_info),
     sizeof(nas_lte_sys_info_type_v01),
     SI(lte_sys_info) + offsetof(nas_lte_sys_info_type_v01, threegpp) + k_3gpp_plmn,
     SI(lte_sys_info) + offsetof(nas_lte_sys_info_type_v01, threegpp) + k_3gpp_id, SI(lte_sys_info2_valid),
     SI(lte_sys_info2), k_no, SI(lte_reg_domain_valid), SI(lte_reg_domain), k_no},
    {"tdscdma", true, SI(tdscdma_srv_status_info_valid), SI(tdscdma_srv_status_info), SI(tdscdma_sys_info_valid),
     SI(tdscdma_sys_info), sizeof(nas_tdscdma_sys_info_type_v01),
     SI(tdscdma_sys_info) + offsetof(nas_tdscdma_sys_info_type_v01, threegpp) + k_3gpp_plmn,
     SI(tdscdma_sys_info) + offsetof(nas_tdscdma_sys_info_type_v01, threegpp) + k_3gpp_id, k_no, k_no, k_no,
     SI(tdscdma_reg_domain_valid), SI(tdscdma_reg_domain), k_no},
};
#undef SI

const std::vector<std::string>& rat_names()
{
    // Built at the first call, in the order of k_rats, so that the index of a chosen name is also
    // the index of its row.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const rat_row& r : k_rats)
            n.push_back(r.name);
        return n;
    }();
    return names;
}

// The counterpart of put. Copying out works for any offset, whatever alignment the type would
// need.
template <class T>
T get(const void* s, size_t ofs)
{
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(s) + ofs, sizeof v);
    return v;
}

// "460" or "01" as digits; a two-digit MNC ends in 0xFF.
void read_digits(emu_args& a, const char* what, size_t min, char out[3])
{
    std::string w = a.word(what);
    // A min of 3 asks for exactly three digits, as for the MCC; 2 also allows a short MNC. "01" is
    // stored as '0', '1', 0xFF, without a closing zero.
    if (w.size() < min || w.size() > 3 || w.find_first_not_of("0123456789") != std::string::npos)
        emu_args::fail(std::string("not ") + what + ": " + w);
    for (size_t k = 0; k < 3; ++k)
        out[k] = k < w.size() ? w[k] : static_cast<char>(0xFF);
}

std::string digits(const char d[3])
{
    // Undoes read_digits: the 0xFF filler is skipped, so '0', '1', 0xFF gives "01" again and the
    // leading zero is kept.
    std::string s;
    for (int k = 0; k < 3; ++k)
        if (d[k] != static_cast<char>(0xFF))
            s += d[k];
    return s;
}

// "sysinfo RAT none" takes the RAT away; "sysinfo RAT srv N ..." sets it,
// the members not named keeping what they were. Either way the modem then
// reports its system info.
void m_sysinfo(int i, emu_args& a, lines&)
{
    const rat_row& r = k_rats[a.one_of(rat_names(), "RAT")];
    inds_t inds;
    bool none = a.peek() == "none";
    if (none) {
        a.word();
        a.end();
    } else {
        a.one_of({"srv"}, "srv|none");
    }
    long srv = none ? 0 : a.num(0, 4, "service status");
    // A value of -1 means that the word was not given, so the member keeps what it had.
    long domain = -1, roam = -1, dtm = -1, restriction = -1;
    bool plmn = false;
    char mcc[3], mnc[3];
    while (!a.done()) {
        size_t k = a.one_of({"plmn", "domain", "roam", "dtm", "restriction"}, "plmn|domain|roam|dtm|restriction");
        if (k == 0) {
            // HDR has no network id member in its row, so the word is refused before anything
            // could be written at an offset of k_no.
            if (r.plmn_valid == k_no)
                emu_args::fail(std::string(r.name) + " has no PLMN");
            read_digits(a, "MCC", 3, mcc);
            read_digits(a, "MNC", 2, mnc);
            plmn = true;
        } else if (k == 1) {
            domain = a.num(0, 4, "domain");
        } else if (k == 2) {
            roam = a.num(0, 255, "roaming status");
        } else if (k == 3) {
            if (r.dtm_valid == k_no)
                emu_args::fail("dtm is GSM's");
            dtm = a.num(0, 1, "dtm");
        } else {
            restriction = a.num(0, 0x7fffffff, "restriction");
        }
    }
    std::lock_guard<std::mutex> g(st.mu);
    modem& m = st.m[i];
    void* s = &m.sys;
    if (none) {
        // The flags of the network id and of DTM are not in this list because they lie inside the
        // system info, which the memset below clears as a whole.
        for (size_t v : {r.srv_valid, r.info_valid, r.info2_valid, r.info3_valid, r.reg_valid})
            if (v != k_no)
                put<uint8_t>(s, v, 0);
        std::memset(static_cast<uint8_t*>(s) + r.info, 0, r.info_size);
    } else {
        put<uint8_t>(s, r.srv_valid, 1);
        put<uint32_t>(s, r.srv, static_cast<uint32_t>(srv));
        // The 3GPP service status holds two values in a row, four bytes each; both are set to the
        // same number.
        if (r.gpp)
            put<uint32_t>(s, r.srv + 4, static_cast<uint32_t>(srv)); // the true status
        put<uint8_t>(s, r.info_valid, 1);
        // Read out, changed and written back, so the common members that the command does not name
        // survive.
        auto c = get<nas_common_sys_info_type_v01>(s, r.info);
        // One word sets the service domain and the capability alike. LTE and TD-SCDMA also have a
        // registration domain, so "domain 3" writes 3 in three places there.
        if (domain >= 0) {
            c.srv_domain_valid = c.srv_capability_valid = 1;
            c.srv_domain = c.srv_capability = static_cast<uint32_t>(domain);
            if (r.reg_valid != k_no) {
                put<uint8_t>(s, r.reg_valid, 1);
                put<uint32_t>(s, r.reg, static_cast<uint32_t>(domain));
            }
        }
        if (roam >= 0) {
            c.roam_status_valid = 1;
            c.roam_status = static_cast<uint32_t>(roam);
        }
        put(s, r.info, c);
        if (plmn) {
            put<uint8_t>(s, r.plmn_valid, 1);
            // The network id is six characters without a closing zero: the MCC in the first three,
            // the MNC in the next three.
            std::memcpy(static_cast<uint8_t*>(s) + r.plmn, mcc, 3);
            std::memcpy(static_cast<uint8_t*>(s) + r.plmn + 3, mnc, 3);
        }
        if (dtm >= 0) {
            put<uint8_t>(s, r.dtm_valid, 1);
            put<uint8_t>(s, r.dtm_valid + 1, static_cast<uint8_t>(dtm));
        }
        // No geo system index, no registration period, no barring.
        if (r.info2_valid != k_no) {
            put<uint8_t>(s, r.info2_valid, 1);
            put<uint16_t>(s, r.info2, 0xFFFF);
        }
        if (r.info3_valid != k_no)
            put<uint8_t>(s, r.info3_valid, 1);
    }
    // The restriction belongs to the modem and not to the RAT named in the command, so changing it
    // here also changes the selection preference.
    bool restricted = restriction >= 0 && static_cast<uint32_t>(restriction) != m.restriction;
    if (restricted) {
        m.restriction = static_cast<uint32_t>(restriction);
        // The last flag is false because the system info report follows anyway; with true the
        // handles would get it twice.
        report_sys_sel_locked(m, true, false, &inds);
    }
    report_sys_info_locked(m, &inds);
    send_all(inds);
}

// The signal and error-rate members of a RAT: valid flag, value, size.
struct rate_row {
    // Lets m_sig, m_errrate and m_state reach the members of different RATs through offsets. The
    // size tells how much to clear, or for error rates how wide the value is.
    const char* name;
    size_t valid, value, size;
};
// Builds name and offsets from one word: SIG(gsm) uses gsm_sig_info_valid and gsm_sig_info and is
// called "gsm" on the console.
#define SIG(f) {#f, offsetof(nas_get_sig_info_resp_msg_v01, f##_sig_info_valid), \
                offsetof(nas_get_sig_info_resp_msg_v01, f##_sig_info), sizeof(nas_get_sig_info_resp_msg_v01::f##_sig_info)}
const rate_row k_sigs[] = {SIG(cdma), SIG(hdr), SIG(gsm), SIG(wcdma), SIG(lte), SIG(tdscdma)};
#undef SIG
// The name is given separately here, as the error-rate members do not follow one pattern. There is
// no row for LTE, so "lte" is not among the words accepted.
#define ERR(r, f) {r, offsetof(nas_get_err_rate_resp_msg_v01, f##_valid), \
                   offsetof(nas_get_err_rate_resp_msg_v01, f), sizeof(nas_get_err_rate_resp_msg_v01::f)}
const rate_row k_errs[] = {ERR("cdma", cdma_frame_err_rate), ERR("hdr", hdr_packet_err_rate),
                           ERR("gsm", gsm_bit_err_rate), ERR("wcdma", wcdma_block_err_rate),
                           ERR("tdscdma", tdscdma_block_err_rate)};
#undef ERR

template <size_t N>
const rate_row& read_rate_rat(emu_args& a, const rate_row (&rows)[N])
{
    // In the order of the rows, so the index of the chosen word picks the row. The array's size is
    // part of the template, which lets both tables use it.
    std::vector<std::string> names;
    for (const rate_row& r : rows)
        names.push_back(r.name);
    return rows[a.one_of(names, "RAT")];
}

// "sig RAT V": the RAT's RSSI in dBm, its other values 0; "sig RAT none".
void m_sig(int i, emu_args& a, lines&)
{
    const rate_row& r = read_rate_rat(a, k_sigs);
    bool none = a.peek() == "none";
    // The comma consumes the word "none" and yields 0; otherwise a number from -128 to 0 is read,
    // which fits the signed byte it is stored in.
    long v = none ? (a.word(), 0) : a.num(-128, 0, "dBm");
    a.end();
    std::lock_guard<std::mutex> g(st.mu);
    void* s = &st.m[i].sig;
    // Cleared first, so values from an earlier setting do not remain beside the new RSSI or behind
    // a flag that is now 0.
    std::memset(static_cast<uint8_t*>(s) + r.value, 0, r.size);
    put<uint8_t>(s, r.valid, none ? 0 : 1);
    put<int8_t>(s, r.value, static_cast<int8_t>(v)); // the RSSI comes first
}

// "errrate RAT V" (CDMA and HDR 16 bits, the others 8); "errrate RAT none".
void m_errrate(int i, emu_args& a, lines&)
{
    const rate_row& r = read_rate_rat(a, k_errs);
    bool none = a.peek() == "none";
    // The width of the member sets the upper limit: 65535 for the two-byte rates, 255 for the
    // others.
    long v = none ? (a.word(), 0) : a.num(0, r.size == 2 ? 0xffff : 0xff, "rate");
    a.end();
    std::lock_guard<std::mutex> g(st.mu);
    void* s = &st.m[i].err;
    put<uint8_t>(s, r.valid, none ? 0 : 1);
    if (r.size == 2)
        put<uint16_t>(s, r.value, static_cast<uint16_t>(v));
    else
        put<uint8_t>(s, r.value, static_cast<uint8_t>(v));
}

void m_rfbands(int i, emu_args& a, lines&)
{
    // a_rf_bands fills one list entry for each band without a check of its own, so the limit has
    // to be kept here.
    long n = a.num(0, NAS_RF_BAND_INFO_LIST_MAX_V01, "N");
    a.end();
    std::lock_guard<std::mutex> g(st.mu);
    st.m[i].rfbands = static_cast<uint32_t>(n);
}

// "scan [result R] MCC,MNC,STATUS,RAT,PCS...": the networks of the next
// scans, as three parallel lists (none: no lists), and the scan's result.
void m_scan(int i, emu_args& a, lines&)
{
    // Put together outside the lock and stored in one piece, so a scan request gets either the old
    // list or the new one.
    nas_perform_network_scan_resp_msg_v01 s;
    zero(s);
    // The result is always marked valid; without the word "result" it stays at the 0 left by zero.
    s.scan_result_valid = 1;
    if (a.peek() == "result") {
        a.word();
        s.scan_result = static_cast<uint32_t>(a.num(0, 2, "result"));
    }
    uint32_t n = 0;
    while (!a.done()) {
        std::string w = a.word("MCC,MNC,STATUS,RAT,PCS");
        words parts;
        for (size_t at = 0;;) {
            size_t comma = w.find(',', at);
            // At the last field comma is npos, so the count is huge and substr takes the rest.
            // "460,1,2,4,0" gives five parts, and an empty field stays as an empty part.
            parts.push_back(w.substr(at, comma - at));
            if (comma == std::string::npos)
                break;
            at = comma + 1;
        }
        if (parts.size() != 5)
            emu_args::fail("not MCC,MNC,STATUS,RAT,PCS: " + w);
        if (n == NAS_3GPP_NETWORK_INFO_LIST_MAX_V01)
            emu_args::fail("at most 40 networks");
        emu_args p(parts);
        auto mcc = static_cast<uint16_t>(p.num(0, 999, "MCC"));
        auto mnc = static_cast<uint16_t>(p.num(0, 999, "MNC"));
        uint8_t status = p.byte("status");
        uint8_t rat = p.byte("RAT");
        auto pcs = static_cast<uint8_t>(p.num(0, 1, "PCS"));
        nas_3gpp_network_info_type_v01& e = s.nas_3gpp_network_info[n];
        e.mobile_country_code = mcc;
        e.mobile_network_code = mnc;
        e.network_status = status;
        std::string desc = parts[0] + " " + parts[1];
        // Copies at most one byte less than the field holds, so the zeroed structure supplies the
        // closing zero. The text is the two codes as they were typed, such as "460 01".
        std::memcpy(e.network_description, desc.data(), std::min(desc.size(), sizeof e.network_description - 1));
        // The three lists describe the same network at the same index, which m_state relies on
        // when it joins them into one word again.
        auto& t = s.nas_network_radio_access_technology[n];
        t.mcc = mcc;
        t.mnc = mnc;
        t.rat = rat;
        auto& d = s.mnc_includes_pcs_digit[n];
        d.mcc = mcc;
        d.mnc = mnc;
        d.pcs_digit = pcs;
        ++n;
    }
    if (n) {
        s.nas_3gpp_network_info_valid = s.nas_network_radio_access_technology_valid = s.mnc_includes_pcs_digit_valid = 1;
        // One count for all three lists, as every network was entered in each of them.
        s.nas_3gpp_network_info_len = s.nas_network_radio_access_technology_len = s.mnc_includes_pcs_digit_len = n;
    }
    std::lock_guard<std::mutex> g(st.mu);
    st.m[i].scan = s;
}

// "opname nitz TEXT": the NITZ long name (coding 0, no flags); "opname":
// none.
void m_opname(int i, emu_args& a, lines&)
{
    nas_get_operator_name_data_resp_msg_v01 o;
    zero(o);
    if (!a.done()) {
        a.one_of({"nitz"}, "nitz");
        std::string text = a.rest("TEXT");
        // The check has to stand before the memcpy below, since the name's field has a fixed size.
        if (text.size() > NAS_NITZ_NAME_MAX_V01)
            emu_args::fail("at most 255 bytes of name");
        o.nitz_information_valid = 1;
        o.nitz_information.long_name_len = static_cast<uint32_t>(text.size());
        std::memcpy(o.nitz_information.long_name, text.data(), text.size());
    }
    std::lock_guard<std::mutex> g(st.mu);
    st.m[i].opname = o;
}

// "wms reg F1..F5": the five registration flags, 0, 1 or "-" (not valid);
// "wms ready N": the readiness, which the modem reports to its WMS handles.
void m_wms(int i, emu_args& a, lines&)
{
    inds_t inds;
    if (a.one_of({"reg", "ready"}, "reg|ready") == 0) {
        wms_get_indication_register_resp_msg_v01 r;
        zero(r);
        // Walks the structure as five pairs of bytes, a valid flag and then its value. This holds
        // only as long as the IDL's structure keeps those ten bytes next to each other in this
        // order.
        uint8_t* p = &r.reg_transport_layer_info_events_valid;
        for (int k = 0; k < 5; ++k, p += 2) {
            size_t f = a.one_of({"0", "1", "-"}, "0|1|-");
            // The index of the word sets both bytes: "0" gives valid 1 and value 0, "1" gives 1
            // and 1, "-" gives 0 and 0.
            p[0] = f < 2;
            p[1] = f == 1;
        }
        a.end();
        std::lock_guard<std::mutex> g(st.mu);
        st.m[i].wms_reg = r;
        return;
    }
    long n = a.num(0, 0x7fffffff, "N");
    a.end();
    std::lock_guard<std::mutex> g(st.mu);
    modem& m = st.m[i];
    m.wms_ready.ready_status_valid = 1;
    m.wms_ready.ready_status = static_cast<uint32_t>(n);
    // Reported at each command, even if the readiness is the same as before, and to all WMS
    // handles without regard to a registration.
    report_wms_ready_locked(m, &inds);
    send_all(inds);
}

// "calls ID:STATE:TYPE:DIR:MODE...": every call the modem has (none: no
// calls), which it reports to its Voice handles.
void m_calls(int i, emu_args& a, lines&)
{
    // Starts empty and replaces the former calls as a whole, so a call that is not named again is
    // gone.
    voice_all_call_status_ind_msg_v02 v;
    zero(v);
    while (!a.done()) {
        std::string w = a.word("ID:STATE:TYPE:DIR:MODE");
        words parts;
        for (size_t at = 0;;) {
            size_t colon = w.find(':', at);
            // Split as in m_scan: at the last part colon is npos and substr takes what is left.
            parts.push_back(w.substr(at, colon - at));
            if (colon == std::string::npos)
                break;
            at = colon + 1;
        }
        if (parts.size() != 5)
            emu_args::fail("not ID:STATE:TYPE:DIR:MODE: " + w);
        // Checked before the entry is taken, as the next step uses the count as the index and then
        // raises it.
        if (v.call_info_len == QMI_VOICE_CALL_INFO_MAX_V02)
            emu_args::fail("at most 7 calls");
        emu_args p(parts);
        voice_call_info2_type_v02& c = v.call_info[v.call_info_len++];
        c.call_id = p.byte("call id");
        c.call_state = static_cast<uint32_t>(p.num(0, 255, "state"));
        c.call_type = static_cast<uint32_t>(p.num(0, 255, "type"));
        c.direction = static_cast<uint32_t>(p.num(0, 255, "direction"));
        c.mode = static_cast<uint32_t>(p.num(0, 255, "mode"));
    }
    inds_t inds;
    std::lock_guard<std::mutex> g(st.mu);
    modem& m = st.m[i];
    m.calls = v;
    // Sent after the new list is stored, since the indication is encoded from the modem's state.
    report_calls_locked(m, &inds);
    send_all(inds);
}

// The state as console lines that would set it again.
void m_state(int i, emu_args& a, lines& out)
{
    a.end();
    std::lock_guard<std::mutex> g(st.mu);
    const modem& m = st.m[i];
    std::string caps;
    for (uint32_t ri : m.caps)
        caps += (caps.empty() ? "" : ",") + std::to_string(ri);
    char b[160];
    snprintf(b, sizeof b, "mode %u caps %s bands 0x%llx syssel mask 0x%02x domain %u restriction %u", m.mode,
             caps.empty() ? "-" : caps.c_str(), static_cast<unsigned long long>(m.bands), m.mask, m.domain,
             m.restriction);
    out.push_back(b);
    const void* s = &m.sys;
    for (const rat_row& r : k_rats) {
        // The service status is the mark of a RAT that is set: m_sysinfo writes it for each one it
        // sets and clears it for "none".
        if (!get<uint8_t>(s, r.srv_valid))
            continue;
        std::string l = std::string("sysinfo ") + r.name + " srv " + std::to_string(get<uint32_t>(s, r.srv));
        // The first test guards the second, because k_no must not be used as an offset.
        if (r.plmn_valid != k_no && get<uint8_t>(s, r.plmn_valid)) {
            const char* id = static_cast<const char*>(s) + r.plmn;
            l += " plmn " + digits(id) + " " + digits(id + 3);
        }
        auto c = get<nas_common_sys_info_type_v01>(s, r.info);
        if (c.srv_domain_valid)
            l += " domain " + std::to_string(c.srv_domain);
        if (c.roam_status_valid)
            l += " roam " + std::to_string(c.roam_status);
        if (r.dtm_valid != k_no && get<uint8_t>(s, r.dtm_valid))
            l += " dtm " + std::to_string(get<uint8_t>(s, r.dtm_valid + 1));
        out.push_back(l);
    }
    std::string sig = "sig", err = "errrate";
    for (const rate_row& r : k_sigs)
        if (get<uint8_t>(&m.sig, r.valid))
            sig += std::string(" ") + r.name + " " + std::to_string(get<int8_t>(&m.sig, r.value));
    for (const rate_row& r : k_errs)
        if (get<uint8_t>(&m.err, r.valid))
            err += std::string(" ") + r.name + " " +
                   std::to_string(r.size == 2 ? get<uint16_t>(&m.err, r.value) : get<uint8_t>(&m.err, r.value));
    out.push_back(sig);
    out.push_back(err);
    out.push_back("rfbands " + std::to_string(m.rfbands));
    std::string scan = "scan";
    if (m.scan.scan_result_valid)
        scan += " result " + std::to_string(m.scan.scan_result);
    for (uint32_t k = 0; k < m.scan.nas_3gpp_network_info_len; ++k) {
        const auto& e = m.scan.nas_3gpp_network_info[k];
        scan += " " + std::to_string(e.mobile_country_code) + "," + std::to_string(e.mobile_network_code) + "," +
                std::to_string(e.network_status) + "," +
                std::to_string(m.scan.nas_network_radio_access_technology[k].rat) + "," +
                std::to_string(m.scan.mnc_includes_pcs_digit[k].pcs_digit);
    }
    out.push_back(scan);
    const auto& nz = m.opname.nitz_information;
    // The name is built from its length, as the stored bytes need not end in a zero.
    out.push_back(m.opname.nitz_information_valid
                      ? "opname nitz " + std::string(reinterpret_cast<const char*>(nz.long_name), nz.long_name_len)
                      : std::string("opname"));
    std::string wms = "wms reg";
    const uint8_t* p = &m.wms_reg.reg_transport_layer_info_events_valid;
    // The same walk over five flag and value pairs as in m_wms, so both depend on the same layout.
    for (int k = 0; k < 5; ++k, p += 2)
        wms += p[0] ? (p[1] ? " 1" : " 0") : " -";
    if (m.wms_ready.ready_status_valid)
        wms += "; wms ready " + std::to_string(m.wms_ready.ready_status);
    out.push_back(wms);
    std::string calls = "calls";
    for (uint32_t k = 0; k < m.calls.call_info_len; ++k) {
        const auto& c = m.calls.call_info[k];
        calls += " " + std::to_string(c.call_id) + ":" + std::to_string(c.call_state) + ":" +
                 std::to_string(c.call_type) + ":" + std::to_string(c.direction) + ":" + std::to_string(c.mode);
    }
    out.push_back(calls);
}

const modem_cmd k_modem_cmds[] = {
    {"answer", m_answer}, {"result", m_result},   {"delay", m_delay},   {"hold", m_hold},
    {"release", m_release}, {"ind", m_ind},       {"qmux", m_qmux},     {"mode", m_mode},
    {"caps", m_caps},     {"bands", m_bands},     {"syssel", m_syssel}, {"sysinfo", m_sysinfo},
    {"sig", m_sig},       {"errrate", m_errrate}, {"rfbands", m_rfbands}, {"scan", m_scan},
    {"opname", m_opname}, {"wms", m_wms},         {"calls", m_calls},   {"state", m_state},
};

// One handler serves both modems; the number is captured when the command is registered. The words
// come from the table, so a new command needs a row there and its help text in emu_qmi_init.
emu_console_fn modem_console(int i)
{
    return [i](const words& w, lines& out) {
        emu_args a(w);
        std::vector<std::string> names;
        for (const auto& c : k_modem_cmds)
            names.push_back(c.word);
        // The names are in table order, so the index of the word is that of the handler.
        size_t k = a.one_of(names, "command");
        k_modem_cmds[k].fn(i, a, out);
        return std::string();
    };
}

// A system event on every connection of the modem; a restart first forgets
// its clients and what it still owed them.
void sys_event(int i, uint8_t event)
{
    std::lock_guard<std::mutex> g(st.mu);
    // Event 2 is the restart. Clients and waiting answers go before the event is sent, so no old
    // answer can follow it. The connections stay open, but requests from the old clients then go
    // unanswered. The id counters run on.
    if (event == 2) {
        st.m[i].clients.clear();
        st.m[i].held.clear();
        st.outbox.erase(std::remove_if(st.outbox.begin(), st.outbox.end(),
                                       [i](const out_frame& f) { return f.c->modem == i; }),
                        st.outbox.end());
    }
    // Goes to every live connection of the modem, whether or not it has a client, as the event
    // belongs to the control service.
    for (auto& c : st.conns)
        if (c.modem == i && !c.done)
            send_ctl_ind(&c, QMI_CTL_SYS_EVENT_IND, qmi_tlv(0x01, &event, 1));
}

std::string c_sys_event(const words& w, uint8_t event)
{
    emu_args a(w);
    int i = read_modem(a);
    a.end();
    sys_event(i, event);
    return "";
}

std::string c_diag(const words& w, lines& out)
{
    emu_args a(w);
    bool clear = !a.done() && a.one_of({"clear"}) == 0;
    a.end();
    if (clear) {
        ::truncate(diag_record_path().c_str(), 0);
        return "";
    }
    // The record is a file, read anew at each call. If it cannot be opened, the command shows
    // nothing and is not treated as failing.
    FILE* f = ::fopen(diag_record_path().c_str(), "re");
    if (!f)
        return "";
    char buf[2048];
    // A line longer than the buffer comes out as several console lines, since only the last piece
    // ends in a newline.
    while (fgets(buf, sizeof buf, f)) {
        std::string l(buf);
        if (!l.empty() && l.back() == '\n')
            l.pop_back();
        out.push_back(l);
    }
    fclose(f);
    return "";
}

// ---- faults ----------------------------------------------------------------------

void set_absent(int i, bool absent)
{
    std::unique_lock<std::mutex> g(st.mu);
    // Setting what is already set does nothing, so clearing a fault that was not there does not
    // open the ports a second time.
    if (st.m[i].absent == absent)
        return;
    // Recorded even when nothing is served; emu_qmi_serve then starts without the modem's ports.
    st.m[i].absent = absent;
    if (!st.serving)
        return;
    if (absent)
        close_ports(g, i);
    else
        open_ports_locked(i);
}

emu_fault_target modem_faults(int i)
{
    emu_fault_target t;
    // Gives the fault targets "qmi-local" and "qmi-remote"; each handler captures the number of
    // its modem.
    t.name = std::string("qmi-") + k_modem_names[i];
    t.kinds = {
        {"absent", "", "the modem's ports vanish", [i](const std::string&, emu_args& a) {
             a.end();
             set_absent(i, true);
         }},
        {"open", "SVC CODE", "opening a client of the service fails with CODE",
         [i](const std::string&, emu_args& a) {
             int svc = static_cast<int>(a.num(1, 255, "service"));
             int code = static_cast<int>(a.num(-32768, 32767, "code"));
             a.end();
             std::lock_guard<std::mutex> g(st.mu);
             st.m[i].open_fault[svc] = code;
         }},
        {"silent", "SVC MSG|all", "requests get no answer", [i](const std::string&, emu_args& a) {
             int svc = static_cast<int>(a.num(1, 255, "service"));
             // "all" is stored as -1, the key that on_service looks for beside that of the single
             // message.
             int msg = a.peek() == "all" ? (a.word(), -1) : static_cast<int>(a.num(0, 0xffff, "message"));
             a.end();
             std::lock_guard<std::mutex> g(st.mu);
             st.m[i].silent.insert({svc, msg});
         }},
        {"transport", "SVC MSG", "the next such request fails in transport", [i](const std::string&, emu_args& a) {
             auto key = read_svc_msg(a);
             a.end();
             std::lock_guard<std::mutex> g(st.mu);
             st.m[i].transport.insert(key);
         }},
        {"qmux", "MSG CODE", "the QMUX-interface message fails with CODE", [i](const std::string&, emu_args& a) {
             int msg = static_cast<int>(a.num(0, 255, "message"));
             int code = static_cast<int>(a.num(1, 0xffff, "code"));
             a.end();
             std::lock_guard<std::mutex> g(st.mu);
             st.m[i].qmux_fault[msg] = code;
         }},
    };
    t.clear = [i](const std::string&) {
        // Takes the lock itself, so it has to run before the guard below.
        set_absent(i, false);
        std::lock_guard<std::mutex> g(st.mu);
        modem& m = st.m[i];
        m.open_fault.clear();
        m.silent.clear();
        m.transport.clear();
        m.qmux_fault.clear();
    };
    return t;
}

void stop_serving()
{
    std::unique_lock<std::mutex> g(st.mu);
    // Nothing to stop makes this a no-op, so it can be called from both the start and the detach.
    if (!st.serving)
        return;
    // Set with the lock held and followed by a notify, so the sender cannot miss it between its
    // test and its wait.
    st.stopping = true;
    st.out_cv.notify_all();
    (void)!::write(st.stop[1], "x", 1);
    // Ends the listeners and the readers first. The pipe may be closed only after this, as the
    // accept loops poll it until they are joined.
    close_ports(g, -1);
    // The sender has to take the lock again to leave its wait, so it could not end if the lock
    // were held during the join.
    g.unlock();
    st.sender.join();
    g.lock();
    ::close(st.stop[0]);
    ::close(st.stop[1]);
    st.stop[0] = st.stop[1] = -1;
    // Nobody is left to send these frames, and a later start must not find them.
    st.outbox.clear();
    st.stopping = false;
    st.serving = false;
}

} // namespace

void emu_qmi_serve()
{
    std::lock_guard<std::mutex> g(st.mu);
    if (st.serving)
        return;
    // The pipe comes first because the accept loops need it. If it cannot be made, nothing has
    // been started and serving stays false, so a later call may try again.
    if (::pipe2(st.stop, O_CLOEXEC) != 0)
        return;
    st.serving = true;
    // The new thread waits for the lock held here, so it starts on its queue only when the ports
    // have been set up.
    st.sender = std::thread(sender_loop);
    open_ports_locked(0);
    open_ports_locked(1);
}

void emu_qmi_init()
{
    // Any threads of an earlier start are ended before the state below is replaced.
    stop_serving();
    emu_detach_add(stop_serving);
    {
        std::lock_guard<std::mutex> g(st.mu);
        // All of reset_modem has to come before reset_state, which fills in the defaults on top of
        // the cleared modem.
        reset_modem(st.m[0]);
        reset_modem(st.m[1]);
        reset_state(0);
        reset_state(1);
        st.log.clear();
    }
    emu_console_add("qmi", "qmi: the ports, open clients and their registrations", c_qmi);
    emu_console_add("qmi log", "qmi log [clear]: each request received (modem service client message T:HEX...)", c_log);
    emu_console_add("qmi local",
                    "qmi local answer|result|delay|hold|release|ind|qmux|mode|caps|bands|syssel|sysinfo|sig|errrate|"
                    "rfbands|scan|opname|wms|calls|state ...: drive the local modem (answer SVC MSG [T:HEX...], "
                    "result SVC MSG R E, delay SVC MSG MS, hold SVC MSG, release [reverse], "
                    "ind SVC MSG [@N] [T:HEX...], qmux [versions SVC:MAJ.MIN...], mode N, caps RI..., bands HEX, "
                    "syssel [mask M] [domain D] [restriction R], "
                    "sysinfo cdma|hdr|gsm|wcdma|lte|tdscdma none|srv N [plmn MCC MNC] [domain N] [roam N] "
                    "[dtm 0|1] [restriction N], sig RAT DBM|none, errrate RAT V|none, rfbands N, "
                    "scan [result R] [MCC,MNC,STATUS,RAT,PCS...], opname [nitz TEXT], wms reg F F F F F (0|1|-), "
                    "wms ready N, calls [ID:STATE:TYPE:DIR:MODE...], state)",
                    modem_console(0));
    emu_console_add("qmi remote",
                    "qmi remote answer|result|delay|hold|release|ind|qmux|mode|caps|bands|syssel|sysinfo|sig|errrate|"
                    "rfbands|scan|opname|wms|calls|state ...: drive the remote modem (as qmi local)",
                    modem_console(1));
    emu_console_add("qmi restart", "qmi restart local|remote: the modem restarts and forgets its clients (event 2)",
                    [](const words& w, lines&) { return c_sys_event(w, 2); });
    emu_console_add("qmi back", "qmi back local|remote: the modem is back (event 3)",
                    [](const words& w, lines&) { return c_sys_event(w, 3); });
    emu_console_add("diag", "diag [clear]: the Diag record (SSID MASK FILE:LINE TEXT)", c_diag);
    emu_fault_add(modem_faults(0));
    emu_fault_add(modem_faults(1));
    emu_fault_add({"diag",
                   false,
                   {{"init", "", "Diag_LSM_Init fails", [](const std::string&, emu_args& a) {
                         a.end();
                         // The fault is the existence of this file, which is why it is created and
                         // closed again without any content; clearing the fault unlinks it.
                         int fd = ::open(diag_fault_path().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                         if (fd >= 0)
                             ::close(fd);
                     }}},
                   [](const std::string&) { ::unlink(diag_fault_path().c_str()); }});
    // A program that joins the phone leaves the modems to the console's process.
    if (emu_st().console) {
        ::unlink(diag_fault_path().c_str());
        emu_qmi_serve();
    }
}
