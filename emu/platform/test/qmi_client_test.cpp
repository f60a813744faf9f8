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
#include "qmi/voice_v02.h"
#include "qmi/wms_v01.h"

namespace {

using namespace std::chrono_literals;

// What the callbacks saw.
struct seen {
    // Held by the callbacks, which run on library threads, whenever they touch the members below;
    // each then wakes the waiters through `cv`.
    std::mutex mu;
    std::condition_variable cv;
    // One response callback. Its thread is kept so a test can show that it was not the sender's,
    // and the mode is copied out at that moment.
    struct call {
        unsigned msg_id;
        void* cb_data;
        int transp_err;
        std::thread::id thread;
        uint32_t oprt_mode;
    };
    std::vector<call> calls;
    std::vector<std::pair<unsigned, std::vector<uint8_t>>> inds;
    // Filled together with `inds`, so the same index in both vectors belongs to the same
    // indication.
    std::vector<void*> ind_to; // each indication's handle, by its callback data
    std::vector<int> events;

    // True as soon as at least `n` responses are in, false after the timeout. It cannot show that
    // no further one follows, which is why some tests sleep and compare count() afterwards.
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
// The callbacks' data pointers serve as request and handle tags, and qmi_init gets none, so the
// record is reached through this pointer instead. SetUp points it to the current fixture's record.
seen* g_seen = nullptr;

// Reads the response only for a 0x2D answer without transport error; another message would have
// another struct behind `resp`. Otherwise the mode is stored as 0xffffffff, so a comparison with a
// real mode fails.
void resp_cb(qmi_client_type, unsigned int msg_id, void* resp, unsigned int, void* cb_data, int transp_err)
{
    std::lock_guard<std::mutex> l(g_seen->mu);
    uint32_t mode = transp_err == 0 && msg_id == 0x2D ? static_cast<dms_get_operating_mode_resp_msg_v01*>(resp)->operating_mode
                                                      : 0xffffffff;
    g_seen->calls.push_back({msg_id, cb_data, transp_err, std::this_thread::get_id(), mode});
    g_seen->cv.notify_all();
}

// Copies the raw, undecoded bytes, so tests can compare the TLVs themselves or decode them later,
// after the callback has returned.
void ind_cb(qmi_client_type, unsigned int msg_id, void* buf, unsigned int len, void* data)
{
    std::lock_guard<std::mutex> l(g_seen->mu);
    auto* p = static_cast<uint8_t*>(buf);
    g_seen->inds.push_back({msg_id, std::vector<uint8_t>(p, p + len)});
    g_seen->ind_to.push_back(data);
    g_seen->cv.notify_all();
}

void event_cb(qmi_sys_event_type ev, void*, void*)
{
    std::lock_guard<std::mutex> l(g_seen->mu);
    g_seen->events.push_back(ev);
    g_seen->cv.notify_all();
}

// Fixture with both modem models served in-process. The ports rmnet0 and rmnet_usb0 lead to the
// local modem, rmnet_sdio0 and rmnet_smux0 to the remote one, and the commands `qmi local` and
// `qmi remote` steer them separately.
struct QmiStandIn : EmuPhone {
    seen s;
    qmi_idl_service_object_type dms = dms_get_service_object_internal_v01(1, 35, 6);
    qmi_idl_service_object_type nas = nas_get_service_object_internal_v01(1, 105, 6);
    // Response buffers handed to the asynchronous sends, one slot per request. The vector must not
    // grow while requests are outstanding, because the library holds pointers into it.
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
    // `ok` is the result the line must have. The output comes back either way, so a refused line's
    // usage text can be checked as well.
    static std::vector<std::string> con(const std::string& line, bool ok = true)
    {
        std::vector<std::string> out;
        EXPECT_EQ(emu_console_run(line, out), ok) << line << ": " << (out.empty() ? "" : out.back());
        return out;
    }
    // A failed open is recorded but does not end the test. `ind_data` comes back as the data of
    // each indication for this handle, which lets a test tell the receivers apart.
    qmi_client_type open(const char* port, qmi_idl_service_object_type obj, void* ind_data = nullptr)
    {
        qmi_client_type c = nullptr;
        EXPECT_EQ(qmi_client_init(port, obj, ind_cb, ind_data, &c), QMI_NO_ERR) << port;
        return c;
    }
    // Sends 0x2D with slot `i` for the answer. Without `data`, `i` itself is cast to the callback
    // pointer, so calls[k].cb_data tells which request callback k belongs to. The send's own
    // result is returned; the answer comes later through resp_cb.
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
    // The local request is sent first but answered late, which forces the callbacks into the
    // opposite order of the sends.
    con("qmi local delay 2 0x2d 400");
    // The answer's TLV: type 01, then the little-endian value 3, which is expected below as
    // oprt_mode.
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
    // The order in which the two modems log is not fixed, so the lines are sorted before the
    // comparison. A line gives modem, service, client and message: 2 is the DMS service and 1 the
    // client id on its own modem.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"local 2 1 0x002d", "remote 2 1 0x002d"}));
}

TEST_F(QmiStandIn, ReleaseAndVanishedPortEndOutstandingRequestsWithATransportError)
{
    qmi_client_type a = open("rmnet0", dms), b = open("rmnet0", dms);
    // Held answers keep both requests outstanding, so the release and the fault each have one to
    // end.
    con("qmi local hold 2 0x2d");
    ASSERT_EQ(get_mode(a, 0), QMI_NO_ERR);
    ASSERT_EQ(get_mode(b, 1), QMI_NO_ERR);
    // Only a's request ends: b uses the same port, and its request stays open until the port goes.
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
    // Refused at the send, so request 2 never gets a callback; the final count of 3 covers
    // requests 0, 1 and 3 only.
    EXPECT_EQ(get_mode(b, 2), QMI_CLIENT_TRANSPORT_ERR);
    qmi_client_type c = nullptr;
    EXPECT_EQ(qmi_client_init("rmnet0", dms, ind_cb, nullptr, &c), QMI_PORT_NOT_OPEN_ERR);
    con("fault qmi-local none");
    // The hold set at the start is lifted as well, so that the new client's request is answered.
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
// The order matters. The refused send comes first, the callback's own answer is recorded next, and
// only then is the other client released, so the answer is calls[0] and the ended request
// calls[1]. resp_cb has given up the lock by the time of the release.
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

    // An error from the modem is no transport error: the send itself succeeds, and result 1 with
    // error 26 arrives inside the response.
    con("qmi local result 3 0x34 1 26");
    ASSERT_EQ(qmi_client_send_msg_sync(c, 0x34, nullptr, 0, &r, sizeof r, 2000), QMI_NO_ERR);
    EXPECT_EQ(r.resp.result, 1u);
    EXPECT_EQ(r.resp.error, 26u);

    con("fault qmi-local silent 3 all");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(qmi_client_send_msg_sync(c, 0x34, nullptr, 0, &r, sizeof r, 200), QMI_TIMEOUT_ERR);
    // The lower bound shows that the call waited for its 200 ms; the 10 ms below that leave room
    // for timer inaccuracy.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 190ms);
    // A set request reaches the modem with its TLVs.
    con("fault qmi-local none");
    nas_set_system_selection_preference_req_msg_v01 req{};
    req.mode_pref_valid = 1;
    req.mode_pref = 0x10;
    nas_set_system_selection_preference_resp_msg_v01 sr{};
    ASSERT_EQ(qmi_client_send_msg_sync(c, 0x33, &req, sizeof req, &sr, sizeof sr, 2000), QMI_NO_ERR);
    // Mode preference 0x10 travels as the 16-bit little-endian value 1000 in TLV 11; members not
    // marked valid are not sent.
    EXPECT_EQ(con("qmi log").back(), "local 3 1 0x0033 11:1000");
}

TEST_F(QmiStandIn, OpenFaultsRestartsAndIndications)
{
    // The fault is for service 3 alone: the NAS open fails with the given -16, while DMS opens on
    // the same port.
    con("fault qmi-remote open 3 -16");
    qmi_client_type c = nullptr;
    EXPECT_EQ(qmi_client_init("rmnet_smux0", nas, ind_cb, nullptr, &c), -16);
    qmi_client_type d = open("rmnet_smux0", dms);
    qmi_client_type n = open("rmnet0", nas);
    // @1 is the client id the modem gave `n`, the first NAS client there. The value 0c00 is the
    // little-endian 0x000c.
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
    // The restart ends the held request, brings event 2 and drops the modem's clients from the
    // listing; the return brings event 3.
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
    // Connection id 0 addresses the local modem: the format set here is read back from its console
    // view.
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
    // With only rmnet0 in use, id 21 reaches the remote modem and brings back the versions set
    // there. In the listing test, where the process uses rmnet_usb0, the same id leads to the
    // local modem.
    ASSERT_EQ(qmi_qmux_if_send_if_msg_to_qmux(h, QMI_QMUX_IF_GET_VERSION_INFO, 21, &cmd, &err, 5), 0);
    ASSERT_EQ(cmd.version_info.count, 2);
    EXPECT_EQ(cmd.version_info.entries[0].service, 3);
    EXPECT_EQ(cmd.version_info.entries[0].minor, 105);

    con("fault qmi-remote qmux 9 71");
    // The fault fails the call itself, and its last number, 71, is delivered through `err`.
    EXPECT_EQ(qmi_qmux_if_send_if_msg_to_qmux(h, QMI_QMUX_IF_GET_PWR_STATE_MSG_ID, 40, &cmd, &err, 5), QMI_SERVICE_ERR);
    EXPECT_EQ(err, 71);
}

TEST_F(QmiStandIn, HeldAnswersGoOutInOrderOrReversed)
{
    qmi_client_type c = open("rmnet0", dms);
    con("qmi local hold 2 0x2d");
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(get_mode(c, i), QMI_NO_ERR);
    // Time in which a modem ignoring the hold would have answered.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(s.count(), 0u);
    // Requests 0, 1 and 2 are answered as 2, 1, 0, which is the `2 - i` below.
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
    // Has to come before the first send: growing the vector moves its elements, and pending
    // requests point to them.
    resp.resize(n);
    qmi_client_type c = open("rmnet0", dms);
    con("qmi local hold 2 0x2d");
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(get_mode(c, i), QMI_NO_ERR);
    // Lets the requests reach the modem, so the release sends the answers in one burst instead of
    // one at a time.
    std::this_thread::sleep_for(50ms);
    con("qmi local release");
    ASSERT_TRUE(s.wait_calls(n));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(s.calls[static_cast<size_t>(i)].cb_data, reinterpret_cast<void*>(static_cast<intptr_t>(i))) << i;
        // A frame put together from the wrong bytes could show here as another mode, even if the
        // order is right.
        EXPECT_EQ(s.calls[static_cast<size_t>(i)].oprt_mode, 0u) << i;
    }
}

TEST_F(QmiStandIn, ListingShowsPortsClientsAndRegistrations)
{
    qmi_client_type c = open("rmnet_usb0", nas);
    // Both members need their valid flag, or they would not be sent; the modem then lists them as
    // the two pairs 10:01 and 16:01.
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
    // Only the local modem took the state; the remote one still shows 0.
    EXPECT_EQ(con("qmi local qmux")[1].rfind("power-save state 3", 0), 0u);
    EXPECT_EQ(con("qmi remote qmux")[1].rfind("power-save state 0", 0), 0u);
}

// One argument reader: junk is an error with the command's usage.
TEST_F(QmiStandIn, ConsoleRefusesJunk)
{
    // Each row holds a line the console must refuse and the text its usage starts with. Some stand
    // just past a limit: `rfbands 17` follows the 16 accepted in another test, and a GSM error
    // rate of 256 is refused although HDR takes 300.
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
        {"qmi local sysinfo umts srv 2", "usage: qmi local"},
        {"qmi local sysinfo gsm srv 5", "usage: qmi local"},
        {"qmi local sysinfo gsm 2", "usage: qmi local"},
        {"qmi local sysinfo hdr srv 2 plmn 310 26", "usage: qmi local"},
        {"qmi local sysinfo lte srv 2 dtm 1", "usage: qmi local"},
        {"qmi local sysinfo gsm srv 2 plmn 46 01", "usage: qmi local"},
        {"qmi local sysinfo gsm srv 2 plmn 460 1", "usage: qmi local"},
        {"qmi local sysinfo gsm none 2", "usage: qmi local"},
        {"qmi local sig lte 5", "usage: qmi local"},
        {"qmi local errrate lte 3", "usage: qmi local"},
        {"qmi local errrate gsm 256", "usage: qmi local"},
        {"qmi local rfbands 17", "usage: qmi local"},
        {"qmi local scan 460,01,1,8", "usage: qmi local"},
        {"qmi local scan result 3", "usage: qmi local"},
        {"qmi local opname nitz", "usage: qmi local"},
        {"qmi local wms reg 1 0 -", "usage: qmi local"},
        {"qmi local wms reg 1 0 - 1 x", "usage: qmi local"},
        {"qmi local wms ready", "usage: qmi local"},
        {"qmi local calls 1:3:0:1", "usage: qmi local"},
        {"qmi local calls 1:3:0:1:2 2:3:0:1:2 3:3:0:1:2 4:3:0:1:2 5:3:0:1:2 6:3:0:1:2 7:3:0:1:2 8:3:0:1:2",
         "usage: qmi local"},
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
    // `reg` will hear of mode changes and `nreg` of selection changes, while `quiet` registers for
    // nothing and sends the mode requests itself.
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
    // Two values in one command count as one change and bring `nreg` a single indication.
    con("qmi local syssel mask 0x10 restriction 2");
    // Neither the capabilities nor the bands bring an indication when they change, as the count of
    // 2 below shows.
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

    // A fixed wait, because a surplus indication can only be noticed by giving it time.
    std::this_thread::sleep_for(100ms);
    std::lock_guard<std::mutex> l(s.mu);
    ASSERT_EQ(s.inds.size(), 2u) << "one mode change, one selection change";
    EXPECT_EQ(s.inds[0].first, 0x01u);
    EXPECT_EQ(s.inds[0].second, (std::vector<uint8_t>{0x14, 4, 0, 1, 0, 0, 0}));
    EXPECT_EQ(s.inds[1].first, 0x34u);
    // Three TLVs: 0x11 with the mask 0x0010 in 2 bytes, 0x19 with 0 and 0x1E with the restriction
    // 2 in 4 bytes each. The report also carries a member that the command did not set.
    EXPECT_EQ(s.inds[1].second, (std::vector<uint8_t>{0x11, 2, 0, 0x10, 0, 0x19, 4, 0, 0, 0, 0, 0, 0x1E, 4, 0, 2, 0, 0, 0}));
    EXPECT_EQ(con("qmi local state")[0], "mode 1 caps 8,9 bands 0x3f syssel mask 0x10 domain 0 restriction 2");
    // The remote modem was not touched: its mask 0x10 is its own default and only happens to equal
    // the value set on the local one.
    EXPECT_EQ(con("qmi remote state")[0], "mode 0 caps 8 bands 0x0 syssel mask 0x10 domain 0 restriction 0");
}

} // namespace

