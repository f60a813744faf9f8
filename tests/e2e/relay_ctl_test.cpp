// The relay's sockets and control service end to end: raw QMUX frames from
// named clients on both sockets, answers compared byte for byte, the modems'
// side read from the phone's qmi console.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "station/fixture.h"

namespace {

using station::qmux_client;
using bytes = qmux_client::bytes;
using ms = std::chrono::milliseconds;

// Starts a relay, sends it control and service frames over its two sockets, and checks both ends:
// the answer frames by byte or offset, and the modems' view through the "qmi" console commands.
// start() adds the baseband property, which picks the modem configuration, and passes on console
// lines that put the modems into a given state. has() and count() search console output, while
// frame_of() and client_id_answer() build frames. Effects on the modems can trail the client's
// answer, so several tests poll the console with a time limit before they compare.
std::unique_ptr<station::relay> start(const char* baseband, std::vector<std::pair<std::string, std::string>> props = {},
                                      std::vector<std::string> console = {})
{
    props.push_back({"ro.baseband", baseband});
    return station::start_relay({.props = props, .console = std::move(console)});
}

// Matches anywhere in a line, so a pattern ends in a space where a longer number could match:
// "client local 5 " must not find service 50.
bool has(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

[[maybe_unused]] size_t count(const std::vector<std::string>& lines, const std::string& text)
{
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

std::string hexf(const bytes& b) { return qmux_client::hex(b); }

// A get-client-id answer, as the relay frames it: QMUX flags 1, CTL response.
std::string client_id_answer(uint8_t txn, uint8_t svc, uint8_t id, bool ok)
{
    // The length 0x17 leaves out the first byte: 24 bytes in all, with 6 of QMUX header, 6 of CTL
    // header and 12 (0x0c) of TLVs. The result TLV takes 7, which puts the result itself at offset
    // 15, and the TLV with service and id takes 5. A failure still carries that last TLV, with id
    // 0.
    bytes b = {1, 0x17, 0, 1, 0, 0, 1, txn, 0x22, 0, 0x0c, 0, 2, 4, 0, static_cast<uint8_t>(ok ? 0 : 1), 0, 0, 0,
               1, 2, 0, svc, id};
    return hexf(b);
}

// Each row starts a fresh relay, so the first id given is 1. The answer names the service the
// client asked for even where the modem opens another: in SVLTE2A a request for 28 is opened as 30
// on the remote modem, yet 28 comes back.
TEST(RelayCtl, GetClientIdPerServiceInEachConfiguration)
{
    struct row {
        const char* baseband;
        uint8_t svc;
        bool ok;
        const char* ports; // what `qmi` shows opened for it
    } rows[] = {
        {"MSM", 2, true, "client local 2 1 rmnet0"},
        {"MSM", 4, false, nullptr},
        {"CSFB", 3, true, "client remote 3 1 rmnet_sdio0"},
        {"APQ", 3, false, nullptr},
        {"SVLTE1", 12, true, "client remote 12 1 rmnet_sdio0"},
        {"SGLTE", 9, true, "client local 9 1 rmnet0"},
        {"SGLTE2", 9, true, "client remote 9 1 rmnet_smux0"},
        {"SVLTE2A", 28, true, "client remote 30 1 rmnet_sdio0"},
        {"SVLTE2A", 9, true, "client local 9 1 rmnet0"},
        // With VoIP, Voice opens on the remote modem too.
        {"SVLTE2A voip", 9, true, "client remote 9 1 rmnet_sdio0"},
    };
    for (const auto& w : rows) {
        std::string bb = w.baseband;
        // The suffix only steers the test: "SVLTE2A voip" is cut by 5 characters to SVLTE2A and
        // sets the VoIP property to 1.
        bool voip = bb.size() > 5 && bb.substr(bb.size() - 5) == " voip";
        auto r = start(bb.substr(0, voip ? bb.size() - 5 : bb.size()).c_str(),
                       {{"persist.radio.voip_enabled", voip ? "1" : "0"}});
        ASSERT_NE(r, nullptr) << w.baseband;
        auto c = r->qmux();
        ASSERT_NE(c, nullptr) << w.baseband;
        ASSERT_TRUE(c->ctl(7, 0x22, qmux_client::tlv(1, {w.svc})));
        bytes f = c->read_frame();
        EXPECT_EQ(hexf(f), client_id_answer(7, w.svc, w.ok ? 1 : 0, w.ok)) << w.baseband << " " << int(w.svc);
        if (w.ports) {
            EXPECT_TRUE(has(r->console("qmi"), w.ports)) << w.baseband << " " << int(w.svc);
        }
        // bb still has its suffix here, so this picks the row without VoIP.
        if (bb == "SVLTE2A" && w.svc == 9) {
            EXPECT_FALSE(has(r->console("qmi"), "client remote 9 ")) << "no VoIP: Voice stays local";
        }
    }
}

} // namespace

namespace {

bytes frame_of(const char* hex)
{
    // Reads two digits at a time and drops an odd last one. Adjacent literals join at compile
    // time, so callers can split a frame into headers and TLVs for reading.
    bytes b;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return b;
}

// Release, version info, data format, power save and an unhandled id, as the
// relay answers them, and what reached the modems' QMUX layer.
TEST(RelayCtl, ControlRequestsByteForByte)
{
    // The two modems report different services, so the version answer shows which one was asked;
    // 1.35 comes back as 0100 2300, since 35 is 0x23 and numbers are little-endian.
    auto r = start("MSM", {}, {"qmi local qmux versions 2:1.35", "qmi remote qmux versions 3:1.105"});
    ASSERT_NE(r, nullptr);
    auto c = r->qmux();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->get_client_id(2), 1);
    struct row {
        uint8_t txn;
        uint16_t msg;
        bytes tlvs;
        const char* answer;
    } rows[] = {
        // Release of the id just given, then of one nobody holds.
        {2, 0x23, qmux_client::tlv(1, {2, 1}), "011700010000" "010223000c00" "02040000000000" "0102000201"},
        {3, 0x23, qmux_client::tlv(1, {2, 9}), "011700010000" "010323000c00" "02040001000000" "0102000209"},
        // Version info from the local modem's QMUX layer.
        {4, 0x21, {}, "011b00010000" "010421001000" "02040000000000" "01060001020100" "2300"},
        // Data format without a link protocol: success, nothing sent.
        {5, 0x26, qmux_client::tlv(1, {7}), "011700010000" "010526000c00" "02040000000000" "1002000700"},
        {6, 0x2A, qmux_client::tlv(1, {3, 0, 0, 0}), "011200010000" "01062a000700" "02040000000000"},
        {7, 0x24, {}, "011200010000" "010724000700" "02040001000000"},
    };
    for (const auto& w : rows) {
        ASSERT_TRUE(c->ctl(w.txn, w.msg, w.tlvs));
        EXPECT_EQ(hexf(c->read_frame()), hexf(frame_of(w.answer))) << "0x" << std::hex << w.msg;
    }
    // Format 7 came without a link protocol TLV, so the modem still has its starting values.
    EXPECT_EQ(r->console("qmi local qmux")[0], "data format 0 link protocol 0");
    // rfind(text, 0) == 0 tests for a prefix; what follows the state in the line is left open.
    EXPECT_EQ(r->console("qmi local qmux")[1].rfind("power-save state 3 ", 0), 0u);
    EXPECT_EQ(r->console("qmi remote qmux")[1].rfind("power-save state 0 ", 0), 0u);
}

// Which modem gets a setting and which one answers for versions are separate choices: SGLTE sends
// the settings to the remote modem but takes versions from the local one, and APQ reports success
// with neither modem touched.
TEST(RelayCtl, SettingsReachTheConnectionsOfTheConfiguration)
{
    struct row {
        const char* baseband;
        bool local, remote; // the modems that get the settings
        const char* version_from; // "2" local, "3" remote
    } rows[] = {
        {"MSM", true, false, "2"},    {"SVLTE1", true, true, "2"}, {"CSFB", false, true, "3"},
        {"SVLTE2A", true, true, "2"}, {"APQ", false, false, "2"},  {"SGLTE", false, true, "2"},
        {"SGLTE2", false, true, "2"},
    };
    for (const auto& w : rows) {
        auto r = start(w.baseband, {}, {"qmi local qmux versions 2:1.35", "qmi remote qmux versions 3:1.105"});
        ASSERT_NE(r, nullptr);
        auto c = r->qmux();
        ASSERT_NE(c, nullptr);
        // A data format alone is not passed on to a modem, so the request also carries TLV 0x10
        // with link protocol 1.
        bytes df = qmux_client::tlv(1, {9});
        bytes lp = qmux_client::tlv(0x10, {1, 0});
        df.insert(df.end(), lp.begin(), lp.end());
        ASSERT_TRUE(c->ctl(1, 0x26, df));
        bytes f = c->read_frame();
        // 12 bytes of headers, 7 of result TLV and 5 of format TLV, the last starting at offset
        // 19.
        ASSERT_EQ(f.size(), 24u) << w.baseband;
        EXPECT_EQ(f[15], 0) << w.baseband << ": success";
        EXPECT_EQ(hexf(bytes(f.begin() + 19, f.end())), "1002000900") << w.baseband;
        ASSERT_TRUE(c->ctl(2, 0x2A, qmux_client::tlv(1, {5, 0, 0, 0})));
        EXPECT_EQ(c->read_frame().size(), 19u);
        ASSERT_TRUE(c->ctl(3, 0x21, {}));
        f = c->read_frame();
        // After the first 19 bytes comes a version TLV of 9: type, two length bytes, a count at 22
        // and the first service id at 23. The seeded versions make that id 2 for local and 3 for
        // remote.
        ASSERT_EQ(f.size(), 28u) << w.baseband;
        EXPECT_EQ(f[23], std::stoi(w.version_from)) << w.baseband;
        for (int m = 0; m < 2; ++m) {
            bool want = m == 0 ? w.local : w.remote;
            auto q = r->console(m == 0 ? "qmi local qmux" : "qmi remote qmux");
            ASSERT_GE(q.size(), 2u);
            // The modem left out must still show its starting values, so a setting sent to one
            // modem too many fails here.
            EXPECT_EQ(q[0], want ? "data format 9 link protocol 1" : "data format 0 link protocol 0")
                << w.baseband << " modem " << m;
            EXPECT_EQ(q[1].rfind(want ? "power-save state 5 " : "power-save state 0 ", 0), 0u)
                << w.baseband << " modem " << m;
        }
    }
}

// The requests one modem got, in order, as "service 0xMSG".
std::vector<std::string> modem_requests(station::relay& r, const std::string& modem)
{
    std::vector<std::string> out;
    for (const std::string& l : r.console("qmi log")) {
        if (l.rfind(modem + " ", 0) != 0)
            continue;
        // "local 3 1 0x0003 ..." -> "3 0x0003"
        size_t a = l.find(' '), b = l.find(' ', a + 1), c = l.find(' ', b + 1), d = l.find(' ', c + 1);
        // For "local 3 1 0x0003 ..." the blanks are at 5, 7, 9 and 16, giving "3" and "0x0003";
        // the client number between them is dropped. Without a fourth blank the message runs to
        // the end of the line.
        out.push_back(l.substr(a + 1, b - a - 1) + " " + l.substr(c + 1, d == std::string::npos ? d : d - c - 1));
    }
    return out;
}

// The fixed part of a set-up for one modem, NAS (3) before DMS (2). The low power request 0x002e
// and NAS 0x0033 are left out because they depend on the modem's state.
const std::vector<std::string> k_setup = {"3 0x0003", "3 0x0034", "2 0x0001", "2 0x0020", "2 0x002d"};

TEST(RelayCtl, InternalSetUpInTheDualModemConfigurations)
{
    struct row {
        const char* baseband;
        const char* svlte_cfg; // "" outside SVLTE
        const char* nas_reg;   // NAS 0x03 as the modem logs it
    } rows[] = {
        {"SVLTE1", "9", "10:01 12:00"},
        {"SVLTE2A", "9", "10:01 12:00"},
        {"SGLTE", "", "10:01 12:00 16:01"},
        {"SGLTE2", "", "10:01 12:00 16:01"},
    };
    for (const auto& w : rows) {
        auto r = start(w.baseband);
        ASSERT_NE(r, nullptr);
        auto c = r->qmux();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->get_client_id(3), 1) << w.baseband;
        ASSERT_TRUE(r->wait_diag("ZIV: init success")) << w.baseband;
        for (const char* m : {"local", "remote"}) {
            // Both modems are brought to low power, and say so.
            std::vector<std::string> want = k_setup;
            want.push_back("2 0x002e");
            // The log can trail the init message, so wait up to 100 * 10 ms for the expected
            // number of requests; the full comparison below then also catches extra or reordered
            // ones.
            for (int i = 0; i < 100 && modem_requests(*r, m).size() < want.size(); ++i)
                std::this_thread::sleep_for(ms(10));
            EXPECT_EQ(modem_requests(*r, m), want) << w.baseband << " " << m;
            EXPECT_EQ(r->console(std::string("qmi ") + m + " state")[0].rfind("mode 1 ", 0), 0u) << w.baseband;
        }
        EXPECT_TRUE(has(r->console("qmi log"), std::string("local 3 1 0x0003 ") + w.nas_reg)) << w.baseband;
        // No NAS 0x33: both modems already match the preference.
        EXPECT_EQ(r->prop("persist.radio.svlte_cfg"), w.svlte_cfg) << w.baseband;
        // The client's own handle opened beside the two ZIV clients.
        auto q = r->console("qmi");
        // Handle 2, because the set-up's own NAS client took 1 on that modem.
        EXPECT_TRUE(has(q, "client local 3 2 ")) << w.baseband;
        EXPECT_EQ(count(q, "client "), 6u) << w.baseband << ": DMS and NAS on both modems, and the client's NAS on both";
        EXPECT_EQ(r->stop_relay(), 0) << "a clean end: " << r->relay_stderr().substr(0, 2000);
    }
}

// Configuration 10 with local mask 0x0d leaves only the remote modem to change. Its request
// carries TLV 0x11 with 1200, little-endian for 0x0012, the mask its state then shows.
TEST(RelayCtl, SvlteMismatchSendsNas33OnlyToTheModemThatDiffers)
{
    auto r = start("SVLTE2A", {{"persist.radio.svlte_cfg", "10"}}, {"qmi local syssel mask 0x0d"});
    ASSERT_NE(r, nullptr);
    auto c = r->qmux();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->get_client_id(2), 1);
    ASSERT_TRUE(r->wait_diag("ZIV: init success"));
    for (int i = 0; i < 100 && !has(r->console("qmi log"), "remote 3 1 0x0033"); ++i)
        std::this_thread::sleep_for(ms(10));
    EXPECT_TRUE(has(r->console("qmi log"), "remote 3 1 0x0033 11:1200"));
    EXPECT_FALSE(has(r->console("qmi log"), "local 3 1 0x0033"));
    EXPECT_EQ(r->console("qmi remote state")[0], "mode 1 caps 8 bands 0x0 syssel mask 0x12 domain 0 restriction 0");
    // The stored choice stays as it was; a set-up that starts without one leaves 9 here.
    EXPECT_EQ(r->prop("persist.radio.svlte_cfg"), "10");
}

