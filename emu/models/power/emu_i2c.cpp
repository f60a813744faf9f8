// The phone's I2C adapters and a plain register-file chip for every device
// of the board; device models of later issues replace those chips.
#include "emu/models/power/emu_i2c.h"

#include "emu/core/emu_int.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>

namespace {

// The fault sits beside the chip, not in it, so replacing the chip at an address keeps the fault
// set there.
struct slot {
    std::shared_ptr<emu_i2c_chip> chip;
    emu_i2c_fault fault = emu_i2c_fault::none;
    int delay_ms = 0;
};

struct adapter {
    int timeout_ms = 1000; // the kernel's default, one second
    int retries = 0;
};

// Guards the maps, the log and the registers and pointers of the chips. Transfers call reg_read
// and reg_write with it held, so an override must not call emu_i2c_chip_get or another function
// here that locks it.
std::mutex mu;
std::map<std::pair<int, int>, slot> chips;
std::map<int, adapter> adapters;
std::deque<std::string> log_lines;
constexpr size_t LOG_MAX = 512;

// The caller holds mu. A read is logged before its data exists, hence with the requested length
// instead of bytes.
void log_msg(int bus, const i2c_msg& m)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%c %d 0x%02x", (m.flags & I2C_M_RD) ? 'r' : 'w', bus, m.addr);
    std::string line = buf;
    if (m.flags & I2C_M_RD) {
        line += " " + std::to_string(m.len);
    } else {
        for (unsigned i = 0; i < m.len; ++i) {
            std::snprintf(buf, sizeof buf, " %02x", m.buf[i]);
            line += buf;
        }
    }
    log_lines.push_back(line);
    if (log_lines.size() > LOG_MAX)
        log_lines.pop_front();
}

