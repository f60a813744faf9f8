// The chip kit: the register file, faults, log, channels, lines and the
// console generated from a chip's declaration. The buses are in
// emu_chip_bus.cpp.
#include "emu/emu_chip.h"

#include "emu/core/emu_chip_int.h"
#include "emu/core/emu_int.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <map>
#include <cstdio>

namespace {

// Guards chips and lines. The functions here let go of it before they lock a chip, so the two
// locks are not nested; keep it that way.
std::mutex reg_mu;
// Owns the chips. The line table and the fault closures hold weak pointers, so a replaced chip
// goes away once its last user is done with it.
std::vector<std::shared_ptr<emu_chip>> chips;

// digits is a minimum width, not a limit: 0x123 with 2 digits prints "123". The mask keeps the
// width at 7 or less, so the text fits the buffer.
std::string hex(uint32_t v, int digits)
{
    char b[16];
    std::snprintf(b, sizeof b, "%0*x", digits & 7, v);
    return b;
}

std::string real_text(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.10g", v);
    return b;
}

// The lowest and highest register a name's console and faults take.
void reg_span(const emu_chip& c, const emu_chip_at& at, long* lo, long* hi)
{
    // A PMIC name is addressed by its absolute range; names on the other buses count from 0.
    if (at.bus == emu_chip_bus::pmic) {
        *lo = at.addr;
        *hi = at.last;
        return;
    }
    *lo = 0;
    // The smaller of what the register width can address and the size of the file: 8 register bits
    // and a size of 512 give 0 to 255.
    long n = 1L << c.def().reg_bits;
    *hi = std::min<long>(n, static_cast<long>(c.def().size)) - 1;
}

// REG is the number as seen on the bus and is range checked as such; the base then moves it into
// the register file. With a base of 0x100, REG 0x10 becomes 0x110.
long take_reg(emu_args& a, const emu_chip& c, const emu_chip_at& at)
{
    long lo, hi;
    reg_span(c, at, &lo, &hi);
    return a.num(lo, hi, "REG") + at.base;
}

const emu_chip_channel* channel_of(const emu_chip& c, const std::string& name)
{
    for (const auto& ch : c.def().channels)
        if (ch.name == name)
            return &ch;
    return nullptr;
}

// Checks the whole list before anything is applied, so a refused value leaves the channel as it
// was. Returns an empty string on success, otherwise the error text. The caller holds the chip's
// lock.
std::string set_value_locked(emu_chip& c, const emu_chip_channel& ch, const std::vector<double>& v)
{
    if (ch.state)
        return "channel " + ch.name + " shows a state; it is not set";
    // A channel with n of 0 takes any number of values but at least one; otherwise the count must
    // match exactly.
    if (ch.n ? v.size() != ch.n : v.empty())
        return "channel " + ch.name + " takes " + (ch.n ? std::to_string(ch.n) : std::string("one or more")) +
               " values";
    // isfinite is needed beside the limits: comparisons with NaN are false, so NaN would pass
    // both.
    for (double x : v)
        if (!std::isfinite(x) || x < ch.min || x > ch.max)
            return "value " + real_text(x) + " is outside " + real_text(ch.min) + " to " + real_text(ch.max);
    if (ch.apply)
        ch.apply(c, v);
    // Stored after apply has run, so apply can still find the previous values in values_locked().
    c.values_locked()[ch.name] = v;
    return "";
}

std::vector<std::string> where(const emu_chip& c, const emu_chip_at& at)
{
    std::string w;
    switch (at.bus) {
    case emu_chip_bus::i2c: w = "i2c-" + std::to_string(at.num) + " 0x" + hex(at.addr, 2); break;
    case emu_chip_bus::pmic: w = "spmi-0 0x" + hex(at.addr, 5) + "-0x" + hex(at.last, 5); break;
    case emu_chip_bus::dev: w = at.node + " 0x" + hex(at.addr, 2); break;
    }
    return {at.name, w, std::to_string(c.def().reg_bits) + "/" + std::to_string(c.def().data_bits)};
}

// Returns an empty string or an error text; a word that does not parse throws out of emu_args
// instead. For get, set and value the words are parsed before the chip's lock is taken, so a bad
// word changes nothing.
std::string c_chip(const std::vector<std::string>& args, std::vector<std::string>& out)
{
    emu_args a(args);
    if (a.done()) {
        std::lock_guard<std::mutex> l(reg_mu);
        for (const auto& c : chips)
            for (const auto& at : c->def().at) {
                auto w = where(*c, at);
                out.push_back(w[0] + " " + w[1] + " " + w[2]);
            }
        return "";
    }
    std::string name = a.word("NAME");
    auto c = emu_chip_find(name);
    if (!c)
        return "no chip " + name + " (chip lists them)";
    const emu_chip_at* at = nullptr;
    // A chip can have several names, each with its own bus, range and base, so the entry of the
    // typed name is needed. One is found in any case, because emu_chip_find matched the name
    // against this same list.
    for (const auto& x : c->def().at)
        if (x.name == name)
            at = &x;
    size_t op = a.one_of({"get", "set", "value", "log"}, "get|set|value|log");
    const int digits = c->def().data_bits / 4;
    if (op == 0) {
        long reg = take_reg(a, *c, *at);
        long n = a.opt_num(1, 1, 4096, "N");
        a.end();
        std::string line;
        std::lock_guard<std::mutex> l(c->mu());
        // read_locked runs the read effects and shows an id fault, but the bus faults (nack,
        // rfail) do not apply here. The range check covers the first register; later ones wrap at
        // the size of the register file.
        for (long i = 0; i < n; ++i)
            line += (i ? " " : "") + hex(c->read_locked(static_cast<uint32_t>(reg + i)), digits);
        out.push_back(line);
        return "";
    }
    if (op == 1) {
        long reg = take_reg(a, *c, *at);
        std::vector<long> v;
        // The largest value the data width holds: 255 for 8 bits, 65535 for 16.
        const long max = (1L << c->def().data_bits) - 1;
        v.push_back(a.num(0, max, "VALUE"));
        while (!a.done())
            v.push_back(a.num(0, max, "VALUE"));
        std::lock_guard<std::mutex> l(c->mu());
        // Values land in consecutive registers without running write effects, unlike a write over
        // the bus: "set 0x10 1 2" stores 1 in 0x10 and 2 in 0x11.
        for (size_t i = 0; i < v.size(); ++i)
            c->poke_locked(static_cast<uint32_t>(reg + static_cast<long>(i)), static_cast<uint16_t>(v[i]));
        return "";
    }
    if (op == 2) {
        std::vector<std::string> names;
        for (const auto& ch : c->def().channels)
            names.push_back(ch.name);
        const emu_chip_channel& ch = c->def().channels.at(a.one_of(names, "channel"));
        if (ch.state && a.done()) {
            std::lock_guard<std::mutex> l(c->mu());
            out.push_back(ch.name + " " + ch.state(*c));
            return "";
        }
        if (a.done()) {
            std::vector<double> v;
            {
                std::lock_guard<std::mutex> l(c->mu());
                // A channel that was never set gives an empty list here, and the line then shows
                // its name without a unit.
                v = ch.show ? ch.show(*c) : c->values_locked()[ch.name];
            }
            std::string line = ch.name;
            for (double x : v)
                line += " " + real_text(x);
            out.push_back(line + (ch.unit.empty() || v.empty() ? "" : " " + ch.unit));
            return "";
        }
        std::vector<double> v;
        // A channel with words takes exactly one, and apply gets its index as a number: the second
        // word arrives as 1. Nothing goes into values_locked(), so only what apply changes remains
        // of the event.
        if (!ch.words.empty()) {
            v.push_back(static_cast<double>(a.one_of(ch.words, "event")));
            a.end();
            std::lock_guard<std::mutex> l(c->mu());
            if (ch.apply)
                ch.apply(*c, v);
            return "";
        }
        while (!a.done())
            v.push_back(a.real(ch.min, ch.max, "V"));
        std::lock_guard<std::mutex> l(c->mu());
        return set_value_locked(*c, ch, v);
    }
    std::lock_guard<std::mutex> l(c->mu());
    emu_log_console(a, c->transfers_locked(), out);
    return "";
}

// The standard fault kinds of one name of a chip.
void faults_add(const std::shared_ptr<emu_chip>& chip, const emu_chip_at& at)
{
    // The closures stay in the fault list after this call, so they hold the chip weakly; a strong
    // pointer would keep a replaced chip alive.
    std::weak_ptr<emu_chip> w = chip;
    // The chip's other names share its faults: their lines of a kind set
    // here, or all of them on a clear, leave the list.
    std::vector<std::string> others;
    for (const auto& x : chip->def().at)
        if (x.name != at.name)
            others.push_back(x.name);
    // Wraps a setter so that the chip is held for the length of the call, and the command fails
    // when the chip no longer exists.
    auto with = [w](auto f) {
        return [w, f](const std::string&, emu_args& a) {
            auto c = w.lock();
            if (!c)
                emu_args::fail("the chip is gone");
            f(*c, a);
        };
    };
    // Copied for the closures, since `at` refers into the chip's definition and can disappear with
    // it.
    const emu_chip_at where = at;
    auto reg = [where](emu_chip& c, emu_args& a) { return take_reg(a, c, where); };
    emu_fault_target t;
    t.name = at.name;
    t.kinds.push_back({"absent", "", "the chip does not answer its address", with([](emu_chip& c, emu_args& a) {
                           a.end();
                           std::lock_guard<std::mutex> l(c.mu());
                           c.faults_locked().absent = true;
                       })});
    t.kinds.push_back({"nack", "[REG]", "the address, or one register, is not acknowledged (EIO)",
                       with([reg](emu_chip& c, emu_args& a) {
                           // Without REG the whole address refuses and nack_reg becomes -1, which
                           // no register number equals. With REG only that register refuses, and
                           // an earlier plain nack is lifted, because both fields are set each
                           // time.
                           long r = a.done() ? -1 : reg(c, a);
                           a.end();
                           std::lock_guard<std::mutex> l(c.mu());
                           c.faults_locked().nack = r < 0;
                           c.faults_locked().nack_reg = r;
                       })});
    t.kinds.push_back({"slow", "MS", "each transfer takes MS of phone time", with([](emu_chip& c, emu_args& a) {
                           long ms = a.num(0, 600000, "MS");
                           a.end();
                           std::lock_guard<std::mutex> l(c.mu());
                           c.faults_locked().slow_ms = static_cast<int>(ms);
                       })});
    t.kinds.push_back({"wfail", "REG", "writes to REG fail (EIO)", with([reg](emu_chip& c, emu_args& a) {
                           long r = reg(c, a);
                           a.end();
                           std::lock_guard<std::mutex> l(c.mu());
                           c.faults_locked().wfail = r;
                       })});
    t.kinds.push_back({"rfail", "REG", "reads of REG fail (EIO)", with([reg](emu_chip& c, emu_args& a) {
                           long r = reg(c, a);
                           a.end();
                           std::lock_guard<std::mutex> l(c.mu());
                           c.faults_locked().rfail = r;
                       })});
    t.kinds.push_back({"stuck", "REG MASK", "writes leave the MASK bits of REG as they are",
                       with([reg](emu_chip& c, emu_args& a) {
                           long r = reg(c, a);
                           long m = a.num(0, (1L << c.def().data_bits) - 1, "MASK");
                           a.end();
                           std::lock_guard<std::mutex> l(c.mu());
                           c.faults_locked().stuck_reg = r;
                           c.faults_locked().stuck_mask = static_cast<uint16_t>(m);
                       })});
    if (chip->def().id_reg >= 0)
        t.kinds.push_back({"id", "BYTE", "the identity register reads BYTE", with([](emu_chip& c, emu_args& a) {
                               long id = a.byte("BYTE");
                               a.end();
                               std::lock_guard<std::mutex> l(c.mu());
                               c.faults_locked().id = static_cast<int>(id);
                           })});
    for (const auto& k : chip->def().faults)
        t.kinds.push_back(k);
    // Runs after the chip's own kinds were added, so those are wrapped as well. When set throws on
    // a bad word, the other names keep their lines, as the fault did not change hands.
    for (auto& k : t.kinds) {
        auto set = k.set;
        k.set = [set, others, kind = k.name](const std::string& target, emu_args& a) {
            set(target, a);
            for (const auto& o : others)
                emu_fault_forget(o, kind);
        };
    }
    auto extra = chip->def().faults_clear;
    // The standard faults are reset under the chip's lock, but the chip's own clear function runs
    // after its release and may therefore take the lock itself.
    t.clear = [w, extra, others](const std::string&) {
        if (auto c = w.lock()) {
            std::lock_guard<std::mutex> l(c->mu());
            c->faults_locked() = emu_chip_faults{};
        }
        if (extra)
            extra();
        for (const auto& o : others)
            emu_fault_forget(o);
    };
    emu_fault_add(std::move(t));
}

// The index counts into the lines of this chip's definition and has a meaning only together with
// it. The weak pointer lets a line of a dropped chip be recognised as dead.
struct line_row {
    std::weak_ptr<emu_chip> chip;
    size_t index;
};
// Keyed by the PMIC flag and the GPIO number; a chip added later that declares the same line takes
// it over.
std::map<std::pair<bool, int>, line_row> lines;

} // namespace

