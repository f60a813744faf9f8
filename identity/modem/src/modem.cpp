#include "modem/modem.h"

#include "core/core_assert.h"

namespace {
const modem_co* modem_cmd_co = nullptr;

// The slot's result, or 0 when the slot or the table is missing.
template <typename Slot, typename... Args>
int call(Slot modem_co::*slot, Args... args)
{
    if (!modem_cmd_co || !(modem_cmd_co->*slot)) return 0;
    return (modem_cmd_co->*slot)(args...);
}
}  // namespace

// The table is attached once in registration and stays.
void modem_init() {}

void modem_co_attach(const modem_co* p_co) { modem_cmd_co = p_co; }

int modem_boot(uint32_t mode)
{
    FYX_ASSERT(modem_cmd_co != nullptr && modem_cmd_co->boot != nullptr);
    return modem_cmd_co->boot(mode);
}

int modem_reset(uint32_t value) { return call(&modem_co::reset, value); }
int modem_switch_get(uint32_t* p_value) { return call(&modem_co::switch_get, p_value); }
int modem_switch_set(uint32_t value) { return call(&modem_co::switch_set, value); }
int modem_fuse(uint8_t* p_data, uint32_t count) { return call(&modem_co::fuse, p_data, count); }
int modem_id(uint32_t* p_id) { return call(&modem_co::id, p_id); }
