/*
 * Exercises the keyboard layer from three sides: lookups between scancodes, names and characters;
 * subscribers and mode keys driven by hand-made events; and polling of emulated input nodes.
 * Callbacks a, b and c append what they receive to one shared vector, so a test can check the
 * order of calls as well as the key and state passed. The fixture attaches the emulator, resets
 * the core and clears that vector before a test. The subscriber nodes are globals that outlive a
 * test, so they are detached at its end.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "emu/emu_input.h"
#include "emu/test/emu_fixture.h"
#include "kbd/kbd.h"
#include "os/os.h"

namespace {

struct got {
    char who;
    uint16_t sc;
    uint32_t state;
};
std::vector<got> seen;
kbd_subscriber a_node, b_node, c_node;

int a_cb(uint16_t sc, uint32_t st)
{
    seen.push_back({'a', sc, st});
    return 0;
}
int b_cb(uint16_t sc, uint32_t st)
{
    seen.push_back({'b', sc, st});
    return 0;
}
// Detaches itself and the node after it.
int c_cb(uint16_t sc, uint32_t st)
{
    seen.push_back({'c', sc, st});
    kbd_evt_detach(&c_node);
    kbd_evt_detach(&b_node);
    return 0;
}

std::string who()
{
    std::string s;
    for (auto& g : seen)
        s += g.who;
    return s;
}

struct Kbd : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(emu_test_attach(), 0);
        core_test_reset();
        seen.clear();
    }
    void TearDown() override
    {
        // Runs for nodes that a test never attached as well; detaching a node that is not in the
        // list does nothing.
        kbd_evt_detach(&a_node);
        kbd_evt_detach(&b_node);
        kbd_evt_detach(&c_node);
        core_test_reset();
        emu_detach();
    }
    // Polls until nothing more arrives.
    static void drain()
    {
        // One cycle does not empty a node's queue, so a fixed number of rounds is run, enough for
        // the few events these tests queue.
        for (int i = 0; i < 32; i++)
            linux_kbd_poll();
    }
};

} // namespace

TEST(KbdTables, NamesAndCharacters)
{
    // A scancode without a name gives an empty string, not null, as 1 and 65535 show.
    struct {
        uint16_t sc;
        const char* name;
    } names[] = {{116, "P"}, {1, ""}, {408, "HW"}, {106, "RIGHT"}, {766, "E"}, {214, "QUESTION"}, {65535, ""}};
    for (auto& n : names)
        EXPECT_STREQ(kbd_sc_nm_get(n.sc), n.name) << n.sc;
    // Adding 0x8000 to a scancode asks for the key's other character: 18 gives 'e', 0x8000 + 18
    // gives '#'. Result 2 means there is no character, as for 1 and for 0x8000 + 30.
    struct {
        uint16_t sc;
        int res;
        char ch;
    } chars[] = {{30, 0, 'a'}, {57, 0, ' '}, {11, 0, '0'}, {0x8000 + 18, 0, '#'}, {18 + 0, 0, 'e'}, {1, 2, 0},
                 {0x8000 + 30, 2, 0}};
    for (auto& c : chars) {
        uint8_t ch = 0;
        EXPECT_EQ(kbd_cnv_to_char(c.sc, &ch), c.res) << c.sc;
        if (c.res == 0) {
            EXPECT_EQ(ch, c.ch) << c.sc;
        }
    }
    // After this call letters come out in upper case (30 gives 'A') while digits stay the same (11
    // gives '0'). The test runs without the fixture, so it sets the control back itself below.
    kbd_ctrl_set(1, 1);
    uint8_t ch = 0;
    EXPECT_EQ(kbd_cnv_to_char(30, &ch), 0);
    EXPECT_EQ(ch, 'A');
    EXPECT_EQ(kbd_cnv_to_char(11, &ch), 0);
    EXPECT_EQ(ch, '0');
    kbd_ctrl_set(0, 1);
    // The reverse lookup gives 'A' the plain scancode 30, the same key that gave 'a' above.
    EXPECT_EQ(kbd_cnv_to_scancode('A'), 30);
    EXPECT_EQ(kbd_cnv_to_scancode('#'), 0x8000 + 18);
    EXPECT_EQ(kbd_cnv_to_scancode('~'), KBD_NO_KEY);
    // The starting 9 lets the last check show that a lookup without a position leaves r unwritten.
    uint8_t r = 9, c = 9;
    EXPECT_EQ(kbd_sc_to_matrix_pos(116, &r, &c), 0);  // the default map has no positions
    EXPECT_EQ(r, 9);
}

TEST_F(Kbd, SubscribersOrderExclusiveAndDetachInCallback)
{
    kbd_init();
    kbd_evt_attach(&a_node, a_cb);
    kbd_evt_attach(&b_node, b_cb);
    kbd_evt_attach(&b_node, b_cb);  // already attached: no cycle, no second call
    kbd_evt_disp(116, KBD_PRESSED);
    // The newest subscriber is called first: b was attached after a.
    EXPECT_EQ(who(), "ba");
    seen.clear();
    // Silences the other nodes attached at this moment; b stays in the list but gets no call.
    kbd_evt_exclusive(&a_node, 1);
    kbd_evt_disp(116, KBD_PRESSED);
    EXPECT_EQ(who(), "a");
    seen.clear();
    kbd_evt_attach(&c_node, c_cb);  // attached later: enabled all the same
    kbd_evt_disp(116, KBD_RELEASED);
    // c detaches itself and b, which is then not called; a still is.
    EXPECT_EQ(who(), "ca");
    seen.clear();
    kbd_evt_exclusive(&a_node, 0);
    // The callback of c took b out of the list, so b has to be attached again and lands in front
    // of a once more.
    kbd_evt_attach(&b_node, b_cb);
    kbd_evt_disp(115, KBD_PRESSED);
    EXPECT_EQ(who(), "ba");
    EXPECT_EQ(kbd_evt_detach(&c_node), &c_node);  // not in the list: nothing happens
}

TEST_F(Kbd, ModeKeyTogglesWhileHeld)
{
    kbd_init();
    kbd_sel_set(0);
    // Event times count microseconds: 500000 is half a second, too early for key 158 to switch the
    // mode, and 2000000 is two seconds.
    kbd_raw_evt e = {0, 0, 500000, KBD_PRESSED, 158};
    kbd_evt_key(&e);
    EXPECT_EQ(kbd_mode_get(), 0u);  // within the first second
    e.time = 2000000;
    kbd_evt_key(&e);
    EXPECT_EQ(kbd_mode_get(), 1u);
    e.state = KBD_RELEASED;
    kbd_evt_key(&e);
    EXPECT_EQ(kbd_mode_get(), 0u);
    // Scancode 0x8000 switches the mode even at time 0, so the first-second rule does not hold for
    // it.
    e = {0, 0, 0, KBD_PRESSED, 0x8000};
    kbd_evt_key(&e);
    EXPECT_EQ(kbd_mode_get(), 1u);
    kbd_sel_set(0);
    // A matrix event through the default map: no key.
    kbd_evt_attach(&a_node, a_cb);
    e = {1, 2, 0, KBD_PRESSED, 0};
    kbd_evt_key(&e);
    // Subscribers are called even for a position without a key, so a callback must be ready for
    // KBD_NO_KEY.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].sc, KBD_NO_KEY);
}

TEST_F(Kbd, PollReadsKeysOnlyOneEventPerNodePerCycle)
{
    kbd_init();
    EXPECT_EQ(kbd_nodes_open(), 2);
    kbd_evt_attach(&a_node, a_cb);
    emu_input_key(0, 116, 1);
    // The next four events must not reach the subscriber: a touch button, codes 258 and 259, and
    // an EV_ABS event whose code 116 equals a key's.
    emu_input_send(0, EV_KEY, BTN_TOUCH, 1);
    emu_input_send(0, EV_KEY, 258, 1);
    emu_input_send(0, EV_KEY, 259, 1);
    emu_input_send(0, EV_ABS, 116, 1);
    emu_input_key(1, 115, 2);  // a repeat counts as pressed
    emu_input_key(0, 116, 0);
    linux_kbd_poll();
    ASSERT_EQ(seen.size(), 2u);  // one from each node
    drain();
    // The third entry is the release of 116, queued behind the four ignored events; those added
    // nothing.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].sc, 116);
    EXPECT_EQ(seen[0].state, KBD_PRESSED);
    EXPECT_EQ(seen[1].sc, 115);
    EXPECT_EQ(seen[1].state, KBD_PRESSED);
    EXPECT_EQ(seen[2].sc, 116);
    EXPECT_EQ(seen[2].state, KBD_RELEASED);
}

TEST_F(Kbd, NodesComeGoAndComeBack)
{
    emu_input_remove(0);
    emu_input_remove(1);
    kbd_init();
    EXPECT_EQ(kbd_nodes_open(), 0);
    kbd_evt_attach(&a_node, a_cb);
    linux_kbd_poll();
    emu_input_add(1, {"k", {EV_SYN, EV_KEY}, {115}});
    linux_kbd_poll();
    EXPECT_EQ(kbd_nodes_open(), 0);  // number 0 comes first
    emu_input_add(0, {"p", {EV_SYN, EV_KEY}, {116}});
    linux_kbd_poll();
    // One poll opens both nodes, as node 1 was only waiting for node 0.
    EXPECT_EQ(kbd_nodes_open(), 2);
    emu_input_remove(1);
    drain();
    EXPECT_EQ(kbd_nodes_open(), 1);  // hung up: closed
    emu_input_add(1, {"k", {EV_SYN, EV_KEY}, {115}});
    linux_kbd_poll();
    EXPECT_EQ(kbd_nodes_open(), 2);
    // Shows that the reopened node delivers events and is not merely counted as open.
    emu_input_key(1, 115, 1);
    drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].sc, 115);
}

TEST_F(Kbd, EmulatedNodeQueuesRecordsAndTypes)
{
    // kbd_init is not called here, so this descriptor is the only one open on the node, which the
    // count of 1 opens below relies on.
    int fd = os_open("/dev/input/event1", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    input_event ev;
    errno = 0;
    EXPECT_EQ(os_read(fd, &ev, sizeof ev), -1);
    EXPECT_EQ(errno, EAGAIN);
    uint8_t types[4] = {};
    EXPECT_GT(os_ioctl(fd, EVIOCGBIT(0, sizeof types), types), 0);
    EXPECT_EQ(types[0], (1u << EV_SYN) | (1u << EV_KEY));
    uint8_t keys[KEY_MAX / 8 + 1] = {};
    EXPECT_GT(os_ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys), 0);
    // Code n is bit n % 8 of byte n / 8: 408 is bit 0 of byte 51, and 116 is bit 4 of byte 14.
    EXPECT_TRUE(keys[408 / 8] & (1u << (408 % 8)));
    EXPECT_FALSE(keys[116 / 8] & (1u << (116 % 8)));
    // Every report has its sync report; a short read takes one whole record.
    emu_input_key(1, 114, 1);
    char half[16];
    EXPECT_EQ(os_read(fd, half, sizeof half), 16);
    ASSERT_EQ(os_read(fd, &ev, sizeof ev), static_cast<ssize_t>(sizeof ev));
    EXPECT_EQ(ev.type, EV_SYN);
    EXPECT_EQ(ev.code, SYN_REPORT);
    // A full queue drops the newer events and counts them.
    for (size_t i = 0; i < EMU_INPUT_QUEUE / 2 + 3; i++)
        emu_input_key(1, 115, 1);
    auto st = emu_input_stats();
    ASSERT_EQ(st.size(), 2u);
    EXPECT_EQ(st[1].queued, EMU_INPUT_QUEUE);
    // EMU_INPUT_QUEUE / 2 + 3 keys, each with a sync report, make EMU_INPUT_QUEUE + 6 records, so
    // 6 find no room.
    EXPECT_EQ(st[1].dropped, 6u);
    EXPECT_EQ(st[1].opens, 1);
    size_t n = 0;
    while (os_read(fd, &ev, sizeof ev) == static_cast<ssize_t>(sizeof ev))
        n++;
    EXPECT_EQ(n, EMU_INPUT_QUEUE);
    os_close(fd);
    EXPECT_EQ(emu_input_stats()[1].opens, 0);
}
