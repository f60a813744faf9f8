// usbc and the charging commands as a station sees them, with the cable and
// the PM8941 read back through the emulator console.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "station/fixture.h"

using station::milliseconds;

namespace {

// Runs station commands over TCP and checks their effect in the emulated charger chip and USB
// state, read through the console. The tables given to run hold an optional console line to apply
// first, the command, and its answer without the CR LF that a direct tcp->cmd returns. Each test
// starts with a host cable plugged in, and steps within a test build on the cable, faults and
// registers left by the steps before.
class UsbCmd : public station::fixture {
protected:
    void SetUp() override
    {
        station::fixture::SetUp();
        con("usb plug host");
    }
    static std::string con(const std::string& line) { return con_joined(line); }
    static std::string reg(const char* addr) { return con(std::string("chip pm8941 get ") + addr); }
    // Returns what follows the key on its line of the console's usb report. The space added to the
    // key keeps "otg" from matching "otg_pulses". Without such a line the result is "?", on which
    // std::stoi throws, so a missing counter fails the test.
    static std::string usb_status(const char* key)
    {
        for (const auto& l : svc->console("usb"))
            if (l.rfind(std::string(key) + " ", 0) == 0) return l.substr(std::strlen(key) + 1);
        return "?";
    }
};

TEST_F(UsbCmd, UsbcAnswers)
{
    // The cable stays as the last plug or unplug left it: usbc?5 near the end still answers 0
    // because of the unplug above. Likewise the chg_type fault holds until the step that sets it
    // to none.
    run({
        {nullptr, "usbc=5", "USBC:1,OK"},
        {"usb plug wall", "usbc=5", "USBC:2,OK"},
        {"usb plug simple", "usbc=5", "USBC:8,OK"},
        {"usb unplug", "usbc=5", "USBC:0,OK"},
        {"fault /sys/kernel/debug/msm_otg/chg_type absent", "usbc=5", "USBC: ,ERROR"},
        {"fault /sys/kernel/debug/msm_otg/chg_type none", "usbc", "USBC: ,SYNTAX"},
        {nullptr, "usbc=1,2,3,4", "USBC: ,SYNTAX"},
        {nullptr, "usbc=0", "USBC: ,ERROR"},
        {nullptr, "usbc=2,5", "USBC: ,ERROR"},
        {nullptr, "usbc=3,1", "USBC: ,ERROR"},
        {nullptr, "usbc=3,2", "USBC: ,SYNTAX"},
        {nullptr, "usbc=4,0", "USBC: ,ERROR"},
        {nullptr, "usbc=4,2", "USBC: ,SYNTAX"},
        {nullptr, "usbc=6,2", "USBC: ,SYNTAX"},
        {nullptr, "usbc=7", "USBC: ,SYNTAX"},
        {nullptr, "usbc=6,0", "USBC: ,OK"},
        {nullptr, "usbc=6,1,10001", "USBC: ,SYNTAX"},  // the pulse would stall the timer thread
        {nullptr, "usbc?5", "USBC:0,OK"},
        {nullptr, "usbc=?", "USBC:USB control command,"
                            "usbc                                                        usbc(act,opt,timeout),OK"},
    });
}

TEST_F(UsbCmd, VbusCheckPulsesAfterThePull)
{
    // Pulses are counted from here, so the test does not depend on the counter starting at zero.
    int before = std::stoi(usb_status("otg_pulses"));
    run({{nullptr, "usbc=6,1,200", "USBC: ,OK"}, {nullptr, "usbc=6,1,200", "USBC: ,OK"}});
    // Longer than the 200 ms given to usbc, so a pulse that did not wait for the pull would show
    // by now.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(std::stoi(usb_status("otg_pulses")), before);  // configured: no pulse yet
    con("usb unplug");
    // Polls for up to 200 times 20 ms, about 4 seconds, and stops at the first pulse.
    for (int i = 0; i < 200 && std::stoi(usb_status("otg_pulses")) == before; ++i)
        std::this_thread::sleep_for(milliseconds(20));
    // Leaves time for a wrong second pulse to arrive before the count is checked.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(std::stoi(usb_status("otg_pulses")), before + 1);  // armed twice, pulsed once
    EXPECT_EQ(usb_status("otg"), "off");
}

TEST_F(UsbCmd, EbctModesAndCurrents)
{
    // A known start value for the check below: from 0x41 to 0xc0, bit 7 is set, bit 0 is cleared
    // and bit 6 is kept.
    con("chip pm8941 set 0x1049 0x41");
    run({
        {nullptr, "ebct=2,0", "EBCT:,OK"},
        {nullptr, "ebct=1,1", "EBCT:,OK"},
        {nullptr, "ebct=1,3", "EBCT:,ERROR"},
        {nullptr, "ebct=0", "EBCT:,OK"},
        {nullptr, "ebct=3", "EBCT:,OK"},
        {nullptr, "ebct=2", "EBCT:,ERROR"},
        {nullptr, "ebct=5,1", "EBCT:,SYNTAX"},
        {nullptr, "ebct", "EBCT:,SYNTAX"},
    });
    // The battery current counts in steps of 50 mA: 0x14 is 20, so 1000 mA.
    EXPECT_EQ(reg("0x1044"), "14");  // 1000 mA
    // The input limit counts in steps of 100 mA: 0x0f is 15.
    EXPECT_EQ(reg("0x1344"), "0f");  // 1500 mA
    EXPECT_EQ(reg("0x1340"), "00");
    EXPECT_EQ(reg("0x1049"), "c0");
    run({{nullptr, "ebct=4,1", "EBCT:,OK"}});
    EXPECT_EQ(usb_status("otg"), "on");
    run({{nullptr, "ebct=4,0", "EBCT:,OK"}, {nullptr, "ebct=4,2", "EBCT:,ERROR"}});
    EXPECT_EQ(usb_status("otg"), "off");
    con("fault pm8941 absent");
    // The console part of a step is applied before its command, so the second ebct=0 already finds
    // the chip back.
    run({{nullptr, "ebct=0", "EBCT:,ERROR"}, {"fault pm8941 none", "ebct=0", "EBCT:,OK"}});
}

TEST_F(UsbCmd, VbcctRejectsCurrentsOutsideTheTables)
{
    // Start values that none of the commands below would write, so that an untouched register can
    // be told from a written one.
    con("chip pm8941 set 0x1344 0x03 0x00");
    con("chip pm8941 set 0x1044 0x05");
    // 1000 is a valid battery current, but 450 is not in the table of input limits, and that is
    // found out before either register is written.
    run({{nullptr, "vbcct=1,1000,450", "VBCCT:,ERROR"}});
    EXPECT_EQ(reg("0x1344"), "03");  // nothing written
    EXPECT_EQ(reg("0x1044"), "05");
    // With no input limit given, 1500 mA is used and written first; only then is 3050 refused as a
    // battery current, the table ending at 2950.
    run({{nullptr, "vbcct=1,3050", "VBCCT:,ERROR"}});
    EXPECT_EQ(reg("0x1344"), "0f");  // the input limit stays written
    EXPECT_EQ(reg("0x1044"), "05");
    run({
        {nullptr, "vbcct=1,2000,2500", "VBCCT:,OK"},
        {nullptr, "vbcct=0", "VBCCT:,OK"},
        {nullptr, "vbcct=2", "VBCCT:,OK"},
        {nullptr, "vbcct=3", "VBCCT:,SYNTAX"},
        {nullptr, "vbcct", "SYNTAX"},
    });
    // 2500 mA in steps of 100 is 25, or 0x19; below, 2000 mA in steps of 50 is 40, or 0x28. The
    // later vbcct=0 and vbcct=2 leave both as they are.
    EXPECT_EQ(reg("0x1344"), "19");
    EXPECT_EQ(reg("0x1044"), "28");
}

// The help's current list is longer than one answer line: it must arrive
// whole, and the service must go on.
TEST_F(UsbCmd, VbcctHelpListsTheCurrents)
{
    // Read directly and searched in pieces, since the answer has line feeds inside it.
    std::string a = tcp->cmd("vbcct=?");
    EXPECT_NE(a.find("VBCCT:VBUS Charging Control Test command \n,"), std::string::npos) << a;
    EXPECT_NE(a.find("VBCCT=0 - Turn off charging\n,"), std::string::npos) << a;
    std::string bat = "Supported current_bat (0,50,100,";
    EXPECT_NE(a.find(bat), std::string::npos) << a;
    EXPECT_NE(a.find("2850,2900,2950)\n"), std::string::npos) << a;
    EXPECT_NE(a.find("Supported current_input (100,150,200,300,"), std::string::npos) << a;
    EXPECT_NE(a.find("2400,2500)\n"), std::string::npos) << a;
    EXPECT_EQ(a.substr(a.size() - 4), "OK\r\n") << a;
    EXPECT_TRUE(svc->running());
    // A further command must get its own answer, which shows that nothing of the long help was
    // left unread on the connection.
    EXPECT_EQ(tcp->cmd("usbc=5"), "USBC:1,OK\r\n");
}

TEST_F(UsbCmd, ScctAnswersTheStatusWhateverTheResult)
{
    con("chip pm8941 set 0x1308 0x40");
    // The second step is refused for its 450 and still carries the status, now 0x43 with the
    // simple charger plugged in, where scct=0 and scct=2 answer without one.
    run({
        {nullptr, "scct=1", "SCCT:0x41,OK"},
        {"usb plug simple", "scct=1,0,450", "SCCT:0x43,ERROR"},
        {nullptr, "scct=0", "SCCT:,OK"},
        {nullptr, "scct=2", "SCCT:,ERROR"},
        {nullptr, "scct", "SYNTAX"},
        {nullptr, "scct=?",
         "SCCT:Simple Charging Control Test command,"
         "scct      (0-3, 0-)                                         scct(action[,current],[mode]),OK"},
    });
    EXPECT_EQ(reg("0x1340"), "80");
}

TEST_F(UsbCmd, WcctCurrentsAndRefusals)
{
    run({
        {nullptr, "wcct=1", "WCCT:,OK"},
        {nullptr, "wcct=0", "WCCT:,OK"},
        {nullptr, "wcct", "WCCT:,SYNTAX"},
        {nullptr, "wcct=3", "WCCT:,SYNTAX"},
        {nullptr, "wcct=3,2", "WCCT:,SYNTAX"},
        {nullptr, "wcct=4", "WCCT:,ERROR"},
        {nullptr, "wcct=1,0,450", "WCCT:,ERROR"},
    });
    EXPECT_EQ(reg("0x1444"), "07");
    // 0x0e is 14 steps of 50 mA, so 700 mA; it still stands after the refused commands.
    EXPECT_EQ(reg("0x1044"), "0e");
}

TEST_F(UsbCmd, WcctWirelessPresenceAndSwitch)
{
    // Clears the status another test may have set, so that only GPIO 36 changes between the two
    // wcct=2 answers, in their first value.
    con("chip pm8941 set 0x1308 0x00");
    run({
        {"pmic gpio 36 in 1", "wcct=2", "WCCT:0x1,0x1,OK"},
        {"pmic gpio 36 in 0", "wcct=2", "WCCT:0x0,0x1,OK"},
        {nullptr, "wcct=3,0", "WCCT:,OK"},
    });
    // Both outputs active (high) switch wireless charging off, inactive on.
    EXPECT_EQ(con("gpio 6").substr(0, 16), "exported out 1 c");
    // Only the first 16 characters are compared, up to the "c"; the rest of the console's line
    // does not matter here.
    EXPECT_EQ(con("gpio 7").substr(0, 16), "exported out 1 c");
    run({{nullptr, "wcct=3,1", "WCCT:,OK"}});
    EXPECT_EQ(con("gpio 6").substr(0, 16), "exported out 0 c");
    EXPECT_EQ(con("gpio 7").substr(0, 16), "exported out 0 c");
}

} // namespace
