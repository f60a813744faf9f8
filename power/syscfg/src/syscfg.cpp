/*
 * Keeps one pointer to the platform table and passes each mode or setting call to it, with co()
 * asserting first that a table is attached.
 */
#include "syscfg/syscfg.h"

#include "core/core_assert.h"

namespace {
const syscfg_co* syscfg_cmd_co = nullptr;

const syscfg_co* co()
{
    FYX_ASSERT(syscfg_cmd_co != nullptr);
    return syscfg_cmd_co;
}
}  // namespace

void syscfg_init() { syscfg_cmd_co = nullptr; }

void syscfg_cmd_co_attach(const syscfg_co* table)
{
    FYX_ASSERT(table != nullptr);
    syscfg_cmd_co = table;
}

int syscfg_set_mode(uint32_t mode) { return co()->set_mode(mode); }
const syscfg_mode* syscfg_get_modes(int* count) { return co()->get_modes(count); }
const syscfg_setting* syscfg_get_settings(int* count) { return co()->get_settings(count); }
const char* syscfg_get_setting(uint32_t index) { return co()->get_setting(index); }
int syscfg_set_setting(uint32_t index, const char* text) { return co()->set_setting(index, text); }

int syscfg_set_ip_addr(uint32_t last)
{
    const syscfg_co* t = co();
    // The one operation a table may leave null. The others are called without a check, so a table
    // must fill them all.
    return t->set_ip_addr ? t->set_ip_addr(static_cast<uint8_t>(last)) : SYSCFG_FAIL;
}