// A modem already in mode 1 is skipped while the other still gets the request. One modem in mode
// 2, on either side, keeps the request from both.
TEST(RelayCtl, LowPowerGoesOnlyWhereNeededAndNeverBesideFactoryTest)
{
    struct row {
        const char* line;
        bool local, remote; // DMS 0x2E sent
    } rows[] = {
        {"qmi remote mode 1", true, false},
        {"qmi local mode 2", false, false},
        {"qmi remote mode 2", false, false},
    };
    for (const auto& w : rows) {
        auto r = start("SGLTE", {}, {w.line});
        ASSERT_NE(r, nullptr);
        auto c = r->qmux();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->get_client_id(2), 1) << w.line;
        ASSERT_TRUE(r->wait_diag("ZIV: init success"));
        // What was sent arrives in the modems' time; what was not, never.
        for (int i = 0; i < 200 && (w.local || w.remote) && !has(r->console("qmi log"), "0x002e"); ++i)
            std::this_thread::sleep_for(ms(10));
        // Gives an unwanted request time to show up; in the rows that expect none, this is the
        // only wait after the init message.
        std::this_thread::sleep_for(ms(100));
        EXPECT_EQ(has(r->console("qmi log"), "local 2 1 0x002e 01:01000000"), w.local) << w.line;
        EXPECT_EQ(has(r->console("qmi log"), "remote 2 1 0x002e 01:01000000"), w.remote) << w.line;
    }
}

