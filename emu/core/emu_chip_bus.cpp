// The chip kit's buses: the I2C adapters ("/dev/i2c-N"), the SPMI debug
// files of bus 0 in front of the PMIC ranges, and device-node chips.
#include "emu/core/emu_chip_int.h"
#include "emu/core/emu_int.h"

#include "msm_camera/msm_sensor_cfg.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

namespace {

// The shared pointer keeps the chip alive, and with it the definition that `at` points into, so
// use `at` only while the hit exists. An empty c means that nothing was found.
struct hit {
    std::shared_ptr<emu_chip> c;
    const emu_chip_at* at = nullptr;
};

void nap_ms(int ms)
{
    // Split because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    emu_nanosleep(&ts, nullptr);
}

// ---- I2C -------------------------------------------------------------------

// One transfer at a time on the whole phone, as the adapters' callers
// expect; each message then takes its chip's lock.
std::mutex i2c_mu;
std::map<int, int> timeout_ms; // by bus; the kernel's default is one second
std::set<int> i2c_buses;

hit find_i2c(int bus, uint32_t addr)
{
    hit h;
    emu_chip_each_at([&](const std::shared_ptr<emu_chip>& c, const emu_chip_at& at) {
        // The walk cannot be stopped early, so the test of h.c makes the first match stay.
        if (!h.c && at.bus == emu_chip_bus::i2c && at.num == bus && at.addr == addr) {
            h.c = c;
            h.at = &at;
        }
    });
    return h;
}

// A write is logged with its bytes, a read with its length, since the data does not exist yet: "w
// 2 0x48 01 ff", "r 2 0x48 2". The caller holds the chip's lock and has checked that buf is set
// when len is not 0.
void log_msg(emu_chip& c, int bus, const i2c_msg& m)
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
    c.log_locked(std::move(line));
}

// One combined transfer; the chips see the messages in order.
int rdwr(int bus, const i2c_rdwr_ioctl_data* d)
{
    if (!d || !d->msgs || d->nmsgs == 0 || d->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS) {
        errno = EINVAL;
        return -1;
    }
    // The delays of all messages add up and are waited for once, up front: two messages to a chip
    // slowed by 300 ms cost 600 ms. The lock is not held during the sleep, so transfers on other
    // buses go on.
    int delay = 0, timeout = 0;
    {
        std::lock_guard<std::mutex> l(i2c_mu);
        auto t = timeout_ms.find(bus);
        timeout = t == timeout_ms.end() ? 1000 : t->second;
    }
    for (unsigned i = 0; i < d->nmsgs; ++i)
        if (hit h = find_i2c(bus, d->msgs[i].addr); h.c)
            delay += h.c->faults().slow_ms;
    // Past the bus timeout only the timeout is waited and no chip sees a message: a delay of 1500
    // ms against the default of 1000 sleeps 1000 ms and fails.
    if (delay > 0) {
        nap_ms(delay > timeout ? timeout : delay);
        if (delay > timeout) {
            errno = ETIMEDOUT;
            return -1;
        }
    }
    std::lock_guard<std::mutex> l(i2c_mu);
    // Chips are looked up again, as one may have been replaced during the sleep. When a message
    // fails, the ones before it have already taken effect, though the call returns -1.
    for (unsigned i = 0; i < d->nmsgs; ++i) {
        const i2c_msg& m = d->msgs[i];
        if (m.len > 8192 || (m.len > 0 && !m.buf)) {
            errno = EINVAL;
            return -1;
        }
        hit h = find_i2c(bus, m.addr);
        if (!h.c) {
            errno = ENXIO;
            return -1;
        }
        emu_chip& c = *h.c;
        std::lock_guard<std::mutex> cl(c.mu());
        // Logged before the faults are checked, so a refused message shows in the log as well.
        log_msg(c, bus, m);
        if (c.faults_locked().absent) {
            errno = ENXIO;
            return -1;
        }
        if (c.faults_locked().nack) {
            errno = EIO;
            return -1;
        }
        emu_chip_msg cm{*h.at, (m.flags & I2C_M_RD) != 0, m.buf, m.len};
        // A chip's own handler replaces the default one entirely. On a negative result errno stays
        // as the handler left it.
        int r = c.def().msg ? c.def().msg(c, cm) : emu_chip_i2c_default(c, cm);
        if (r < 0)
            return -1;
    }
    return static_cast<int>(d->nmsgs);
}

