// Settings, the PLMN list and the restart handler against the phone's
// properties and journals.
#include <unistd.h>

#include <cstring>

#include "emu/test/emu_fixture.h"
#include "modrelay/modrelay.h"
#include "modrelay/modrelay_calls.h"
#include "modrelay/modrelay_client.h"
#include "modrelay/modrelay_txn.h"

namespace {

// Collects the log lines that each test causes, so tests can check the text the code wrote. The
// hook lambda captures nothing and reaches the running fixture through the static `self`, so SetUp
// sets `self` before it installs the hook. TearDown removes the hook before the base class shuts
// the phone down, so a line logged during that step does not reach the fixture.
struct Settings : EmuPhone {
    std::vector<std::string> lines;
    static Settings* self;
    void SetUp() override
    {
        EmuPhone::SetUp();
        self = this;
        modrelay_log_hook = [](int, const char* l) { self->lines.push_back(l); };
    }
    void TearDown() override
    {
        modrelay_log_hook = nullptr;
        EmuPhone::TearDown();
    }
    static void set(const char* k, const char* v) { os_property_set(k, v); }
    bool logged(const std::string& text) const
    {
        for (const auto& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
};
Settings* Settings::self = nullptr;

TEST_F(Settings, TestModeOnlyForTheText1)
{
    // "01" and "0x1" would both be 1 if read as numbers, and "1 " and "1x" begin with the right
    // character. All four must give 0, so the value has to be compared as a whole string, neither
    // parsed nor matched by prefix.
    struct {
        const char* value;
        int on;
    } rows[] = {{"1", 1}, {"01", 0}, {"0x1", 0}, {"1 ", 0}, {"2", 0}, {"", 0}, {"1x", 0}};
    for (const auto& r : rows) {
        set("persist.radio.sglte.test_mode", r.value);
        EXPECT_EQ(modrelay_read_test_mode(), r.on) << '"' << r.value << '"';
    }
}

TEST_F(Settings, TimerValues)
{
    // The base follows the prefix: "0x10" is 16 and "010" is octal 8. Zero, negative, empty and
    // too large values fall back to the default passed in, here 150. 2147483647 still fits an int
    // and is kept, while one more gives 150 instead of wrapping.
    struct {
        const char* value;
        int want;
    } rows[] = {{"", 150}, {"30", 30}, {"0x10", 16}, {"010", 8}, {"0", 150}, {"-1", 150},
                {"2147483647", 2147483647}, {"2147483648", 150}, {"99999999999999999999999", 150}};
    for (const auto& r : rows) {
        set("persist.radio.hyst_ps_to_g", r.value);
        EXPECT_EQ(modrelay_read_timer_value("persist.radio.hyst_ps_to_g", 150), r.want) << r.value;
    }
}

TEST_F(Settings, PlmnEntriesHoldTwoDigitMncsWithFf)
{
    set("persist.radio.sglte.plmn_list", "+310,26:311,480");
    // With the leading "+" the two parsed pairs land at indexes 3 and 4, behind the entries
    // already there, which start with 460.
    modrelay_read_sglte_plmn_list();
    const modrelay_plmn_entry* e = modrelay_sglte_plmn_list;
    // Comparing four bytes includes the closing zero, so three characters plus a terminator are
    // checked. A two-digit MNC such as 26 is filled to three with 0xff, which keeps it distinct
    // from any three-digit one.
    EXPECT_EQ(std::memcmp(e[0].mcc, "460", 4), 0);
    EXPECT_EQ(std::memcmp(e[1].mnc, "02\xff", 4), 0);
    EXPECT_EQ(std::memcmp(e[3].mcc, "310", 4), 0);
    EXPECT_EQ(std::memcmp(e[3].mnc, "26\xff", 4), 0);
    EXPECT_EQ(std::memcmp(e[4].mnc, "480", 4), 0);
    const modrelay_plmn_entry zero{};
    // The entry after the last one is all zero bytes.
    EXPECT_EQ(std::memcmp(&e[5], &zero, sizeof zero), 0);
}

TEST_F(Settings, NamesNeverNull)
{
    // Runs from below zero to past the named services, since callers print the result with no null
    // check in mind; a number without a name gives "Unknown".
    for (int s = -1; s < 50; ++s)
        EXPECT_NE(modrelay_srvc_name(s), nullptr);
    EXPECT_STREQ(modrelay_srvc_name(31), "Unknown");
    EXPECT_STREQ(modrelay_srvc_name(47), "Unknown");
    EXPECT_STREQ(modrelay_srvc_name(30), "VS SAR");
    EXPECT_STREQ(modrelay_mode_pref_name(12), "Unknown");
    EXPECT_STREQ(modrelay_mode_pref_name(11), "LTE Only");
    EXPECT_STREQ(modrelay_modem_name(3), "Both modems");
}

TEST_F(Settings, ServiceTable)
{
    struct {
        modrelay_cfg_type cfg;
        int svc;
        modrelay_svc_cfg_cell cell;
    } rows[] = {
        {MODRELAY_CFG_MSM, 2, {1, 0, 0, 0}},    {MODRELAY_CFG_SVLTE1, 3, {1, 1, 1, 1}},
        {MODRELAY_CFG_CSFB, 28, {0, 1, 0, 0}},  {MODRELAY_CFG_SVLTE1, 12, {0, 1, 0, 0}},
        {MODRELAY_CFG_SGLTE2, 9, {1, 1, 0, 0}}, {MODRELAY_CFG_APQ, 2, {0, 0, 0, 0}},
        {MODRELAY_CFG_MSM, 4, {0, 0, 0, 0}},
    };
    for (const auto& r : rows) {
        // The table is indexed by configuration first and by service second. Service 2 shows why
        // both matter: it is set in the first field for MSM and all zero for APQ.
        const modrelay_svc_cfg_cell& c = modrelay_svc_cfg.t[r.cfg][r.svc];
        EXPECT_EQ(std::memcmp(&c, &r.cell, sizeof c), 0) << r.cfg << "/" << r.svc;
    }
}

// "[tid] func: " and the message, cut at 512 bytes, to Diag with the
// level's mask and the call's line.
TEST_F(Settings, LogLinesToDiag)
{
    ASSERT_NE(Diag_LSM_Init(nullptr), 0);
    // Holds the number of the line below, which the Diag text must carry. Nothing may be put
    // between this line and the MR_ERR call.
    int line = __LINE__ + 1;
    MR_ERR("value %d%s\n", 7, " and more");
    MR_INFO("%s", std::string(1000, 'y').c_str());
    std::vector<std::string> d;
    ASSERT_TRUE(emu_console_run("diag", d));
    ASSERT_EQ(d.size(), 2u);
    std::string head = "65 8 modrelay:" + std::to_string(line) + " [" + std::to_string(gettid()) + "] TestBody: ";
    EXPECT_EQ(d[0], head + "value 7 and more");
    EXPECT_EQ(d[1].rfind("65 4 modrelay:", 0), 0u);
    ASSERT_EQ(lines.size(), 2u);
    // 1000 characters go in and 511 come out, which leaves one byte of the 512 for the terminator.
    EXPECT_EQ(lines[1].size(), 511u);
    // The closing bracket follows "[" and the digits of the thread id: for the id 1234 it is at
    // index 5, which is 4 + 1.
    EXPECT_EQ(lines[1].find("] TestBody: yyy"), std::to_string(gettid()).size() + 1);
}

// Every restart releases, not only the first; "back" only logs.
TEST_F(Settings, EachRestartReleasesEverything)
{
    modrelay_clients_init();
    modrelay_txns_init();
    int rc = 0;
    // A client with a transaction that waits (its local part held behind
    // the remote one, which has nothing to send).
    auto add_client = [&] {
        modrelay_client_data* r = modrelay_client_add(2, 1, &rc);
        modrelay_txn_request_set l{}, none{};
        modrelay_add_txn_entry(&l, 2, 0x20, nullptr, 0);
        EXPECT_EQ(modrelay_setup_and_dispatch_txn(2, r->client_id, 49, 0x20, &l, &none, 1, MODRELAY_ASYNC_HOLD_LOCAL,
                                                  0, 0, 1),
                  0);
        EXPECT_EQ(modrelay_txn_count(2), 1);
        // Gives back the reference that the add returned, so the helper holds none when the
        // restart releases the client.
        modrelay_client_relref(&r);
    };
    add_client();
    // Set to 1 so that the 0 checked below must come from the handler.
    modrelay_internal_info.ready = 1;
    modrelay_sys_event_rx_hdlr(QMI_SYS_EVENT_MODEM_OUT_OF_SERVICE_IND);
    EXPECT_EQ(modrelay_internal_info.ready, 0);
    EXPECT_EQ(modrelay_internal_info.oprt_mode, 5);
    EXPECT_EQ(modrelay_internal_info.restart, 1);
    EXPECT_EQ(modrelay_client_count(2), 0);
    EXPECT_EQ(modrelay_txn_count(2), 0);
    // By now `restart` is already 1, so this round shows that the release does not depend on that
    // flag being clear.
    add_client();
    modrelay_sys_event_rx_hdlr(QMI_SYS_EVENT_MODEM_OUT_OF_SERVICE_IND);
    EXPECT_EQ(modrelay_client_count(2), 0) << "the second restart too";
    EXPECT_EQ(modrelay_txn_count(2), 0) << "the second restart too";
    size_t before = lines.size();
    modrelay_sys_event_rx_hdlr(QMI_SYS_EVENT_MODEM_IN_SERVICE_IND);
    EXPECT_EQ(lines.size(), before + 1) << "event 3 is only logged";
    EXPECT_TRUE(logged("modrelay_sys_event_rx_hdlr......Event ID 3"));
    EXPECT_TRUE(logged("Modem restarted !!!"));
    size_t ziv = 0;
    for (const auto& l : lines)
        ziv += l.find("Release QMI handles for modrelay Internal") != std::string::npos;
    // Two out-of-service events give two lines; the in-service event adds none.
    EXPECT_EQ(ziv, 2u) << "the internal clients go at each restart";
}

} // namespace
