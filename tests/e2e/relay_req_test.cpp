// Relay requests end to end: service requests from named clients over the
// QMUX socket, answers compared byte for byte, the modems' side read from
// the phone's qmi log.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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

// The requests the modems got, from `qmi log`, as "modem service message
// TLVs" (the client id left out).
std::vector<std::string> requests(station::relay& r)
{
    std::vector<std::string> out;
    for (const std::string& l : r.console("qmi log")) {
        size_t a = l.find(' '), b = l.find(' ', a + 1), c = l.find(' ', b + 1);
        if (c == std::string::npos)
            continue;
        out.push_back(l.substr(0, b) + l.substr(c));
    }
    return out;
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
    EXPECT_EQ(requests(*r), (std::vector<std::string>{"local 2 0x0020"}));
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
        EXPECT_TRUE(requests(*r).empty()) << w.what << ": nothing reaches a modem";
    }
}

} // namespace
