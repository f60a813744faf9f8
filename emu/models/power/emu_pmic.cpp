// The PM8941 register file and the SPMI debugfs interface in front of it.
#include "emu/models/power/emu_pmic.h"

#include "emu/models/power/emu_i2c.h"
#include "emu/core/emu_int.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr uint32_t ADDR_MASK = 0xFFFFF;

struct hook {
    uint32_t first, last;
    emu_pmic_read_fn read;
    emu_pmic_write_fn write;
};

std::recursive_mutex mu;
std::unordered_map<uint32_t, uint8_t> regs;
std::vector<hook> hooks;
// The debugfs state of bus 0: one address and count for every opener, as
// the kernel keeps them.
uint32_t dbg_addr = 0;
int dbg_count = 1;
bool dbg_present = true;
// Registers whose writes the bus refuses (a stuck peripheral).
std::unordered_set<uint32_t> wfail;

const hook* find_hook(uint32_t a)
{
    for (const hook& h : hooks)
        if (a >= h.first && a <= h.last)
            return &h;
    return nullptr;
}

uint8_t read_locked(uint32_t a)
{
    a &= ADDR_MASK;
    auto it = regs.find(a);
    uint8_t stored = it == regs.end() ? 0 : it->second;
    const hook* h = find_hook(a);
    return h && h->read ? h->read(a, stored) : stored;
}

void write_locked(uint32_t a, uint8_t v)
{
    a &= ADDR_MASK;
    regs[a] = v;
    const hook* h = find_hook(a);
    if (h && h->write)
        h->write(a, v);
}

// The kernel's layout: per 16-register line its address, then one value per
// position, positions before the start address shown as "--".
std::string render_data()
{
    std::lock_guard<std::recursive_mutex> l(mu);
    std::string s;
    char b[16];
    for (int i = 0; i < dbg_count; ++i) {
        uint32_t a = (dbg_addr + static_cast<uint32_t>(i)) & ADDR_MASK;
        if (i == 0 || a % 16 == 0) {
            if (i != 0)
                s += '\n';
            std::snprintf(b, sizeof b, "%05X", a & ~0xFu);
            s += b;
            if (i == 0)
                for (uint32_t p = a & ~0xFu; p < a; ++p)
                    s += " --";
        }
        std::snprintf(b, sizeof b, " %02X", read_locked(a));
        s += b;
    }
    if (dbg_count > 0)
        s += '\n';
    return s;
}

bool parse_long(std::string_view text, int base, long* out)
{
    std::string t(text);
    while (!t.empty() && (t.back() == '\n' || t.back() == ' '))
        t.pop_back();
    if (t.empty())
        return false;
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(t.c_str(), &end, base);
    if (errno != 0 || *end != '\0')
        return false;
    *out = v;
    return true;
}

ssize_t write_data(std::string_view bytes)
{
    std::vector<uint8_t> v;
    std::string t(bytes);
    const char* p = t.c_str();
    while (*p) {
        while (*p == ' ' || *p == '\n' || *p == '\t')
            ++p;
        if (!*p)
            break;
        char* end = nullptr;
        unsigned long x = std::strtoul(p, &end, 16);
        if (end == p || x > 0xFF || (*end && *end != ' ' && *end != '\n' && *end != '\t')) {
            errno = EINVAL;
            return -1;
        }
        v.push_back(static_cast<uint8_t>(x));
        p = end;
    }
    std::lock_guard<std::recursive_mutex> l(mu);
    for (size_t i = 0; i < v.size(); ++i)
        if (wfail.count((dbg_addr + static_cast<uint32_t>(i)) & ADDR_MASK)) {
            errno = EIO;
            return -1;
        }
    for (size_t i = 0; i < v.size(); ++i)
        write_locked(dbg_addr + static_cast<uint32_t>(i), v[i]);
    return static_cast<ssize_t>(bytes.size());
}

