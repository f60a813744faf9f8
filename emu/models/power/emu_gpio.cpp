#include "emu/models/power/emu_gpio.h"

#include "emu/models/power/emu_i2c.h"
#include "emu/core/emu_int.h"

#include <array>
#include <cerrno>
#include <cstdlib>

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
    if (s.empty() || *end || v < 0 || v >= GPIO_CNT)
        return false;
    *n = static_cast<int>(v);
    return true;
}

void drive(line& l, int level)
{
    if (!l.output || l.out != level)
        ++l.changes;
    l.output = true;
    l.out = level;
}

ssize_t export_write(std::string_view t, bool on)
{
    int n;
    if (!parse_gpio(t, &n)) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> l(mu);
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
        std::lock_guard<std::mutex> l(mu);
        line& g = lines[n];
        if (s == "in")
            g.output = false;
        else if (s == "out" || s == "low")
            drive(g, 0);
        else if (s == "high")
            drive(g, 1);
        else {
            errno = EINVAL;
            return -1;
        }
        return static_cast<ssize_t>(t.size());
    };
    emu_node_add(dir + "direction", std::move(dir_node));

    emu_node val;
    val.present = present;
    val.read = [n] {
        std::lock_guard<std::mutex> l(mu);
        const line& g = lines[n];
        return std::to_string(g.output ? g.out : g.in) + "\n";
    };
    val.write = [n](int, std::string_view t) -> ssize_t {
        std::string s = trimmed(t);
        std::lock_guard<std::mutex> l(mu);
        line& g = lines[n];
        if (!g.output) {
            errno = EPERM;
            return -1;
        }
        if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) {
            errno = EINVAL;
            return -1;
        }
        drive(g, std::atoi(s.c_str()) != 0);
        return static_cast<ssize_t>(t.size());
    };
    emu_node_add(dir + "value", std::move(val));
}

// gpio N [in 0|1]
std::string con_gpio(const std::vector<std::string>& a, std::vector<std::string>& out)
{
    const std::string usage = "usage: gpio N [in 0|1]";
    long n, v;
    if (a.empty() || !emu_num(a[0], &n) || n < 0 || n >= GPIO_CNT)
        return usage;
    if (a.size() == 3 && a[1] == "in" && emu_num(a[2], &v) && (v == 0 || v == 1)) {
        emu_gpio_input_set(static_cast<int>(n), static_cast<int>(v));
        return "";
    }
    if (a.size() != 1)
        return usage;
    emu_gpio_state s = emu_gpio_get(static_cast<int>(n));
    out.push_back(std::string(s.exported ? "exported " : "unexported ") + (s.output ? "out " : "in ") +
                  std::to_string(s.level) + " changes " + std::to_string(s.changes));
    return "";
}

} // namespace

emu_gpio_state emu_gpio_get(int gpio)
{
    if (gpio < 0 || gpio >= GPIO_CNT)
        return {false, false, 0, 0};
    std::lock_guard<std::mutex> l(mu);
    const line& g = lines[gpio];
    return {g.exported, g.output, g.output ? g.out : g.in, g.changes};
}

void emu_gpio_input_set(int gpio, int level)
{
    if (gpio < 0 || gpio >= GPIO_CNT)
        return;
    std::lock_guard<std::mutex> l(mu);
    lines[gpio].in = level ? 1 : 0;
}

void emu_gpio_init()
{
    {
        std::lock_guard<std::mutex> l(mu);
        lines.fill(line{});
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
}
