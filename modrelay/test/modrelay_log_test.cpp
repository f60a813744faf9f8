// Log lines held on the request path: the hook sees them at once, the Diag
// record gets all of them, in the order they were made, without waiting for
// another line.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "diag_lsm/diag_lsm.h"
#include "emu/test/emu_fixture.h"
#include "modrelay/modrelay.h"

namespace {

struct HeldLog : EmuPhone {
    std::vector<std::string> hooked;
    static HeldLog* self;
    void SetUp() override
    {
        EmuPhone::SetUp();
        ASSERT_NE(Diag_LSM_Init(nullptr), 0);
        self = this;
        modrelay_log_hook = [](int, const char* l) { self->hooked.push_back(l); };
    }
    void TearDown() override
    {
        modrelay_log_hook = nullptr;
        EmuPhone::TearDown();
    }
    // The record's lines that carry `tag`, with the text after it.
    static std::vector<std::string> record(const std::string& tag)
    {
        std::vector<std::string> all, out;
        emu_console_run("diag", all);
        for (const auto& l : all)
            if (size_t at = l.find(tag); at != std::string::npos)
                out.push_back(l.substr(at + tag.size()));
        return out;
    }
    static std::vector<std::string> wait_record(const std::string& tag, size_t n)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        auto got = record(tag);
        while (got.size() < n && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            got = record(tag);
        }
        return got;
    }
};
HeldLog* HeldLog::self = nullptr;

TEST_F(HeldLog, WrittenAfterTheHoldWithoutAnotherLine)
{
    {
        modrelay_log_held held;
        MR_INFO("held-a %d\n", 1);
        MR_ERR("held-a %d\n", 2);
        // The hook has them now; the record may not.
        ASSERT_EQ(hooked.size(), 2u);
        EXPECT_EQ(hooked[1], "[" + std::to_string(gettid()) + "] TestBody: held-a 2");
    }
    EXPECT_EQ(wait_record("held-a ", 2), (std::vector<std::string>{"1", "2"}));
}

// A line outside a hold writes what waits first: on one thread, and after
// another thread's hold, the record keeps the order the lines were made in.
TEST_F(HeldLog, UnheldLineKeepsTheOrder)
{
    {
        modrelay_log_held held;
        MR_INFO("order %s\n", "1");
        {
            modrelay_log_held inner; // nested: written with the outer hold
            MR_INFO("order %s\n", "2");
        }
        MR_INFO("order %s\n", "3");
    }
    MR_INFO("order %s\n", "4");
    EXPECT_EQ(record("order "), (std::vector<std::string>{"1", "2", "3", "4"}));

    std::thread([] {
        modrelay_log_held held;
        MR_INFO("order %s\n", "5");
    }).join();
    MR_INFO("order %s\n", "6");
    EXPECT_EQ(record("order "), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
}

// A long hold does not gather without end: past the bound its own lines
// go to the record at once, after the ones that wait, and none is lost.
// A child forked while the log thread works has free log locks, writes its
// own lines, and names its own thread in them.
int log_in_a_child()
{
    pid_t pid = fork();
    if (pid == 0) {
        // The parent's hook vector may be mid-change in the copy the child
        // got (its busy thread logs); the child keeps its own last line.
        static std::string last;
        modrelay_log_hook = [](int, const char* l) { last = l; };
        {
            modrelay_log_held held;
            MR_INFO("child %d\n", 1);
        }
        MR_INFO("child %d\n", 2);
        // Its lines carry its own thread's id.
        _exit(last.rfind("[" + std::to_string(getpid()) + "] ", 0) == 0 ? 0 : 3);
    }
    int st = 0;
    return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) ? WEXITSTATUS(st) : 1;
}

TEST_F(HeldLog, ForkedWhileTheLogThreadWorks)
{
    MR_INFO("parent %d\n", 0); // the parent's thread has its line head made

    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop) {
            modrelay_log_held held;
            MR_INFO("busy %d\n", 0);
        }
    });
    int failed = 0;
    for (int i = 0; i < 20; ++i)
        failed += log_in_a_child() != 0;
    stop = true;
    busy.join();
    EXPECT_EQ(failed, 0);
    auto got = wait_record("child ", 40);
    EXPECT_EQ(got.size(), 40u);
}

TEST_F(HeldLog, LongHoldBoundedAndWhole)
{
    const int n = 2000;
    std::string pad(200, 'x');
    size_t during = 0;
    {
        modrelay_log_held held;
        for (int i = 0; i < n; ++i)
            MR_INFO("long %04d %s\n", i, pad.c_str());
        during = record("long ").size();
    }
    EXPECT_GT(during, 0u);
    auto got = wait_record("long ", n);
    ASSERT_EQ(got.size(), static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        char want[16];
        snprintf(want, sizeof want, "%04d ", i);
        ASSERT_EQ(got[static_cast<size_t>(i)].substr(0, 5), want) << i;
    }
}

[[noreturn]] void exit_while_held()
{
    modrelay_log_held held;
    MR_INFO("at-exit %d\n", 1);
    std::exit(0);
}

// A process that ends inside a hold still gets its lines to the record.
TEST_F(HeldLog, WaitingLinesWrittenAtExit)
{
    EXPECT_EXIT(exit_while_held(), ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(record("at-exit "), (std::vector<std::string>{"1"}));
}

} // namespace