namespace {

// What the console set comes back from our IDL member by member, from
// either modem; "none" and "-" take members away.
TEST_F(QmiStandIn, NetworkStateIsAnsweredMemberByMember)
{
    qmi_idl_service_object_type wms = wms_get_service_object_internal_v01(1, 18, 6);
    qmi_client_type n = open("rmnet_sdio0", nas), w = open("rmnet_sdio0", wms);
    con("qmi remote sysinfo gsm srv 2 plmn 460 01 domain 3 roam 1 dtm 1");
    con("qmi remote sysinfo lte srv 1 plmn 310 260 domain 2");
    con("qmi remote sysinfo cdma srv 2 plmn 310 12");
    // Takes the whole CDMA entry away again, so its three valid flags are expected to be 0 below.
    con("qmi remote sysinfo cdma none");
    con("qmi remote sysinfo gsm srv 1"); // the rest stays
    con("qmi remote syssel restriction 1");
    nas_get_sys_info_resp_msg_v01 si{};
    ASSERT_EQ(qmi_client_send_msg_sync(n, QMI_NAS_GET_SYS_INFO_REQ_V01, nullptr, 0, &si, sizeof si, 2000), QMI_NO_ERR);
    const nas_sys_info_v01& i = si.info;
    EXPECT_EQ(i.gsm_srv_status_info_valid, 1);
    // The later line replaced the 2 of the first one; domain, roaming, PLMN and DTM are still from
    // the first.
    EXPECT_EQ(i.gsm_srv_status_info.srv_status, 1u);
    EXPECT_EQ(i.gsm_srv_status_info.true_srv_status, 1u);
    EXPECT_EQ(i.gsm_sys_info_valid, 1);
    EXPECT_EQ(i.gsm_sys_info.common.srv_domain_valid, 1);
    EXPECT_EQ(i.gsm_sys_info.common.srv_domain, 3u);
    EXPECT_EQ(i.gsm_sys_info.common.roam_status, 1u);
    EXPECT_EQ(i.gsm_sys_info.threegpp.network_id_valid, 1);
    EXPECT_EQ(std::string(i.gsm_sys_info.threegpp.network_id.mcc, 3), "460");
    // A two-digit MNC is filled up with 0xff to the field's three bytes, while the three digits of
    // 260 below fill it completely.
    EXPECT_EQ(std::string(i.gsm_sys_info.threegpp.network_id.mnc, 3), std::string("01\xff"));
    EXPECT_EQ(i.gsm_sys_info.dtm_supp_valid, 1);
    EXPECT_EQ(i.gsm_sys_info.dtm_supp, 1);
    EXPECT_EQ(i.gsm_sys_info2_valid, 1);
    EXPECT_EQ(i.gsm_sys_info3_valid, 1);
    EXPECT_EQ(i.lte_srv_status_info.srv_status, 1u);
    EXPECT_EQ(std::string(i.lte_sys_info.threegpp.network_id.mnc, 3), "260");
    EXPECT_EQ(i.lte_sys_info.common.srv_domain, 2u);
    EXPECT_EQ(i.lte_reg_domain_valid, 1);
    // The LTE domain is answered twice, in the system info and as the registration domain; without
    // a TD-SCDMA entry that one is missing.
    EXPECT_EQ(i.lte_reg_domain, 2u);
    EXPECT_EQ(i.tdscdma_reg_domain_valid, 0);
    for (uint8_t v : {i.cdma_srv_status_info_valid, i.cdma_sys_info_valid, i.cdma_sys_info2_valid,
                      i.hdr_srv_status_info_valid, i.wcdma_sys_info_valid, i.tdscdma_srv_status_info_valid})
        EXPECT_EQ(v, 0);
    EXPECT_EQ(i.srv_reg_restriction_valid, 1);
    // Comes from the selection restriction set with `syssel`, not from a sysinfo line.
    EXPECT_EQ(i.srv_reg_restriction, 1u);

    con("qmi remote sig lte -95");
    con("qmi remote sig gsm -70");
    con("qmi remote sig gsm none");
    con("qmi remote sig cdma -80");
    nas_get_sig_info_resp_msg_v01 sig{};
    ASSERT_EQ(qmi_client_send_msg_sync(n, QMI_NAS_GET_SIG_INFO_REQ_V01, nullptr, 0, &sig, sizeof sig, 2000), QMI_NO_ERR);
    EXPECT_EQ(sig.lte_sig_info_valid, 1);
    EXPECT_EQ(sig.lte_sig_info.rssi, -95);
    EXPECT_EQ(sig.cdma_sig_info.rssi, -80);
    EXPECT_EQ(sig.gsm_sig_info_valid, 0);
    EXPECT_EQ(sig.hdr_sig_info_valid + sig.wcdma_sig_info_valid + sig.tdscdma_sig_info_valid, 0);

    con("qmi remote errrate hdr 300");
    con("qmi remote errrate wcdma 7");
    nas_get_err_rate_resp_msg_v01 er{};
    ASSERT_EQ(qmi_client_send_msg_sync(n, QMI_NAS_GET_ERR_RATE_REQ_V01, nullptr, 0, &er, sizeof er, 2000), QMI_NO_ERR);
    EXPECT_EQ(er.hdr_packet_err_rate_valid, 1);
    EXPECT_EQ(er.hdr_packet_err_rate, 300);
    EXPECT_EQ(er.wcdma_block_err_rate, 7);
    EXPECT_EQ(er.cdma_frame_err_rate_valid + er.gsm_bit_err_rate_valid + er.tdscdma_block_err_rate_valid, 0);

    nas_get_rf_band_info_resp_msg_v01 rf{};
    ASSERT_EQ(qmi_client_send_msg_sync(n, QMI_NAS_GET_RF_BAND_INFO_REQ_V01, nullptr, 0, &rf, sizeof rf, 2000),
              QMI_NO_ERR);
    EXPECT_EQ(rf.resp.result, 0u);
    EXPECT_EQ(rf.rf_band_info_list_len, 0u) << "an empty list, the member being mandatory";
    con("qmi remote rfbands 16");
    ASSERT_EQ(qmi_client_send_msg_sync(n, QMI_NAS_GET_RF_BAND_INFO_REQ_V01, nullptr, 0, &rf, sizeof rf, 2000),
              QMI_NO_ERR);
    // Checked before entry 15 is read. The last entry of the list is the one a wrong length would
    // lose.
    ASSERT_EQ(rf.rf_band_info_list_len, 16u);
    EXPECT_EQ(rf.rf_band_info_list[15].radio_if, 8u);
    EXPECT_EQ(rf.rf_band_info_list[15].active_band, 215);
    EXPECT_EQ(rf.rf_band_info_list[15].active_channel, 150);

    // Each network is MCC, MNC, status, radio technology and the PCS digit flag. The answer
    // spreads them over three lists, in which the same index means the same network.
    con("qmi remote scan 460,01,0x0a,8,0 310,260,1,4,1");
    nas_perform_network_scan_resp_msg_v01 sc{};
    ASSERT_EQ(qmi_client_send_msg_sync(n, QMI_NAS_PERFORM_NETWORK_SCAN_REQ_V01, nullptr, 0, &sc, sizeof sc, 2000),
              QMI_NO_ERR);
    ASSERT_EQ(sc.nas_3gpp_network_info_len, 2u);
    ASSERT_EQ(sc.nas_network_radio_access_technology_len, 2u);
    ASSERT_EQ(sc.mnc_includes_pcs_digit_len, 2u);
    EXPECT_EQ(sc.nas_3gpp_network_info[0].mobile_country_code, 460);
    // The MNC is a number here, so the text 01 becomes 1.
    EXPECT_EQ(sc.nas_3gpp_network_info[0].mobile_network_code, 1);
    EXPECT_EQ(sc.nas_3gpp_network_info[0].network_status, 0x0a);
    EXPECT_STREQ(sc.nas_3gpp_network_info[1].network_description, "310 260");
    EXPECT_EQ(sc.nas_network_radio_access_technology[0].rat, 8);
    EXPECT_EQ(sc.nas_network_radio_access_technology[1].mnc, 260);
    EXPECT_EQ(sc.mnc_includes_pcs_digit[1].pcs_digit, 1);
    EXPECT_EQ(sc.scan_result_valid, 1);
    EXPECT_EQ(sc.scan_result, 0u);
    con("qmi remote scan result 1");
    // `sc` still holds the two networks from before, so the zero flags show that the new answer
    // cleared them.
    ASSERT_EQ(qmi_client_send_msg_sync(n, QMI_NAS_PERFORM_NETWORK_SCAN_REQ_V01, nullptr, 0, &sc, sizeof sc, 2000),
              QMI_NO_ERR);
    EXPECT_EQ(sc.nas_3gpp_network_info_valid + sc.nas_network_radio_access_technology_valid +
                  sc.mnc_includes_pcs_digit_valid,
              0);
    EXPECT_EQ(sc.scan_result, 1u);

    // The name is the whole rest of the line, blanks included. It is compared by its length field,
    // not by a terminator.
    con("qmi remote opname nitz Chi na Mobile");
    nas_get_operator_name_data_resp_msg_v01 op{};
    ASSERT_EQ(qmi_client_send_msg_sync(n, QMI_NAS_GET_OPERATOR_NAME_DATA_REQ_V01, nullptr, 0, &op, sizeof op, 2000),
              QMI_NO_ERR);
    EXPECT_EQ(op.nitz_information_valid, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(op.nitz_information.long_name), op.nitz_information.long_name_len),
              "Chi na Mobile");

