// The two TFA9890 speaker amplifiers on I2C bus 11 (left 0x34, right 0x35):
// 16-bit registers sent MSB first, the revision 0x80 in 0x03, a status word
// in 0x00, and register 0x59 reachable only while 0x40 holds the key
// 0x5A6B. Both are powered by PMIC GPIO 13 as an output driven low; without
// power they do not answer (NAK) and come back from reset.
//
//   chip tfa9890uk-L value status WORD    the status word
//   chip tfa9890uk-L value amp            on, off or unpowered
#include "emu/emu_chip.h"
#include "emu/emu_pmic.h"

#include <atomic>
#include <cerrno>
#include <memory>

namespace {

constexpr uint32_t STATUS = 0x00, REV = 0x03, SYS_CTRL = 0x09, KEY_REG = 0x40, MTP = 0x59;
constexpr uint16_t REV_ID = 0x0080, KEY = 0x5A6B, PWDN = 0x0001;
constexpr int SUPPLY_GPIO = 13;

struct tfa {
    uint16_t mtp = 0;  // 0x59 as last written with the key
};

std::shared_ptr<emu_chip> add(const char* name, uint32_t addr, std::shared_ptr<std::atomic<bool>> powered)
{
    auto st = std::make_shared<tfa>();
    emu_chip_def d;
    d.at = {{name, emu_chip_bus::i2c, 11, addr}};
    d.data_bits = 16;
    d.reset = {{REV, REV_ID}, {SYS_CTRL, 0x0619}};
    d.id_reg = REV;
    d.regs.push_back({MTP, MTP,
                      [](emu_chip& c, uint32_t, uint16_t stored) {
                          return c.peek_locked(KEY_REG) == KEY ? stored : static_cast<uint16_t>(0);
                      },
                      [st](emu_chip& c, uint32_t, uint16_t v) {
                          if (c.peek_locked(KEY_REG) == KEY)
                              st->mtp = v;
                          else
                              c.poke_locked(MTP, st->mtp);
                      }});
    emu_chip_channel status;
    status.name = "status";
    status.unit = "word";
    status.min = 0;
    status.max = 0xffff;
    status.apply = [](emu_chip& c, const std::vector<double>& v) {
        c.poke_locked(STATUS, static_cast<uint16_t>(v[0]));
    };
    d.channels.push_back(status);
    emu_chip_channel amp;
    amp.name = "amp";
    amp.state = [powered](emu_chip& c) {
        if (!powered->load())
            return std::string("unpowered");
        const uint16_t sc = c.peek_locked(SYS_CTRL);
        return std::string((sc & PWDN) ? "off" : "on");
    };
    d.channels.push_back(amp);
    d.msg = [powered](emu_chip& c, emu_chip_msg& m) {
        if (!powered->load()) {
            errno = ENXIO;
            return -1;
        }
        return emu_chip_i2c_default(c, m);
    };
    return emu_chip_add(std::move(d));
}

} // namespace

void emu_tfa9890_init()
{
    auto powered = std::make_shared<std::atomic<bool>>(false);
    auto left = add("tfa9890uk-L", 0x34, powered);
    auto right = add("tfa9890uk-R", 0x35, powered);
    emu_pmic_gpio_watch(SUPPLY_GPIO, [powered, left, right](int level) {
        const bool on = level == 0;
        if (powered->exchange(on) && !on)
            for (const auto& c : {left, right}) {
                std::lock_guard<std::mutex> g(c->mu());
                c->reset_locked();
            }
    });
}
