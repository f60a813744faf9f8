// The control service and the internal set-up it starts.
#include "modrelay/modrelay_ctl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "modrelay/modrelay_calls.h"
#include "modrelay/modrelay_ziv.h"
#include "os/os.h"
#include "qmi/qmi.h"
#include "qmi/qmi_client.h"

namespace {

modrelay_internal_info_type& info = modrelay_internal_info;

constexpr size_t k_reply_area = 1294;
// One count byte and 48 entries of five bytes: 1 + 48 * 5 = 241. QMI_QMUX_IF_MAX_VERSIONS must not
// exceed 48, or version_info would write past the area.
constexpr size_t k_version_area = 241;
// This applies to each call, so a setting passed to both connections can take twice as long.
constexpr int k_qmux_timeout_s = 5;

// The request's TLVs, read one after the other.
struct tlv_reader {
    // p and left move on with each TLV read. The values handed out point into the request's
    // payload and are not copied, so they last as long as the request does.
    unsigned char* p;
    int left;
    // The next TLV's value, at least `need` bytes of it; false (logged) when
    // there is none that long.
    bool next(size_t need, unsigned char** v, unsigned long* len)
    {
        unsigned long type = 0;
        // The left test comes first, so an exhausted request is refused without a read. A value
        // longer than need is accepted, and callers that care look at *len.
        if (left <= 0 || qmi_util_read_std_tlv(&p, &left, &type, len, v) < 0 || *len < need) {
            MR_ERR("%s\n", "Fail to read std tlv");
            return false;
        }
        return true;
    }
};

// Where each kind of QMUX-interface message goes in this configuration.
bool to_remote_first()
{
    // Together with then_local this gives the route: SVLTE1 and SVLTE2A go to remote and then
    // local, CSFB, SGLTE and SGLTE2 to remote only, MSM to local only. In other configurations
    // pass_on sends nothing and returns 0.
    switch (modrelay_cfg) {
    case MODRELAY_CFG_SVLTE1:
    case MODRELAY_CFG_CSFB:
    case MODRELAY_CFG_SVLTE2A:
    case MODRELAY_CFG_SGLTE:
    case MODRELAY_CFG_SGLTE2:
        return true;
    default:
        return false;
    }
}
bool then_local()
{
    return modrelay_cfg == MODRELAY_CFG_MSM || modrelay_cfg == MODRELAY_CFG_SVLTE1 ||
           modrelay_cfg == MODRELAY_CFG_SVLTE2A;
}

// The QMI error goes to the log only; callers get the transport result, where 0 is success.
int qmux_if(qmi_qmux_if_msg_id_type id, int conn_id, qmi_qmux_if_cmd_rsp_type* cmd)
{
    int err = 0;
    int rc = qmi_qmux_if_send_if_msg_to_qmux(qmi_service_get_qmux_if_handle(), id, conn_id, cmd, &err,
                                             k_qmux_timeout_s);
    if (rc != 0)
        MR_ERR("QMUX interface message %d on conn %d failed, rc=%d, qmi_err=%d\n", id, conn_id, rc, err);
    return rc;
}

// A setting passed to the remote and then the local connection, as the
// configuration has them; the last call's result (0 without a call). The
// answer of the first call stays in *cmd.
int pass_on(qmi_qmux_if_msg_id_type id, qmi_qmux_if_cmd_rsp_type* cmd)
{
    // The same object carries the request in and the answer out, so the request is saved before
    // the first call can overwrite it.
    qmi_qmux_if_cmd_rsp_type sent = *cmd;
    int rc = 0;
    bool made = false;
    if (to_remote_first()) {
        rc = qmux_if(id, modrelay_remote_conn_id(), cmd);
        made = true;
    }
    // A failed remote call keeps the setting from the local connection. If the local call fails
    // after a good remote one, the remote setting stays and the failure is returned.
    if (then_local() && (!made || rc == 0)) {
        // A second call works on its own copy, which leaves the remote answer in *cmd for the
        // reply.
        qmi_qmux_if_cmd_rsp_type local = sent;
        rc = qmux_if(id, 0, made ? &local : cmd);
    }
    return rc;
}

// Low byte first: 0x1234 is stored as 34 12. Writing single bytes also allows odd addresses, as in
// the version entries.
void put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Writes one reply TLV into the area; false (logged) when it does not fit.
bool write_tlv(unsigned char** at, int* left, unsigned long type, unsigned long len, const void* v)
{
    // The call moves *at and *left past the TLV it wrote, which is how the request handler later
    // knows the length of the reply.
    if (qmi_util_write_std_tlv(at, left, type, len, v) < 0) {
        MR_ERR("%s\n", "Fail to pack CTL response");
        return false;
    }
    return true;
}

// The outcome is reported through *rc. Apart from a request without a readable service TLV, the
// reply carries the service and the id, with id 0 when no record was made.
int client_init(modrelay_client_request* req, tlv_reader& in, unsigned char** out, int* left, int* rc)
{
    unsigned char* v;
    unsigned long len;
    if (!in.next(1, &v, &len)) {
        *rc = -1;
        return 0;
    }
    int svc = v[0];
    MR_INFO("%s ....... QMI %s(%d) \n", __func__, modrelay_srvc_name(svc), svc);
    uint8_t id = 0;
    if (!modrelay_srvc_supported(svc)) {
        MR_ERR("QMI %s(%d) not supported by modrelay\n", modrelay_srvc_name(svc), svc);
        *rc = -2;
    } else if (modrelay_internal_init() != 0) {
        *rc = -1;
    } else {
        // The record remembers req->conn, which client_release later compares with the connection
        // asking for the release.
        modrelay_client_data* rec = modrelay_client_add(svc, req->conn, rc);
        if (rec) {
            id = rec->client_id;
            // The configuration's table says on which modems this service's clients open; either,
            // both or neither may be set.
            const modrelay_svc_cfg_cell& c = modrelay_svc_cfg.t[modrelay_cfg][svc];
            bool local = c.client_local, remote = c.client_remote;
            if (modrelay_cfg == MODRELAY_CFG_SVLTE2A && info.voip_enabled && svc == 9) {
                MR_INFO("%s\n", "registering for voice on remote modem as VOIP is enabled");
                remote = true;
            }
            // IMS VT and presence clients open on the objects of 30 and 31.
            int obj = svc == 28 ? 30 : svc == 29 ? 31 : svc;
            // The callback's context is packed into the pointer: connection id in the low byte,
            // client id from bit 8, service from bit 16, and bit 28 set for the remote modem.
            // Client 5 of service 3 gives 0x30500 plus the connection id, and the remote handle
            // adds 0x10000000.
            uintptr_t data = MODRELAY_CONN_ID | static_cast<uintptr_t>(id) << 8 | static_cast<uintptr_t>(svc) << 16;
            // The creator's reference keeps the record while its handles
            // open, whoever releases it meanwhile.
            bool ok = true;
            // Local comes before remote, and the first failure ends the loop.
            for (int modem = 0; modem < 2 && ok; ++modem) {
                if (!(modem == MODRELAY_LOCAL ? local : remote))
                    continue;
                qmi_client_type h = nullptr;
                uintptr_t ud = modem == MODRELAY_LOCAL ? data : data | 1u << 28;
                int r = qmi_client_init(modem == MODRELAY_LOCAL ? modrelay_local_port() : modrelay_remote_port(),
                                        modrelay_svc_obj[obj], modrelay_srvc_unsol_ind_cb,
                                        reinterpret_cast<void*>(ud), &h);
                if (r == QMI_NO_ERR) {
                    // modrelay_get_client_info copies the record under this mutex, so it cannot
                    // see the valid flag without its handle.
                    pthread_mutex_lock(&rec->mutex);
                    if (modem == MODRELAY_LOCAL) {
                        rec->local_handle = h;
                        rec->local_valid = 1;
                    } else {
                        rec->remote_handle = h;
                        rec->remote_valid = 1;
                    }
                    pthread_mutex_unlock(&rec->mutex);
                    MR_INFO("modrelay Client ID %d, QMI %s(%d), registered on %s modem\n", id, modrelay_srvc_name(svc),
                            svc, modem == MODRELAY_LOCAL ? "local" : "remote");
                } else {
                    if (modem == MODRELAY_LOCAL)
                        MR_ERR("Fail to init QMI %s(%d) on local modem for modrelay client ID %d, rc %d\n",
                               modrelay_srvc_name(svc), svc, id, r);
                    else
                        MR_ERR("Fail to init QMI %s(%d) on remote modem for modrelay Client ID %d\n",
                               modrelay_srvc_name(svc), svc, id);
                    // This only marks the record, because the creator still holds its reference.
                    // If local opened and remote failed, the local handle is still in the record
                    // and is released with it.
                    modrelay_release_client_data(id, svc, true, false);
                    *rc = r;
                    ok = false;
                }
            }
            // After a failure above, or a release from elsewhere, this is where the record may be
            // freed. rec must not be used past this point; id was copied out for the reply.
            modrelay_client_relref(&rec);
        }
    }
    uint8_t t[2] = {static_cast<uint8_t>(svc), id};
    write_tlv(out, left, 0x01, 2, t);
    return 0;
}

void client_release(modrelay_client_request* req, tlv_reader& in, unsigned char** out, int* left, int* rc)
{
    unsigned char* v;
    unsigned long len;
    if (!in.next(2, &v, &len)) {
        *rc = -1;
        return;
    }
    int svc = v[0];
    uint8_t id = v[1];
    MR_INFO("%s .......QMI %s(%d)\n", __func__, modrelay_srvc_name(svc), svc);
    modrelay_client_data rec;
    if (!modrelay_srvc_supported(svc)) {
        MR_ERR("QMI %s(%d) not supported by modrelay\n", modrelay_srvc_name(svc), svc);
        *rc = -2;
    } else if (modrelay_get_client_info(svc, id, &rec) && rec.conn != req->conn) {
        // A client id belongs to the connection that asked for it.
        MR_ERR("Client ID %d of QMI %s(%d) belongs to another connection\n", id, modrelay_srvc_name(svc), svc);
        *rc = -1;
    } else {
        *rc = modrelay_release_client_data(id, svc, true, false);
    }
    // The reply repeats the service and id from the request whether or not the release worked; the
    // result TLV tells which.
    uint8_t t[2] = {static_cast<uint8_t>(svc), id};
    write_tlv(out, left, 0x01, 2, t);
}

// On failure no version TLV is written and the client gets the result alone.
void version_info(unsigned char** out, int* left, int* rc)
{
    qmi_qmux_if_cmd_rsp_type cmd{};
    *rc = qmux_if(QMI_QMUX_IF_GET_VERSION_INFO, modrelay_one_modem_conn_id(), &cmd);
    if (*rc != 0)
        return;
    uint8_t area[k_version_area] = {};
    // The count comes from the QMUX answer, so it is forced into 0 to QMI_QMUX_IF_MAX_VERSIONS
    // before it is used as an index bound.
    int n = cmd.version_info.count;
    if (n < 0)
        n = 0;
    if (n > QMI_QMUX_IF_MAX_VERSIONS)
        n = QMI_QMUX_IF_MAX_VERSIONS;
    area[0] = static_cast<uint8_t>(n);
    for (int i = 0; i < n; ++i) {
        // Entries follow the count byte at offsets 1, 6, 11 and so on: one byte of service, two of
        // major and two of minor. Two entries make a value of 11 bytes.
        uint8_t* e = area + 1 + i * 5;
        e[0] = cmd.version_info.entries[i].service;
        put16(e + 1, cmd.version_info.entries[i].major);
        put16(e + 3, cmd.version_info.entries[i].minor);
    }
    write_tlv(out, left, 0x01, 1 + static_cast<unsigned long>(n) * 5, area);
}

void set_data_format(tlv_reader& in, unsigned char** out, int* left, int* rc)
{
    qmi_qmux_if_cmd_rsp_type cmd{};
    unsigned char* v;
    unsigned long len;
    if (!in.next(1, &v, &len)) {
        *rc = -1;
    } else {
        cmd.set_data_format.data_format = v[0];
        if (in.left >= 4) {
            if (in.next(2, &v, &len)) {
                // Low byte first: the bytes 34 12 give 0x1234.
                cmd.set_data_format.link_protocol = static_cast<uint16_t>(v[0] | v[1] << 8);
                *rc = pass_on(QMI_QMUX_IF_SET_DATA_FORMAT_MSG_ID, &cmd);
            } else {
                *rc = -1;
            }
        }
    }
    if (*rc != 0)
        MR_ERR("set data format failed, rc=%d\n", *rc);
    // The reply takes the first two bytes of cmd as they stand. After a successful pass_on these
    // belong to the first connection's answer, so the layout of that structure matters here.
    uint8_t first[2];
    std::memcpy(first, &cmd, 2);
    write_tlv(out, left, 0x10, 2, first);
}

// A request whose TLVs are too short ends with *rc at -1 and no TLV of its own. Of the four
// messages, only the one that reads the mode adds a value to the reply.
void power_save(uint16_t msg_id, tlv_reader& in, unsigned char** out, int* left, int* rc)
{
    qmi_qmux_if_cmd_rsp_type cmd{};
    unsigned char* v;
    unsigned long len;
    switch (msg_id) {
    case QMI_CTL_REG_PWR_SAVE_MODE_REQ:
    case QMI_CTL_SET_PWR_SAVE_MODE_REQ: {
        if (!in.next(4, &v, &len)) {
            *rc = -1;
            return;
        }
        uint32_t w;
        // The value may sit at an unaligned address in the payload, so it is copied out instead of
        // being read through a cast pointer.
        std::memcpy(&w, v, 4);
        if (msg_id == QMI_CTL_REG_PWR_SAVE_MODE_REQ) {
            cmd.reg_pwr_save_mode.report_state = w;
            *rc = pass_on(QMI_QMUX_IF_REG_PWR_SAVE_MODE_MSG_ID, &cmd);
        } else {
            cmd.set_pwr_state.pwr_state = w;
            *rc = pass_on(QMI_QMUX_IF_SET_PWR_STATE_MSG_ID, &cmd);
        }
        return;
    }
    case QMI_CTL_CONFIG_PWR_SAVE_SETTINGS_REQ: {
        if (!in.next(5, &v, &len)) {
            *rc = -1;
            return;
        }
        auto& s = cmd.config_pwr_save_settings;
        // The five bytes are a four-byte state followed by the service number.
        std::memcpy(&s.pwr_state, v, 4);
        s.service = v[4];
        if (in.left < 4)
            return;
        // A minimum of 0 lets an empty list through, which gives num_indication_ids of 0.
        if (!in.next(0, &v, &len)) {
            *rc = -1;
            return;
        }
        // Ids are two bytes each and an odd last byte is dropped: a length of 5 gives two ids. Ids
        // beyond QMI_QMUX_IF_MAX_IND_IDS are left out so that the array is not overrun.
        unsigned long n = len / 2;
        if (n > QMI_QMUX_IF_MAX_IND_IDS)
            n = QMI_QMUX_IF_MAX_IND_IDS;
        s.num_indication_ids = static_cast<int32_t>(n);
        for (unsigned long i = 0; i < n; ++i)
            s.indication_ids[i] = static_cast<uint16_t>(v[2 * i] | v[2 * i + 1] << 8);
        *rc = pass_on(QMI_QMUX_IF_CONFIG_PWR_SAVE_SETTINGS_MSG_ID, &cmd);
        return;
    }
    // A query needs one answer, so it goes to a single connection and not through pass_on.
    case QMI_CTL_GET_PWR_SAVE_MODE_REQ:
        *rc = qmux_if(QMI_QMUX_IF_GET_PWR_STATE_MSG_ID, modrelay_one_modem_conn_id(), &cmd);
        if (*rc == 0)
            write_tlv(out, left, 0x01, 4, &cmd.get_pwr_state.pwr_state);
        return;
    }
}

} // namespace