    con("qmi remote wms reg 1 0 - 1 -");
    con("qmi remote wms ready 2");
    wms_get_indication_register_resp_msg_v01 wr{};
    ASSERT_EQ(qmi_client_send_msg_sync(w, QMI_WMS_GET_INDICATION_REGISTER_REQ_V01, nullptr, 0, &wr, sizeof wr, 2000),
              QMI_NO_ERR);
    // The five settings 1, 0, -, 1, - in order: a digit gives a set valid flag and the value, a
    // dash only a clear valid flag.
    EXPECT_EQ(std::vector<int>({wr.reg_transport_layer_info_events_valid, wr.reg_transport_layer_info_events,
                                wr.reg_transport_nw_reg_info_events_valid, wr.reg_transport_nw_reg_info_events,
                                wr.reg_call_status_info_events_valid, wr.reg_service_ready_events_valid,
                                wr.reg_service_ready_events, wr.reg_broadcast_config_events_valid}),
              std::vector<int>({1, 1, 1, 0, 0, 1, 1, 0}));
    wms_get_service_ready_status_resp_msg_v01 rs{};
    ASSERT_EQ(qmi_client_send_msg_sync(w, QMI_WMS_GET_SERVICE_READY_STATUS_REQ_V01, nullptr, 0, &rs, sizeof rs, 2000),
              QMI_NO_ERR);
    EXPECT_EQ(rs.ready_status_valid, 1);
    EXPECT_EQ(rs.ready_status, 2u);

