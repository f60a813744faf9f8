/*
 * Brings the phone's service up, from the first kernel log line to the core's main run. s_entry
 * runs the registration phases, picks the serial port, and lets s_cfg_init hand the board tables
 * to their modules. It then starts drivers, consoles, USB and charging one after another. Settings
 * reach modules either directly or through the configuration store, and s_entry_values_set writes
 * the entry's own store values in four portions between those starts. The hooks for trace output,
 * NFC supply and USB connection are attached along the way.
 */
#include <fcntl.h>

#include "autopoff/autopoff.h"
#include "battery/battery.h"
#include "wlan_bcm4339_linux/wlan_bcm4339_linux.h"
#include "camconf/camconf.h"
#include "cfg/cfg.h"
#include "chargemon/chargemon.h"
#include "cio_v2/cio.h"
#include "core/core.h"
#include "dcp/dcp.h"
#include "ftm_linux/ftm_linux.h"
#include "gpio_linux/gpio_linux.h"
#include "hwp/hwp.h"
#include "i2c/i2c.h"
#include "light/light.h"
#include "mhl/mhl.h"
#include "nfc/nfc.h"
#include "os/os.h"
#include "pin/pin.h"
#include "pin_qpnp/pin_qpnp.h"
#include "rev/rev.h"
#include "rfbv/rfbv.h"
#include "s_board.h"
#include "s_board_i2c.h"
#include "s_jur_olvane_brantle/s_jur_olvane_brantle.h"
#include "audio_wcd9320/audio_wcd9320.h"
#include "s_usb.h"
#include "screenconf/screenconf.h"
#include "syscfg/syscfg.h"
#include "ta_generic/ta_generic.h"
#include "touch_v2/touch.h"
#include "trc/trc.h"

namespace {
constexpr uint32_t CONSOLE_BUF_SIZE = 32768;
rev_item space_num;

// The values the entry itself sets, by the start-up step that sets them.
struct entry_value {
    // Compared for equality by s_entry_values_set, which s_entry calls with 13, 19, 27 and 29; a
    // row with another number would stay unwritten.
    int step;
    const char* module;
    const char* key;
    int type;
    // A plain number or the address of a text, as type says.
    uintptr_t value;
};

#define S(t) reinterpret_cast<uintptr_t>(t)
// Linux names an I2C device by bus and address: 8-0048 is address 0x48 on bus 8, and 11-0039 in
// the MHL path agrees with the mhl_sii8620_p0 row of i2c_cfg_tab. The product test lists the
// store's full content, so a new row here needs one there.
const entry_value entry_values[] = {
    {13, "audio_wcd9320", "internal_micbias", CFG_TYPE_INT, 1},
    {13, "audio", "external_amp", CFG_TYPE_INT, 1},
    {13, "audio", "ear_leftspeaker", CFG_TYPE_INT, 1},
    {13, "audio", "debug_fs_plug_detect", CFG_TYPE_STR, S("/sys/kernel/debug/wcd9xxx_plug_detect")},
    {19, "nfc_libnfc_nci", "libnfc-nxp-conf", CFG_TYPE_STR, S("libnfc-nxp_olvane_brantle.conf")},
    {19, "nfc_libnfc_nci", "libnfc-brcm-conf", CFG_TYPE_STR, S("libnfc-brcm_fessik_wump_brantle.conf")},
    {27, "hdmi", "use_debugfs", CFG_TYPE_STR, S("/sys/fyx-hdmi/hdcp/")},
    {29, "mhl", "devname", CFG_TYPE_STR, S("/devices/f9967000.i2c/i2c-11/11-0039/mhl/sii-8620")},
    {29, "touch_max1187x", "i2c_address", CFG_TYPE_STR, S("8-0048")},
};
#undef S

// cfg_set takes numbers, texts and addresses alike as uintptr_t; the type tag alone tells a reader
// how to turn the value back, so these three helpers keep tag and cast together.
void set_int(const char* m, const char* k, uintptr_t v) { cfg_set(m, k, CFG_TYPE_INT, v); }
void set_str(const char* m, const char* k, const char* v) { cfg_set(m, k, CFG_TYPE_STR, reinterpret_cast<uintptr_t>(v)); }
void set_ptr(const char* m, const char* k, const void* v) { cfg_set(m, k, CFG_TYPE_PTR, reinterpret_cast<uintptr_t>(v)); }
} // namespace

const char* s_comm_path() { return cio_tty_cfg.path; }

void s_entry_values_set(int step)
{
    for (const entry_value& v : entry_values)
        if (v.step == step)
            cfg_set(v.module, v.key, v.type, v.value);
}

int s_dev_exist(const char* path)
{
    // Opened for reading and writing, so a node that is present but can't be opened both ways
    // counts as missing.
    int fd = os_open(path, O_RDWR);
    if (fd < 0)
        return 0;
    os_close(fd);
    return 1;
}

void s_cfg_comm_path()
{
    // Has to run before cio_init sees the first console, which refers to this record. ttyGS0 is
    // the fallback and is not probed itself.
    cio_tty_cfg.path = s_dev_exist("/dev/ttyGS1") ? "/dev/ttyGS1" : "/dev/ttyGS0";
}

