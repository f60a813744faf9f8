/*
 * Checks how kernel event datagrams are split into fields and handed to registered clients. The
 * parse test calls uevent_parse on buffers it builds itself; the fixture tests put datagrams on
 * the emulated netlink socket and let the event loop, or a direct uevent_callback, read them.
 * Three clients with different match texts copy what they receive into static lists, which the
 * tests then compare. SetUp renews the socket, empties the lists and registers the clients again,
 * so counts start at zero in each test.
 */
#include "uevent/uevent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "emu/emu.h"
#include "emu/test/emu_fixture.h"
#include "tmr/tmr.h"

namespace {

// Copies the texts, because the fields point into a buffer that is valid only during the callback.
std::vector<std::string> to_vec(int count, char** fields)
{
    return std::vector<std::string>(fields, fields + count);
}

TEST(UeventParse, FieldsAfterEventLine)
{
    struct Case {
        std::string msg;
        std::vector<std::string> fields;
    };
    std::string eleven = "add@/d";
    std::vector<std::string> first_ten;
    for (int i = 0; i < 11; ++i) {
        // The NUL is added as a one-character string, since appending a literal that begins with
        // NUL would add nothing. K0 to K10 make eleven fields, and K10 must be missing from the
        // result.
        eleven += std::string(1, '\0') + "K" + std::to_string(i) + "=v";
        if (i < 10) first_ten.push_back("K" + std::to_string(i) + "=v");
    }
    // Lengths are given so that the strings keep their inner NULs: 6 + 1 + 3 + 1 + 3 = 14 for the
    // first.
    const Case cases[] = {
        {std::string("add@/d\0A=1\0B=2", 14), {"A=1", "B=2"}},
        {std::string("add@/d\0\0\0A=1\0\0B=2\0", 17), {"A=1", "B=2"}},  // empty texts skipped
        {std::string("add@/d", 6), {}},
        {std::string("add@/d\0", 7), {}},
        {eleven, first_ten},
    };
    for (const auto& c : cases) {
        std::vector<char> buf(c.msg.begin(), c.msg.end());
        // The first zero lands at p_msg[length], as uevent_parse requires; the length passed
        // counts neither zero.
        buf.push_back('\0');
        buf.push_back('\0');
        char* fields[UEVENT_FIELDS_MAX];
        int n = uevent_parse(buf.data(), static_cast<int>(c.msg.size()), fields);
        EXPECT_EQ(to_vec(n, fields), c.fields);
    }
}

// Through the emulated phone's netlink socket, as the kernel would send them.
struct UeventEmu : ::testing::Test {
    // Static because uevent_cb is a plain function pointer, so the lambdas cannot capture the
    // fixture.
    static inline std::vector<std::vector<std::string>> usb_seen;
    static inline std::vector<std::vector<std::string>> field_seen;
    static inline std::vector<std::vector<std::string>> all_seen;
    uevent_client usb{{nullptr}, [](int n, char** f) { usb_seen.push_back(to_vec(n, f)); },
                      "/android_usb/android0"};
    // The tests send this text only inside a field, never in an event line, so this client must
    // stay uncalled.
    uevent_client field{{nullptr}, [](int n, char** f) { field_seen.push_back(to_vec(n, f)); },
                        "USB_STATE"};
    uevent_client all{{nullptr}, [](int n, char** f) { all_seen.push_back(to_vec(n, f)); }, ""};