void i2c_bus_add(int bus)
{
    {
        std::lock_guard<std::mutex> l(i2c_mu);
        // Several chips can share a bus; insert tells whether this one is new, so its node is
        // added once.
        if (!i2c_buses.insert(bus).second)
            return;
    }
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
            std::lock_guard<std::mutex> l(i2c_mu);
            // The argument is a number carried in the pointer, in units of 10 ms: 20 sets 200 ms.
            timeout_ms[bus] = static_cast<int>(reinterpret_cast<uintptr_t>(arg)) * 10;
            return 0;
        }
        case I2C_RETRIES: // the emulated adapters never retry
            return 0;
        default:
            errno = ENOTTY;
            return -1;
        }
    };
    emu_node_add("/dev/i2c-" + std::to_string(bus), std::move(n));
}

// ---- SPMI --------------------------------------------------------------------

constexpr uint32_t SPMI_MASK = 0xFFFFF;

// The debugfs state of bus 0: one address and count for every opener, as
// the kernel keeps them. Taken before any chip's lock.
std::mutex spmi_mu;
uint32_t dbg_addr = 0;
int dbg_count = 1;
bool spmi_nodes = false;

// The smallest range that holds the address.
hit find_pmic(uint32_t a)
{
    hit h;
    emu_chip_each_at([&](const std::shared_ptr<emu_chip>& c, const emu_chip_at& at) {
        // Both ends belong to the range. For 0x1044, a range 0x1040-0x104F beats 0x1000-0x1FFF; of
        // two equally large ranges the first one found stays.
        if (at.bus == emu_chip_bus::pmic && a >= at.addr && a <= at.last &&
            (!h.c || at.last - at.addr < h.at->last - h.at->addr)) {
            h.c = c;
            h.at = &at;
        }
    });
    return h;
}

uint32_t spmi_addr()
{
    std::lock_guard<std::mutex> l(spmi_mu);
    return dbg_addr;
}

bool spmi_present()
{
    hit h = find_pmic(spmi_addr());
    return h.c && !h.c->faults().absent;
}

// Call this without spmi_mu: spmi_addr takes it, and the other openers are not to wait out the
// sleep.
void spmi_slow()
{
    if (hit h = find_pmic(spmi_addr()); h.c)
        if (int ms = h.c->faults().slow_ms)
            nap_ms(ms);
}

// The kernel's layout: per 16-register line its address, then one value per
// position, positions before the start address shown as "--". False (errno
// EIO) when a register does not read.
// A data access in the log of the chip at its first address:
// "r 0x01044 3", "w 0x01044 11 22 33".
void spmi_log_locked(const std::vector<uint8_t>* w)
{
    // The caller holds spmi_mu, which keeps address and count fixed. The chip's lock is taken
    // further down, so it must not be held on entry.
    hit h = find_pmic(dbg_addr);
    if (!h.c)
        return;
    char b[32];
    std::snprintf(b, sizeof b, "%c 0x%05x", w ? 'w' : 'r', dbg_addr);
    std::string line = b;
    if (w)
        for (uint8_t v : *w) {
            std::snprintf(b, sizeof b, " %02x", v);
            line += b;
        }
    else
        line += " " + std::to_string(dbg_count);
    std::lock_guard<std::mutex> cl(h.c->mu());
    h.c->log_locked(std::move(line));
}

bool render_data(std::string* s)
{
    std::lock_guard<std::mutex> l(spmi_mu);
    spmi_log_locked(nullptr);
    char b[16];
    // With address 0x01044 and count 14 the first line is "01040", four "--" and twelve values,
    // and the second is "01050" with the last two.
    for (int i = 0; i < dbg_count; ++i) {
        // Addresses wrap at 20 bits, so the register after 0xFFFFF is 0.
        uint32_t a = (dbg_addr + static_cast<uint32_t>(i)) & SPMI_MASK;
        if (i == 0 || a % 16 == 0) {
            if (i != 0)
                *s += '\n';
            std::snprintf(b, sizeof b, "%05X", a & ~0xFu);
            *s += b;
            if (i == 0)
                for (uint32_t p = a & ~0xFu; p < a; ++p)
                    *s += " --";
        }
        // Each register is looked up on its own, because a run can cross from one chip into
        // another. A register that belongs to no chip reads 00.
        hit h = find_pmic(a);
        uint16_t v = 0;
        if (h.c) {
            std::lock_guard<std::mutex> cl(h.c->mu());
            // The text built so far stays in *s on failure; the caller discards it.
            if (!h.c->bus_read_locked(a, &v))
                return false;
        }
        std::snprintf(b, sizeof b, " %02X", v & 0xFF);
        *s += b;
    }
    if (dbg_count > 0)
        *s += '\n';
    return true;
}

