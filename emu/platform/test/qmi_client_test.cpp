// The QMI stand-in's contract, against the two modem models in-process.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "emu/emu_qmi.h"
#include "emu/test/emu_fixture.h"
#include "qmi/dms_v01.h"
#include "qmi/nas_v01.h"
#include "qmi/qmi.h"
#include "qmi/qmi_client.h"

namespace {

using namespace std::chrono_literals;

// What the callbacks saw.
struct seen {
    std::mutex mu;
    std::condition_variable cv;
    struct call {
        unsigned msg_id;
        void* cb_data;
        int transp_err;
        std::thread::id thread;
        uint32_t oprt_mode;
    };
    std::vector<call> calls;
    std::vector<std::pair<unsigned, std::vector<uint8_t>>> inds;
    std::vector<int> events;

    bool wait_calls(size_t n, std::chrono::milliseconds t = 5s)
    {
        std::unique_lock<std::mutex> l(mu);
        return cv.wait_for(l, t, [&] { return calls.size() >= n; });
    }
    size_t count()
    {
        std::lock_guard<std::mutex> l(mu);
        return calls.size();
    }
};
seen* g_seen = nullptr;

void resp_cb(qmi_client_type, unsigned int msg_id, void* resp, unsigned int, void* cb_data, int transp_err)
{
    std::lock_guard<std::mutex> l(g_seen->mu);
    uint32_t mode = transp_err == 0 && msg_id == 0x2D ? static_cast<dms_get_operating_mode_resp_msg_v01*>(resp)->operating_mode
                                                      : 0xffffffff;
    g_seen->calls.push_back({msg_id, cb_data, transp_err, std::this_thread::get_id(), mode});
    g_seen->cv.notify_all();
}

void ind_cb(qmi_client_type, unsigned int msg_id, void* buf, unsigned int len, void*)
{
    std::lock_guard<std::mutex> l(g_seen->mu);
    auto* p = static_cast<uint8_t*>(buf);
    g_seen->inds.push_back({msg_id, std::vector<uint8_t>(p, p + len)});
    g_seen->cv.notify_all();
}

void event_cb(qmi_sys_event_type ev, void*, void*)
{
    std::lock_guard<std::mutex> l(g_seen->mu);
    g_seen->events.push_back(ev);
    g_seen->cv.notify_all();
}

struct QmiStandIn : EmuPhone {
    seen s;
    qmi_idl_service_object_type dms = dms_get_service_object_internal_v01(1, 35, 6);
    qmi_idl_service_object_type nas = nas_get_service_object_internal_v01(1, 105, 6);
    std::vector<dms_get_operating_mode_resp_msg_v01> resp = std::vector<dms_get_operating_mode_resp_msg_v01>(8);

    void SetUp() override
    {
        EmuPhone::SetUp();
        g_seen = &s;
        emu_qmi_serve();
        qmi_init(event_cb, nullptr);
    }
    void TearDown() override
    {
        qmi_release(1);
        EmuPhone::TearDown();
    }
    static std::vector<std::string> con(const std::string& line, bool ok = true)
    {
        std::vector<std::string> out;
        EXPECT_EQ(emu_console_run(line, out), ok) << line << ": " << (out.empty() ? "" : out.back());
        return out;
    }
    qmi_client_type open(const char* port, qmi_idl_service_object_type obj)
    {
        qmi_client_type c = nullptr;
        EXPECT_EQ(qmi_client_init(port, obj, ind_cb, nullptr, &c), QMI_NO_ERR) << port;
        return c;
    }
    int get_mode(qmi_client_type c, int i, void* data = nullptr)
    {
        return qmi_client_send_msg_async(c, 0x2D, nullptr, 0, &resp[static_cast<size_t>(i)], sizeof resp[0],
                                         resp_cb, data ? data : reinterpret_cast<void*>(static_cast<intptr_t>(i)),
                                         nullptr);
    }
};

TEST_F(QmiStandIn, OneCallbackPerRequestOnALibraryThreadModemsInAnyOrder)
{
    qmi_client_type local = open("rmnet0", dms), remote = open("rmnet_sdio0", dms);
    con("qmi local delay 2 0x2d 400");
    con("qmi remote answer 2 0x2d 01:03000000");
    ASSERT_EQ(get_mode(local, 0), QMI_NO_ERR);
    ASSERT_EQ(get_mode(remote, 1), QMI_NO_ERR);
    ASSERT_TRUE(s.wait_calls(2));
    std::this_thread::sleep_for(100ms);
    ASSERT_EQ(s.count(), 2u);
    EXPECT_EQ(s.calls[0].cb_data, reinterpret_cast<void*>(1)); // the remote modem answered first
    EXPECT_EQ(s.calls[0].oprt_mode, 3u);
    EXPECT_EQ(s.calls[1].oprt_mode, 0u); // the built-in answer: online
    // Never inside the send: on a thread of the library.
    for (const auto& c : s.calls) {
        EXPECT_EQ(c.transp_err, QMI_NO_ERR);
        EXPECT_NE(c.thread, std::this_thread::get_id());
    }
    auto log = con("qmi log");
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"local 2 1 0x002d", "remote 2 1 0x002d"}));
}

