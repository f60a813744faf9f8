// modrelay's start-up on a fresh phone: the configuration, the settings and
// their write-back, the PLMN list, the log to Diag and to the Android log
// (stderr here), and the calls into modules not built yet.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <thread>

#include "station/fixture.h"

namespace {

using props = std::vector<std::pair<std::string, std::string>>;

// Starts one relay with the given properties and set-up lines and leaves `wait_init` at its
// default. The pointer is null when the start is refused, so each test asserts on it before use;
// the relay lasts as long as the pointer.
std::unique_ptr<station::relay> start(const props& p, std::vector<std::string> console = {})
{
    return station::start_relay({.props = p, .console = std::move(console)});
}

// Matches a substring, not a whole line, so a text must carry enough to tell its line apart:
// "sglte_rat_timer = 430" would also match inside a "non_sglte_rat_timer = 430" line, and only the
// other timer's value of 180 keeps the two apart.
bool has(const std::vector<std::string>& lines, const std::string& text)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Counts lines, not occurrences: a line that holds the text twice adds one.
size_t count(const std::vector<std::string>& lines, const std::string& text)
{
    return static_cast<size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// The harness itself: a set-up line the phone refuses starts no modrelay,
// and the end leaves neither the root nor the programs' stderr behind.
TEST(Relay, HarnessRefusesABadSetUpLineAndLeavesNothingBehind)
{
    // The macro passes only if the statement yields exactly one non-fatal failure holding this
    // text. The harness reports the refused line itself, and the inner comparison with null must
    // succeed, or there would be two failures.
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(station::start_relay({.console = {"no such line"}}), nullptr),
                            "console line \"no such line\" answered error:");
    std::string root;
    {
        // The inner block ends the relay's life before the checks below, and the destructor does
        // the cleaning up. The path is copied out first because `r` is gone by then.
        auto r = start({});
        ASSERT_NE(r, nullptr);
        root = r->root();
        EXPECT_TRUE(std::filesystem::is_directory(root));
        // The stderr files lie beside the root, not in it, so removing the directory would not
        // take them along; they are checked on their own after the block.
        EXPECT_TRUE(std::filesystem::exists(root + ".relay.err"));
    }
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_FALSE(std::filesystem::exists(root + ".relay.err"));
    EXPECT_FALSE(std::filesystem::exists(root + ".phone.err"));
}

TEST(Relay, StartsWithDefaultsAndEndsOnSigterm)
{
    auto r = start({});
    ASSERT_NE(r, nullptr);
    auto d = r->diag();
    // "SSID MASK FILE:LINE [tid] function: text", whole lines.
    std::regex shape(R"(^65 4 modrelay:[0-9]+ \[[0-9]+\] modrelay_read_cfg: modrelay_cfg = MSM\(0\)$)");
    // `regex_match` must cover the entire line, so a missing or additional field fails here, where
    // `has` would let it through. The source line and the thread id vary and are matched as digits
    // only.
    EXPECT_TRUE(std::any_of(d.begin(), d.end(), [&](const std::string& l) { return std::regex_match(l, shape); }));
    EXPECT_TRUE(has(d, "modrelay_init: modrelay_init: init done, modrelay config MSM(0)"));
    EXPECT_TRUE(has(d, "modrelay_adb_on = 0"));
    EXPECT_TRUE(has(d, "mem leak debug enabled = 0"));
    EXPECT_TRUE(has(d, "is_voip_enabled = 0"));
    EXPECT_TRUE(has(d, "ZIV: SGLTE user mode pref = LTE/GSM/WCDMA(9)"));
    EXPECT_TRUE(has(d, "modrelay_init: modrelay_internal_info.cs_active_modem=0"));
    EXPECT_FALSE(has(d, "hyst_ps_to_g")) << "no SGLTE timers in MSM";
    // Effective values go back to the properties.
    EXPECT_EQ(r->prop("persist.radio.adb_log_on"), "0");
    // The test set no properties, so a "0" read here can only have been written back during
    // start-up.
    EXPECT_EQ(r->prop("persist.radio.mem_leak_debug"), "0");
    EXPECT_EQ(r->prop("persist.radio.voip_enabled"), "0");
    auto s = r->stubs();
    EXPECT_FALSE(has(s, "modrelay")) << "no recorded stub is left in the relay";
    EXPECT_TRUE(has(d, "modrelay_sglte_sm_start: modrelay_sglte_sm_start: Starting SGLTE SM"));
    EXPECT_TRUE(has(d, "Entering state 1")) << "the SGLTE machine starts in power-up";
    // The SGLTE user mode preference goes back to its property.
    EXPECT_EQ(r->prop("persist.radio.sglte.mode_pref"), "9");
    EXPECT_EQ(r->relay_stderr().find("QC-QMI"), std::string::npos) << "the Android log is off";
    EXPECT_EQ(r->stop_relay(), 0);
}

TEST(Relay, BasebandSelectsTheConfigurationAndTheSgltePart)
{
    // "SvLtE1" shows that letter case does not matter, "sglte2" that the longer name is not taken
    // for "sglte", and "mdm" that a name without a configuration of its own ends up as MSM(0).
    struct row {
        const char* baseband;
        const char* cfg;
        bool sglte;
    } rows[] = {
        {"sglte2", "SGLTE2(6)", true}, {"SvLtE1", "SVLTE1(1)", false}, {"sglte", "SGLTE(5)", true},
        {"apq", "APQ(4)", false},      {"mdm", "MSM(0)", false},
    };
    for (const auto& row : rows) {
        auto r = start({{"ro.baseband", row.baseband}});
        ASSERT_NE(r, nullptr) << row.baseband;
        auto d = r->diag();
        EXPECT_TRUE(has(d, std::string("modrelay_cfg = ") + row.cfg)) << row.baseband;
        EXPECT_TRUE(has(d, std::string("init done, modrelay config ") + row.cfg)) << row.baseband;
        // Comparing with the flag checks both ways: the timer lines must be there for the SGLTE
        // rows and must be missing for the others.
        EXPECT_EQ(has(d, "hyst_ps_to_g = 150"), row.sglte) << row.baseband;
        EXPECT_EQ(has(d, "non_sglte_rat_timer = 180"), row.sglte) << row.baseband;
        // The state machine runs in every configuration.
        EXPECT_TRUE(has(d, "Starting SGLTE SM")) << row.baseband;
        // SGLTE places CS and PS at start-up: no PLMN yet, so the LTE/GSM/WCDMA
        // preference puts CS on the remote modem.
        EXPECT_FALSE(has(r->stubs(), "modrelay_update_cs_active_ps_active_sglte")) << row.baseband;
        EXPECT_EQ(has(d, "modrelay_internal_info.cs_active_modem=1"), row.sglte) << row.baseband;
        // Outside SGLTE the property has to read as empty, so a modem index written there by
        // mistake fails the row, even if it is 0.
        EXPECT_EQ(r->prop("persist.radio.voice.modem.index"), row.sglte ? "1" : "") << row.baseband;
    }
}

TEST(Relay, SgltTimersTakeTheirDefaultsForBadValues)
{
    // One value for each way through the timer parser: a negative number, a good hexadecimal one,
    // a zero, and 23 digits that no integer type holds. Only the second is accepted; the others
    // fall back to their defaults without stopping the start.
    auto r = start({{"ro.baseband", "SGLTE"},
                    {"persist.radio.hyst_ps_to_g", "-1"},
                    {"persist.radio.hyst_ps_to_lt", "0x20"},
                    {"persist.radio.sglte_timer", "0"},
                    {"persist.radio.non_sglte_timer", "99999999999999999999999"}});
    ASSERT_NE(r, nullptr);
    auto d = r->diag();
    EXPECT_TRUE(has(d, "hyst_ps_to_g = 150"));
    EXPECT_TRUE(has(d, "Invalid saved persist.radio.hyst_ps_to_g setting"));
    // The prefix selects base 16, so 0x20 is 2 x 16 = 32. A parser limited to decimal would stop
    // at the "x" and see 0.
    EXPECT_TRUE(has(d, "hyst_ps_to_lt = 32"));
    EXPECT_TRUE(has(d, "Invalid saved persist.radio.sglte_timer setting 0,use default"));
    EXPECT_TRUE(has(d, "sglte_rat_timer = 430"));
    EXPECT_TRUE(has(d, "Fail to convert persist.radio.non_sglte_timer setting 99999999999999999999999,use default"));
    EXPECT_TRUE(has(d, "non_sglte_rat_timer = 180"));
}

TEST(Relay, FlagSettingsTable)
{
    // Each row sets one property and names the Diag line it causes and the value found in that
    // property afterwards. A refused value is replaced by 0 there, so the next start does not meet
    // it again. The "07" row is reported as 7: the number is parsed first and then refused because
    // only 0 and 1 count.
    struct row {
        const char* prop;
        const char* value;
        const char* line; // in Diag
        const char* saved;
    } rows[] = {
        {"persist.radio.adb_log_on", "2", "Invalid saved modrelay_adb_on setting 2, use default", "0"},
        {"persist.radio.adb_log_on", "99999999999999999999999",
         "Fail to convert modrelay_adb_on setting 99999999999999999999999", "0"},
        {"persist.radio.mem_leak_debug", "1", "allocated memory, count = ", "1"},
        {"persist.radio.mem_leak_debug", "07", "Invalid saved memory leak setting 7, use default", "0"},
        {"persist.radio.voip_enabled", "1", "is_voip_enabled = 1", "1"},
        {"persist.radio.voip_enabled", "-1", "Invalid saved voip setting -1, use default", "0"},
    };
    for (const auto& row : rows) {
        auto r = start({{row.prop, row.value}});
        ASSERT_NE(r, nullptr) << row.prop << "=" << row.value;
        EXPECT_TRUE(has(r->diag(), row.line)) << row.prop << "=" << row.value;
        EXPECT_EQ(r->prop(row.prop), row.saved) << row.prop << "=" << row.value;
    }
}

TEST(Relay, AndroidLogMirrorsEveryLineWhenOn)
{
    // Three settings for one start: hexadecimal 1 turns the Android log on, "csfb" gives a
    // configuration other than the default, and preference 13 is refused, which provides an error
    // line to look for.
    auto r = start({{"persist.radio.adb_log_on", "0x1"}, {"ro.baseband", "csfb"}, {"persist.radio.sglte.mode_pref", "13"}});
    ASSERT_NE(r, nullptr);
    // The write-back stores the parsed number, so "0x1" comes back as plain "1".
    EXPECT_EQ(r->prop("persist.radio.adb_log_on"), "1");
    std::string err = r->relay_stderr();
    EXPECT_NE(err.find("QC-QMI D"), std::string::npos) << err;
    EXPECT_NE(err.find("modrelay: ["), std::string::npos);
    EXPECT_NE(err.find("modrelay_init: modrelay_init: init done, modrelay config CSFB(2)"), std::string::npos);
    // Error lines at error priority.
    EXPECT_NE(err.find("QC-QMI E"), std::string::npos);
    size_t e = err.find("ZIV: invalid saved SGLTE mode preference 13, use default");
    ASSERT_NE(e, std::string::npos);
    // This has to hold for the next check to mean anything: `rfind` returns `npos`, the largest
    // value, when the tag is missing, and that would pass as greater than any newline position.
    EXPECT_NE(err.rfind("QC-QMI E", e), std::string::npos);
    // The nearest tag before the message must come after the nearest newline before it; otherwise
    // the error priority would belong to an earlier line.
    EXPECT_GT(err.rfind("QC-QMI E", e), err.rfind('\n', e)) << "on the same line";
    // Both ways carry the same lines.
    EXPECT_TRUE(has(r->diag(), "init done, modrelay config CSFB(2)"));
}

TEST(Relay, WithoutDiagOnlyTheAndroidLogIsLeft)
{
    // With Diag failing, "init done" can appear only in the Android log. The harness's own wait is
    // therefore switched off and the loop below watches stderr.
    auto r = station::start_relay(
        {.props = {{"persist.radio.adb_log_on", "1"}}, .console = {"fault diag init"}, .wait_init = false});
    ASSERT_NE(r, nullptr);
    std::string err;
    // At most 500 rounds of 10 ms, about five seconds. Running out is no failure in itself; the
    // checks after the loop then report the missing text.
    for (int i = 0; i < 500 && err.find("init done") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        err = r->relay_stderr();
    }
    EXPECT_NE(err.find("QC-QMI E"), std::string::npos);
    EXPECT_NE(err.find("Fail to initialize Diag for modrelay logging"), std::string::npos);
    EXPECT_NE(err.find("init done"), std::string::npos);
    EXPECT_TRUE(r->diag().empty());
    EXPECT_EQ(r->stop_relay(), 0);
}

TEST(Relay, SgltePlmnListTable)
{
    // A leading "+" adds entries to the defaults, while a list without it replaces them. Entries
    // read before a malformed one are kept: "310,260:311,480:xyz" stores two and needs no
    // defaults. In the last row ten of eleven entries are stored, which leaves three of the 13
    // places to the defaults.
    struct row {
        const char* value;
        std::vector<const char*> lines;
        size_t stored; // "SGLTE PLMN list =" lines
        bool defaults;
    } rows[] = {
        {"+310,260", {"SGLTE PLMN list = 310,260, mcc_len 3, mnc_len 3"}, 1, true},
        {"310,26", {"SGLTE PLMN list = 310,26, mcc_len 3, mnc_len 2"}, 1, false},
        {"31,260", {"ZIV: Invalid SGLTE PLMN list 31,260, mcc_len 2, mnc_len 3", "fail to read SGLTE PLMN list 31,260"}, 0, true},
        {"310,260:311,480:xyz", {"ZIV: Improper format SGLTE PLMN list 310,260:311,480:xyz, use default"}, 2, false},
        // The "," of the next entry is not this entry's.
        {"310:260,11", {"ZIV: Improper format SGLTE PLMN list 310:260,11, use default"}, 0, true},
        {"", {"fail to read SGLTE PLMN list , use default"}, 0, true},
        // After "+", the defaults count among the 13; the 11th entry given
        // stays out. (Fourteen entries of their own do not fit a property.)
        {"+460,00:460,01:460,02:460,03:460,04:460,05:460,06:460,07:460,08:460,09:460,10",
         {"SGLTE PLMN list = 460,09, mcc_len 3"}, 10, true},
    };
    for (const auto& row : rows) {
        auto r = start({{"persist.radio.sglte.plmn_list", row.value}});
        ASSERT_NE(r, nullptr) << row.value;
        auto d = r->diag();
        for (const char* l : row.lines)
            EXPECT_TRUE(has(d, l)) << row.value << ": " << l;
        // The " = " is part of the text so that only stored entries count; the "Invalid" and
        // "Improper format" lines also contain "SGLTE PLMN list", but the value follows it
        // directly.
        EXPECT_EQ(count(d, "SGLTE PLMN list = "), row.stored) << row.value;
        EXPECT_EQ(has(d, "Using default SGLTE PLMN list"), row.defaults) << row.value;
    }
}

TEST(Relay, SgltModePreferenceTable)
{
    // The rows mark the edges of the accepted range: 0 is taken, 12 is taken although it prints as
    // "Unknown", 13 is the first to be refused. The 23-digit value fails in the conversion, before
    // any range check, and so has its own message.
    struct row {
        const char* value;
        const char* line;
    } rows[] = {
        {"12", "ZIV: SGLTE user mode pref = Unknown(12)"},
        {"13", "ZIV: invalid saved SGLTE mode preference 13, use default"},
        {"0", "ZIV: SGLTE user mode pref = GSM/WCDMA Preferred(0)"},
        {"99999999999999999999999", "ZIV: fail to convert saved SGLTE mode preference 99999999999999999999999"},
    };
    for (const auto& row : rows) {
        auto r = start({{"persist.radio.sglte.mode_pref", row.value}});
        ASSERT_NE(r, nullptr) << row.value;
        EXPECT_TRUE(has(r->diag(), row.line)) << row.value;
    }
}

} // namespace