// Trailing newlines and spaces, as echo leaves them, are cut off; any other text after the number
// refuses it. Base 0 takes the prefix into account: "0x10" is 16 and "010" is 8. *out is written
// only on success.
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
    // The whole text is parsed before a register is touched, so one bad value refuses it all.
    // Values are hex with or without 0x: "11 0xff" gives two bytes, while "100" is above 0xFF and
    // fails.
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
    spmi_slow();
    std::lock_guard<std::mutex> l(spmi_mu);
    spmi_log_locked(&v);
    // A refused register refuses the whole write, before any byte lands.
    for (size_t i = 0; i < v.size(); ++i) {
        uint32_t a = (dbg_addr + static_cast<uint32_t>(i)) & SPMI_MASK;
        hit h = find_pmic(a);
        if (!h.c)
            continue;
        std::lock_guard<std::mutex> cl(h.c->mu());
        if (h.c->write_refused_locked(a)) {
            errno = EIO;
            return -1;
        }
    }
    for (size_t i = 0; i < v.size(); ++i) {
        uint32_t a = (dbg_addr + static_cast<uint32_t>(i)) & SPMI_MASK;
        hit h = find_pmic(a);
        if (!h.c)
            continue;
        std::lock_guard<std::mutex> cl(h.c->mu());
        // The faults are checked a second time here, since each chip's lock was released between
        // the two passes.
        if (!h.c->bus_write_locked(a, v[i]))
            return -1;
    }
    // The length of the text, not the number of registers, as write() expects: "11 22\n" returns
    // 6.
    return static_cast<ssize_t>(bytes.size());
}

// Gives the opener a private snapshot in an anonymous memory file, so that reading in small pieces
// yields one consistent text. The caller owns the descriptor; -1 means failure.
int text_fd(const std::string& t)
{
    int fd = ::memfd_create("emu-spmi", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::write(fd, t.data(), t.size()) != static_cast<ssize_t>(t.size())) {
        ::close(fd);
        errno = EIO;
        return -1;
    }
    ::lseek(fd, 0, SEEK_SET);
    return fd;
}

void spmi_nodes_add()
{
    {
        std::lock_guard<std::mutex> l(spmi_mu);
        if (spmi_nodes)
            return;
        // Set under the lock before the nodes are added, so that a second PMIC range does not add
        // them again.
        spmi_nodes = true;
    }
    const std::string dir = "/sys/kernel/debug/spmi/spmi-0/";
    emu_node addr;
    addr.present = spmi_present;
    addr.read = [] {
        char b[16];
        std::snprintf(b, sizeof b, "0x%05X\n", spmi_addr());
        return std::string(b);
    };
    addr.write = [](int, std::string_view t) -> ssize_t {
        long v;
        // Base 0 lets the address be written in hex with 0x or in decimal; anything outside 20
        // bits is refused and the old address stays.
        if (!parse_long(t, 0, &v) || v < 0 || v > static_cast<long>(SPMI_MASK)) {
            errno = EINVAL;
            return -1;
        }
        std::lock_guard<std::mutex> l(spmi_mu);
        dbg_addr = static_cast<uint32_t>(v);
        return static_cast<ssize_t>(t.size());
    };
    emu_node_add(dir + "address", std::move(addr));

    emu_node count;
    count.present = spmi_present;
    count.read = [] {
        std::lock_guard<std::mutex> l(spmi_mu);
        return std::to_string(dbg_count) + "\n";
    };
    count.write = [](int, std::string_view t) -> ssize_t {
        long v;
        // The count is decimal only and at least 1, so a "0x3" is refused here although the
        // address file takes that form.
        if (!parse_long(t, 10, &v) || v < 1 || v > 0x10000) {
            errno = EINVAL;
            return -1;
        }
        std::lock_guard<std::mutex> l(spmi_mu);
        dbg_count = static_cast<int>(v);
        return static_cast<ssize_t>(t.size());
    };
    emu_node_add(dir + "count", std::move(count));

    emu_node data;
    data.present = spmi_present;
    // Registers are read at open, not at read: their read effects run once per open, and a
    // register that refuses makes the open fail. A write-only open skips the rendering, so that
    // writing does not set off read effects, and gets an empty file.
    data.open = [](int flags) -> int {
        std::string t;
        if ((flags & O_ACCMODE) != O_WRONLY) {
            spmi_slow();
            if (!render_data(&t)) {
                errno = EIO;
                return -1;
            }
        }
        return text_fd(t);
    };
    // For the file's mode; opens render through `open`.
    data.read = [] { return std::string(); };
    data.write = [](int, std::string_view t) { return write_data(t); };
    emu_node_add(dir + "data", std::move(data));
}

