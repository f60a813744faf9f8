// The PMIC's vibration motor as the kernel shows it: the timed-output
// enable attribute (run for MS, "0" stops) and the vibrator's level
// attribute, both write-only. Every write is logged with the phone time, so
// a station can read an interval test's period and spot duplicate writes.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>

#include "emu/emu.h"
#include "emu/emu_arg.h"
#include "emu/emu_chip.h"
#include "emu/emu_fault.h"

namespace {

constexpr const char* ENABLE = "/sys/devices/virtual/timed_output/vibrator/enable";
constexpr const char* LEVEL = "/sys/devices/qpnp_vib/qpnp_vib";

enum attr : int { A_ENABLE, A_LEVEL };
const char* const attr_names[] = {"enable", "level"};

// One write as it came in: text keeps the raw bytes, not the parsed number, and attr indexes
// attr_names.
struct write_rec {
    double t;
    int attr;
    std::string text;
};

// Shared by the write handlers, the console command and the fault handlers, which hold mu while
// they touch it. Both short_write and the log's attr are indexed by the attr enum.
struct vib_state {
    std::mutex mu;
    // No timer stops the motor: it counts as running while this lies ahead of emu_chip_now(), and
    // 0 means stopped.
    double run_until = 0;  // phone seconds
    long level = 0;
    bool short_write[2] = {false, false};
    std::vector<write_rec> log;
};

ssize_t on_write(const std::shared_ptr<vib_state>& s, int a, std::string_view bytes)
{
    std::lock_guard<std::mutex> g(s->mu);
    const double now = emu_chip_now();
    // Logged before the checks below, so refused and shortened writes appear in the log too.
    s->log.push_back({now, a, std::string(bytes)});
    // A shortened write returns before parsing, so motor and level stay as they were: "500"
    // reports 2 bytes taken. An empty write is passed on, since size() - 1 would wrap.
    if (s->short_write[a] && !bytes.empty())
        return static_cast<ssize_t>(bytes.size() - 1);
    long v = 0;
    if (!emu_parse_num(bytes, &v) || v < 0) {
        errno = EINVAL;
        return -1;
    }
    // A new time replaces the old deadline instead of adding to it: "500" at 10.0 s gives 10.5,
    // and another "500" at 10.2 s gives 10.7.
    if (a == A_ENABLE)
        s->run_until = v == 0 ? 0.0 : now + static_cast<double>(v) / 1000.0;
    else
        s->level = v;
    return static_cast<ssize_t>(bytes.size());
}

} // namespace

void emu_vib_init()
{
    auto s = std::make_shared<vib_state>();
    const char* const paths[] = {ENABLE, LEVEL};
    // The value of a picks the path here and the branch in on_write, so paths must keep the order
    // of the attr enum.
    for (int a : {A_ENABLE, A_LEVEL}) {
        emu_node n;
        n.write = [s, a](int, std::string_view bytes) { return on_write(s, a, bytes); };
        emu_node_add(paths[a], std::move(n));
    }
    emu_console_add("vib", "vib [log [clear]]: the motor (on|off, level, ms left) or its write log",
                    [s](const std::vector<std::string>& args, std::vector<std::string>& out) {
                        emu_args a(args);
                        if (a.done()) {
                            std::lock_guard<std::mutex> g(s->mu);
                            const double left = s->run_until - emu_chip_now();
                            // Rounds to the nearest millisecond; with under half a millisecond
                            // left this gives 0, and the line below then says "off".
                            const long ms = left > 0 ? static_cast<long>(left * 1000.0 + 0.5) : 0;
                            char line[80];
                            snprintf(line, sizeof line, "%s level %ld left %ld", ms > 0 ? "on" : "off", s->level,
                                     ms);
                            out.push_back(line);
                            return std::string();
                        }
                        a.one_of({"log"});
                        // The comma expression lets one_of take the word and then yields true
                        // whatever one_of returned.
                        const bool clear = !a.done() && (a.one_of({"clear"}), true);
                        a.end();
                        std::lock_guard<std::mutex> g(s->mu);
                        if (clear) {
                            s->log.clear();
                            return std::string();
                        }
                        for (const write_rec& r : s->log) {
                            char line[64];
                            snprintf(line, sizeof line, "%.3f %s ", r.t, attr_names[r.attr]);
                            // The text is appended outside the fixed buffer, so a long write is
                            // not cut to 64 bytes.
                            out.push_back(line + r.text);
                        }
                        return std::string();
                    });
    emu_fault_target t;
    t.name = "vib";
    t.kinds.push_back({"short", "enable|level", "writes to the attribute take one byte less than given",
                       [s](const std::string&, emu_args& a) {
                           // The result indexes short_write, so the words must stay in the order
                           // of the attr enum.
                           const size_t which = a.one_of({"enable", "level"}, "attribute");
                           a.end();
                           std::lock_guard<std::mutex> g(s->mu);
                           s->short_write[which] = true;
                       }});
    // Lifts the faults only; the deadline, the level and the log are kept.
    t.clear = [s](const std::string&) {
        std::lock_guard<std::mutex> g(s->mu);
        s->short_write[0] = s->short_write[1] = false;
    };
    emu_fault_add(std::move(t));
}
