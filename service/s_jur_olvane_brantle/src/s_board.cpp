// Board tables of this phone. They live for the process: modules keep
// pointers to them.
#include "s_board.h"

#include "trim_generic/trim_generic.h"

// s_cfg_init passes these numbers to hwp_set and also uses this object to pick from cfg_map_tab,
// so a new platform or variant needs a matching row there; otherwise the selection ends on the
// last row.
const hwp_profile s_hwp = {.platform = 0, .variant = 0, .revision = 1};

// Handed to light_map_set without a count, so the last row closes the table and new rows go above
// it. The third number of a row returns as the second field in led_table: {46, 2, 19} leads to the
// rgb_green entry.
const light_map_row light_map_tab[] = {
    {46, 1, 20},
    {46, 2, 19},
    {46, 3, 21},
    {1, 1, 1},
    {0, 0, 0},
};

// Reaches its module through the configuration store, as an address with LED_NUMBER beside it, so
// the array must keep static lifetime.
led_entry led_table[LED_NUMBER] = {
    {{}, 20, nullptr, "/sys/class/leds/led:rgb_red/brightness", 1},
    {{}, 19, nullptr, "/sys/class/leds/led:rgb_green/brightness", 1},
    {{}, 21, nullptr, "/sys/class/leds/led:rgb_blue/brightness", 1},
    {{}, 1, nullptr, "/sys/class/leds/wled:backlight/brightness", 4},
};

// s_cfg_init registers this one under index 0 and the HDMI one under index 2. Both carry the same
// /dev/graphics/fb stem, so the mdssfb_ name is what tells them apart.
screenconf screenconf_main = {"", "/dev/graphics/fb", "mdssfb_80000", 0, 0, 1};
screenconf screenconf_hdmi = {"", "/dev/graphics/fb", "mdssfb_70000", 0, 1, 0};

// The id holds the chip id above the low 16 bits and the config id in them: 0x750108 is chip 0x75,
// config 0x0108, the same pair as in the file name. The null row ends the list, as
// touch_config_data refers to it by pointer.
const touch_modid touch_modid_info_maxim[] = {
    {0x750108, "touch_chip_id_0x75_config_id_0x0108.bin"},
    {0x750109, "touch_chip_id_0x75_config_id_0x0109.bin"},
    {0x750118, "touch_chip_id_0x75_config_id_0x0118.bin"},
    {0x750119, "touch_chip_id_0x75_config_id_0x0119.bin"},
    {0x75010A, "touch_chip_id_0x75_config_id_0x010A.bin"},
    {0x75011A, "touch_chip_id_0x75_config_id_0x011A.bin"},
    {0x750141, "touch_chip_id_0x75_config_id_0x0141.bin"},
    {0x750142, "touch_chip_id_0x75_config_id_0x0142.bin"},
    {0x750151, "touch_chip_id_0x75_config_id_0x0151.bin"},
    {0x750152, "touch_chip_id_0x75_config_id_0x0152.bin"},
    {0x750181, "touch_chip_id_0x75_config_id_0x0181.bin"},
    {0x750191, "touch_chip_id_0x75_config_id_0x0191.bin"},
    {0, nullptr},
};

touch_config touch_config_data[TOUCH_CONFIG_ROWS] = {
    {{}, 1, "/dev/max1187x_ctrl", "max1187x", "max1187x.ko", nullptr, 0, touch_modid_info_maxim, 2,
     nullptr, "/system/etc/firmware/"},
};

const mhl_driver_cfg_t mhl_driver_cfg = {
    "/sys/class/mhl/sii-8620/",
    "/system/modules/sii8620drv.ko",
    "/system/modules/sii8620spidrv.ko",
};

const wlan_files wlan_info = {
    "",
    "/system/etc/firmware/bcm4339_Olvane_Tosk_nv",
    "/system/bin/pelvaro_xol",
    "/system/etc/firmware/bcm4339_wlan_xol.ko",
    "/system/etc/firmware/bcm4339_mfg_xol.bin",
};

// ---- cameras

namespace {
// The 0xffff row ends the map. CAMERA_COUNT travels with sizeconfig_map_tab and counts maps, not
// rows, so each map needs its own end mark.
const sizeconfig sizeconfig_map_main[] = {
    {0, 640, 480, 0},     {1, 1920, 1080, 0},   {2, 1280, 720, 0},    {4, 1600, 1200, 0},
    {99, 800, 480, 0},    {105, 1944, 1720, 2}, {199, 1944, 1720, 2}, {0xffff, 0, 0, 0},
};
// Equal to the main map row for row, but a separate array: a size changed for one camera does not
// reach the other.
const sizeconfig sizeconfig_map_sub[] = {
    {0, 640, 480, 0},     {1, 1920, 1080, 0},   {2, 1280, 720, 0},    {4, 1600, 1200, 0},
    {99, 800, 480, 0},    {105, 1944, 1720, 2}, {199, 1944, 1720, 2}, {0xffff, 0, 0, 0},
};
// otp_config and thermistor_config point at these rows by index, so reordering them moves those
// register sequences to the wrong sensor.
const cam_sensor_cfg sens_config[] = {
    {1, 1, 0x10, "/dev/v4l-subdev12", 2},
    {2, 2, 0x36, "/dev/v4l-subdev13", 2},
};
} // namespace