// One combined transfer; the chips see the messages in order.
int rdwr(int bus, const i2c_rdwr_ioctl_data* d)
{
    if (!d || !d->msgs || d->nmsgs == 0 || d->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) {
        errno = EINVAL;
        return -1;
    }
    int delay = 0, timeout = 0;
    {
        std::lock_guard<std::mutex> l(mu);
        // Indexing creates an adapter with the default time-out if the bus has none yet.
        timeout = adapters[bus].timeout_ms;
        for (unsigned i = 0; i < d->nmsgs; ++i) {
            auto it = chips.find({bus, d->msgs[i].addr});
            // The delay is added per message: a chip with delay_ms 300 addressed by a write and a
            // read makes the transfer take 600 ms.
            if (it != chips.end() && it->second.fault == emu_i2c_fault::slow)
                delay += it->second.delay_ms;
        }
    }
    if (delay > 0) {
        // With a time-out of 1000, a delay of 1500 sleeps 1000 ms and fails before any message is
        // logged or reaches a chip; a delay of exactly 1000 still succeeds.
        int wait = delay > timeout ? timeout : delay;
        struct timespec ts = {wait / 1000, (wait % 1000) * 1000000L};
        // Slept without mu, so other transfers and the console go on meanwhile.
        emu_nanosleep(&ts, nullptr);
        if (delay > timeout) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
    // The chips are looked up again below, since they or their faults may have changed during the
    // sleep. The lock is then held over all messages, so no other transfer can move a pointer
    // between a write and its read.
    std::lock_guard<std::mutex> l(mu);
    for (unsigned i = 0; i < d->nmsgs; ++i) {
        const i2c_msg& m = d->msgs[i];
        // Checked message by message: when a later one is refused, the earlier ones have already
        // taken effect.
        if (m.len > 8192 || (m.len > 0 && !m.buf)) {
            errno = EINVAL;
            return -1;
        }
        // Logged before the lookup, so messages to absent or faulty addresses show up too.
        log_msg(bus, m);
        auto it = chips.find({bus, m.addr});
        if (it == chips.end() || !it->second.chip || it->second.fault == emu_i2c_fault::absent) {
            errno = ENXIO;
            return -1;
        }
        if (it->second.fault == emu_i2c_fault::nack) {
            errno = EIO;
            return -1;
        }
        emu_i2c_chip& c = *it->second.chip;
        // The pointer is 8 bits wide and wraps from 255 to 0. Writing the single byte 02 only sets
        // it to 2; a read of 2 bytes then returns registers 2 and 3 and leaves it at 4. An empty
        // write succeeds without touching the pointer.
        if (m.flags & I2C_M_RD) {
            for (unsigned k = 0; k < m.len; ++k)
                m.buf[k] = c.reg_read(c.ptr++);
        } else if (m.len > 0) {
            c.ptr = m.buf[0];
            for (unsigned k = 1; k < m.len; ++k)
                c.reg_write(c.ptr++, m.buf[k]);
        }
    }
    return static_cast<int>(d->nmsgs);
}

void bus_node_add(int bus)
{
    emu_node n;
    n.device = true;
    n.read = [] { return std::string(); };
    // Plain writes go to a bound address; the service never binds one.
    n.write = [](int, std::string_view) -> ssize_t {
        errno = EREMOTEIO;
        return -1;
    };
    n.ioctl = [bus](int, unsigned long req, void* arg) -> int {
        switch (req) {
        case I2C_RDWR:
            return rdwr(bus, static_cast<const i2c_rdwr_ioctl_data*>(arg));
        case I2C_TIMEOUT: {
            std::lock_guard<std::mutex> l(mu);
            // The argument is the number itself, not an address, and counts units of 10 ms: 50
            // gives 500 ms.
            adapters[bus].timeout_ms = static_cast<int>(reinterpret_cast<uintptr_t>(arg)) * 10;
            return 0;
        }
        case I2C_RETRIES: {
            std::lock_guard<std::mutex> l(mu);
            adapters[bus].retries = static_cast<int>(reinterpret_cast<uintptr_t>(arg));
            return 0;
        }
        default:
            errno = ENOTTY;
            return -1;
        }
    };
    emu_node_add("/dev/i2c-" + std::to_string(bus), std::move(n));
}

std::string usage_fault() { return "usage: fault i2c BUS ADDR none|absent|nack|slow MS"; }

std::string con_fault(const std::vector<std::string>& a, std::vector<std::string>&)
{
    long bus, addr, ms = 0;
    if (a.size() < 3 || !emu_num(a[0], &bus) || !emu_num(a[1], &addr))
        return usage_fault();
    emu_i2c_fault f;
    if (a[2] == "none")
        f = emu_i2c_fault::none;
    else if (a[2] == "absent")
        f = emu_i2c_fault::absent;
    else if (a[2] == "nack")
        f = emu_i2c_fault::nack;
    else if (a[2] == "slow" && a.size() == 4 && emu_num(a[3], &ms) && ms >= 0)
        f = emu_i2c_fault::slow;
    else
        return usage_fault();
    // Looked up first because emu_i2c_fault_set silently ignores an unknown address, and the
    // console user should be told.
    if (!emu_i2c_chip_get(static_cast<int>(bus), static_cast<int>(addr)))
        return "no chip at that address";
    emu_i2c_fault_set(static_cast<int>(bus), static_cast<int>(addr), f, static_cast<int>(ms));
    return "";
}

// i2c get BUS ADDR REG [COUNT] | i2c set BUS ADDR REG BYTE... | i2c ptr BUS ADDR
std::string con_regs(const std::vector<std::string>& a, std::vector<std::string>& out)
{
    const std::string usage = "usage: i2c get BUS ADDR REG [N] | i2c set BUS ADDR REG BYTE... | i2c ptr BUS ADDR";
    long bus, addr, reg = 0;
    if (a.size() < 3 || !emu_num(a[1], &bus) || !emu_num(a[2], &addr))
        return usage;
    // Must come before the lock below, as emu_i2c_chip_get takes mu itself. The shared pointer
    // keeps the chip alive even if it is replaced meanwhile.
    auto chip = emu_i2c_chip_get(static_cast<int>(bus), static_cast<int>(addr));
    if (!chip)
        return "no chip at that address";
    std::lock_guard<std::mutex> l(mu);
    if (a[0] == "ptr" && a.size() == 3) {
        out.push_back(std::to_string(chip->ptr));
        return "";
    }
    if (a.size() < 4 || !emu_num(a[3], &reg) || reg < 0 || reg > 255)
        return usage;
    if (a[0] == "get") {
        long n = 1;
        if (a.size() > 5 || (a.size() == 5 && !emu_num(a[4], &n)) || n < 1 || n > 256)
            return usage;
        std::string line;
        char b[4];
        // Reads regs directly, so neither the pointer nor an overridden reg_read is involved.
        // Addresses wrap: 4 registers from 0xfe are fe, ff, 00 and 01.
        for (long i = 0; i < n; ++i) {
            std::snprintf(b, sizeof b, "%02x", chip->regs[(reg + i) & 0xff]);
            line += (i ? " " : "") + std::string(b);
        }
        out.push_back(line);
        return "";
    }
    if (a[0] == "set" && a.size() > 4) {
        // All bytes are parsed before the first is stored, so a bad one leaves the chip unchanged.
        // Like get, the store bypasses reg_write and wraps at 255.
        std::vector<uint8_t> v;
        for (size_t i = 4; i < a.size(); ++i) {
            long x;
            if (!emu_num(a[i], &x) || x < 0 || x > 255)
                return usage;
            v.push_back(static_cast<uint8_t>(x));
        }
        for (size_t i = 0; i < v.size(); ++i)
            chip->regs[(reg + i) & 0xff] = v[i];
        return "";
    }
    return usage;
}

std::string con_log(const std::vector<std::string>& a, std::vector<std::string>& out)
{
    std::lock_guard<std::mutex> l(mu);
    if (a.size() == 1 && a[0] == "clear") {
        log_lines.clear();
        return "";
    }
    if (!a.empty())
        return "usage: i2c log [clear]";
    out.assign(log_lines.begin(), log_lines.end());
    return "";
}

// The devices of the board, each a plain register file for now.
struct board_chip {
    int bus, addr;
};
// An address may occur on both buses, as 0x39 does, so chips are keyed by bus and address
// together.
const board_chip board_chips[] = {
    {11, 0x34}, {11, 0x35}, {12, 0x18}, {12, 0x68}, {12, 0x39}, {12, 0x76},
    {12, 0x0c}, {11, 0x1c}, {11, 0x39}, {11, 0x49}, {11, 0x64},
};
// The memory supply converter's identity register.
constexpr uint8_t LPDDR3_DCDC_ID = 0x24;

} // namespace

