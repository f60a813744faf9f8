// The BCM4339 driver, the HCI command layer and the test core against the
// emulated controller behind the stand-in libbt-hci, in-process.
#include "bt_bcm4339_linux/bt_bcm4339_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bt/bt.h"
#include "bt/bt_hci.h"
#include "bt_bcm4339_linux/bcm4339_bttst_core.h"
#include "emu/emu_bt.h"
#include "emu/test/emu_fixture.h"

namespace {

// Picks the commands out of the controller's trace, in the order they were sent, as hex without
// the "cmd " mark. A reset shows as "030c00": opcode 0x0C03 with its low byte first, then a
// parameter length of zero. Other trace lines are skipped, so tests can compare the whole list.
std::vector<std::string> cmds()
{
    std::vector<std::string> out;
    for (const auto& l : emu_bt_trace())
        if (l.rfind("cmd ", 0) == 0) out.push_back(l.substr(4));
    return out;
}

// Gives the first status line that starts with the prefix. When there is none the result is an
// empty string, so a comparison with the expected line fails instead of the helper.
std::string status_line(const std::string& prefix)
{
    for (const auto& l : emu_bt_status())
        if (l.rfind(prefix, 0) == 0) return l;
    return "";
}

// Fixture for the tests that need the emulated controller. SetUp leaves the layer and driver
// initialised but not started, so a test can plant faults or properties before it calls start() or
// bt_start().
class BtDriver : public EmuPhone {
protected:
    void SetUp() override
    {
        EmuPhone::SetUp();
        // The 10 s waits in a tenth of a second; answers come at once anyway.
        emu_time_scale_set(100);
        // The layer is initialised before the driver; the BtLayer test, which has no fixture,
        // keeps the same order.
        bt_init();
        bt_bcm4339_linux_init();
    }
    void TearDown() override
    {
        // The scale outlives the fixture object, so it goes back to 1 here; otherwise later tests
        // in this process would run with shortened waits.
        emu_time_scale_set(1);
        EmuPhone::TearDown();
    }
    void start()
    {
        // A failed ASSERT leaves only this helper, not the test that called it. Clearing the trace
        // after the start drops the start's own commands, so cmds() lists just what the test body
        // caused.
        ASSERT_EQ(bt_start(), 0);
        emu_bt_trace_clear();
    }
};

// Starts are counted: start() and two more make three, so the first two stops only lower the count
// and the third sends the reset.
TEST_F(BtDriver, StopAfterFurtherStartsOnlyCountsThenResets)
{
    start();
    EXPECT_EQ(status_line("powered"), "powered 1 preloaded 1");
    EXPECT_EQ(bt_start(), 0);
    EXPECT_EQ(bt_start(), 0);
    EXPECT_EQ(bt_stop(), 0);
    EXPECT_EQ(bt_stop(), 0);
    EXPECT_TRUE(cmds().empty()) << "a counted stop sends nothing";
    EXPECT_EQ(bt_stop(), 0);
    EXPECT_EQ(cmds(), std::vector<std::string>{"030c00"});
    // The chip stays up: the next start only counts.
    EXPECT_EQ(bt_start(), 0);
    // The one command is still the reset of the last stop; a start that set the chip up again
    // would have added to the trace.
    EXPECT_EQ(cmds().size(), 1u);
}

TEST_F(BtDriver, StartFailsOnEachLibraryFault)
{
    struct {
        const char* what;
        // Lambdas without captures convert to plain function pointers, so a row can hold its fault
        // directly.
        void (*fault)();
    } cases[] = {
        {"init", [] { emu_bt_fault_init(true); }},
        {"preload failed", [] { emu_bt_fault_preload(emu_bt_preload::fail); }},
        {"preload never reported", [] { emu_bt_fault_preload(emu_bt_preload::never); }},
    };
    for (const auto& c : cases) {
        // The row before ended with a successful start, after which bt_start would only count and
        // not reach the library. Initialising again makes this row's fault take effect.
        bt_bcm4339_linux_init();
        emu_bt_fault_clear();
        c.fault();
        EXPECT_EQ(bt_start(), 1) << c.what;
        // The two calls report in opposite ways: bt_start gives 0 for success, bt_hci_reset gives
        // 1. So 1 and then 0 are both failures here.
        EXPECT_EQ(bt_hci_reset(), 0) << c.what << ": not started, nothing goes out";
        emu_bt_fault_clear();
        EXPECT_EQ(bt_start(), 0) << c.what << ": the next start tries again";
    }
}

TEST_F(BtDriver, ResetSucceedsOnlyOnACompleteWithStatusZero)
{
    start();
    EXPECT_EQ(bt_hci_reset(), 1);
    // The answer does come, but with status 0x0C in place of 0, so this covers a refused command
    // and the next case covers one without an answer.
    emu_bt_fault_status(0x0C03, 0x0C);
    EXPECT_EQ(bt_hci_reset(), 0);
    emu_bt_fault_clear();
    emu_bt_fault_silent(0x0C03);
    EXPECT_EQ(bt_hci_reset(), 0);
    emu_bt_fault_clear();
    emu_bt_fault_txresult(2);
    EXPECT_EQ(bt_hci_reset(), 0) << "a pending transmit report is no report";
    emu_bt_fault_txresult(1);
    EXPECT_EQ(bt_hci_reset(), 0);
    emu_bt_fault_clear();
    // A good reset at the end shows that the failed ones left no late report or event behind to
    // upset the next command.
    EXPECT_EQ(bt_hci_reset(), 1);
}

TEST_F(BtDriver, AnswersSurviveNoiseAndAStaleEventIsNotTheAnswer)
{
    start();
    emu_bt_fault_noise(true);
    // The loop repeats so that a wrong event picked up in one round would also show in the
    // following ones; ASSERT stops at the first bad round and prints its number.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(bt_hci_reset(), 1) << i;
    // A Command Complete of the reset left over, then a silent reset: the
    // stale event is not taken for the second reset's answer.
    emu_bt_fault_noise(false);
    // Still on its way when the next reset goes out, or already there: it
    // comes before that reset's transmit report either way.
    emu_bt_fault_silent(0x0C03);
    // The bytes are one allowed packet, opcode 0x0C03 low byte first, and status 0. It is a
    // perfect answer to a reset, so only its arrival before the transmit report can rule it out.
    ASSERT_TRUE(emu_bt_event_send(0x0E, {1, 0x03, 0x0C, 0x00}));
    EXPECT_EQ(bt_hci_reset(), 0);
}

TEST_F(BtDriver, AnAnswerShorterThanACompleteIsNoAnswer)
{
    start();
    // With the real answer held back, the short event sent below is the only one the waiting reset
    // can see.
    emu_bt_fault_silent(0x0C03);
    // The reset's opcode in a Command Complete without its status byte,
    // arriving while the reset waits.
    std::thread late([] {
        // The scaled wait is about 100 ms, so 20 ms puts the event inside it, after the reset has
        // gone out.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        emu_bt_event_send(0x0E, {1, 0x03, 0x0C});
    });
    EXPECT_EQ(bt_hci_reset(), 0);
    // A thread that is still joinable when destroyed ends the program, so it is joined before the
    // test returns.
    late.join();
}

TEST_F(BtDriver, DynamicConfigurationCountsFromTheStatusByte)
{
    start();
    // Only the first byte is 0xEE and the rest are zero, so reading 0x00 back from it proves that
    // the status was written.
    uint8_t cfg[256] = {0xEE};
    EXPECT_EQ(bt_hci_rd_dyn_cfg(cfg), 1);
    EXPECT_EQ(cfg[0], 0x00);
    emu_bt_dyncfg_set({0xAA, 0xBB});
    // The result counts the status byte: no configuration gives 1, and two bytes give 1 + 2 = 3. A
    // caller can therefore take 1 or more as an answer, as do_bt_btfd does.
    EXPECT_EQ(bt_hci_rd_dyn_cfg(cfg), 3);
    EXPECT_EQ(std::vector<uint8_t>(cfg, cfg + 3), (std::vector<uint8_t>{0x00, 0xAA, 0xBB}));
}

TEST_F(BtDriver, RevisionTextIsCutAt131)
{
    start();
    emu_bt_rev_set(std::string(200, 'r'));
    // Room for 131 characters and the terminator. The fill of 'x' makes a missing terminator
    // visible, since the string would then run past the expected 131 'r'.
    char text[132];
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(bt_hci_rev_txt(text), 1);
    EXPECT_EQ(std::string(text), std::string(131, 'r'));
    // The two-byte values have differing halves, so a swapped byte order would show: 0x1234 would
    // come back as 0x3412.
    emu_bt_version_set({7, 0x1234, 8, 0x000F, 0xBEEF});
    bt_hci_loc_ver_t v{};
    ASSERT_EQ(bt_hci_loc_ver(&v), 1);
    EXPECT_EQ(v.hci_ver, 7);
    EXPECT_EQ(v.hci_rev, 0x1234);
    EXPECT_EQ(v.lmp_ver, 8);
    EXPECT_EQ(v.manuf, 0x000F);
    EXPECT_EQ(v.lmp_sub, 0xBEEF);
}

TEST_F(BtDriver, UserCommandInBothModes)
{
    start();
    uint8_t prm[256] = {};
    // Mode 0, no parameters: 4 bytes on the wire, the whole event back.
    EXPECT_EQ(bt_hci_usr_cmd({0, 0x0C, 0x03, 0}, prm, 0), 7);
    EXPECT_EQ(cmds(), std::vector<std::string>{"030c00"});
    EXPECT_EQ(std::vector<uint8_t>(prm, prm + 7), (std::vector<uint8_t>{0x04, 0x0E, 0x04, 0x01, 0x03, 0x0C, 0x00}));
    // Mode 1: OGF 0x3F, OCF 0x0F: from the status on.
    emu_bt_rev_set("AB");
    std::memset(prm, 0, sizeof prm);
    // The opcode is 0x3F << 10 | 0x0F = 0xFC0F. The four bytes are the status, the two letters and
    // the text's terminator; the event header and opcode are left out.
    EXPECT_EQ(bt_hci_usr_cmd({0, 0x3F, 0x00F, 0}, prm, 1), 4);
    EXPECT_EQ(std::vector<uint8_t>(prm, prm + 4), (std::vector<uint8_t>{0x00, 'A', 'B', 0x00}));
    // Failure: the bytes received, never what was sent.
    std::memset(prm, 0x55, sizeof prm);
    // The opcode is 0x3F << 10 | 0x3FF = 0xFFFF, answered with status 1. Even in mode 1 a failure
    // gives back the whole event, so the count is 7. The two parameters sent were 0x55, and none
    // of those appear in the result.
    EXPECT_EQ(bt_hci_usr_cmd({0, 0x3F, 0x3FF, 2}, prm, 1), 7);
    EXPECT_EQ(std::vector<uint8_t>(prm, prm + 7), (std::vector<uint8_t>{0x04, 0x0E, 0x04, 0x01, 0xFF, 0xFF, 0x01}));
    // No answer: 0, the parameters left.
    emu_bt_fault_silent(0x0C03);
    std::memset(prm, 0x55, sizeof prm);
    // Here the OGF form 0x03 << 10 | 3 gives 0x0C03, the silenced command. The buffer still holds
    // the caller's parameters, so a result of 0 has to be checked before the buffer is read as an
    // answer.
    EXPECT_EQ(bt_hci_usr_cmd({0, 0x03, 0x003, 0}, prm, 1), 0);
    EXPECT_EQ(prm[0], 0x55);
}

TEST_F(BtDriver, StaticTransmitTestSequenceAndStop)
{
    start();
    // ch 100 goes out as 78 (+2); dat 3 forces pattern 0 and rate 0; power 15 -> 0.
    EXPECT_EQ(bt_tst_tx_static(100, 15, 3, 2, 5), 0);
    // In the last command 00 starts the test and 50 is channel 78 + 2 = 80 in hex. The expected
    // list also fixes the two resets around 3afc as part of the sequence.
    EXPECT_EQ(cmds(), (std::vector<std::string>{"030c00", "3afc0100", "030c00", "14fc0700500000090000"}));
    EXPECT_EQ(status_line("vsc fc14"), "vsc fc14 running 00 50 00 00 09 00 00");
    emu_bt_trace_clear();
    EXPECT_EQ(bt_reset(), 0);
    // The stop uses the same opcode with 01 as its first parameter and repeats the channel of the
    // running test, so the driver has to remember it. Only after that does the reset go out.
    EXPECT_EQ(cmds(), (std::vector<std::string>{"14fc0701500000000000", "030c00"}));
    emu_bt_trace_clear();
    EXPECT_EQ(bt_reset(), 0) << "nothing runs: nothing is sent";
    EXPECT_TRUE(cmds().empty());

    // A stop answered with a failure keeps the test running.
    EXPECT_EQ(bt_tst_tx_static(10, 8, 1, 1, 0), 0);
    emu_bt_fault_status(0xFC14, 0x0C);
    // The refused stop gives 1, and the test still counts as running. That is why the second
    // bt_reset sends the stop again, with channel 10 + 2 = 0x0c.
    EXPECT_EQ(bt_reset(), 1);
    emu_bt_fault_clear();
    emu_bt_trace_clear();
    EXPECT_EQ(bt_reset(), 0);
    EXPECT_EQ(cmds().at(0), "14fc07010c0000000000");
}

TEST_F(BtDriver, SwitchedTransmitTestParameters)
{
    start();
    // Packet index 12 takes the last row: type 0, length 0, basic rate 0.
    EXPECT_EQ(bt_tst_tx_switched(0, 5, 12, 1024, 9, 2), 0);
    EXPECT_EQ(cmds(), (std::vector<std::string>{"010405338b9e0800", "020400",
                                                "51fc10111111111111010503000000000900" "06"}));
    emu_bt_trace_clear();
    // Packet 2 (DH5 339, basic rate), mode 1, pattern 4 (code 9), ch 200 -> 78.
    EXPECT_EQ(bt_tst_tx_switched(1, 200, 2, 0, 0, 4), 0);
    // Index 2 is the test command, after the inquiry and its cancel. Channel 200 is limited to 78
    // (4e), 5301 is length 339 with the low byte first although 0 was passed, and power 0 becomes
    // 7.
    EXPECT_EQ(cmds().at(2), "51fc1011111111111100" "4e" "09" "01" "0f" "5301" "09" "00" "07");
    emu_bt_fault_status(0x0401, 0x0C);
    EXPECT_EQ(bt_tst_tx_switched(0, 0, 0, 0, 0, 0), 1) << "a failed inquiry ends the test";
}

TEST_F(BtDriver, ReceiveTestStartAndReport)
{
    start();
    // Null outputs ask for the start of a reception, real pointers for its report. Channel 90 is
    // limited to 78 (4e), and the multi-byte values go low byte first: e803 is 1000, a702 is 679.
    EXPECT_EQ(bt_tst_rx_static(90, 5, 1, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(cmds(), (std::vector<std::string>{"3afc0100", "030c00", "52fc0e111111111111e8034e02000ea702"}));

    struct {
        uint32_t p1, p2, d, p3;
        uint8_t pkt;
        float want;
    } cases[] = {
        {100, 5, 200, 50, 0, 25.0f},
        {0, 5, 200, 50, 0, 0.0f},    // no packets counted
        {100, 5, 200, 50, 9, 0.0f},  // a packet row of no payload
        {100, 5, 0, 50, 0, INFINITY},
    };
    // With 50 over 200 the result is 25, as a percentage. A zero divisor gives infinity, while no
    // packets or an empty packet row give 0 before any division matters.
    for (const auto& c : cases) {
        ASSERT_TRUE(emu_bt_rx_report(c.p1, c.p2, c.d, c.p3));
        uint32_t a = 0, b = 0, p3 = 0;
        // Starting from -1 shows that a result of 0 was written and not just left over.
        float f = -1.0f;
        EXPECT_EQ(bt_tst_rx_static(0, c.pkt, 0, &a, &b, &p3, &f), 0);
        EXPECT_EQ(a, c.p1);
        EXPECT_EQ(b, c.p2);
        EXPECT_EQ(p3, c.p3);
        EXPECT_EQ(f, c.want) << c.p1 << " " << c.d;
    }
    // The call succeeds even without a report, so a caller who prints the outputs must set them
    // first; do_bt_bsrx starts from zeros for this case.
    uint32_t a = 7, b = 7, p3 = 7;
    float f = 7.0f;
    EXPECT_EQ(bt_tst_rx_static(0, 0, 0, &a, &b, &p3, &f), 0) << "no report: the outputs stay";
    EXPECT_EQ(a + b + p3, 21u);
}

TEST_F(BtDriver, AddressBothWays)
{
    start();
    uint8_t addr[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    EXPECT_EQ(bt_addr_wr(addr, 6), 0);
    // The address is passed most significant byte first and sent the other way round:
    // 11:22:33:44:55:66 goes out as 665544332211 after the opcode and the length 06.
    EXPECT_EQ(cmds().at(0), "01fc06665544332211");
    EXPECT_NE(status_line("local").find("chip 11:22:33:44:55:66"), std::string::npos);
    uint8_t got[6] = {};
    EXPECT_EQ(bt_addr_rd(got), 0);
    // Reading hands the bytes back in wire order, so the result is the reverse of what bt_addr_wr
    // was given. Code that compares or stores the two has to allow for that.
    EXPECT_EQ(std::vector<uint8_t>(got, got + 6), (std::vector<uint8_t>{0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
}

TEST_F(BtDriver, LeTests)
{
    start();
    // The LE calls give 1 for success. The arguments go out as three single bytes in the order
    // given: channel, length, payload.
    EXPECT_EQ(bt_le_transmitter_test(0x27, 0x25, 0x07), 1);
    EXPECT_EQ(status_line("le"), "le tx 27 25 07");
    emu_bt_le_packets_set(0x1234);
    uint16_t n = 0;
    EXPECT_EQ(bt_le_test_end(&n), 1);
    EXPECT_EQ(n, 0x1234);
    EXPECT_EQ(bt_le_receiver_test(3), 1);
    EXPECT_EQ(cmds(), (std::vector<std::string>{"1e2003272507", "1f2000", "1d200103"}));
}

TEST_F(BtDriver, CoreReadCopiesWhatFitsAndReportsTheLength)
{
    start();
    ASSERT_TRUE(emu_bt_event_send(0x10, {1, 2, 3, 4, 5}));
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // The event is 04 10 05 and five parameters, 8 bytes in all. Three are copied, the fourth
    // output byte stays 0xEE, and the full 8 is reported, so a caller sees the cut by comparing
    // the result with its buffer size.
    EXPECT_EQ(bcm4339_bttst_core_read(out, 3), 8);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x04, 0x10, 0x05, 0xEE}));
    // A length byte past what arrived is bounded by the bytes that came.
    char ev[] = {0x0E, 0x20, 0x01};
    bcm4339_bttst_core_data_ind(nullptr, ev, 3);
    uint8_t big[64] = {};
    // This read gives the new event and not the five bytes that did not fit before: a read uses up
    // its event even when the copy was cut.
    EXPECT_EQ(bcm4339_bttst_core_read(big, sizeof big), 4);
    EXPECT_EQ(bcm4339_bttst_core_read(big, sizeof big), BTTST_FAIL) << "nothing left: time-out";
}

TEST_F(BtDriver, TwoThreadsNeverInterleave)
{
    start();
    auto work = [](int* ok) {
        for (int i = 0; i < 5; ++i) {
            uint8_t cfg[256];
            *ok += bt_hci_reset() + (bt_hci_rd_dyn_cfg(cfg) == 1 ? 1 : 0);
        }
    };
    int a = 0, b = 0;
    std::thread t1(work, &a), t2(work, &b);
    // The counters are plain integers with one thread writing to each, so they may be read only
    // after both joins.
    t1.join();
    t2.join();
    EXPECT_EQ(a, 10);
    EXPECT_EQ(b, 10);
}

// ---- scripts -----------------------------------------------------------------

std::vector<uint8_t> script(std::initializer_list<std::vector<uint8_t>> records)
{
    // A script image has a 32-byte header that starts with the four letters; the records follow
    // from offset 32 without gaps.
    std::vector<uint8_t> img(32, 0);
    std::memcpy(img.data(), "BTSB", 4);
    for (const auto& r : records)
        for (uint8_t b : r) img.push_back(b);
    return img;
}
// Puts a four-byte header before the payload: the type, then the payload size, both low byte
// first. rec(2, {0, 0}) gives 02 00 02 00 00 00.
std::vector<uint8_t> rec(uint16_t type, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> r(4 + payload.size());
    r[0] = static_cast<uint8_t>(type);
    r[1] = static_cast<uint8_t>(type >> 8);
    r[2] = static_cast<uint8_t>(payload.size());
    r[3] = static_cast<uint8_t>(payload.size() >> 8);
    for (size_t i = 0; i < payload.size(); ++i) r[4 + i] = payload[i];
    return r;
}
// After a leading 00 come the opcode 0x0C03, low byte first, and a parameter count of 0. Four
// bytes are thus the shortest complete command payload, which the three-byte case below falls
// short of.
const std::vector<uint8_t> RESET = {0x00, 0x03, 0x0C, 0x00};

TEST_F(BtDriver, ScriptRecords)
{
    start();
    struct {
        const char* what;
        std::vector<uint8_t> img;
        int result;
        std::vector<std::string> sent;
    } cases[] = {
        {"header only", script({}), 0, {}},
        {"bad magic", {'B', 'T', 'S', 'X', 0, 0, 0, 0}, 1, {}},
        {"command, wait, delay, no-ops",
         script({rec(1, RESET), rec(2, {0, 0}), rec(4, {0x10, 0x27, 0, 0}), rec(3, {}), rec(5, {1}), rec(6, {})}), 0,
         {"030c00"}},
        {"short command record", script({rec(1, {0x00, 0x03, 0x0C})}), 1, {}},
        {"parameters past the record", script({rec(1, {0x00, 0x05, 0x0C, 0x03, 0x02})}), 1, {}},
        {"short wait record", script({rec(1, RESET), rec(2, {0})}), 1, {"030c00"}},
        {"short delay record", script({rec(4, {1, 2, 3})}), 1, {}},
        {"unknown type", script({rec(7, {})}), 1, {}},
        {"record past the end", [] {
             // The record still claims four payload bytes, but the image now ends after three.
             auto s = script({rec(1, RESET)});
             s.pop_back();
             return s;
         }(), 1, {}},
        {"header past the end", [] {
             // A single byte after the file header is too little for a four-byte record header, so
             // the image is refused and not taken as finished.
             auto s = script({});
             s.push_back(1);
             return s;
         }(), 1, {}},
    };
    for (const auto& c : cases) {
        emu_bt_trace_clear();
        EXPECT_EQ(bt_bcm4339_linux_bts_dl(c.img.data(), static_cast<long>(c.img.size())), c.result) << c.what;
        // The commands are compared for refused scripts too. Records run as they are reached, so a
        // bad wait record after a good command still leaves "030c00" in the trace.
        EXPECT_EQ(cmds(), c.sent) << c.what;
    }
    emu_bt_fault_silent(0x0C03);
    // The command record itself goes through; it is the wait record that runs out of time and
    // fails the script.
    auto s = script({rec(1, RESET), rec(2, {0, 0})});
    EXPECT_EQ(bt_bcm4339_linux_bts_dl(s.data(), static_cast<long>(s.size())), 1) << "no answer to wait for";
}

TEST_F(BtDriver, ScriptFiles)
{
    start();
    auto put = [](const char* path, const std::vector<uint8_t>& b) {
        int fd = os_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // An ASSERT inside the lambda leaves only the lambda, so it has to return nothing; the
        // test goes on and the checks on the script then fail.
        ASSERT_GE(fd, 0);
        ASSERT_EQ(os_write(fd, b.data(), b.size()), static_cast<ssize_t>(b.size()));
        os_close(fd);
    };
    put("/data/ok.bts", script({rec(1, RESET), rec(2, {0, 0})}));
    put("/data/empty.bts", {});
    EXPECT_EQ(bt_script_exec("/data/ok.bts"), 0);
    // Result 3 covers both a file that is missing and one that is empty, and do_bt_btse turns it
    // into a message. Something that exists but is no regular file gives 1.
    EXPECT_EQ(bt_script_exec("/data/missing.bts"), 3);
    EXPECT_EQ(bt_script_exec("/data/empty.bts"), 3);
    EXPECT_EQ(bt_script_exec("/data"), 1) << "a directory is not a script";
    // mkfifo works on the host's file system, so the phone path is translated first. Opening a
    // FIFO for reading normally blocks until a writer comes, and this test has none, so a plain
    // open would hang.
    ASSERT_EQ(mkfifo(host("/data/fifo").c_str(), 0644), 0);
    EXPECT_EQ(bt_script_exec("/data/fifo"), 1) << "a FIFO is refused at once";
}

// ---- the local address ---------------------------------------------------------

class BtAddress : public BtDriver {};

// Walks through the sources of the local address in order of preference. The chip is left
// unstarted until the end because the start takes over the address in force at that time.
TEST_F(BtAddress, FileThenPropertyThenMadeUp)
{
    auto put = [](const char* path, const char* text) {
        int fd = os_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(os_write(fd, text, strlen(text)), static_cast<ssize_t>(strlen(text)));
        os_close(fd);
    };
    uint8_t a[6];
    // Captures the array by reference, so each call formats the bytes of the latest fetch. The
    // buffer holds 17 characters and the terminator.
    auto text = [&] {
        char t[18];
        bd2str(a, t);
        return std::string(t);
    };
    put("/data/bdaddr", "00:11:22:aa:bb:cc\n");
    put("/data/zero", "00:00:00:00:00:00");
    os_property_set("ro.bt.bdaddr_path", "/data/bdaddr");
    os_property_set("persist.service.bdroid.bdaddr", "12:34:56:78:9a:bc");
    // Both sources are set to different addresses, so this shows that the file wins. Its trailing
    // newline does no harm.
    btif_fetch_local_bdaddr(a);
    EXPECT_EQ(text(), "00:11:22:aa:bb:cc");
    os_property_set("ro.bt.bdaddr_path", "/data/zero");
    btif_fetch_local_bdaddr(a);
    EXPECT_EQ(text(), "12:34:56:78:9a:bc") << "six zero bytes fall through";
    os_property_set("ro.bt.bdaddr_path", "/data/none");
    btif_fetch_local_bdaddr(a);
    EXPECT_EQ(text(), "12:34:56:78:9a:bc") << "a file that does not open falls through";
    os_property_set("ro.bt.bdaddr_path", "");
    os_property_set("persist.service.bdroid.bdaddr", "");
    // With neither source left an address is made up. Only its first two bytes are fixed at 0x22,
    // so the rest of the test compares it with the stored copy and not with a constant.
    btif_fetch_local_bdaddr(a);
    EXPECT_EQ(a[0], 0x22);
    EXPECT_EQ(a[1], 0x22);
    char stored[OS_PROP_VALUE_MAX];
    os_property_get("persist.service.bdroid.bdaddr", stored, "");
    // The made-up address is written back to the property, where the next fetch finds it; without
    // that the phone could change its address from one fetch to the next.
    EXPECT_EQ(std::string(stored), text());
    EXPECT_EQ(strlen(stored), 17u);
    // Lowering the case of the stored text must change nothing, so the property holds lower-case
    // digits.
    EXPECT_EQ(std::string(stored), [&] {
        std::string s = stored;
        std::transform(s.begin(), s.end(), s.begin(), ::tolower);
        return s;
    }());
    // The chip starts with the local address.
    ASSERT_EQ(bt_start(), 0);
    EXPECT_NE(status_line("local").find("local " + text() + " chip " + text()), std::string::npos);
}

TEST(BtHci, OpcodesAndRows)
{
    bt_hci_buf buf{};
    bt_hci_cmd_buf_alloc(&buf, bt_hci_cmd_get(9));
    bt_hci_cmd_bld(&buf, buf.row->ocf, buf.row->ogf);
    // Row 9 has OGF 0xFF: 0xFF << 10 is 0x3FC00, with OCF 0x0F it is 0x3FC0F, and the lower 16
    // bits are 0xFC0F. The header holds them low byte first, at indexes 1 and 2.
    EXPECT_EQ(buf.hdr[1] | buf.hdr[2] << 8, 0xFC0F) << "OGF 0xFF truncates to 16 bits";
    EXPECT_EQ(std::count(buf.resp_hdr, buf.resp_hdr + BT_HCI_RESP_SZ, 0), BT_HCI_RESP_SZ) << "cleared";
    bt_hci_cmd_buf_free(&buf);
    struct {
        int id;
        uint16_t opcode;
        uint8_t len;
    } rows[] = {{0, 0x0C03, 0}, {1, 0x0C05, 3}, {2, 0x0C1A, 1}, {7, 0xFC2E, 255}, {11, 0x0401, 5}, {15, 0x201F, 0}};
    for (const auto& r : rows) {
        const bt_hci_cmd_t* row = bt_hci_cmd_get(r.id);
        EXPECT_EQ(static_cast<uint16_t>(row->ogf << 10 | row->ocf), r.opcode) << r.id;
        // Only the low byte of the row's length is the parameter count, so it is masked before the
        // comparison.
        EXPECT_EQ(row->len & 0xFF, r.len) << r.id;
    }
    // The conversion is 15 minus the power, limited to 0 to 7: 9 gives 6, while 0 to 8 give 7. The
    // argument is unsigned, so 16 and 200 show that the subtraction does not wrap to a large
    // value.
    int pwr[][2] = {{0, 7}, {7, 7}, {8, 7}, {9, 6}, {15, 0}, {16, 0}, {200, 0}};
    for (auto& p : pwr) EXPECT_EQ(bt_bcm4339_linux_conv_pwr(static_cast<uint32_t>(p[0])), p[1]) << p[0];
}

TEST(BtCore, CallbacksAndBuffers)
{
    for (int size : {0, 1, 31, 32, 300}) {
        auto* p = static_cast<uint8_t*>(bcm4339_bttst_core_alloc(size));
        ASSERT_NE(p, nullptr);
        // The block starts 32 bytes before the pointer handed out, and that start is a multiple of
        // 32. Size 0 still gives a usable pointer.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p - 32) % 32, 0u) << size;
        // The 32 bytes in front are overwritten as well, and dealloc must still succeed, so it
        // cannot rely on anything stored there.
        std::memset(p - 32, 0xA5, static_cast<size_t>(size) + 32);  // the whole block is ours
        EXPECT_EQ(bcm4339_bttst_core_dealloc(p), 0);
    }
    EXPECT_EQ(bcm4339_bttst_core_dealloc(nullptr), 0);
    char d = 0;
    EXPECT_EQ(bcm4339_bttst_core_tx_result(nullptr, &d, 0), -1);
    EXPECT_EQ(bcm4339_bttst_core_tx_result(&d, nullptr, 0), -1);
    EXPECT_EQ(bcm4339_bttst_core_wait_cb(nullptr), BTTST_FAIL);
    // A flag of 1 means the report has come: the wait succeeds and sets it back to 0, ready for
    // the next one. A flag of 2 counts as failure.
    int flag = 1;
    EXPECT_EQ(bcm4339_bttst_core_wait_cb(&flag), 0);
    EXPECT_EQ(flag, 0) << "cleared";
    flag = 2;
    EXPECT_EQ(bcm4339_bttst_core_wait_cb(&flag), BTTST_FAIL);
}

TEST(BtLayer, EmptySlotsAreNotSupported)
{
    bt_init();
    bt_bcm4339_linux_init();
    char text[128] = {};
    uint8_t a = 0, b = 0, c = 0, len = 0;
    // The layer answers an empty slot with a value of its own, so the station commands can tell
    // "not supported" from a call that ran and failed.
    EXPECT_EQ(bt_scan(1, text), BT_NOT_SUPPORTED);
    EXPECT_EQ(bt_chip_reset(), BT_NOT_SUPPORTED);
    EXPECT_EQ(bt_test_coex(&a, 0, &b, &len), BT_NOT_SUPPORTED);
    EXPECT_EQ(bt_pin_test(&a, &b, &c), BT_NOT_SUPPORTED);
    bt_param_set set{};
    // Set 2 is refused with 1. Set 1 has six values, and index 3 is the length of 1024; do_bt_bwtx
    // relies on exactly this count and order.
    EXPECT_EQ(bt_get_default_params(2, &set), 1);
    EXPECT_EQ(bt_get_default_params(1, &set), 0);
    EXPECT_EQ(set.count, 6);
    EXPECT_EQ(set.values[3], 1024u);
}

}  // namespace