    static void SetUpTestSuite()
    {
        ASSERT_EQ(emu_test_attach(), 0);
        tmr_init();
    }
    static void TearDownTestSuite()
    {
        core_test_reset();
        emu_detach();
    }
    void SetUp() override
    {
        core_test_reset();
        uevent_init();  // a fresh socket and an empty client list each time
        usb_seen.clear();
        field_seen.clear();
        all_seen.clear();
        uevent_reg(&usb);
        uevent_reg(&field);
        uevent_reg(&all);
    }
    // The clients die with the fixture; later suites must not find them listed.
    void TearDown() override
    {
        uevent_unreg(&usb);
        uevent_unreg(&field);
        uevent_unreg(&all);
    }
};

TEST_F(UeventEmu, EventLoopDeliversFromTheSocket)
{
    emu_uevent_send("add@/devices/x", {"A=1"});
    emu_uevent_send("remove@/devices/x", {});
    for (int i = 0; i < 200 && all_seen.size() < 2; ++i) ASSERT_GE(core_run_once(10), 0);
    ASSERT_EQ(all_seen.size(), 2u);
    EXPECT_EQ(all_seen[0][0], "ACTION=add");
    EXPECT_EQ(all_seen[1][0], "ACTION=remove");
    // Drained and non-blocking: a further pass returns without a call.
    ASSERT_GE(core_run_once(10), 0);
    EXPECT_EQ(all_seen.size(), 2u);
}

TEST_F(UeventEmu, MatchInEventLineOnly)
{
    emu_uevent_send("change@/devices/virtual/android_usb/android0",
                    {"SUBSYSTEM=android_usb", "USB_STATE=CONFIGURED", "SEQNUM=5"});
    emu_uevent_send("change@/devices/platform/other", {"NOTE=/android_usb/android0"});
    uevent_callback();
    ASSERT_EQ(usb_seen.size(), 1u);
    const std::vector<std::string> want = {"ACTION=change",
                                           "DEVPATH=/devices/virtual/android_usb/android0",
                                           "SUBSYSTEM=android_usb", "USB_STATE=CONFIGURED",
                                           "SEQNUM=5"};
    EXPECT_EQ(usb_seen[0], want);
    EXPECT_TRUE(field_seen.empty()) << "a match in a field must not count";
    EXPECT_EQ(all_seen.size(), 2u);

    uevent_unreg(&usb);
    emu_uevent_send("change@/devices/virtual/android_usb/android0", {});
    uevent_callback();
    EXPECT_EQ(usb_seen.size(), 1u);
    EXPECT_EQ(all_seen.size(), 3u);
}

TEST_F(UeventEmu, RefusesOrdinarySenders)
{
    emu_uevent_send("change@/devices/virtual/android_usb/android0", {}, false);
    emu_uevent_send("add@/devices/x", {});
    uevent_callback();  // a refused sender ends this round; the loop calls again
    EXPECT_TRUE(all_seen.empty());
    uevent_callback();
    ASSERT_EQ(all_seen.size(), 1u);
    EXPECT_EQ(all_seen[0][0], "ACTION=add");
    EXPECT_TRUE(usb_seen.empty());
}

TEST_F(UeventEmu, LongDatagramsDroppedAtLimit)
{
    // "add@/d\0ACTION=add\0DEVPATH=/d\0F=...\0SEQNUM=1\0"
    const size_t fixed = 7 + 11 + 11 + 9 + 3;
    // The 41 fixed bytes include each text's NUL, so total must be at least 41; for 1023 the
    // filler is 982 characters.
    auto send_len = [&](size_t total) {
        emu_uevent_send("add@/d", {"F=" + std::string(total - fixed, 'x'), "SEQNUM=1"});
    };
    // 1023 is the longest length kept, as 1024 reaches UEVENT_MSG_MAX. The short datagram comes
    // last to show that dropping one does not end the drain.
    send_len(1023);
    send_len(1024);
    send_len(3000);
    send_len(100);
    uevent_callback();
    ASSERT_EQ(all_seen.size(), 2u);
    // Field 2 is F=, after ACTION and DEVPATH: 1023 - 41 + 2 = 984 characters.
    EXPECT_EQ(all_seen[0][2].size(), 1023 - fixed + 2);
    EXPECT_EQ(all_seen[1][2].size(), 100 - fixed + 2);
}

}  // namespace
