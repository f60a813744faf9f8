// The registration phases of this product, in run order. Only modules that
// are built are listed; the order is held by a unit test.

#include "aclmr/aclmr.h"
#include "aclmr_bmi055/aclmr_bmi055.h"
#include "alsa/alsa.h"
#include "amp/amp.h"
#include "amp_tfa9890uk/amp_tfa9890uk.h"
#include "audio_v2/audio.h"
#include "adc/adc.h"
#include "adcr/adcr.h"
#include "adcr_tarvesk/adcr_tarvesk.h"
#include "als/als.h"
#include "als_apds_9930/als_apds_9930.h"
#include "autopoff/autopoff.h"
#include "backcap/backcap.h"
#include "backcap_qpnp/backcap_qpnp.h"
#include "battery/battery.h"
#include "bt/bt.h"
#include "bt_bcm4339_linux/bt_bcm4339_linux.h"
#include "camconf/camconf.h"
#include "camera/camera.h"
#include "camera_hexamorne/camera_hexamorne.h"
#include "camera_hexamorne_msm/camera_hexamorne_msm.h"
#include "f_camera/f_camera.h"
#include "cfg/cfg.h"
#include "charge/charge.h"
#include "charge_qpnp/charge_qpnp.h"
#include "chargemon/chargemon.h"
#include "compass/compass.h"
#include "compass_ak09911/compass_ak09911.h"
#include "cio_socket/cio_socket.h"
#include "cio_stdio/cio_stdio.h"
#include "cio_tty/cio_tty.h"
#include "cio_v2/cio.h"
#include "f_aclmr_v2/f_aclmr.h"
#include "f_amp/f_amp.h"
#include "f_audio_v2/f_audio.h"
#include "f_fm/f_fm.h"
#include "fm/fm.h"
#include "fm_bcm4339_linux/fm_bcm4339_linux.h"
#include "f_adcr/f_adcr.h"
#include "f_als/f_als.h"
#include "f_backcap/f_backcap.h"
#include "f_battery/f_battery.h"
#include "f_vibrator/f_vibrator.h"
#include "f_bt/f_bt.h"
#include "f_card/f_card.h"
#include "f_charge/f_charge.h"
#include "f_compass/f_compass.h"
#include "f_dcid/f_dcid.h"
#include "f_flash/f_flash.h"
#include "f_flbc/f_flbc.h"
#include "f_ftm/f_ftm.h"
#include "f_fuelgauge/f_fuelgauge.h"
#include "f_gps_v2/f_gps.h"
#include "f_gyro_v2/f_gyro.h"
#include "f_wlan/f_wlan.h"
#include "f_i2c/f_i2c.h"
#include "f_jur/f_jur.h"
#include "f_kill/f_kill.h"
#include "f_mdml/f_mdml.h"
#include "f_modem/f_modem.h"
#include "f_msm/f_msm.h"
#include "f_nfc/f_nfc.h"
#include "f_poff/f_poff.h"
#include "f_pp/f_pp.h"
#include "f_pressure/f_pressure.h"
#include "f_prox/f_prox.h"
#include "f_rfbv/f_rfbv.h"
#include "f_rtc/f_rtc.h"
#include "f_sim/f_sim.h"
#include "f_spmi/f_spmi.h"
#include "f_syscfg/f_syscfg.h"
#include "f_ta/f_ta.h"
#include "f_temp/f_temp.h"
#include "f_usb/f_usb.h"
#include "file_linux/file_linux.h"
#include "flbc/flbc.h"
#include "flbc_pm8941/flbc_pm8941.h"
#include "fsm/fsm.h"
#include "ftm_linux/ftm_linux.h"
#include "fuelgauge/fuelgauge.h"
#include "fuelgauge_pm8941/fuelgauge_pm8941.h"
#include "gps/gps.h"
#include "gps_msm_gen8/gps_msm_gen8.h"
#include "gyro/gyro.h"
#include "gyro_bmi055/gyro_bmi055.h"
#include "wlan/wlan.h"
#include "wlan_bcm4339_linux/wlan_bcm4339_linux.h"
#include "i2c/i2c.h"
#include "light/light.h"
#include "light_linux_v2/light_linux_v2.h"
#include "light_pm8941/light_pm8941.h"
#include "lua/lua.h"
#include "luigi/luigi.h"
#include "f_light/f_light.h"
#include "kbd/kbd.h"
#include "kbd_qpnp/kbd_qpnp.h"
#include "f_kbd/f_kbd.h"
#include "mdml/mdml.h"
#include "mhl/mhl.h"
#include "mhl_sii8620/mhl_sii8620.h"
#include "hdmi/hdmi.h"
#include "hdmi_msm/hdmi_msm.h"
#include "f_hdmi/f_hdmi.h"
#include "f_mhl/f_mhl.h"
#include "modem/modem.h"
#include "modem_tarvesk/modem_tarvesk.h"
#include "msm/msm.h"
#include "msm_linux/msm_linux.h"
#include "nfc/nfc.h"
#include "nfc_libnfc_nci/nfc_libnfc_nci.h"
#include "pin/pin.h"
#include "pressure/pressure.h"
#include "pressure_bmp280/pressure_bmp280.h"
#include "prx/prx.h"
#include "prx_apds_9930/prx_apds_9930.h"
#include "pwrsupply_linux/pwrsupply_linux.h"
#include "queue/queue.h"
#include "rfbv/rfbv.h"
#include "rfbv_tarvesk/rfbv_tarvesk.h"
#include "rtc/rtc.h"
#include "rtc_linux/rtc_linux.h"
#include "s_jur_olvane_brantle/s_jur_olvane_brantle.h"
#include "bmp/bmp.h"
#include "f_screen/f_screen.h"
#include "screen/screen.h"
#include "screen_linux/screen_linux.h"
#include "screen_tarvesk/screen_tarvesk.h"
#include "screenconf/screenconf.h"
#include "sdcard/sdcard.h"
#include "sdcard_de/sdcard_de.h"
#include "sim/sim.h"
#include "sim_tarvesk/sim_tarvesk.h"
#include "spmi/spmi.h"
#include "spmi_linux/spmi_linux.h"
#include "syscfg/syscfg.h"
#include "syscfg_tarvesk/syscfg_tarvesk.h"
#include "t_pin_qpnp/t_pin_qpnp.h"
#include "t_vers/t_vers.h"
#include "t_vreg/t_vreg.h"
#include "ta/ta.h"
#include "touch_v2/touch.h"
#include "touch_linux_v2/touch_linux.h"
#include "touch_max11876/touch_max11876.h"
#include "f_touch_v2/f_touch.h"
#include "trim/trim.h"
#include "uevent/uevent.h"
#include "usb/usb.h"
#include "usb_linux/usb_linux.h"
#include "vers/vers.h"
#include "vers_amss/vers_amss.h"
#include "vers_linux/vers_linux.h"
#include "vibrator/vibrator.h"
#include "vibrator_qpnp/vibrator_qpnp.h"
#include "vreg/vreg.h"
#include "vreg_linux/vreg_linux.h"
#include "wld/wld.h"
#include "wld_qpnp/wld_qpnp.h"

