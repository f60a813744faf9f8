// The default board: the phone's built-in nodes and commands, then every
// model's init, in this order, at each attach. A new model adds its init
// function to the table; a new chip's model is one such init (see emu.h).
#include "emu/core/emu_int.h"
#include "emu/emu_chip.h"
#include "emu/emu_gpio.h"
#include "emu/emu_pmic.h"
#include "emu/emu_usb.h"
#include "emu/emu_wlan.h"
#include "emu/emu_qmi.h"

#include <algorithm>

void emu_camsensor_init();
void emu_camera_init();
void emu_camera_module_scenes_init();
void emu_chart_init();
void emu_leds_init();
void emu_ledstring_init();
void emu_input_init();
void emu_keys_init();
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
void emu_lpddr3_init();
void emu_ak09911_init();
void emu_bmp280_init();
void emu_apds9930_init();
void emu_fb_init();
void emu_bmi055_aclm_init();
void emu_bmi055_gyro_init();
void emu_bt_init();
void emu_vib_init();
void emu_fm_init();
void emu_max1187x_init();
void emu_hdmi_init();
void emu_sii8620_init();
void emu_nfc_init();
void emu_scripts_init();
void emu_tfa9890_init();
void emu_audio_init();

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
    emu_chip_builtin_init, // before every chip
    emu_leds_init,
    emu_camsensor_init,
    emu_modem_init,
    emu_ident_init,
    emu_trim_init,
    emu_power_init,
    emu_bmi055_aclm_init,
    emu_bmi055_gyro_init,
    emu_lpddr3_init,
    emu_ak09911_init,
    emu_bmp280_init,
    emu_apds9930_init,
    emu_pmic_init,
    emu_gpio_init,
    emu_ledstring_init, // after the PMIC: its string test registers
    emu_input_init,
    emu_keys_init, // after the input devices and the PMIC
    emu_adc_init,
    emu_usb_init, // after the PMIC and the ADC: drives both
    emu_battery_init, // after the cable: charges from it
    emu_vreg_init,
    emu_rtc_init,
    emu_cpu_init,
    emu_sdcard_init,
    emu_wlan_init,
    emu_qmi_init,
    emu_fb_init,
    emu_camera_init, // after the framebuffers: its frames show there
    emu_camera_module_scenes_init,
    emu_chart_init,
    emu_bt_init,
    emu_vib_init,
    emu_fm_init, // a row of the Bluetooth controller
    emu_max1187x_init, // after the input devices
    emu_hdmi_init,
    emu_sii8620_init, // after the sink: its HPD line follows it
    emu_nfc_init,
    emu_scripts_init,
    emu_tfa9890_init, // after the PMIC: powered by its GPIO 13
    emu_audio_init,
};

} // namespace

void emu_board_init()
{
    for (model_init f : board)
        f();
}
