// Routing tables, failure lists, and transactions against the two modem
// models in-process: entries in order, failures, holds, and one answer a
// request.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emu/emu_qmi.h"
#include "emu/test/emu_fixture.h"
#include "modrelay/modrelay.h"
#include "modrelay/modrelay_arb.h"
#include "modrelay/modrelay_calls.h"
#include "modrelay/modrelay_client.h"
#include "modrelay/modrelay_sglte.h"
#include "modrelay/modrelay_txn.h"
#include "modrelay/modrelay_ziv.h"
#include "qmi/qmi.h"
#include "qmi/wms_v01.h"

namespace {

using namespace std::chrono_literals;

// "L:2/0x2e,3/0x33 R:2/0x2e" for a route's sets; with " a2 u1:0" for flags.
std::string text_of(const modrelay_route& r)
{
    // The text is compared literally with the expected strings, so spacing, order and the
    // two-digit lower-case hex are part of the format. Both modem labels are written even when
    // their sets are empty, giving "L: R:".
    std::string s;
    const modrelay_txn_request_set* sets[2] = {&r.local, &r.remote};
    for (int m = 0; m < 2; ++m) {
        s += m ? " R:" : "L:";
        for (int i = 0; i < sets[m]->count; ++i) {
            char b[32];
            snprintf(b, sizeof b, "%s%u/0x%02x", i ? "," : "", sets[m]->entry[i].service, sets[m]->entry[i].msg_id);
            s += b;
        }
    }
    char b[48];
    if (r.async_state) {
        snprintf(b, sizeof b, " a%u", r.async_state);
        s += b;
    }
    // User data is shown when either field is set, so data without its valid flag stays visible:
    // NAS 0x4d on SGLTE expects "u0:2".
    if (r.user_data_valid || r.user_data) {
        snprintf(b, sizeof b, " u%u:%u", r.user_data_valid, r.user_data);
        s += b;
    }
    if (r.refused) {
        snprintf(b, sizeof b, " refused %d", r.refused);
        s += b;
    }
    return s;
}

// The defaults describe both domains on the local modem, both modems in mode 0 and no calls. A
// table row names only the fields that differ from that.
struct state_setup {
    int cs = 0, ps = 0, svlte_pref = 0;
    int mode_l = 0, mode_r = 0;
    int calls = 0, emergency = 0;
    int last_req_mode = 0;
    int voip = 0;
    int voip_reg = 0; // the WMS transport-layer registration byte
    int restart = 0;
    uint32_t ue_mask = 0x3F;
    int sglte_pref = 0;
};

// Each listed field is written, defaults included, so a table row never inherits these values from
// the row before. The cached system selection preferences and the configuration are not touched
// here.
void apply_state(const state_setup& s)
{
    auto& info = modrelay_internal_info;
    info.cs_active_modem = s.cs;
    info.ps_active_modem = s.ps;
    info.svlte_mode_pref = s.svlte_pref;
    // Cache index 0 is the local modem and 1 the remote one.
    info.cache[0].dms_oprt_mode.operating_mode = static_cast<uint32_t>(s.mode_l);
    info.cache[1].dms_oprt_mode.operating_mode = static_cast<uint32_t>(s.mode_r);
    info.voice_calls = s.calls;
    info.emergency_calls = s.emergency;
    info.last_req_oprt_mode = s.last_req_mode;
    info.voip_enabled = static_cast<uint8_t>(s.voip);
    info.voip_wms_reg = static_cast<uint8_t>(s.voip_reg);
    info.restart = static_cast<uint8_t>(s.restart);
    info.ue_mode_mask = s.ue_mask;
    info.sglte_user_mode_pref = s.sglte_pref;
}

// The state the routing reads lives in the relay's globals; the phone is
// attached for the recorded calls.
struct Routes : EmuPhone {
    // The mutexes are initialised by hand after the phone is set up and before the test body calls
    // into the relay.
    void SetUp() override
    {
        EmuPhone::SetUp();
        auto& info = modrelay_internal_info;
        pthread_mutex_init(&info.cache_mutex, nullptr);
        pthread_mutex_init(&info.voip_mutex, nullptr);
        pthread_mutex_init(&info.restart_mutex, nullptr);
    }
    void TearDown() override
    {
        // The configuration and state are globals that outlive the test, so both are put back
        // before the phone is taken down.
        modrelay_cfg = MODRELAY_CFG_MSM;
        apply_state({});
        EmuPhone::TearDown();
    }
};

// A negative mask or net_sel leaves its field out, with the valid flag at 0. Zero cannot serve as
// that marker because 0 is a value the rows really pass, as in the preference 11 case.
std::vector<uint8_t> sys_sel(int mask, bool emergency = false, int net_sel = -1)
{
    nas_sys_sel_pref_v01 p{};
    if (mask >= 0) {
        p.mode_pref_valid = 1;
        p.mode_pref = static_cast<uint16_t>(mask);
    }
    if (emergency) {
        p.emergency_mode_valid = 1;
        p.emergency_mode = 1;
    }
    if (net_sel >= 0) {
        p.net_sel_pref_valid = 1;
        p.net_sel_pref.net_sel_pref = static_cast<uint32_t>(net_sel);
    }
    // The routing takes the request as a C structure, not as encoded TLVs, so the bytes are simply
    // those of the structure.
    std::vector<uint8_t> b(sizeof p);
    std::memcpy(b.data(), &p, sizeof p);
    return b;
}

std::vector<uint8_t> oprt_mode(uint32_t mode)
{
    // The mode is the first field of the request, so four bytes are enough for the routing to read
    // it.
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &mode, 4);
    return b;
}

// A request structure with bytes set at offsets.
std::vector<uint8_t> with_bytes(size_t size, std::vector<std::pair<size_t, uint8_t>> set)
{
    // Bytes not named stay 0, which leaves optional fields marked absent. Offsets are not checked
    // against the size, so a caller must keep them inside the structure.
    std::vector<uint8_t> b(size, 0);
    for (auto [o, v] : set)
        b[o] = v;
    return b;
}