void debugfs_init()
{
    const std::string dir = "/sys/kernel/debug/spmi/spmi-0/";
    auto present = [] {
        std::lock_guard<std::recursive_mutex> l(mu);
        return dbg_present;
    };
    emu_node addr;
    addr.present = present;
    addr.read = [] {
        std::lock_guard<std::recursive_mutex> l(mu);
        char b[16];
        std::snprintf(b, sizeof b, "0x%05X\n", dbg_addr);
        return std::string(b);
    };
    addr.write = [](int, std::string_view t) -> ssize_t {
        long v;
        if (!parse_long(t, 0, &v) || v < 0 || v > static_cast<long>(ADDR_MASK)) {
            errno = EINVAL;
            return -1;
        }
        std::lock_guard<std::recursive_mutex> l(mu);
        dbg_addr = static_cast<uint32_t>(v);
        return static_cast<ssize_t>(t.size());
    };
    emu_node_add(dir + "address", std::move(addr));

    emu_node count;
    count.present = present;
    count.read = [] {
        std::lock_guard<std::recursive_mutex> l(mu);
        return std::to_string(dbg_count) + "\n";
    };
    count.write = [](int, std::string_view t) -> ssize_t {
        long v;
        if (!parse_long(t, 10, &v) || v < 1 || v > 0x10000) {
            errno = EINVAL;
            return -1;
        }
        std::lock_guard<std::recursive_mutex> l(mu);
        dbg_count = static_cast<int>(v);
        return static_cast<ssize_t>(t.size());
    };
    emu_node_add(dir + "count", std::move(count));

    emu_node data;
    data.present = present;
    data.read = render_data;
    data.write = [](int, std::string_view t) { return write_data(t); };
    emu_node_add(dir + "data", std::move(data));
}

// pmic get ADDR [N] | pmic set ADDR BYTE...
std::string con_regs(const std::vector<std::string>& a, std::vector<std::string>& out)
{
    const std::string usage = "usage: pmic get ADDR [N] | pmic set ADDR BYTE...";
    long addr, n = 1;
    if (a.size() < 2 || !emu_num(a[1], &addr) || addr < 0 || addr > static_cast<long>(ADDR_MASK))
        return usage;
    if (a[0] == "get") {
        if (a.size() > 3 || (a.size() == 3 && !emu_num(a[2], &n)) || n < 1 || n > 4096)
            return usage;
        std::string line;
        char b[4];
        for (long i = 0; i < n; ++i) {
            std::snprintf(b, sizeof b, "%02x", emu_pmic_read(static_cast<uint32_t>(addr + i)));
            line += (i ? " " : "") + std::string(b);
        }
        out.push_back(line);
        return "";
    }
    if (a[0] == "set" && a.size() > 2) {
        std::vector<uint8_t> v;
        for (size_t i = 2; i < a.size(); ++i) {
            long x;
            if (!emu_num(a[i], &x) || x < 0 || x > 255)
                return usage;
            v.push_back(static_cast<uint8_t>(x));
        }
        for (size_t i = 0; i < v.size(); ++i)
            emu_pmic_poke(static_cast<uint32_t>(addr) + static_cast<uint32_t>(i), v[i]);
        return "";
    }
    return usage;
}

std::string con_fault(const std::vector<std::string>& a, std::vector<std::string>&)
{
    const std::string usage = "usage: fault spmi absent|none|wfail ADDR";
    long addr;
    std::lock_guard<std::recursive_mutex> l(mu);
    if (a.size() == 2 && a[0] == "wfail" && emu_num(a[1], &addr) && addr >= 0 && addr <= static_cast<long>(ADDR_MASK)) {
        wfail.insert(static_cast<uint32_t>(addr));
        return "";
    }
    if (a.size() != 1 || (a[0] != "absent" && a[0] != "none"))
        return usage;
    dbg_present = a[0] == "none";
    if (dbg_present)
        wfail.clear();
    return "";
}

} // namespace

void emu_pmic_hook(uint32_t first, uint32_t last, emu_pmic_read_fn read, emu_pmic_write_fn write)
{
    std::lock_guard<std::recursive_mutex> l(mu);
    hooks.push_back({first, last, std::move(read), std::move(write)});
}

uint8_t emu_pmic_read(uint32_t addr)
{
    std::lock_guard<std::recursive_mutex> l(mu);
    return read_locked(addr);
}

void emu_pmic_write(uint32_t addr, uint8_t value)
{
    std::lock_guard<std::recursive_mutex> l(mu);
    write_locked(addr, value);
}

uint8_t emu_pmic_peek(uint32_t addr)
{
    std::lock_guard<std::recursive_mutex> l(mu);
    auto it = regs.find(addr & ADDR_MASK);
    return it == regs.end() ? 0 : it->second;
}

void emu_pmic_poke(uint32_t addr, uint8_t value)
{
    std::lock_guard<std::recursive_mutex> l(mu);
    regs[addr & ADDR_MASK] = value;
}

void emu_pmic_init()
{
    {
        std::lock_guard<std::recursive_mutex> l(mu);
        regs.clear();
        hooks.clear();
        dbg_addr = 0;
        dbg_count = 1;
        dbg_present = true;
        wfail.clear();
    }
    debugfs_init();
    emu_pmic_gpio_init();
    emu_console_add("pmic", "pmic get ADDR [N] | pmic set ADDR BYTE...: PM8941 registers", con_regs);
    emu_console_add("fault spmi", "fault spmi absent|none|wfail ADDR: the SPMI debug files vanish, return, or refuse writes to ADDR", con_fault);
}