TEST_F(QmiStandIn, ReleaseAndVanishedPortEndOutstandingRequestsWithATransportError)
{
    qmi_client_type a = open("rmnet0", dms), b = open("rmnet0", dms);
    con("qmi local hold 2 0x2d");
    ASSERT_EQ(get_mode(a, 0), QMI_NO_ERR);
    ASSERT_EQ(get_mode(b, 1), QMI_NO_ERR);
    ASSERT_EQ(qmi_client_release(a), QMI_NO_ERR);
    ASSERT_TRUE(s.wait_calls(1));
    EXPECT_EQ(s.calls[0].cb_data, reinterpret_cast<void*>(0));
    EXPECT_EQ(s.calls[0].transp_err, QMI_CLIENT_TRANSPORT_ERR);
    EXPECT_EQ(qmi_client_release(a), QMI_CLIENT_INVALID_CLNT);

    // The port goes: b's request ends; the port is back after the fault.
    con("fault qmi-local absent");
    ASSERT_TRUE(s.wait_calls(2));
    EXPECT_EQ(s.calls[1].cb_data, reinterpret_cast<void*>(1));
    EXPECT_EQ(s.calls[1].transp_err, QMI_CLIENT_TRANSPORT_ERR);
    EXPECT_EQ(get_mode(b, 2), QMI_CLIENT_TRANSPORT_ERR);
    qmi_client_type c = nullptr;
    EXPECT_EQ(qmi_client_init("rmnet0", dms, ind_cb, nullptr, &c), QMI_PORT_NOT_OPEN_ERR);
    con("fault qmi-local none");
    con("qmi local release");
    c = open("rmnet0", dms);
    ASSERT_EQ(get_mode(c, 3), QMI_NO_ERR);
    ASSERT_TRUE(s.wait_calls(3));
    EXPECT_EQ(s.calls[2].transp_err, QMI_NO_ERR);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(s.count(), 3u) << "one callback per request";
}

// From a callback: a release ends the other client's request later, on the
// library thread; a synchronous send is refused.
qmi_client_type g_other = nullptr;
int g_sync_rc = 0;
void releasing_cb(qmi_client_type c, unsigned int id, void* r, unsigned int n, void* data, int err)
{
    g_sync_rc = qmi_client_send_msg_sync(c, 0x2D, nullptr, 0, r, n, 100);
    resp_cb(c, id, r, n, data, err);
    qmi_client_release(g_other);
}