TEST_F(Routes, EveryServiceInEveryConfiguration)
{
    using C = modrelay_cfg_type;
    // The offsets here and below follow the layout of the C structures and must move with it. Byte
    // 286 is set in both raw requests; only byte 287 differs, and that alone moves the request
    // from the local to the remote modem.
    const auto raw_ims = with_bytes(sizeof(wms_raw_send_req_msg_v01), {{286, 1}, {287, 1}});
    const auto raw_ims_off = with_bytes(sizeof(wms_raw_send_req_msg_v01), {{286, 1}, {287, 0}});
    const auto mem_uim = with_bytes(sizeof(wms_send_from_mem_store_req_msg_v01), {});
    // Three forms of one request: first word 0 goes remote, first word 1 goes local, and first
    // word 1 with bytes 16 and 17 set goes remote again.
    const auto mem_nv = with_bytes(sizeof(wms_send_from_mem_store_req_msg_v01), {{0, 1}});
    const auto mem_ims = with_bytes(sizeof(wms_send_from_mem_store_req_msg_v01), {{0, 1}, {16, 1}, {17, 1}});
    const auto ack_ims = with_bytes(sizeof(wms_send_ack_req_msg_v01), {{36, 1}, {37, 1}});
    const auto retry_ims = with_bytes(sizeof(wms_send_message_retry_req_msg_v01), {{12, 1}, {13, 1}});
    // The two registrations differ only in byte 12. On SVLTE2A 0x08 is routed to the remote modem
    // and 0x04 to the local one, while SVLTE1 sends even the 0x04 request to the remote.
    const auto reg_lte = with_bytes(sizeof(nas_initiate_network_register_req_msg_v01), {{4, 1}, {12, 0x08}});
    const auto reg_gsm = with_bytes(sizeof(nas_initiate_network_register_req_msg_v01), {{4, 1}, {12, 0x04}});
    // Each row fixes a configuration, a request and a state, and the exact route text they must
    // give. Reading one: "L:2/0x2e,3/0x33 R:2/0x2e u1:12" sends a mode change and then the
    // preference to the local modem, only a mode change to the remote, and carries the mask 0x0C
    // as user data.
    struct row {
        const char* what;
        C cfg;
        int svc, msg;
        std::vector<uint8_t> req;
        state_setup st;
        const char* want;
    } rows[] = {
        // DMS by table.
        {"dms caps", MODRELAY_CFG_MSM, 2, 0x20, {}, {}, "L:2/0x20 R:"},
        {"dms caps svlte", MODRELAY_CFG_SVLTE1, 2, 0x20, {}, {}, "L:2/0x20 R:2/0x20"},
        {"dms caps csfb", MODRELAY_CFG_CSFB, 2, 0x20, {}, {}, "L: R:2/0x20"},
        {"dms 0x2a svlte", MODRELAY_CFG_SVLTE2A, 2, 0x2A, {}, {}, "L: R:2/0x2a"},
        {"dms 0x2a sglte", MODRELAY_CFG_SGLTE, 2, 0x2A, {}, {}, "L:2/0x2a R:"},
        {"dms other svlte", MODRELAY_CFG_SVLTE1, 2, 0x25, {}, {}, "L:2/0x25 R:"},
        {"dms online csfb", MODRELAY_CFG_CSFB, 2, 0x2E, oprt_mode(0), {}, "L: R:2/0x2e"},
        // DMS set operating mode, SVLTE.
        {"svlte reset", MODRELAY_CFG_SVLTE1, 2, 0x2E, oprt_mode(4), {.svlte_pref = 6}, "L:2/0x2e R:2/0x2e"},
        {"svlte online pref 6", MODRELAY_CFG_SVLTE1, 2, 0x2E, oprt_mode(0), {.svlte_pref = 6}, "L: R:2/0x2e"},
        {"svlte lpm pref 5", MODRELAY_CFG_SVLTE1, 2, 0x2E, oprt_mode(1), {.svlte_pref = 5}, "L:2/0x2e R:"},
        {"svlte online pref 9", MODRELAY_CFG_SVLTE2A, 2, 0x2E, oprt_mode(0), {.svlte_pref = 9},
         "L:2/0x2e R:2/0x2e a2 u1:0"},
        {"svlte lpm pref 9", MODRELAY_CFG_SVLTE2A, 2, 0x2E, oprt_mode(1), {.svlte_pref = 9}, "L:2/0x2e R:2/0x2e"},
        // DMS set operating mode, SGLTE.
        {"sglte factory test", MODRELAY_CFG_SGLTE, 2, 0x2E, oprt_mode(0), {.mode_r = 2}, "L: R:"},
        {"sglte lpm", MODRELAY_CFG_SGLTE, 2, 0x2E, oprt_mode(1), {}, "L:2/0x2e R:2/0x2e u1:1"},
        {"sglte already online", MODRELAY_CFG_SGLTE, 2, 0x2E, oprt_mode(0), {.mode_l = 0, .mode_r = 0}, "L: R:2/0x2e"},
        {"sglte local comes online", MODRELAY_CFG_SGLTE2, 2, 0x2E, oprt_mode(0), {.mode_l = 1, .mode_r = 1},
         "L:2/0x2e R:"},
        {"sglte both remote", MODRELAY_CFG_SGLTE, 2, 0x2E, oprt_mode(0), {.cs = 1, .ps = 1, .mode_l = 0, .mode_r = 1},
         "L:2/0x2e R:2/0x2e a2 u1:0"},
        {"sglte both remote, remote online", MODRELAY_CFG_SGLTE, 2, 0x2E, oprt_mode(0),
         {.cs = 1, .ps = 1, .mode_l = 1, .mode_r = 0}, "L: R:"},
        // NAS by table and rule.
        {"nas reg msm", MODRELAY_CFG_MSM, 3, 0x03, {}, {}, "L:3/0x03 R:"},
        {"nas reg sglte", MODRELAY_CFG_SGLTE, 3, 0x03, {}, {}, "L:3/0x03 R:3/0x03"},
        {"nas 0x32 svlte", MODRELAY_CFG_SVLTE1, 3, 0x32, {}, {}, "L: R:3/0x32"},
        {"nas other sglte: one entry", MODRELAY_CFG_SGLTE, 3, 0x55, {}, {}, "L:3/0x55 R:"},
        {"nas 0x23 pref 5", MODRELAY_CFG_SVLTE1, 3, 0x23, {}, {.svlte_pref = 5}, "L:3/0x23 R:"},
        {"nas 0x23 pref 9", MODRELAY_CFG_SVLTE1, 3, 0x23, {}, {.svlte_pref = 9}, "L: R:3/0x23"},
        {"nas 0x23 sglte cs remote", MODRELAY_CFG_SGLTE, 3, 0x23, {}, {.cs = 1}, "L:3/0x23 R:3/0x23"},
        {"nas 0x22 svlte1", MODRELAY_CFG_SVLTE1, 3, 0x22, reg_gsm, {}, "L: R:3/0x22"},
        {"nas 0x22 lte network", MODRELAY_CFG_SVLTE2A, 3, 0x22, reg_lte, {}, "L: R:3/0x22"},
        {"nas 0x22 gsm network", MODRELAY_CFG_SVLTE2A, 3, 0x22, reg_gsm, {}, "L:3/0x22 R:"},
        {"nas 0x22 automatic pref 9", MODRELAY_CFG_SVLTE2A, 3, 0x22, {}, {.svlte_pref = 9}, "L:3/0x22 R:3/0x22"},
        {"nas 0x4d sglte", MODRELAY_CFG_SGLTE, 3, 0x4D, {}, {.ps = 1}, "L:3/0x4d R:3/0x4d u0:2"},
        // Scans and PLMN names, with their user data.
        {"scan msm", MODRELAY_CFG_MSM, 3, 0x21, {}, {}, "L:3/0x21 R: u1:0"},
        {"scan csfb", MODRELAY_CFG_CSFB, 3, 0x21, {}, {}, "L: R:3/0x21 u1:1"},
        {"scan svlte1", MODRELAY_CFG_SVLTE1, 3, 0x21, {}, {}, "L: R:3/0x21 u1:1"},
        {"scan svlte2a pref 9", MODRELAY_CFG_SVLTE2A, 3, 0x21, {}, {.svlte_pref = 9}, "L:3/0x21 R: u1:0"},
        {"plmn name pref 9", MODRELAY_CFG_SVLTE2A, 3, 0x44, {}, {.svlte_pref = 9}, "L:3/0x44 R:3/0x44 u1:3"},
        {"scan pref 10", MODRELAY_CFG_SVLTE2A, 3, 0x21, {}, {.svlte_pref = 10}, "L:3/0x21 R:3/0x21 u1:3"},
        {"scan pref 8", MODRELAY_CFG_SVLTE2A, 3, 0x21, {}, {.svlte_pref = 8}, "L: R:3/0x21 u1:1"},
        {"plmn name sglte unknown", MODRELAY_CFG_SGLTE, 3, 0x44, {}, {}, "L:3/0x44 R: u1:0"},
        // 0x34 with the operating modes in front, unless restarted.
        {"sys sel svlte", MODRELAY_CFG_SVLTE1, 3, 0x34, {}, {}, "L:2/0x2d,3/0x34 R:2/0x2d,3/0x34"},
        {"sys sel sglte restarted", MODRELAY_CFG_SGLTE, 3, 0x34, {}, {.restart = 1}, "L:3/0x34 R:3/0x34"},
        {"sys sel csfb", MODRELAY_CFG_CSFB, 3, 0x34, {}, {}, "L: R:3/0x34"},
        // The SVLTE split.
        {"svlte split local", MODRELAY_CFG_SVLTE1, 3, 0x33, sys_sel(0x0C), {}, "L:2/0x2e,3/0x33 R:2/0x2e u1:12"},
        {"svlte split lte only", MODRELAY_CFG_SVLTE1, 3, 0x33, sys_sel(0x10), {}, "L:2/0x2e R:2/0x2e,3/0x33 u1:16"},
        {"svlte split both", MODRELAY_CFG_SVLTE2A, 3, 0x33, sys_sel(0x1F), {},
         "L:2/0x2e,3/0x33 R:2/0x2e,3/0x33 u1:31"},
        {"svlte split unsupported", MODRELAY_CFG_SVLTE1, 3, 0x33, sys_sel(0x10), {.ue_mask = 0x0C},
         "L: R: refused 25"},
        {"svlte emergency", MODRELAY_CFG_SVLTE1, 3, 0x33, sys_sel(-1, true), {}, "L:3/0x33 R:"},
        {"svlte no mode, no net sel", MODRELAY_CFG_SVLTE1, 3, 0x33, sys_sel(-1), {}, "L:3/0x33 R:3/0x33"},
        {"svlte net sel pref 9 manual", MODRELAY_CFG_SVLTE1, 3, 0x33, sys_sel(-1, false, 1), {.svlte_pref = 9},
         "L:3/0x33 R:"},
        {"svlte net sel pref 11", MODRELAY_CFG_SVLTE1, 3, 0x33, sys_sel(-1, false, 0), {.svlte_pref = 11},
         "L: R:3/0x33"},
        // SGLTE mode-preference requests: preference 9 with the coverage not
        // yet known puts CS on the remote modem, which is online already.
        {"sglte mode pref", MODRELAY_CFG_SGLTE, 3, 0x33, sys_sel(0x1C), {.mode_l = 1, .mode_r = 0},
         "L:2/0x2e,3/0x33 R:3/0x33 u1:28"},
        {"sglte mode pref in low power", MODRELAY_CFG_SGLTE, 3, 0x33, sys_sel(0x1C), {.last_req_mode = 1},
         "L: R: u1:28"},
        {"sglte call would move cs", MODRELAY_CFG_SGLTE, 3, 0x33, sys_sel(0x04), {.cs = 1, .calls = 1},
         "L: R: u1:4 refused 3"},
        {"sglte emergency", MODRELAY_CFG_SGLTE, 3, 0x33, sys_sel(-1, true), {}, "L: R:3/0x33"},
        // WMS by table and by request bytes.
        {"wms 0x3c sglte", MODRELAY_CFG_SGLTE, 5, 0x3C, {}, {}, "L:5/0x3c R:5/0x3c"},
        {"wms 0x47 svlte", MODRELAY_CFG_SVLTE1, 5, 0x47, {}, {}, "L: R:5/0x47"},
        {"wms 0x21 sglte emergency", MODRELAY_CFG_SGLTE, 5, 0x21, {}, {.cs = 1, .emergency = 1}, "L: R:5/0x21"},
        {"wms 0x21 sglte cs only", MODRELAY_CFG_SGLTE, 5, 0x21, {}, {.cs = 1}, "L:5/0x21 R:"},
        {"wms 0x48 sglte cs remote", MODRELAY_CFG_SGLTE, 5, 0x48, {}, {.cs = 1}, "L: R:5/0x48"},
        {"wms other sglte", MODRELAY_CFG_SGLTE2, 5, 0x60, {}, {}, "L:5/0x60 R:"},
        {"raw send on ims", MODRELAY_CFG_SVLTE1, 5, 0x20, raw_ims, {}, "L: R:5/0x20"},
        {"raw send not on ims", MODRELAY_CFG_SVLTE1, 5, 0x20, raw_ims_off, {}, "L:5/0x20 R:"},
        {"from store, first word 0", MODRELAY_CFG_SVLTE2A, 5, 0x22, mem_uim, {}, "L: R:5/0x22"},
        {"from store, nv", MODRELAY_CFG_CSFB, 5, 0x22, mem_nv, {}, "L:5/0x22 R:"},
        {"from store, ims", MODRELAY_CFG_SVLTE1, 5, 0x22, mem_ims, {}, "L: R:5/0x22"},
        {"ack on ims", MODRELAY_CFG_SVLTE1, 5, 0x37, ack_ims, {}, "L: R:5/0x37"},
        {"retry on ims", MODRELAY_CFG_SVLTE1, 5, 0x42, retry_ims, {}, "L: R:5/0x42"},
        {"retry sglte", MODRELAY_CFG_SGLTE, 5, 0x42, retry_ims, {.cs = 1}, "L:5/0x42 R:"},
        {"ready sglte, nothing cached", MODRELAY_CFG_SGLTE, 5, 0x5C, {}, {}, "L: R:"},
        // Voice: by VoIP and by the CS modem.
        {"voice msm", MODRELAY_CFG_MSM, 9, 0x20, {}, {}, "L:9/0x20 R:"},
        {"voice csfb", MODRELAY_CFG_CSFB, 9, 0x20, {}, {}, "L: R:9/0x20"},
        {"voice voip", MODRELAY_CFG_SVLTE2A, 9, 0x20, {}, {.voip = 1, .voip_reg = 1}, "L: R:9/0x20"},
        {"voice voip, transport not registered", MODRELAY_CFG_SVLTE2A, 9, 0x20, {}, {.voip = 1}, "L:9/0x20 R:"},
        {"voice registered, voip off", MODRELAY_CFG_SVLTE2A, 9, 0x20, {}, {.voip_reg = 1}, "L:9/0x20 R:"},
        {"voice sglte cs remote", MODRELAY_CFG_SGLTE, 9, 0x20, {}, {.cs = 1}, "L: R:9/0x20"},
        {"voice sglte cs local", MODRELAY_CFG_SGLTE, 9, 0x20, {}, {.ps = 1}, "L:9/0x20 R:"},
        // PBM.
        {"pbm svlte", MODRELAY_CFG_SVLTE1, 12, 0x01, {}, {}, "L: R:12/0x01"},
        {"pbm sglte 0x0e split", MODRELAY_CFG_SGLTE, 12, 0x0E, {}, {.ps = 1}, "L:12/0x0e R:12/0x0e"},
        {"pbm sglte both remote", MODRELAY_CFG_SGLTE, 12, 0x01, {}, {.cs = 1, .ps = 1}, "L: R:"},
        // SAR.
        {"sar 1 svlte", MODRELAY_CFG_SVLTE1, 17, 0x01, {}, {}, "L:17/0x01 R:17/0x01"},
        {"sar 1 sglte remote low power", MODRELAY_CFG_SGLTE, 17, 0x01, {}, {.mode_r = 1}, "L:17/0x01 R:"},
        {"sar 1 sglte remote online", MODRELAY_CFG_SGLTE, 17, 0x01, {}, {}, "L:17/0x01 R:17/0x01"},
        {"sar 2 csfb", MODRELAY_CFG_CSFB, 17, 0x02, {}, {}, "L: R:17/0x02"},
        {"sar 3", MODRELAY_CFG_MSM, 17, 0x03, {}, {}, "L: R:"},
        // IMS: where the client's own client is open, as 30 and 31.
        {"ims vt csfb", MODRELAY_CFG_CSFB, 28, 0x02, {}, {}, "L: R:30/0x02"},
        {"ims presence svlte2a", MODRELAY_CFG_SVLTE2A, 29, 0x07, {}, {}, "L: R:31/0x07"},
    };
    for (const auto& w : rows) {
        // The configuration is set for each row, since the same message routes differently under
        // each one: DMS 0x20 goes local, to both, or remote.
        modrelay_cfg = w.cfg;
        apply_state(w.st);
        modrelay_route r;
        modrelay_arb_scratch sc;
        // An empty request is passed as a null pointer with length 0, the form of a message
        // without a body.
        modrelay_arb_route(w.svc, w.msg, w.req.empty() ? nullptr : w.req.data(),
                           static_cast<uint32_t>(w.req.size()), &r, &sc);
        EXPECT_EQ(text_of(r), w.want) << w.what;
    }
}

