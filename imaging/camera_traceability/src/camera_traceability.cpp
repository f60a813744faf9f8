/*
 * Reads a camera module's identity into the caller's buffer. Type 3 goes straight to the sensor
 * bytes. Types 1 and 2 depend on the OTP configuration row whose sensor matches the current
 * camera: without a table, or with otp_type below 3, the EEPROM is read, and otp_type 3 gives a
 * vendor code.
 */
#include "camera_traceability/camera_traceability.h"

#include <cstring>

#include "adcr/adcr.h"
#include "camconf/camconf.h"
#include "camera/camera.h"

namespace {
struct vendor_row {
    uint8_t nibble;
    const char* code;
};
const vendor_row vendors[] = {{0xB, "AAC"}, {0xE, "VUX"}};

const cam_reg_seq* current_row(const cam_reg_seq* rows)
{
    uint32_t cam = camera_get_current_camera();
    for (int i = 0; i < CAMCONF_OTP_ROWS; i++)
        if (rows[i].sensor && rows[i].sensor->camera_no == cam)
            return &rows[i];
    return nullptr;
}

int vendor_code(uint8_t* buf)
{
    if (adcr_cam_sdum_accss(buf) == 0)
        return 0;
    for (const vendor_row& v : vendors)
        if ((buf[0] >> 4) == v.nibble) {
            // Information byte 0xB4 has high nibble 0xB and becomes "AAC", overwriting that byte.
            // No terminator is copied.
            std::memcpy(buf, v.code, 3);
            return 1;
        }
    return 0;
}
} // namespace

void camera_traceability_init() {}

int camera_traceability(uint32_t type, uint32_t* size, uint8_t* buf)
{
    if (type == 3)
        return adcr_cam_sens_accss(buf);
    if (type != 1 && type != 2)
        return 0;
    const cam_reg_seq* rows = camconf_get_otp_config();
    if (!rows)
        return camera_read_eeprom(size, buf);
    const cam_reg_seq* row = current_row(rows);
    if (!row)
        return 0;
    if (row->sensor->otp_type < 3)
        return camera_read_eeprom(size, buf);
    if (row->sensor->otp_type == 3)
        return vendor_code(buf);
    return 0;
}
