/*
 * Lets the station read and drive PMIC pins through three text commands. t_pin_qpnp_init registers
 * the command table, whose rows name the handlers. A handler serves the help request first, then
 * has the first argument checked as a pin, calls the pin_qpnp layer and answers with the values it
 * used or read.
 */
#include "t_pin_qpnp/t_pin_qpnp.h"

#include <cstdint>

#include "core/core_assert.h"
#include "pin_qpnp/pin_qpnp.h"

namespace {

const dcp_cmd_row t_pin_qpnp_cmd_tab[] = {
    {"pmin", "(0-255)", "%d", "pmic pin input status read (num)", do_pm_pin_in, DCP_GRP_STANDARD},  // FYX_SEAM_OK: help text
    {"pmout", "(0-255)[,(0,1)]", "%d,%d", "pmic pin output level set(num,level)", do_pm_pin_out,
     DCP_GRP_STANDARD},
    {"pmmo", "(0-255)[,(0-6)]", "%d,%d", "pmic pin mode set(num,mode)", do_pm_pin_mode, DCP_GRP_STANDARD},
    DCP_CMD_END,
};
dcp_cmd_lnk t_pin_qpnp_cmd_lnk;

// One above PIN_MAX, so a missing argument fails the same range test as a pin that is too high.
constexpr int PIN_MISSING = 1024;
constexpr int PIN_MAX = 1023;

// The pin as its low 16 bits, or -1 (after the SYNTAX answer text) when it
// is missing or above 1023.
int pin_arg(int id, const char* name, int count, const dcp_val* p_val)
{
    int pin = static_cast<int>(static_cast<uint16_t>(dcp_uint(count, p_val, 0, PIN_MISSING)));
    if (pin > PIN_MAX) {
        dcp_empty(id, name);
        return -1;
    }
    return pin;
}

// The pin of a setting command; a query has nothing to set and answers as a
// bad pin does.
int set_pin_arg(int id, const char* name, unsigned action, int count, const dcp_val* p_val)
{
    int pin = pin_arg(id, name, count, p_val);
    // A negative pin was already answered by pin_arg; skipping it here keeps the station from
    // getting two answers to one command.
    if (pin >= 0 && action == DCP_QUERY) {
        dcp_empty(id, name);
        return -1;
    }
    return pin;
}

}  // namespace

void t_pin_qpnp_init() { dcp_cmd_add(t_pin_qpnp_cmd_tab, &t_pin_qpnp_cmd_lnk); }

int do_pm_pin_in(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) return dcp_help(id, "pmin", {" reads pmic pin input level", " response: 0=low, 1=high"});
    // Uses pin_arg, not set_pin_arg, because a read is also valid as a query.
    int pin = pin_arg(id, "pmin", count, p_val);
    if (pin < 0) return DCP_SYNTAX;
    uint32_t level = pin_qpnp_gpio_rd(pin);
    // A failed read is printed too, with PIN_LEV_FAIL as the level; the return value is what marks
    // the error.
    dcp_printf(id, "pmin", "%d,%d", pin, static_cast<int>(level));
    return level == PIN_LEV_FAIL ? DCP_ERROR : DCP_OK;
}

int do_pm_pin_out(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) return dcp_help(id, "pmout", {" sets pmic pin output level", " 0=low, 1=high"});
    int pin = set_pin_arg(id, "pmout", action, count, p_val);
    if (pin < 0) return DCP_SYNTAX;
    // The level defaults to 1: pmout with pin 5 alone sets it high and answers "5,1". A failure
    // answers "5" without a level.
    int level = dcp_int(count, p_val, 1, 1);
    if (pin_qpnp_gpio_set(pin, level) != 1) {
        dcp_printf(id, "pmout", "%d", pin);
        return DCP_ERROR;
    }
    dcp_printf(id, "pmout", "%d,%d", pin, level);
    return DCP_OK;
}

int do_pm_pin_mode(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP)
        return dcp_help(id, "pmmo", {" gets/sets pmic pin mode", " 0=in, 1=out, 2=in-out, 3=bidirectional,",
                                     " 4=analog in, 5=analog out, 6=sink"});
    int pin = set_pin_arg(id, "pmmo", action, count, p_val);
    if (pin < 0) return DCP_SYNTAX;
    // The set form with the pin alone reads the mode back. The query form does not get this far,
    // because set_pin_arg refuses it.
    if (count < 2) {
        dcp_printf(id, "pmmo", "%d,%d", pin, pin_qpnp_get_mode(pin));
        return DCP_OK;
    }
    int mode = dcp_int(count, p_val, 1);
    if (pin_qpnp_set_mode(pin, mode) != 1) {
        dcp_printf(id, "pmmo", "%d", pin);
        return DCP_ERROR;
    }
    dcp_printf(id, "pmmo", "%d,%d", pin, mode);
    return DCP_OK;
}