TEST_F(Routes, ModeRequestsTheHandlerBuilds)
{
    // Checks the content of the entries, not just their order. With mask 0x1F on SVLTE1 the local
    // modem is asked for 0x0D and the remote for 0x12: the two halves share no bit and together
    // give 0x1F again.
    struct row {
        const char* what;
        modrelay_cfg_type cfg;
        std::vector<uint8_t> req;
        state_setup st;
        uint32_t l_mode, r_mode;  // the DMS 0x2e entries' modes (9: none)
        uint16_t l_mask, r_mask;  // the 0x33 entries' masks (0xFFFF: none)
    } rows[] = {
        {"local only", MODRELAY_CFG_SVLTE1, sys_sel(0x0C), {}, 0, 1, 0x0C, 0xFFFF},
        {"remote only", MODRELAY_CFG_SVLTE1, sys_sel(0x10), {}, 1, 0, 0xFFFF, 0x10},
        {"both cut", MODRELAY_CFG_SVLTE1, sys_sel(0x1F), {}, 0, 0, 0x0D, 0x12},
        {"neither group: masks 0 and 0", MODRELAY_CFG_SVLTE1, sys_sel(0x20), {}, 0, 0, 0x00, 0x00},
        // Coverage undetermined: local LTE and TD-SCDMA widened by the remote's
        // GSM and by UMTS; the remote modem takes GSM.
        {"sglte", MODRELAY_CFG_SGLTE, sys_sel(0x1C), {.mode_l = 1}, 0, 9, 0x3C, 0x04},
    };
    modrelay_sglte_sm* sm = modrelay_sglte_sm_new();
    ASSERT_NE(sm, nullptr);
    // The SGLTE row reports its mode change to this machine, so it must be in place before the
    // rows run.
    modrelay_internal_info.sglte_sm = sm;
    for (const auto& w : rows) {
        modrelay_cfg = w.cfg;
        apply_state(w.st);
        modrelay_route r;
        modrelay_arb_scratch sc;
        // The entries are inspected through pointers in the route, so the route and its scratch
        // stay in scope until the row's checks are done.
        modrelay_arb_route(3, 0x33, w.req.data(), static_cast<uint32_t>(w.req.size()), &r, &sc);
        const modrelay_txn_request_set* sets[2] = {&r.local, &r.remote};
        uint32_t want_mode[2] = {w.l_mode, w.r_mode};
        uint16_t want_mask[2] = {w.l_mask, w.r_mask};
        for (int m = 0; m < 2; ++m) {
            // 9 and 0xFFFF mean that no such entry was found; they match the row's markers, so a
            // missing entry and an unexpected one both fail the comparison.
            uint32_t mode = 9;
            uint16_t mask = 0xFFFF;
            for (int i = 0; i < sets[m]->count; ++i) {
                const modrelay_txn_entry& e = sets[m]->entry[i];
                // These routes hold two kinds of entry, so anything that is not DMS is read as a
                // system selection preference.
                if (e.service == 2)
                    mode = static_cast<const dms_set_operating_mode_req_msg_v01*>(e.req)->operating_mode;
                else {
                    mask = static_cast<const nas_sys_sel_pref_v01*>(e.req)->mode_pref;
                    // The length is that of the whole C structure, also for requests the handler
                    // built itself.
                    EXPECT_EQ(e.req_len, 200u) << w.what;
                }
            }
            EXPECT_EQ(mode, want_mode[m]) << w.what << " modem " << m;
            EXPECT_EQ(mask, want_mask[m]) << w.what << " modem " << m;
        }
    }
    // The SGLTE change told the machine, once.
    std::vector<int> told;
    // The queue is drained until it returns null. Each event taken now belongs to the caller and
    // is freed here.
    while (modrelay_sm_event* ev = modrelay_sglte_sm_take_event(sm)) {
        told.push_back(ev->id);
        modrelay_free(reinterpret_cast<void**>(&ev));
    }
    // Four of the five rows are SVLTE and must leave no event, so exactly one is expected from the
    // SGLTE row.
    EXPECT_EQ(told, std::vector<int>{SGLTE_SM_EVENT_SGLTE_MODE});
    // The global pointer is cleared first, so that it never points at a freed machine. The queue
    // and the inner machine go before the wrapper, because both are reached through it.
    modrelay_internal_info.sglte_sm = nullptr;
    modrelay_free(reinterpret_cast<void**>(&sm->q));
    modrelay_sm_free(sm->sm);
    modrelay_free(reinterpret_cast<void**>(&sm));
}

