/*
 * Holds one pointer to the attached back end and passes each clock call through it, after
 * asserting that it is set.
 */
#include "rtc/rtc.h"

#include "core/core_assert.h"

namespace {
const rtc_co* rtc_cmd_co = nullptr;

const rtc_co* co()
{
    FYX_ASSERT(rtc_cmd_co != nullptr);
    return rtc_cmd_co;
}
}  // namespace

void rtc_init() { rtc_cmd_co = nullptr; }
void rtc_co_attach(const rtc_co* table) { rtc_cmd_co = table; }
int rtc_read(struct rtc_time* tm) { return co()->read(tm); }
int rtc_write(struct rtc_time* tm) { return co()->write(tm); }