// ---- the register file -----------------------------------------------------

emu_chip::emu_chip(emu_chip_def d) : def_(std::move(d)), file_(def_.size) {}

// The first matching range wins, so a narrow range must stand before a wider one that overlaps it.
// Callers pass a register already wrapped to the file's size.
const emu_chip_reg* emu_chip::effect(uint32_t reg) const
{
    for (const auto& r : def_.regs)
        if (reg >= r.first && reg <= r.last)
            return &r;
    return nullptr;
}

// The mask works as a wrap only when the size is a power of two: with 256, register 0x105 lands on
// 0x05. Neither effects nor faults take part in peek and poke.
uint16_t emu_chip::peek_locked(uint32_t reg) const { return file_[reg & (def_.size - 1)]; }

void emu_chip::poke_locked(uint32_t reg, uint16_t v) { file_[reg & (def_.size - 1)] = v; }

// An id fault wins over both the read effect and the stored value. The effect gets the stored
// value and may return another.
uint16_t emu_chip::read_locked(uint32_t reg)
{
    reg &= def_.size - 1;
    if (faults_.id >= 0 && static_cast<long>(reg) == def_.id_reg)
        return static_cast<uint16_t>(faults_.id);
    const emu_chip_reg* e = effect(reg);
    return e && e->read ? e->read(*this, reg, file_[reg]) : file_[reg];
}