    // The local modem kept its defaults; `state` reads back as console lines.
    qmi_client_type ln = open("rmnet0", nas);
    // `si` is used again after the remote answer, so GSM being absent here also shows that nothing
    // was left over from it.
    ASSERT_EQ(qmi_client_send_msg_sync(ln, QMI_NAS_GET_SYS_INFO_REQ_V01, nullptr, 0, &si, sizeof si, 2000), QMI_NO_ERR);
    EXPECT_EQ(si.info.gsm_srv_status_info_valid, 0);
    EXPECT_EQ(si.info.srv_reg_restriction, 0u);
    con("qmi remote calls 1:3:0:1:3");
    // Removed entries, such as the CDMA system info and the GSM signal, leave no trace in the
    // listing, and the sig and errrate values of one kind share a line.
    EXPECT_EQ(con("qmi remote state"),
              (std::vector<std::string>{"mode 0 caps 8 bands 0x0 syssel mask 0x10 domain 0 restriction 1",
                                        "sysinfo gsm srv 1 plmn 460 01 domain 3 roam 1 dtm 1",
                                        "sysinfo lte srv 1 plmn 310 260 domain 2", "sig cdma -80 lte -95",
                                        "errrate hdr 300 wcdma 7", "rfbands 16", "scan result 1",
                                        "opname nitz Chi na Mobile", "wms reg 1 0 - 1 -; wms ready 2",
                                        "calls 1:3:0:1:3"}));
    EXPECT_EQ(con("qmi local state").size(), 8u);
}