TEST_F(QmiStandIn, CallbacksMayReleaseButNotWaitSynchronously)
{
    qmi_client_type a = open("rmnet0", dms);
    g_other = open("rmnet_sdio0", dms);
    con("qmi remote hold 2 0x2d");
    ASSERT_EQ(get_mode(g_other, 1), QMI_NO_ERR);
    ASSERT_EQ(qmi_client_send_msg_async(a, 0x2D, nullptr, 0, &resp[0], sizeof resp[0], releasing_cb, nullptr, nullptr),
              QMI_NO_ERR);
    ASSERT_TRUE(s.wait_calls(2));
    EXPECT_EQ(g_sync_rc, QMI_CLIENT_NOT_ALLOWED);
    EXPECT_EQ(s.calls[0].transp_err, QMI_NO_ERR);
    EXPECT_EQ(s.calls[1].cb_data, reinterpret_cast<void*>(1));
    EXPECT_EQ(s.calls[1].transp_err, QMI_CLIENT_TRANSPORT_ERR);
}

TEST_F(QmiStandIn, SynchronousSendAnswersTimesOutAndFailsInTransport)
{
    qmi_client_type c = open("rmnet0", nas);
    nas_get_system_selection_preference_resp_msg_v01 r{};
    ASSERT_EQ(qmi_client_send_msg_sync(c, 0x34, nullptr, 0, &r, sizeof r, 2000), QMI_NO_ERR);
    EXPECT_EQ(r.pref.mode_pref_valid, 1);
    EXPECT_EQ(r.pref.mode_pref, 0x0c);

    con("fault qmi-local transport 3 0x34");
    EXPECT_EQ(qmi_client_send_msg_sync(c, 0x34, nullptr, 0, &r, sizeof r, 2000), QMI_CLIENT_TRANSPORT_ERR);
    EXPECT_EQ(qmi_client_send_msg_sync(c, 0x34, nullptr, 0, &r, sizeof r, 2000), QMI_NO_ERR) << "only the next one";

    con("qmi local result 3 0x34 1 26");
    ASSERT_EQ(qmi_client_send_msg_sync(c, 0x34, nullptr, 0, &r, sizeof r, 2000), QMI_NO_ERR);
    EXPECT_EQ(r.resp.result, 1u);
    EXPECT_EQ(r.resp.error, 26u);

    con("fault qmi-local silent 3 all");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(qmi_client_send_msg_sync(c, 0x34, nullptr, 0, &r, sizeof r, 200), QMI_TIMEOUT_ERR);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 190ms);
    // A set request reaches the modem with its TLVs.
    con("fault qmi-local none");
    nas_set_system_selection_preference_req_msg_v01 req{};
    req.mode_pref_valid = 1;
    req.mode_pref = 0x10;
    nas_set_system_selection_preference_resp_msg_v01 sr{};
    ASSERT_EQ(qmi_client_send_msg_sync(c, 0x33, &req, sizeof req, &sr, sizeof sr, 2000), QMI_NO_ERR);
    EXPECT_EQ(con("qmi log").back(), "local 3 1 0x0033 11:1000");
}

TEST_F(QmiStandIn, OpenFaultsRestartsAndIndications)
{
    con("fault qmi-remote open 3 -16");
    qmi_client_type c = nullptr;
    EXPECT_EQ(qmi_client_init("rmnet_smux0", nas, ind_cb, nullptr, &c), -16);
    qmi_client_type d = open("rmnet_smux0", dms);
    qmi_client_type n = open("rmnet0", nas);
    con("qmi local ind 3 0x34 @1 11:0c00");
    con("qmi local ind 3 0x34 @9 11:0400"); // no such client
    {
        std::unique_lock<std::mutex> l(s.mu);
        ASSERT_TRUE(s.cv.wait_for(l, 5s, [&] { return !s.inds.empty(); }));
        EXPECT_EQ(s.inds[0].first, 0x34u);
        EXPECT_EQ(s.inds[0].second, (std::vector<uint8_t>{0x11, 2, 0, 0x0c, 0}));
    }
    con("qmi remote hold 2 0x2d");
    ASSERT_EQ(get_mode(d, 0), QMI_NO_ERR);
    con("qmi restart remote");
    ASSERT_TRUE(s.wait_calls(1));
    EXPECT_EQ(s.calls[0].transp_err, QMI_CLIENT_TRANSPORT_ERR);
    {
        std::unique_lock<std::mutex> l(s.mu);
        ASSERT_TRUE(s.cv.wait_for(l, 5s, [&] { return !s.events.empty(); }));
        EXPECT_EQ(s.events[0], 2);
    }
    auto list = con("qmi");
    for (const auto& line : list)
        EXPECT_EQ(line.find("client remote"), std::string::npos) << line;
    con("qmi back remote");
    std::unique_lock<std::mutex> l(s.mu);
    ASSERT_TRUE(s.cv.wait_for(l, 5s, [&] { return s.events.size() == 2; }));
    EXPECT_EQ(s.events[1], 3);
    (void)n;
}