// The value is stored before the effect runs, so the effect finds it in the file and may still
// change it.
void emu_chip::write_locked(uint32_t reg, uint16_t v)
{
    reg &= def_.size - 1;
    file_[reg] = v;
    const emu_chip_reg* e = effect(reg);
    if (e && e->write)
        e->write(*this, reg, v);
}

// Changes neither errno nor the file, so a caller can test a whole run of registers before writing
// the first. The compare is done as long so that a fault register of -1 matches nothing.
bool emu_chip::write_refused_locked(uint32_t reg) const
{
    long r = static_cast<long>(reg & (def_.size - 1));
    return faults_.nack || r == faults_.wfail || r == faults_.nack_reg;
}

// nack and nack_reg refuse both directions, rfail only reads and wfail only writes. On a refusal
// no read effect runs and *v is left alone.
bool emu_chip::bus_read_locked(uint32_t reg, uint16_t* v)
{
    long r = static_cast<long>(reg & (def_.size - 1));
    if (faults_.nack || r == faults_.rfail || r == faults_.nack_reg) {
        errno = EIO;
        return false;
    }
    *v = read_locked(reg);
    return true;
}

bool emu_chip::bus_write_locked(uint32_t reg, uint16_t v)
{
    if (write_refused_locked(reg)) {
        errno = EIO;
        return false;
    }
    // Masked bits keep their stored value: with mask 0x0F, a stored 0x35 and a written 0xA2, the
    // register becomes 0xA5. This is done before write_locked so that the write effect sees the
    // value that lands.
    if (static_cast<long>(reg & (def_.size - 1)) == faults_.stuck_reg)
        v = static_cast<uint16_t>((v & ~faults_.stuck_mask) | (peek_locked(reg) & faults_.stuck_mask));
    write_locked(reg, v);
    return true;
}

