// The console's argument reader and the fault grammar.
#include "emu/emu_arg.h"
#include "emu/emu_fault.h"
#include "emu_fixture.h"

namespace {

using lines = std::vector<std::string>;

// The console's return value is dropped because a refused command also leaves an "error: ..."
// line, and that text is what the tests compare.
lines run(const std::string& line)
{
    lines out;
    emu_console_run(line, out);
    return out;
}

} // namespace

// The whole word must be the number, so "12a" fails, and so do a leading space or plus that strtol
// alone would accept. Hex is taken without a sign. The last rows sit on the edges of long: the
// largest value passes and one more is refused, while the smallest passes although its magnitude
// alone would not fit.
TEST(EmuArg, NumberWords)
{
    struct {
        const char* text;
        bool ok;
        long value;
    } cases[] = {
        {"0", true, 0},          {"255", true, 255},   {"0x1F", true, 31},  {"-40", true, -40},
        {"", false, 0},          {"zz", false, 0},     {"12a", false, 0},   {"0x", false, 0},
        {"-0x10", false, 0},     {" 1", false, 0},     {"1.5", false, 0},   {"+1", false, 0},
        {"9223372036854775807", true, 9223372036854775807L},
        {"9223372036854775808", false, 0}, {"-9223372036854775808", true, LONG_MIN},
    };
    for (const auto& c : cases) {
        long v = 0;
        EXPECT_EQ(emu_parse_num(c.text, &v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(EmuArg, ReaderTakesWordsInOrderAndRefusesJunk)
{
    // Each read consumes the next word, so the calls below must keep this order. "0a1B" becomes
    // two bytes, and one_of returns the index of the match, 1 for "b".
    lines w = {"0x10", "3", "on", "0a1B", "b", "2.5"};
    emu_args a(w);
    EXPECT_EQ(a.num(0, 255), 16);
    EXPECT_EQ(a.opt_num(1, 1, 8), 3);
    EXPECT_TRUE(a.onoff());
    EXPECT_EQ(a.hex(), (std::vector<uint8_t>{0x0a, 0x1b}));
    EXPECT_EQ(a.one_of({"a", "b"}), 1u);
    EXPECT_DOUBLE_EQ(a.real(0, 10), 2.5);
    EXPECT_TRUE(a.done());
    // With the words used up, an optional number yields its default, 7, and end accepts the empty
    // rest.
    EXPECT_EQ(a.opt_num(7, 0, 9), 7);
    EXPECT_NO_THROW(a.end());

    // Each row breaks one rule: 256 is one past a byte, "abc" has an odd number of hex digits, and
    // "nan" is refused although it is a valid word for strtod.
    struct {
        lines words;
        std::function<void(emu_args&)> read;
    } bad[] = {
        {{"zz"}, [](emu_args& r) { r.num(0, 255); }},
        {{"256"}, [](emu_args& r) { r.byte(); }},
        {{}, [](emu_args& r) { r.word(); }},
        {{"1", "x"}, [](emu_args& r) { r.bytes(); }},
        {{"abc"}, [](emu_args& r) { r.hex(); }},
        {{"yes"}, [](emu_args& r) { r.onoff(); }},
        {{"c"}, [](emu_args& r) { r.one_of({"a", "b"}); }},
        {{"nan"}, [](emu_args& r) { r.real(-1, 1); }},
        {{"extra"}, [](emu_args& r) { r.end(); }},
    };
    for (auto& c : bad) {
        emu_args r(c.words);
        // The label tests for an empty list first, since one row has no word to print.
        EXPECT_THROW(c.read(r), emu_arg_error) << (c.words.empty() ? "" : c.words[0]);
    }
}

struct EmuFault : EmuPhone {};

TEST_F(EmuFault, KindsStandSideBySideUntilNone)
{
    long delay = 0;
    bool absent = false;
    std::string cleared;
    // The false asks for the exact name "widget"; the test with "/" passes true to match by
    // prefix.
    emu_fault_add({"widget", false,
                   {{"slow", "MS", "answers late", [&](const std::string&, emu_args& a) {
                         // The value goes to a local and end is called before delay changes, so
                         // junk in either place throws with the old fault intact. The check for 30
                         // after the refused commands relies on this.
                         long ms = a.num(0, 60000, "MS");
                         a.end();
                         delay = ms;
                     }},
                    {"absent", "", "gone", [&](const std::string&, emu_args& a) {
                         a.end();
                         absent = true;
                     }}},
                   [&](const std::string& t) {
                       cleared = t;
                       delay = 0;
                       absent = false;
                   }});
    EXPECT_EQ(run("fault widget slow 20"), lines{});
    EXPECT_EQ(run("fault widget absent"), lines{});
    EXPECT_EQ(run("fault widget slow 30"), lines{});
    EXPECT_EQ(delay, 30);
    EXPECT_TRUE(absent);
    // Setting slow again replaced its entry, 20 giving way to 30, while absent stayed in force
    // beside it.
    EXPECT_EQ(run("fault"), (lines{"widget absent", "widget slow 30"}));

    // Junk is refused with the kind's usage, and nothing changes.
    EXPECT_EQ(run("fault widget slow zz"), lines{"error: MS 'zz' is not a number; usage: fault widget slow MS"});
    EXPECT_EQ(run("fault widget absent now"), lines{"error: unexpected 'now'; usage: fault widget absent"});
    EXPECT_EQ(delay, 30);
    EXPECT_EQ(run("fault widget wobble"), lines{"error: no fault wobble for widget (slow|absent|none)"});
    // rfind with position 0 is a prefix test, so the rest of the message is left open.
    EXPECT_EQ(run("fault gadget absent").at(0).rfind("error: no fault target gadget", 0), 0u);

    // The word none is not among the registered kinds; it runs the clear callback with the
    // target's name and empties the listing.
    EXPECT_EQ(run("fault widget none"), lines{});
    EXPECT_EQ(cleared, "widget");
    EXPECT_EQ(delay, 0);
    EXPECT_FALSE(absent);
    EXPECT_EQ(run("fault"), lines{});

    lines help = run("help fault");
    EXPECT_NE(std::find(help.begin(), help.end(), "fault widget slow MS: answers late"), help.end());
    EXPECT_NE(std::find(help.begin(), help.end(), "fault widget none: clear its faults"), help.end());
}

TEST_F(EmuFault, PrefixTargetsGetTheWholeName)
{
    // One registration serves many nodes, so both callbacks need the full path to know which node
    // is meant. The list records the calls in order.
    std::vector<std::string> seen;
    emu_fault_add({"/", true,
                   {{"absent", "", "the node vanishes", [&](const std::string& t, emu_args& a) {
                         a.end();
                         seen.push_back(t);
                     }}},
                   [&](const std::string& t) { seen.push_back("none " + t); }});
    EXPECT_EQ(run("fault /dev/widget absent"), lines{});
    EXPECT_EQ(run("fault /dev/widget none"), lines{});
    EXPECT_EQ(seen, (lines{"/dev/widget", "none /dev/widget"}));
}

TEST_F(EmuFault, ConsoleHandlersGetTheirUsageOnJunk)
{
    // The handler catches nothing: the reader's exception becomes the error line. The usage in it
    // is the help text up to the colon, and BYTE is the label given to the failing read.
    emu_console_add("widget set", "widget set REG BYTE: a register", [](const lines& w, lines&) {
        emu_args a(w);
        a.num(0, 255, "REG");
        a.byte("BYTE");
        a.end();
        return std::string();
    });
    EXPECT_EQ(run("widget set 1 zz"), lines{"error: BYTE 'zz' is not a number; usage: widget set REG BYTE"});
    EXPECT_EQ(run("widget set 1 2"), lines{});
}