TEST_F(QmiStandIn, QmuxInterfaceAndItsFaults)
{
    open("rmnet0", dms);
    qmi_qmux_if_hndl_t h = qmi_service_get_qmux_if_handle();
    qmi_qmux_if_cmd_rsp_type cmd{};
    cmd.set_data_format.data_format = 1;
    cmd.set_data_format.link_protocol = 2;
    int err = -1;
    ASSERT_EQ(qmi_qmux_if_send_if_msg_to_qmux(h, QMI_QMUX_IF_SET_DATA_FORMAT_MSG_ID, 0, &cmd, &err, 5), 0);
    EXPECT_EQ(err, 0);
    cmd = {};
    cmd.set_pwr_state.pwr_state = 7;
    ASSERT_EQ(qmi_qmux_if_send_if_msg_to_qmux(h, QMI_QMUX_IF_SET_PWR_STATE_MSG_ID, 0, &cmd, &err, 5), 0);
    auto q = con("qmi local qmux");
    EXPECT_EQ(q[0], "data format 1 link protocol 2");
    EXPECT_EQ(q[1].rfind("power-save state 7", 0), 0u) << q[1];

    con("qmi remote qmux versions 3:1.105 2:1.35");
    cmd = {};
    ASSERT_EQ(qmi_qmux_if_send_if_msg_to_qmux(h, QMI_QMUX_IF_GET_VERSION_INFO, 21, &cmd, &err, 5), 0);
    ASSERT_EQ(cmd.version_info.count, 2);
    EXPECT_EQ(cmd.version_info.entries[0].service, 3);
    EXPECT_EQ(cmd.version_info.entries[0].minor, 105);

    con("fault qmi-remote qmux 9 71");
    EXPECT_EQ(qmi_qmux_if_send_if_msg_to_qmux(h, QMI_QMUX_IF_GET_PWR_STATE_MSG_ID, 40, &cmd, &err, 5), QMI_SERVICE_ERR);
    EXPECT_EQ(err, 71);
}

TEST_F(QmiStandIn, HeldAnswersGoOutInOrderOrReversed)
{
    qmi_client_type c = open("rmnet0", dms);
    con("qmi local hold 2 0x2d");
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(get_mode(c, i), QMI_NO_ERR);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(s.count(), 0u);
    con("qmi local release reverse");
    ASSERT_TRUE(s.wait_calls(3));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s.calls[static_cast<size_t>(i)].cb_data, reinterpret_cast<void*>(static_cast<intptr_t>(2 - i)));
    // Released: answers go out at once again.
    ASSERT_EQ(get_mode(c, 3), QMI_NO_ERR);
    ASSERT_TRUE(s.wait_calls(4));
    EXPECT_EQ(s.calls[3].cb_data, reinterpret_cast<void*>(3));
}

