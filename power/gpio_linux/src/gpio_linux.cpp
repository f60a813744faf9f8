/*
 * Works SoC GPIOs through their sysfs text attributes. Reading, setting and gpio_linux_dir() first
 * make sure that the GPIO is exported, because its attributes exist only then, and go on to
 * helpers that build the path and do one transfer. The pin-group callbacks at the end pass the pin
 * layer's requests to the same functions. No level or direction is cached, so the kernel's answer
 * counts each time.
 */
#include "gpio_linux/gpio_linux.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "os/os.h"

namespace {

constexpr uint32_t GPIO_PINS = 1024;
const pin_fn gpio_pin_fn = {gpio_chg_fn, gpio_evt_fn, gpio_res_fn};
pin_hnd gpio_hnd;
uint8_t gpio_res[GPIO_PINS];

constexpr const char* GPIO_DIR = "/sys/class/gpio";

// "%s/gpio%d/%s", at most 47 characters; false when it does not fit.
bool attr_path(char (&path)[48], int gpio, const char* attr)
{
    // GPIO 62 with "direction" gives "/sys/class/gpio/gpio62/direction", 32 characters. snprintf
    // returns the length needed, so a cut path is refused instead of opened.
    int n = std::snprintf(path, sizeof path, "%s/gpio%d/%s", GPIO_DIR, gpio, attr);
    return n > 0 && static_cast<size_t>(n) < sizeof path;
}

bool write_text(const char* path, const char* text)
{
    int fd = os_open(path, O_WRONLY);
    if (fd < 0) return false;
    size_t len = std::strlen(text);
    ssize_t w = os_write(fd, text, len);
    os_close(fd);
    // A short write counts as a failure.
    return w == static_cast<ssize_t>(len);
}

bool write_attr(int gpio, const char* attr, const char* text)
{
    char path[48];
    return attr_path(path, gpio, attr) && write_text(path, text);
}

// Reads up to n-1 characters of an attribute; -1 on failure.
ssize_t read_attr(int gpio, const char* attr, char* buf, size_t n)
{
    char path[48];
    if (!attr_path(path, gpio, attr)) return -1;
    int fd = os_open(path, O_RDONLY);
    if (fd < 0) return -1;
    ssize_t r = os_read(fd, buf, n - 1);
    os_close(fd);
    // A failed read leaves an empty string, so the buffer is terminated in either case.
    buf[r > 0 ? r : 0] = '\0';
    return r;
}

bool ensure_exported(int gpio) { return gpio_linux_is_exported(gpio) || gpio_linux_export(gpio); }

bool is_output(int gpio)
{
    char buf[8];
    // The kernel ends the word with a newline, so only the first three characters are compared,
    // once at least three were read.
    return read_attr(gpio, "direction", buf, sizeof buf) >= 3 && std::strncmp(buf, "out", 3) == 0;
}

}  // namespace

void gpio_linux_init(uint32_t grp) { pin_install(&gpio_hnd, grp, &gpio_pin_fn, GPIO_PINS); }

// Opening the attribute is the test itself. Any failure to open counts as not exported and makes
// ensure_exported() try the export.
int gpio_linux_is_exported(int gpio)
{
    char path[48];
    if (!attr_path(path, gpio, "value")) return 0;
    int fd = os_open(path, O_RDONLY);
    if (fd < 0) return 0;
    os_close(fd);
    return 1;
}

int gpio_linux_export(int gpio)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d\n", gpio);
    char path[48];
    std::snprintf(path, sizeof path, "%s/export", GPIO_DIR);
    return write_text(path, text) ? 1 : 0;
}

uint32_t gpio_linux_rd(int gpio)
{
    if (!ensure_exported(gpio)) return PIN_LEV_FAIL;
    // Room for one digit and the terminator: of "1\n" only the '1' is read.
    char buf[2];
    if (read_attr(gpio, "value", buf, sizeof buf) != 1) return PIN_LEV_FAIL;
    return buf[0] == '0' ? 0 : buf[0] == '1' ? 1 : PIN_LEV_FAIL;
}

uint32_t gpio_linux_set(int gpio, int value)
{
    if (!ensure_exported(gpio)) return 0;
    // Writing "out" drives the line low first: an output that is already
    // high (the modem power line) must not see that pulse.
    if (!is_output(gpio) && !write_attr(gpio, "direction", "out\n")) return 0;
    char text[16];
    std::snprintf(text, sizeof text, "%d\n", value);
    return write_attr(gpio, "value", text) ? 1 : 0;
}

// Does not export; gpio_linux_dir() does that first. A direction other than 0 or 1 is refused
// before anything is written.
int gpio_linux_set_direction(int gpio, int direction)
{
    if (direction != 0 && direction != 1) return -1;
    return write_attr(gpio, "direction", direction == 1 ? "out\n" : "in\n") ? 1 : -1;
}

int gpio_linux_dir(int gpio, int direction)
{
    if (!ensure_exported(gpio)) return 0;
    return gpio_linux_set_direction(gpio, direction);
}

int gpio_linux_cfg(int, uint16_t) { return 0; }
int gpio_linux_cfgr(int, uint16_t) { return 0; }

uint32_t gpio_chg_fn(pin_hnd*, uint16_t pin, uint32_t action, uint16_t)
{
    // Any action but these two is taken as the level to write and is handed back as the result.
    if (action == PIN_ACT_POLL_OUT || action == PIN_ACT_READ_IN) return gpio_linux_rd(pin);
    gpio_linux_set(pin, static_cast<int>(action));
    return action;
}

void gpio_evt_fn(pin_hnd*, uint16_t, uint32_t, uint16_t, uint32_t) {}

uint8_t* gpio_res_fn(pin_hnd*, uint32_t) { return gpio_res; }
