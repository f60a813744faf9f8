// The RTC device "/dev/rtc0": the phone's wall clock plus an offset that
// RTC_SET_TIME moves. The host's clock is never set. "fault rtc fail" makes
// its requests fail with EIO; the device vanishes with "fault /dev/rtc0
// absent".
#include <linux/rtc.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "emu/emu.h"
#include "emu/core/emu_int.h"
#include "emu/emu_arg.h"
#include "emu/emu_fault.h"

namespace {

// Emulates a settable real-time clock without touching a real one: the state holds just an offset,
// and each reading is the phone's wall clock plus that offset. Setting the clock, by ioctl or from
// the console, checks the broken-down UTC time, turns it into seconds and stores the difference
// from the wall clock. With the wall at 1000, setting 1500 stores 500, and ten seconds later the
// clock reads 1510. One mutex covers the offset and the failure flag, and functions ending in
// _locked expect the caller to hold it.
struct rtc_state {
    std::mutex mu;
    long long offset = 0;  // seconds ahead of the phone's wall clock
    bool fail = false;     // requests fail with EIO
};

rtc_state& st()
{
    static rtc_state* s = new rtc_state;  // outlives threads still asking at exit
    return *s;
}

long long wall_now()
{
    struct timespec ts;
    emu_clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<long long>(ts.tv_sec);
}

long long now_locked(const rtc_state& s) { return wall_now() + s.offset; }

// The fields share struct tm's bases, years from 1900 and months from 0, so they copy across
// unchanged; t = 86400 gives year 70, month 0, day 2.
void to_rtc(long long t, struct rtc_time* r)
{
    time_t tt = static_cast<time_t>(t);
    struct tm tm;
    gmtime_r(&tt, &tm);
    *r = {};
    r->tm_sec = tm.tm_sec;
    r->tm_min = tm.tm_min;
    r->tm_hour = tm.tm_hour;
    r->tm_mday = tm.tm_mday;
    r->tm_mon = tm.tm_mon;
    r->tm_year = tm.tm_year;
    r->tm_wday = tm.tm_wday;
    r->tm_yday = tm.tm_yday;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The kernel's test of a time record.
bool valid(const struct rtc_time& r)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must pass its range test here before it indexes days below.
    if (r.tm_year < 70 || r.tm_mon < 0 || r.tm_mon > 11 || r.tm_mday < 1)
        return false;
    int dim = days[r.tm_mon] + (r.tm_mon == 1 && leap(r.tm_year + 1900) ? 1 : 0);
    return r.tm_mday <= dim && r.tm_hour >= 0 && r.tm_hour < 24 && r.tm_min >= 0 && r.tm_min < 60 &&
           r.tm_sec >= 0 && r.tm_sec < 60;
}

// Needs a record that passed valid(): timegm would otherwise normalize a bad date, such as
// February 30 into March, instead of refusing it.
long long from_rtc(const struct rtc_time& r)
{
    struct tm tm = {};
    tm.tm_sec = r.tm_sec;
    tm.tm_min = r.tm_min;
    tm.tm_hour = r.tm_hour;
    tm.tm_mday = r.tm_mday;
    tm.tm_mon = r.tm_mon;
    tm.tm_year = r.tm_year;
    return static_cast<long long>(timegm(&tm));
}

int request(unsigned long req, void* arg)
{
    rtc_state& s = st();
    std::lock_guard<std::mutex> l(s.mu);
    // Tested before the request code, so even an unsupported request gets EIO while the fault is
    // on.
    if (s.fail) {
        errno = EIO;
        return -1;
    }
    auto* r = static_cast<struct rtc_time*>(arg);
    if (req == RTC_RD_TIME) {
        to_rtc(now_locked(s), r);
        return 0;
    }
    if (req == RTC_SET_TIME) {
        if (!valid(*r)) {
            errno = EINVAL;
            return -1;
        }
        s.offset = from_rtc(*r) - wall_now();
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

std::string show_locked(const rtc_state& s)
{
    struct rtc_time r;
    to_rtc(now_locked(s), &r);
    char t[64];
    std::snprintf(t, sizeof t, "%04d-%02d-%02d %02d:%02d:%02d", r.tm_year + 1900, r.tm_mon + 1, r.tm_mday,
                  r.tm_hour, r.tm_min, r.tm_sec);
    return t;
}

std::string console(const std::vector<std::string>& w, std::vector<std::string>& out)
{
    rtc_state& s = st();
    emu_args a(w);
    if (a.done()) {
        std::lock_guard<std::mutex> l(s.mu);
        out.push_back(show_locked(s));
        return "";
    }
    a.one_of({"set"});
    struct rtc_time r = {};
    // Years 1900 to 1969 parse here but fail valid(), whose earliest tm_year is 70, and so end as
    // "not a date".
    r.tm_year = static_cast<int>(a.num(1900, 9999, "Y")) - 1900;
    r.tm_mon = static_cast<int>(a.num(1, 12, "M")) - 1;
    r.tm_mday = static_cast<int>(a.num(1, 31, "D"));
    r.tm_hour = static_cast<int>(a.num(0, 23, "h"));
    r.tm_min = static_cast<int>(a.num(0, 59, "m"));
    r.tm_sec = static_cast<int>(a.num(0, 59, "s"));
    a.end();
    if (!valid(r))
        return "not a date";
    std::lock_guard<std::mutex> l(s.mu);
    s.offset = from_rtc(r) - wall_now();
    return "";
}

void set_fail(bool on)
{
    rtc_state& s = st();
    std::lock_guard<std::mutex> l(s.mu);
    s.fail = on;
}

}  // namespace

void emu_rtc_init()
{
    {
        rtc_state& s = st();
        std::lock_guard<std::mutex> l(s.mu);
        s.offset = 0;
        s.fail = false;
    }
    emu_node n;
    n.device = true;
    n.read = [] { return std::string(); };
    // The time moves only through ioctl; plain reads return nothing and plain writes are refused.
    n.write = [](int, std::string_view) -> ssize_t {
        errno = EINVAL;
        return -1;
    };
    n.ioctl = [](int, unsigned long req, void* arg) { return request(req, arg); };
    emu_node_add("/dev/rtc0", std::move(n));
    emu_console_add("rtc", "rtc [set Y M D h m s]: the clock, or set it", console);
    emu_fault_target t;
    t.name = "rtc";
    t.kinds = {{"fail", "", "the clock's requests fail with EIO", [](const std::string&, emu_args& a) {
                    a.end();
                    set_fail(true);
                }}};
    // Clearing the fault leaves the offset alone, so a time set earlier still holds.
    t.clear = [](const std::string&) { set_fail(false); };
    emu_fault_add(std::move(t));
}
