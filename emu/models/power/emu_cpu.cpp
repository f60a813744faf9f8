// The four CPU cores and the platform's power-management switches: core
// online switches, per-core cpufreq governor and limits (present only while
// the core is online), the ondemand tunables (present while an online core
// runs ondemand), the pm_8x60 sleep modes and the lpm resources. Every write
// that reaches an attribute is logged.
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emu/emu.h"
#include "emu/emu_arg.h"
#include "emu/emu_chip.h"

namespace {

constexpr int CORES = 4;
constexpr long long FREQ_MIN = 300000, FREQ_MAX = 2265600;

// Governor and limits are kept while a core is offline; taking it down only hides their
// attributes, and the old settings show again when it returns.
struct core {
    bool online = true;
    std::string governor = "ondemand";
    long long max_khz = 960000, min_khz = 300000;
};

// The mutex covers the fields below and is also held while the attribute callbacks run.
struct cpu_state {
    std::mutex mu;
    core cores[CORES];
    // Shared by the four cores. add_tunable reaches these through member pointers, so they must
    // keep the type long long.
    long long up_threshold = 90, io_is_busy = 1, sampling_down_factor = 4, down_differential = 10;
    // Attributes refer to entries by index, so an entry must not be removed or moved unless the
    // attribute table is rebuilt with it.
    std::vector<std::pair<std::string, long long>> flags;  // pm_8x60 and lpm switches
    emu_log writes;                                        // "PATH=TEXT", in order
};

cpu_state& st()
{
    static cpu_state* s = new cpu_state;  // outlives threads still writing at exit
    return *s;
}

// Decides whether the ondemand directory's files exist. If core 0 runs powersave and the others
// are offline, the answer is false even though those others still have ondemand stored.
bool ondemand_active(const cpu_state& s)
{
    for (const core& c : s.cores)
        if (c.online && c.governor == "ondemand")
            return true;
    return false;
}

// Accepts a decimal number that runs to the end of the text and lies within lo to hi; on failure
// *v is left alone.
bool number(const std::string& t, long long lo, long long hi, long long* v)
{
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    long long n = std::strtoll(t.c_str(), &end, 10);
    // The empty test is needed because strtoll turns an empty string into 0 with nothing left
    // over.
    if (t.empty() || *end != '\0' || errno != 0 || n < lo || n > hi)
        return false;
    *v = n;
    return true;
}

// A null present means the attribute exists at any time. The callbacks run with the state's mutex
// already held, so they must not lock it again.
struct attribute {
    std::string path;
    std::function<bool(const cpu_state&)> present;
    std::function<std::string(const cpu_state&)> show;
    std::function<int(cpu_state&, const std::string&)> store;  // 0 or an errno
};

// A position in this table is an attribute's identity: nodes keep the index and look the entry up
// on each call, as the table is cleared and refilled by emu_cpu_init.
std::vector<attribute>& attributes()
{
    static auto* a = new std::vector<attribute>;
    return *a;
}

std::string cpu_dir(int n) { return "/sys/devices/system/cpu/cpu" + std::to_string(n); }

void add_core(std::vector<attribute>& v, int n)
{
    v.push_back({cpu_dir(n) + "/online", nullptr,
                 [n](const cpu_state& s) { return std::string(s.cores[n].online ? "1" : "0"); },
                 [n](cpu_state& s, const std::string& t) {
                     if (t != "0" && t != "1")
                         return EINVAL;
                     // Writing 1 to core 0 still succeeds and changes nothing.
                     if (n == 0 && t == "0")
                         return EBUSY;  // the boot core stays on
                     s.cores[n].online = t == "1";
                     return 0;
                 }});
}

void add_cpufreq(std::vector<attribute>& v, int n)
{
    auto online = [n](const cpu_state& s) { return s.cores[n].online; };
    std::string dir = cpu_dir(n) + "/cpufreq/";
    v.push_back({dir + "scaling_governor", online, [n](const cpu_state& s) { return s.cores[n].governor; },
                 [n](cpu_state& s, const std::string& t) {
                     for (const char* g : {"ondemand", "powersave", "performance", "interactive", "userspace"})
                         if (t == g) {
                             // Besides the name, this can change which files exist: moving the
                             // last online ondemand core to another governor makes the tunables
                             // vanish.
                             s.cores[n].governor = t;
                             return 0;
                         }
                     return EINVAL;
                 }});
    for (bool max : {true, false}) {
        v.push_back({dir + (max ? "scaling_max_freq" : "scaling_min_freq"), online,
                     [n, max](const cpu_state& s) {
                         return std::to_string(max ? s.cores[n].max_khz : s.cores[n].min_khz);
                     },
                     [n, max](cpu_state& s, const std::string& t) {
                         long long khz;
                         // Two stages: text that is no number, is negative or exceeds 2^32 is
                         // refused, while other values are pulled into the supported range.
                         // Writing 100000 stores 300000, and 9999999 stores 2265600.
                         if (!number(t, 0, 1LL << 32, &khz))
                             return EINVAL;
                         khz = khz < FREQ_MIN ? FREQ_MIN : khz > FREQ_MAX ? FREQ_MAX : khz;
                         (max ? s.cores[n].max_khz : s.cores[n].min_khz) = khz;
                         return 0;
                     }});
    }
}

// One function serves the four tunables: the member pointer picks the field, and values outside lo
// to hi give EINVAL instead of being clamped as the frequencies are.
void add_tunable(std::vector<attribute>& v, const char* name, long long cpu_state::*field, long long lo,
                 long long hi)
{
    v.push_back({std::string("/sys/devices/system/cpu/cpufreq/ondemand/") + name, ondemand_active,
                 [field](const cpu_state& s) { return std::to_string(s.*field); },
                 [field, lo, hi](cpu_state& s, const std::string& t) {
                     long long x;
                     if (!number(t, lo, hi, &x))
                         return EINVAL;
                     s.*field = x;
                     return 0;
                 }});
}

void add_flag(std::vector<attribute>& v, cpu_state& s, const std::string& path, long long value, long long hi)
{
    // Taken before the append, so it is the new entry's index. The callbacks capture it and not a
    // reference, which would dangle when the vector grows.
    size_t i = s.flags.size();
    s.flags.emplace_back(path, value);
    v.push_back({path, nullptr, [i](const cpu_state& s) { return std::to_string(s.flags[i].second); },
                 [i, hi](cpu_state& s, const std::string& t) {
                     long long x;
                     if (!number(t, 0, hi, &x))
                         return EINVAL;
                     s.flags[i].second = x;
                     return 0;
                 }});
}

// Both s.flags and v must be empty on entry, since the flag indexes count from the start. The
// order here is also the order in which "cpu show" lists the attributes.
void build(cpu_state& s, std::vector<attribute>& v)
{
    for (int n = 0; n < CORES; n++)
        add_core(v, n);
    for (int n = 0; n < CORES; n++)
        add_cpufreq(v, n);
    add_tunable(v, "up_threshold", &cpu_state::up_threshold, 1, 100);
    add_tunable(v, "io_is_busy", &cpu_state::io_is_busy, 0, 1);
    add_tunable(v, "sampling_down_factor", &cpu_state::sampling_down_factor, 1, 100000);
    add_tunable(v, "down_differential", &cpu_state::down_differential, 0, 100);
    const std::string pm = "/sys/module/pm_8x60/modes/cpu";
    for (const char* mode : {"power_collapse/suspend_enabled", "standalone_power_collapse/suspend_enabled",
                             "standalone_power_collapse/idle_enabled"})
        for (int n = 0; n < CORES; n++)
            add_flag(v, s, pm + std::to_string(n) + "/" + mode, 1, 1);
    // Only core 0 gets this file; the loop above gives each core the other three switches.
    add_flag(v, s, pm + "0/power_collapse/idle_enabled", 1, 1);
    // These accept 0 to 3, unlike the on/off switches above; l2 starts at 2 and the rest at 1.
    for (const char* res : {"l2", "pxo", "vdd_dig", "vdd_mem"})
        add_flag(v, s, std::string("/sys/module/lpm_resources/enable_low_power/") + res,
                 std::string(res) == "l2" ? 2 : 1, 3);
}

// Drops the newline that echo appends, so "1\n" matches "1". Leading blanks and other trailing
// characters stay and reach the store callback.
std::string trimmed(std::string_view b)
{
    std::string t(b);
    while (!t.empty() && (t.back() == '\n' || t.back() == ' '))
        t.pop_back();
    return t;
}

void add_node(size_t i)
{
    emu_node n;
    n.present = [i] {
        cpu_state& s = st();
        std::lock_guard<std::mutex> l(s.mu);
        const attribute& a = attributes()[i];
        return !a.present || a.present(s);
    };
    n.read = [i] {
        cpu_state& s = st();
        std::lock_guard<std::mutex> l(s.mu);
        return attributes()[i].show(s) + "\n";
    };
    n.write = [i](int, std::string_view b) -> ssize_t {
        cpu_state& s = st();
        std::lock_guard<std::mutex> l(s.mu);
        const attribute& a = attributes()[i];
        // Logged before the store and untrimmed, so refused writes appear in the log as well, with
        // their newline if they had one.
        s.writes.add(a.path + "=" + std::string(b));
        // A store callback returns an error number, which becomes the usual -1 with errno.
        if (int e = a.store(s, trimmed(b))) {
            errno = e;
            return -1;
        }
        // The untrimmed length: a smaller count would look like a partial write and make the
        // caller send the newline again.
        return static_cast<ssize_t>(b.size());
    };
    emu_node_add(attributes()[i].path, std::move(n));
}

// Holds the mutex throughout, as the present and show callbacks require.
std::string console(const std::vector<std::string>& a, std::vector<std::string>& out)
{
    cpu_state& s = st();
    std::lock_guard<std::mutex> l(s.mu);
    if (!a.empty() && a[0] == "writes") {
        const std::vector<std::string> rest(a.begin() + 1, a.end());
        emu_args w(rest);
        emu_log_console(w, s.writes, out);
        return "";
    }
    if (a.size() == 1 && a[0] == "show") {
        // An attribute that is absent right now is still listed, with "-" for its value; get
        // answers the same way, and reports an error only for an unknown path.
        for (const attribute& at : attributes())
            out.push_back(at.path + " " + (!at.present || at.present(s) ? at.show(s) : "-"));
        return "";
    }
    if (a.size() == 2 && a[0] == "get") {
        for (const attribute& at : attributes())
            if (at.path == a[1]) {
                out.push_back(!at.present || at.present(s) ? at.show(s) : "-");
                return "";
            }
        return "no attribute " + a[1];
    }
    return "usage: cpu show | get PATH | writes [clear]";
}

}  // namespace

void emu_cpu_init()
{
    cpu_state& s = st();
    {
        std::lock_guard<std::mutex> l(s.mu);
        for (core& c : s.cores)
            c = core{};
        s.up_threshold = 90;
        s.io_is_busy = 1;
        s.sampling_down_factor = 4;
        s.down_differential = 10;
        // Cleared together with the attribute table, because the callbacks in that table index
        // into the flags.
        s.flags.clear();
        s.writes.clear();
        attributes().clear();
        build(s, attributes());
    }
    // Runs after the lock is released, since the node callbacks take it themselves. Nodes are made
    // by index, so the table must be complete by now.
    for (size_t i = 0; i < attributes().size(); i++)
        add_node(i);
    emu_console_add("cpu", "cpu show | get PATH (\"-\" when absent) | writes [clear]", console);
}
