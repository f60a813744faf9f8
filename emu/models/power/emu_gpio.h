// The system-on-chip GPIOs behind "/sys/class/gpio": export, direction and
// value, with input levels the phone drives. As in the kernel, writing "out"
// to direction drives the line low.
#pragma once

struct emu_gpio_state {
    bool exported;
    bool output;
    int level;   // what value reads: the output level, or the driven input
    int changes; // output level changes since start
};

emu_gpio_state emu_gpio_get(int gpio);
void emu_gpio_input_set(int gpio, int level);
void emu_gpio_init();