TEST_F(Routes, ConvertersAndFailureLists)
{
    // Mask 0x0C appears twice because the acquisition order decides there: order 2 gives
    // preference 0 and order 1 gives 3. A combination without a preference of its own, such as
    // 0x05, gives -1.
    struct { uint32_t mask, acq; int want; } prefs[] = {
        {0x01, 0, 5}, {0x02, 0, 6}, {0x03, 0, 4}, {0x04, 0, 1}, {0x08, 0, 2}, {0x0C, 2, 0}, {0x0C, 1, 3},
        {0x0F, 0, 7}, {0x10, 0, 11}, {0x13, 0, 8}, {0x1C, 0, 9}, {0x1F, 0, 10}, {0x20, 0, 12}, {0x05, 0, -1},
    };
    for (const auto& w : prefs)
        EXPECT_EQ(modrelay_nas_mask_to_user_mode_pref(w.mask, w.acq), w.want) << std::hex << w.mask;

    // apply_state does not set these cached preferences, so the valid flag and the mask are
    // written directly.
    modrelay_internal_info.cache[0].nas_sys_sel_pref.pref.mode_pref_valid = 1;
    modrelay_internal_info.cache[0].nas_sys_sel_pref.pref.mode_pref = 0x3F;
    EXPECT_EQ(modrelay_scan_rat_mask(0), 0x0Fu) << "cdma bits dropped";
    // With the valid flag at 0 the mask is 0, whatever the cached preference field holds.
    modrelay_internal_info.cache[1].nas_sys_sel_pref.pref.mode_pref_valid = 0;
    EXPECT_EQ(modrelay_scan_rat_mask(1), 0u);

    // For most services a listed message stands beside an unlisted one, so a list that is too wide
    // fails as well as one that is too short. Service 4 stands for a service without a listed
    // message here.
    struct { int svc, msg; bool listed; } lists[] = {
        {2, 0x2E, true}, {2, 0x2C, false}, {3, 0x52, true}, {3, 0x51, false}, {5, 0x3E, true}, {5, 0x5C, false},
        {9, 0x49, true}, {9, 0x4A, false}, {12, 0x1A, true}, {12, 0x09, false}, {17, 0x02, true}, {17, 0x03, false},
        {28, 0x05, true}, {28, 0x06, false}, {29, 0x02, false}, {4, 0x01, false},
    };
    for (const auto& w : lists)
        EXPECT_EQ(modrelay_err_resp_listed(w.svc, w.msg), w.listed) << w.svc << " " << std::hex << w.msg;

    // A cookie packs a key, which is the service shifted left by 16 plus the transaction number,
    // with two small indexes. Cookie 0, service 48 and an index of 2 in either place must be
    // refused.
    EXPECT_TRUE(modrelay_txn_cookie_valid(modrelay_txn_cookie(2u << 16 | 7, 1, 1)));
    EXPECT_FALSE(modrelay_txn_cookie_valid(0));
    EXPECT_FALSE(modrelay_txn_cookie_valid(modrelay_txn_cookie(48u << 16 | 7, 0, 0)));
    EXPECT_FALSE(modrelay_txn_cookie_valid(modrelay_txn_cookie(2u << 16 | 7, 2, 0)));
    EXPECT_FALSE(modrelay_txn_cookie_valid(modrelay_txn_cookie(2u << 16 | 7, 0, 2)));
}

