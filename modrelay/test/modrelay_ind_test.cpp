// Indications in-process: encoded TLVs into the callback, the thread's rounds
// run by the test, and what reaches the clients (the answer hook), the
// caches, the SGLTE queue (no SGLTE thread runs) and the modems.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "emu/emu_qmi.h"
#include "emu/test/emu_fixture.h"
#include "modrelay/modrelay.h"
#include "modrelay/modrelay_calls.h"
#include "modrelay/modrelay_client.h"
#include "modrelay/modrelay_ind.h"
#include "modrelay/modrelay_sglte.h"
#include "modrelay/modrelay_txn.h"
#include "modrelay/modrelay_ziv.h"
#include "qmi/qmi.h"
#include "qmi/qmi_qmux.h"
#include "qmi/voice_v02.h"

namespace {

using namespace std::chrono_literals;
using sys_info = nas_sys_info_v01;
using sys_sel = nas_system_selection_preference_ind_msg_v01;

constexpr uint32_t k_conn = 5;

// One message as the answer hook saw it, with the header already split off, so that tests can
// compare client, message id and payload directly.
struct sent_msg {
    int svc;
    uint8_t client;
    uint8_t type;
    uint16_t msg_id;
    std::vector<uint8_t> tlv;
};
// Guards both lists below. The hooks can run on the library's threads while the test's own thread
// reads, so each helper that touches the lists takes this lock and hands out copies or counts.
std::mutex g_mu;
std::vector<sent_msg> g_sent;
std::vector<std::string> g_lines;

// Runs the indication path without its thread. A test calls ind() or raw(), which enter the real
// callback; the callback queues a record, drain() runs the rounds that handle it, and the answer
// hook collects what would go to the clients. Events for the SGLTE machine stay in its queue until
// events() takes them. Nothing is handled before drain(), so checks on caches or sent messages
// must follow it.
struct Ind : EmuPhone {
    modrelay_sglte_sm* sm = nullptr;

    void SetUp() override
    {
        EmuPhone::SetUp();
        auto& info = modrelay_internal_info;
        // Clearing comes before the mutex set-up because the mutexes live inside this structure
        // and would be wiped with it.
        memset(&info, 0, sizeof info);
        pthread_mutex_init(&info.cache_mutex, nullptr);
        pthread_mutex_init(&info.voip_mutex, nullptr);
        pthread_mutex_init(&info.restart_mutex, nullptr);
        pthread_mutex_init(&info.setup_mutex, nullptr);
        // This value means that a modem's readiness is not known yet. Combined with a known state
        // it gives way: with 1 the result is 1.
        info.wms_ready[0] = info.wms_ready[1] = 0x80000001u;
        info.sglte_user_mode_pref = 9;
        modrelay_svc_obj[2] = dms_get_service_object_internal_v01(1, 35, 6);
        modrelay_svc_obj[3] = nas_get_service_object_internal_v01(1, 105, 6);
        modrelay_svc_obj[5] = wms_get_service_object_internal_v01(1, 18, 6);
        modrelay_svc_obj[9] = voice_get_service_object_internal_v02(2, 37, 6);
        modrelay_svc_obj[12] = pbm_get_service_object_internal_v01(1, 14, 5);
        modrelay_svc_obj[17] = sar_get_service_object_internal_v01(1, 3, 6);
        modrelay_svc_obj[30] = ims_qmi_get_service_object_internal_v01(1, 1, 2);
        modrelay_svc_obj[31] = imsp_get_service_object_internal_v01(1, 1, 5);
        modrelay_clients_init();
        modrelay_txns_init();
        modrelay_use_default_sglte_plmn_list();
        modrelay_sglte_reset_state();
        // -1 is neither supported (1) nor unsupported (0), so a test that depends on DTM has to
        // set it or have a report deliver it.
        modrelay_sglte.dtm_supported[0] = modrelay_sglte.dtm_supported[1] = -1;
        modrelay_sglte.full_svc[0] = modrelay_sglte.full_svc[1] = 0;
        memset(&modrelay_timers, 0, sizeof modrelay_timers);
        pthread_mutex_init(&modrelay_timers.mutex, nullptr);
        sm = modrelay_sglte_sm_new();
        ASSERT_NE(sm, nullptr);
        info.sglte_sm = sm;
        modrelay_wait_block_init(&modrelay_ind_queue.w);
        modrelay_ind_queue.q = modrelay_queue_new();
        {
            // The lists are emptied before the hooks are installed, so neither an earlier test nor
            // the set-up above leaves lines that count() would find. The braces end the lock
            // before the hooks can need it.
            std::lock_guard<std::mutex> g(g_mu);
            g_sent.clear();
            g_lines.clear();
        }
        // The type is in byte 0 and the message id in bytes 3 and 4, low byte first: 0x4E and 0x00
        // give 0x004E. The TLVs start right after the standard header.
        modrelay_answer_hook = [](int svc, uint8_t client, uint32_t, const uint8_t* m, uint32_t n) {
            std::lock_guard<std::mutex> g(g_mu);
            g_sent.push_back({svc, client, m[0], static_cast<uint16_t>(m[3] | m[4] << 8),
                              std::vector<uint8_t>(m + QMI_SRVC_STD_MSG_HDR_SIZE, m + n)});
        };
        modrelay_log_hook = [](int, const char* l) {
            std::lock_guard<std::mutex> g(g_mu);
            g_lines.push_back(l);
        };
    }
    void TearDown() override
    {
        // The relay's own QMI clients go first, so that their callbacks stop adding indications.
        // Draining afterwards handles and frees what is still queued, while the client records and
        // the state machine that the handlers use still exist.
        modrelay_release_internal_qmi_handle();
        drain();
        modrelay_release_all_clients(); // their handles are made up: nothing to release
        modrelay_log_hook = nullptr;
        modrelay_answer_hook = nullptr;
        modrelay_modem_ctl_attach(nullptr);
        // The queue pointer is shared with the callback's push, so it is released under the
        // queue's own mutex.
        pthread_mutex_lock(&modrelay_ind_queue.w.mutex);
        modrelay_free(reinterpret_cast<void**>(&modrelay_ind_queue.q));
        pthread_mutex_unlock(&modrelay_ind_queue.w.mutex);
        // Events still waiting are taken and freed here, because the queue that holds them is
        // freed on the next line.
        events();
        modrelay_free(reinterpret_cast<void**>(&sm->q));
        modrelay_sm_free(sm->sm);
        modrelay_free(reinterpret_cast<void**>(&sm));
        modrelay_internal_info.sglte_sm = nullptr;
        modrelay_cfg = MODRELAY_CFG_MSM;
        EmuPhone::TearDown();
    }

