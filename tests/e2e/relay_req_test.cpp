// Relay requests end to end: service requests from named clients over the
// QMUX socket, answers compared byte for byte, the modems' side read from
// the phone's qmi log.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "station/fixture.h"

namespace {

using station::qmux_client;
using bytes = qmux_client::bytes;
using ms = std::chrono::milliseconds;

std::unique_ptr<station::relay> start(const char* baseband, std::vector<std::string> console = {})
{
    return station::start_relay({.props = {{"ro.baseband", baseband}}, .console = std::move(console)});
}

bytes from_hex(const std::string& hex)
{
    bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return b;
}

std::string hexf(const bytes& b) { return qmux_client::hex(b); }

TEST(RelayRequests, DeviceCapabilitiesInMsmByteForByte)
{
    auto r = start("MSM");
    ASSERT_NE(r, nullptr);
    auto c = r->qmux();
    ASSERT_NE(c, nullptr);
    int id = c->get_client_id(2);
    ASSERT_EQ(id, 1);
    r->console("qmi log clear");
    ASSERT_TRUE(c->req(2, 1, 0x0102, 0x20, {}));
    // QMUX: length 47, flags 0x80, DMS, client 1. Response, txn 0x0102, msg
    // 0x20, 35 bytes: success, then the capabilities (rates 0, radio
    // interfaces GSM and UMTS).
    EXPECT_EQ(hexf(c->read_frame()), "012f0080020102020120002300"
                                     "02040000000000"
                                     "011900" + std::string(32, '0') + "02" "04000000" "05000000");
    EXPECT_EQ(r->modem_requests(), (std::vector<std::string>{"local 2 0x0020"}));
    EXPECT_TRUE(c->read_frame(ms(200)).empty()) << "one answer";
}

TEST(RelayRequests, ErrorRepliesForTheListedIdsOnly)
{
    const std::string zero17(34, '0');
    struct row {
        const char* what;
        const char* baseband;
        uint8_t svc;
        const char* msg;    // the service message, hex
        std::string answer; // the whole answer, hex; "": none
    } rows[] = {
        // Length one more than the TLVs: result 1, error 1, the message's
        // mandatory member zero.
        {"dms length", "MSM", 2, "00050020000100", "012700800201" "0205002000" "1b00" "02040001000100" "011100" + zero17},
        // A TLV that runs past the message cannot be decoded.
        {"nas undecodable", "MSM", 3, "000600330004001105000c", "011300800301" "0206003300" "0700" "02040001000100"},
        {"pbm 0x09 is not listed", "SVLTE1", 12, "00070009000100", ""},
        {"presence has none", "CSFB", 29, "00080002000100", ""},
        // IMS VT answers under its client's service 28.
        {"ims vt", "CSFB", 28, "00090002000100", "011300801c01" "0209000200" "0700" "02040001000100"},
    };
    for (const auto& w : rows) {
        auto r = start(w.baseband);
        ASSERT_NE(r, nullptr) << w.what;
        auto c = r->qmux();
        ASSERT_NE(c, nullptr) << w.what;
        int id = c->get_client_id(w.svc);
        ASSERT_EQ(id, 1) << w.what;
        r->console("qmi log clear");
        ASSERT_TRUE(c->send_frame(0, w.svc, 1, from_hex(w.msg))) << w.what;
        bytes f = c->read_frame(ms(!w.answer.empty() ? 3000 : 300));
        if (!w.answer.empty()) {
            EXPECT_EQ(hexf(f), w.answer) << w.what;
        } else {
            EXPECT_TRUE(f.empty()) << w.what << ": " << hexf(f);
        }
        EXPECT_TRUE(r->modem_requests().empty()) << w.what << ": nothing reaches a modem";
    }
}

// The answer's transaction id, result and error, "txn 5 result 1 error 26".
std::string summary(const bytes& f)
{
    if (f.size() < 20)
        return "no answer";
    char b[80];
    snprintf(b, sizeof b, "svc %u type %u txn %u result %u error %u", f[4], f[6], f[7] | f[8] << 8, f[16] | f[17] << 8,
             f[18] | f[19] << 8);
    return b;
}

size_t index_of(const std::vector<std::string>& v, const std::string& s)
{
    return static_cast<size_t>(std::find(v.begin(), v.end(), s) - v.begin());
}

TEST(RelayRequests, SvlteSplitPutsTheOtherModemIntoLowPower)
{
    auto r = start("SVLTE1");
    ASSERT_NE(r, nullptr);
    auto c = r->qmux();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->get_client_id(3), 1);
    std::this_thread::sleep_for(ms(200)); // the set-up's own requests
    r->console("qmi log clear");
    // LTE only: the local modem to low power, the remote one online first.
    ASSERT_TRUE(c->req(3, 1, 0x33, 0x33, qmux_client::tlv(0x11, {0x10, 0x00})));
    EXPECT_EQ(summary(c->read_frame()), "svc 3 type 2 txn 51 result 0 error 0");
    EXPECT_TRUE(c->read_frame(ms(200)).empty()) << "one answer";
    auto got = r->modem_requests();
    size_t lpm = index_of(got, "local 2 0x002e 01:01000000");
    size_t online = index_of(got, "remote 2 0x002e 01:00000000");
    size_t pref = index_of(got, "remote 3 0x0033 11:1000");
    EXPECT_LT(lpm, got.size());
    EXPECT_LT(online, pref);
    EXPECT_LT(pref, got.size());
    EXPECT_EQ(index_of(got, "local 3 0x0033 11:1000"), got.size()) << "the local modem does not get it";
    EXPECT_NE(r->console("qmi remote state")[0].find("syssel mask 0x10 "), std::string::npos);
    EXPECT_EQ(r->console("qmi local state")[0].rfind("mode 1 ", 0), 0u);
}