// Names the connection for queries that are put to one modem, such as the version list and the
// power state; 0 is also the id pass_on uses for the local connection.
int modrelay_one_modem_conn_id()
{
    return modrelay_cfg == MODRELAY_CFG_CSFB || modrelay_cfg == MODRELAY_CFG_SGLTE2 ? 21 : 0;
}

int modrelay_remote_conn_id() { return modrelay_is_sglte() ? 40 : 21; }

// Takes over req: the thread frees it when done, or it is freed here if no thread starts. The
// thread is detached, so nobody joins it, and the caller does not wait for calls that may block
// for seconds.
void modrelay_ctl_start(modrelay_client_request* req)
{
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    if (pthread_create(&t, &a, modrelay_ctl_handle_request, req) != 0) {
        MR_ERR("%s\n", "Fail to spawn thread to handle QMI CTL Request");
        modrelay_free_client_request(&req);
    }
    pthread_attr_destroy(&a);
}

void modrelay_ctl_send_qmi_response(const modrelay_client_request* req, uint16_t msg_id, uint8_t txn_id,
                                    const uint8_t* tlv, size_t n, int rc)
{
    // The 19 must cover QMUX_HDR_SIZE, QMI_CTL_HDR_SIZE and the seven bytes of the result TLV. A
    // change to one of them has to be matched here.
    auto* buf = static_cast<uint8_t*>(modrelay_malloc(n + 19));
    if (!buf) {
        MR_ERR("%s\n", "Fail to allocate buffer for sending modrelay CTL Response Msg");
        return;
    }
    uint8_t* m = buf + QMUX_HDR_SIZE;
    // The length in the header counts what follows it: the result TLV of 7 bytes and the n bytes
    // of other TLVs. With n = 5 it is 12.
    qmi_ctl_hdr_write(m, {QMI_CTL_RESPONSE, txn_id, msg_id, static_cast<uint16_t>(7 + n)});
    uint8_t* r = m + QMI_CTL_HDR_SIZE;
    // The result TLV comes first: type 2, length 4, then result and error as 16-bit values. Every
    // nonzero rc becomes result 1 with error 0, so the exact code appears only in the log.
    r[0] = 0x02;
    put16(r + 1, 4);
    put16(r + 3, rc != 0 ? 1 : 0);
    put16(r + 5, 0);
    if (n)
        std::memcpy(r + 7, tlv, n);
    MR_INFO("Sending QMI CTL response to modrelay Client ...... Msg ID 0x%x, rc %d\n", msg_id, rc);
    modrelay_send_response_to_clients(m, QMI_CTL_HDR_SIZE + 7 + n, 0, req->client_id, QMUX_FLAG_CTL_RESP, req->conn);
    modrelay_free(reinterpret_cast<void**>(&buf));
}