TEST(RelayCtl, AFailedSetUpReleasesTheZivClientsAndTheNextRequestTriesAgain)
{
    // The remote modem stays silent to DMS message 0x20, the fourth request of a set-up, so the
    // failure comes when clients are already open and have to be released.
    auto r = start("SVLTE1", {}, {"fault qmi-remote silent 2 0x20"});
    ASSERT_NE(r, nullptr);
    auto c = r->qmux();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->get_client_id(2), -1);
    EXPECT_TRUE(r->wait_diag("ZIV: init fail"));
    // The modems take the releases in their own time.
    for (int i = 0; i < 200 && count(r->console("qmi"), "client ") != 0; ++i)
        std::this_thread::sleep_for(ms(10));
    EXPECT_EQ(count(r->console("qmi"), "client "), 0u) << "the ZIV clients went";
    r->console("fault qmi-remote none");
    // The retry has its own transaction, 2; the failed try used up no client id, so this one is
    // still 1.
    EXPECT_EQ(c->get_client_id(2, 2), 1);
    EXPECT_TRUE(r->wait_diag("ZIV: init success"));
    // The number after the service is the modem's client handle. The second set-up has a new one,
    // so this text appears once although the local modem was set up twice.
    EXPECT_EQ(count(r->console("qmi log"), "local 3 1 0x0003"), 1u);
    EXPECT_EQ(count(r->console("qmi log"), "0x0003"), 2u * 2u) << "each modem set up twice";
}

