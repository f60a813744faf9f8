// The chip kit: a register chip of the phone, declared once. The kit puts
// it on its bus, keeps its register file and transfer log, registers its
// faults and gives it a console, all from the declaration:
//
//   chip                          the chips: name, where, widths (REG/VALUE bits)
//   chip NAME get REG [N]         registers as the bus reads them
//   chip NAME set REG VALUE...    store registers (no write effects)
//   chip NAME value CH [V...]     a physical value the chip measures; none: show
//   chip NAME log [clear]         the transfers the chip saw
//   fault NAME absent | nack [REG] | slow MS | wfail REG | rfail REG |
//              stuck REG MASK | id BYTE   (see emu_fault.h)
//
// Where a chip sits:
//   - an I2C bus and 7-bit address ("/dev/i2c-N"). By default a write
//     message's first byte (two, MSB first, with 16-bit register addresses)
//     sets the register pointer and the rest is written from there; a read
//     message reads from the pointer; both advance it. A message hook
//     replaces that for chips that move their pointer otherwise (FIFO data
//     ports, command bytes): it sees every message, a lone address byte too;
//   - a range of the PMIC's SPMI addresses (the debugfs files of bus 0); the
//     smallest range that holds an address gets it;
//   - a device node (a camera sub-device, a touch controller's control
//     device): the node's requests reach the chip's `dev` hooks.
// One chip may have several table names (the two halves of a light and
// proximity sensor at one address) or several addresses (the pages of a
// bridge): each name is one placement, with its own register base.
//
// Physical values go in through channels in SI units (m/s², °/s, µT, Pa,
// lux, µV, °C); the channel's `apply` turns them into register contents
// through the chip's own range and configuration registers. Time is the
// phone's clock (emu_chip_now), so the time scale speeds data rates and
// time-outs alike; `slow` waits on that clock too.
//
// Threads and locks. Every effect, hook, channel `apply` and line `level`
// runs with the chip's own lock held and takes the chip as `c`: inside, use
// the `_locked` accessors of that chip only. Lock order, outer first:
//   the I2C adapters' lock, or the SPMI debug files' lock -> a chip's lock;
//   the PMIC (pm8941)'s lock -> another chip's lock (a line read from a
//     PMIC GPIO's status register);
//   a chip's lock -> model locks (battery, ADC, cable, GPIO record) and
//     the kit's registry lock, which are leaves.
// A chip never takes the PMIC's lock or a bus's from its effects, and the
// GPIO models never hold their lock while a chip computes a line.
#pragma once

#include "emu/emu.h"
#include "emu/emu_fault.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class emu_chip;

// A bounded log, oldest line first, the newest kept when full: a chip's
// transfers, and the attribute writes of the models without registers (the
// CPU's, the regulators'). Its owner's lock guards it.
class emu_log {
public:
    static constexpr size_t MAX = 512;
    void add(std::string line);
    std::vector<std::string> lines() const;
    void clear();

private:
    std::vector<std::string> v_;
    size_t first_ = 0;
};
// The console's "log [clear]" and "writes [clear]": reads the optional
// "clear" (junk throws), then empties the log or copies it into out.
void emu_log_console(emu_args& a, emu_log& log, std::vector<std::string>& out);

enum class emu_chip_bus { i2c, pmic, dev };

// One table name of a chip and where it sits.
struct emu_chip_at {
    std::string name;     // the service's name: "bmi055-aclm"
    emu_chip_bus bus = emu_chip_bus::i2c;
    int num = 0;          // i2c: the bus number
    uint32_t addr = 0;    // i2c: 7-bit address; pmic: first register; dev: slave address
    uint32_t last = 0;    // pmic: last register
    std::string node;     // dev: the device node
    uint32_t base = 0;    // this name's first register in the chip's file (a page)
};

// Effects of one register or a range. `read` renders what the bus reads
// from the stored value (it must not change state: `get` shows it too);
// `write` acts on a value after it is stored.
struct emu_chip_reg {
    uint32_t first, last;
    std::function<uint16_t(emu_chip& c, uint32_t reg, uint16_t stored)> read;
    std::function<void(emu_chip& c, uint32_t reg, uint16_t value)> write;
};

// A physical value the chip measures: `n` numbers (0: one or more) within
// [min, max], in `unit`. `apply` puts them into registers.
struct emu_chip_channel {
    std::string name;  // "acc"
    std::string unit;  // "m/s2", for help
    size_t n = 1;
    double min = -1e12, max = 1e12;
    std::vector<double> init;  // applied at attach, when given
    std::function<void(emu_chip& c, const std::vector<double>& v)> apply;
    // The value now, when another model also moves it (the default: the
    // last values set).
    std::function<std::vector<double>(emu_chip& c)> show;
    // A state the chip derives from its registers, shown as words instead
    // of numbers ("flash torch lit"); such a channel is not set.
    std::function<std::string(emu_chip& c)> state;
    // An event named by a word instead of numbers ("cable unplug"): `apply`
    // gets the word's index, each time it is given.
    std::vector<std::string> words;
};

// An interrupt or data-ready output of the chip wired to a GPIO input of
// the SoC or of the PMIC; its level is computed when the line is read.
struct emu_chip_line {
    std::string name;  // "int1"
    bool pmic = false; // a PMIC GPIO (1-36) instead of a SoC GPIO
    int gpio = 0;
    std::function<int(emu_chip& c)> level;
};