bool emu_num(const std::string& text, long* p_out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old error would make a
    // good number fail. *p_out is written only on success.
    errno = 0;
    long v = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0')
        return false;
    *p_out = v;
    return true;
}

std::mutex& emu_i2c_mutex() { return mu; }

void emu_i2c_chip_add(int bus, int addr, std::shared_ptr<emu_i2c_chip> chip)
{
    bool first;
    {
        std::lock_guard<std::mutex> l(mu);
        // Must be read before the next line, which creates the adapter entry. It makes the node be
        // added once per bus, however many chips follow.
        first = adapters.find(bus) == adapters.end();
        adapters[bus];
        chips[{bus, addr}].chip = std::move(chip);
    }
    if (first)
        bus_node_add(bus);
}

std::shared_ptr<emu_i2c_chip> emu_i2c_chip_get(int bus, int addr)
{
    std::lock_guard<std::mutex> l(mu);
    auto it = chips.find({bus, addr});
    // Null when no chip was added there. A chip with the absent fault is still returned, so the
    // console can reach it and clear the fault.
    return it == chips.end() ? nullptr : it->second.chip;
}

void emu_i2c_fault_set(int bus, int addr, emu_i2c_fault fault, int delay_ms)
{
    std::lock_guard<std::mutex> l(mu);
    auto it = chips.find({bus, addr});
    // Returning here avoids creating a slot without a chip.
    if (it == chips.end())
        return;
    it->second.fault = fault;
    it->second.delay_ms = delay_ms;
}

std::vector<std::string> emu_i2c_log()
{
    std::lock_guard<std::mutex> l(mu);
    return {log_lines.begin(), log_lines.end()};
}

void emu_i2c_init()
{
    {
        std::lock_guard<std::mutex> l(mu);
        // Clearing the adapters too makes the loop below add the bus nodes again.
        chips.clear();
        adapters.clear();
        log_lines.clear();
    }
    for (const board_chip& b : board_chips)
        emu_i2c_chip_add(b.bus, b.addr, std::make_shared<emu_i2c_chip>());
    // Needs the loop above to have run and the board list to hold this address; otherwise the
    // pointer is null.
    emu_i2c_chip_get(11, 0x1c)->regs[3] = LPDDR3_DCDC_ID;
    // substr(7) cuts off the leading "usage: ".
    emu_console_add("fault i2c", usage_fault().substr(7) + ": absent chip, data nack or slow answer", con_fault);
    emu_console_add("i2c", "i2c get|set|ptr BUS ADDR ...: a chip's registers and pointer", con_regs);
    emu_console_add("i2c log", "i2c log [clear]: the messages the adapters saw", con_log);
}
