/*
 * Reads the battery's sysfs attributes and serves them as back end to both the battery and the
 * fuel-gauge layers. pwrsupply_linux_read_attr finds the file through the table, reads it and
 * parses the number; the layer readers scale that number to milli units or reduce it to a flag.
 * Nothing is cached, so each call opens its file again.
 */
#include "pwrsupply_linux/pwrsupply_linux.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>

#include "battery/battery.h"
#include "fuelgauge/fuelgauge.h"
#include "os/os.h"

// Looked up by position, so the row order must match the id values. A null name marks an attribute
// that has no file here.
const pwrsupply_attr pwrsupply_src_attr_info[PWRSUPPLY_ATTRS] = {
    {PWRSUPPLY_VOLTAGE, "voltage_now"}, {PWRSUPPLY_CURRENT, "current_now"}, {PWRSUPPLY_CAPACITY, nullptr},
    {PWRSUPPLY_TYPE, "type"},           {PWRSUPPLY_TEMP, nullptr},
};

namespace {

constexpr const char* ATTR_DIR = "/sys/class/power_supply/battery/";
constexpr int TEXT_MAX = 32;

const fg_co_t fuelgauge_cmd_co = {
    .read_voltage = fuelgauge_linux_read_voltage,
    .read_current = fuelgauge_linux_read_current,
};
const battery_co_t battery_cmd_co = {
    .read_voltage = battery_linux_read_voltage,
    .read_current = battery_linux_read_current,
    .read_capacity = nullptr,
    .read_type = battery_linux_read_type,
    .read_temp = nullptr,
    .read_temp_mv = nullptr,
};

// micro to milli, truncating toward zero.
int read_milli(uint32_t id, int32_t* p_out)
{
    int32_t v = 0;
    // A failed read leaves *p_out as it was. On success -1999 gives -1, not -2.
    if (!pwrsupply_linux_read_attr(id, &v))
        return 0;
    *p_out = v / 1000;
    return 1;
}

} // namespace

void pwrsupply_linux_init()
{
    fuelgauge_cmd_co_attach(&fuelgauge_cmd_co);
    battery_cmd_co_attach(&battery_cmd_co);
}

int pwrsupply_linux_read_attr(uint32_t id, int32_t* p_value)
{
    if (id >= PWRSUPPLY_ATTRS || !pwrsupply_src_attr_info[id].name)
        return 0;
    char path[128];
    std::snprintf(path, sizeof path, "%s%s", ATTR_DIR, pwrsupply_src_attr_info[id].name);
    int fd = os_open(path, O_RDONLY);
    if (fd < 0)
        return 0;
    char text[TEXT_MAX + 1];
    ssize_t n = os_read(fd, text, TEXT_MAX);
    os_close(fd);
    if (n < 0)
        return 0;
    // n is at most TEXT_MAX, so the terminator fits the extra byte. Base 0 below accepts hex and
    // octal prefixes, and text without digits counts as a good read of 0.
    text[n] = '\0';
    *p_value = static_cast<int32_t>(std::strtol(text, nullptr, 0));
    return 1;
}

int battery_linux_read_voltage(int32_t* p_mv) { return read_milli(PWRSUPPLY_VOLTAGE, p_mv); }
int battery_linux_read_current(int32_t* p_ma) { return read_milli(PWRSUPPLY_CURRENT, p_ma); }

int battery_linux_read_type(uint32_t* p_type)
{
    int32_t v = 0;
    // The number itself is dropped; only whether the file could be read decides the flag.
    int r = pwrsupply_linux_read_attr(PWRSUPPLY_TYPE, &v);
    *p_type = r ? 1 : 0;
    return r;
}

int fuelgauge_linux_read_voltage(int32_t* p_mv) { return read_milli(PWRSUPPLY_VOLTAGE, p_mv) ? FG_VALUE : FG_FAILED; }
int fuelgauge_linux_read_current(int32_t* p_ma) { return read_milli(PWRSUPPLY_CURRENT, p_ma) ? FG_VALUE : FG_FAILED; }