TEST(RelayCtl, NoSetUpWhereThereIsOneModemOrNone)
{
    for (const char* bb : {"MSM", "CSFB"}) {
        auto r = start(bb);
        ASSERT_NE(r, nullptr);
        auto c = r->qmux();
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->get_client_id(2), 1) << bb;
        // The id was granted first, so an empty log means that granting it set off no request to a
        // modem.
        EXPECT_TRUE(r->console("qmi log").empty()) << bb;
        EXPECT_EQ(count(r->console("qmi"), "client "), 1u) << bb;
    }
}

TEST(RelayCtl, ARestartDropsEveryRecordAndTheNextClientSetsUpAgain)
{
    auto r = start("SVLTE1");
    ASSERT_NE(r, nullptr);
    auto c = r->qmux();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->get_client_id(2), 1);
    ASSERT_TRUE(r->wait_diag("ZIV: init success"));
    for (int round = 1; round <= 2; ++round) {
        // Clears the earlier messages, or the waits below would be met at once by those of the
        // set-up before.
        r->console("diag clear");
        r->console("qmi restart local");
        // The release below has to arrive after the relay has dropped its records; in the first
        // round it would otherwise still find id 1.
        ASSERT_TRUE(r->wait_diag("Modem restarted !!!")) << round;
        // The old id is gone with its record.
        ASSERT_TRUE(c->ctl(static_cast<uint8_t>(10 + round), 0x23, qmux_client::tlv(1, {2, 1})));
        bytes f = c->read_frame();
        ASSERT_EQ(f.size(), 24u);
        EXPECT_EQ(f[15], 1) << round << ": failure";
        // The id counter runs on over a restart: 2 in the first round, 3 in the second.
        EXPECT_EQ(c->get_client_id(2, static_cast<uint8_t>(20 + round)), 1 + round);
        EXPECT_TRUE(r->wait_diag("ZIV: init success")) << round;
        auto local = modem_requests(*r, "local");
        // The modem log spans the whole test, so it holds the first set-up plus one per round.
        EXPECT_EQ(std::count(local.begin(), local.end(), "3 0x0003"), 1 + round) << round;
    }
    EXPECT_EQ(r->stop_relay(), 0) << "a clean end: " << r->relay_stderr().substr(0, 2000);
}

} // namespace

