/*
 * Offers the fuel-gauge layer a single operation, the calibration. Each call searches the device
 * directories for the attribute again, reads it as text and turns its number into a code.
 */
#include "fuelgauge_pm8941/fuelgauge_pm8941.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuelgauge/fuelgauge.h"
#include "os/os.h"

namespace {

constexpr const char* DEVICES = "/sys/devices";
constexpr const char* PREFIX = "qpnp-iadc-";
constexpr const char* CALIB = "calib_ccadc";
constexpr size_t PATH_LEN = 120;
constexpr int TEXT_MAX = 32;

// Only the calibration: the readings come from the power-supply class.
const fg_co_t fuelgauge_pm8941_co = {.cal = fuelgauge_pm8941_cal};

// The path is meaningful only on true; after false it may hold a rejected candidate.
bool find_calib(char* path)
{
    DIR* d = os_opendir(DEVICES);
    if (!d)
        return false;
    bool found = false;
    while (struct dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, PREFIX, std::strlen(PREFIX)) != 0)
            continue;
        // snprintf returns the length it needed, so 120 or more means the path was cut.
        int n = std::snprintf(path, PATH_LEN, "%s/%s/%s", DEVICES, e->d_name, CALIB);
        if (n > 0 && static_cast<size_t>(n) < PATH_LEN && os_access(path, F_OK) == 0) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

} // namespace

void fuelgauge_pm8941_init() { fuelgauge_cmd_co_attach(&fuelgauge_pm8941_co); }

int fuelgauge_pm8941_cal()
{
    char path[PATH_LEN];
    if (!find_calib(path))
        return FG_FAILED;
    int fd = os_open(path, O_RDONLY);
    if (fd < 0)
        return FG_FAILED;
    char text[TEXT_MAX + 1];
    ssize_t n = os_read(fd, text, TEXT_MAX);
    os_close(fd);
    if (n < 0)
        return FG_FAILED;
    // At most 32 of the 33 bytes were read, which leaves room for the terminator.
    text[n] = '\0';
    // Base 0 takes decimal and 0x forms alike, and parsing stops at the newline.
    uint8_t v = static_cast<uint8_t>(std::strtol(text, nullptr, 0));
    return v == 0 ? FG_DONE : FG_FAILED;
}
