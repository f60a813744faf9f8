// The PM8841 and PM8941 regulators: the regulator class's names and the
// regulator framework's debug attributes (enable, voltage, mode and the
// debug consumer's limits). "fault vreg fail NAME..." makes the named
// regulators' attribute writes fail with EIO (still logged).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emu/emu.h"
#include "emu/emu_arg.h"
#include "emu/emu_chip.h"
#include "emu/emu_fault.h"

namespace {

// Keeps a table of emulated regulators and exposes each one's settings as debug files that can be
// read and written. Initialization expands the family table into a vector, then registers file
// handlers that remember a position in that vector. A write is logged first, then refused if the
// fault is set, and otherwise parsed and checked by the attribute's store function. The console
// and the fault commands work on the same vector, and one mutex guards it together with the log.
struct regulator {
    std::string name;
    // Fixed at init. A requested range has to overlap these limits, but need not lie inside them.
    long long min_uv, max_uv;  // what the board allows
    long long uv;
    // Starts as the full board range and changes only when a "voltage" write is accepted.
    long long req_min, req_max;  // the debug consumer's request
    bool enabled = false;
    int mode = 2;
    bool fail = false;  // attribute writes and reads fail with EIO
};

struct vreg_state {
    std::mutex mu;
    std::vector<regulator> regs;
    emu_log writes;  // "NAME/ATTR=TEXT", in order
};

vreg_state& st()
{
    static vreg_state* s = new vreg_state;  // outlives threads still writing at exit
    return *s;
}

// One row stands for the regulators first to last, which share limits and a starting voltage. Row
// order sets the sysfs numbers: 8841_s1 is regulator.0, 8941_s1 is regulator.8 and 8941_boost is
// regulator.40.
struct family {
    const char* prefix;
    int first, last;
    long long min_uv, max_uv, uv;
};

// 41 regulators: regulator.0 to regulator.40.
const family families[] = {
    {"8841_s", 1, 8, 500000, 1150000, 900000},
    {"8941_s", 1, 3, 1050000, 2150000, 1800000},
    {"8941_l", 1, 24, 1200000, 2950000, 1800000},
    {"8941_lvs", 1, 3, 1800000, 1800000, 1800000},
    {"8941_mvs", 1, 2, 5000000, 5000000, 5000000},
    {"8941_boost", 0, 0, 5000000, 5000000, 5000000},
};

// Strips only the end, so "1\n" from echo matches "1" while a leading space stays and makes
// "enable" refuse the text.
std::string trimmed(std::string_view b)
{
    std::string t(b);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' '))
        t.pop_back();
    return t;
}

bool parse(const std::string& t, long long* v)
{
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a stale value would make
    // a good number look bad.
    errno = 0;
    *v = std::strtoll(t.c_str(), &end, 10);
    return !t.empty() && errno == 0 && (*end == '\0' || *end == ' ');
}

// One attribute of regulator i: render and take a write (false: EINVAL).
struct attr {
    const char* name;
    std::string (*show)(const regulator& r);
    bool (*store)(regulator& r, const std::string& text);
};

const attr attrs[] = {
    {"enable", [](const regulator& r) { return std::string(r.enabled ? "1" : "0"); },
     [](regulator& r, const std::string& t) {
         if (t != "0" && t != "1")
             return false;
         r.enabled = t == "1";
         return true;
     }},
    {"voltage", [](const regulator& r) { return std::to_string(r.uv); },
     [](regulator& r, const std::string& t) {
         long long lo, hi;
         size_t sp = t.find(' ');
         if (sp == std::string::npos || !parse(t.substr(0, sp), &lo) || !parse(t.substr(sp + 1), &hi))
             return false;
         // Refuses a reversed range and one that misses the board's limits entirely; touching at
         // an end is enough.
         if (lo > hi || hi < r.min_uv || lo > r.max_uv)
             return false;
         r.req_min = lo;
         r.req_max = hi;
         // Picks the lowest voltage that fits both ranges. For 8841_s1, with limits 500000 to
         // 1150000, "400000 600000" gives 500000 and "800000 1300000" gives 800000.
         r.uv = lo < r.min_uv ? r.min_uv : lo;
         return true;
     }},
    {"mode", [](const regulator& r) { return std::to_string(r.mode); },
     [](regulator& r, const std::string& t) {
         long long m;
         // Only these four single-bit values are modes, so 3 is refused.
         if (!parse(t, &m) || (m != 1 && m != 2 && m != 4 && m != 8))
             return false;
         r.mode = static_cast<int>(m);
         return true;
     }},
};