namespace {

// Frames act when whole: a client that sends half a frame holds up nobody,
// and gets its answer once the rest arrives.
TEST(RelaySockets, APartialFrameHoldsUpNobody)
{
    auto r = start("MSM");
    ASSERT_NE(r, nullptr);
    for (bool tether : {false, true}) {
        auto slow = r->qmux(tether), quick = r->qmux(tether);
        ASSERT_NE(slow, nullptr);
        ASSERT_NE(quick, nullptr);
        bytes f = frame_of("010f00000000" "00012200040001010002");
        // Four bytes end inside the 6-byte QMUX header, so the relay does not even have a whole
        // header yet. The full frame is 16 bytes, a request for a DMS id with transaction 1.
        ASSERT_TRUE(slow->send(bytes(f.begin(), f.begin() + 4)));
        EXPECT_GT(quick->get_client_id(2, 5), 0) << tether;
        EXPECT_TRUE(slow->read_frame(ms(100)).empty());
        ASSERT_TRUE(slow->send(bytes(f.begin() + 4, f.end())));
        bytes a = slow->read_frame();
        ASSERT_EQ(a.size(), 24u) << tether;
        EXPECT_EQ(a[7], 1) << "its own transaction";
        EXPECT_EQ(a[15], 0) << "success";
    }
}

// A stream that cannot be QMUX closes its connection and no other.
TEST(RelaySockets, MalformedStreamsCloseOnlyTheirConnection)
{
    auto r = start("MSM");
    ASSERT_NE(r, nullptr);
    // The length counts itself and the three header bytes after it, five in all: 5 leaves no
    // payload, 4 is shorter than the header, and 0x1406 is 5126, a payload of 5121.
    struct row {
        const char* what;
        bytes raw;
    } rows[] = {
        {"interface byte 2", frame_of("020f0000000000012200040001010002")},
        {"length 5", frame_of("010500000000")},
        {"length 4", frame_of("010400000000")},
        {"payload of 5121", frame_of("010614000000")},
    };
    // One bystander on the tether socket lives through the whole table; its next id shows that a
    // close hit the bad stream alone.
    auto other = r->qmux(true);
    ASSERT_NE(other, nullptr);
    for (const auto& w : rows)
        for (bool tether : {false, true}) {
            auto c = r->qmux(tether);
            ASSERT_NE(c, nullptr);
            ASSERT_TRUE(c->send(w.raw));
            EXPECT_TRUE(c->closed_within(ms(2000))) << w.what << " tether " << tether;
            EXPECT_GT(other->get_client_id(2, 9), 0) << w.what;
        }
    EXPECT_EQ(r->stop_relay(), 0) << "a clean end: " << r->relay_stderr().substr(0, 2000);
}

// Records belong to their connection: a close releases them on both
// sockets, and another connection can release none of them.
TEST(RelaySockets, RecordsBelongToTheirConnection)
{
    auto r = start("MSM");
    ASSERT_NE(r, nullptr);
    for (bool tether : {false, true}) {
        // The two clients sit on opposite sockets, so the relay has to tell owners apart across
        // sockets too.
        auto owner = r->qmux(tether), other = r->qmux(!tether);
        ASSERT_NE(owner, nullptr);
        ASSERT_NE(other, nullptr);
        int id = owner->get_client_id(5);
        ASSERT_GT(id, 0);
        ASSERT_TRUE(other->ctl(2, 0x23, qmux_client::tlv(1, {5, static_cast<uint8_t>(id)})));
        bytes f = other->read_frame();
        ASSERT_EQ(f.size(), 24u);
        EXPECT_EQ(f[15], 1) << "not its client";
        EXPECT_TRUE(has(r->console("qmi"), "client local 5 "));
        owner.reset();
        bool gone = false;
        for (int i = 0; i < 200 && !gone; ++i) {
            gone = !has(r->console("qmi"), "client local 5 ");
            if (!gone)
                std::this_thread::sleep_for(ms(10));
        }
        EXPECT_TRUE(gone) << "closing the connection released its client, tether " << tether;
    }
    EXPECT_EQ(r->stop_relay(), 0) << "a clean end: " << r->relay_stderr().substr(0, 2000);
}

// Ids skip what a service still holds; the counter wraps from 254 to 1.
TEST(RelaySockets, ClientIdsWrapAndSkipHeldIds)
{
    auto r = start("MSM");
    ASSERT_NE(r, nullptr);
    auto c = r->qmux();
    ASSERT_NE(c, nullptr);
    // Takes the first id and keeps it, so the loop below starts at 2: the services share one
    // counter.
    ASSERT_EQ(c->get_client_id(2), 1); // DMS keeps id 1
    for (int i = 2; i <= 254; ++i) {
        int id = c->get_client_id(17, static_cast<uint8_t>(i));
        ASSERT_EQ(id, i);
        // Each id is released before the next is asked for, so service 17 holds none when the
        // counter wraps. Reading the answer keeps the next get_client_id from meeting this frame.
        ASSERT_TRUE(c->ctl(static_cast<uint8_t>(i), 0x23, qmux_client::tlv(1, {17, static_cast<uint8_t>(id)})));
        ASSERT_EQ(c->read_frame().size(), 24u);
    }
    EXPECT_EQ(c->get_client_id(17), 1) << "1 is free in SAR";
    EXPECT_EQ(c->get_client_id(2), 2) << "1 is held in DMS";
}

// Peers: named sockets only; the relay removes a peer's file only in its own
// socket directory.
TEST(RelaySockets, PeersMustBeNamedAndOnlyTheirFilesInTheSocketDirectoryGo)
{
    auto r = start("MSM");
    ASSERT_NE(r, nullptr);
    struct stat st;
    auto in_dir = r->qmux();
    ASSERT_NE(in_dir, nullptr);
    // An answer proves that the relay has accepted this peer, so the check of its file below does
    // not come too early.
    EXPECT_GT(in_dir->get_client_id(2), 0);
    EXPECT_NE(::stat((r->root() + in_dir->name()).c_str(), &st), 0) << "unlinked";
    ::mkdir((r->root() + "/data").c_str(), 0755);
    auto elsewhere = r->qmux(false, "/data/qmux_peer");
    ASSERT_NE(elsewhere, nullptr);
    EXPECT_GT(elsewhere->get_client_id(2, 2), 0);
    EXPECT_EQ(::stat((r->root() + "/data/qmux_peer").c_str(), &st), 0) << "left alone";
    // The directory and socket modes the platform's clients rely on.
    ASSERT_EQ(::stat((r->root() + "/dev/socket/qmux_radio").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0770u);
    ASSERT_EQ(::stat((r->root() + "/dev/socket/qmux_radio/proxy_qmux_connect_socket").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    // An unnamed peer is refused.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = r->root() + "/dev/socket/qmux_radio/proxy_tether_connect_socket";
    memcpy(a.sun_path, path.c_str(), path.size());
    // With no bind() before it the peer has no name. The connect itself still succeeds, since the
    // kernel queues it; the refusal shows as a close.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    auto anon = std::unique_ptr<station::conn>(station::conn::adopt(fd));
    EXPECT_TRUE(anon->closed_within(ms(2000)));
}

} // namespace

namespace {

// Peers by their credentials: root, system, radio or group radio. The
// socket files are opened up here so that other uids can reach them at all.
TEST(RelaySockets, OnlyRadioSystemAndRootPeersAreServed)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to connect under other uids";
    auto r = start("MSM");
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->qmux(), nullptr); // the listeners are up
    for (const char* p : {"", "/dev", "/dev/socket"})
        ::chmod((r->root() + p).c_str(), 0755);
    ::chmod((r->root() + "/dev/socket/qmux_radio").c_str(), 0777);
    ::chmod((r->root() + "/dev/socket/qmux_radio/proxy_qmux_connect_socket").c_str(), 0666);
    // 1001 is radio and 1000 system. The third row passes by its group alone, as uid 2000 has no
    // right of its own, which the fourth row shows.
    struct row {
        uid_t uid;
        gid_t gid;
        bool served;
    } rows[] = {{1001, 1001, true}, {1000, 1000, true}, {2000, 1001, true}, {2000, 2000, false}, {9999, 3003, false}};
    for (const auto& w : rows) {
        std::string root = r->root();
        pid_t pid = fork();
        if (pid == 0) {
            // Groups go first: once setuid has given up root, the process may no longer change
            // them. Clearing the supplementary groups keeps root's own from counting.
            if (setgroups(0, nullptr) != 0 || setgid(w.gid) != 0 || setuid(w.uid) != 0)
                _exit(3);
            auto c = qmux_client::connect(root, false, "", nullptr, ms(2000));
            if (!c)
                _exit(4);
            int id = c->get_client_id(2);
            // 0 is served, 1 closed without an id and 2 neither, while 3 and 4 mean the child
            // could not get as far as asking. _exit skips destructors and exit handlers, so the
            // child does not tear down the parent's relay or flush its output a second time.
            _exit(id > 0 ? 0 : c->closed_within(ms(1000)) ? 1 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), w.served ? 0 : 1) << "uid " << w.uid << " gid " << w.gid;
    }
}

} // namespace

namespace {

// The person's client: lines in, frames out and back, decoded.
TEST(RelayQmuxTool, SendsLinesAndPrintsWhatComesBack)
{
    auto r = start("MSM");
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->qmux(), nullptr); // the listener is up
    for (bool tether : {false, true}) {
        SCOPED_TRACE(tether ? "tether" : "qmux");
        // The shell's printf turns \n into line ends: a request by number, a raw frame with the
        // unhandled id 0x24, and junk. stderr is thrown away, so the text found below comes from
        // stdout.
        std::string cmd = "printf 'ctl 0x22 01:02\\n010b00000000000724000000\\nctl 0x22 zz\\n' | " +
                          station::program_path("fyx_qmux") + " --root " + r->root() + (tether ? " --tether" : "") +
                          " 2>/dev/null";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char b[512];
        while (fgets(b, sizeof b, p))
            out += b;
        EXPECT_EQ(pclose(p), 0) << out;
        EXPECT_NE(out.find("> 010f0000000000012200040001010002\n"), std::string::npos) << out;
        // Each run's client gets the next DMS id.
        std::string id = tether ? "02" : "01";
        // The answer is printed twice: the frame in hex, then its decoded form with each TLV as
        // type:value.
        EXPECT_NE(out.find("< 011700010000010122000c000204000000000001020002" + id +
                           "\n  CTL response txn 1 msg 0x22 flags 0x01 client 0: 02:00000000 01:02" + id + "\n"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("< 01120001000001072400070002040001000000\n"), std::string::npos) << out;
        EXPECT_NE(out.find("error: "), std::string::npos) << "junk is an error: " << out;
    }
}

} // namespace

namespace {

// Service frames: the framing checks, then decoding and the answer. Only
// a well-formed request and a listed length mismatch are answered, and
// none closes the connection.
TEST(RelaySockets, ServiceFramesPassTheirChecksInOrder)
{
    auto r = start("MSM");
    ASSERT_NE(r, nullptr);
    auto c = r->qmux();
    ASSERT_NE(c, nullptr);
    uint8_t id = static_cast<uint8_t>(c->get_client_id(2));
    // In the second row the message states 2 bytes of TLVs and has one. Its header still parses,
    // so there is a transaction to answer with a failure; rows with answer_txn -1 get silence.
    struct row {
        const char* what;
        uint8_t svc;
        bytes msg;      // the service message after the QMUX header
        int answer_txn; // the service answer's transaction id, or -1
        int result;     // its result
    } rows[] = {
        {"a request", 2, frame_of("00010020000000"), 1, 0},
        {"length one more than the TLVs", 2, frame_of("0002002000020000"), 2, 1},
        {"a response", 2, frame_of("02030020000000"), -1, 0},
        {"a bad type", 2, frame_of("01040020000000"), -1, 0},
        {"no message header", 2, frame_of("000500"), -1, 0},
        {"two bytes", 2, frame_of("0006"), -1, 0},
        {"QOS is not relayed", 4, frame_of("00070001000000"), -1, 0},
        {"service 60", 60, frame_of("0008000100010000"), -1, 0},
        {"service 60, well formed", 60, frame_of("00090001000000"), -1, 0},
    };
    for (const auto& w : rows) {
        ASSERT_TRUE(c->send_frame(0, w.svc, id, w.msg)) << w.what;
        if (w.answer_txn >= 0) {
            bytes f = c->read_frame();
            ASSERT_GE(f.size(), 20u) << w.what;
            // Answers to a service frame carry flags 0x80, where CTL answers carry 1.
            EXPECT_EQ(f[3], 0x80) << w.what;
            EXPECT_EQ(f[4], w.svc) << w.what;
            EXPECT_EQ(f[6], 2) << w.what << ": a response";
            // A service message has a two-byte little-endian transaction id, CTL one byte, so the
            // result moves from offset 15 to 16.
            EXPECT_EQ(f[7] | f[8] << 8, w.answer_txn) << w.what;
            EXPECT_EQ(f[16], w.result) << w.what;
        }
        // A CTL request behind it: its answer, next, says the frame was taken.
        ASSERT_GT(c->get_client_id(17, 3), 0) << w.what;
    }
    EXPECT_FALSE(c->closed_within(ms(100)));
}

} // namespace