// ---- transactions against the modems --------------------------------------------

struct answer_rec {
    int service;
    uint8_t client;
    uint32_t conn;
    std::vector<uint8_t> msg; // txn header, message header, TLVs
};
// Answers arrive on other threads than the test's, so the list is touched only under this mutex.
std::mutex g_mu;
std::vector<answer_rec> g_answers;
void on_answer(int service, uint8_t client, uint32_t conn, const uint8_t* msg, uint32_t len)
{
    std::lock_guard<std::mutex> g(g_mu);
    // The bytes are copied, so the record does not depend on the sender's buffer after the hook
    // returns.
    g_answers.push_back({service, client, conn, std::vector<uint8_t>(msg, msg + len)});
}

// The connection id under which the test's client is registered and its requests are dispatched;
// answers go to the hook rather than to a socket.
constexpr uint32_t k_conn = 77;

// Runs real transactions against the modem models. A test calls client() to open a service,
// dispatch() to route and send a request, and then polls sent(), answers() and gone(), because
// completion happens on other threads.
struct Txns : EmuPhone {
    modrelay_client_data* rec = nullptr;
    int alloc0 = 0;

    void SetUp() override
    {
        EmuPhone::SetUp();
        emu_qmi_serve();
        auto& info = modrelay_internal_info;
        pthread_mutex_init(&info.cache_mutex, nullptr);
        pthread_mutex_init(&info.voip_mutex, nullptr);
        pthread_mutex_init(&info.restart_mutex, nullptr);
        apply_state({});
        // Only services 2 and 3 get their objects here; a test on another service must install its
        // own before calling client().
        modrelay_svc_obj[2] = dms_get_service_object_internal_v01(1, 35, 6);
        modrelay_svc_obj[3] = nas_get_service_object_internal_v01(1, 105, 6);
        modrelay_clients_init();
        modrelay_txns_init();
        {
            std::lock_guard<std::mutex> g(g_mu);
            g_answers.clear();
        }
        modrelay_answer_hook = on_answer;
        alloc0 = modrelay_alloc_count();
    }
    void TearDown() override
    {
        // The client is released before the internal handles and the phone go. A test that
        // released it already sets rec to null, which prevents a second release.
        if (rec)
            modrelay_release_client_data(rec->client_id, static_cast<int>(rec->service), true, false);
        modrelay_release_internal_qmi_handle();
        // The hook stays in place until the releases above are over.
        modrelay_answer_hook = nullptr;
        modrelay_cfg = MODRELAY_CFG_MSM;
        EmuPhone::TearDown();
    }
    // A client of the service with its own QMI clients on both modems
    // (where `dual`), as the CTL service opens them.
    void client(int svc, modrelay_cfg_type cfg)
    {
        // The configuration comes first because it decides whether there is a second modem, and so
        // which handles are opened. A failed assertion in this helper leaves only the helper, not
        // the test that called it.
        modrelay_cfg = cfg;
        if (modrelay_is_dual_modem()) {
            ASSERT_EQ(modrelay_setup_internal_qmi_handle(), 0);
        }
        int rc = 0;
        // The new record comes with a reference held by the caller, which is given back further
        // down.
        rec = modrelay_client_add(svc, k_conn, &rc);
        ASSERT_NE(rec, nullptr);
        ASSERT_EQ(qmi_client_init(modrelay_local_port(), modrelay_svc_obj[svc], modrelay_srvc_unsol_ind_cb, nullptr,
                                  &rec->local_handle),
                  QMI_NO_ERR);
        rec->local_valid = 1;
        if (modrelay_is_dual_modem()) {
            ASSERT_EQ(qmi_client_init(modrelay_remote_port(), modrelay_svc_obj[svc], modrelay_srvc_unsol_ind_cb,
                                      nullptr, &rec->remote_handle),
                      QMI_NO_ERR);
            rec->remote_valid = 1;
        }
        // The reference is released through a copy of the pointer, so that rec keeps pointing at
        // the record, which stays registered until the client is released.
        modrelay_client_data* held = rec;
        modrelay_client_relref(&held);
        // The set-up's own requests are through before the test's.
        std::this_thread::sleep_for(50ms);
        // Preference 9 is the starting point for the transaction tests, and it sends an operating
        // mode change to both modems.
        apply_state({.svlte_pref = 9});
        con("qmi log clear");
        // Taken again after the client exists, so a later comparison shows only what the
        // transactions allocated. The client's own record is already counted in it.
        alloc0 = modrelay_alloc_count();
    }
    static std::vector<std::string> con(const std::string& line)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(emu_console_run(line, out)) << line;
        return out;
    }
    // The requests the modems got: "local 2 0x002d", in order.
    static std::vector<std::string> sent()
    {
        // Takes the first two words of a log line and the fourth, and skips the third. The line
        // must have at least four words, since a missing third space would make substr throw.
        std::vector<std::string> out;
        for (const std::string& l : con("qmi log")) {
            size_t a = l.find(' '), b = l.find(' ', a + 1), c = l.find(' ', b + 1), d = l.find(' ', c + 1);
            out.push_back(l.substr(0, b) + l.substr(c, d == std::string::npos ? std::string::npos : d - c));
        }
        return out;
    }
    static size_t answers()
    {
        // The mutex is not recursive, so this must not be called by code that already holds it.
        std::lock_guard<std::mutex> g(g_mu);
        return g_answers.size();
    }
    static bool wait_answers(size_t n, std::chrono::milliseconds t = 3000ms)
    {
        for (auto end = std::chrono::steady_clock::now() + t; std::chrono::steady_clock::now() < end;) {
            // Waits for at least n answers, not exactly n, so tests that expect only one answer
            // sleep a little afterwards and count again.
            if (answers() >= n)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return answers() >= n;
    }
    static bool wait_sent(size_t n)
    {
        // Asks the console again every 5 ms, for about a second and a half at the least.
        for (int i = 0; i < 300 && sent().size() < n; ++i)
            std::this_thread::sleep_for(5ms);
        return sent().size() >= n;
    }
    // The answer's transaction id and result/error, "txn 5 result 1 error 3".
    static std::string summary(size_t i)
    {
        // The index is checked by at(), which throws if the answer has not arrived, so tests wait
        // for it first.
        std::lock_guard<std::mutex> g(g_mu);
        const auto& m = g_answers.at(i).msg;
        char b[64];
        // type, txn(2), msg(2), len(2), then TLV 0x02 {result, error}
        snprintf(b, sizeof b, "type %u txn %u msg 0x%02x result %u error %u", m[0], m[1] | m[2] << 8, m[3] | m[4] << 8,
                 m.size() >= 14 ? m[10] | m[11] << 8 : 0xFFFF, m.size() >= 14 ? m[12] | m[13] << 8 : 0xFFFF);
        return b;
    }
    int dispatch(int svc, int msg, std::vector<uint8_t> req, uint16_t txn, uint32_t async = 0, uint8_t udv = 0,
                 uint32_t ud = 0)
    {
        // The route and scratch die when this returns, though a later entry may still be waiting
        // to be sent, so the transaction must not keep pointers into them.
        modrelay_route r;
        modrelay_arb_scratch sc;
        modrelay_arb_route(svc, msg, req.empty() ? nullptr : req.data(), static_cast<uint32_t>(req.size()), &r, &sc);
        // The values passed in replace the route's own hold and user data only when a hold is
        // asked for; otherwise the routing's choice stands.
        if (async)
            r.async_state = async, r.user_data_valid = udv, r.user_data = ud;
        // Both request sets go in together with the error to answer if they turn out to be empty.
        return modrelay_setup_and_dispatch_txn(svc, rec->client_id, MODRELAY_CONN_ID, msg, &r.local, &r.remote, txn,
                                               r.async_state, r.user_data_valid, r.user_data, k_conn, r.empty_error);
    }
    bool gone() const
    {
        // The answer can be seen before the transaction is removed, so the counts are polled for
        // about a second. Only services 2 and 3 are counted.
        for (int i = 0; i < 200 && modrelay_txn_count(2) + modrelay_txn_count(3) > 0; ++i)
            std::this_thread::sleep_for(5ms);
        return modrelay_txn_count(2) + modrelay_txn_count(3) == 0;
    }
};

