// The default board: the phone's built-in nodes and commands, then every
// model's init, in this order, at each attach. A new model adds its init
// function to the table.
#include "emu/models/power/emu_gpio.h"
#include "emu/models/power/emu_i2c.h"
#include "emu/core/emu_int.h"
#include "emu/models/power/emu_pmic.h"
#include "emu/emu_usb.h"

void emu_camsensor_init();
void emu_leds_init();
void emu_modem_init();
void emu_adc_init();
void emu_vreg_init();
void emu_rtc_init();
void emu_cpu_init();
void emu_sdcard_init();
void emu_trim_init();
void emu_power_init();
void emu_ident_init();
void emu_battery_init();
void emu_bt_init();

namespace {

// The kernel log: each write is one record, its line end dropped.
void kmsg_init()
{
    emu_node n;
    n.device = true;
    n.write = [](int, std::string_view b) {
        std::string rec(b);
        if (!rec.empty() && rec.back() == '\n')
            rec.pop_back();
        emu_journal_add("kmsg", rec);
        return static_cast<ssize_t>(b.size());
    };
    n.read = [] { return std::string(); };
    emu_node_add("/dev/kmsg", std::move(n));
}

void null_init()
{
    emu_node n;
    n.device = true;
    n.read = [] { return std::string(); };
    n.write = [](int, std::string_view b) { return static_cast<ssize_t>(b.size()); };
    emu_node_add("/dev/null", std::move(n));
}

using model_init = void (*)();

const model_init board[] = {
    kmsg_init,
    null_init,
    emu_console_builtin_init,
    emu_node_builtin_init, // the node faults
    emu_shell_builtin_init,
    emu_serial_init,
    emu_leds_init,
    emu_camsensor_init,
    emu_modem_init,
    emu_ident_init,
    emu_trim_init,
    emu_power_init,
    emu_i2c_init,
    emu_pmic_init,
    emu_gpio_init,
    emu_adc_init,
    emu_usb_init, // after the PMIC and the ADC: drives both
    emu_battery_init, // after the cable: charges from it
    emu_vreg_init,
    emu_rtc_init,
    emu_cpu_init,
    emu_sdcard_init,
    emu_bt_init,
};

} // namespace

void emu_board_init()
{
    for (model_init f : board)
        f();
}
