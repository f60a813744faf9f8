/*
 * Fills the vreg layer's operations table with functions that work through kernel text attributes.
 * Voltage, limits, enable and mode live under the debugfs regulator directory, while names come
 * from the sysfs class directory. Each attribute access builds a path from the regulator's name or
 * index, opens it, makes one transfer and closes it, so no descriptor or state is kept between
 * calls. The layer speaks millivolts and the kernel microvolts; the conversion happens in the
 * level read and write.
 */
#include "vreg_linux/vreg_linux.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>

#include "os/os.h"
#include "scf/scf.h"
#include "vreg/vreg.h"

namespace {

const vreg_co vreg_linux_co = {
    .enable = vreg_linux_enable,
    .disable = vreg_linux_disable,
    .set_level = vreg_linux_set_level,
    .get_level = vreg_linux_get_level,
    .set_mode = vreg_linux_set_mode,
    .get_name = vreg_linux_get_name,
};

constexpr char DEBUG_DIR[] = "/sys/kernel/debug/regulator";
constexpr char CLASS_DIR[] = "/sys/class/regulator";
constexpr int TEXT_LEN = 32;
constexpr int PATH_LEN = 256;

int write_param(const char* path, const char* text, size_t length)
{
    int fd = os_open(path, O_WRONLY);
    if (fd < 0)
        return VREG_OPEN_FAIL;
    ssize_t n = os_write(fd, text, length);
    os_close(fd);
    return n < 0 ? VREG_IO_FAIL : VREG_OK;
}

// Numeric reads store the decimal number in *static_cast<int32_t*>(out);
// text reads copy at most length - 1 characters into out.
int read_param(const char* path, void* out, int length, bool numeric)
{
    int fd = os_open(path, O_RDONLY);
    if (fd < 0)
        return VREG_OPEN_FAIL;
    // Reading one byte less than the zeroed buffer holds keeps the text terminated, which the
    // cleaning and parsing below rely on.
    char text[TEXT_LEN] = {};
    ssize_t n = os_read(fd, text, TEXT_LEN - 1);
    os_close(fd);
    if (n < 0)
        return VREG_IO_FAIL;
    scf_clean(text, "\r\n");
    if (numeric) {
        const char* p = text;
        *static_cast<int32_t*>(out) = scf_ascii_to_bin(&p, 10);
    } else {
        char* buf = static_cast<char*>(out);
        // length must be at least 1: the last byte stays 0 as the terminator, so a length of 5
        // keeps four characters.
        std::memset(buf, 0, static_cast<size_t>(length));
        std::strncpy(buf, text, static_cast<size_t>(length - 1));
    }
    return VREG_OK;
}

// Integer division drops the part below a millivolt: 2950999 becomes 2950. On failure *mv is left
// as it was.
int read_mv(const char* path, int32_t* mv)
{
    int32_t uv = 0;
    int r = read_param(path, &uv, sizeof uv, true);
    if (r == VREG_OK)
        *mv = uv / 1000;
    return r;
}

int write_attr(const char* name, const char* attr, const char* text)
{
    char path[PATH_LEN];
    std::snprintf(path, sizeof path, "%s/%s/%s", DEBUG_DIR, name, attr);
    return write_param(path, text, std::strlen(text));
}

}  // namespace

void vreg_linux_init() { vreg_cmd_co_attach(&vreg_linux_co); }

// Requests the present voltage again before switching on. If the level can't be read the request
// is skipped and the enable write alone decides the result; if the request fails, enable is not
// written.
int vreg_linux_enable(const char* name)
{
    int32_t mv, min_mv, max_mv;
    // The regulator then carries a voltage request of its own.
    if (vreg_linux_get_level(name, &mv, &min_mv, &max_mv) == VREG_OK) {
        int r = vreg_linux_set_level(name, mv);
        if (r != VREG_OK)
            return r;
    }
    return write_attr(name, "enable", "1");
}

int vreg_linux_disable(const char* name) { return write_attr(name, "enable", "0"); }

int vreg_linux_set_level(const char* name, int32_t mv)
{
    // 64 bits: a station's level in millivolts may not fit 32 bits as microvolts.
    long long uv = static_cast<long long>(mv) * 1000;
    char text[48];
    // The attribute takes a minimum and a maximum; giving the same value twice asks for exactly
    // that level, so 1800 becomes "1800000 1800000".
    std::snprintf(text, sizeof text, "%lld %lld", uv, uv);
    return write_attr(name, "voltage", text);
}

// Reads the voltage, then both limits, and stops at the first failure, so outputs read before it
// are already overwritten.
int vreg_linux_get_level(const char* name, int32_t* mv, int32_t* min_mv, int32_t* max_mv)
{
    char path[PATH_LEN];
    std::snprintf(path, sizeof path, "%s/%s/voltage", DEBUG_DIR, name);
    int r = read_mv(path, mv);
    if (r != VREG_OK)
        return r;
    // The limits sit one directory deeper, in a directory that repeats the regulator's name.
    std::snprintf(path, sizeof path, "%s/%s/%s/min_uV", DEBUG_DIR, name, name);
    r = read_mv(path, min_mv);
    if (r != VREG_OK)
        return r;
    std::snprintf(path, sizeof path, "%s/%s/%s/max_uV", DEBUG_DIR, name, name);
    return read_mv(path, max_mv);
}

int vreg_linux_set_mode(const char* name, uint32_t mode)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(mode));
    return write_attr(name, "mode", text);
}

// An index with no regulator directory gives VREG_OPEN_FAIL, which a caller counting up from 0 can
// take as the end.
int vreg_linux_get_name(int index, char* buf, int len)
{
    char path[PATH_LEN];
    std::snprintf(path, sizeof path, "%s/regulator.%d/name", CLASS_DIR, index);
    return read_param(path, buf, len, false);
}