// Runs as the thread's body and owns req. If the reply area cannot be allocated or the header
// cannot be used, no reply is sent; once the header is accepted, a reply is attempted even for a
// failed request.
void* modrelay_ctl_handle_request(void* arg)
{
    auto* req = static_cast<modrelay_client_request*>(arg);
    auto* reply = static_cast<unsigned char*>(modrelay_malloc(k_reply_area));
    if (!reply) {
        MR_ERR("%s\n", "Fail to allocate buffer for modrelay CTL Response Msg");
        modrelay_free_client_request(&req);
        return nullptr;
    }
    qmi_ctl_hdr h;
    if (!req->payload) {
        MR_ERR("%s\n", "Invalid parameter in modrelay CTL Request Msg");
    } else if (req->payload_len <= QMI_CTL_HDR_SIZE - 1 || !qmi_ctl_hdr_read(req->payload, req->payload_len, &h)) {
        MR_ERR("Fail to read CTL service header, invalid msg len %d\n", static_cast<int>(req->payload_len));
    } else if (h.type > 2) {
        MR_ERR("Fail to read CTL service header, unknown msg type %d\n", h.type);
    } else {
        MR_INFO("%s ....... Msg ID 0x%x Conn ID %d\n", __func__, h.msg_id, req->conn_id);
        // The reader is bounded by the payload's real size, not by the length field in the CTL
        // header.
        tlv_reader in{req->payload + QMI_CTL_HDR_SIZE, static_cast<int>(req->payload_len - QMI_CTL_HDR_SIZE)};
        // out advances with each TLV while reply stays at the start, so their difference is the
        // length to send.
        unsigned char* out = reply;
        int left = static_cast<int>(k_reply_area);
        int rc = 0;
        switch (h.msg_id) {
        case QMI_CTL_GET_VERSION_INFO_REQ:
            version_info(&out, &left, &rc);
            break;
        case QMI_CTL_GET_CLIENT_ID_REQ:
            client_init(req, in, &out, &left, &rc);
            break;
        case QMI_CTL_RELEASE_CLIENT_ID_REQ:
            client_release(req, in, &out, &left, &rc);
            break;
        case QMI_CTL_SET_DATA_FORMAT_REQ:
            set_data_format(in, &out, &left, &rc);
            break;
        case QMI_CTL_REG_PWR_SAVE_MODE_REQ:
        case QMI_CTL_CONFIG_PWR_SAVE_SETTINGS_REQ:
        case QMI_CTL_SET_PWR_SAVE_MODE_REQ:
        case QMI_CTL_GET_PWR_SAVE_MODE_REQ:
            power_save(h.msg_id, in, &out, &left, &rc);
            break;
        // An unknown message is still answered, with a failed result and no further TLVs, so the
        // client is not left waiting.
        default:
            MR_ERR("Unhandled QMI CTL request 0x%x\n", h.msg_id);
            rc = -1;
        }
        size_t n = static_cast<size_t>(out - reply);
        MR_INFO("CTL buff length = %d, response length = %d\n", static_cast<int>(k_reply_area), static_cast<int>(n));
        // Has to come before the request is freed, because the response takes its client id and
        // connection from it.
        modrelay_ctl_send_qmi_response(req, h.msg_id, h.txn_id, reply, n, rc);
    }
    modrelay_free(reinterpret_cast<void**>(&reply));
    modrelay_free_client_request(&req);
    return nullptr;
}

