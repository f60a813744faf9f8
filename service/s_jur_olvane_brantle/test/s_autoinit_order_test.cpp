// The product's registration phases must keep the start-up order: every entry
// of a built module in its phase, once, in the listed order.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "s_jur_olvane_brantle/s_jur_olvane_brantle.h"

namespace {
// One list per phase, in the required order. It may name more entries than the product registers:
// the test skips names that are absent from the phase table, but fails on a registered name that
// is absent here. A new entry therefore has to be added at its proper place.
const std::vector<std::string> expected[4] = {
    {"aclmr_init", "adc_init", "adcr_init", "als_init", "alsa_init", "amp_init", "audio_init",
     "dummyif_init", "backcap_init", "battery_init", "bt_init", "camconf_init", "camera_init",
     "charge_init", "cio_dev_init", "compass_init", "file_init", "flbc_init", "fm_init", "fsm_init",
     "fuelgauge_init", "gps_init", "gyro_init", "hdmi_init", "kbd_init", "light_init", "mdml_init",
     "mhl_init", "modem_init", "msm_init", "nfc_init", "pin_init", "pressure_init", "prx_init",
     "rfbv_init", "rtc_init", "screen_init", "screenconf_init", "sdcard_init", "sim_init",
     "spmi_init", "syscfg_init", "ta_if_init", "touch_init", "trim_init", "uevent_init", "usb_init",
     "vers_init", "vibrator_init", "vreg_init", "wlan_init", "wld_init"},
    {"aclmr_bmi055_init", "adcr_tarvesk_init", "als_apds_9930_init", "amp_tfa9890uk_init",
     "dummy_init", "autopoff_init", "backcap_qpnp_init", "bmp_init", "bt_bcm4339_linux_init",
     "camera_hexamorne_init", "camera_hexamorne_msm_init", "cfg_init", "charge_qpnp_init",
     "chargemon_init", "cio_socket_init", "cio_stdio_init", "cio_tty_init", "compass_ak09911_init",
     "flbc_pm8941_init", "fm_bcm4339_init", "ftm_init", "fuelgauge_pm8941_init", "gyro_bmi055_init",
     "hdmi_msm_init", "i2c_init", "kbd_qpnp_init", "light_linux_init", "light_pm8941_init",
     "lua_init", "luigi_init", "mhl_sii8620_init", "modem_tarvesk_init", "msm_linux_init",
     "nfc_libnfc_nci_init", "pressure_bmp280_init", "prx_apds_9930_init", "pwrsupply_linux_init",
     "queue_init", "rtc_linux_init", "screen_linux_init", "screen_tarvesk_init", "sdcard_de_init",
     "sim_tarvesk_init", "spmi_linux_init", "syscfg_tarvesk_init", "touch_linux_init",
     "touch_max11876_init", "usb_linux_init", "vers_amss_init", "vers_linux_init",
     "vibrator_qpnp_init", "vreg_linux_init", "bcm4339_wlan_linux_init", "wld_qpnp_init"},
    {"dummycmd_init", "cio_cmd_init", "f_aclmr_init", "f_adcr_init", "f_als_init", "f_amp_init",
     "f_jur_init", "f_audio_init", "f_backcap_init", "f_battery_init", "f_bt_init", "f_camera_init",
     "f_card_init", "f_charge_init", "f_compass_init", "f_dcid_init", "f_flash_init", "f_flbc_init",
     "f_fm_init", "f_ftm_init", "f_fuelgauge_init", "f_gps_init", "f_gyro_init", "f_hdmi_init",
     "f_i2c_init", "f_kbd_init", "f_kill_init", "f_light_init", "f_mdml_init", "f_mhl_init",
     "f_modem_init", "f_msm_init", "f_nfc_init", "f_poff_init", "f_pp_init", "f_pressure_init",
     "f_prox_init", "f_rfbv_init", "f_rtc_init", "f_screen_init", "f_sim_init", "f_spmi_init",
     "f_syscfg_init", "f_ta_init", "f_temp_init", "f_touch_init", "f_usb_init", "f_vibrator_init",
     "f_wlan_init", "gps_msm_gen8_init", "rfbv_tarvesk_init", "t_pin_qpnp_init", "t_vers_init",
     "t_vreg_init"},
    {"post_dummy_init", "post_light_linux_init"},
};
// Same index as expected and s_autoinit_phases, so the three have to keep their phases in the same
// order.
const char* const tables[4] = {"initcompif", "initcomp", "initcompcmd", "post_initcomp"};
} // namespace

// Checks that each phase table is an ordered subsequence of its expected list, with no name used
// twice across the four phases.
TEST(StartupOrder, PhaseTablesFollowTheProductOrder)
{
    // Declared outside the phase loop, so a name registered in two different phases is caught as
    // well as one repeated within a phase.
    std::set<std::string> seen;
    for (int p = 0; p < 4; p++) {
        const autoinit_phase& ph = s_autoinit_phases[p];
        EXPECT_STREQ(ph.table, tables[p]);
        // Position in the expected list; it starts over for each phase and only moves forward,
        // which is what turns a search into an order check.
        size_t at = 0;
        for (int i = 0; i < ph.count; i++) {
            std::string name = ph.entries[i].name;
            // Stops the whole test, as an entry without a function can't be run at start-up.
            ASSERT_NE(ph.entries[i].fn, nullptr) << name;
            EXPECT_TRUE(seen.insert(name).second) << name << " listed twice";
            // Passes over expected names that the product does not register. With a, b, c expected
            // and a, c registered, c is found after skipping b. If b then followed c, the search
            // would run to the end and the assertion below would fail.
            while (at < expected[p].size() && expected[p][at] != name)
                at++;
            ASSERT_LT(at, expected[p].size()) << name << " is out of order or not in " << tables[p];
            // Steps past the match, so the next entry has to be found further on.
            at++;
        }
    }
    // The placeholders exist in every phase.
    for (const char* d : {"dummyif_init", "dummy_init", "dummycmd_init", "post_dummy_init"})
        EXPECT_TRUE(seen.count(d)) << d;
}
