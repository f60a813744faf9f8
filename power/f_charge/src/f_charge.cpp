/*
 * Registers four charging test commands and turns their values into calls on the charge driver.
 * Each handler answers help first, checks the value count, then switches on the action in the
 * first value. Where a command sets a current and then starts charging, the start is sent only if
 * the driver accepted the current.
 */
#include "f_charge/f_charge.h"

#include <cstdint>

#include "charge/charge.h"
#include "core/core_assert.h"

namespace {

const dcp_cmd_row f_charge_cmd_tab[] = {
    {"ebct", "(0-3, 0-)", "%d,%v", "ebct(action[,current],[mode])", do_ebct, DCP_GRP_PRODUCTION},
    {"vbcct", "(0-1, W, W)", "%v,%v,%v", "vbcct(action[,current[,current]])", do_vbcct, DCP_GRP_PRODUCTION},
    {"scct", "(0-3, 0-)", "%v,%v", "scct(action[,current],[mode])", do_scct, DCP_GRP_PRODUCTION},
    {"wcct", "(0-3, W, W)", "%v,%v,%v", "wcct(action[,<mode/current_bat>[,current_input]])", do_wcct,
     DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_charge_cmd_lnk;

// Holds the longer of the driver's two lists.
constexpr int RANGE_BUF = 300;

// The action is the first value's low 16 bits.
uint32_t act_of(int count, const dcp_val* p_val) { return static_cast<uint16_t>(dcp_uint(count, p_val, 0)); }
// The driver reports success as exactly 1; any other result, negative ones included, becomes an
// error.
int ok_or_error(int r) { return dcp_ok_if(r == 1); }

// Shared by the actions that only switch the mode: the empty answer goes out first, and the
// driver's result becomes the return code.
int mode_result(int id, const char* name, uint32_t mode)
{
    dcp_empty(id, name);
    return ok_or_error(charge_set_mode(mode));
}

void vbcct_help(int id)
{
    dcp_help(id, "vbcct",
             {"VBUS Charging Control Test command \n", "VBCCT=0 - Turn off charging\n",
              "VBCCT=1,[<current_bat>,[<current_input>]] - Turn on charging\n"});
    uint32_t n_bat = 0, n_in = 0, has_ilim = 0;
    charge_get_mode(CHARGE_GET_BAT_CNT, &n_bat);
    charge_get_mode(CHARGE_GET_IN_CNT, &n_in);
    char list[RANGE_BUF] = {};
    // If the battery current list cannot be had, help ends here and the input list is not tried.
    if (charge_get_range(list, 0) != 1) {
        dcp_printf(id, "vbcct", "Supported currents (N/A)\n");
        return;
    }
    dcp_printf(id, "vbcct", "Supported current_bat (%s)\n", list);
    // The buffer is used again for the input list, so the battery list is cleared out first.
    list[0] = '\0';
    // The order matters: the input list is asked for only once the driver has confirmed that it
    // has an input limit.
    if (charge_get_mode(CHARGE_GET_HAS_ILIM, &has_ilim) == 1 && has_ilim == 1 && charge_get_range(list, 1) == 1)
        dcp_printf(id, "vbcct", "Supported current_input (%s)\n", list);
}

} // namespace

void f_charge_init() { dcp_cmd_add(f_charge_cmd_tab, &f_charge_cmd_lnk); }

int do_ebct(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) return dcp_help(id, "ebct", {"VBUS charging command"});
    dcp_empty(id, "ebct");
    if (count < 1 || count > 2)
        return DCP_SYNTAX;
    uint32_t act = act_of(count, p_val);
    // With a single value only 0 and 3 mean something, and both run a check; the other actions
    // need a second value.
    if (count == 1) {
        if (act == 0) return ok_or_error(charge_set_mode(CHARGE_MODE_CHECK));
        if (act == 3) return ok_or_error(charge_set_mode(CHARGE_MODE_OTG_CHECK));
        return DCP_ERROR;
    }
    uint32_t cur = dcp_uint(count, p_val, 1);
    switch (act) {
    case 1: {
        static const uint32_t modes[] = {CHARGE_MODE_STOP, CHARGE_MODE_START_DCP, CHARGE_MODE_OTG_CHECK2};
        // The second value indexes the table, so the bound is tested first: EBCT=1,0 stops, 1,1
        // starts and 1,2 runs the second OTG check, while 1,3 is an error.
        return cur <= 2 ? ok_or_error(charge_set_mode(modes[cur])) : DCP_ERROR;
    }
    // Here the second value is the battery current; the input current is passed as 0.
    case 2: return ok_or_error(charge_set_current(cur, 0));
    case 4:
        if (cur > 1) return DCP_ERROR;
        return ok_or_error(charge_set_mode(cur == 1 ? CHARGE_MODE_OTG_ON : CHARGE_MODE_OTG_OFF));
    default: return DCP_SYNTAX;
    }
}

int do_vbcct(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) {
        vbcct_help(id);
        return DCP_OK;
    }
    if (count < 1 || count > 3)
        return DCP_SYNTAX;
    switch (act_of(count, p_val)) {
    case 0: return mode_result(id, "vbcct", CHARGE_MODE_STOP);
    case 1: {
        dcp_empty(id, "vbcct");
        int r = charge_set_current(dcp_uint(count, p_val, 1), dcp_uint(count, p_val, 2));
        // Starting only after the current is accepted keeps a refused value from starting a charge
        // at some other setting.
        if (r == 1) r = charge_set_mode(CHARGE_MODE_START_DCP);
        return ok_or_error(r);
    }
    case 2:
        dcp_empty(id, "vbcct");
        return ok_or_error(charge_dump());
    default:
        return dcp_answer(id, "vbcct", DCP_SYNTAX);
    }
}