const sizeconfig* const sizeconfig_map_tab[CAMERA_COUNT] = {sizeconfig_map_main, sizeconfig_map_sub};

// The 0x20 and 0x6c here are the 0x10 and 0x36 of sens_config shifted left by one bit, so a
// changed sensor address has to be edited in both tables.
cam_prd_spec camera_specification[CAMERA_COUNT] = {
    {1, 1, "kavo_camera_v4l2", 3, "/system/modules/", "/dev/video0", 2, 0, 2, "/dev/i2c-4", 0x20,
     "kavo_camera_0", 0},
    {2, 2, "kavo_camera_v4l2", 3, "/system/modules/", "/dev/video2", 3, 0, 2, "/dev/i2c-4", 0x6c,
     "kavo_camera_1", 0},
};

const camera_focus_cfg camera_focus_config = {64, 24};
const yuv_thumbnail_dim yuv_thumbnail_dimension = {320, 240};
const camera_mem_cfg camera_mem_config = {1, 1};

// camconf_set_otp_config gets no count; the length is camconf's own CAMCONF_OTP_ROWS. The rows
// follow the order of sens_config.
const cam_reg_seq otp_config[CAMCONF_OTP_ROWS] = {
    {&sens_config[0], 0x9b02, 0x00, 0x9b00, 0x01, 9, 0x9b24},
    {&sens_config[1], 0x0000, 0x00, 0x0000, 0x00, 7, 0x3500},
};

const cam_reg_seq thermistor_config = {&sens_config[0], 0x0220, 0x01, 0x0000, 0x00, 1, 0x0222};

// ---- power

const battery_cfg_t battery_cfg = {
    .algorithm = 1,
    .model = 3,
    .ires = 135,
    .type_file = "/sys/class/power_supply/battery/technology",
    .temp_file = nullptr,
};

// Profile 2 unchanged: the voltage criterion.
const cmcfg chmon_cfg = {.profile = 2};

// The Android USB gadget driver reports its state in upper-case words, so these texts have to
// match letter for letter.
const usb_linux_cfg_t usb_linux_cfg = {
    .state_file = "/sys/devices/virtual/android_usb/android0/state",
    .configured = "CONFIGURED",
    .disconnected = "DISCONNECTED",
    .uevent_match = nullptr,
};

// ---- pin and trim maps by board

const cfg_map_row cfg_map_tab[CFG_MAP_ROWS] = {
    {.platform = 0, .variant = 0, .revision = 1, .pin_get = pin_tarvesk_co_get, .pin_arg = 1,
     .trim_get = trim_generic_co_get, .trim_arg = 1},
};

const cfg_map_row* s_cfg_map_select(const cfg_map_row* rows, int n, const hwp_profile& p)
{
    // r follows the walk over skipped rows too, so a profile without a match gets the last row
    // instead of null. Only an n of 0 leaves it null, and s_cfg_init uses the result at once, so
    // the table needs at least one row.
    const cfg_map_row* r = nullptr;
    for (int i = 0; i < n; i++) {
        r = &rows[i];
        if (r->platform != p.platform || r->variant != p.variant)
            continue;
        // Several revisions of one board share the row listed last for them.
        bool last = i == n - 1;
        // Only the low bytes of the revisions are compared: 0x101 matches 1. With rows for
        // revisions 1 and 2 of the only platform, revision 3 passes the first and takes the
        // second, because it is last. That test has to come before rows[i + 1], which would lie
        // past the end on the final row.
        if ((r->revision & 0xff) == (p.revision & 0xff) || last || rows[i + 1].platform != r->platform)
            return r;
    }
    return r;
}

// ---- consoles

// The path is chosen at start-up (s_cfg_comm_path).
cio_tty_cfg_rec cio_tty_cfg = {.path = "/dev/ttyGS0", .speed = 115200};

// The station reaches the TCP consoles over the USB network; other peers
// (loopback aside) are refused.
const cio_socket_cfg_rec cio_socket_cfg = {.port = 62555, .peer_net = 0xc0a86400, .peer_mask = 0xffffff00};

// The serial console must stay first: trace text and the USB greeting go to entry 0 by index. The
// type text and the record behind p_cfg belong together, and the four socket consoles share one
// record and so one port.
cio_clnt cio_clnt_list[CIO_CONSOLES] = {
    {.name = "console1", .type = "tty", .p_cfg = &cio_tty_cfg},
    {.name = "console2", .type = "socket", .p_cfg = &cio_socket_cfg},
    {.name = "console3", .type = "socket", .p_cfg = &cio_socket_cfg},
    {.name = "console4", .type = "socket", .p_cfg = &cio_socket_cfg},
    {.name = "console5", .type = "socket", .p_cfg = &cio_socket_cfg},
};