// ---- the internal set-up --------------------------------------------------------

int modrelay_svlte_pref_from_masks(uint16_t l, uint16_t r, int current)
{
    // (local mask, remote mask, preference); 0xffff matches any mask. The
    // first matching row wins; no row leaves the preference as it is.
    struct row {
        uint16_t l, r;
        int pref;
    };
    constexpr uint16_t ANY = 0xffff;
    // Order matters, as specific rows stand before the ones with ANY. Masks 0x04 and 0x02 give 1
    // and never reach the row for 6. A -1 row also ends the search: 0x0D with 0x10 keeps the
    // current preference instead of falling through to 11.
    static const row k_rows[] = {
        {0x01, 0x02, 4}, {0x01, 0x12, 8}, {0x01, ANY, 5},  {0x04, ANY, 1},  {0x08, ANY, 2},
        {0x0C, 0x10, 9}, {0x0C, ANY, 3},  {0x0D, 0x12, 10}, {0x0F, 0x12, 10}, {0x0D, 0x02, 7},
        {0x0F, 0x02, 7}, {0x0D, ANY, -1}, {0x0F, ANY, -1}, {ANY, 0x02, 6},  {ANY, 0x10, 11},
    };
    for (const row& w : k_rows)
        if ((w.l == ANY || w.l == l) && (w.r == ANY || w.r == r))
            return w.pref < 0 ? current : w.pref;
    return current;
}

