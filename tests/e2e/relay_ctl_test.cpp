// The relay's sockets and control service end to end: raw QMUX frames from
// named clients on both sockets, answers compared byte for byte, the modems'
// side read from the phone's qmi console.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "station/fixture.h"

namespace {

using station::qmux_client;
using bytes = qmux_client::bytes;
using ms = std::chrono::milliseconds;

std::unique_ptr<station::relay> start(const char* baseband, std::vector<std::pair<std::string, std::string>> props = {},
                                      std::vector<std::string> console = {})
{
    props.push_back({"ro.baseband", baseband});
    return station::start_relay({.props = props, .console = std::move(console)});
}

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

// The requests the modems got, from `qmi log`, as "modem service message".
[[maybe_unused]] std::vector<std::string> requests(station::relay& r)
{
    std::vector<std::string> out;
    for (const std::string& l : r.console("qmi log")) {
        // "local 3 1 0x0003 ..." -> "local 3 0x0003"
        size_t a = l.find(' '), b = l.find(' ', a + 1), c = l.find(' ', b + 1), d = l.find(' ', c + 1);
        if (a == std::string::npos || c == std::string::npos)
            continue;
        out.push_back(l.substr(0, b) + l.substr(c, d == std::string::npos ? std::string::npos : d - c));
    }
    return out;
}

// A get-client-id answer, as the relay frames it: QMUX flags 1, CTL response.
std::string client_id_answer(uint8_t txn, uint8_t svc, uint8_t id, bool ok)
{
    bytes b = {1, 0x17, 0, 1, 0, 0, 1, txn, 0x22, 0, 0x0c, 0, 2, 4, 0, static_cast<uint8_t>(ok ? 0 : 1), 0, 0, 0,
               1, 2, 0, svc, id};
    return hexf(b);
}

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
    };
    for (const auto& w : rows) {
        auto r = start(w.baseband);
        ASSERT_NE(r, nullptr) << w.baseband;
        auto c = r->qmux();
        ASSERT_NE(c, nullptr) << w.baseband;
        ASSERT_TRUE(c->ctl(7, 0x22, qmux_client::tlv(1, {w.svc})));
        bytes f = c->read_frame();
        EXPECT_EQ(hexf(f), client_id_answer(7, w.svc, w.ok ? 1 : 0, w.ok)) << w.baseband << " " << int(w.svc);
        if (w.ports) {
            EXPECT_TRUE(has(r->console("qmi"), w.ports)) << w.baseband << " " << int(w.svc);
        }
    }
}

} // namespace
