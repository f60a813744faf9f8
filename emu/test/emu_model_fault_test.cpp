// The models' faults, one grammar: each console line, what the model then
// does, and that "fault TARGET none" gives the healthy model back.
#include "emu_fixture.h"

#include "msm_diag/msm_diag.h"

#include <linux/rtc.h>
#include <sys/wait.h>

#include <cerrno>
#include <functional>
#include <memory>

namespace {

// Sets faults through console lines and watches their effect through the os_ calls, or through the
// console where a model has no other probe. con() returns the console's output, which is empty
// when a fault line is accepted and one "error: " line when it is refused. The other helpers fold
// a whole operation into one int, so that a table row can hold the healthy and the faulted result
// side by side.
std::vector<std::string> con(const std::string& line)
{
    std::vector<std::string> out;
    emu_console_run(line, out);
    return out;
}

// One DIAG driver request on a fresh descriptor.
int diag(unsigned long req)
{
    // Results: -100 if the device does not open, otherwise what the ioctl returned, except that a
    // send that worked gives 2 with a reply and 1 without.
    int fd = os_open("/dev/diag", O_RDWR);
    if (fd < 0)
        return -100;
    auto rec = std::make_unique<ftm_diag_rec>();
    rec->length = 1;
    rec->data[0] = 0x7c;
    int r = os_ioctl(fd, req, rec.get());
    if (req == FTM_DIAG_SEND && r == 1) {
        // The reply is due at once unless the modem is slow or silent.
        r = os_ioctl(fd, FTM_DIAG_RECV, rec.get()) == 1 ? 2 : 1;
    }
    os_close(fd);
    return r;
}

// The command's exit status, or -1 if it did not exit normally.
int shell(const char* line)
{
    int st = os_system(line);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// 0 if the write worked, otherwise the negated errno of the open or the write.
int write_attr(const char* path, const char* text)
{
    int fd = os_open(path, O_WRONLY);
    if (fd < 0)
        return -errno;
    ssize_t n = os_write(fd, text, strlen(text));
    // Taken before os_close(), which may change errno.
    int e = n < 0 ? errno : 0;
    os_close(fd);
    return -e;
}

// The word after key, or "?" if no line has it. Padding with spaces makes only whole words match,
// and the leading one makes the match position equal the key's own place in l. In "slow 0 echo
// -1", "echo" is found at 7, and 7 + 4 + 1 = 12 is where "-1" begins.
std::string field(const std::vector<std::string>& lines, const std::string& key)
{
    for (const auto& l : lines) {
        size_t at = (" " + l + " ").find(" " + key + " ");
        if (at != std::string::npos) {
            std::string rest = l.substr(at + key.size() + 1);
            return rest.substr(0, rest.find(' '));
        }
    }
    return "?";
}

} // namespace

struct EmuModelFault : EmuPhone {
    // "reboot" is one of the probes: a restart here is recorded, not a failure.
    void configure() override { opt.on_restart = [] { return 0; }; }
};

// Each row is probed three times: healthy, with the fault, and healthy again after "none". A row
// that left its fault behind would also spoil the listing checks of the next one.
TEST_F(EmuModelFault, EachLineChangesItsModelUntilNone)
{
    struct {
        const char* fault;
        std::function<int()> probe;
        int healthy, faulted;
    } cases[] = {
        {"fault modem silent", [] { return diag(FTM_DIAG_SEND); }, 2, 1},
        {"fault modem slow 5000", [] { return diag(FTM_DIAG_SEND); }, 2, 1},
        {"fault modem sendfail 1", [] { return diag(FTM_DIAG_SEND); }, 2, 0},
        {"fault modem echo always", [] { return std::stoi(field(con("modem"), "echo")); }, 0, -1},
        {"fault modem down", [] { return diag(FTM_DIAG_MODEM_UP); }, 1, 0},
        {"fault /dev/diag absent", [] { return diag(FTM_DIAG_MODEM_UP); }, 1, -100},
        {"fault trim write", [] { return con("trim put 1 5 0a").empty() ? 0 : 1; }, 0, 1},
        {"fault trim read", [] { return con("trim get 1 5").at(0) == "0a" ? 0 : 1; }, 0, 1},
        {"fault sdcard fsck_msdos 4", [] { return shell("fsck_msdos -p -f /dev/block/mmcblk1p1"); }, 0, 4},
        {"fault sdcard dd 3", [] { return shell("dd if=/dev/zero of=/dev/block/mmcblk1p1 bs=512 count=1"); }, 0,
         3},
        {"fault rtc fail",
         [] {
             int fd = os_open("/dev/rtc0", O_RDONLY);
             struct rtc_time t;
             int r = os_ioctl(fd, RTC_RD_TIME, &t) == 0 ? 0 : errno;
             os_close(fd);
             return r;
         },
         0, EIO},
        {"fault vreg fail 8941_l6 8941_l11",
         [] { return -write_attr("/sys/kernel/debug/regulator/8941_l11/enable", "1\n"); }, 0, EIO},
        {"fault reboot fail", [] { return shell("reboot"); }, 0, 1},
        {"fault /sys/devices/virtual/android_usb/android0/state absent",
         [] { return slurp("/sys/devices/virtual/android_usb/android0/state") == "CONFIGURED\n" ? 0 : 1; }, 0, 1},
    };
    // The trim read row needs a stored item. The trim write row puts the same value, so it does
    // not disturb that one.
    ASSERT_TRUE(con("trim put 1 5 0a").empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        EXPECT_EQ(c.probe(), c.healthy) << "before";
        ASSERT_EQ(con(c.fault), std::vector<std::string>{});
        EXPECT_EQ(c.probe(), c.faulted);
        std::string line = c.fault;
        // The word after "fault ", which is 6 characters long: in "fault modem slow 5000" the next
        // space is at 11, so 5 characters give "modem".
        std::string target = line.substr(6, line.find(' ', 6) - 6);
        // A bare "fault" lists the active faults in the words that set them. Comparing the whole
        // list also shows that no other fault is active.
        EXPECT_EQ(con("fault"), std::vector<std::string>{line.substr(6)});
        ASSERT_EQ(con("fault " + target + " none"), std::vector<std::string>{});
        EXPECT_EQ(c.probe(), c.healthy) << "after none";
        EXPECT_EQ(con("fault"), std::vector<std::string>{});
    }
}

TEST_F(EmuModelFault, JunkArgumentsAreErrorsAndChangeNothing)
{
    // Wrong words, numbers out of range, unknown names, missing arguments and surplus ones each
    // have to give exactly one error line.
    for (const char* line : {"fault modem slow soon", "fault modem echo sometimes", "fault modem sendfail -1",
                             "fault sdcard dd 256", "fault sdcard mkfs 1", "fault vreg fail 8941_l99",
                             "fault vreg fail", "fault trim write now", "fault rtc absent", "fault reboot fail 1",
                             "rtc set 2015 zz 1 0 0 0", "sdcard size lots", "trim put 1 zz 0a", "modem loadnv 9 1",
                             "usb volt high", "vreg voltage 8941_l6 -5", "time scale 0"}) {
        auto out = con(line);
        ASSERT_EQ(out.size(), 1u) << line;
        EXPECT_EQ(out[0].rfind("error: ", 0), 0u) << line << ": " << out[0];
    }
    // Samples of the state after all the refusals: no fault is listed, the modem is not slowed and
    // still replies, and the card keeps its size of 7580 MiB, which is 7948206080 bytes.
    EXPECT_EQ(con("fault"), std::vector<std::string>{});
    EXPECT_EQ(field(con("modem"), "slow"), "0");
    EXPECT_EQ(field(con("sdcard"), "bytes"), std::to_string(7580ull << 20));
    EXPECT_EQ(diag(FTM_DIAG_SEND), 2);
}

TEST_F(EmuModelFault, HelpListsEveryModelTarget)
{
    // Each row must stand at the start of a help line and be followed at once by a colon, so a
    // mention inside another line's text does not count.
    auto help = con("help fault");
    for (const char* row : {"fault modem silent", "fault modem slow MS", "fault trim open", "fault sdcard dd STATUS",
                            "fault rtc fail", "fault vreg fail NAME...", "fault reboot fail", "fault /PATH absent"})
        EXPECT_NE(std::find_if(help.begin(), help.end(),
                               [&](const std::string& l) { return l.rfind(std::string(row) + ":", 0) == 0; }),
                  help.end())
            << row;
}