// Compares the saved preference with the modes cached from the modems. If they disagree, the
// preference is derived again from the modems' masks, saved, and sent to whichever modem still
// differs.
int modrelay_sync_svlte_mode_pref()
{
    using req_t = nas_set_system_selection_preference_req_msg_v01;
    using resp_t = nas_set_system_selection_preference_resp_msg_v01;
    req_t* reqs[2] = {static_cast<req_t*>(modrelay_malloc(sizeof(req_t))),
                      static_cast<req_t*>(modrelay_malloc(sizeof(req_t)))};
    resp_t* resps[2] = {static_cast<resp_t*>(modrelay_malloc(sizeof(resp_t))),
                        static_cast<resp_t*>(modrelay_malloc(sizeof(resp_t)))};
    auto free_all = [&] {
        for (int m = 0; m < 2; ++m) {
            modrelay_free(reinterpret_cast<void**>(&reqs[m]));
            // A slot is null once its buffer has been handed to the callback, and must then be
            // left alone.
            if (resps[m])
                modrelay_free(reinterpret_cast<void**>(&resps[m]));
        }
    };
    if (!reqs[0] || !reqs[1] || !resps[0] || !resps[1]) {
        free_all();
        return -1;
    }
    int pref = modrelay_cfg == MODRELAY_CFG_SVLTE1 ? 8 : 10;
    char v[OS_PROP_VALUE_MAX] = {};
    os_property_get("persist.radio.svlte_cfg", v, "");
    if (v[0]) {
        char* end = nullptr;
        errno = 0;
        // Base 0 accepts decimal, hex and octal, so "10" and "0xa" both mean 10 while "010" means
        // 8. errno is cleared first because strtol sets it only on error. Trailing characters,
        // overflow and values outside 0 to 11 keep the default.
        long n = strtol(v, &end, 0);
        if (end == v || *end || errno == ERANGE)
            MR_ERR("ZIV: fail to convert saved SVLTE mode preference %s, use default\n", v);
        else if (n < 0 || n >= 12)
            MR_ERR("ZIV: invalid saved SVLTE mode preference %ld, use default\n", n);
        else
            pref = static_cast<int>(n);
    }
    pthread_mutex_lock(&info.cache_mutex);
    info.svlte_mode_pref = pref;
    pthread_mutex_unlock(&info.cache_mutex);
    modrelay_save_svlte_cfg();
    MR_INFO("ZIV: SVLTE cfg= %s(%d)\n", modrelay_mode_pref_name(pref), pref);

    // Both masks are copied under one lock, so the comparisons and the lookup below work on the
    // same pair.
    pthread_mutex_lock(&info.cache_mutex);
    uint16_t cached[2] = {info.cache[0].nas_sys_sel_pref.pref.mode_pref, info.cache[1].nas_sys_sel_pref.pref.mode_pref};
    pthread_mutex_unlock(&info.cache_mutex);
    // A request that leaves mode_pref_valid unset asks for no change and counts as matching.
    auto differs = [&](int m) { return reqs[m]->mode_pref_valid && reqs[m]->mode_pref != cached[m]; };

    modrelay_set_sys_sel_pref_per_svlte_mode_pref(pref, reqs[0], reqs[1]);
    if (!differs(0) && !differs(1)) {
        MR_INFO("ZIV: SVLTE mode pref = %s(%d)\n", modrelay_mode_pref_name(pref), pref);
        free_all();
        return 0;
    }
    MR_INFO("ZIV: %s(%d) mode pref = 0x%x and %s(%d) mode_pref = 0x%x not match saved SVLTE mode pref = %s(%d)\n",
            modrelay_modem_name(0), 0, cached[0], modrelay_modem_name(1), 1, cached[1], modrelay_mode_pref_name(pref),
            pref);
    // For example, a saved 10 with cached masks 0x01 and 0x12 becomes 8. If no row decides, the
    // saved preference stands.
    pref = modrelay_svlte_pref_from_masks(cached[0], cached[1], pref);
    pthread_mutex_lock(&info.cache_mutex);
    info.svlte_mode_pref = pref;
    pthread_mutex_unlock(&info.cache_mutex);
    MR_INFO("SVLTE mode pref from modem setting = %s(%d)\n", modrelay_mode_pref_name(pref), pref);
    modrelay_save_svlte_cfg();
    // Clears what the first preference filled in, so that no field of it is sent with the second.
    std::memset(reqs[0], 0, sizeof(req_t));
    std::memset(reqs[1], 0, sizeof(req_t));
    modrelay_set_sys_sel_pref_per_svlte_mode_pref(pref, reqs[0], reqs[1]);

    int rc = 0;
    for (int m = 0; m < 2 && rc == 0; ++m) {
        if (!differs(m))
            continue;
        // Without a NAS handle the loop ends with -1, and a modem that comes later gets no
        // request. A send that fails is only logged and leaves rc at 0.
        qmi_client_type h = info.internal_handle[m][3].valid ? info.internal_handle[m][3].handle : nullptr;
        if (!h) {
            MR_ERR("ZIV: %s(%d) not registered for QMI NAS\n", modrelay_modem_name(m), m);
            rc = -1;
            break;
        }
        uint16_t mask = reqs[m]->mode_pref;
        // The callback gets the mask in the low 16 bits and the modem from bit 16: mask 0x12 for
        // modem 1 is 0x10012.
        void* data = reinterpret_cast<void*>(static_cast<uintptr_t>(mask) | static_cast<uintptr_t>(m) << 16);
        int r = qmi_client_send_msg_async(
            h, QMI_NAS_SET_SYSTEM_SELECTION_PREFERENCE_REQ_V01, reqs[m], sizeof(req_t), resps[m], sizeof(resp_t),
            modrelay_nas_set_sys_sel_pref_async_cb, data, nullptr);
        // On success the response buffer must outlive this function, so the slot is cleared to
        // keep free_all away from it. After a failed send it is still ours and is freed below.
        if (r == QMI_NO_ERR) {
            resps[m] = nullptr; // the callback's now
        } else if (m == 0) {
            MR_ERR("ZIV: %s(%d) failed to set mode pref 0x%x to match SVLTE preference %s(%d), rc=%d\n",
                   modrelay_modem_name(m), m, mask, modrelay_mode_pref_name(pref), pref, r);
        } else {
            MR_ERR("ZIV: %s(%d) failed to set mode pref = 0x%x to match SVLTE preference %s(%d), rc=%d\n",
                   modrelay_modem_name(m), m, mask, modrelay_mode_pref_name(pref), pref, r);
        }
    }
    free_all();
    return rc;
}

