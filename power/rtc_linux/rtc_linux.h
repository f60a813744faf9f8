// The clock over the Linux RTC device "/dev/rtc0".
#pragma once

#include <linux/rtc.h>

void rtc_linux_init();  // drivers phase
int rtc_linux_read(struct rtc_time* tm);
// Converts the record to the kernel's form in place, then sets the clock.
int rtc_linux_write(struct rtc_time* tm);
