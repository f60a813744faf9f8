/*
 * Applies CPU power profiles by writing kernel attributes, and gives access to single settings by
 * index. Two constant tables drive it: one names the modes, the other holds a path and one text
 * per mode in each row. Setting a mode walks the rows from top to bottom and writes that mode's
 * column, so row order is write order. The init call attaches the operations to the syscfg layer,
 * through which callers reach them.
 */
#include "syscfg_tarvesk/syscfg_tarvesk.h"

#include <fcntl.h>

#include <cstring>

#include "os/os.h"
#include "scf/scf.h"

// A mode's number is its position here and also its column in each row's value array, so both
// tables must change together.
const syscfg_mode syscfg_modes[syscfg_modes_sz] = {
    {"default setting", 0},
    {"stable current setting", 0},
    {"low current setting", 0},
    {"high current setting", 0},
};

// The order matters. The online rows come first because a core's cpufreq files are there only
// while the core is on: going from mode 2 to mode 3 must wake cores 1 to 3 before their governors
// can be set. The governor rows come before the ondemand tunables, which need a core running
// ondemand. A row's position is also its public index, so moving a row changes what callers
// address: 4 is core 0's governor, 12 its maximum frequency.
const syscfg_setting syscfg_settings[syscfg_settings_sz] = {
    {"/sys/devices/system/cpu/cpu0/online", 0, {"1", "1", "1", "1"}},
    {"/sys/devices/system/cpu/cpu1/online", 0, {"1", "1", "0", "1"}},
    {"/sys/devices/system/cpu/cpu2/online", 0, {"1", "1", "0", "1"}},
    {"/sys/devices/system/cpu/cpu3/online", 0, {"1", "1", "0", "1"}},
    {"/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", 0, {"ondemand", "powersave", "ondemand", "performance"}},
    {"/sys/devices/system/cpu/cpu1/cpufreq/scaling_governor", 0, {"ondemand", "powersave", nullptr, "performance"}},
    {"/sys/devices/system/cpu/cpu2/cpufreq/scaling_governor", 0, {"ondemand", "powersave", nullptr, "performance"}},
    {"/sys/devices/system/cpu/cpu3/cpufreq/scaling_governor", 0, {"ondemand", "powersave", nullptr, "performance"}},
    {"/sys/devices/system/cpu/cpufreq/ondemand/up_threshold", 0, {"90", nullptr, "90", nullptr}},
    {"/sys/devices/system/cpu/cpufreq/ondemand/io_is_busy", 0, {"1", nullptr, "1", nullptr}},
    {"/sys/devices/system/cpu/cpufreq/ondemand/sampling_down_factor", 0, {"4", nullptr, "4", nullptr}},
    {"/sys/devices/system/cpu/cpufreq/ondemand/down_differential", 0, {"10", nullptr, "10", nullptr}},
    {"/sys/devices/system/cpu/cpu0/cpufreq/scaling_max_freq", 0, {"960000", "300000", "960000", "2265600"}},
    {"/sys/devices/system/cpu/cpu1/cpufreq/scaling_max_freq", 0, {"960000", "300000", nullptr, "2265600"}},
    {"/sys/devices/system/cpu/cpu2/cpufreq/scaling_max_freq", 0, {"960000", "300000", nullptr, "2265600"}},
    {"/sys/devices/system/cpu/cpu3/cpufreq/scaling_max_freq", 0, {"960000", "300000", nullptr, "2265600"}},
    {"/sys/devices/system/cpu/cpu0/cpufreq/scaling_min_freq", 0, {"300000", "300000", "300000", "300000"}},
    {"/sys/devices/system/cpu/cpu1/cpufreq/scaling_min_freq", 0, {"300000", "300000", nullptr, "300000"}},
    {"/sys/devices/system/cpu/cpu2/cpufreq/scaling_min_freq", 0, {"300000", "300000", nullptr, "300000"}},
    {"/sys/devices/system/cpu/cpu3/cpufreq/scaling_min_freq", 0, {"300000", "300000", nullptr, "300000"}},
    {"/sys/module/pm_8x60/modes/cpu0/power_collapse/suspend_enabled", 0, {"1", "0", "1", "0"}},
    {"/sys/module/pm_8x60/modes/cpu1/power_collapse/suspend_enabled", 0, {"1", "0", nullptr, "0"}},
    {"/sys/module/pm_8x60/modes/cpu2/power_collapse/suspend_enabled", 0, {"1", "0", nullptr, "0"}},
    {"/sys/module/pm_8x60/modes/cpu3/power_collapse/suspend_enabled", 0, {"1", "0", nullptr, "0"}},
    {"/sys/module/pm_8x60/modes/cpu0/standalone_power_collapse/suspend_enabled", 0, {"1", "0", "1", "0"}},
    {"/sys/module/pm_8x60/modes/cpu1/standalone_power_collapse/suspend_enabled", 0, {"1", "0", nullptr, "0"}},
    {"/sys/module/pm_8x60/modes/cpu2/standalone_power_collapse/suspend_enabled", 0, {"1", "0", nullptr, "0"}},
    {"/sys/module/pm_8x60/modes/cpu3/standalone_power_collapse/suspend_enabled", 0, {"1", "0", nullptr, "0"}},
    {"/sys/module/pm_8x60/modes/cpu0/standalone_power_collapse/idle_enabled", 0, {"1", "0", "1", "0"}},
    {"/sys/module/pm_8x60/modes/cpu1/standalone_power_collapse/idle_enabled", 0, {"1", "0", nullptr, "0"}},
    {"/sys/module/pm_8x60/modes/cpu2/standalone_power_collapse/idle_enabled", 0, {"1", "0", nullptr, "0"}},
    {"/sys/module/pm_8x60/modes/cpu3/standalone_power_collapse/idle_enabled", 0, {"1", "0", nullptr, "0"}},
    {"/sys/module/pm_8x60/modes/cpu0/power_collapse/idle_enabled", 0, {"1", "0", "1", "0"}},
    {"/sys/module/lpm_resources/enable_low_power/l2", 0, {"2", "0", "2", "0"}},
    {"/sys/module/lpm_resources/enable_low_power/pxo", 0, {"1", "0", "1", "0"}},
    {"/sys/module/lpm_resources/enable_low_power/vdd_dig", 0, {"1", "0", "1", "0"}},
    {"/sys/module/lpm_resources/enable_low_power/vdd_mem", 0, {"1", "0", "1", "0"}},
};