// One I2C message as a hook sees it.
struct emu_chip_msg {
    const emu_chip_at& at; // the placement addressed
    bool read;
    uint8_t* buf;
    size_t len;
};

// Requests of a device-node chip, with the chip's lock held.
struct emu_chip_dev {
    std::function<int(emu_chip& c, const emu_chip_at& at, unsigned long req, void* arg)> ioctl;
    std::function<ssize_t(emu_chip& c, std::string_view bytes)> write;
    std::function<std::string(emu_chip& c)> read;
};

struct emu_chip_def {
    std::vector<emu_chip_at> at;  // the first name is the chip's own
    int reg_bits = 8;             // register address width on the bus: 8 or 16
    int data_bits = 8;            // register width: 8 or 16 (16: MSB first on the bus)
    uint32_t size = 256;          // register addresses, a power of two; they wrap
    std::vector<std::pair<uint32_t, uint16_t>> reset; // power-on values; others read 0
    std::vector<emu_chip_reg> regs;
    std::vector<emu_chip_channel> channels;
    std::vector<emu_chip_line> lines;
    int id_reg = -1;              // the identity register (`fault NAME id`), if any
    std::vector<emu_fault_kind> faults; // the chip's own fault kinds beside the standard ones
    std::function<void()> faults_clear;  // undoes those on `fault NAME none`
    // i2c: replaces the pointer behaviour above; returns 0 or -1 with errno.
    std::function<int(emu_chip& c, emu_chip_msg& m)> msg;
    emu_chip_dev dev;
};

// The standard faults in force on a chip.
struct emu_chip_faults {
    bool absent = false;
    bool nack = false;   // the address itself
    long nack_reg = -1;
    int slow_ms = 0;
    long wfail = -1, rfail = -1;
    long stuck_reg = -1;
    uint16_t stuck_mask = 0;
    int id = -1;
};

class emu_chip {
public:
    explicit emu_chip(emu_chip_def d);
    const emu_chip_def& def() const { return def_; }
    const std::string& name() const { return def_.at.front().name; }
    std::mutex& mu() { return mu_; }

    // Any thread, not from the chip's own effects: take the chip's lock.
    uint16_t read(uint32_t reg);            // as the bus reads it
    void write(uint32_t reg, uint16_t v);   // with effects
    uint16_t peek(uint32_t reg);            // the stored value
    void poke(uint32_t reg, uint16_t v);
    uint32_t pointer();
    std::vector<std::string> log();
    emu_chip_faults faults();

    // With the chip's lock held.
    uint16_t read_locked(uint32_t reg);
    void write_locked(uint32_t reg, uint16_t v);
    uint16_t peek_locked(uint32_t reg) const;
    void poke_locked(uint32_t reg, uint16_t v);
    // A bus access: faults first (rfail, nack on REG: false with errno
    // EIO), then the stuck bits and effects.
    bool bus_read_locked(uint32_t reg, uint16_t* v);
    bool bus_write_locked(uint32_t reg, uint16_t v);
    bool write_refused_locked(uint32_t reg) const;
    void log_locked(std::string line);
    void clear_log_locked();
    emu_log& transfers_locked() { return log_; }
    emu_chip_faults& faults_locked() { return faults_; }
    // The last values set per channel (what `value CH` shows without `show`).
    std::map<std::string, std::vector<double>>& values_locked() { return values_; }
    uint32_t ptr = 0;  // the I2C register pointer, one per chip (relative to a name's base)

    void reset_locked();
    // A model that hooks the chip's registers after its declaration (the
    // PMIC's peripherals).
    void effect_add_locked(emu_chip_reg r) { def_.regs.push_back(std::move(r)); }

private:
    const emu_chip_reg* effect(uint32_t reg) const;
    emu_chip_def def_;
    std::mutex mu_;
    std::vector<uint16_t> file_;
    emu_log log_;
    emu_chip_faults faults_;
    std::map<std::string, std::vector<double>> values_;
};

// Declares a chip at attach (from a model's init): puts it on its bus,
// registers its faults, channels, lines and console. Replaces a chip of
// the same name.
std::shared_ptr<emu_chip> emu_chip_add(emu_chip_def def);
// By any of its table names; null when none.
std::shared_ptr<emu_chip> emu_chip_find(const std::string& name);
// Sets a channel as `chip NAME value` does; "" or an error text.
std::string emu_chip_value(const std::string& name, const std::string& channel, const std::vector<double>& v);

// The phone's monotonic clock in seconds.
double emu_chip_now();

// The default I2C message behaviour, for hooks that handle only some
// messages themselves.
int emu_chip_i2c_default(emu_chip& c, emu_chip_msg& m);
// The camera sensor-configuration request (VIDIOC_MSM_SENSOR_CFG) of a
// sub-device chip: 16-bit registers, byte reads and block writes, each
// write request one log line "w REG:COUNT ...".
int emu_chip_cam_ioctl(emu_chip& c, const emu_chip_at& at, unsigned long req, void* arg);

// For the GPIO models: the level a chip drives on an input, computed now
// (call without any lock held). False when no chip drives it.
bool emu_chip_line_level(bool pmic, int gpio, int* level);

// For the board's start (not for models): forgets every chip, adds the
// console and the buses.
void emu_chip_builtin_init();
