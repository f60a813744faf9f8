// The PM8941: the chip "pm8941" (emu/emu_chip.h) over the whole SPMI range
// of bus 0, reached through the debug files
// "/sys/kernel/debug/spmi/spmi-0/{address,count,data}". Registers are
// 20-bit addresses and read 0 until written. Its peripherals' models (GPIOs
// and MPPs, charger, cable, battery, boost) give registers effects with
// hooks on address ranges; the ADC's inputs are its value channels
// ("chip pm8941 value vbat_sns 3900000"), and `fault pm8941 noread NAME`
// makes an ADC channel open but not read.
//
// Hooks run with the PMIC's lock held: inside, use the _locked accessors
// only. See emu/emu_chip.h for the lock order.
#pragma once

#include "pm8941/pm8941.h"

#include <cstdint>
#include <functional>

// `read` renders a register from its stored byte; `write` acts on a byte
// after it is stored.
using emu_pmic_read_fn = std::function<uint8_t(uint32_t addr, uint8_t stored)>;
using emu_pmic_write_fn = std::function<void(uint32_t addr, uint8_t value)>;
void emu_pmic_hook(uint32_t first, uint32_t last, emu_pmic_read_fn read, emu_pmic_write_fn write);

// As the bus sees a register (hooks applied), and writes with effects.
uint8_t emu_pmic_read(uint32_t addr);
void emu_pmic_write(uint32_t addr, uint8_t value);
// The stored byte, no hooks.
uint8_t emu_pmic_peek(uint32_t addr);
void emu_pmic_poke(uint32_t addr, uint8_t value);
// The same with the PMIC's lock already held (inside hooks).
uint8_t emu_pmic_read_locked(uint32_t addr);
void emu_pmic_write_locked(uint32_t addr, uint8_t value);
uint8_t emu_pmic_peek_locked(uint32_t addr);
void emu_pmic_poke_locked(uint32_t addr, uint8_t value);

void emu_pmic_init();

// The PM8941 GPIOs and MPPs: debugfs attributes under "/sys/kernel/debug/qpnp_pin/"
// tied to the GPIO registers (mode and invert in MODE_CTL, the level in
// STATUS1), with input levels the phone (or a chip's line) drives.
void emu_pmic_gpio_init();
void emu_pmic_gpio_input_set(int n, int level);
// Tells a model (an amplifier powered by the pin) each write of GPIO n's
// mode: its output level, or -1 in input mode. Called with the PMIC's lock
// held (a chip's lock may be taken inside); set from a model's init.
void emu_pmic_gpio_watch(int n, std::function<void(int level)> fn);
