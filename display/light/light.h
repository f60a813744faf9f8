// Lights by zone: the product's light map names the LED of each sub-zone.
#pragma once

#include <cstdint>

#include "slnk/slnk.h"

enum { LIGHT_ALL_ZONES = 67 };

struct light_map_row {
    uint32_t zone;  // 0 ends the map
    uint32_t sub;   // compared by its low byte; 0 means every sub-zone
    uint32_t led;
};

struct led_entry {
    slnk lnk;
    uint32_t id;
    int (*set)(uint32_t id, uint16_t level);  // 1 on success
    char path[48];                            // brightness attribute
    uint8_t shift;
};

struct light_cmd_co {
    int (*lsot_start)();
    int (*lsot_check_status)(uint8_t string);
    int (*lsot_finish)();
};

void light_init();
void light_add(led_entry* led);
void light_map_set(const light_map_row* map);
int light_set(uint32_t zone, uint32_t sub, uint32_t level);
int light_exist(uint32_t zone);
void light_cmd_co_attach(const light_cmd_co* co);
int light_lsot_start();
int light_lsot_check_status(uint8_t string);
int light_lsot_finish();
