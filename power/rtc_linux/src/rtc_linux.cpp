/*
 * Serves the clock layer from the kernel's RTC device, opening it anew for each call.
 */
#include "rtc_linux/rtc_linux.h"

#include <fcntl.h>

#include "os/os.h"
#include "rtc/rtc.h"

namespace {
const rtc_co rtc_linux_co = {.read = rtc_linux_read, .write = rtc_linux_write};
constexpr char RTC_DEV[] = "/dev/rtc0";
}  // namespace

void rtc_linux_init() { rtc_co_attach(&rtc_linux_co); }

int rtc_linux_read(struct rtc_time* tm)
{
    int fd = os_open(RTC_DEV, O_RDONLY);
    if (fd < 0)
        return 0;
    int r = os_ioctl(fd, RTC_RD_TIME, tm);
    // The kernel counts years from 1900 and months from 0, so 114 and 4 become 2014 and 5.
    tm->tm_year += 1900;
    tm->tm_mon += 1;
    os_close(fd);
    return r == 0 ? 1 : 0;
}

int rtc_linux_write(struct rtc_time* tm)
{
    int fd = os_open(RTC_DEV, O_WRONLY);
    if (fd < 0)
        return 0;
    tm->tm_year -= 1900;
    tm->tm_mon -= 1;
    int r = os_ioctl(fd, RTC_SET_TIME, tm);
    os_close(fd);
    return r == 0 ? 1 : 0;
}
