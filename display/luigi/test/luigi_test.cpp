// The runtime: messages from keys and touches, the power key's start and
// stop, jur in-process, and Lua's file access on the phone.
#include "luigi_fixture.h"

#include <thread>

#include "kbd/kbd.h"
#include "touch_v2/touch.h"

namespace {

using luigi_test::panel;
using luigi_test::Screens;

using LuigiRuntime = Screens;

// Fails the test when the queue is empty, but the test goes on: the zeroed message then meets the
// caller's checks.
luigi_message take()
{
    luigi_message m = {};
    EXPECT_EQ(luigi_queue_take(&m), 1);
    return m;
}

// Only for start and stop messages, where a holds the address of the path text. In a key or touch
// message a is a plain number, and reading through it would be an invalid access.
std::string path_of(const luigi_message& m) { return reinterpret_cast<const char*>(m.a); }

TEST_F(LuigiRuntime, InputCallbacksBuildMessages)
{
    const struct {
        uint16_t code;
        uint32_t state;
        uint32_t b;
    } keys[] = {
        {30, KBD_PRESSED, LUIGI_KEY_PRESSED},     // 2 for pressed
        {30, KBD_RELEASED, LUIGI_KEY_RELEASED},
        {116, KBD_RELEASED, LUIGI_KEY_RELEASED},  // the power key's release reaches the widgets
        {30, 7, LUIGI_KEY_OTHER},
    };
    // Each message is taken before the next callback runs, so the queue holds one at a time and a
    // mismatch belongs to its own row.
    for (const auto& k : keys) {
        luigi_keyboard_interface(k.code, k.state);
        luigi_message m = take();
        EXPECT_EQ(m.type, LUIGI_MSG_KEY);
        EXPECT_EQ(m.a, k.code);
        EXPECT_EQ(m.b, k.b) << k.code << " state " << k.state;
        EXPECT_EQ(m.c, 0u);
    }
    // Code and value decide the kind together: contact 1 is a press and contact 0 a release, while
    // pressure 40 is a move. Contact 2 and pressure -1 fit none of these and become OTHER.
    const struct {
        int32_t value, code;
        uint32_t c;
    } touches[] = {
        {1, TOUCH_CODE_CONTACT, LUIGI_TOUCH_PRESS},
        {0, TOUCH_CODE_CONTACT, LUIGI_TOUCH_RELEASE},
        {40, TOUCH_CODE_PRESSURE, LUIGI_TOUCH_MOVE},
        {2, TOUCH_CODE_CONTACT, LUIGI_TOUCH_OTHER},
        {-1, TOUCH_CODE_PRESSURE, LUIGI_TOUCH_OTHER},
    };
    for (const auto& t : touches) {
        // Both coordinate pairs hold 12 and 34, so this test does not tell which of them feeds a
        // and b.
        touch_event e = {12, 34, 12, 34, t.value, t.code};
        luigi_touch_interface(&e);
        luigi_message m = take();
        EXPECT_EQ(m.type, LUIGI_MSG_TOUCH);
        EXPECT_EQ(m.a, 12u);
        EXPECT_EQ(m.b, 34u);
        EXPECT_EQ(m.c, t.c) << "value " << t.value << " code " << t.code;
    }
    // Start and stop messages need a path.
    luigi_message none = {0, LUIGI_MSG_START, 0, 0, 0};
    EXPECT_EQ(luigi_send_message(&none), -1);
    luigi_message empty = {0, LUIGI_MSG_STOP, reinterpret_cast<uintptr_t>(""), 0, 0};
    EXPECT_EQ(luigi_send_message(&empty), -1);
    EXPECT_EQ(luigi_send_message(nullptr), -1);
    luigi_message m;
    // The three refusals above must also have queued nothing.
    EXPECT_EQ(luigi_queue_take(&m), 0);
}

TEST_F(LuigiRuntime, AFullQueueDropsWithoutWaiting)
{
    // Every message that fits carries code 30. The one sent afterwards carries 31, so it would
    // stand out when the queue is emptied if it had been let in.
    for (int i = 0; i < LUIGI_QUEUE_LEN; i++)
        luigi_keyboard_interface(30, KBD_PRESSED);
    luigi_keyboard_interface(31, KBD_PRESSED);  // returns at once, dropped
    // A dropped start leaves the power state as it was (and frees its path).
    EXPECT_EQ(luigi_power_state(), 0);
    // With the power state at 0, -1 asks for a start. The results seen in these tests are 1 for a
    // queued message, 0 when the script item is missing and -1 when the queue is full.
    EXPECT_EQ(luigi_toggle_default(-1), -1);
    EXPECT_EQ(luigi_power_state(), 0);
    luigi_message m;
    int n = 0;
    while (luigi_queue_take(&m) == 1) {
        EXPECT_EQ(m.a, 30u);
        n++;
    }
    // The count also proves that neither the 31 nor the start slipped in while the queue was full.
    EXPECT_EQ(n, LUIGI_QUEUE_LEN);
}

// Each press queues by what was queued before, whatever the thread made of
// it.
TEST_F(LuigiRuntime, PowerKeyPressSequence)
{
    // Both scripts fail at first, each with its own text, so the log checks after the loop can
    // tell that both really ran.
    put(START, "error('no start')");
    put(STOP, "error('no stop')");
    const struct {
        const char* start;  // script before the press, nullptr: unchanged
        uint32_t queued;
        bool running_after;
    } presses[] = {
        {nullptr, LUIGI_MSG_START, false},     // the start fails: no screen
        {nullptr, LUIGI_MSG_STOP, false},      // ignored without a screen
        {"screen.init()", LUIGI_MSG_START, true},
        {nullptr, LUIGI_MSG_STOP, true},       // the stop fails: the screen runs on
        {nullptr, LUIGI_MSG_START, true},      // ignored while one runs
        {nullptr, LUIGI_MSG_STOP, true},
    };
    int step = 0;
    for (const auto& p : presses) {
        if (p.start)
            put(START, p.start);
        // The press only queues. The script runs in luigi_process below, on the test's own thread,
        // so the state between the two steps can be looked at.
        luigi_keyboard_interface(LUIGI_POWER_KEY, KBD_PRESSED);
        luigi_message m = take();
        EXPECT_EQ(m.type, p.queued) << "press " << step;
        EXPECT_EQ(path_of(m), m.type == LUIGI_MSG_START ? START : STOP);
        // Checked before the script runs: the power state follows the queued message and not its
        // outcome. The first press gives 1 although its start then fails, which is why the second
        // press queues a stop with no screen there.
        EXPECT_EQ(luigi_power_state(), p.queued == LUIGI_MSG_START ? 1 : 0);
        luigi_process(&m);
        EXPECT_EQ(luigi_state() != nullptr, p.running_after) << "press " << step << "\n" << log();
        step++;
    }
    EXPECT_NE(log().find("no start"), std::string::npos);
    EXPECT_NE(log().find("no stop"), std::string::npos);
    // A stop that works ends the screen, drawn white first.
    int frames = panel::frames;
    put(STOP, "taboret.pop()");
    // After six presses the power state is 0, yet the screen still runs because its last stop
    // failed. Another key press would queue a start here, so the stop is asked for by value.
    EXPECT_EQ(luigi_toggle_default(0), 1);  // an explicit stop
    luigi_message m = take();
    luigi_process(&m);
    EXPECT_EQ(luigi_state(), nullptr);
    // Exactly one more frame, the white one: ending the screen draws once and no redraw follows.
    EXPECT_EQ(panel::frames, frames + 1);
    EXPECT_EQ(panel::at(0, 0), 0xFFFFFFu);
    drain();
}

TEST_F(LuigiRuntime, MissingScriptItemsMakeTheKeyDoNothing)
{
    // Empties the configuration, so no script path is left. Toggling and asking for a start both
    // return 0, queue nothing and leave the power state alone.
    cfg_init();
    EXPECT_EQ(luigi_toggle_default(-1), 0);
    EXPECT_EQ(luigi_toggle_default(1), 0);
    luigi_message m;
    EXPECT_EQ(luigi_queue_take(&m), 0);
    EXPECT_EQ(luigi_power_state(), 0);
}

TEST_F(LuigiRuntime, AFailedStartDrawsNothing)
{
    // The first script fails after it has set up the screen and pushed a canvas, the second while
    // it is being parsed. Neither may reach the panel, so the frame count stays at 0.
    const char* scripts[] = {
        "screen.init() taboret.push(canvas.new()) error('late')",
        "this is not Lua",
    };
    for (const char* s : scripts) {
        EXPECT_FALSE(start(s));
        EXPECT_EQ(panel::frames, 0) << s;
    }
    // Sends the path directly instead of through the configured start script, to reach the failure
    // to open the file; the log has to name that path.
    run_path(LUIGI_MSG_START, "/system/scripts/none.lua");  // a file that is not there
    EXPECT_EQ(luigi_state(), nullptr);
    EXPECT_NE(log().find("cannot open /system/scripts/none.lua"), std::string::npos) << log();
}

// Commands the scripts run through jur.
int do_tlin(int id, unsigned, int, dcp_val*)
{
    // Two answers from one call. They are collected with nothing between them, so jur gives
    // "TLIN:oneTLIN:two".
    dcp_printf(id, "tlin", "one");
    dcp_printf(id, "tlin", "two");
    return DCP_OK;
}
int do_terr(int id, unsigned, int, dcp_val*) { return dcp_answer(id, "terr", DCP_ERROR); }
int do_tsyn(int id, unsigned, int, dcp_val*)
{
    // Sent before the syntax result is known, so the text is already collected when it has to be
    // thrown away: the script gets "SYNTAX" and nil.
    dcp_printf(id, "tsyn", "dropped");
    return DCP_SYNTAX;
}
int do_tbin(int id, unsigned, int, dcp_val*)
{
    dcp_empty(id, "tbin");
    // The length is given as 3, so the terminating zero stays out of the text. It joins the empty
    // answer before it as "TBIN:raw".
    dcp_bin_tx(id, reinterpret_cast<const uint8_t*>("raw"), 3, nullptr, 0);
    return DCP_OK;
}
int do_tnum(int id, unsigned, int count, dcp_val* v)
{
    dcp_printf(id, "tnum", "%d", dcp_int(count, v, 0));
    // A result for which jur has no word of its own: the script sees "UNKNOWN", and the text sent
    // just before is dropped as for a syntax error.
    return 7;
}
const dcp_cmd_row test_tab[] = {
    {"tlin", "", "", "", do_tlin, DCP_GRP_STANDARD},
    {"terr", "", "", "", do_terr, DCP_GRP_STANDARD},
    {"tsyn", "", "", "", do_tsyn, DCP_GRP_STANDARD},
    {"tbin", "", "", "", do_tbin, DCP_GRP_STANDARD},
    {"tnum", "", "%d", "", do_tnum, DCP_GRP_STANDARD},
    DCP_CMD_END,
};

// Adds the test commands to the screen fixture and runs command lines through Lua's jur, so a test
// compares the result word and the text as one string.
class LuigiJur : public Screens {
protected:
    void SetUp() override
    {
        Screens::SetUp();
        dcp_case_set(0);  // names upper-cased, as the product has it
        dcp_cmd_add(test_tab, &lnk);
    }
    // Static, so the link node outlives the single fixture object that each test gets.
    static inline dcp_cmd_lnk lnk;
    // "word|text" of jur(line) in the running screen.
    static std::string jur(const std::string& line)
    {
        // The long brackets pass quotes and backslashes through unchanged, but the line must not
        // contain "]]" itself. tostring turns a missing text into "nil", as in "OK|nil". r is
        // global because the C++ side reads it back by name.
        std::string code = "local w, t = jur([[" + line + "]]) r = tostring(w) .. '|' .. tostring(t)";
        if (!start_more(code))
            return "<failed>";
        return global("r");
    }
};

TEST_F(LuigiJur, ResultWordsAndCollectedText)
{
    ASSERT_TRUE(start("")) << log();
    EXPECT_GE(luigi_parcel_dcp_id(), 0);
    // The rows run in one screen and their order matters: tlin comes again after tsyn and tnum,
    // whose text was discarded. If any of that text were still held, it would show up in the last
    // row.
    const struct {
        const char* line;
        const char* want;
    } rows[] = {
        {"nosuch", "NOT FOUND|nil"},
        {"tlin", "OK|TLIN:oneTLIN:two"},  // only this command's text
        {"terr", "ERROR|TERR:"},
        {"tsyn", "SYNTAX|nil"},            // collected, then discarded
        {"tbin", "OK|TBIN:raw"},
        {"tnum=5", "UNKNOWN|nil"},
        {"tlin", "OK|TLIN:oneTLIN:two"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(jur(r.line), r.want) << r.line;
    // The script's own string is not changed by the parser.
    ASSERT_TRUE(start_more("s = 'tlin=1' jur(s) same = s == 'tlin=1'"));
    EXPECT_EQ(global("same"), "true");
    // A table is no command line: jur raises an error, which pcall turns into false.
    ASSERT_TRUE(start_more("refused = not pcall(jur, {})"));
    EXPECT_EQ(global("refused"), "true");
}

TEST_F(LuigiJur, ReportsFromAnotherThreadJoinTheNextText)
{
    ASSERT_TRUE(start("")) << log();
    int id = luigi_parcel_dcp_id();
    // Sends 200 reports to the display id that also collects jur's text, while the main thread
    // runs commands. A report may land in any of the texts, so only the total can be checked.
    std::thread loop([id] {
        for (int i = 0; i < 200; i++)
            dcp_resp_dspl(id, DCP_DSPL_LINE, 1, "k");
    });
    std::string all;
    for (int i = 0; i < 50; i++) {
        std::string r = jur("tlin");
        ASSERT_EQ(r.rfind("OK|", 0), 0u) << r;
        // Cuts off "OK|" and keeps the text, whichever reports it holds.
        all += r.substr(3);
    }
    loop.join();
    // No report can arrive after the join, so one more command fetches those that came after the
    // loop's last one.
    all += jur("tlin").substr(3);
    size_t k = 0;
    // Neither "TLIN:" nor "one" and "two" contain a small k, so each k found is one report.
    for (char c : all)
        k += c == 'k';
    EXPECT_EQ(k, 200u) << "no report lost or torn";
}

TEST_F(LuigiJur, AllSlotsTakenSendsTheTextToTheConsole)
{
    static dcp_clnt_rec others[DCP_CLNT_SLOTS];
    for (auto& c : others) {
        c = *dcp_get_def_clnt();
        // Takes the text and drops it, so these clients only fill the slots.
        c.dspl_fn = [](dcp_clnt_rec*, unsigned, unsigned, const char*) { return 0; };
        EXPECT_LT(dcp_clnt_add(&c), DCP_CLNT_SLOTS);
    }
    ASSERT_TRUE(start("")) << log();
    // With no slot left, the runtime uses the default client. The result words still reach the
    // script, but there is no collected text to return, hence "OK|nil" for a command that did
    // answer.
    EXPECT_EQ(luigi_parcel_dcp_id(), DCP_CLNT_DEF);
    EXPECT_EQ(jur("tlin"), "OK|nil");
    EXPECT_EQ(jur("nosuch"), "NOT FOUND|nil");
}

TEST_F(LuigiRuntime, ScriptsSeeThePhonesFiles)
{
    put("/system/scripts/util.lua", "return {twice = function(x) return 2 * x end}");
    put("/data/in.txt", "first\nsecond\n");
    // The first line is no Lua and has to be skipped by the loader. The chunk returns its
    // arguments, so calling it with 7 gives 7, and dofile, which passes none, gives nil.
    put("/data/chunk.lua", "#!/bin/lua\nreturn ...");
    // Each assert that fails raises an error and makes start return false, so the log printed here
    // names the broken one. Standard Lua has four package searchers; the script expects two, and
    // no loading of C libraries.
    ASSERT_TRUE(start(R"(
        local f = assert(io.open("/data/x", "w"))
        f:write("from the script")
        f:close()
        assert(require("util").twice(21) == 42)
        local n = 0
        for line in io.lines("/data/in.txt") do n = n + 1 end
        assert(n == 2)
        assert(loadfile("/data/chunk.lua")(7) == 7)
        assert(dofile("/data/chunk.lua") == nil)
        assert(os.rename("/data/x", "/data/y"))
        local g = assert(io.open("/data/y"))
        assert(g:read("*a") == "from the script")
        g:close()
        assert(io.open("/data/none") == nil)
        local missing, err = loadfile("/data/none.lua")
        assert(missing == nil and err:find("/data/none.lua"))
        io.output("/data/out.txt")
        io.write("out")
        io.close()
        io.output(io.stdout)
        assert(os.remove("/data/in.txt"))
        assert(package.loadlib("x", "y") == nil)
        assert(#package.searchers == 2)
        assert(not pcall(io.tmpfile))
        assert(not pcall(os.tmpname))
    )")) << log();
    EXPECT_EQ(file("/data/y"), "from the script");
    EXPECT_EQ(file("/data/out.txt"), "out");
    EXPECT_EQ(file("/data/in.txt"), "");
    // This asks the host's file system directly, while put and file use the phone's paths. It
    // shows that the script's files were redirected.
    EXPECT_FALSE(std::filesystem::exists("/data/y")) << "nothing on the host's own /data";
}

} // namespace
