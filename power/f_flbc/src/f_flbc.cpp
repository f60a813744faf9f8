/*
 * Starts a boost test through the flbc layer and fetches its outcome with a later command. The
 * first value picks the action: 1 merges the given times into the layer's defaults and starts the
 * test, 2 prints the stored result. Nothing about the test is kept here, so asking for a result
 * before it is ready simply ends in an error.
 */
#include "f_flbc/f_flbc.h"

#include <cstdint>

#include "core/core_assert.h"
#include "flbc/flbc.h"

namespace {

const dcp_cmd_row f_flbc_cmd_tab[] = {
    {"flbc", "(1-2)[,(1)[,W[,W]]]", "%v,%v,%v,%v", "act,param,tmo_val1,tmo_val2", do_flbc, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_flbc_cmd_lnk;

const char* const help_lines[] = {
    "FLBC:Tests the Flash LED Boost Control",
    "act(0x1,0x1=boost, read voltage, save to RAM)",
    "0x1,0x1[,tmo_val1[,tmo_val2]]",
    "tmo_val1:Timeout[ms] to USB disconnect.",
    "tmo_val2:Boost time[ms] until read ADC.",
    "act(0x2:read voltage[V] from RAM)",
};

// The timer and the deferred call take 32-bit microseconds.
bool fits_us(uint32_t ms) { return static_cast<uint64_t>(ms) * 1000u <= UINT32_MAX; }

// Both times may be at most 4294967 ms, since 4294968 * 1000 no longer fits 32 bits.
int start(int id, int count, dcp_val* p_val)
{
    if (count < 2 || static_cast<uint16_t>(dcp_uint(count, p_val, 1)) != 1)
        return DCP_SYNTAX;
    flbc_arg arg{};
    // Must come before the two reads below, which fall back to these defaults for a time left out.
    flbc_get_default_args(&arg);
    arg.disc_tmo_ms = dcp_uint(count, p_val, 2, arg.disc_tmo_ms);
    arg.boost_ms = dcp_uint(count, p_val, 3, arg.boost_ms);
    // A zero time-out would be a timer that never runs.
    if (arg.disc_tmo_ms == 0 || !fits_us(arg.disc_tmo_ms) || !fits_us(arg.boost_ms))
        return DCP_SYNTAX;
    dcp_empty(id, "flbc");
    return flbc_start(&arg) == 1 ? DCP_OK : DCP_ERROR;
}

int results(int id)
{
    // Preset to a code other than OK, so a provider that leaves it untouched gives an error.
    uint32_t resp = FLBC_RESP_NONE;
    uint8_t status = 0;
    int32_t mv = 0;
    flbc_get_results(&resp, &status, &mv);
    if (resp != FLBC_RESP_OK) return dcp_answer(id, "flbc", DCP_ERROR);
    // Millivolts are printed as volts with three decimals: 4215 gives 4.215.
    dcp_printf(id, "flbc", "%u,%d.%03d", static_cast<unsigned>(status), mv / 1000, mv % 1000);
    return DCP_OK;
}

} // namespace

void f_flbc_init() { dcp_cmd_add(f_flbc_cmd_tab, &f_flbc_cmd_lnk); }

int do_flbc(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    // The help lines carry their own "FLBC:".
    if (action == DCP_HELP) return dcp_help(id, nullptr, help_lines);
    if (count < 1 || count > 4)
        return DCP_SYNTAX;
    switch (static_cast<uint16_t>(dcp_uint(count, p_val, 0))) {
    case 1: return start(id, count, p_val);
    case 2: return results(id);
    default: return DCP_SYNTAX;
    }
}