// The NFC layer hands on its command's action and count too; the supply
// route depends on the chip alone.
int s_nfc_select(uint32_t chip, uint32_t, uint32_t)
{
    int selection = static_cast<int>(chip);
    static const char* const cmds[2][2] = {
        {"echo 1 > /sys/kernel/debug/qpnp_pin/pm8941-mpp/2/mode",
         "echo 2 > /sys/kernel/debug/qpnp_pin/pm8941-mpp/2/vin_sel"},
        {"echo 0 > /sys/kernel/debug/qpnp_pin/pm8941-mpp/2/mode",
         "echo 0 > /sys/kernel/debug/qpnp_pin/pm8941-mpp/2/vin_sel"},
    };
    // Keeps the table index in range: 1 uses row 0, 2 uses row 1. Another chip number runs no
    // command and comes back as the result, so 0 returns 0 and 0xffffffff returns -1.
    if (selection != 1 && selection != 2)
        return selection;
    // The mode is written before the input selection, an order the product test checks. Only the
    // second command's result reaches the caller.
    os_system(cmds[selection - 1][0]);
    return os_system(cmds[selection - 1][1]);
}

void s_trc_print_release(const char* text, size_t length)
{
    cio_wr(&cio_clnt_list[0], text, static_cast<uint32_t>(length));
}

void s_cfg_init()
{
    // Comes before hwp_set, which fills in the profile.
    hwp_init();
    hwp_set(s_hwp.platform, s_hwp.variant, s_hwp.revision);
    // Uses s_hwp directly, so the maps follow the same numbers that hwp_set has just received.
    const cfg_map_row* map = s_cfg_map_select(cfg_map_tab, CFG_MAP_ROWS, s_hwp);
    pin_map_set(map->pin_get, map->pin_arg);
    trim_map_set(map->trim_get, map->trim_arg);
    light_map_set(light_map_tab);
    i2c_cfg(i2c_cfg_tab);
    set_int("f_poff", "param1_delay", 1);
    screenconf_set(0, &screenconf_main);
    screenconf_set(2, &screenconf_hdmi);
    camconf_sizeconfig_set_map_tab(sizeconfig_map_tab, CAMERA_COUNT);
    camconf_set_prd_spec(camera_specification, CAMERA_COUNT);
    camconf_set_camf_config(&camera_focus_config);
    camconf_set_yuv_thumbnail_dim(&yuv_thumbnail_dimension);
    camconf_set_mem_config(&camera_mem_config);
    camconf_set_otp_config(otp_config);
    camconf_set_thrm_config(&thermistor_config);
    for (auto& row : touch_config_data)
        touch_add_cfg(&row);
    battery_set_cfg(&battery_cfg);
    chargemon_set_cfg(&chmon_cfg);
    set_str("luigi", "start_key", "/system/scripts/start_tarvesk.lua");
    set_str("luigi", "stop_key", "/system/scripts/stop.lua");
    set_int("luigi", "canvas_padding", 8);
    set_int("luigi", "button_padding", 30);
    set_str("sdcard_de", "mmc_dev", "/dev/block/mmcblk1p1");
    set_int("sdcard_de", "mmc_detcard_sysfs", 1);
    set_str("chg_type", "chg_type_path", "/sys/kernel/debug/msm_otg/chg_type");
    // The address and the row count are two separate keys; a reader needs both to walk the table.
    set_ptr("light_linux_v2", "led_table_pointer", led_table);
    set_int("light_linux_v2", "led_number", LED_NUMBER);
    nfc_select_attach(s_nfc_select);
}

int s_entry(int, char**)
{
    os_system("echo \"Olvane_brantle FYX is starting up...\" > /dev/kmsg");
    core_init("@(#) s_jur_olvane_brantle_0_35_6");
    // autoinit takes no argument, so the phase tables have to be in place before it runs.
    autoinit_set_tables(s_autoinit_phases);
    autoinit();
    trc_print_co_attach(s_trc_print_release);
    s_cfg_comm_path();
    // Needs a working configuration store, since it writes values there; the product test likewise
    // calls cfg_init first.
    s_cfg_init();
    rev_add(&space_num, "space_num", "3904-7162");
    cio_s3_set(',', '\r');
    cio_s4_set(0, '\n', 0);
    dcp_case_set(0);
    gpio_linux_init(0);
    pin_qpnp_init(1);
    audio_wcd9320_init(5, 6);
    s_entry_values_set(13);
    ta_generic_init(3);
    ftm_start();
    post_autoinit();
    rfbv_setup();
    bcm4339_wlan_linux_set_fw_nvram(&wlan_info);
    s_entry_values_set(19);
    // Iterates by reference, because cio_init and cio_start must get the address of the list entry
    // itself, the one that trace text and the greeting write to.
    for (cio_clnt& c : cio_clnt_list) {
        cio_init(&c, nullptr, CONSOLE_BUF_SIZE, c.name, c.type, c.p_cfg, nullptr);
        cio_start(&c);
    }
    // By light_map_tab, 46 with 2 leads to 19, the green LED of led_table.
    light_set(46, 2, 127);
    usb_linux_set_cfg(&usb_linux_cfg);
    // Attached before usb_start so that the first connection finds its listener. After that the
    // two USB callbacks swap themselves.
    usb_evt_attach(&usb_tpok_con, usb_cb_tpok_con);
    autopoff_start();
    usb_start();
    chargemon_start();
    s_entry_values_set(27);
    mhl_driver_set_cfg(&mhl_driver_cfg);
    s_entry_values_set(29);
    syscfg_set_mode(0);
    return core_start();
}
