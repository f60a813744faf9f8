// The phone's identity nodes: the kernel's "/proc/version" and the MSM
// driver's debugfs attributes "pvsr" (one decimal number) and "msmv" (three).
//
// Console:
//   ident                              the three texts
//   ident version TEXT...|fill N       the kernel's version line (fill: N characters)
//   ident pvsr TEXT...                 the PVS attribute's text
//   ident msmv TEXT...                 the identification attribute's text
// A text is the words joined by single blanks; a line end is added. The
// attributes vanish with node faults ("fault /sys/kernel/debug/msm/pvsr absent").
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "emu/emu.h"
#include "emu/emu_arg.h"

namespace {

struct attr {
    std::string text;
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

std::string set_text(attr& at, const args& w, bool fill_ok)
{
    emu_args a(w);
    if (fill_ok && a.peek() == "fill" && a.left() == 2) {
        a.word();
        size_t n = static_cast<size_t>(a.num(1, 4096, "N"));
        std::string s = "Linux version ";
        while (s.size() < n) s += static_cast<char>('a' + s.size() % 26);
        s.resize(n);
        at = {s + "\n"};
        return "";
    }
    at = {a.rest() + "\n"};
    return "";
}

void add_attr(const std::shared_ptr<ident>& id, attr ident::*which, const std::string& path)
{
    emu_node n;
    n.read = [id, which] {
        std::lock_guard<std::mutex> l(id->mu);
        return ((*id).*which).text;
    };
    emu_node_add(path, std::move(n));
}

struct console_row {
    const char* name;
    const char* help;
    attr ident::*which;
    bool fill_ok;
};

const console_row console_tab[] = {
    {"ident version", "ident version TEXT...|fill N: the kernel's /proc/version line", &ident::version, true},
    {"ident pvsr", "ident pvsr TEXT...: the MSM PVS debugfs attribute", &ident::pvsr, false},
    {"ident msmv", "ident msmv TEXT...: the MSM identification debugfs attribute", &ident::msmv, false},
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
        bool fill_ok = row.fill_ok;
        emu_console_add(row.name, row.help, [id, which, fill_ok](const args& a, lines&) {
            std::lock_guard<std::mutex> l(id->mu);
            return set_text((*id).*which, a, fill_ok);
        });
    }
    emu_console_add("ident", "ident: the kernel version, PVS and identification texts", [id](const args& a, lines& out) {
        emu_args(a).end();
        std::lock_guard<std::mutex> l(id->mu);
        for (const attr* p : {&id->version, &id->pvsr, &id->msmv})
            out.push_back(p->text.substr(0, p->text.size() - 1));
        return std::string();
    });
}
