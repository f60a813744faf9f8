/*
 * Translates the usbc values into a set code for the USB module. Act 5 is different: it queries
 * the charger type and returns before code_of() is reached. The other acts go through code_of()
 * and, unless refused, on to usb_set().
 */
#include "f_usb/f_usb.h"

#include <cstdint>

#include "core/core_assert.h"
#include "usb/usb.h"
#include "usb_linux/usb_linux.h"

namespace {

const dcp_cmd_row f_usb_cmd_tab[] = {
    {"usbc", "", "%v,%v,%v", "usbc(act,opt,timeout)", do_usb_usbc, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_usb_cmd_lnk;

constexpr int NO_CODE = -1;

// The set code for act and option, or NO_CODE for a refused pair.
int code_of(uint32_t act, uint32_t opt)
{
    // Acts 0 to 2 ignore the option; 3, 4 and 6 accept only 0 or 1. Act 3 gives code 3 for both,
    // act 4 gives 5 or 6, and act 6 gives 7 or 8.
    switch (act) {
    case 0: case 1: case 2: return static_cast<int>(act);
    case 3: return opt <= 1 ? 3 : NO_CODE;
    case 4: return opt <= 1 ? static_cast<int>(5 + opt) : NO_CODE;
    case 6: return opt <= 1 ? static_cast<int>(7 + opt) : NO_CODE;
    default: return NO_CODE;
    }
}

} // namespace

void f_usb_init() { dcp_cmd_add(f_usb_cmd_tab, &f_usb_cmd_lnk); }

int do_usb_usbc(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) return dcp_help(id, "usbc", {"USB control command"});
    if (count < 1 || count > 3) return dcp_answer(id, "usbc", DCP_SYNTAX, DCP_BLANK);
    uint32_t act = dcp_uint(count, p_val, 0);
    uint32_t opt = dcp_uint(count, p_val, 1);
    // A time left out becomes -1, which passes the upper limit below and reaches usb_set as it is.
    int32_t timeout = dcp_int(count, p_val, 2, -1);
    if (act == 5) {
        uint32_t type = 0;
        if (usb_get(USB_GET_CHG_TYPE, &type) != 1) return dcp_answer(id, "usbc", DCP_ERROR, DCP_BLANK);
        dcp_printf(id, "usbc", "%d", static_cast<int>(type));
        return DCP_OK;
    }
    int code = code_of(act, opt);
    // The check sleeps the pulse on the timer thread: keep it short.
    if (code == static_cast<int>(USB_SET_VBUS_CHECK) && timeout > USB_VBUS_PULSE_MAX_MS)
        code = NO_CODE;
    // Sent for refused values too, so the paths below return only a result code.
    dcp_empty(id, "usbc", DCP_BLANK);
    if (code == NO_CODE)
        return DCP_SYNTAX;
    return dcp_ok_if(usb_set(static_cast<uint32_t>(code), timeout) == 1);
}
