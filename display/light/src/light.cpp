/*
 * Turns a zone and sub-zone into calls on single LEDs: matching rows of the light map give LED
 * ids, and each id is looked up in a list of registered entries that carry their own set function.
 * The string-test calls are passed on to one attached driver table. The map must be set before a
 * light is set or counted.
 */
#include "light/light.h"

#include "core/core_assert.h"

namespace {
slnk light_head;
const light_map_row* light_map;
const light_cmd_co* light_co;

led_entry* find_led(uint32_t id)
{
    for (slnk* p = slnk_next(&light_head); p; p = slnk_next(p)) {
        // The link is the first member of led_entry, so both share one address; moving it would
        // break this cast.
        auto* e = reinterpret_cast<led_entry*>(p);
        if (e->id == id)
            return e;
    }
    return nullptr;
}
} // namespace

void light_init()
{
    slnk_init(&light_head);
    light_co = nullptr;
}

void light_add(led_entry* led)
{
    FYX_ASSERT(led);
    slnk_add(&light_head, &led->lnk);
}

void light_map_set(const light_map_row* map) { light_map = map; }

int light_set(uint32_t zone, uint32_t sub, uint32_t level)
{
    FYX_ASSERT(light_map);
    // Starts as success, so a request that reaches no registered LED returns 1.
    int res = 1;
    for (const light_map_row* r = light_map; r->zone != 0 && res != 0; r++) {
        if (zone != r->zone && zone != LIGHT_ALL_ZONES)
            continue;
        uint8_t s = sub & 0xff;
        if (s != 0 && s != (r->sub & 0xff))
            continue;
        led_entry* e = find_led(r->led);
        if (e && e->set)
            res = e->set(r->led, static_cast<uint16_t>(level));
    }
    return res;
}

int light_exist(uint32_t zone)
{
    FYX_ASSERT(light_map);
    int n = 0;
    for (const light_map_row* r = light_map; r->zone != 0; r++)
        n += r->zone == zone;
    return n;
}

void light_cmd_co_attach(const light_cmd_co* co)
{
    FYX_ASSERT(co);
    light_co = co;
}

int light_lsot_start()
{
    FYX_ASSERT(light_co && light_co->lsot_start);
    return light_co->lsot_start();
}

int light_lsot_check_status(uint8_t string)
{
    FYX_ASSERT(light_co && light_co->lsot_check_status);
    return light_co->lsot_check_status(string);
}

int light_lsot_finish()
{
    FYX_ASSERT(light_co && light_co->lsot_finish);
    return light_co->lsot_finish();
}