// ---- device nodes --------------------------------------------------------------

void dev_add(const std::shared_ptr<emu_chip>& chip, const emu_chip_at& at)
{
    // Held weakly so that the node does not keep a replaced chip alive; each handler locks the
    // pointer for the length of its call.
    std::weak_ptr<emu_chip> w = chip;
    // Points into the chip's own definition, so `at` must come from there, as it does in
    // emu_chip_add. The ioctl uses it only after w.lock() has succeeded, while the chip is held.
    const emu_chip_at* where = &at;
    emu_node n;
    n.device = true;
    n.present = [w] {
        auto c = w.lock();
        return c && !c->faults().absent;
    };
    n.read = [w] {
        auto c = w.lock();
        if (!c)
            return std::string();
        std::lock_guard<std::mutex> l(c->mu());
        return c->def().dev.read ? c->def().dev.read(*c) : std::string();
    };
    n.write = [w](int, std::string_view b) -> ssize_t {
        auto c = w.lock();
        if (!c) {
            errno = ENODEV;
            return -1;
        }
        std::lock_guard<std::mutex> l(c->mu());
        if (c->faults_locked().nack) {
            errno = EIO;
            return -1;
        }
        // A chip without a write handler accepts the bytes and drops them, reporting the full
        // length.
        return c->def().dev.write ? c->def().dev.write(*c, b) : static_cast<ssize_t>(b.size());
    };
    n.ioctl = [w, where](int, unsigned long req, void* arg) -> int {
        auto c = w.lock();
        if (!c) {
            errno = ENODEV;
            return -1;
        }
        // The sleep comes before the lock, so that the console and others can still reach the chip
        // meanwhile.
        if (int ms = c->faults().slow_ms)
            nap_ms(ms);
        std::lock_guard<std::mutex> l(c->mu());
        if (c->faults_locked().nack) {
            errno = EIO;
            return -1;
        }
        if (!c->def().dev.ioctl) {
            errno = ENOTTY;
            return -1;
        }
        return c->def().dev.ioctl(*c, *where, req, arg);
    };
    emu_node_add(at.node, std::move(n));
}

} // namespace

// Reads start at c.ptr, which the latest write left behind, so the usual pair of a register write
// and a read works across messages and transfers. The caller holds the chip's lock. On failure
// errno comes from the refused bus access.
int emu_chip_i2c_default(emu_chip& c, emu_chip_msg& m)
{
    const int rb = c.def().reg_bits / 8, db = c.def().data_bits / 8;
    // The pointer wraps at the smaller of register width and file size: 8 register bits and a size
    // of 512 give 0xFF. The base is added after the wrap, so a name stays inside its own window.
    const uint32_t mask = std::min<uint32_t>(1u << c.def().reg_bits, c.def().size) - 1;
    if (m.read) {
        for (size_t k = 0; k < m.len; k += static_cast<size_t>(db)) {
            uint16_t v;
            if (!c.bus_read_locked(m.at.base + c.ptr, &v))
                return -1;
            if (db == 2) {
                // Words travel high byte first: 0x1234 is sent as 12 34. A read of odd length ends
                // with a high byte alone, which the length test below allows for.
                m.buf[k] = static_cast<uint8_t>(v >> 8);
                if (k + 1 < m.len)
                    m.buf[k + 1] = static_cast<uint8_t>(v);
            } else {
                m.buf[k] = static_cast<uint8_t>(v);
            }
            c.ptr = (c.ptr + 1) & mask;
        }
        return 0;
    }
    if (m.len == 0)
        return 0;
    size_t k = 0;
    uint32_t p = 0;
    // The register number also comes high byte first: 01 23 with 16 register bits is 0x0123. A
    // message that ends here only moves the pointer.
    for (; k < static_cast<size_t>(rb) && k < m.len; ++k)
        p = (p << 8) | m.buf[k];
    c.ptr = p & mask;
    // Only complete values are written. With 8 register bits and 16 data bits, 10 12 34 56 stores
    // 0x1234 in register 0x10 and ignores the 56.
    for (; k + static_cast<size_t>(db) <= m.len; k += static_cast<size_t>(db)) {
        uint16_t v = db == 2 ? static_cast<uint16_t>((m.buf[k] << 8) | m.buf[k + 1]) : m.buf[k];
        if (!c.bus_write_locked(m.at.base + c.ptr, v))
            return -1;
        c.ptr = (c.ptr + 1) & mask;
    }
    return 0;
}