    // A client record whose handles on the modems are `local` and `remote`
    // (nullptr: none there).
    static uint8_t client(int svc, qmi_client_type local, qmi_client_type remote)
    {
        int rc = 0;
        modrelay_client_data* rec = modrelay_client_add(svc, k_conn, &rc);
        EXPECT_NE(rec, nullptr);
        if (!rec)
            return 0;
        rec->local_handle = local;
        rec->local_valid = local != nullptr;
        rec->remote_handle = remote;
        rec->remote_valid = remote != nullptr;
        // The id is read before the reference is dropped, since relref nulls the pointer. The
        // record itself stays listed until TearDown or an explicit release.
        uint8_t id = rec->client_id;
        modrelay_client_relref(&rec);
        return id;
    }
    // A distinct non-null number in the shape of a handle, with no QMI client behind it: fake(1)
    // is 0x1001. It serves for tests where handles are compared and nothing is sent over them.
    static qmi_client_type fake(int n) { return reinterpret_cast<qmi_client_type>(static_cast<uintptr_t>(0x1000 + n)); }
    // Packs the route into the callback's user pointer: the client id from bit 8, the service from
    // bit 16 and the modem from bit 28. Client 1 of service 17 on the remote modem gives
    // 0x10110100, combined with MODRELAY_CONN_ID. The service must stay below 4096 or it would run
    // into the modem's bits.
    static void* cookie(int svc, uint8_t client, int modem)
    {
        return reinterpret_cast<void*>(static_cast<uintptr_t>(MODRELAY_CONN_ID | client << 8 | svc << 16 |
                                                              static_cast<uint32_t>(modem) << 28));
    }
    // The structure encoded as the modem sends it, into the callback.
    template <typename T>
    static void ind(int svc, int msg, const T& s, uint8_t client, int modem, qmi_client_type h)
    {
        uint8_t buf[8192];
        uint32_t n = 0;
        // A failed encoding is a fatal failure, but it returns from this helper alone. The calling
        // test runs on without the indication, so later failures there may just follow from this
        // one.
        ASSERT_EQ(qmi_idl_message_encode(modrelay_srvc_obj_of(svc), QMI_IDL_INDICATION, static_cast<uint16_t>(msg), &s,
                                         sizeof s, buf, sizeof buf, &n),
                  QMI_IDL_LIB_NO_ERR);
        modrelay_srvc_unsol_ind_cb(h, static_cast<unsigned>(msg), buf, n, cookie(svc, client, modem));
    }
    // An opaque indication of a service without a member table.
    static void raw(int svc, int msg, std::vector<uint8_t> tlv, uint8_t client, int modem, qmi_client_type h)
    {
        modrelay_srvc_unsol_ind_cb(h, static_cast<unsigned>(msg), tlv.data(), static_cast<unsigned>(tlv.size()),
                                   cookie(svc, client, modem));
    }
    // Runs rounds without waiting until one finds nothing to do. The result counts handled
    // records, including those that were dropped without reaching a client.
    static int drain()
    {
        int n = 0;
        while (modrelay_rx_run_once(0))
            ++n;
        return n;
    }
    // Copies the messages of one type under the lock. Answers to transactions arrive through the
    // same hook, so they are asked for with QMI_SRVC_RESPONSE and do not disturb checks on
    // indications.
    static std::vector<sent_msg> sent(uint8_t type = QMI_SRVC_INDICATION)
    {
        std::lock_guard<std::mutex> g(g_mu);
        std::vector<sent_msg> out;
        for (const auto& s : g_sent)
            if (s.type == type)
                out.push_back(s);
        return out;
    }
    // Forgets the indications sent so far (answers stay).
    static void clear_sent()
    {
        std::lock_guard<std::mutex> g(g_mu);
        g_sent.erase(std::remove_if(g_sent.begin(), g_sent.end(),
                                    [](const sent_msg& s) { return s.type == QMI_SRVC_INDICATION; }),
                     g_sent.end());
    }
    // The one forwarded indication, decoded.
    template <typename T>
    static T forwarded(int svc, int msg)
    {
        // Starts zeroed, so a missing or surplus message yields an empty structure along with the
        // failed expectation. The list is cleared afterwards, which lets a test call this once per
        // indication and see just the newest one.
        T s{};
        auto v = sent();
        EXPECT_EQ(v.size(), 1u);
        if (v.size() == 1) {
            EXPECT_EQ(v[0].msg_id, msg);
            EXPECT_EQ(qmi_idl_message_decode(modrelay_srvc_obj_of(svc), QMI_IDL_INDICATION, static_cast<uint16_t>(msg),
                                             v[0].tlv.data(), static_cast<uint32_t>(v[0].tlv.size()), &s, sizeof s),
                      QMI_IDL_LIB_NO_ERR);
        }
        clear_sent();
        return s;
    }
    // Counts over the whole test, as nothing removes lines between steps. An expected number
    // therefore includes matches from earlier steps, and a short text also matches longer lines
    // that contain it.
    static int count(const std::string& text)
    {
        std::lock_guard<std::mutex> g(g_mu);
        return static_cast<int>(
            std::count_if(g_lines.begin(), g_lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }
    static bool wait_for(const std::string& text, std::chrono::milliseconds t = 3000ms)
    {
        // Polls because the line comes from another thread. A matching line logged earlier in the
        // test satisfies this at once, so the text has to be one that the awaited step is the
        // first to log.
        for (auto end = std::chrono::steady_clock::now() + t; std::chrono::steady_clock::now() < end;) {
            if (count(text) > 0)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // Empties the machine's queue and returns the ids in the order taken. Taking an event passes
    // its ownership to the caller, so it is freed here; a second call without new indications
    // returns an empty list.
    std::vector<int> events()
    {
        std::vector<int> ids;
        while (modrelay_sm_event* ev = modrelay_sglte_sm_take_event(sm)) {
            ids.push_back(ev->id);
            modrelay_free(reinterpret_cast<void**>(&ev));
        }
        return ids;
    }
    // Writes the cached modes as if both modems had reported. Mode 0 is online and 1 is low power;
    // the modem models themselves are not changed.
    static void set_modes(int local, int remote)
    {
        modrelay_internal_info.cache[0].dms_oprt_mode.operating_mode = static_cast<uint32_t>(local);
        modrelay_internal_info.cache[1].dms_oprt_mode.operating_mode = static_cast<uint32_t>(remote);
    }
    static std::string modem_state(const char* modem)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(emu_console_run(std::string("qmi ") + modem + " state", out));
        return out.empty() ? "" : out[0];
    }
    static bool wait_mode(const char* modem, int mode)
    {
        // The trailing space keeps a longer number from matching: waiting for mode 1 must not
        // succeed on a state that starts with "mode 10".
        std::string want = "mode " + std::to_string(mode) + " ";
        for (auto end = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < end;) {
            if (modem_state(modem).rfind(want, 0) == 0)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // Both modems with the relay's own clients, as the set-up opens them.
    static void modems()
    {
        emu_qmi_serve();
        ASSERT_EQ(modrelay_setup_internal_qmi_handle(), 0);
    }
};

// ---- the callback and the thread ----------------------------------------------

TEST_F(Ind, ArrivalOrderOwnersAndTheRelaysOwnHandles)
{
    modrelay_cfg = MODRELAY_CFG_SVLTE1;
    uint8_t a = client(17, fake(1), fake(2));
    uint8_t b = client(17, fake(3), nullptr);
    uint8_t vt = client(28, fake(4), nullptr);
    raw(17, 0x01, {0x10, 1, 0, 1}, a, MODRELAY_LOCAL, fake(1));
    raw(28, 0x02, {0x10, 1, 0, 2}, vt, MODRELAY_LOCAL, fake(4));
    raw(17, 0x01, {0x10, 1, 0, 3}, 0, MODRELAY_LOCAL, nullptr);    // the relay's own handle
    raw(17, 0x01, {0x10, 1, 0, 4}, b, MODRELAY_REMOTE, fake(2));   // b has no remote handle
    raw(17, 0x01, {0x10, 1, 0, 5}, a, MODRELAY_LOCAL, fake(3));    // b's handle under a's id
    raw(17, 0x01, {0x10, 1, 0, 6}, b, MODRELAY_LOCAL, fake(3));
    raw(17, 0x01, {0x10, 1, 0, 7}, a, MODRELAY_REMOTE, fake(2));
    // All seven come out of the queue, so ownership is checked in the round and not in the
    // callback. Payloads 3, 4 and 5 are then missing from the list: the first belongs to client 0,
    // the relay itself, and the other two carry a handle that their client's record does not have
    // on that modem. Those two account for the two log lines below.
    EXPECT_EQ(drain(), 7);
    std::vector<std::pair<uint8_t, uint8_t>> got; // client, the payload's last byte
    for (const auto& s : sent())
        got.emplace_back(s.client, s.tlv.back());
    std::vector<std::pair<uint8_t, uint8_t>> want = {{a, 1}, {vt, 2}, {b, 6}, {a, 7}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(count("Indication 0x1 of QMI SAR(17) from a handle Client ID"), 2);
}

TEST_F(Ind, AServiceWithoutAHandlerIsLoggedAndDropped)
{
    modrelay_cfg = MODRELAY_CFG_SVLTE1;
    raw(6, 0x01, {}, 3, MODRELAY_LOCAL, fake(1));
    EXPECT_EQ(drain(), 1);
    EXPECT_EQ(count("Received unregistered service indication"), 1);
    EXPECT_TRUE(sent().empty());
    // Bytes that do not decode never reach the queue.
    raw(2, 0x01, {0x10, 5, 0}, 3, MODRELAY_LOCAL, fake(1));
    // The TLV announces five bytes of value (5, 0 with the low byte first) and brings none, so
    // decoding fails in the callback. That is why the following drain finds nothing.
    EXPECT_EQ(count("Fail to decode QMI DMS(2) Indication 0x1"), 1);
    EXPECT_EQ(drain(), 0);
}

TEST_F(Ind, AFailedPushFreesTheRecordAndItsStructure)
{
    modrelay_cfg = MODRELAY_CFG_SVLTE1;
    // Taking the queue away makes the push fail. The pointer is swapped under the mutex that
    // guards it, and the allocation count is read after the swap, so that it covers just the one
    // indication.
    pthread_mutex_lock(&modrelay_ind_queue.w.mutex);
    modrelay_queue_head* q = modrelay_ind_queue.q;
    modrelay_ind_queue.q = nullptr;
    pthread_mutex_unlock(&modrelay_ind_queue.w.mutex);
    int before = modrelay_alloc_count();
    dms_event_report_ind_msg_v01 e{};
    e.operating_mode_valid = 1;
    ind(2, 0x01, e, 0, MODRELAY_LOCAL, fake(1));
    EXPECT_EQ(modrelay_alloc_count(), before);
    EXPECT_EQ(count("Unable to queue QMI DMS(2) Indication 0x1"), 1);
    // TearDown drains and frees this queue, so it has to be back in place before the test ends.
    modrelay_ind_queue.q = q;
}

TEST_F(Ind, AModemsReportReachesTheCacheThroughTheLibrarysThread)
{
    modrelay_cfg = MODRELAY_CFG_SVLTE1;
    modems();
    // Without this registration the mode change below would produce no report. The drain after it
    // removes whatever the set-up itself caused, so that the next handled record is the one from
    // the console command.
    ASSERT_EQ(modrelay_sync_cap_and_oprt_mode(MODRELAY_LOCAL), 0); // registers for mode reports
    drain();
    std::vector<std::string> out;
    ASSERT_TRUE(emu_console_run("qmi local mode 1", out));
    bool handled = false;
    // The report arrives on the library's thread at a time the test cannot know, so up to 100
    // rounds wait 30 ms each, about three seconds in total, and the loop stops at the first one
    // handled.
    for (int i = 0; i < 100 && !handled; ++i)
        handled = modrelay_rx_run_once(30);
    ASSERT_TRUE(handled);
    EXPECT_EQ(modrelay_internal_info.cache[MODRELAY_LOCAL].dms_oprt_mode.operating_mode, 1u);
    // -1 means that the report found no held transaction to release.
    EXPECT_EQ(count("dispatch_rc: -1"), 1);
}

// ---- NAS, SVLTE ---------------------------------------------------------------

// Every RAT's members present (TD-SCDMA has no second and third).
sys_info all_rats()
{
    // Just the presence flags are set and the contents stay zero. That is enough for the filter
    // tests, which look at what the relay clears and not at values.
    sys_info s{};
    for (uint8_t* f : {&s.cdma_srv_status_info_valid, &s.hdr_srv_status_info_valid, &s.gsm_srv_status_info_valid,
                       &s.wcdma_srv_status_info_valid, &s.lte_srv_status_info_valid, &s.cdma_sys_info_valid,
                       &s.hdr_sys_info_valid, &s.gsm_sys_info_valid, &s.wcdma_sys_info_valid, &s.lte_sys_info_valid,
                       &s.cdma_sys_info2_valid, &s.hdr_sys_info2_valid, &s.gsm_sys_info2_valid,
                       &s.wcdma_sys_info2_valid, &s.lte_sys_info2_valid, &s.gsm_sys_info3_valid,
                       &s.wcdma_sys_info3_valid, &s.tdscdma_srv_status_info_valid, &s.tdscdma_sys_info_valid})
        *f = 1;
    return s;
}

// The RATs with any member present: "C H G W L T".
std::string rats_of(const sys_info& s)
{
    // A RAT is listed as soon as one of its members is left, so a filter that clears GSM's status
    // but forgets its third system info still shows "G" and fails the test.
    std::string out;
    auto put = [&](bool any, const char* n) {
        if (any)
            out += out.empty() ? n : std::string(" ") + n;
    };
    put(s.cdma_srv_status_info_valid || s.cdma_sys_info_valid || s.cdma_sys_info2_valid, "C");
    put(s.hdr_srv_status_info_valid || s.hdr_sys_info_valid || s.hdr_sys_info2_valid, "H");
    put(s.gsm_srv_status_info_valid || s.gsm_sys_info_valid || s.gsm_sys_info2_valid || s.gsm_sys_info3_valid, "G");
    put(s.wcdma_srv_status_info_valid || s.wcdma_sys_info_valid || s.wcdma_sys_info2_valid || s.wcdma_sys_info3_valid,
        "W");
    put(s.lte_srv_status_info_valid || s.lte_sys_info_valid || s.lte_sys_info2_valid, "L");
    put(s.tdscdma_srv_status_info_valid || s.tdscdma_sys_info_valid, "T");
    return out;
}

TEST_F(Ind, SvlteSysInfoKeepsEachModemsOwnRats)
{
    // With the same full report from both sides, the local modem loses HDR and LTE, and the remote
    // one loses CDMA, GSM and WCDMA. TD-SCDMA passes from both, which is why "T" appears in both
    // results.
    modrelay_cfg = MODRELAY_CFG_SVLTE2A;
    uint8_t c = client(3, fake(1), fake(2));
    ind(3, 0x4E, all_rats(), c, MODRELAY_LOCAL, fake(1));
    drain();
    EXPECT_EQ(rats_of(forwarded<sys_info>(3, 0x4E)), "C G W T");
    EXPECT_EQ(count("hdr_sys_info_valid = 0, lte_sys_info_valid = 0"), 1);
    ind(3, 0x4E, all_rats(), c, MODRELAY_REMOTE, fake(2));
    drain();
    EXPECT_EQ(rats_of(forwarded<sys_info>(3, 0x4E)), "H L T");
    EXPECT_EQ(count("gsm_sys_info3_valid = 0, wcdma_sys_info3_valid = 0"), 1);
}

TEST_F(Ind, SvlteSysSelPrefHidesMembersByPreference)
{
    modrelay_cfg = MODRELAY_CFG_SVLTE1;
    uint8_t c = client(3, fake(1), fake(2));
    // The emergency member and the mode preference are hidden separately. With preference 9 the
    // local report keeps its emergency member but loses its mode preference, while the remote
    // report loses both. With 11 the remote report keeps both, and with 5 the local one does.
    struct row {
        int pref, modem;
        bool with_mode;
        bool emergency_shown, mode_shown;
    } rows[] = {
        {11, MODRELAY_LOCAL, true, false, false}, {11, MODRELAY_REMOTE, true, true, true},
        {6, MODRELAY_LOCAL, true, false, false},  {3, MODRELAY_REMOTE, true, false, false},
        {5, MODRELAY_LOCAL, true, true, true},    {9, MODRELAY_LOCAL, true, true, false},
        {9, MODRELAY_REMOTE, true, false, false}, {12, MODRELAY_LOCAL, true, true, false},
        {9, MODRELAY_REMOTE, false, true, false}, // without a mode preference nothing is hidden
    };
    for (const auto& w : rows) {
        modrelay_internal_info.svlte_mode_pref = w.pref;
        sys_sel p{};
        p.emergency_mode_valid = 1;
        p.emergency_mode = 1;
        p.mode_pref_valid = w.with_mode;
        p.mode_pref = 0x1C;
        ind(3, 0x34, p, c, w.modem, w.modem == MODRELAY_LOCAL ? fake(1) : fake(2));
        drain();
        sys_sel f = forwarded<sys_sel>(3, 0x34);
        EXPECT_EQ(f.emergency_mode_valid, w.emergency_shown) << w.pref << " " << w.modem;
        EXPECT_EQ(f.mode_pref_valid, w.mode_shown) << w.pref << " " << w.modem;
    }
}

TEST_F(Ind, ServingSystemIsLogged)
{
    modrelay_cfg = MODRELAY_CFG_SGLTE;
    nas_serving_system_ind_msg_v01 s{};
    s.registration_state = 1;
    s.roaming_indicator_valid = 1;
    s.data_capabilities_valid = 1;
    s.data_capabilities_len = 2;
    s.data_capabilities[1] = 0x0B;
    // Client 0 stands for the relay's own handle, so this report is logged without a client to
    // receive it.
    ind(3, 0x24, s, 0, MODRELAY_REMOTE, fake(1));
    drain();
    EXPECT_EQ(count("Remote modem(1), reg_state 1, roam_ind_valid 1, roam_ind 0, data_cap_valid 1"), 1);
    EXPECT_EQ(count("Remote modem(1), data_cap[1] 0xb"), 1);
}

// ---- emergency calls, SVLTE, against the two modem models ---------------------

voice_all_call_status_ind_msg_v02 calls(std::vector<voice_call_info2_type_v02> c)
{
    // The structure has a fixed array and the copy does not check its size, so the list passed in
    // must fit. The length is set from the same list, which makes the encoder send exactly these
    // calls.
    voice_all_call_status_ind_msg_v02 s{};
    s.call_info_len = static_cast<uint32_t>(c.size());
    std::copy(c.begin(), c.end(), s.call_info);
    return s;
}
voice_call_info2_type_v02 call(uint8_t id, uint32_t state, uint32_t type, uint32_t mode)
{
    // In these tests state 1 is a call being set up, 3 one in progress and 9 one that has ended.
    // Type 9 is an emergency call and 0 an ordinary one; mode 1 is CDMA and 2 is GSM.
    voice_call_info2_type_v02 c{};
    c.call_id = id;
    c.call_state = state;
    c.call_type = type;
    c.direction = 1;
    c.mode = mode;
    return c;
}

TEST_F(Ind, SvlteEmergencyCallsPutTheRemoteModemAsideAndBack)
{
    // The callback and the rounds run in-process, but the mode changes go to the modem models. The
    // test therefore watches the remote model's state for the effect and the relay's counters for
    // the bookkeeping.
    modrelay_cfg = MODRELAY_CFG_SVLTE2A;
    modems();
    auto& info = modrelay_internal_info;
    info.svlte_mode_pref = 9;
    set_modes(0, 0);
    uint8_t v = client(9, fake(1), nullptr);

    // A GSM emergency call: the remote modem goes to low power and back.
    ind(9, 0x2E, calls({call(1, 1, 9, 2)}), v, MODRELAY_LOCAL, fake(1));
    drain();
    EXPECT_EQ(count("Emergency call originating, mode 2, call id 1"), 1);
    EXPECT_TRUE(wait_mode("remote", 1)) << modem_state("remote");
    EXPECT_EQ(info.emergency_calls, 1);
    EXPECT_EQ(info.voice_calls, 1);
    EXPECT_EQ(sent().size(), 1u) << "the indication goes on";
    set_modes(0, 1); // what the remote modem's report sets
    // The report lists an ongoing ordinary call beside the ended emergency one. The emergency
    // count falls to 0 and the remote modem returns, while the voice count stays at 1 for call 2.
    ind(9, 0x2E, calls({call(2, 3, 0, 2), call(1, 9, 9, 2)}), v, MODRELAY_LOCAL, fake(1));
    drain();
    EXPECT_EQ(count("Exit emergency mode, mode 2, call id 1"), 1);
    EXPECT_TRUE(wait_mode("remote", 0)) << modem_state("remote");
    EXPECT_EQ(info.emergency_calls, 0);
    EXPECT_EQ(info.voice_calls, 1) << "the other call goes on";

    // A CDMA one ends through the callback exit of the system selection.
    set_modes(0, 0);
    ind(9, 0x2E, calls({call(3, 1, 9, 1)}), v, MODRELAY_LOCAL, fake(1));
    drain();
    EXPECT_TRUE(wait_mode("remote", 1));
    set_modes(0, 1);
    ind(9, 0x2E, calls({call(3, 9, 9, 1)}), v, MODRELAY_LOCAL, fake(1));
    drain();
    // Unlike the GSM call, the end of a CDMA one leaves the emergency count at 1, since callback
    // mode may still be on. The remote modem stays in low power until the local modem reports
    // emergency mode 0.
    EXPECT_EQ(info.emergency_calls, 1);
    EXPECT_EQ(count("Exit emergency mode, mode 1"), 0);
    // The valid flag with a value of 0 is what reports the exit; without the flag the member would
    // not be sent at all.
    sys_sel p{};
    p.emergency_mode_valid = 1;
    p.emergency_mode = 0;
    ind(3, 0x34, p, 0, MODRELAY_REMOTE, fake(2));
    drain();
    EXPECT_EQ(info.emergency_calls, 1) << "only the local modem's report ends it";
    ind(3, 0x34, p, 0, MODRELAY_LOCAL, fake(1));
    drain();
    EXPECT_EQ(count("Exit emergency callback mode"), 1);
    EXPECT_EQ(info.emergency_calls, 0);
    EXPECT_TRUE(wait_mode("remote", 0));
}

// ---- DMS ----------------------------------------------------------------------

dms_event_report_ind_msg_v01 oprt(uint32_t mode)
{
    dms_event_report_ind_msg_v01 e{};
    e.operating_mode_valid = 1;
    e.operating_mode = mode;
    return e;
}

// Adds a DMS client with real QMI clients on both modem models, which the transaction tests need
// because their requests are really sent. Each test calls dms_client() first, then held_online(),
// and then injects the mode reports itself.
struct IndTxn : Ind {
    qmi_client_type h[2] = {};
    uint8_t id = 0;
    // A DMS client with its own QMI clients on both modems.
    void dms_client()
    {
        modems();
        int rc = 0;
        // The record comes first because its id goes into the cookies below. The handles can be
        // entered only after both QMI clients exist, since the init calls return them.
        modrelay_client_data* rec = modrelay_client_add(2, k_conn, &rc);
        ASSERT_NE(rec, nullptr);
        id = rec->client_id;
        for (int m = 0; m < 2; ++m)
            ASSERT_EQ(qmi_client_init(m ? modrelay_remote_port() : modrelay_local_port(), modrelay_svc_obj[2],
                                      modrelay_srvc_unsol_ind_cb, cookie(2, id, m), &h[m]),
                      QMI_NO_ERR);
        rec->local_handle = h[0];
        rec->remote_handle = h[1];
        rec->local_valid = rec->remote_valid = 1;
        modrelay_client_relref(&rec);
    }
    void TearDown() override
    {
        // This record holds real handles, unlike the made-up ones in the base fixture, so it is
        // released while the modem connections are still up. An id of 0 means that dms_client()
        // did not get as far as making a record.
        if (id)
            modrelay_release_client_data(id, 2, true, false);
        Ind::TearDown();
    }
    // Online on both modems, the remote one held until the local one reports.
    void held_online()
    {
        // Both modems get the same request for mode 0, in separate sets, so that the remote one
        // can be held back while the local one is sent. The helper returns once the log line has
        // appeared, because the tests then inject the local report that must find the remote
        // request waiting.
        dms_set_operating_mode_req_msg_v01 req{0};
        modrelay_txn_request_set l{}, r{};
        modrelay_add_txn_entry(&l, 2, 0x2E, &req, sizeof req);
        modrelay_add_txn_entry(&r, 2, 0x2E, &req, sizeof req);
        ASSERT_EQ(modrelay_setup_and_dispatch_txn(2, id, MODRELAY_CONN_ID, 0x2E, &l, &r, 9, MODRELAY_ASYNC_HOLD_REMOTE,
                                                  1, 0, k_conn),
                  0);
        ASSERT_TRUE(wait_for("Unhold Txn Entry Dispatch"));
    }
    // Reduces the emulator's log to the modem names, in order, of the DMS requests with id 0x002e.
    // The first word of a line is the modem, so a result of local then remote proves the sequence
    // as well as the number.
    static std::vector<std::string> dms_requests()
    {
        std::vector<std::string> out, r;
        EXPECT_TRUE(emu_console_run("qmi log", out));
        for (const auto& l : out)
            if (l.find(" 2 ") != std::string::npos && l.find("0x002e") != std::string::npos)
                r.push_back(l.substr(0, l.find(' ')));
        return r;
    }
};

TEST_F(IndTxn, SvlteOnlineReachesTheRemoteModemAfterTheLocalReport)
{
    modrelay_cfg = MODRELAY_CFG_SVLTE2A;
    dms_client();
    auto& info = modrelay_internal_info;
    info.svlte_mode_pref = 9;
    set_modes(1, 1);
    // The mode that the clients were last told for the pair. The first forwarded report repeats
    // this 1 although the local modem reported 0, because the remote modem is still in low power.
    info.oprt_mode = 1;
    emu_console_run("qmi log clear", g_lines);
    held_online();
    EXPECT_EQ(dms_requests(), std::vector<std::string>{"local"});
    EXPECT_TRUE(sent(QMI_SRVC_RESPONSE).empty());

    // This report releases the remote request: the dispatch result is 0, and afterwards the log
    // shows the remote modem behind the local one. In this configuration the report also goes on
    // to the client.
    ind(2, 0x01, oprt(0), id, MODRELAY_LOCAL, h[0]);
    drain();
    EXPECT_EQ(count("dispatch_rc: 0"), 1);
    EXPECT_EQ(info.cache[0].dms_oprt_mode.operating_mode, 0u);
    // L online and R low power keep the pair's mode in preference 9.
    EXPECT_EQ(forwarded<dms_event_report_ind_msg_v01>(2, 0x01).operating_mode, 1u);
    for (auto end = std::chrono::steady_clock::now() + 3s;
         sent(QMI_SRVC_RESPONSE).empty() && std::chrono::steady_clock::now() < end;)
        std::this_thread::sleep_for(5ms);
    // The loop above ends at the first answer. The pause gives a mistaken second one time to
    // arrive before the count below demands exactly one.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(dms_requests(), (std::vector<std::string>{"local", "remote"}));
    EXPECT_EQ(sent(QMI_SRVC_RESPONSE).size(), 1u) << "one answer for the client";

    // Nothing held: the report only updates the cache and goes on.
    ind(2, 0x01, oprt(0), id, MODRELAY_REMOTE, h[1]);
    drain();
    EXPECT_EQ(count("dispatch_rc: -1"), 1);
    EXPECT_EQ(forwarded<dms_event_report_ind_msg_v01>(2, 0x01).operating_mode, 0u);
}

TEST_F(IndTxn, SglteReportThatReleasesAHeldTransactionIsNotForwarded)
{
    modrelay_cfg = MODRELAY_CFG_SGLTE;
    dms_client();
    auto& info = modrelay_internal_info;
    info.cs_active_modem = info.ps_active_modem = 1;
    info.last_req_oprt_mode = 0;
    set_modes(0, 1);
    held_online();
    // In SGLTE the report that releases the held request is used up by doing so. It is neither
    // forwarded nor turned into an event, whereas the SVLTE test above sees it forwarded.
    ind(2, 0x01, oprt(0), id, MODRELAY_LOCAL, h[0]);
    drain();
    EXPECT_EQ(count("dispatch_rc: 0"), 1);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(events().empty());

    // Reports that release nothing raise the pair's event: remote low power
    // with CS and PS there is LPM, and both online is ONLINE.
    ind(2, 0x01, oprt(1), id, MODRELAY_REMOTE, h[1]);
    drain();
    EXPECT_EQ(forwarded<dms_event_report_ind_msg_v01>(2, 0x01).operating_mode, 1u);
    EXPECT_EQ(events(), std::vector<int>{SGLTE_SM_EVENT_LPM_IND});
    ind(2, 0x01, oprt(0), id, MODRELAY_REMOTE, h[1]);
    drain();
    EXPECT_EQ(forwarded<dms_event_report_ind_msg_v01>(2, 0x01).operating_mode, 0u);
    EXPECT_EQ(events(), std::vector<int>{SGLTE_SM_EVENT_ONLINE_IND});
    // The relay's own clients update the cache and raise nothing.
    ind(2, 0x01, oprt(1), 0, MODRELAY_REMOTE, h[1]);
    // The handler still runs for client 0, which is why the cache changes. With the remote modem
    // in low power this state raised LPM_IND above, but for the relay's own client no event
    // follows.
    drain();
    EXPECT_EQ(info.cache[1].dms_oprt_mode.operating_mode, 1u);
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(sent().empty());
}

TEST_F(Ind, SglteLocalReportsWaitWhileAnEmergencyCallHoldsTheRemoteModem)
{
    modrelay_cfg = MODRELAY_CFG_SGLTE2;
    uint8_t c = client(2, fake(1), fake(2));
    auto& info = modrelay_internal_info;
    // With CS on the remote modem and an emergency call counted, the local modem's mode report is
    // kept from the clients. A remote report still passes, and so does a local one once the count
    // is 0 again, which makes the sent total go from 0 to 1 to 2.
    info.cs_active_modem = 1;
    info.emergency_calls = 1;
    // A low-power report also forgets the modem's PLMN.
    modrelay_sglte.plmn[MODRELAY_LOCAL].valid = 1;
    ind(2, 0x01, oprt(1), c, MODRELAY_LOCAL, fake(1));
    drain();
    EXPECT_TRUE(sent().empty());
    // Forgetting the PLMN does not depend on forwarding: it happens although this report was
    // withheld.
    EXPECT_EQ(modrelay_sglte.plmn[MODRELAY_LOCAL].valid, 0);
    ind(2, 0x01, oprt(1), c, MODRELAY_REMOTE, fake(2));
    drain();
    EXPECT_EQ(sent().size(), 1u);
    info.emergency_calls = 0;
    ind(2, 0x01, oprt(1), c, MODRELAY_LOCAL, fake(1));
    drain();
    EXPECT_EQ(sent().size(), 2u);
}

// ---- NAS, SGLTE ---------------------------------------------------------------

TEST_F(Ind, SglteSysInfoIsFilteredByTheCsAndPsModems)
{
    modrelay_cfg = MODRELAY_CFG_SGLTE;
    uint8_t c = client(3, fake(1), fake(2));
    // 0 is the local modem and 1 the remote one. With CS remote and PS local, GSM is taken from
    // the remote modem and the other RATs from the local one, while TD-SCDMA passes from both.
    // With both roles remote, the local report loses everything, TD-SCDMA included.
    struct row {
        int cs, ps, modem;
        const char* want;
    } rows[] = {
        {1, 1, MODRELAY_LOCAL, ""}, // CS and PS both remote: the local modem shows nothing
        {1, 0, MODRELAY_LOCAL, "C H W L T"},
        {0, 0, MODRELAY_LOCAL, "C H G W L T"},
        {1, 0, MODRELAY_REMOTE, "G T"},
        {0, 0, MODRELAY_REMOTE, "T"},
        {1, 1, MODRELAY_REMOTE, "C H G W L T"},
    };
    for (const auto& w : rows) {
        modrelay_internal_info.cs_active_modem = w.cs;
        modrelay_internal_info.ps_active_modem = w.ps;
        ind(3, 0x4E, all_rats(), c, w.modem, w.modem ? fake(2) : fake(1));
        drain();
        EXPECT_EQ(rats_of(forwarded<sys_info>(3, 0x4E)), w.want) << w.cs << w.ps << w.modem;
    }
    // Several rows log this line, so the check asks for at least one.
    EXPECT_GE(count("tdscdma_sys_info_valid = 1"), 1);
    EXPECT_GE(count("Previous Coverage: Unknown. New Coverage: Unknown"), 1);
}

TEST_F(Ind, SglteSysInfoRaisesServiceEvents)
{
    modrelay_cfg = MODRELAY_CFG_SGLTE;
    modrelay_internal_info.cs_active_modem = 1;
    // Service status 2 is full and 1 is limited; restriction 1 is camped only and 0 unrestricted.
    // Limited LTE service still counts as service if the modem is camped and its domain is PS (2),
    // but not with CS (1). On the local modem LTE decides and on the remote one GSM does, so a
    // status for the other RAT changes nothing.
    struct row {
        const char* what;
        int modem;
        int lte_srv, gsm_srv;   // -1 absent
        int restriction;        // -1 absent
        int lte_domain;         // -1 absent
        int gsm_domain;         // -1 absent
        std::vector<int> want;
        int full_svc;
        const char* line;
    } rows[] = {
        {"full service", MODRELAY_LOCAL, 2, -1, 0, -1, -1,
         {SGLTE_SM_EVENT_UNRESTRICTED_ACTIVE_ON_LOCAL, SGLTE_SM_EVENT_FULL_SVC_ON_LOCAL}, 1, "Cancel PS->G timer"},
        {"camped, PS domain", MODRELAY_LOCAL, 1, -1, 1, 2, -1,
         {SGLTE_SM_EVENT_CAMP_ONLY_ACTIVE_ON_LOCAL, SGLTE_SM_EVENT_CAMP_ONLY_SVC_ON_LOCAL}, 1,
         "Can register ps on local"},
        {"camped, CS domain", MODRELAY_LOCAL, 1, -1, 1, 1, -1,
         {SGLTE_SM_EVENT_CAMP_ONLY_ACTIVE_ON_LOCAL, SGLTE_SM_EVENT_NO_SVC_ON_LOCAL}, 0, "NO SVC on Local"},
        {"unrestricted, limited", MODRELAY_LOCAL, 1, -1, 0, -1, -1,
         {SGLTE_SM_EVENT_UNRESTRICTED_ACTIVE_ON_LOCAL, SGLTE_SM_EVENT_NO_SVC_ON_LOCAL}, 0, "No SVC on Local"},
        {"local GSM does not count", MODRELAY_LOCAL, -1, 2, -1, -1, -1, {}, 0, nullptr},
        {"remote CS and PS", MODRELAY_REMOTE, -1, 2, -1, -1, 3,
         {SGLTE_SM_EVENT_PS_ACTIVE_ON_REMOTE, SGLTE_SM_EVENT_FULL_SVC_ON_REMOTE}, 1, "Remote CS/PS"},
        {"remote CS, LTE does not count", MODRELAY_REMOTE, 2, 1, -1, -1, 1,
         {SGLTE_SM_EVENT_PS_INACTIVE_ON_REMOTE, SGLTE_SM_EVENT_NO_SVC_ON_REMOTE}, 0, nullptr},
    };
    for (const auto& w : rows) {
        // The flag starts at the opposite of the expected value, so a handler that fails to write
        // it is noticed. The row that expects no events must leave it alone, which the check below
        // allows for: with full_svc 0 it starts at 1 and has to stay 1.
        modrelay_sglte.full_svc[w.modem] = static_cast<uint8_t>(1 - w.full_svc);
        sys_info s{};
        if (w.lte_srv >= 0) {
            s.lte_srv_status_info_valid = 1;
            s.lte_srv_status_info.srv_status = static_cast<uint32_t>(w.lte_srv);
        }
        if (w.gsm_srv >= 0) {
            s.gsm_srv_status_info_valid = 1;
            s.gsm_srv_status_info.srv_status = static_cast<uint32_t>(w.gsm_srv);
        }
        if (w.restriction >= 0) {
            s.srv_reg_restriction_valid = 1;
            s.srv_reg_restriction = static_cast<uint32_t>(w.restriction);
        }
        if (w.lte_domain >= 0) {
            s.lte_reg_domain_valid = 1;
            s.lte_reg_domain = static_cast<uint32_t>(w.lte_domain);
        }
        if (w.gsm_domain >= 0) {
            s.gsm_sys_info_valid = 1;
            s.gsm_sys_info.common.srv_domain_valid = 1;
            s.gsm_sys_info.common.srv_domain = static_cast<uint32_t>(w.gsm_domain);
        }
        ind(3, 0x4E, s, 0, w.modem, fake(1));
        drain();
        EXPECT_EQ(events(), w.want) << w.what;
        EXPECT_EQ(modrelay_sglte.full_svc[w.modem], w.want.empty() ? 1 - w.full_svc : w.full_svc) << w.what;
        // Lines pile up over the rows, so a count of 1 works because each text given occurs in one
        // row. "NO SVC on Local" and "No SVC on Local" differ in case and come from different
        // paths. The last row names no line, since "Remote CS" would also match the earlier
        // "Remote CS/PS".
        if (w.line) {
            EXPECT_EQ(count(w.line), 1) << w.what;
        }
    }
    EXPECT_EQ(count("Remote CS"), 2) << "Remote CS/PS and Remote CS";
    EXPECT_TRUE(sent().empty()) << "the relay's own clients get nothing";
}

TEST_F(Ind, SglteSysInfoTakesDtmAndPlmn)
{
    modrelay_cfg = MODRELAY_CFG_SGLTE;
    modrelay_internal_info.cs_active_modem = 1;
    sys_info s{};
    s.gsm_srv_status_info_valid = 1;
    s.gsm_srv_status_info.srv_status = 2;
    s.gsm_sys_info_valid = 1;
    s.gsm_sys_info.dtm_supp_valid = 1;
    s.gsm_sys_info.dtm_supp = 1;
    s.gsm_sys_info.threegpp.network_id_valid = 1;
    memcpy(s.gsm_sys_info.threegpp.network_id.mcc, "460", 3);
    // An MNC of two digits fills its third byte with 0xff, so this network is 460-00. Three bytes
    // are copied because these fields have no terminator.
    memcpy(s.gsm_sys_info.threegpp.network_id.mnc, "00\xff", 3);
    ind(3, 0x4E, s, 0, MODRELAY_REMOTE, fake(1));
    drain();
    EXPECT_EQ(modrelay_sglte.dtm_supported[MODRELAY_REMOTE], 1);
    // Network 460 counts as SGLTE coverage with the default PLMN list that SetUp loads. One report
    // thus sets coverage, CS registration and DTM support together.
    EXPECT_EQ(modrelay_sglte.coverage, 1);
    EXPECT_EQ(modrelay_sglte.cs_registered, 1);
    EXPECT_EQ(count("Previous Coverage: Unknown. New Coverage: SGLTE"), 1);
    EXPECT_EQ(count("Hystersis timer thread id 0"), 1);
    // The order matters: the machine hears of the network before it hears of the service on it.
    EXPECT_EQ(events(), (std::vector<int>{SGLTE_SM_EVENT_SGLTE_PLMN_SGLTE_MODE, SGLTE_SM_EVENT_FULL_SVC_ON_REMOTE}));
}

TEST_F(Ind, SglteSysSelPrefShowsTheSgltePreference)
{
    modrelay_cfg = MODRELAY_CFG_SGLTE;
    uint8_t c = client(3, fake(1), fake(2));
    auto& info = modrelay_internal_info;
    info.sglte_user_mode_pref = 9;
    // Only the CS modem is filtered differently on the remote side: a remote report keeps its
    // members when CS is remote and loses them when CS is local. Restriction events come from
    // local reports, so the third row raises none despite its restriction of 1.
    struct row {
        int modem, cs;
        int restriction; // -1 absent
        bool shown;
        std::vector<int> want;
    } rows[] = {
        {MODRELAY_LOCAL, 1, 1, true, {SGLTE_SM_EVENT_CAMP_ONLY_ACTIVE_ON_LOCAL}},
        {MODRELAY_LOCAL, 0, 0, true, {SGLTE_SM_EVENT_UNRESTRICTED_ACTIVE_ON_LOCAL}},
        {MODRELAY_REMOTE, 0, 1, false, {}}, // the remote modem is not the CS one
        {MODRELAY_REMOTE, 1, -1, true, {}},
    };
    for (const auto& w : rows) {
        info.cs_active_modem = w.cs;
        sys_sel p{};
        p.mode_pref_valid = 1;
        // Deliberately different from the expected 0x1C: the client has to see the value for the
        // user's preference 9 and not what the modem sent.
        p.mode_pref = 0x04;
        p.emergency_mode_valid = 1;
        if (w.restriction >= 0) {
            p.srv_reg_restriction_valid = 1;
            p.srv_reg_restriction = static_cast<uint32_t>(w.restriction);
        }
        ind(3, 0x34, p, c, w.modem, w.modem ? fake(2) : fake(1));
        drain();
        sys_sel f = forwarded<sys_sel>(3, 0x34);
        EXPECT_EQ(f.mode_pref_valid, w.shown) << w.modem << w.cs;
        EXPECT_EQ(f.emergency_mode_valid, w.shown) << w.modem << w.cs;
        if (w.shown) {
            EXPECT_EQ(f.mode_pref, 0x1C) << w.modem << w.cs;
        }
        EXPECT_EQ(events(), w.want) << w.modem << w.cs;
    }
    EXPECT_EQ(count("Local camped only"), 1);
    EXPECT_EQ(count("modrelay_unhold_txn"), 0) << "nothing is held";
}

// ---- Voice, SGLTE, against a recording modem-control layer --------------------

std::vector<std::string> g_ctl_calls;
// The result that the recording layer gives for a system selection. It keeps its value between
// tests, so a test that depends on it must set it.
int g_sys_sel_rc = 0;
// The entries are matched by position, so their order has to follow the structure's members. The
// calls that the voice tests check are recorded as text with their modem and timeout, which lets
// one comparison cover arguments and sequence. The mode query reports low power (1), and nothing
// touches a modem.
const modrelay_modem_ctl k_recording = {
    [](int m) { return g_ctl_calls.push_back("online " + std::to_string(m)), 0; },
    [](int m) { return g_ctl_calls.push_back("online_sync " + std::to_string(m)), 0; },
    [](int m, int t) { return g_ctl_calls.push_back("lpm_sync " + std::to_string(m) + " " + std::to_string(t)), 0; },
    [](int m, nas_set_system_selection_preference_req_msg_v01* q, nas_set_system_selection_preference_resp_msg_v01*,
       int t) {
        char b[64];
        snprintf(b, sizeof b, "sys_sel %d 0x%02x %d", m, q->mode_pref_valid ? q->mode_pref : 0, t);
        g_ctl_calls.push_back(b);
        return g_sys_sel_rc;
    },
    [](int, uint32_t, int) { return 0; },
    [](int, uint32_t, int) { return 0; },
    [](int, uint32_t* out) { return *out = 1, 0; },
    [](int, modrelay_timer_cb) {},
    [] {},
};

TEST_F(Ind, SglteEmergencyCallOnTheRemoteModemParksTheLocalOne)
{
    modrelay_cfg = MODRELAY_CFG_SGLTE;
    g_ctl_calls.clear();
    // Makes the selection at the end of the call time out, to show that the failure is logged and
    // that NO_VOICE_CALL is still queued.
    g_sys_sel_rc = static_cast<int>(QMI_TIMEOUT_ERR);
    modrelay_modem_ctl_attach(&k_recording);
    auto& info = modrelay_internal_info;
    info.cs_active_modem = 1;
    info.last_req_oprt_mode = 0;
    modrelay_sglte.coverage = 1;
    // Without DTM the remote modem cannot keep packet data beside a call, so the call raises an
    // event. The test after this one sets 1 and gets none.
    modrelay_sglte.dtm_supported[MODRELAY_REMOTE] = 0;
    uint8_t v = client(9, nullptr, fake(2));
    ind(9, 0x2E, calls({call(4, 1, 9, 2)}), v, MODRELAY_REMOTE, fake(2));
    drain();
    // The emergency call on the remote modem sends the local one, modem 0, to low power, with a
    // wait bounded at 5000. When the call ends, the local modem must be online before the
    // selection is sent, which the later comparison checks by order.
    EXPECT_EQ(g_ctl_calls, std::vector<std::string>{"lpm_sync 0 5000"});
    EXPECT_EQ(events(), std::vector<int>{SGLTE_SM_EVENT_VOICE_CALL_ACTIVE});
    EXPECT_EQ(count("Queueing event SGLTE_SM_EVENT_VOICE_CALL_ACTIVE_NO_DTM (23)"), 1);
    g_ctl_calls.clear();
    ind(9, 0x2E, calls({call(4, 9, 9, 2)}), v, MODRELAY_REMOTE, fake(2));
    drain();
    // Back online with the preference's selection, bounded and logged.
    EXPECT_EQ(g_ctl_calls, (std::vector<std::string>{"online_sync 0", "sys_sel 0 0x30 50000"}));
    EXPECT_EQ(count("desired_mode = 0"), 1);
    EXPECT_EQ(count("Unable to send sys_sel_pref request to local modem"), 1);
    EXPECT_EQ(events(), std::vector<int>{SGLTE_SM_EVENT_NO_VOICE_CALL});
    EXPECT_EQ(sent().size(), 2u);
}

TEST_F(Ind, TheLastCallEndingQueuesNoVoiceCallThenTheParkedEvent)
{
    modrelay_cfg = MODRELAY_CFG_SGLTE;
    modrelay_modem_ctl_attach(&k_recording);
    modrelay_internal_info.cs_active_modem = 1;
    modrelay_sglte.dtm_supported[MODRELAY_REMOTE] = 1;
    ind(9, 0x2E, calls({call(1, 3, 0, 2)}), 0, MODRELAY_REMOTE, fake(2));
    drain();
    EXPECT_TRUE(events().empty()) << "DTM lets PS stay with the call";
    // Puts an event in the parking place as if it had been held back during the call. When the
    // last call ends it is queued behind NO_VOICE_CALL, so the machine leaves the call state
    // first, and the place is set back to 0 so that it is not queued twice.
    modrelay_sglte.parked_id = SGLTE_SM_EVENT_NON_SGLTE_PLMN;
    modrelay_sglte.parked_name = "SGLTE_SM_EVENT_NON_SGLTE_PLMN";
    ind(9, 0x2E, calls({call(1, 9, 0, 2)}), 0, MODRELAY_REMOTE, fake(2));
    drain();
    EXPECT_EQ(events(), (std::vector<int>{SGLTE_SM_EVENT_NO_VOICE_CALL, SGLTE_SM_EVENT_NON_SGLTE_PLMN}));
    EXPECT_EQ(modrelay_sglte.parked_id, 0);
    EXPECT_EQ(modrelay_internal_info.voice_calls, 0);
}

// ---- WMS and PBM --------------------------------------------------------------

TEST(IndRules, CombinedServiceReadyStateTable)
{
    // For the states 0 to 3 the result equals a bitwise OR: 2 and 1 give 3, and 2 and 0 give 2.
    // The not-yet-known value is an exception that yields to a known state and remains only when
    // both modems have it.
    struct row {
        uint32_t a, b, want;
    } rows[] = {
        {2, 1, 3}, {2, 3, 3}, {2, 0, 2}, {2, 2, 2}, {3, 0, 3}, {1, 2, 3}, {1, 3, 3},
        {1, 1, 1}, {1, 0, 1}, {0, 2, 2}, {0x80000001u, 1, 1}, {0x80000001u, 0x80000001u, 0x80000001u},
    };
    for (const auto& w : rows)
        EXPECT_EQ(modrelay_combine_service_ready(w.a, w.b), w.want) << w.a << " " << w.b;
}

TEST_F(Ind, WmsEventReportTransportAndReadiness)
{
    modrelay_cfg = MODRELAY_CFG_SGLTE;
    uint8_t c = client(5, fake(1), fake(2));
    wms_event_report_ind_msg_v01 e{};
    e.message_mode_valid = 1;
    // The remote report goes in first, so it is the first one sent and v[0] below belongs to it.
    ind(5, 0x01, e, c, MODRELAY_REMOTE, fake(2));
    ind(5, 0x01, e, c, MODRELAY_LOCAL, fake(1));
    drain();
    auto v = sent();
    ASSERT_EQ(v.size(), 2u);
    wms_event_report_ind_msg_v01 r{}, l{};
    ASSERT_EQ(qmi_idl_message_decode(modrelay_svc_obj[5], QMI_IDL_INDICATION, 0x01, v[0].tlv.data(),
                                     static_cast<uint32_t>(v[0].tlv.size()), &r, sizeof r),
              QMI_IDL_LIB_NO_ERR);
    ASSERT_EQ(qmi_idl_message_decode(modrelay_svc_obj[5], QMI_IDL_INDICATION, 0x01, v[1].tlv.data(),
                                     static_cast<uint32_t>(v[1].tlv.size()), &l, sizeof l),
              QMI_IDL_LIB_NO_ERR);
    // Flag and value must both be 1 to make 2. The encoded report did not contain this member, so
    // the relay added it, and it did so for the remote modem only.
    EXPECT_EQ(r.sms_on_ims_valid + r.sms_on_ims, 2) << "the remote modem's messages came over IMS";
    EXPECT_EQ(l.sms_on_ims_valid, 0);
    clear_sent();

    wms_transport_layer_info_ind_msg_v01 t{};
    t.registered_ind = 1;
    ind(5, 0x49, t, c, MODRELAY_LOCAL, fake(1));
    drain();
    EXPECT_EQ(modrelay_internal_info.voip_wms_reg, 1);
    t.registered_ind = 0;
    // This one comes from the other modem and from client 0 and still clears the flag: the last
    // report counts, whoever received it.
    ind(5, 0x49, t, 0, MODRELAY_REMOTE, fake(2));
    drain();
    EXPECT_EQ(modrelay_internal_info.voip_wms_reg, 0);
    clear_sent();

    wms_service_ready_ind_msg_v01 rd{2};
    ind(5, 0x5D, rd, c, MODRELAY_LOCAL, fake(1));
    drain();
    EXPECT_EQ(forwarded<wms_service_ready_ind_msg_v01>(5, 0x5D).ready_status, 2u) << "the remote one not known yet";
    rd.ready_status = 1;
    // The local state 2 is remembered from the previous report, so 1 from the remote modem makes
    // the client see 3. The cache keeps the modem's own 1 and not the combined value.
    ind(5, 0x5D, rd, c, MODRELAY_REMOTE, fake(2));
    drain();
    EXPECT_EQ(forwarded<wms_service_ready_ind_msg_v01>(5, 0x5D).ready_status, 3u);
    EXPECT_EQ(modrelay_internal_info.wms_ready[MODRELAY_REMOTE], 1u);
    EXPECT_EQ(count("SGLTE service ready status = 3, local service ready status 2, remote service reasy state 1"), 1);

    // One modem: nothing is rewritten.
    modrelay_cfg = MODRELAY_CFG_MSM;
    ind(5, 0x01, e, c, MODRELAY_REMOTE, fake(2));
    drain();
    EXPECT_EQ(forwarded<wms_event_report_ind_msg_v01>(5, 0x01).sms_on_ims_valid, 0);
}

TEST_F(Ind, PbmInSglteComesFromTheCsModemOnly)
{
    uint8_t c = client(12, fake(1), fake(2));
    // The last payload byte names the sending modem, 0 or 1, so the list of received bytes shows
    // whose report passed. In the SVLTE row both pass even though a CS modem is set, as the rule
    // applies to the SGLTE configurations.
    struct row {
        modrelay_cfg_type cfg;
        int cs;
        int forwarded_from; // 0 local, 1 remote, 2 both
    } rows[] = {
        {MODRELAY_CFG_SGLTE, 1, 1},
        {MODRELAY_CFG_SGLTE2, 0, 0},
        {MODRELAY_CFG_SVLTE1, 1, 2},
    };
    for (const auto& w : rows) {
        modrelay_cfg = w.cfg;
        modrelay_internal_info.cs_active_modem = w.cs;
        raw(12, 0x10, {0x10, 1, 0, 0}, c, MODRELAY_LOCAL, fake(1));
        raw(12, 0x10, {0x10, 1, 0, 1}, c, MODRELAY_REMOTE, fake(2));
        drain();
        std::vector<uint8_t> got;
        for (const auto& s : sent())
            got.push_back(s.tlv.back());
        std::vector<uint8_t> want = w.forwarded_from == 2 ? std::vector<uint8_t>{0, 1}
                                                           : std::vector<uint8_t>{static_cast<uint8_t>(w.forwarded_from)};
        EXPECT_EQ(got, want) << w.cfg << " cs " << w.cs;
        clear_sent();
    }
}

} // namespace

namespace {

// ---- everything at once -------------------------------------------------------

std::atomic<int> g_ctl_count{0};
int counted(int) { return ++g_ctl_count, 0; }
// Reports success for every call and records no more than a count. The count is atomic because
// several threads of the test below can end up here at once, which the unguarded list of the
// recording layer would not allow.
const modrelay_modem_ctl k_counting_ctl = {
    counted,
    counted,
    [](int m, int) { return counted(m); },
    [](int m, nas_set_system_selection_preference_req_msg_v01*, nas_set_system_selection_preference_resp_msg_v01*,
       int) { return counted(m); },
    [](int m, uint32_t, int) { return counted(m); },
    [](int m, uint32_t, int) { return counted(m); },
    [](int, uint32_t* out) { return *out = 1, 0; },
    [](int, modrelay_timer_cb) {},
    [] {},
};

// Indications from two library threads, the indication thread, the SGLTE
// thread and preference changes at once: the lock order holds (the cache
// mutex before the queues'), every record and structure is freed once, and
// the machine ends in a valid state.
TEST_F(Ind, IndicationsEventsAndPreferenceChangesAtOnce)
{
    modrelay_cfg = MODRELAY_CFG_SGLTE;
    modrelay_modem_ctl_attach(&k_counting_ctl);
    auto& info = modrelay_internal_info;
    info.cs_active_modem = 1;
    uint8_t nas = client(3, fake(1), fake(2));
    uint8_t dms = client(2, fake(3), fake(4));
    uint8_t voice = client(9, fake(5), fake(6));
    // Read after the client records are made, so that they belong to the baseline. What the
    // threads allocate from here on must be gone at the end.
    int base = modrelay_alloc_count();
    modrelay_log_hook = nullptr; // thousands of lines, none looked at

    std::atomic<bool> stop{false}, producing{true};
    std::atomic<int> handled{0}, machine_events{0};
    std::thread consumer([&] {
        // While the producers run, the short-circuit leaves the waiting to the call below. Once
        // they have stopped, the condition itself takes a record per turn and ends the loop when
        // the queue is empty. Records taken there are not counted, so handled is a lower bound.
        while (producing || modrelay_rx_run_once(0))
            if (modrelay_rx_run_once(2))
                ++handled;
    });
    std::thread machine([&] {
        while (!stop) {
            // An event taken from the queue belongs to this thread, and the handler does not free
            // it, so it is freed here after use.
            if (modrelay_sm_event* ev = modrelay_sglte_sm_take_event(sm)) {
                modrelay_sm_event_handler(sm->sm, ev);
                modrelay_free(reinterpret_cast<void**>(&ev));
                ++machine_events;
            } else {
                std::this_thread::sleep_for(100us);
            }
        }
    });
    auto until = std::chrono::steady_clock::now() + 300ms;
    auto running = [&] { return std::chrono::steady_clock::now() < until; };
    auto producer = [&](int modem) {
        // These numbers match the records made above: the local producer uses 1, 3 and 5 and the
        // remote one 2, 4 and 6. With other handles the owner check would drop the indications and
        // the forwarding would go untested.
        qmi_client_type h[3] = {fake(1 + modem), fake(3 + modem), fake(5 + modem)};
        for (int i = 0; running(); ++i) {
            sys_info s = all_rats();
            s.gsm_sys_info.threegpp.network_id_valid = 1;
            // Switching between two networks, with every third report on 262, keeps changing the
            // coverage, so the machine gets network events as well as service events.
            memcpy(s.gsm_sys_info.threegpp.network_id.mcc, i % 3 ? "460" : "262", 3);
            s.lte_srv_status_info.srv_status = i % 4 ? 2 : 0;
            s.srv_reg_restriction_valid = 1;
            s.srv_reg_restriction = static_cast<uint32_t>(i % 2);
            // Every fifth report goes to the relay's own client, so both the forwarding path and
            // the event path run under load.
            ind(3, 0x4E, s, i % 5 ? nas : 0, modem, h[0]);
            ind(2, 0x01, oprt(static_cast<uint32_t>(i % 2)), i % 3 ? dms : 0, modem, h[1]);
            // Odd rounds set the call up and even ones end it. Every seventh carries an emergency
            // call: round 7 starts one and round 14 reports one as ended.
            ind(9, 0x2E, calls({call(1, i % 2 ? 1u : 9u, i % 7 ? 0u : 9u, 2)}), voice, modem, h[2]);
            sys_sel p{};
            p.mode_pref_valid = 1;
            p.srv_reg_restriction_valid = 1;
            p.srv_reg_restriction = static_cast<uint32_t>(i % 2);
            ind(3, 0x34, p, nas, modem, h[0]);
            std::this_thread::sleep_for(200us);
        }
    };
    std::thread local(producer, MODRELAY_LOCAL), remote(producer, MODRELAY_REMOTE);
    std::thread prefs([&] {
        for (int i = 0; running(); ++i) {
            // The preference and the active modems derived from it change under one lock, so an
            // indication handled at the same time sees a matching pair. The update is called with
            // the cache mutex already held.
            pthread_mutex_lock(&info.cache_mutex);
            info.sglte_user_mode_pref = i % 2 ? 9 : 2;
            modrelay_update_cs_active_ps_active_sglte();
            pthread_mutex_unlock(&info.cache_mutex);
            std::this_thread::sleep_for(300us);
        }
    });
    // The order of stopping follows the data. Producers end first, then the consumer empties the
    // indication queue, and the machine's thread stops last because the consumer can raise events
    // until it has finished.
    local.join();
    remote.join();
    prefs.join();
    producing = false;
    consumer.join();
    stop = true;
    machine.join();
    // The machine's thread may stop with events still queued; freeing them here lets the
    // allocation count return to its baseline.
    events();
    EXPECT_GT(handled.load(), 100);
    EXPECT_GT(machine_events.load(), 100);
    EXPECT_TRUE(modrelay_sm_state_config_valid(sm->sm));
    EXPECT_EQ(modrelay_alloc_count(), base) << "every record and structure freed";
}

} // namespace