void add_nodes(size_t i, const std::string& name)
{
    const std::string dir = "/sys/kernel/debug/regulator/" + name;
    emu_node_text("/sys/class/regulator/regulator." + std::to_string(i) + "/name", name + "\n");
    for (const attr& a : attrs) {
        emu_node n;
        // The index is captured by value and the attribute by reference, which holds because attrs
        // is a static table. An index, unlike a pointer to the element, also survives the vector
        // being rebuilt.
        n.read = [i, &a] {
            vreg_state& s = st();
            std::lock_guard<std::mutex> l(s.mu);
            return a.show(s.regs[i]) + "\n";
        };
        n.write = [i, &a](int, std::string_view b) -> ssize_t {
            vreg_state& s = st();
            std::lock_guard<std::mutex> l(s.mu);
            regulator& r = s.regs[i];
            // Logged before the checks and untrimmed, so refused writes show up too, with the
            // exact text sent.
            s.writes.add(r.name + "/" + a.name + "=" + std::string(b));
            if (r.fail) {
                errno = EIO;
                return -1;
            }
            if (!a.store(r, trimmed(b))) {
                errno = EINVAL;
                return -1;
            }
            // Reports the full length, trailing newline included, so the caller does not take it
            // for a short write and send the rest again.
            return static_cast<ssize_t>(b.size());
        };
        emu_node_add(dir + "/" + a.name, std::move(n));
    }
    for (bool lo : {true, false}) {
        emu_node n;
        n.read = [i, lo] {
            vreg_state& s = st();
            std::lock_guard<std::mutex> l(s.mu);
            const regulator& r = s.regs[i];
            return std::to_string(lo ? r.req_min : r.req_max) + "\n";
        };
        // The name appears twice in the path, as in 8941_s1/8941_s1/min_uV: the inner directory is
        // the consumer's. These nodes get no write handler; the values follow the "voltage"
        // attribute.
        emu_node_add(dir + "/" + name + (lo ? "/min_uV" : "/max_uV"), std::move(n));
    }
}

std::vector<std::string> names_locked(const vreg_state& s)
{
    std::vector<std::string> v;
    for (const regulator& r : s.regs)
        v.push_back(r.name);
    return v;
}

std::string console(const std::vector<std::string>& w, std::vector<std::string>& out)
{
    vreg_state& s = st();
    std::lock_guard<std::mutex> l(s.mu);
    emu_args a(w);
    size_t what = a.one_of({"writes", "show", "voltage"});
    if (what == 0) {
        emu_log_console(a, s.writes, out);
        return "";
    }
    // one_of gives a position in the name list, which matches the vector because names_locked
    // keeps its order.
    regulator& r = s.regs[a.one_of(names_locked(s), "regulator")];
    if (what == 1) {
        a.end();
        char t[160];
        std::snprintf(t, sizeof t, "enable=%d voltage=%lld mode=%d min_uV=%lld max_uV=%lld", r.enabled ? 1 : 0,
                      r.uv, r.mode, r.req_min, r.req_max);
        out.push_back(t);
        return "";
    }
    long uv = a.num(0, 100000000, "UV");
    a.end();
    // Sets the voltage outright, without the board limits or the consumer's request, so a reading
    // out of range can be staged.
    r.uv = uv;
    return "";
}

void faults_init()
{
    emu_fault_target t;
    t.name = "vreg";
    t.kinds = {{"fail", "NAME...", "the regulators' attribute writes fail with EIO",
                [](const std::string&, emu_args& a) {
                    vreg_state& s = st();
                    std::lock_guard<std::mutex> l(s.mu);
                    std::vector<std::string> names = names_locked(s);
                    std::vector<size_t> pick;
                    do
                        pick.push_back(a.one_of(names, "regulator"));
                    while (!a.done());
                    // The new list replaces the old one: failing A and then B leaves only B
                    // failing. A name given twice does no harm.
                    for (regulator& r : s.regs)
                        r.fail = false;
                    for (size_t i : pick)
                        s.regs[i].fail = true;
                }}};
    t.clear = [](const std::string&) {
        vreg_state& s = st();
        std::lock_guard<std::mutex> l(s.mu);
        for (regulator& r : s.regs)
            r.fail = false;
    };
    emu_fault_add(std::move(t));
}

}  // namespace

void emu_vreg_init()
{
    vreg_state& s = st();
    {
        std::lock_guard<std::mutex> l(s.mu);
        s.regs.clear();
        s.writes.clear();
        for (const family& f : families) {
            for (int n = f.first; n <= f.last; n++) {
                regulator r;
                // A family starting at 0 has a single member without a number, hence plain
                // "8941_boost" beside "8941_l1" to "8941_l24".
                r.name = std::string(f.prefix) + (f.first ? std::to_string(n) : "");
                r.min_uv = f.min_uv;
                r.max_uv = f.max_uv;
                r.uv = f.uv;
                r.req_min = f.min_uv;
                r.req_max = f.max_uv;
                s.regs.push_back(r);
            }
        }
    }
    // Runs once the vector is complete, since each position becomes both the sysfs number and the
    // handlers' index.
    for (size_t i = 0; i < s.regs.size(); i++)
        add_nodes(i, s.regs[i].name);
    emu_console_add("vreg", "vreg show NAME | voltage NAME UV | writes [clear]: the regulators", console);
    faults_init();
}