// Writes one table row from a single word: #fn gives the function's name as text and fn its
// address, so the two cannot drift apart. The argument has to be the plain name of a function
// declared by one of the headers above, because the text is taken exactly as written.
#define E(fn) {#fn, fn}

namespace {
// First phase. Many rows here are general modules whose chip or platform counterpart stands in the
// next table, as nfc_init does for nfc_libnfc_nci_init and light_init for light_linux_init and
// light_pm8941_init. A module split in this way gets a row in both tables. The rows look
// alphabetical but are not strictly so, dummyif_init standing before backcap_init, so sorting them
// would change the order.
const autoinit_entry initcompif[] = {
    E(aclmr_init),
    E(adc_init),
    E(adcr_init),
    E(als_init),
    E(alsa_init),
    E(amp_init),
    E(audio_init),
    E(dummyif_init),
    E(backcap_init),
    E(battery_init),
    E(bt_init),
    E(camconf_init),
    E(camera_init),
    E(charge_init),
    E(cio_dev_init),
    E(compass_init),
    E(file_init),
    E(flbc_init),
    E(fm_init),
    E(fsm_init),
    E(fuelgauge_init),
    E(gps_init),
    E(gyro_init),
    E(hdmi_init),
    E(kbd_init),
    E(light_init),
    E(mdml_init),
    E(mhl_init),
    E(modem_init),
    E(msm_init),
    E(nfc_init),
    E(pin_init),
    E(pressure_init),
    E(prx_init),
    E(rfbv_init),
    E(rtc_init),
    E(screen_init),
    E(screenconf_init),
    E(sdcard_init),
    E(sim_init),
    E(spmi_init),
    E(syscfg_init),
    E(ta_if_init),
    E(touch_init),
    E(trim_init),
    E(uevent_init),
    E(usb_init),
    E(vers_init),
    E(vibrator_init),
    E(vreg_init),
    E(wlan_init),
    E(wld_init),
};

// Second phase, with the chip and platform modules next to services that have no row in the first
// table, such as cfg_init, i2c_init, lua_init and queue_init. The row for queue_init calls an
// empty function, as each queue is set up by its own queue_start. A function's name does not
// always begin like its module's: bcm4339_wlan_linux_init stands where a wlan name would sort,
// between vreg_linux_init and wld_qpnp_init.
const autoinit_entry initcomp[] = {
    E(aclmr_bmi055_init),
    E(adcr_tarvesk_init),
    E(als_apds_9930_init),
    E(amp_tfa9890uk_init),
    E(dummy_init),
    E(autopoff_init),
    E(backcap_qpnp_init),
    E(bmp_init),
    E(bt_bcm4339_linux_init),
    E(camera_hexamorne_init),
    E(camera_hexamorne_msm_init),
    E(cfg_init),
    E(charge_qpnp_init),
    E(chargemon_init),
    E(cio_socket_init),
    E(cio_stdio_init),
    E(cio_tty_init),
    E(compass_ak09911_init),
    E(flbc_pm8941_init),
    E(fm_bcm4339_init),
    E(ftm_init),
    E(fuelgauge_pm8941_init),
    E(gyro_bmi055_init),
    E(hdmi_msm_init),
    E(i2c_init),
    E(kbd_qpnp_init),
    E(light_linux_init),
    E(light_pm8941_init),
    E(lua_init),
    E(luigi_init),
    E(mhl_sii8620_init),
    E(modem_tarvesk_init),
    E(msm_linux_init),
    E(nfc_libnfc_nci_init),
    E(pressure_bmp280_init),
    E(prx_apds_9930_init),
    E(pwrsupply_linux_init),
    E(queue_init),
    E(rtc_linux_init),
    E(screen_linux_init),
    E(screen_tarvesk_init),
    E(sdcard_de_init),
    E(sim_tarvesk_init),
    E(spmi_linux_init),
    E(syscfg_tarvesk_init),
    E(touch_linux_init),
    E(touch_max11876_init),
    E(usb_linux_init),
    E(vers_amss_init),
    E(vers_linux_init),
    E(vibrator_qpnp_init),
    E(vreg_linux_init),
    E(bcm4339_wlan_linux_init),
    E(wld_qpnp_init),
};

// Third phase, mostly the f_ modules, which come after both earlier tables; f_nfc_init, for
// example, follows nfc_init and nfc_libnfc_nci_init. Two rows near the end differ from the pattern
// of the other chip modules: gps_msm_gen8_init and rfbv_tarvesk_init stand here and not in the
// second table, so they come after f_gps_init and f_rfbv_init. Code in those two f_ functions
// cannot count on them having run.
const autoinit_entry initcompcmd[] = {
    E(dummycmd_init),
    E(cio_cmd_init),
    E(f_aclmr_init),
    E(f_adcr_init),
    E(f_als_init),
    E(f_amp_init),
    E(f_jur_init),
    E(f_audio_init),
    E(f_backcap_init),
    E(f_battery_init),
    E(f_bt_init),
    E(f_camera_init),
    E(f_card_init),
    E(f_charge_init),
    E(f_compass_init),
    E(f_dcid_init),
    E(f_flash_init),
    E(f_flbc_init),
    E(f_fm_init),
    E(f_ftm_init),
    E(f_fuelgauge_init),
    E(f_gps_init),
    E(f_gyro_init),
    E(f_hdmi_init),
    E(f_i2c_init),
    E(f_kbd_init),
    E(f_kill_init),
    E(f_light_init),
    E(f_mdml_init),
    E(f_mhl_init),
    E(f_modem_init),
    E(f_msm_init),
    E(f_nfc_init),
    E(f_poff_init),
    E(f_pp_init),
    E(f_pressure_init),
    E(f_prox_init),
    E(f_rfbv_init),
    E(f_rtc_init),
    E(f_screen_init),
    E(f_sim_init),
    E(f_spmi_init),
    E(f_syscfg_init),
    E(f_ta_init),
    E(f_temp_init),
    E(f_touch_init),
    E(f_usb_init),
    E(f_vibrator_init),
    E(f_wlan_init),
    E(gps_msm_gen8_init),
    E(rfbv_tarvesk_init),
    E(t_pin_qpnp_init),
    E(t_vers_init),
    E(t_vreg_init),
};

// Last phase, for work that has to wait until the other three tables are done.
// post_light_linux_init thus comes after light_init, light_linux_init, light_pm8941_init and
// f_light_init.
const autoinit_entry post_initcomp[] = {
    E(post_dummy_init),
    E(post_light_linux_init),
};

// Takes the table by reference to an array, so the compiler works out N and the count follows when
// a row is added or removed; post_initcomp gives N = 2. A plain pointer parameter would lose the
// length. A table needs at least one row, since C++ has no arrays of length zero.
template <size_t N>
constexpr autoinit_phase phase(const char* name, const autoinit_entry (&t)[N])
{
    // The table goes in as a pointer to its first row with the count beside it, which lets tables
    // of different lengths share one phase type. The tables are arrays at namespace scope, so the
    // pointers hold for the whole run.
    return {name, t, static_cast<int>(N)};
}
} // namespace

// The order of these rows is the order of the phases, so swapping two of them would put, for
// instance, chip modules ahead of the general ones. The size 4 is also written in the header's
// declaration, and a fifth phase needs both changed. That declaration has to be included here as
// well: a const array at namespace scope is local to its source file unless it was declared extern
// before.
const autoinit_phase s_autoinit_phases[4] = {
    phase("initcompif", initcompif),
    phase("initcomp", initcomp),
    phase("initcompcmd", initcompcmd),
    phase("post_initcomp", post_initcomp),
};
