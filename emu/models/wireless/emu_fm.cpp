// The FM core behind the Bluetooth controller (emu/emu_fm.h) and its
// console lines "bt fm" and "bt fm set".
#include "emu/emu.h"
#include "emu/emu_arg.h"
#include "emu/emu_bt.h"
#include "emu/emu_fm.h"

#include <array>
#include <cstdio>
#include <deque>
#include <mutex>

namespace {

// Keeps a bank of 256 byte registers that a controller command reads and writes, with an ordered
// log of those accesses. fm_cmd decodes the command parameters, works on the shared core and
// returns a status byte, while the emu_fm functions and console lines look at or change the same
// core directly. One mutex guards the whole core, so a command and a console line may come from
// different threads. emu_fm_init clears the core before it registers the command and the console
// lines.
constexpr uint16_t OP_FM = 0xFC15;
constexpr uint8_t ST_DISALLOWED = 0x0C;
constexpr uint8_t ST_BAD_PARAMS = 0x12;
constexpr uint8_t REG_POWER = 0x00, REG_BAND = 0x01, REG_TUNE = 0x09, REG_LO = 0x0A, REG_HI = 0x0B;
constexpr uint8_t POWER_ON = 3;
constexpr uint32_t KHZ_BASE = 64000;
constexpr size_t LOG_MAX = 4096;

struct fm_core {
    std::mutex mu;
    std::array<uint8_t, 256> regs{};
    // The tuned pair is a copy taken when a tune is written, so later writes to the frequency or
    // band registers leave it alone until the next tune.
    uint32_t tuned_khz = 0;
    uint8_t tuned_band = 0;
    std::deque<std::string> log;
};

fm_core& F()
{
    static fm_core* p = new fm_core;  // the controller's thread may still call in
    return *p;
}

// The caller holds mu. At 4096 entries the oldest one goes first, so the log keeps the latest
// accesses in order.
void log_add(fm_core& f, const char* what, uint8_t reg, const char* value)
{
    if (f.log.size() == LOG_MAX) f.log.pop_front();
    char t[32];
    std::snprintf(t, sizeof t, "%s %02x %s", what, reg, value);
    f.log.push_back(t);
}

std::string hex2(uint8_t v)
{
    char t[4];
    std::snprintf(t, sizeof t, "%02x", v);
    return t;
}

// The parameters are register, direction and one more byte: the value for a write (0), or a count
// that must be 1 for a read (1). Any other shape returns ST_BAD_PARAMS and leaves no log entry.
uint8_t fm_cmd(const std::vector<uint8_t>& prm, std::vector<uint8_t>& ret)
{
    fm_core& f = F();
    std::lock_guard<std::mutex> l(f.mu);
    if (prm.size() != 3) return ST_BAD_PARAMS;
    uint8_t reg = prm[0];
    if (prm[1] == 0) {
        f.regs[reg] = prm[2];
        log_add(f, "wr", reg, hex2(prm[2]).c_str());
        if (reg == REG_TUNE && prm[2] == 1) {
            // The two registers hold an offset in kHz from 64000: LO 0xA0 and HI 0x8C give 0x8CA0
            // = 36000, so 100000 kHz.
            f.tuned_khz = (f.regs[REG_LO] | f.regs[REG_HI] << 8) + KHZ_BASE;
            f.tuned_band = f.regs[REG_BAND];
        }
        return 0;
    }
    if (prm[1] == 1 && prm[2] == 1) {
        // Only reads need the power register at 3. Writes pass in any state, since the power
        // register itself is set by one.
        if (f.regs[REG_POWER] != POWER_ON) {
            log_add(f, "rd", reg, "off");
            return ST_DISALLOWED;
        }
        log_add(f, "rd", reg, hex2(f.regs[reg]).c_str());
        ret = {reg, 1, f.regs[reg]};
        return 0;
    }
    return ST_BAD_PARAMS;
}

void reset()
{
    fm_core& f = F();
    std::lock_guard<std::mutex> l(f.mu);
    f.regs.fill(0);
    f.tuned_khz = 0;
    f.tuned_band = 0;
    f.log.clear();
}

}  // namespace

uint8_t emu_fm_reg(uint8_t reg)
{
    fm_core& f = F();
    std::lock_guard<std::mutex> l(f.mu);
    return f.regs[reg];
}

void emu_fm_reg_set(uint8_t reg, uint8_t value)
{
    fm_core& f = F();
    std::lock_guard<std::mutex> l(f.mu);
    // Stores the byte without a log entry, and a 1 put in the tune register this way does not
    // tune.
    f.regs[reg] = value;
}

uint32_t emu_fm_tuned_khz()
{
    fm_core& f = F();
    std::lock_guard<std::mutex> l(f.mu);
    return f.tuned_khz;
}

uint8_t emu_fm_tuned_band()
{
    fm_core& f = F();
    std::lock_guard<std::mutex> l(f.mu);
    return f.tuned_band;
}

std::vector<std::string> emu_fm_accesses()
{
    fm_core& f = F();
    std::lock_guard<std::mutex> l(f.mu);
    return {f.log.begin(), f.log.end()};
}

std::vector<std::string> emu_fm_status()
{
    fm_core& f = F();
    std::lock_guard<std::mutex> l(f.mu);
    std::vector<std::string> out;
    for (int row = 0; row < 256; row += 16) {
        char t[8];
        std::snprintf(t, sizeof t, "%02x:", row);
        std::string line = t;
        for (int i = 0; i < 16; ++i) line += " " + hex2(f.regs[static_cast<size_t>(row + i)]);
        out.push_back(line);
    }
    out.push_back("band " + std::to_string(f.regs[REG_BAND]));
    out.push_back("tuned " + std::to_string(f.tuned_khz) + " band " + std::to_string(f.tuned_band));
    for (const auto& a : f.log) out.push_back(a);
    return out;
}

void emu_fm_init()
{
    reset();
    emu_bt_cmd_add(OP_FM, "fm", fm_cmd);
    emu_console_add("bt fm", "bt fm: FM registers (hex), band flag, tuned kHz and band, accesses in order",
                    [](const std::vector<std::string>& w, std::vector<std::string>& out) {
                        emu_args a(w);
                        a.end();
                        out = emu_fm_status();
                        return std::string();
                    });
    emu_console_add("bt fm set", "bt fm set REG VALUE: an FM register (RSSI 0x0f, chip id 0x28, any other)",
                    [](const std::vector<std::string>& w, std::vector<std::string>&) {
                        emu_args a(w);
                        uint8_t reg = a.byte("REG");
                        uint8_t v = a.byte("VALUE");
                        a.end();
                        emu_fm_reg_set(reg, v);
                        return std::string();
                    });
}
