/*
 * Reads and sets the clock as six decimal fields: year, month, day, hour, minutes, seconds. The
 * fields pass between the command and rtc_time without conversion or range check, so the numbering
 * of years and months is whatever the rtc module uses.
 */
#include "f_rtc/f_rtc.h"

#include <cstdint>

#include "core/core_assert.h"
#include "rtc/rtc.h"

namespace {
const dcp_cmd_row f_rtc_cmd_tab[] = {
    {"rtcr", "", "%t", "rtcr()", do_rtc_read, DCP_GRP_PRODUCTION},
    {"rtcw", "", "%v,%v,%v,%v,%v,%v", "rtcw(year,month,day,hour,minutes,seconds)", do_rtc_write,
     DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_rtc_cmd_lnk;

// Keeps only the low eight bits, so 257 becomes 1.
uint8_t low8(int count, const dcp_val* p_val, int i) { return static_cast<uint8_t>(dcp_uint(count, p_val, i)); }
}  // namespace

void f_rtc_init() { dcp_cmd_add(f_rtc_cmd_tab, &f_rtc_cmd_lnk); }

int do_rtc_read(int id, unsigned action, int, dcp_val*)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) return dcp_help(id, "rtcr", {"Read RTC Date Time"});
    struct rtc_time tm = {};
    // Success is exactly 1; any other result answers with an error and no date.
    if (rtc_read(&tm) != 1) return dcp_answer(id, "rtcr", DCP_ERROR, DCP_BLANK);
    dcp_printf(id, "rtcr", "%d,%d,%d,%d,%d,%d", tm.tm_year, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min,
               tm.tm_sec);
    return DCP_OK;
}

int do_rtc_write(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (count != 6) return dcp_answer(id, "rtcw", DCP_SYNTAX, DCP_BLANK);
    if (action == DCP_HELP) return dcp_help(id, "rtcw", {"Write RTC Date Time"});
    // Zeroed so that a member not covered by the six values reaches rtc_write as 0.
    struct rtc_time tm = {};
    tm.tm_year = static_cast<uint16_t>(dcp_uint(count, p_val, 0));
    tm.tm_mon = low8(count, p_val, 1);
    tm.tm_mday = low8(count, p_val, 2);
    tm.tm_hour = low8(count, p_val, 3);
    tm.tm_min = low8(count, p_val, 4);
    tm.tm_sec = low8(count, p_val, 5);
    int ok = rtc_write(&tm);
    return dcp_answer(id, "rtcw", dcp_ok_if(ok == 1), DCP_BLANK);
}
