// The memory supply converter: its identity register is all the service
// reads.
#include "emu/emu_chip.h"

namespace {

constexpr uint32_t ID_REG = 0x03;
constexpr uint16_t ID = 0x24;

} // namespace

void emu_lpddr3_init()
{
    emu_chip_def d;
    d.at.push_back({"lpddr3", emu_chip_bus::i2c, 11, 0x1c});
    d.reset = {{ID_REG, ID}};
    d.id_reg = ID_REG;
    emu_chip_add(std::move(d));
}