// Appends up to MAX lines, then overwrites the oldest, which first_ marks. If MAX were 3, adding d
// to a, b, c would leave d, b, c with first_ at 1, and lines() would return b, c, d.
void emu_log::add(std::string line)
{
    if (v_.size() < MAX) {
        v_.push_back(std::move(line));
        return;
    }
    v_[first_] = std::move(line);
    first_ = (first_ + 1) % MAX;
}

std::vector<std::string> emu_log::lines() const
{
    std::vector<std::string> v(v_.begin() + static_cast<long>(first_), v_.end());
    v.insert(v.end(), v_.begin(), v_.begin() + static_cast<long>(first_));
    return v;
}

void emu_log::clear()
{
    v_.clear();
    first_ = 0;
}

// end() runs before the log is touched, so an extra word after "clear" clears nothing. Otherwise
// out is replaced, not appended to. The log's owner must hold its lock around the call.
void emu_log_console(emu_args& a, emu_log& log, std::vector<std::string>& out)
{
    bool clear = !a.done() && a.one_of({"clear"}, "clear") == 0;
    a.end();
    if (clear)
        log.clear();
    else
        out = log.lines();
}

void emu_chip::log_locked(std::string line) { log_.add(std::move(line)); }

void emu_chip::clear_log_locked() { log_.clear(); }

