// The phone's identity nodes: the kernel's "/proc/version" and the MSM
// driver's debugfs attributes "pvsr" (one decimal number) and "msmv" (three).
//
// Console:
//   ident                              the three texts
//   ident version TEXT...|fill N       the kernel's version line (fill: N characters)
//   ident pvsr TEXT...|absent          the PVS attribute's text, or no node
//   ident msmv TEXT...|absent          the identification attribute's text, or no node
// A text is the words joined by single blanks; a line end is added.
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emu/emu.h"

namespace {

struct attr {
    std::string text;
    bool present = true;
};

struct ident {
    std::mutex mu;
    attr version{"Linux version 3.4.0-perf-g5d1e7a2 (builder@olvane) (gcc version 4.7 (GCC) ) #1 SMP PREEMPT "
                 "Wed Oct 1 19:41:07 2014\n"};
    attr pvsr{"2\n"};
    attr msmv{"2029 1 65537\n"};
};

using args = std::vector<std::string>;
using lines = std::vector<std::string>;

std::string joined(const args& a)
{
    std::string s;
    for (const std::string& w : a) s += (s.empty() ? "" : " ") + w;
    return s + "\n";
}

std::string set_text(attr& at, const args& a, bool may_be_absent, const char* usage)
{
    if (a.empty()) return usage;
    if (may_be_absent && a.size() == 1 && a[0] == "absent") {
        at.present = false;
        return "";
    }
    if (a.size() == 2 && a[0] == "fill") {
        size_t n = std::strtoul(a[1].c_str(), nullptr, 10);
        if (n == 0 || n > 4096) return usage;
        std::string s = "Linux version ";
        while (s.size() < n) s += static_cast<char>('a' + s.size() % 26);
        s.resize(n);
        at = {s + "\n", true};
        return "";
    }
    at = {joined(a), true};
    return "";
}

void add_attr(const std::shared_ptr<ident>& id, attr ident::*which, const std::string& path)
{
    emu_node n;
    n.read = [id, which] {
        std::lock_guard<std::mutex> l(id->mu);
        return ((*id).*which).text;
    };
    n.present = [id, which] {
        std::lock_guard<std::mutex> l(id->mu);
        return ((*id).*which).present;
    };
    emu_node_add(path, std::move(n));
}

struct console_row {
    const char* name;
    const char* help;
    attr ident::*which;
    bool may_be_absent;
};

const console_row console_tab[] = {
    {"ident version", "ident version TEXT...|fill N: the kernel's /proc/version line", &ident::version, false},
    {"ident pvsr", "ident pvsr TEXT...|absent: the MSM PVS debugfs attribute", &ident::pvsr, true},
    {"ident msmv", "ident msmv TEXT...|absent: the MSM identification debugfs attribute", &ident::msmv, true},
};

} // namespace

void emu_ident_init()
{
    auto id = std::make_shared<ident>();
    add_attr(id, &ident::version, "/proc/version");
    add_attr(id, &ident::pvsr, "/sys/kernel/debug/msm/pvsr");
    add_attr(id, &ident::msmv, "/sys/kernel/debug/msm/msmv");
    for (const console_row& row : console_tab) {
        attr ident::*which = row.which;
        bool absent_ok = row.may_be_absent;
        std::string usage = row.help;
        emu_console_add(row.name, row.help, [id, which, absent_ok, usage](const args& a, lines&) {
            std::lock_guard<std::mutex> l(id->mu);
            return set_text((*id).*which, a, absent_ok, usage.c_str());
        });
    }
    emu_console_add("ident", "ident: the kernel version, PVS and identification texts", [id](const args& a, lines& out) {
        if (!a.empty()) return std::string("ident: unknown command");
        std::lock_guard<std::mutex> l(id->mu);
        for (const attr* p : {&id->version, &id->pvsr, &id->msmv})
            out.push_back(p->present ? p->text.substr(0, p->text.size() - 1) : "(absent)");
        return std::string();
    });
}
