/*
 * Keeps one table of SoC lines and serves it three ways: as file nodes under "/sys/class/gpio", as
 * console commands and as functions for other models. Writes to "direction" and "value" change a
 * line under mu; if its output changed, the change is then logged under log_mu. The two locks are
 * never held together, and the chip code is asked for levels and the time with neither held.
 * emu_gpio_init registers the nodes of every line up front, so exporting only flips the flag that
 * makes them present.
 */
#include "emu/emu_gpio.h"

#include "emu/emu.h"
#include "emu/emu_arg.h"
#include "emu/emu_chip.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace {

constexpr int GPIO_CNT = 146; // the SoC's GPIOs 0 to 145; the kernel refuses others

struct line {
    bool exported = false;
    bool output = false;
    int out = 0;
    int in = 0;
    int changes = 0;
};

std::mutex mu;
std::array<line, GPIO_CNT> lines;
// The output changes of SoC and PMIC lines, oldest first.
std::mutex log_mu;
std::deque<std::string> changes;
constexpr size_t LOG_MAX = 1024;

// An input a chip drives reads its line, computed with no GPIO lock held.
int input_level(int n, int driven)
{
    // A level found by emu_chip_line_level wins; driven, the level set through emu_gpio_input_set,
    // is only the fallback.
    int level;
    return emu_chip_line_level(false, n, &level) ? level : driven;
}

std::string trimmed(std::string_view t)
{
    std::string s(t);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

bool parse_gpio(std::string_view t, int* n)
{
    std::string s = trimmed(t);
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    // The empty check matters: strtol gives 0 with *end at the terminator for "", which would
    // otherwise pass as GPIO 0. "145\n" is accepted and "146" refused; *n is untouched on failure.
    if (s.empty() || *end || v < 0 || v >= GPIO_CNT)
        return false;
    *n = static_cast<int>(v);
    return true;
}

// Returns whether the output changed (record it once the lock is released).
bool drive(line& l, int level)
{
    // Turning an input into an output counts as a change even at the same level. On a fresh line
    // "low" gives changes 1, a second "low" leaves it, and "high" gives 2.
    bool changed = !l.output || l.out != level;
    if (changed)
        ++l.changes;
    l.output = true;
    l.out = level;
    return changed;
}

ssize_t export_write(std::string_view t, bool on)
{
    int n;
    if (!parse_gpio(t, &n)) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> l(mu);
    // Exporting twice fails with EBUSY, and unexporting a line that is not exported with EINVAL.
    // Otherwise only the flag changes: direction, levels and the change count survive an unexport.
    if (lines[n].exported == on) {
        errno = on ? EBUSY : EINVAL;
        return -1;
    }
    lines[n].exported = on;
    return static_cast<ssize_t>(t.size());
}

void line_nodes(int n)
{
    const std::string dir = "/sys/class/gpio/gpio" + std::to_string(n) + "/";
    // Shared by both nodes of the line. It takes mu itself, so it must not be called with mu held.
    auto present = [n] {
        std::lock_guard<std::mutex> l(mu);
        return lines[n].exported;
    };
    emu_node dir_node;
    dir_node.present = present;
    dir_node.read = [n] {
        std::lock_guard<std::mutex> l(mu);
        return std::string(lines[n].output ? "out\n" : "in\n");
    };
    dir_node.write = [n](int, std::string_view t) -> ssize_t {
        std::string s = trimmed(t);
        // Stays -1 when there is nothing to record: for "in", or when drive finds the line already
        // at that level.
        int level = -1;
        {
            std::lock_guard<std::mutex> l(mu);
            line& g = lines[n];
            if (s == "in")
                g.output = false;
            else if (s == "out" || s == "low")
                level = drive(g, 0) ? 0 : -1;
            else if (s == "high")
                level = drive(g, 1) ? 1 : -1;
            else {
                errno = EINVAL;
                return -1;
            }
        }
        if (level >= 0)
            emu_gpio_record(false, n, level);
        return static_cast<ssize_t>(t.size());
    };
    emu_node_add(dir + "direction", std::move(dir_node));

    emu_node val;
    val.present = present;
    val.read = [n] {
        // Works on a copy so that input_level runs after mu is released.
        line g;
        {
            std::lock_guard<std::mutex> l(mu);
            g = lines[n];
        }
        return std::to_string(g.output ? g.out : input_level(n, g.in)) + "\n";
    };
    val.write = [n](int, std::string_view t) -> ssize_t {
        std::string s = trimmed(t);
        int level;
        bool changed;
        {
            std::lock_guard<std::mutex> l(mu);
            line& g = lines[n];
            // Checked before the text, so any write to an input gives EPERM, even junk.
            if (!g.output) {
                errno = EPERM;
                return -1;
            }
            if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) {
                errno = EINVAL;
                return -1;
            }
            // Any nonzero number drives the line high: "5\n" gives level 1. Signs were refused
            // above.
            level = std::atoi(s.c_str()) != 0;
            changed = drive(g, level);
        }
        if (changed)
            emu_gpio_record(false, n, level);
        return static_cast<ssize_t>(t.size());
    };
    emu_node_add(dir + "value", std::move(val));
}