int do_scct(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) return dcp_help(id, "scct", {"Simple Charging Control Test command"});
    if (count < 1 || count > 3)
        return DCP_SYNTAX;
    switch (act_of(count, p_val)) {
    case 0: return mode_result(id, "scct", CHARGE_MODE_STOP);
    case 1: {
        int r = charge_set_current(dcp_uint(count, p_val, 1), dcp_uint(count, p_val, 2));
        if (r == 1) r = charge_set_mode(CHARGE_MODE_START_SIMPLE);
        uint32_t sts = 0;
        // The status is extra information: if it cannot be read 0 is printed, and the return code
        // still follows the start alone.
        if (charge_get_mode(CHARGE_GET_USB_STATUS, &sts) != 1) sts = 0;
        dcp_printf(id, "scct", "0x%x", sts);
        return ok_or_error(r);
    }
    default:
        return dcp_answer(id, "scct", DCP_ERROR);
    }
}

int do_wcct(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) return dcp_help(id, "wcct", {"Simple Wireless Charging Control Test command"});
    if (count < 1 || count > 3) return dcp_answer(id, "wcct", DCP_SYNTAX);
    // Its meaning depends on the action: the battery current for 1, the on/off switch for 3.
    uint32_t second = dcp_uint(count, p_val, 1);
    switch (act_of(count, p_val)) {
    case 0: return mode_result(id, "wcct", CHARGE_MODE_STOP);
    case 1: {
        dcp_empty(id, "wcct");
        int r = charge_set_wireless_current(second, dcp_uint(count, p_val, 2));
        if (r == 1) r = charge_set_mode(CHARGE_MODE_START_SIMPLE);
        return ok_or_error(r);
    }
    case 2: {
        uint32_t present = 0, sts = 0;
        // Both reads must succeed, as the answer carries the two values together; if either fails,
        // only an error is sent.
        if (charge_get_wireless_state(&present) == 1 && charge_get_mode(CHARGE_GET_USB_STATUS, &sts) == 1) {
            dcp_printf(id, "wcct", "0x%x,0x%x", present, sts);
            return DCP_OK;
        }
        return dcp_answer(id, "wcct", DCP_ERROR);
    }
    case 3:
        dcp_empty(id, "wcct");
        // Needs exactly two values, so WCCT=3 alone or a third value is a syntax error, as is a
        // switch above 1.
        if (count != 2 || second > 1) return DCP_SYNTAX;
        return ok_or_error(charge_set_wireless_state(second == 1 ? 1 : 0));
    default:
        return dcp_answer(id, "wcct", DCP_ERROR);
    }
}