// Reset values are poked over the zeroed file, so no write effects run. Faults, log and channel
// values go too; the channels' initial values are not put back here but by emu_chip_add.
void emu_chip::reset_locked()
{
    std::fill(file_.begin(), file_.end(), 0);
    for (const auto& [reg, v] : def_.reset)
        poke_locked(reg, v);
    ptr = 0;
    faults_ = emu_chip_faults{};
    clear_log_locked();
    values_.clear();
}

// This and the other unsuffixed accessors lock for one access. Code that already holds the lock,
// such as an effect, must use the _locked forms, because a std::mutex taken twice by one thread
// deadlocks.
uint16_t emu_chip::read(uint32_t reg)
{
    std::lock_guard<std::mutex> l(mu_);
    return read_locked(reg);
}

void emu_chip::write(uint32_t reg, uint16_t v)
{
    std::lock_guard<std::mutex> l(mu_);
    write_locked(reg, v);
}

uint16_t emu_chip::peek(uint32_t reg)
{
    std::lock_guard<std::mutex> l(mu_);
    return peek_locked(reg);
}

void emu_chip::poke(uint32_t reg, uint16_t v)
{
    std::lock_guard<std::mutex> l(mu_);
    poke_locked(reg, v);
}

uint32_t emu_chip::pointer()
{
    std::lock_guard<std::mutex> l(mu_);
    return ptr;
}

std::vector<std::string> emu_chip::log()
{
    std::lock_guard<std::mutex> l(mu_);
    return log_.lines();
}

emu_chip_faults emu_chip::faults()
{
    std::lock_guard<std::mutex> l(mu_);
    return faults_;
}

// ---- the registry ----------------------------------------------------------

