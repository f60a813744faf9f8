/*
 * Reads identification data and temperature from camera sensors through ioctl calls on their
 * sub-devices. The camera_get_ functions take a register sequence from camconf, open the
 * sub-device it names, make whatever register writes are needed, wait 10 ms and read the result.
 * The transfers go through camera_read_sensor and camera_write_sensor, which can also be called
 * with a descriptor the caller owns. Apart from cam_raw2deg, which just converts a byte, they
 * return 1 on success and 0 on failure.
 */
#include "camera_sensor/camera_sensor.h"

#include <fcntl.h>
#include <linux/ioctl.h>

#include <cstring>
#include <memory>
#include <new>

#include "camconf/camconf.h"
#include "camera/camera.h"
#include "msm_camera/msm_sensor_cfg.h"
#include "os/os.h"
#include "tmr/tmr.h"

namespace {
constexpr int ADDR_16BIT = 2;
constexpr uint16_t SDUM_INFO_REG = 0x1a;

// Closes the sub-device on every path.
struct subdev {
    // The object owns this descriptor, and a copy would close it a second time. A negative value
    // means the open failed, which callers must check.
    int fd;
    explicit subdev(const char* path) : fd(os_open(path, O_RDWR)) {}
    ~subdev()
    {
        if (fd >= 0)
            os_close(fd);
    }
};

int write_byte(int fd, uint8_t addr7, uint16_t reg, uint8_t val)
{
    return camera_write_sensor(fd, addr7, reg, ADDR_16BIT, 1, &val);
}

// The OTP access sequences by the sensor's otp_type.
int run_otp_sequence(int fd, const cam_reg_seq& seq, uint8_t* buf)
{
    const cam_sensor_cfg& s = *seq.sensor;
    switch (s.otp_type) {
    case 0:
    case 1:
        if (!write_byte(fd, s.i2c_addr, seq.reg_a, seq.val_a) ||
            !write_byte(fd, s.i2c_addr, seq.reg_b, seq.val_b))
            return 0;
        break;
    case 2:
        break;
    case 3:
        if (!write_byte(fd, s.i2c_addr, seq.reg_a, seq.val_a))
            return 0;
        break;
    default:
        return 0;
    }
    // The wait comes after the writes and before the read, and type 2 waits as well although it
    // writes nothing.
    tmr_msleep(10);
    return camera_read_sensor(fd, s.i2c_addr, seq.read_reg, ADDR_16BIT, seq.count, buf);
}
} // namespace

int camera_read_sensor(int fd, uint8_t addr7, uint16_t reg, int, uint32_t count, uint8_t* buf)
{
    if (count == 0 || !buf)
        return 0;
    for (uint32_t i = 0; i < count; i++) {
        uint16_t val = 0;
        // The read request carries the address shifted left, 0x10 as 0x20, while
        // camera_write_sensor passes it unshifted. Each register takes its own ioctl, so a failure
        // partway leaves earlier bytes already stored in buf.
        msm_sensor_read rd{static_cast<uint16_t>(addr7 << 1), static_cast<uint16_t>(reg + i), 1, &val};
        msm_sensor_cfg cfg{};
        cfg.cfgtype = MSM_SENSOR_CFG_READ;
        cfg.setting = &rd;
        if (os_ioctl(fd, VIDIOC_MSM_SENSOR_CFG, &cfg) < 0)
            return 0;
        buf[i] = static_cast<uint8_t>(val);
    }
    return 1;
}

int camera_write_sensor(int fd, uint8_t addr7, uint16_t reg, int addr_type, uint32_t count,
                        const uint8_t* data)
{
    if (count == 0 || !data)
        return 0;
    // Rounds up to blocks of four: 9 bytes give (9 - 1) / 4 + 1 = 3 blocks of 4, 4 and 1. The zero
    // check above keeps count - 1 from wrapping.
    uint32_t nblocks = (count - 1) / 4 + 1;
    std::unique_ptr<msm_sensor_block[]> blocks(new (std::nothrow) msm_sensor_block[nblocks]());
    if (!blocks)
        return 0;
    for (uint32_t i = 0; i < nblocks; i++) {
        uint32_t n = count - 4 * i < 4 ? count - 4 * i : 4;
        blocks[i].reg_addr = static_cast<uint16_t>(reg + 4 * i);
        memcpy(blocks[i].data, data + 4 * i, n);
        blocks[i].count = static_cast<uint16_t>(n);
    }
    // The request only points at the blocks, so they must stay alive until the ioctl returns.
    msm_sensor_seq_write wr{blocks.get(), static_cast<uint16_t>(nblocks), 0,
                            static_cast<uint32_t>(addr_type), 0, addr7};
    msm_sensor_cfg cfg{};
    cfg.cfgtype = MSM_SENSOR_CFG_SEQ_WRITE;
    cfg.setting = &wr;
    return os_ioctl(fd, VIDIOC_MSM_SENSOR_CFG, &cfg) < 0 ? 0 : 1;
}

int camera_get_otp(uint8_t* buf)
{
    const cam_reg_seq* rows = camconf_get_otp_config();
    if (!rows)
        return 0;
    uint32_t cam = camera_get_current_camera();
    for (int i = 0; i < CAMCONF_OTP_ROWS; i++) {
        const cam_reg_seq& seq = rows[i];
        // The first row whose sensor matches the current camera decides the result; if it fails,
        // later rows are not tried.
        if (!seq.sensor || seq.sensor->camera_no != cam)
            continue;
        subdev dev(seq.sensor->subdev);
        if (dev.fd < 0)
            return 0;
        return run_otp_sequence(dev.fd, seq, buf);
    }
    return 0;
}

int camera_get_temp(uint8_t* out)
{
    const cam_reg_seq* seq = camconf_get_thrm_config();
    if (!seq || !seq->sensor)
        return 0;
    const cam_sensor_cfg& s = *seq->sensor;
    subdev dev(s.subdev);
    // Only otp_type 0 and 1 have a temperature read here; on refusal the destructor still closes
    // the device.
    if (dev.fd < 0 || s.otp_type >= 2)
        return 0;
    if (!write_byte(dev.fd, s.i2c_addr, seq->reg_a, seq->val_a))
        return 0;
    tmr_msleep(10);
    return camera_read_sensor(dev.fd, s.i2c_addr, seq->read_reg, ADDR_16BIT, seq->count, out);
}

int cam_raw2deg(const uint8_t* raw, int32_t* deg)
{
    uint8_t b = *raw;
    // From 236 up the byte is a negative number: 236 gives -20 and 255 gives -1. Of the rest, 129
    // to 235 are held at -20 and 80 to 128 at 80.
    if (b >= 236)
        *deg = b - 256;
    else if (b >= 129)
        *deg = -20;
    else if (b >= 80)
        *deg = 80;
    else
        *deg = b;
    return 1;
}

int camera_get_sdum_info(uint8_t* out)
{
    const cam_reg_seq* rows = camconf_get_otp_config();
    // Row 1 is used whatever the current camera is, so the configuration must keep the sub sensor
    // there.
    if (!rows || !rows[1].sensor)
        return 0;
    const cam_sensor_cfg& s = *rows[1].sensor;
    subdev dev(s.subdev);
    if (dev.fd < 0)
        return 0;
    tmr_msleep(10);
    return camera_read_sensor(dev.fd, s.i2c_addr, SDUM_INFO_REG, ADDR_16BIT, 1, out);
}