TEST_F(Txns, OneLocalEntryAnswersOnceWithItsOwnTransactionId)
{
    client(2, MODRELAY_CFG_MSM);
    // The id 0x1234 must return to the client as 4660; the relay's own transaction number is a
    // different value.
    ASSERT_EQ(dispatch(2, 0x20, {}, 0x1234), 0);
    ASSERT_TRUE(wait_answers(1));
    EXPECT_EQ(summary(0), "type 2 txn 4660 msg 0x20 result 0 error 0");
    EXPECT_EQ(sent(), (std::vector<std::string>{"local 2 0x0020"}));
    EXPECT_TRUE(gone());
    // Leaves time for a second answer to show up before the count is checked again.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(answers(), 1u);
    EXPECT_EQ(modrelay_alloc_count(), alloc0) << "records and responses freed";
}

TEST_F(Txns, TwoEntriesGoOutOneAfterTheOther)
{
    client(3, MODRELAY_CFG_SVLTE1);
    // Holding the local mode query blocks the first of the two local entries, while the remote
    // part is free to run.
    con("qmi local hold 2 0x2d");
    ASSERT_EQ(dispatch(3, 0x34, {}, 9), 0);
    // The route has four requests, two for each modem. Three can go out while the hold lasts, and
    // the pause after this gives a wrongly sent fourth one time to appear.
    ASSERT_TRUE(wait_sent(3));
    std::this_thread::sleep_for(50ms);
    // Local: 0x2d is held, so 0x34 waits; remote runs through both (the
    // two modems' lines may interleave).
    auto got = sent();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"local 2 0x002d", "remote 2 0x002d", "remote 3 0x0034"}));
    EXPECT_EQ(answers(), 0u) << "the local part is not done";
    con("qmi local release");
    ASSERT_TRUE(wait_answers(1));
    ASSERT_TRUE(wait_sent(4));
    // The local 0x34 must be the last request, because it was sent only after the held 0x2d had
    // been answered.
    EXPECT_EQ(sent().back(), "local 3 0x0034");
    EXPECT_EQ(summary(0), "type 2 txn 9 msg 0x34 result 0 error 0");
    EXPECT_TRUE(gone());
    EXPECT_EQ(answers(), 1u);
}

TEST_F(Txns, TransportErrorFailsTheTransactionAndTheSecondEntryIsNeverSent)
{
    client(3, MODRELAY_CFG_SVLTE1);
    // Keeps the local part open, so the answer below can only come from the remote failure.
    con("qmi local hold 3 0x34");
    con("fault qmi-remote transport 2 0x2d");
    // The transport error is on the remote part's first entry. It ends the whole transaction at
    // once with result 1 and error 3, without waiting for the local modem.
    ASSERT_EQ(dispatch(3, 0x34, {}, 5), 0);
    ASSERT_TRUE(wait_answers(1));
    EXPECT_EQ(summary(0), "type 2 txn 5 msg 0x34 result 1 error 3");
    con("qmi local release");
    std::this_thread::sleep_for(100ms);
    // The remote 0x34 was queued behind the failed entry and must not appear, even after the held
    // local answer has been released.
    for (const auto& s : sent())
        EXPECT_NE(s, "remote 3 0x0034");
    EXPECT_EQ(answers(), 1u) << "the local answer finds no transaction";
    EXPECT_TRUE(gone());
    EXPECT_EQ(modrelay_alloc_count(), alloc0);
}

