// The version layer and the kernel and modem getters on an emulated phone.
#include "vers/vers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "emu/emu.h"
#include "emu/test/emu_fixture.h"
#include "ftm_linux/ftm_linux.h"
#include "vers_amss/vers_amss.h"
#include "vers_linux/vers_linux.h"

namespace {

TEST(VersLayer, SlotsAndContracts)
{
    vers_init();
    EXPECT_STREQ(vers_get(VERS_TYPE_MODEM, 0), "No version info available");
    EXPECT_EQ(vers_get(VERS_TYPE_APP, 0), vers_jur_get(2, 0, 2));
    vers_co_attach(VERS_TYPE_KERNEL, [](int, uintptr_t, int) { return "k"; });
    EXPECT_STREQ(vers_get(VERS_TYPE_KERNEL, 0), "k");
    EXPECT_EXIT(vers_get(3, 0), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(vers_co_attach(3, vers_jur_get), ::testing::ExitedWithCode(1), "");
    vers_init();
}

class VersPhone : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(emu_test_attach(), 0);
    }
    void TearDown() override
    {
        ftm_stop();
        ftm_set_timeout(0);
        emu_detach();
    }
    static void con(const std::string& line)
    {
        std::vector<std::string> out;
        EXPECT_TRUE(emu_console_run(line, out)) << line;
    }
};

TEST_F(VersPhone, KernelTextWithoutLineEnds)
{
    struct {
        std::string node, text;
    } cases[] = {
        {"Linux version 3.4\n", "Linux version 3.4"},
        {"a\r\nb\rc\n", "abc"},
        {"no line end", "no line en"},  // the last byte read is taken for the line end
        {"", ""},
        {std::string(300, 'v'), std::string(254, 'v')},
    };
    for (const auto& c : cases) {
        emu_node_text("/proc/version", c.node);
        EXPECT_EQ(vers_linux_get(1, 0, 1), c.text) << c.node;
    }
    emu_node_remove("/proc/version");
    EXPECT_EXIT(vers_linux_get(1, 0, 1), ::testing::ExitedWithCode(1), "");
}

TEST_F(VersPhone, ModemTextNeverShowsAnEarlierReply)
{
    EXPECT_STREQ(vers_amss_get(0, 0, 0), "") << "channel stopped";
    ftm_set_timeout(200);
    ASSERT_GE(ftm_start(), 0);
    std::string ls;  // 120 'L' from byte 12 on
    for (int i = 0; i < 120; ++i) ls += "4c";
    con("modem answer 7c len 1 7c" + std::string(22, '0') + ls + "00");
    con("modem answer 00 len 1 00" + std::string(60, '4') + "00");  // 30 'D'
    // The first text and its comma fill at most 99 characters: the text is
    // cut, the comma before the build id stays.
    EXPECT_EQ(std::string(vers_amss_get(0, 0, 0)), std::string(98, 'L') + "," + std::string(19, 'D'));
    // Short replies without their NUL: each text ends with its reply.
    con("modem answer 7c len 1 7c0000000000000000000000414243");
    con("modem answer 00 len 1 0045");
    EXPECT_STREQ(vers_amss_get(0, 0, 0), "ABC,E");
    con("modem answer 00 len 1 raw 000000");
    EXPECT_STREQ(vers_amss_get(0, 0, 0), "ABC,");
}

// Consoles asking at once each get the whole text, never a mix.
TEST_F(VersPhone, ModemTextPerThread)
{
    ftm_set_timeout(2000);
    ASSERT_GE(ftm_start(), 0);
    const std::string want = "M8974A-2.0.50117-00017,AAAAANAZQ";
    ASSERT_EQ(std::string(vers_amss_get(0, 0, 0)), want);
    std::atomic<int> wrong{0};
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 40; ++i) {
                const char* p = vers_amss_get(0, 0, 0);
                std::this_thread::yield();
                if (want != p) ++wrong;
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
