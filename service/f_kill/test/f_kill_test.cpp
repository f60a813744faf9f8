// kill on the emulated phone: the boot flag in trim id 37 (misc unit 2301),
// then "reboot", which ends a death test's child as it ends the phone's
// service.
#include "f_kill/f_kill.h"

#include "ta_generic/test/ta_phone.h"
#include "trim/trim.h"
#include "trim_generic/trim_generic.h"

namespace {

// Runs kill against the emulated phone with a captured console. The base SetUp runs first and the
// base TearDown last, so the steps between them have a phone to work on.
struct FKill : TaPhone {
    dcp_capture cap;

    void SetUp() override
    {
        TaPhone::SetUp();
        dcp_init();
        dcp_case_set(0);
        f_kill_init();
        ta_generic_init(TA_OPT_LOW);
        trim_map_set(trim_generic_co_get, 1);
        cap.add();
    }
    void TearDown() override
    {
        cap.rem();
        trim_test_reset();
        TaPhone::TearDown();
    }
    // Counts the shell lines that are exactly "reboot"; each comparison adds 0 or 1.
    static size_t reboots()
    {
        size_t n = 0;
        for (const std::string& l : emu_shell_lines()) n += l == "reboot";
        return n;
    }
};

TEST_F(FKill, RestartsAfterStoringTheBootFlag)
{
    struct {
        const char* line;
        std::string flag;  // unit 2301 afterwards
    } cases[] = {
        {"kill", "none"},
        {"KILL?", "none"},
        {"kill=0", "none"},
        {"kill=1", "00"},
        {"kill=2", "465958424f4f5402"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The byte aa is put back before each case, so a case that leaves the flag alone differs
        // visibly from one that writes 00.
        con("trim put 2 2301 aa");
        // The command runs in the death test's child, yet its flag and shell line are read here in
        // the parent, so the emulated phone's state has to outlast the child.
        EXPECT_EXIT(cap.run(c.line), ::testing::ExitedWithCode(0), "");
        EXPECT_EQ(stored(2, 2301), c.flag == "none" ? "aa" : c.flag);
    }
    EXPECT_EQ(reboots(), 5u);
}

TEST_F(FKill, RefusalsAnswerWithoutRestarting)
{
    EXPECT_EQ(cap.run("kill=3"), DCP_SYNTAX);
    EXPECT_EQ(cap.lines, (std::vector<std::string>{"KILL: "}));
    EXPECT_EQ(cap.run("kill=-1"), DCP_SYNTAX);

    con("fault trim write");
    EXPECT_EQ(cap.run("kill=1"), DCP_ERROR);  // the flag was not stored
    EXPECT_EQ(cap.lines, (std::vector<std::string>{"KILL: "}));
    EXPECT_EQ(reboots(), 0u);
    con("fault trim none");

    // The flag is written before the reboot is tried, so a failed reboot still leaves the new flag
    // stored.
    con("fault reboot fail");
    EXPECT_EQ(cap.run("kill=2"), DCP_ERROR);
    EXPECT_EQ(reboots(), 1u);
    EXPECT_EQ(stored(2, 2301), "465958424f4f5402");

    EXPECT_EQ(cap.run("kill=?"), DCP_OK);
    EXPECT_EQ(cap.lines[0], "KILL:Kill (restart) system.");
}

}  // namespace