TEST_F(Txns, AsyncHoldKeepsTheRemotePartUntilUnhold)
{
    struct row {
        bool early; // the unhold comes before the local answer
    } rows[] = {{false}, {true}};
    for (const auto& w : rows) {
        // Each round opens a fresh client, so the request log and the allocation count start over.
        client(2, MODRELAY_CFG_SVLTE1);
        {
            std::lock_guard<std::mutex> g(g_mu);
            g_answers.clear();
        }
        con("qmi local hold 2 0x2e");
        // Both modems have an entry, but the hold keeps the remote one back. The user data 7 is
        // the tag by which the unhold finds the transaction.
        ASSERT_EQ(dispatch(2, 0x2E, oprt_mode(1), 3, MODRELAY_ASYNC_HOLD_REMOTE, 1, 7), 0);
        ASSERT_TRUE(wait_sent(1));
        if (w.early) {
            // Returns -1 because the local answer is still out, yet the request is remembered:
            // once that answer comes, the remote part goes out without another unhold.
            EXPECT_EQ(modrelay_unhold_txn(MODRELAY_LOCAL, 2, 7), -1) << "nothing held yet, but marked";
            EXPECT_EQ(modrelay_unhold_txn(MODRELAY_LOCAL, 2, 8), -1);
        }
        con("qmi local release");
        std::this_thread::sleep_for(100ms);
        if (!w.early) {
            EXPECT_EQ(sent(), (std::vector<std::string>{"local 2 0x002e"})) << "the remote part is held";
            EXPECT_EQ(answers(), 0u);
            // The tag must match: 8 finds nothing and leaves the transaction held, and 7 then lets
            // it go.
            EXPECT_EQ(modrelay_unhold_txn(MODRELAY_LOCAL, 2, 8), -1) << "other user data";
            EXPECT_EQ(modrelay_unhold_txn(MODRELAY_LOCAL, 2, 7), 0);
        }
        ASSERT_TRUE(wait_answers(1)) << w.early;
        EXPECT_EQ(sent(), (std::vector<std::string>{"local 2 0x002e", "remote 2 0x002e"})) << w.early;
        EXPECT_TRUE(gone());
        // Undone by hand because client() sets both up again in the next round; clearing rec keeps
        // TearDown from releasing it twice.
        modrelay_release_client_data(rec->client_id, 2, true, false);
        rec = nullptr;
        modrelay_release_internal_qmi_handle();
    }
}

TEST_F(Txns, CounterWrapsToOneAndForeignCookiesAreIgnored)
{
    client(2, MODRELAY_CFG_MSM);
    std::vector<std::string> lines;
    // The hook is a plain function pointer, so its lambda cannot capture, and the local vector is
    // reached through a static pointer instead. The hook must be gone before that vector is.
    static std::vector<std::string>* s_lines;
    s_lines = &lines;
    static std::mutex s_mu;
    modrelay_log_hook = [](int, const char* l) {
        std::lock_guard<std::mutex> g(s_mu);
        if (strstr(l, "Txn Setup"))
            s_lines->push_back(l);
    };
    // The next transaction takes 0xFFFF, giving key 0x2ffff for service 2. The one after it takes
    // number 1 and key 0x20001, so 0 is skipped.
    modrelay_txn_set_counter(0xFFFF);
    ASSERT_EQ(dispatch(2, 0x20, {}, 1), 0);
    ASSERT_EQ(dispatch(2, 0x20, {}, 2), 0);
    ASSERT_TRUE(wait_answers(2));
    // Removed before the lines are read, since those reads do not take the mutex.
    modrelay_log_hook = nullptr;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Txn Key 0x2ffff, Txn ID 65535"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Txn Key 0x20001, Txn ID 1,"), std::string::npos) << lines[1];
    EXPECT_TRUE(gone());

    // A response for entry 1 of a one-entry part, and one for no
    // transaction: both dropped, their buffers freed.
    con("qmi local hold 2 0x20");
    // A known number lets the test build the cookies itself: 2 << 16 | 40 names the open
    // transaction and 41 one that does not exist.
    modrelay_txn_set_counter(40);
    ASSERT_EQ(dispatch(2, 0x20, {}, 3), 0);
    int before = modrelay_alloc_count();
    for (uint32_t cookie : {modrelay_txn_cookie(2u << 16 | 40, 1, 0), modrelay_txn_cookie(2u << 16 | 41, 0, 0), 0u}) {
        // Each buffer is handed over with the call, which has to free it even when the cookie
        // matches nothing; the unchanged count below shows that.
        void* resp = modrelay_malloc(8);
        modrelay_complete_txn(nullptr, 0x20, resp, 8, reinterpret_cast<void*>(static_cast<uintptr_t>(cookie)), 0);
    }
    EXPECT_EQ(modrelay_alloc_count(), before);
    // The open transaction must still be unanswered. Its real response, let through by the
    // release, is the one that completes it.
    EXPECT_EQ(answers(), 2u);
    con("qmi local release");
    ASSERT_TRUE(wait_answers(3));
    EXPECT_TRUE(gone());
}

TEST_F(Txns, ReleasedClientGoesWhenItsTransactionEnds)
{
    client(2, MODRELAY_CFG_MSM);
    // Keeps the request unanswered, so the client is released while its transaction is still open.
    con("qmi local hold 2 0x20");
    ASSERT_EQ(dispatch(2, 0x20, {}, 1), 0);
    ASSERT_TRUE(wait_sent(1));
    // The client goes: its QMI client ends the request in transport.
    modrelay_release_client_data(rec->client_id, 2, true, false);
    rec = nullptr;
    EXPECT_TRUE(gone());
    EXPECT_EQ(modrelay_client_count(2), 0);
    EXPECT_EQ(answers(), 0u) << "nobody to answer";
    con("qmi local release");
    std::this_thread::sleep_for(50ms);
    // One less than the start, because the client's record was allocated before alloc0 was taken
    // and is now gone as well.
    EXPECT_EQ(modrelay_alloc_count(), alloc0 - 1) << "the record went too";
}

TEST_F(Txns, NothingToSendIsAnsweredAtOnce)
{
    // The shared set-up installs objects for services 2 and 3 only, so this one is needed before
    // the client is opened.
    modrelay_svc_obj[17] = sar_get_service_object_internal_v01(1, 3, 6);
    client(17, MODRELAY_CFG_MSM);
    // Message 3 of this service routes to neither modem. Dispatch still returns 0, and the client
    // gets result 1 with error 94 while no request reaches a modem.
    ASSERT_EQ(dispatch(17, 0x03, {}, 6), 0);
    ASSERT_TRUE(wait_answers(1));
    EXPECT_EQ(summary(0), "type 2 txn 6 msg 0x03 result 1 error 94");
    EXPECT_EQ(modrelay_txn_count(17), 0);
    EXPECT_TRUE(sent().empty());
}