std::shared_ptr<emu_chip> emu_chip_add(emu_chip_def def)
{
    // The chip is reset before it enters the registry, so nobody can find it with an unset
    // register file.
    auto c = std::make_shared<emu_chip>(std::move(def));
    {
        std::lock_guard<std::mutex> l(c->mu());
        c->reset_locked();
    }
    {
        std::lock_guard<std::mutex> l(reg_mu);
        // A chip of the same name is replaced; whoever still holds the old one by shared pointer
        // can finish with it. The break is needed because erase invalidates the iterator.
        for (auto it = chips.begin(); it != chips.end(); ++it)
            if ((*it)->name() == c->name()) {
                chips.erase(it);
                break;
            }
        chips.push_back(c);
        for (size_t i = 0; i < c->def().lines.size(); ++i) {
            const emu_chip_line& ln = c->def().lines[i];
            lines[{ln.pmic, ln.gpio}] = line_row{c, i};
        }
    }
    for (const auto& at : c->def().at) {
        emu_chip_bus_add(c, at);
        faults_add(c, at);
    }
    // By now others can reach the chip, so its lock is taken for each channel. The values pass the
    // same checks as those from the console.
    for (const auto& ch : c->def().channels)
        if (!ch.init.empty()) {
            std::lock_guard<std::mutex> l(c->mu());
            set_value_locked(*c, ch, ch.init);
        }
    return c;
}

std::shared_ptr<emu_chip> emu_chip_find(const std::string& name)
{
    std::lock_guard<std::mutex> l(reg_mu);
    for (const auto& c : chips)
        for (const auto& at : c->def().at)
            if (at.name == name)
                return c;
    return nullptr;
}

// fn runs with the registry locked, so it must not call emu_chip_find or anything else that takes
// that lock. The entry it gets lives inside the chip; to use it later, keep the shared pointer as
// well.
void emu_chip_each_at(const std::function<void(const std::shared_ptr<emu_chip>&, const emu_chip_at&)>& fn)
{
    std::lock_guard<std::mutex> l(reg_mu);
    for (const auto& c : chips)
        for (const auto& x : c->def().at)
            fn(c, x);
}

std::string emu_chip_value(const std::string& name, const std::string& channel, const std::vector<double>& v)
{
    auto c = emu_chip_find(name);
    if (!c)
        return "no chip " + name;
    const emu_chip_channel* ch = channel_of(*c, channel);
    if (!ch)
        return "no channel " + channel + " on " + name;
    std::lock_guard<std::mutex> l(c->mu());
    return set_value_locked(*c, *ch, v);
}

// False means that no living chip drives the line, and *level is then left alone. A line without a
// level function reads 0.
bool emu_chip_line_level(bool pmic, int gpio, int* level)
{
    std::shared_ptr<emu_chip> c;
    size_t i;
    {
        std::lock_guard<std::mutex> l(reg_mu);
        auto it = lines.find({pmic, gpio});
        if (it == lines.end())
            return false;
        c = it->second.chip.lock();
        i = it->second.index;
    }
    if (!c)
        return false;
    std::lock_guard<std::mutex> l(c->mu());
    const emu_chip_line& ln = c->def().lines[i];
    *level = ln.level ? (ln.level(*c) ? 1 : 0) : 0;
    return true;
}

// Seconds with a fraction, from the emulator's monotonic clock: 2 s and 500000000 ns give 2.5.
double emu_chip_now()
{
    struct timespec t{};
    emu_clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Drops every chip and line, so it has to run before the first emu_chip_add. The bus state is
// reset with them, or the nodes would count as already added.
void emu_chip_builtin_init()
{
    {
        std::lock_guard<std::mutex> l(reg_mu);
        chips.clear();
        lines.clear();
    }
    emu_chip_bus_reset();
    emu_console_add("chip",
                    "chip [NAME get REG [N] | NAME set REG VALUE... | NAME value CHANNEL [V...] | NAME log [clear]]: "
                    "the chips and their registers, measured values and transfers",
                    c_chip);
}
