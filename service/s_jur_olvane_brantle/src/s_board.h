/*
 * Gives the start-up code and the USB greeting access to the board's tables. s_entry and
 * s_cfg_init pass them on to the modules by address, most once at start-up. Tables with a named
 * size go together with that count, the others end in a closing row. s_cfg_map_select ties the
 * hardware profile to the pin and trim maps.
 */
#pragma once

#include "battery/battery.h"
#include "wlan_bcm4339_linux/wlan_bcm4339_linux.h"
#include "camconf/camconf.h"
#include "chargemon/chargemon.h"
#include "cio_socket/cio_socket.h"
#include "cio_tty/cio_tty.h"
#include "hwp/hwp.h"
#include "light/light.h"
#include "mhl/mhl.h"
#include "pin/pin.h"
#include "screenconf/screenconf.h"
#include "touch_v2/touch.h"
#include "trim/trim.h"
#include "usb_linux/usb_linux.h"

// Sizes the array and is also stored as led_number. Raising a count here without adding a row
// leaves a zero-filled row that is still counted.
constexpr int LED_NUMBER = 4;
constexpr int TOUCH_CONFIG_ROWS = 1;
constexpr int CAMERA_COUNT = 2;
constexpr int CFG_MAP_ROWS = 1;
constexpr int CIO_CONSOLES = 5;

// The product's hardware profile (named hwp in the board tables).
extern const hwp_profile s_hwp;
// Declared without a bound, so a user can't take its size and has to stop at the closing row.
extern const light_map_row light_map_tab[];
extern led_entry led_table[LED_NUMBER];
extern screenconf screenconf_main;
extern screenconf screenconf_hdmi;
extern const touch_modid touch_modid_info_maxim[];
extern touch_config touch_config_data[TOUCH_CONFIG_ROWS];
extern const mhl_driver_cfg_t mhl_driver_cfg;
extern const wlan_files wlan_info;

extern const sizeconfig* const sizeconfig_map_tab[CAMERA_COUNT];
extern cam_prd_spec camera_specification[CAMERA_COUNT];
extern const camera_focus_cfg camera_focus_config;
extern const yuv_thumbnail_dim yuv_thumbnail_dimension;
extern const camera_mem_cfg camera_mem_config;
extern const cam_reg_seq otp_config[CAMCONF_OTP_ROWS];
extern const cam_reg_seq thermistor_config;

extern const battery_cfg_t battery_cfg;
extern const cmcfg chmon_cfg;
extern const usb_linux_cfg_t usb_linux_cfg;

// Which pin and trim maps a board profile uses.
struct cfg_map_row {
    uint32_t platform;
    uint32_t variant;
    // Only the low byte takes part in the match; platform and variant are compared whole.
    uint32_t revision;
    pin_co_get_fn pin_get;
    uint32_t pin_arg;
    trim_co_get_fn trim_get;
    int trim_arg;
};
extern const cfg_map_row cfg_map_tab[CFG_MAP_ROWS];
// The row for a profile; the last row walked when none matches.
const cfg_map_row* s_cfg_map_select(const cfg_map_row* rows, int n, const hwp_profile& p);

// Not const, unlike the socket record, because s_cfg_comm_path rewrites the path.
extern cio_tty_cfg_rec cio_tty_cfg;
extern const cio_socket_cfg_rec cio_socket_cfg;
extern cio_clnt cio_clnt_list[CIO_CONSOLES];
