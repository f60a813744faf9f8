// The system-on-chip GPIOs behind "/sys/class/gpio": export, direction and
// value, with input levels the phone drives (or a chip's line, see
// emu/emu_chip.h). As in the kernel, writing "out" to direction drives the
// line low. The GPIO record keeps the output changes of SoC and PMIC lines
// in order with the phone's time (`gpio log [clear]`). The GPIO lock is a
// leaf, never held while a chip computes a line.
#pragma once

#include <string>
#include <vector>

struct emu_gpio_state {
    bool exported;
    bool output;
    int level;   // what value reads: the output level, or the driven input
    int changes; // output level changes since start
};

emu_gpio_state emu_gpio_get(int gpio);
void emu_gpio_input_set(int gpio, int level);
void emu_gpio_init();

// An output change: "SECONDS soc|pmic N LEVEL" in the record.
void emu_gpio_record(bool pmic, int n, int level);
std::vector<std::string> emu_gpio_log();