namespace {

// The null entry makes the layer answer SYSCFG_FAIL for that call.
const syscfg_co syscfg_tarvesk_co = {
    .set_mode = syscfg_tarvesk_set_mode,
    .get_modes = syscfg_tarvesk_get_modes,
    .get_settings = syscfg_tarvesk_get_settings,
    .get_setting = syscfg_tarvesk_get_setting,
    .set_setting = syscfg_tarvesk_set_setting,
    .set_ip_addr = nullptr,
};

// Plain text, no line end.
bool write_text(const char* path, const char* text)
{
    int fd = os_open(path, O_WRONLY);
    if (fd < 0)
        return false;
    ssize_t n = os_write(fd, text, std::strlen(text));
    os_close(fd);
    // A value the kernel refuses, such as an unknown governor, gives a negative count and so
    // false.
    return n >= 0;
}

}  // namespace

void syscfg_tarvesk_init() { syscfg_cmd_co_attach(&syscfg_tarvesk_co); }

int syscfg_tarvesk_set_mode(uint32_t mode)
{
    // mode indexes value[] below, so the check must come before the loop; a bad mode writes
    // nothing.
    if (mode >= syscfg_modes_sz)
        return SYSCFG_RANGE;
    // A missing attribute (a core switched off above) fails alone.
    for (const syscfg_setting& s : syscfg_settings)
        if (s.path && s.value[mode])
            write_text(s.path, s.value[mode]);
    // Success means that the mode exists, not that every attribute took its value: the write
    // results are dropped on purpose so that the remaining rows still get written.
    return SYSCFG_OK;
}

const syscfg_mode* syscfg_tarvesk_get_modes(int* count)
{
    *count = syscfg_modes_sz;
    // Points at the constant table, so it stays valid for the whole run and the caller must not
    // free it.
    return syscfg_modes;
}

const syscfg_setting* syscfg_tarvesk_get_settings(int* count)
{
    *count = syscfg_settings_sz;
    return syscfg_settings;
}

const char* syscfg_tarvesk_get_setting(uint32_t index)
{
    // Static per thread, so the returned pointer outlives the call and no lock is needed. A caller
    // that wants two settings at once must copy the first.
    thread_local char text[SYSCFG_TEXT_LEN];
    if (index >= syscfg_settings_sz || !syscfg_settings[index].path)
        return nullptr;
    int fd = os_open(syscfg_settings[index].path, O_RDONLY);
    if (fd < 0)
        return nullptr;
    // Clearing the buffer and holding back one byte keeps the text terminated at any read length,
    // up to 199 characters.
    std::memset(text, 0, sizeof text);
    ssize_t n = os_read(fd, text, sizeof text - 1);
    os_close(fd);
    if (n < 0)
        return nullptr;
    // The kernel ends its text with a newline; without this step "performance" would not compare
    // equal.
    scf_clean(text, "\r\n");
    return text;
}

int syscfg_tarvesk_set_setting(uint32_t index, const char* text)
{
    // A bad index and a row without a path get different codes here, while the getter returns null
    // for both.
    if (index >= syscfg_settings_sz)
        return SYSCFG_RANGE;
    if (!syscfg_settings[index].path)
        return SYSCFG_FAIL;
    return write_text(syscfg_settings[index].path, text) ? SYSCFG_OK : SYSCFG_FAIL;
}
