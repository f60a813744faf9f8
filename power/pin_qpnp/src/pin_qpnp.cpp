/*
 * Backs a pin group with attribute files and one status register. The group's chg_fn passes level
 * actions to pin_qpnp_gpio_set, which writes "invert", and both read actions to pin_qpnp_gpio_rd,
 * which reads over SPMI; each checks the pin's mode first. Files are opened and closed on each
 * access, so only the handler record and the sharing counters last between calls.
 */
#include "pin_qpnp/pin_qpnp.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "os/os.h"
#include "pm8941/pm8941.h"
#include "spmi/spmi.h"

namespace {

constexpr uint32_t QPNP_PINS = 1024;
const pin_fn pin_qpnp_gpio_pin_fn = {pin_qpnp_gpio_chg_fn, pin_qpnp_gpio_evt_fn, pin_qpnp_gpio_res_fn};
pin_hnd qpnp_hnd;
// Must hold as many bytes as the pin count given to pin_install, the bound pin_set_cnt checks.
uint8_t qpnp_res[QPNP_PINS];

constexpr const char* QPNP_DIR = "/sys/kernel/debug/qpnp_pin";
constexpr const char* QPNP_GPIO_DEV = "pm8941-gpio";
constexpr int MODE_IN = 0, MODE_OUT = 1;

// "%s/%s/%d/%s", at most 63 characters; false when it does not fit.
bool attr_path(char (&path)[64], const char* device, int n, const char* attr)
{
    // snprintf returns the uncut length, so 64 or more means the path was truncated.
    int len = std::snprintf(path, sizeof path, "%s/%s/%d/%s", QPNP_DIR, device, n, attr);
    return len > 0 && static_cast<size_t>(len) < sizeof path;
}

}  // namespace

void pin_qpnp_init(uint32_t grp) { pin_install(&qpnp_hnd, grp, &pin_qpnp_gpio_pin_fn, QPNP_PINS); }

int pin_qpnp_get(const char* device, int n, const char* attr)
{
    char path[64];
    if (!attr_path(path, device, n, attr)) return -1;
    int fd = os_open(path, O_RDONLY);
    if (fd < 0) return -1;
    char c = 0;
    // One character is enough for a digit; an empty file gives 0 bytes and ends as -1.
    ssize_t r = os_read(fd, &c, 1);
    os_close(fd);
    if (r != 1 || c < '0' || c > '9') return -1;
    return c - '0';
}

int pin_qpnp_set(const char* device, int n, const char* attr, int value)
{
    char path[64];
    if (!attr_path(path, device, n, attr)) return 0;
    int fd = os_open(path, O_WRONLY);
    if (fd < 0) return 0;
    char text[4];  // the value's text cut to 3 characters
    std::snprintf(text, sizeof text, "%d\n", value);
    size_t len = std::strlen(text);
    ssize_t w = os_write(fd, text, len);
    os_close(fd);
    // A short write counts as a failure too.
    return w == static_cast<ssize_t>(len) ? 1 : 0;
}

int pin_qpnp_get_mode(int n) { return pin_qpnp_get(QPNP_GPIO_DEV, n, "mode"); }
int pin_qpnp_set_mode(int n, int mode) { return pin_qpnp_set(QPNP_GPIO_DEV, n, "mode", mode); }

uint32_t pin_qpnp_gpio_rd(int n)
{
    // An unreadable mode is -1, which matches neither MODE_IN nor MODE_OUT, so it fails here and
    // in pin_qpnp_gpio_set.
    if (pin_qpnp_get_mode(n) != MODE_IN) return PIN_LEV_FAIL;
    uint8_t status = 0;
    uint32_t addr = pm8941_gpio_reg(n, PM8941_PIN_STATUS1);
    if (spmi_read(0, addr, &status, 1) != 1) return PIN_LEV_FAIL;
    return status & 1;
}

uint32_t pin_qpnp_gpio_set(int n, int level)
{
    if (level != 0 && level != 1) return 0;
    if (pin_qpnp_get_mode(n) != MODE_OUT) return 0;
    return pin_qpnp_set(QPNP_GPIO_DEV, n, "invert", level) ? 1 : 0;
}

int pin_qpnp_cfg(int, uint16_t) { return 0; }
int pin_qpnp_cfgr(int, uint16_t) { return 0; }

uint32_t pin_qpnp_gpio_chg_fn(pin_hnd*, uint16_t pin, uint32_t action, uint16_t)
{
    if (action == PIN_ACT_POLL_OUT || action == PIN_ACT_READ_IN) return pin_qpnp_gpio_rd(pin);
    pin_qpnp_gpio_set(pin, static_cast<int>(action));
    return action;
}

void pin_qpnp_gpio_evt_fn(pin_hnd*, uint16_t, uint32_t, uint16_t, uint32_t) {}

uint8_t* pin_qpnp_gpio_res_fn(pin_hnd*, uint32_t) { return qpnp_res; }