// Answers as fast as the modem sends them (a read then brings several
// frames, and may end inside one): each reaches its callback, in order.
TEST_F(QmiStandIn, AnswersArrivingTogetherEachReachTheirCallbackInOrder)
{
    constexpr int n = 1500; // about 40 kB of answers
    resp.resize(n);
    qmi_client_type c = open("rmnet0", dms);
    con("qmi local hold 2 0x2d");
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(get_mode(c, i), QMI_NO_ERR);
    std::this_thread::sleep_for(50ms);
    con("qmi local release");
    ASSERT_TRUE(s.wait_calls(n));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(s.calls[static_cast<size_t>(i)].cb_data, reinterpret_cast<void*>(static_cast<intptr_t>(i))) << i;
        EXPECT_EQ(s.calls[static_cast<size_t>(i)].oprt_mode, 0u) << i;
    }
}

TEST_F(QmiStandIn, ListingShowsPortsClientsAndRegistrations)
{
    qmi_client_type c = open("rmnet_usb0", nas);
    nas_indication_register_req_msg_v01 req{};
    req.reg_sys_sel_pref_valid = 1;
    req.reg_sys_sel_pref = 1;
    req.sys_info_valid = 1;
    req.sys_info = 1;
    nas_indication_register_resp_msg_v01 r{};
    ASSERT_EQ(qmi_client_send_msg_sync(c, 0x03, &req, sizeof req, &r, sizeof r, 2000), QMI_NO_ERR);
    auto list = con("qmi");
    EXPECT_EQ(list[1], "port rmnet_usb0 local serving connections 1");
    EXPECT_EQ(list[2], "port rmnet_sdio0 remote serving connections 0");
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[4], "client local 3 1 rmnet_usb0");
    EXPECT_EQ(list[5], "registration local 3 1 0x0003 10:01 16:01");
    // Connection id 21 names the port this process uses.
    qmi_qmux_if_cmd_rsp_type cmd{};
    cmd.set_pwr_state.pwr_state = 3;
    int err = 0;
    ASSERT_EQ(qmi_qmux_if_send_if_msg_to_qmux(qmi_service_get_qmux_if_handle(), QMI_QMUX_IF_SET_PWR_STATE_MSG_ID, 21,
                                              &cmd, &err, 5),
              0);
    EXPECT_EQ(con("qmi local qmux")[1].rfind("power-save state 3", 0), 0u);
    EXPECT_EQ(con("qmi remote qmux")[1].rfind("power-save state 0", 0), 0u);
}

// One argument reader: junk is an error with the command's usage.
TEST_F(QmiStandIn, ConsoleRefusesJunk)
{
    struct row {
        const char* line;
        const char* usage_starts;
    } rows[] = {
        {"qmi local delay 2 x 5", "usage: qmi local"},
        {"qmi local answer 2 0x2d 01-00", "usage: qmi local"},
        {"qmi local answer 2 0x2d 1ff:00", "usage: qmi local"},
        {"qmi remote qmux versions 3:1", "usage: qmi remote"},
        {"qmi restart both", "usage: qmi restart"},
        {"qmi log now", "usage: qmi log"},
        {"fault qmi-local silent 2 most", "usage: fault qmi-local silent"},
        {"fault qmi-remote open 3", "usage: fault qmi-remote open"},
        {"fault diag init 1", "usage: fault diag init"},
        {"qmi local mode online", "usage: qmi local"},
        {"qmi remote bands 0xzz", "usage: qmi remote"},
        {"qmi local caps 4 x", "usage: qmi local"},
        {"qmi local syssel mask", "usage: qmi local"},
        {"qmi local syssel band 3", "usage: qmi local"},
        {"qmi remote state now", "usage: qmi remote"},
    };
    for (const auto& r : rows) {
        auto out = con(r.line, false);
        ASSERT_FALSE(out.empty());
        EXPECT_NE(out.back().find(r.usage_starts), std::string::npos) << r.line << ": " << out.back();
    }
}

} // namespace

