// The PM8941 as a register file behind the SPMI debug attributes of bus 0
// ("/sys/kernel/debug/spmi/spmi-0/{address,count,data}"). Registers are
// 20-bit addresses and read 0 until written. A peripheral model gives its
// registers effects with a hook on an address range: `read` renders a
// register from its stored byte, `write` acts on a byte after it is stored.
// Hooks run with the PMIC lock held: they may use emu_pmic_peek/poke only.
#pragma once

#include <cstdint>
#include <functional>

using emu_pmic_read_fn = std::function<uint8_t(uint32_t addr, uint8_t stored)>;
using emu_pmic_write_fn = std::function<void(uint32_t addr, uint8_t value)>;
void emu_pmic_hook(uint32_t first, uint32_t last, emu_pmic_read_fn read, emu_pmic_write_fn write);

// As the bus sees a register (hooks applied), and writes with effects.
uint8_t emu_pmic_read(uint32_t addr);
void emu_pmic_write(uint32_t addr, uint8_t value);
// The stored byte, no hooks (for hooks and the console).
uint8_t emu_pmic_peek(uint32_t addr);
void emu_pmic_poke(uint32_t addr, uint8_t value);

void emu_pmic_init();
// The PM8941 GPIOs and MPPs: debugfs attributes under "/sys/kernel/debug/qpnp_pin/"
// tied to the GPIO registers (mode and invert in MODE_CTL, the level in
// STATUS1), with input levels the phone drives.
void emu_pmic_gpio_init();
void emu_pmic_gpio_input_set(int n, int level);