// gpio N [in 0|1]
std::string con_gpio(const std::vector<std::string>& args, std::vector<std::string>& out)
{
    emu_args a(args);
    long n = a.num(0, GPIO_CNT - 1, "N");
    if (!a.done()) {
        a.one_of({"in"}, "in");
        long v = a.num(0, 1, "level");
        a.end();
        emu_gpio_input_set(static_cast<int>(n), static_cast<int>(v));
        return "";
    }
    emu_gpio_state s = emu_gpio_get(static_cast<int>(n));
    out.push_back(std::string(s.exported ? "exported " : "unexported ") + (s.output ? "out " : "in ") +
                  std::to_string(s.level) + " changes " + std::to_string(s.changes));
    return "";
}

// gpio log [clear]
std::string con_log(const std::vector<std::string>& args, std::vector<std::string>& out)
{
    emu_args a(args);
    bool clear = !a.done() && a.one_of({"clear"}, "clear") == 0;
    a.end();
    if (clear) {
        std::lock_guard<std::mutex> l(log_mu);
        changes.clear();
        return "";
    }
    out = emu_gpio_log();
    return "";
}

} // namespace

emu_gpio_state emu_gpio_get(int gpio)
{
    // A number out of range reads as an unexported input at level 0, not as an error.
    if (gpio < 0 || gpio >= GPIO_CNT)
        return {false, false, 0, 0};
    line g;
    {
        std::lock_guard<std::mutex> l(mu);
        g = lines[gpio];
    }
    return {g.exported, g.output, g.output ? g.out : input_level(gpio, g.in), g.changes};
}

void emu_gpio_record(bool pmic, int n, int level)
{
    char b[64];
    // The time is fetched before log_mu is taken, which keeps chip code outside the lock.
    std::snprintf(b, sizeof b, "%.6f %s %d %d", emu_chip_now(), pmic ? "pmic" : "soc", n, level);
    std::lock_guard<std::mutex> l(log_mu);
    changes.push_back(b);
    if (changes.size() > LOG_MAX)
        changes.pop_front();
}

std::vector<std::string> emu_gpio_log()
{
    std::lock_guard<std::mutex> l(log_mu);
    return {changes.begin(), changes.end()};
}

void emu_gpio_input_set(int gpio, int level)
{
    if (gpio < 0 || gpio >= GPIO_CNT)
        return;
    std::lock_guard<std::mutex> l(mu);
    // Only stored: it shows in reads while the line is an input and no chip gives it a level.
    lines[gpio].in = level ? 1 : 0;
}

void emu_gpio_init()
{
    {
        std::lock_guard<std::mutex> l(mu);
        lines.fill(line{});
    }
    {
        std::lock_guard<std::mutex> l(log_mu);
        changes.clear();
    }
    emu_node exp;
    exp.write = [](int, std::string_view t) { return export_write(t, true); };
    emu_node_add("/sys/class/gpio/export", std::move(exp));
    emu_node unexp;
    unexp.write = [](int, std::string_view t) { return export_write(t, false); };
    emu_node_add("/sys/class/gpio/unexport", std::move(unexp));
    for (int n = 0; n < GPIO_CNT; ++n)
        line_nodes(n);
    emu_console_add("gpio", "gpio N [in 0|1]: a SoC GPIO's state, or drive its input level", con_gpio);
    emu_console_add("gpio log", "gpio log [clear]: the output changes of SoC and PMIC lines, with the phone's time",
                    con_log);
}
