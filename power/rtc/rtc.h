// The real-time clock: the layer forwards to the attached back end. At this
// interface the month counts from 1 and the year is the full year.
// Results: 1 success, 0 failure.
#pragma once

#include <linux/rtc.h>

struct rtc_co {
    int (*read)(struct rtc_time* tm);
    int (*write)(struct rtc_time* tm);  // may change the record
};

void rtc_init();  // layers phase: no back end
void rtc_co_attach(const rtc_co* table);
// Both need an attached back end (broken contract otherwise).
int rtc_read(struct rtc_time* tm);
int rtc_write(struct rtc_time* tm);
