// I2C adapters ("/dev/i2c-N") and the chips on them. A chip is a register
// file with a register pointer that stays between transfers: a write
// message sets the pointer from its first byte and writes the rest from
// there; a read message reads from the pointer on. Both advance it.
//
// Chip models of later devices derive from emu_i2c_chip and override
// reg_read/reg_write for side effects, then emu_i2c_chip_add them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct emu_i2c_chip {
    virtual ~emu_i2c_chip() = default;
    virtual uint8_t reg_read(uint8_t reg) { return regs[reg]; }
    virtual void reg_write(uint8_t reg, uint8_t value) { regs[reg] = value; }

    std::array<uint8_t, 256> regs{};
    uint8_t ptr = 0;
};

// Faults of one address: absent (no address ack), nack (address ack, data
// not), slow (each transfer takes delay_ms; beyond the adapter's time-out
// it fails with ETIMEDOUT).
enum class emu_i2c_fault { none, absent, nack, slow };

// Adds (or replaces) a chip; the bus node appears with its first chip.
void emu_i2c_chip_add(int bus, int addr, std::shared_ptr<emu_i2c_chip> chip);
std::shared_ptr<emu_i2c_chip> emu_i2c_chip_get(int bus, int addr);
void emu_i2c_fault_set(int bus, int addr, emu_i2c_fault fault, int delay_ms = 0);
// Every transfer is locked against the others of the same phone.
std::mutex& emu_i2c_mutex();

// One message as the adapter saw it, for tests: "w 12 0x18 02 00",
// "r 12 0x18 2" (bus decimal, address, bytes or the length read).
std::vector<std::string> emu_i2c_log();

// A console number: decimal, or hexadecimal with "0x". False for junk.
bool emu_num(const std::string& text, long* p_out);

void emu_i2c_init();
