// The tty device on the emulated gadget line: raw settings, a command round
// trip, and a reset that keeps the settings.
#include "cio_tty/cio_tty.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "emu/emu.h"
#include "emu/test/emu_fixture.h"
#include "os/os.h"

namespace {

class CioTty : public ::testing::Test {
protected:
    cio_tty_cfg_rec cfg = {"/dev/ttyGS0", 115200};
    cio_clnt chan{};
    char buf[256];
    int station = -1;

    void SetUp() override
    {
        emu_options opt;
        opt.console = false;
        ASSERT_EQ(emu_test_attach(opt), 0);
        dcp_init();
        cio_dev_init();
        cio_tty_init();
        cio_cmd_init();
        cio_s3_set(',', 13);
        cio_s4_set(0, 10, 0);
        dcp_case_set(0);
        station = ::open(emu_serial_station().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);  // FYX_SEAM_OK: the host side
        ASSERT_GE(station, 0);
        cio_init(&chan, buf, sizeof buf, "console1", "tty", &cfg, nullptr);
        cio_start(&chan);
        ASSERT_GE(chan.p_dev_obj->fd, 0);
    }
    void TearDown() override
    {
        chan.p_dev_obj->close(chan.p_dev_obj);
        if (station >= 0) ::close(station);  // FYX_SEAM_OK
        cio_s3_set(13, 13);
        cio_s4_set(10, 10, '>');
        dcp_init();
        emu_detach();
    }
    // Sends bytes as the station, lets the channel read, returns its answer.
    std::string talk(const std::string& bytes, size_t want)
    {
        EXPECT_EQ(::write(station, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));  // FYX_SEAM_OK
        std::string got;
        for (int i = 0; i < 200 && got.size() < want; ++i) {
            cio_cmd_fn(&chan);
            struct pollfd p = {station, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {  // FYX_SEAM_OK
                char b[256];
                ssize_t n = ::read(station, b, sizeof b);  // FYX_SEAM_OK
                if (n > 0) got.append(b, static_cast<size_t>(n));
            }
        }
        return got;
    }
    void expect_raw()
    {
        struct termios t {};
        ASSERT_EQ(os_tcgetattr(chan.p_dev_obj->fd, &t), 0);
        EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF), 0u);
        EXPECT_EQ(t.c_oflag & OPOST, 0u);
        EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
        EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    }
};

TEST_F(CioTty, RawLineAnswersAndSurvivesAReset)
{
    expect_raw();
    const std::string two = "S3:0x2c, 0x0d,OK\r\nCASE:false,OK\r\n";
    EXPECT_EQ(talk("S3?\r\nCASE?\r", two.size()), two);
    // Nothing to read is no failure: the line stays as it is.
    const int fd = chan.p_dev_obj->fd;
    cio_cmd_fn(&chan);
    EXPECT_EQ(chan.p_dev_obj->fd, fd);

    cio_tty_reset(chan.p_dev_obj);
    ASSERT_GE(chan.p_dev_obj->fd, 0);
    expect_raw();
    EXPECT_EQ(talk("S4?\r", 18), "S4:0x00, 0x0a,OK\r\n");
    EXPECT_EQ(cio_tty_open(chan.p_dev_obj), -1);  // already open
}

}  // namespace
