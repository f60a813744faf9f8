/*
 * Forwards register calls to the one attached table, after asserting that both the table and the
 * wanted operation are there.
 */
#include "spmi/spmi.h"

#include "core/core_assert.h"

namespace {
const spmi_co* p_spmi_co = nullptr;
}

void spmi_init() { p_spmi_co = nullptr; }

void spmi_co_attach(const spmi_co* p_co)
{
    FYX_ASSERT(p_co != nullptr);
    p_spmi_co = p_co;
}

int spmi_read(uint32_t bus, uint32_t addr, uint8_t* p_buf, uint32_t count)
{
    FYX_ASSERT(p_spmi_co != nullptr && p_spmi_co->read != nullptr);
    // The back end takes an 8-bit bus, so only the low byte goes on: 0x103 would arrive as 3.
    return p_spmi_co->read(static_cast<uint8_t>(bus), addr, p_buf, count);
}

int spmi_write(uint32_t bus, uint32_t addr, const uint8_t* p_buf, uint32_t count)
{
    FYX_ASSERT(p_spmi_co != nullptr && p_spmi_co->write != nullptr);
    return p_spmi_co->write(static_cast<uint8_t>(bus), addr, p_buf, count);
}

int spmi_masked_write(uint32_t bus, uint32_t mask, uint32_t addr, uint32_t value, uint32_t count)
{
    FYX_ASSERT(p_spmi_co != nullptr && p_spmi_co->masked_write != nullptr);
    // Mask and value are cut to one register's width as well.
    return p_spmi_co->masked_write(static_cast<uint8_t>(bus), static_cast<uint8_t>(mask), addr,
                                   static_cast<uint8_t>(value), count);
}