// Expects the chip's lock to be held, as the ioctl handler of dev_add does. Reads and sequence
// writes go through the bus accessors, so the register faults apply to them too.
int emu_chip_cam_ioctl(emu_chip& c, const emu_chip_at& at, unsigned long req, void* arg)
{
    if (req != VIDIOC_MSM_SENSOR_CFG || !arg) {
        errno = ENOTTY;
        return -1;
    }
    auto* cfg = static_cast<msm_sensor_cfg*>(arg);
    if (cfg->cfgtype == MSM_SENSOR_CFG_READ) {
        auto* rd = static_cast<msm_sensor_read*>(cfg->setting);
        // A read carries the address shifted left by one, a sequence write below carries it
        // unshifted: a chip at 0x34 is read as 0x68 and written as 0x34.
        if (rd->slave_addr != at.addr << 1 || rd->data_type != 1) {
            errno = EIO;
            return -1;
        }
        char d[24];
        std::snprintf(d, sizeof d, "r 0x%04x", rd->reg_addr);
        c.log_locked(d);
        uint16_t v;
        if (!c.bus_read_locked(at.base + rd->reg_addr, &v))
            return -1;
        *rd->data = v & 0xFF;
        return 0;
    }
    if (cfg->cfgtype == MSM_SENSOR_CFG_SEQ_WRITE) {
        auto* wr = static_cast<msm_sensor_seq_write*>(cfg->setting);
        if (wr->slave_addr != at.addr) {
            errno = EIO;
            return -1;
        }
        std::string line = "w";
        // The whole sequence becomes one log line with the start and count of each block, such as
        // "w 0x0100:2 0x0200:1", and is logged before the first register is written.
        for (uint16_t b = 0; b < wr->size; b++) {
            const msm_sensor_block& blk = wr->blocks[b];
            char d[24];
            std::snprintf(d, sizeof d, " 0x%04x:%u", blk.reg_addr, blk.count);
            line += d;
        }
        c.log_locked(line);
        for (uint16_t b = 0; b < wr->size; b++) {
            const msm_sensor_block& blk = wr->blocks[b];
            // The count indexes the fixed data array and must be checked before the loop. Blocks
            // ahead of a refused one have already been written.
            if (blk.count > sizeof blk.data) {
                errno = EINVAL;
                return -1;
            }
            // The register number wraps at 16 bits before the base is added, so a block running
            // past 0xFFFF continues at the start of this name's window.
            for (uint16_t i = 0; i < blk.count; i++)
                if (!c.bus_write_locked(at.base + static_cast<uint16_t>(blk.reg_addr + i), blk.data[i]))
                    return -1;
        }
        return 0;
    }
    errno = EINVAL;
    return -1;
}

void emu_chip_bus_add(const std::shared_ptr<emu_chip>& c, const emu_chip_at& at)
{
    // I2C buses and the SPMI files are shared and look for their chip on each access, so only the
    // bus number or nothing is passed. A device node belongs to one chip and is tied to it here.
    switch (at.bus) {
    case emu_chip_bus::i2c: i2c_bus_add(at.num); break;
    case emu_chip_bus::pmic: spmi_nodes_add(); break;
    case emu_chip_bus::dev: dev_add(c, at); break;
    }
}

// Forgets which nodes exist along with the settings, so the next emu_chip_bus_add adds them again.
// The two locks are taken one after the other, not nested.
void emu_chip_bus_reset()
{
    {
        std::lock_guard<std::mutex> l(i2c_mu);
        timeout_ms.clear();
        i2c_buses.clear();
    }
    std::lock_guard<std::mutex> l(spmi_mu);
    dbg_addr = 0;
    dbg_count = 1;
    spmi_nodes = false;
}
