/*
 * Sets LEDs by writing a scaled level as decimal text to a sysfs file. The LED table comes from
 * the configuration and is used in place: its entries get this driver's setter and are linked into
 * the light layer's list, so light_init, which resets that list, has to run first.
 */
#include "light_linux_v2/light_linux_v2.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "cfg/cfg.h"
#include "light/light.h"
#include "os/os.h"

namespace {
led_entry* leds;
int led_count;

led_entry* get_led_handle(uint32_t id)
{
    for (int i = 0; i < led_count; i++)
        if (leds[i].id == id)
            return &leds[i];
    return nullptr;
}

int write_to_led(const char* path, uint16_t value)
{
    int fd = os_open(path, O_RDWR);
    if (fd < 0)
        return 0;
    // The largest value, 65535, needs five digits and a terminator.
    char buf[8];
    int n = snprintf(buf, sizeof buf, "%d", value);
    // A partial write counts as a failure.
    bool ok = os_write(fd, buf, n) == n;
    os_close(fd);
    return ok ? 1 : 0;
}
} // namespace

void light_linux_init() {}

void post_light_linux_init()
{
    cfg_item* tab = cfg_find("light_linux_v2", "led_table_pointer");
    cfg_item* num = cfg_find("light_linux_v2", "led_number");
    if (!tab || !num)
        return;
    leds = reinterpret_cast<led_entry*>(tab->data);
    led_count = static_cast<int>(num->data);
    for (int i = 0; i < led_count; i++) {
        leds[i].set = linux_led_set;
        light_add(&leds[i]);
    }
}

uint16_t linux_led_scale(uint16_t level, uint8_t shift)
{
    if (level == 0)
        return 0;
    // Keeps the 64-bit shift below in range: at most 0x10000 << 31, which is 2 to the power 47.
    if (shift >= 32)
        return 0xffff;
    // Kept to 16 bits: a value past the attribute's range saturates.
    uint64_t v = ((static_cast<uint64_t>(level) + 1) << shift) - 1;
    return v > 0xffff ? 0xffff : static_cast<uint16_t>(v);
}

int linux_led_set(uint32_t id, uint16_t level)
{
    led_entry* e = get_led_handle(id);
    if (!e)
        return 0;
    return write_to_led(e->path, linux_led_scale(level, e->shift));
}
