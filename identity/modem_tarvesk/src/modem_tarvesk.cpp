#include "modem_tarvesk/modem_tarvesk.h"

#include <fcntl.h>

#include "ftm_linux/ftm_linux.h"
#include "modem/modem.h"
#include "os/os.h"
#include "tmr/tmr.h"

const uint8_t modem_ping_req[6] = {0x4b, 0x0b, 0x00, 0x80, 0x00, 0x00};

namespace {
const modem_co tarvesk_co = {
    .boot = modem_tarvesk_boot,
    .reset = modem_tarvesk_reset,
    .switch_get = modem_tarvesk_switch_get,
    .switch_set = modem_tarvesk_switch_set,
    .fuse = nullptr,
    .id = nullptr,
};

// 1 when the DIAG driver reported the modem up before the budget ran out.
int wait_modem_up()
{
    int fd = os_open("/dev/diag", O_RDWR);
    if (fd < 0) return 0;
    int32_t budget = static_cast<int32_t>(MODEM_BOOT_BUDGET_US);
    while (os_ioctl(fd, FTM_DIAG_MODEM_UP) != 1 && budget > 0) {
        tmr_usleep(MODEM_BOOT_POLL_US);
        budget -= static_cast<int32_t>(MODEM_BOOT_POLL_US);
    }
    os_close(fd);
    return budget > 0 ? 1 : 0;
}
}  // namespace

void modem_tarvesk_init() { modem_co_attach(&tarvesk_co); }

int modem_tarvesk_boot(uint32_t mode)
{
    // Unsigned differences of the monotonic time base: a wrap or a wall
    // clock change does not move the window.
    uint32_t start = tmr_get();
    int up = wait_modem_up();
    if (up && mode != 1) {
        ftm_set_timeout(MODEM_PING_TIMEOUT_MS);
        uint8_t rsp[MODEM_PING_RSP];
        int answered = 0;
        while (!answered && tmr_get() - start <= MODEM_BOOT_BUDGET_US - 1) {
            uint32_t len = 0;
            answered = ftm_cmd(modem_ping_req, sizeof modem_ping_req, rsp, &len, sizeof rsp);
            tmr_usleep(MODEM_BOOT_POLL_US);
        }
        ftm_set_timeout(0);
    }
    return up;
}

int modem_tarvesk_reset(uint32_t) { return 0; }
int modem_tarvesk_switch_get(uint32_t*) { return 0; }
int modem_tarvesk_switch_set(uint32_t) { return 0; }