TEST_F(Txns, SilentModemHoldsUpOnlyItsOwnRequests)
{
    client(2, MODRELAY_CFG_SVLTE1);
    // The remote modem takes this request and never answers it, which leaves its transaction open
    // while two others run.
    con("fault qmi-remote silent 2 0x2a");
    ASSERT_EQ(dispatch(2, 0x2A, {}, 1), 0); // remote only, silent
    ASSERT_EQ(dispatch(2, 0x20, {}, 2), 0); // both
    ASSERT_EQ(dispatch(2, 0x25, {}, 3), 0); // local only
    ASSERT_TRUE(wait_answers(2));
    std::this_thread::sleep_for(50ms);
    // The pause checks that the third answer does not arrive by itself; the count below shows one
    // transaction still pending.
    EXPECT_EQ(answers(), 2u);
    EXPECT_EQ(modrelay_txn_count(2), 1);
    // The port drops: what it still owes ends in failure.
    con("fault qmi-remote absent");
    // Losing the port ends the pending request. Its answer is the third to arrive although it was
    // dispatched first, hence index 2 with transaction 1.
    ASSERT_TRUE(wait_answers(3));
    EXPECT_EQ(summary(2), "type 2 txn 1 msg 0x2a result 1 error 3");
    con("fault qmi-remote none");
    EXPECT_TRUE(gone());
}

// The value of a TLV of answer i, and the answer's transaction id.
std::vector<uint8_t> tlv_of(size_t i, uint8_t type, uint16_t* txn = nullptr)
{
    std::lock_guard<std::mutex> g(g_mu);
    const auto& m = g_answers.at(i).msg;
    if (txn)
        *txn = static_cast<uint16_t>(m[1] | m[2] << 8);
    // Skips the seven header bytes and walks the TLVs by their lengths. A length that runs past
    // the end is not returned and moves the offset beyond the message, which ends the loop.
    for (size_t o = 7; o + 3 <= m.size();) {
        size_t n = m[o + 1] | m[o + 2] << 8;
        if (m[o] == type && o + 3 + n <= m.size())
            return std::vector<uint8_t>(m.begin() + static_cast<long>(o + 3), m.begin() + static_cast<long>(o + 3 + n));
        o += 3 + n;
    }
    // An absent TLV and one of zero length both come back empty.
    return {};
}

TEST_F(Txns, FailedModeQueryInANasTransactionReachesTheClient)
{
    client(3, MODRELAY_CFG_SVLTE1);
    // A failure that still carries the mode, as the decoder wants it.
    con("qmi local result 2 0x2d 1 52");
    con("qmi local answer 2 0x2d 01:01000000");
    // Unlike a transport error, a failure reported by the modem does not stop the rest: error 52
    // from the first entry is kept while the preferences are still queried, and only then
    // answered.
    ASSERT_EQ(dispatch(3, 0x34, {}, 11), 0);
    ASSERT_TRUE(wait_answers(1));
    EXPECT_EQ(summary(0), "type 2 txn 11 msg 0x34 result 1 error 52");
    EXPECT_TRUE(tlv_of(0, 0x11).empty()) << "the failure alone";
    // The preferences were still asked: the failure waited for them.
    auto got = sent();
    // The release of requests is asynchronous, so the entry is counted wherever it stands in the
    // log.
    EXPECT_EQ(std::count(got.begin(), got.end(), "local 3 0x0034"), 1);
    EXPECT_TRUE(gone());
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(answers(), 1u);
    EXPECT_EQ(modrelay_alloc_count(), alloc0) << "copies and consolidated answers freed";
}

TEST_F(Txns, FailedAnswerEndsTheMergeWithItsOwnError)
{
    client(3, MODRELAY_CFG_SVLTE1);
    std::vector<std::string> lines;
    static std::vector<std::string>* s_lines;
    s_lines = &lines;
    static std::mutex s_mu;
    modrelay_log_hook = [](int, const char* l) {
        std::lock_guard<std::mutex> g(s_mu);
        if (strstr(l, "Completed Failure") || strstr(l, "Abort Txn"))
            s_lines->push_back(l);
    };
    con("qmi local result 3 0x4f 1 74");
    // With the remote answer held, an answer to the client can only come from the local failure.
    con("qmi remote hold 3 0x4f");
    // One entry goes to each modem. The local one fails with error 74, which must reach the client
    // unchanged and without waiting for the remote.
    ASSERT_EQ(dispatch(3, 0x4F, {}, 4), 0);
    ASSERT_TRUE(wait_answers(1)) << "the local failure answers at once";
    EXPECT_EQ(summary(0), "type 2 txn 4 msg 0x4f result 1 error 74");
    con("qmi remote release");
    EXPECT_TRUE(gone());
    std::this_thread::sleep_for(50ms);
    modrelay_log_hook = nullptr;
    EXPECT_EQ(answers(), 1u);
    // Two lines are expected, in this order: the failed completion, then the abort of the
    // transaction.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Msg ID 0x4f, Client Id"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("rc 1)"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("Abort Txn"), std::string::npos) << lines[1];
}

TEST_F(Txns, InterleavedTransactionsEachMergeTheirOwnAnswers)
{
    client(3, MODRELAY_CFG_SVLTE1);
    // Both modems hold 0x34 but answer the mode query, so each transaction stops with its two
    // preference answers outstanding.
    for (const char* m : {"local", "remote"}) {
        con(std::string("qmi ") + m + " mode 0");
        con(std::string("qmi ") + m + " hold 3 0x34");
    }
    con("qmi local syssel mask 0x0c");
    con("qmi remote syssel mask 0x10");
    ASSERT_EQ(dispatch(3, 0x34, {}, 1), 0);
    // Four requests for each transaction: 0x2d and 0x34 on both modems. The masks change only
    // after the first four are in, so the held answers of the two transactions carry different
    // ones.
    ASSERT_TRUE(wait_sent(4));
    con("qmi local syssel mask 0x01");
    con("qmi remote syssel mask 0x12");
    ASSERT_EQ(dispatch(3, 0x34, {}, 2), 0);
    ASSERT_TRUE(wait_sent(8));
    // The second transaction's local answer first, then the first's: the
    // local cache ends with the first's mask while the second completes.
    con("qmi local release reverse");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(answers(), 0u);
    // The second transaction completes first, while the shared local cache holds the first's 0x0C.
    // Merging from that cache would give 0x0C with 0x12, or 0x1E, instead of the expected 0x13.
    con("qmi remote release reverse");
    ASSERT_TRUE(wait_answers(2));
    // Keyed by transaction id, so the check does not depend on which answer arrived first.
    std::map<uint16_t, std::vector<uint8_t>> masks;
    for (size_t i = 0; i < 2; ++i) {
        uint16_t txn = 0;
        std::vector<uint8_t> v = tlv_of(i, 0x11, &txn);
        masks[txn] = v;
    }
    // The mask is two bytes, low byte first: 0x0C and 0x10 combine to 0x1C.
    EXPECT_EQ(masks[1], (std::vector<uint8_t>{0x1C, 0x00})) << "0x0c and 0x10: preference 9";
    EXPECT_EQ(masks[2], (std::vector<uint8_t>{0x13, 0x00})) << "0x01 and 0x12: preference 8";
    EXPECT_TRUE(gone());
    EXPECT_EQ(modrelay_alloc_count(), alloc0);
}

} // namespace
