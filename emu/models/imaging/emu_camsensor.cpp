// The camera sensors' sub-devices as chips: the kit's sensor-configuration
// request over a 16-bit register space, the thermistor and OTP bytes as
// value channels.
#include "emu/emu_camsensor.h"

#include "emu/emu_chip.h"

#include <cmath>

namespace {

// The thermistor byte: degrees, below zero as two's complement.
void temp_apply(emu_chip& c, const std::vector<double>& v)
{
    long deg = std::lround(v[0]);
    c.poke_locked(EMU_CAM_TEMP_REG, static_cast<uint16_t>(deg < 0 ? 256 + deg : deg));
}

emu_chip_channel otp(uint16_t first)
{
    emu_chip_channel ch;
    ch.name = "otp";
    ch.unit = "bytes";
    ch.n = 0;
    ch.min = 0;
    ch.max = 255;
    ch.apply = [first](emu_chip& c, const std::vector<double>& v) {
        for (size_t i = 0; i < v.size(); i++)
            c.poke_locked(static_cast<uint16_t>(first + i), static_cast<uint16_t>(std::lround(v[i])));
    };
    return ch;
}

emu_chip_def sensor(const char* name, const char* node, uint32_t addr7, uint16_t otp_reg)
{
    emu_chip_def d;
    d.at.push_back({name, emu_chip_bus::dev, 0, addr7, 0, node});
    d.reg_bits = 16;
    d.size = 0x10000;
    d.dev.ioctl = emu_chip_cam_ioctl;
    d.channels.push_back(otp(otp_reg));
    return d;
}

} // namespace

void emu_camsensor_init()
{
    emu_chip_def main = sensor("camsensor-main", "/dev/v4l-subdev12", 0x10, EMU_CAM_MAIN_OTP_REG);
    emu_chip_channel temp;
    temp.name = "temp";
    temp.unit = "C";
    temp.min = -20;
    temp.max = 80;
    temp.apply = temp_apply;
    temp.init = {0};
    main.channels.push_back(std::move(temp));
    emu_chip_add(std::move(main));
    emu_chip_add(sensor("camsensor-sub", "/dev/v4l-subdev13", 0x36, EMU_CAM_SUB_OTP_REG));
}