// Each client request for a supported service comes through here, and the first one does the work.
// The mutex is held throughout, so requests arriving meanwhile wait and then find ready set. A
// failure leaves ready unset, and the next request tries again.
int modrelay_internal_init()
{
    pthread_mutex_lock(&info.setup_mutex);
    if (info.ready) {
        pthread_mutex_unlock(&info.setup_mutex);
        return 0;
    }
    // Tracked apart from ready, so that a retry after a failed set-up does not call qmi_init
    // again.
    if (!info.qmi_init_done) {
        info.qmi_handle = qmi_init(modrelay_sys_event_cb, nullptr);
        info.qmi_init_done = 1;
    }
    int rc = 0;
    bool svlte = modrelay_cfg == MODRELAY_CFG_SVLTE1 || modrelay_cfg == MODRELAY_CFG_SVLTE2A;
    if (svlte) {
        modrelay_setup_internal_qmi_handle();
        // Both modems are synchronised before modrelay_sync_svlte_mode_pref, which compares
        // against the cached selection preferences of the two. The first failure skips the
        // remaining steps.
        rc = modrelay_sync_sys_sel_pref(MODRELAY_LOCAL);
        if (rc == 0)
            rc = modrelay_sync_sys_sel_pref(MODRELAY_REMOTE);
        if (rc == 0)
            rc = modrelay_sync_svlte_mode_pref();
    } else if (modrelay_is_sglte()) {
        rc = modrelay_setup_internal_qmi_handle();
        if (rc == 0)
            rc = modrelay_sync_sys_sel_pref(MODRELAY_LOCAL);
        if (rc == 0)
            rc = modrelay_sync_sys_sel_pref(MODRELAY_REMOTE);
    }
    if (modrelay_is_dual_modem()) {
        if (rc == 0)
            rc = modrelay_sync_cap_and_oprt_mode(MODRELAY_LOCAL);
        if (rc == 0)
            rc = modrelay_sync_cap_and_oprt_mode(MODRELAY_REMOTE);
        if (rc == 0) {
            pthread_mutex_lock(&info.cache_mutex);
            // Operating mode 2 on either modem keeps both from being forced into LPM. The two
            // modes are read under one lock.
            bool ftm = info.cache[0].dms_oprt_mode.operating_mode == 2 || info.cache[1].dms_oprt_mode.operating_mode == 2;
            pthread_mutex_unlock(&info.cache_mutex);
            if (!ftm) {
                modrelay_force_lpm(MODRELAY_LOCAL);
                modrelay_force_lpm(MODRELAY_REMOTE);
            }
        }
    }
    if (rc == 0) {
        MR_INFO("ZIV: init success\n");
        info.ready = 1;
    } else {
        MR_ERR("ZIV: init fail\n");
        // Drops the internal handles from the failed attempt, so that a retry sets them up again.
        // setup_mutex is still held, so no other set-up can run in between.
        modrelay_release_internal_qmi_handle();
    }
    pthread_mutex_unlock(&info.setup_mutex);
    return rc == 0 ? 0 : -1;
}