TEST(RelayRequests, EachConfigurationRoutesToItsModems)
{
    struct row {
        const char* baseband;
        uint8_t svc;
        uint16_t msg;
        bytes tlvs;
        const char* modems; // the modems that got it, "local", "remote" or "local remote"
        const char* answer;
    } rows[] = {
        {"CSFB", 2, 0x2E, qmux_client::tlv(0x01, {0, 0, 0, 0}), "remote", "result 0 error 0"},
        {"CSFB", 9, 0x20, {}, "remote", "result 0 error 0"},
        {"CSFB", 5, 0x20, {}, "remote", "result 0 error 0"},
        {"MSM", 5, 0x20, {}, "local", "result 0 error 0"},
        {"SVLTE2A", 2, 0x20, {}, "local remote", "result 0 error 0"},
        {"SGLTE", 3, 0x55, {}, "local", "result 0 error 0"},
        // Nowhere to go: answered at once, not supported.
        {"MSM", 17, 0x03, {}, "", "result 1 error 94"},
        // IMS VT through its own client of service 30, where that is open.
        {"CSFB", 28, 0x02, {}, "remote", "result 0 error 0"},
        {"SVLTE2A", 29, 0x07, {}, "remote", "result 0 error 0"},
    };
    for (const auto& w : rows) {
        auto r = start(w.baseband);
        ASSERT_NE(r, nullptr) << w.baseband;
        auto c = r->qmux();
        ASSERT_NE(c, nullptr) << w.baseband;
        ASSERT_EQ(c->get_client_id(w.svc), 1) << w.baseband << " " << int(w.svc);
        std::this_thread::sleep_for(ms(200));
        r->console("qmi log clear");
        ASSERT_TRUE(c->req(w.svc, 1, 7, w.msg, w.tlvs));
        std::string s = summary(c->read_frame());
        EXPECT_NE(s.find(std::string("type 2 txn 7 ") + w.answer), std::string::npos) << w.baseband << ": " << s;
        // The two modems take a request each in their own time: their order
        // in the log is not the point.
        std::vector<std::string> got;
        char id[16];
        int modem_svc = w.svc == 28 ? 30 : w.svc == 29 ? 31 : w.svc;
        snprintf(id, sizeof id, " %d 0x%04x", modem_svc, w.msg);
        for (const auto& l : r->modem_requests())
            if (l.find(id) != std::string::npos)
                got.push_back(l.substr(0, l.find(' ')));
        std::sort(got.begin(), got.end());
        std::string modems;
        for (const auto& m : got)
            modems += (modems.empty() ? "" : " ") + m;
        EXPECT_EQ(modems, w.modems) << w.baseband << " " << int(w.svc) << " 0x" << std::hex << w.msg;
    }
}

TEST(RelayRequests, SgltePowerRequestsWithNothingToDoAreAnswered)
{
    // Both modems in factory test: nothing goes out, the client hears "no effect".
    auto r = start("SGLTE", {"qmi local mode 2", "qmi remote mode 2"});
    ASSERT_NE(r, nullptr);
    auto c = r->qmux();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->get_client_id(2), 1);
    std::this_thread::sleep_for(ms(200));
    r->console("qmi log clear");
    ASSERT_TRUE(c->req(2, 1, 4, 0x2E, qmux_client::tlv(0x01, {0, 0, 0, 0})));
    EXPECT_EQ(summary(c->read_frame()), "svc 2 type 2 txn 4 result 1 error 26");
    EXPECT_TRUE(r->modem_requests().empty());
}

TEST(RelayRequests, AnotherConnectionsClientIdGetsTheErrorReply)
{
    auto r = start("MSM");
    ASSERT_NE(r, nullptr);
    auto a = r->qmux();
    auto b = r->qmux();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->get_client_id(2), 1);
    r->console("qmi log clear");
    ASSERT_TRUE(b->req(2, 1, 9, 0x20, {}));
    EXPECT_EQ(summary(b->read_frame()), "svc 2 type 2 txn 9 result 1 error 1");
    EXPECT_TRUE(a->read_frame(ms(200)).empty()) << "the owner hears nothing";
    EXPECT_TRUE(r->modem_requests().empty());
    // The owner's own request goes on.
    ASSERT_TRUE(a->req(2, 1, 10, 0x20, {}));
    EXPECT_EQ(summary(a->read_frame()), "svc 2 type 2 txn 10 result 0 error 0");
}

} // namespace
