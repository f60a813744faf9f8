// The Diag record and the signal wait of the stand-ins.
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "diag_lsm/diag_lsm.h"
#include "emu/test/emu_fixture.h"
#include "qmi/qmi.h"
#include "qmi/qmi_client.h"

namespace {

// Drives the diagnostic log and the signal wait through their public calls and checks what comes
// back. The log tests open the log with Diag_LSM_Init, write with msg_sprintf and read the stored
// lines back through the console command "diag". Console commands also clear the record and switch
// the init fault on and off. The signal test uses no fixture: it locks, waits and is woken by a
// second thread.
struct DiagRecord : EmuPhone {
    static std::vector<std::string> record()
    {
        std::vector<std::string> out;
        emu_console_run("diag", out);
        return out;
    }
};

// Lines of several threads stay whole and in each thread's order, also
// across a clear of the record while it is open.
TEST_F(DiagRecord, WholeLinesInOrder)
{
    // Zero means failure for this call, as InitFault shows, so success is tested as nonzero.
    ASSERT_NE(Diag_LSM_Init(nullptr), 0);
    static const msg_const_type rec = {42, MSG_SSID_LINUX_DATA, MSG_LEGACY_MED, "%s", "modrelay"};
    msg_sprintf(&rec, "before the clear");
    std::vector<std::string> out;
    // Drops the line written above; if it stayed, the count below would be 801 instead of 4 * 200
    // = 800.
    ASSERT_TRUE(emu_console_run("diag clear", out));
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                char line[300];
                // The longest text is 18 characters of prefix, 200 of x and a newline, 219 in all,
                // so nothing is cut at 300.
                snprintf(line, sizeof line, "thread %d line %03d %s\n", t, i, std::string(200, 'x').c_str());
                msg_sprintf(&rec, line);
            }
        });
    for (auto& t : ts)
        t.join();
    auto lines = record();
    ASSERT_EQ(lines.size(), 800u);
    int next[4] = {0, 0, 0, 0};
    for (const auto& l : lines) {
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(l.c_str(), "65 4 modrelay:42 thread %d line %d", &t, &i), 2) << l;
        ASSERT_TRUE(t >= 0 && t < 4) << l;
        // Threads may interleave freely; only the order within one thread is fixed, so each has
        // its own counter.
        EXPECT_EQ(i, next[t]++) << l;
        // The expected length has no newline: the one each thread wrote must not be in the stored
        // line.
        EXPECT_EQ(l.size(), std::string("65 4 modrelay:42 thread 0 line 000 ").size() + 200) << l;
    }
}

TEST_F(DiagRecord, InitFault)
{
    std::vector<std::string> out;
    ASSERT_TRUE(emu_console_run("fault diag init", out));
    EXPECT_EQ(Diag_LSM_Init(nullptr), 0);
    // The fault stays set until it is cleared here, so the next init can succeed.
    ASSERT_TRUE(emu_console_run("fault diag none", out));
    EXPECT_NE(Diag_LSM_Init(nullptr), 0);
}

TEST(QmiSignal, WaitTimesOutOrSeesTheSignal)
{
    using namespace std::chrono;
    qmi_linux_signal_data_type sig;
    qmi_linux_init_signal_data(&sig);
    qmi_linux_lock_signal(&sig);
    auto t0 = steady_clock::now();
    EXPECT_EQ(qmi_linux_wait_for_sig_with_timeout(&sig, 60), QMI_TIMEOUT_ERR);
    // Five milliseconds of slack below the 60 asked for.
    EXPECT_GE(steady_clock::now() - t0, milliseconds(55));
    qmi_linux_lock_signal(&sig);
    std::thread t([&] {
        std::this_thread::sleep_for(milliseconds(20));
        qmi_linux_send_signal(&sig);
    });
    EXPECT_EQ(qmi_linux_wait_for_sig_with_timeout(&sig, 5000), QMI_NO_ERR);
    // The thread uses sig by reference, so it must end before sig is destroyed.
    t.join();
    qmi_linux_destroy_signal_data(&sig);
}

} // namespace