namespace {

// The modem's state: set by DMS 0x2E, NAS 0x33 and the console, answered to
// the queries, and a change reported to each handle that registered for it.
TEST_F(QmiStandIn, StateChangesReachOnlyTheHandlesThatRegistered)
{
    qmi_client_type reg = open("rmnet0", dms), quiet = open("rmnet0", dms), nreg = open("rmnet0", nas);
    dms_set_event_report_req_msg_v01 er{};
    er.report_oprt_mode_state_valid = 1;
    er.report_oprt_mode_state = 1;
    dms_set_event_report_resp_msg_v01 err{};
    ASSERT_EQ(qmi_client_send_msg_sync(reg, 0x01, &er, sizeof er, &err, sizeof err, 2000), QMI_NO_ERR);
    nas_indication_register_req_msg_v01 nr{};
    nr.reg_sys_sel_pref_valid = 1;
    nr.reg_sys_sel_pref = 1;
    nas_indication_register_resp_msg_v01 nrr{};
    ASSERT_EQ(qmi_client_send_msg_sync(nreg, 0x03, &nr, sizeof nr, &nrr, sizeof nrr, 2000), QMI_NO_ERR);

    dms_set_operating_mode_req_msg_v01 m{1};
    dms_set_operating_mode_resp_msg_v01 mr{};
    ASSERT_EQ(qmi_client_send_msg_sync(quiet, 0x2E, &m, sizeof m, &mr, sizeof mr, 2000), QMI_NO_ERR);
    ASSERT_EQ(qmi_client_send_msg_sync(quiet, 0x2E, &m, sizeof m, &mr, sizeof mr, 2000), QMI_NO_ERR); // no change
    dms_get_operating_mode_resp_msg_v01 om{};
    ASSERT_EQ(qmi_client_send_msg_sync(quiet, 0x2D, nullptr, 0, &om, sizeof om, 2000), QMI_NO_ERR);
    EXPECT_EQ(om.operating_mode, 1u);
    con("qmi local syssel mask 0x10 restriction 2");
    con("qmi local caps 8 9");
    con("qmi local bands 3f");
    dms_get_band_capability_resp_msg_v01 bands{};
    ASSERT_EQ(qmi_client_send_msg_sync(quiet, 0x45, nullptr, 0, &bands, sizeof bands, 2000), QMI_NO_ERR);
    EXPECT_EQ(bands.band_capability, 0x3fu);
    EXPECT_EQ(bands.lte_band_capability_valid, 0);
    dms_get_device_cap_resp_msg_v01 cap{};
    ASSERT_EQ(qmi_client_send_msg_sync(quiet, 0x20, nullptr, 0, &cap, sizeof cap, 2000), QMI_NO_ERR);
    EXPECT_EQ(cap.device_capabilities.radio_if_list_len, 2u);
    EXPECT_EQ(cap.device_capabilities.radio_if_list[1], 9u);
    nas_get_system_selection_preference_resp_msg_v01 sp{};
    ASSERT_EQ(qmi_client_send_msg_sync(nreg, 0x34, nullptr, 0, &sp, sizeof sp, 2000), QMI_NO_ERR);
    EXPECT_EQ(sp.pref.mode_pref, 0x10);
    EXPECT_EQ(sp.pref.srv_reg_restriction, 2u);

    std::this_thread::sleep_for(100ms);
    std::lock_guard<std::mutex> l(s.mu);
    ASSERT_EQ(s.inds.size(), 2u) << "one mode change, one selection change";
    EXPECT_EQ(s.inds[0].first, 0x01u);
    EXPECT_EQ(s.inds[0].second, (std::vector<uint8_t>{0x14, 4, 0, 1, 0, 0, 0}));
    EXPECT_EQ(s.inds[1].first, 0x34u);
    EXPECT_EQ(s.inds[1].second, (std::vector<uint8_t>{0x11, 2, 0, 0x10, 0, 0x19, 4, 0, 0, 0, 0, 0, 0x1E, 4, 0, 2, 0, 0, 0}));
    EXPECT_EQ(con("qmi local state")[0], "mode 1 caps 8,9 bands 0x3f syssel mask 0x10 domain 0 restriction 2");
    EXPECT_EQ(con("qmi remote state")[0], "mode 0 caps 8 bands 0x0 syssel mask 0x10 domain 0 restriction 0");
}

} // namespace