// The reports of system info, readiness and calls: each to the handles of
// its modem and service that should hear it, decoded by our IDL.
TEST_F(QmiStandIn, ReportsReachOnlyTheHandlesTheyAreFor)
{
    qmi_idl_service_object_type wms = wms_get_service_object_internal_v01(1, 18, 6);
    qmi_idl_service_object_type voice = voice_get_service_object_internal_v02(2, 37, 6);
    // Starts at 1, so no tag is the null pointer that open() passes by default.
    enum { k_info = 1, k_sel, k_quiet, k_wms, k_wms_remote, k_voice, k_voice_remote };
    auto tag = [](int t) { return reinterpret_cast<void*>(static_cast<intptr_t>(t)); };
    qmi_client_type info = open("rmnet0", nas, tag(k_info)), sel = open("rmnet_usb0", nas, tag(k_sel));
    // Never registers, so no step lists it; any indication it got would make the comparison fail.
    open("rmnet0", nas, tag(k_quiet));
    // The WMS and voice handles register for nothing either, yet readiness and call reports reach
    // them, each from its own modem.
    open("rmnet0", wms, tag(k_wms));
    open("rmnet_sdio0", wms, tag(k_wms_remote));
    open("rmnet0", voice, tag(k_voice));
    open("rmnet_smux0", voice, tag(k_voice_remote));
    // A false argument clears the valid flag, which leaves the member out of the request instead
    // of switching the report off.
    auto reg = [&](qmi_client_type c, bool sys_sel, bool sys_info) {
        nas_indication_register_req_msg_v01 r{};
        r.reg_sys_sel_pref_valid = sys_sel;
        r.reg_sys_sel_pref = 1;
        r.sys_info_valid = sys_info;
        r.sys_info = 1;
        nas_indication_register_resp_msg_v01 rr{};
        ASSERT_EQ(qmi_client_send_msg_sync(c, 0x03, &r, sizeof r, &rr, sizeof rr, 2000), QMI_NO_ERR);
    };
    reg(info, false, true);
    reg(sel, true, false);
    reg(sel, false, false); // leaves its registration as it was
    // Each step: what the handles then got.
    struct step {
        const char* line; // a console line, or "" for a NAS 0x33 with restriction 1
        std::vector<std::pair<int, unsigned>> got;
    } steps[] = {
        {"qmi local sysinfo gsm srv 2 plmn 460 00 domain 1", {{k_info, 0x4E}}},
        {"qmi remote sysinfo lte srv 2", {}},
        {"qmi local sysinfo lte srv 1 restriction 1", {{k_sel, 0x34}, {k_info, 0x4E}}},
        {"qmi local syssel restriction 0", {{k_sel, 0x34}, {k_info, 0x4E}}},
        {"qmi local syssel mask 0x04", {{k_sel, 0x34}}},
        {"", {{k_sel, 0x34}, {k_info, 0x4E}}},
        {"", {}}, // nothing changed
        {"qmi local wms ready 1", {{k_wms, 0x5D}}},
        {"qmi remote wms ready 3", {{k_wms_remote, 0x5D}}},
        {"qmi local calls 1:3:9:1:2 2:6:0:2:3", {{k_voice, 0x2E}}},
        {"qmi remote calls", {{k_voice_remote, 0x2E}}},
    };
    // The steps build on each other: the restriction goes to 1, back to 0 and to 1 again, so the
    // repeated request after that changes nothing. A restriction is part of both the selection and
    // the system info and reaches both registered handles; the mask concerns the selection alone.
    for (const step& st : steps) {
        {
            std::lock_guard<std::mutex> l(s.mu);
            s.inds.clear();
            s.ind_to.clear();
        }
        if (*st.line) {
            con(st.line);
        } else {
            nas_set_system_selection_preference_req_msg_v01 req{};
            req.srv_reg_restriction_valid = 1;
            req.srv_reg_restriction = 1;
            nas_set_system_selection_preference_resp_msg_v01 r{};
            ASSERT_EQ(qmi_client_send_msg_sync(sel, 0x33, &req, sizeof req, &r, sizeof r, 2000), QMI_NO_ERR);
        }
        // A fixed wait rather than a condition, because some steps expect nothing at all.
        std::this_thread::sleep_for(100ms);
        std::lock_guard<std::mutex> l(s.mu);
        std::vector<std::pair<int, unsigned>> got;
        for (size_t k = 0; k < s.inds.size(); ++k)
            got.push_back({static_cast<int>(reinterpret_cast<intptr_t>(s.ind_to[k])), s.inds[k].first});
        // Handles have connections of their own: no order between them.
        std::vector<std::pair<int, unsigned>> want = st.got;
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        // Whole lists are compared, so a report delivered twice fails as well as a missing or
        // misdirected one.
        EXPECT_EQ(got, want) << (*st.line ? st.line : "NAS 0x33 restriction 1");
        // The last of each kind, decoded.
        for (size_t k = 0; k < s.inds.size(); ++k) {
            const auto& [id, b] = s.inds[k];
            // Only the first step's line names gsm, and the values expected here are the ones it
            // set.
            if (id == 0x4E && *st.line && std::string(st.line).find("gsm") != std::string::npos) {
                nas_sys_info_ind_msg_v01 i{};
                ASSERT_EQ(qmi_idl_message_decode(nas, QMI_IDL_INDICATION, 0x4E, b.data(), static_cast<uint32_t>(b.size()),
                                                 &i, sizeof i),
                          QMI_IDL_LIB_NO_ERR);
                EXPECT_EQ(i.gsm_srv_status_info.srv_status, 2u);
                EXPECT_EQ(i.gsm_sys_info.common.srv_domain, 1u);
                EXPECT_EQ(std::string(i.gsm_sys_info.threegpp.network_id.mcc, 3), "460");
            }
            // The request set nothing but the restriction; domain 1 comes from the first step and
            // the LTE status from the third, so the report carries more than what changed.
            if (id == 0x4E && !*st.line) {
                nas_sys_info_ind_msg_v01 i{};
                ASSERT_EQ(qmi_idl_message_decode(nas, QMI_IDL_INDICATION, 0x4E, b.data(), static_cast<uint32_t>(b.size()),
                                                 &i, sizeof i),
                          QMI_IDL_LIB_NO_ERR);
                EXPECT_EQ(i.srv_reg_restriction, 1u);
                EXPECT_EQ(i.gsm_sys_info.common.srv_domain, 1u) << "the service domain stays the console's";
                EXPECT_EQ(i.lte_srv_status_info.srv_status, 1u);
            }
            if (id == 0x5D) {
                wms_service_ready_ind_msg_v01 r{};
                ASSERT_EQ(qmi_idl_message_decode(wms, QMI_IDL_INDICATION, 0x5D, b.data(), static_cast<uint32_t>(b.size()),
                                                 &r, sizeof r),
                          QMI_IDL_LIB_NO_ERR);
                // The local modem was set to 1 and the remote one to 3, so the tag shows which
                // value belongs here.
                EXPECT_EQ(r.ready_status, s.ind_to[k] == tag(k_wms) ? 1u : 3u);
            }
            if (id == 0x2E) {
                static voice_all_call_status_ind_msg_v02 v;
                ASSERT_EQ(qmi_idl_message_decode(voice, QMI_IDL_INDICATION, 0x2E, b.data(),
                                                 static_cast<uint32_t>(b.size()), &v, sizeof v),
                          QMI_IDL_LIB_NO_ERR);
                // `calls` without arguments makes an empty list, which is reported as well, so
                // there are no entries to check.
                if (s.ind_to[k] == tag(k_voice_remote)) {
                    EXPECT_EQ(v.call_info_len, 0u);
                    continue;
                }
                ASSERT_EQ(v.call_info_len, 2u);
                // The fields of 1:3:9:1:2 in order are call id, state, type, direction and mode.
                EXPECT_EQ(v.call_info[0].call_id, 1);
                EXPECT_EQ(v.call_info[0].call_state, 3u);
                EXPECT_EQ(v.call_info[0].call_type, 9u);
                EXPECT_EQ(v.call_info[0].direction, 1u);
                EXPECT_EQ(v.call_info[0].mode, 2u);
                EXPECT_EQ(v.call_info[1].call_state, 6u);
                EXPECT_EQ(v.call_info[1].mode, 3u);
            }
        }
    }
}

} // namespace
