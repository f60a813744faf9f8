/*
 * Drives the flash LED, its calibration value and its voltage reading from one station command,
 * flsh. do_flsh_ctrl narrows up to three numbers to act, sub-act and value, then finds the act in
 * act_rows and calls its function. That function checks the sub-act and value where it uses them,
 * calls the flash, trim or ADC layer, and sends the answer itself.
 */
#include "f_flash/f_flash.h"

#include <cstdint>
#include <iterator>

#include "adc/adc.h"
#include "core/core_assert.h"
#include "trim/trim.h"
#include "wld/wld.h"

namespace {

const dcp_cmd_row f_flash_cmd_tab[] = {
    {"flsh", "(0x11-0x15)[,(0-6)[,(0-65535)]]", "%v,%v,%v", "set(act,subact,val)", do_flsh_ctrl,
     DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_flash_cmd_lnk;

const char* const help_lines[] = {
    "flash control",
    "act(0x11=flash control)",
    "act(0x12=read vfcal data from ta)",
    "act(0x13=write vfcal data to ta)",
    "act(0x14=read voltage)",
    "act(0x15=external strobe signal)",
    "act(0x16=selftest)",
    "act(0x17=dump registers)",
};

constexpr uint32_t TRIM_VFCAL = 26;
constexpr uint32_t VFCAL_MAX = 2;
const char* const ADC_FLASH_LED = "flash_led";

using wld_op = uint32_t (*)(uintptr_t, uintptr_t, uintptr_t);

// Flash control with sub-act 1, by value.
struct ctl_row {
    wld_op op;
    uintptr_t a, b;
};
// The station's value is the index here: value 3 calls wld_flash_flash(300, 1, 0). Reordering rows
// would change what existing commands do.
const ctl_row ctl_rows[] = {
    {wld_flash_start, 0, 0},     {wld_flash_indicator, 1, 0}, {wld_flash_torch, 1, 0},
    {wld_flash_flash, 300, 1},   {wld_flash_torch, 2, 0},
};

int answer(int id, bool ok) { return dcp_answer(id, "flsh", dcp_ok_if(ok)); }

int ctl(int id, uint8_t sub, uint16_t val)
{
    // Sub-act 0 stops the flash whatever the value is.
    if (sub == 0)
        return answer(id, wld_flash_stop() != 0);
    if (sub != 1 || val >= std::size(ctl_rows))
        return dcp_answer(id, "flsh", DCP_SYNTAX);
    const ctl_row& r = ctl_rows[val];
    return answer(id, r.op(r.a, r.b, 0) != 0);
}

// Zeroed first, so that a 1-byte unit reads as its byte.
int vfcal_read(int id, uint8_t sub, uint16_t val)
{
    if (sub != 0 || val != 3)
        return dcp_answer(id, "flsh", DCP_SYNTAX);
    uint16_t vfcal = 0;
    // The size is tested before the read because the destination holds only two bytes; a larger
    // unit would be written past it.
    if (trim_get_size(TRIM_VFCAL) > VFCAL_MAX || trim_rd(TRIM_VFCAL, &vfcal) == 0)
        return dcp_answer(id, "flsh", DCP_ERROR);
    dcp_printf(id, "flsh", "%d", static_cast<int>(vfcal));
    return DCP_OK;
}

// Two bytes in the machine's order (little-endian).
int vfcal_write(int id, uint8_t sub, uint16_t val)
{
    if (sub != 6)
        return dcp_answer(id, "flsh", DCP_SYNTAX);
    return answer(id, trim_wr(TRIM_VFCAL, &val, sizeof val) == 1);
}

int voltage(int id, uint8_t sub, uint16_t)
{
    if (sub > 1)
        return dcp_answer(id, "flsh", DCP_SYNTAX);
    int32_t v = 0;
    if (adc_read(ADC_FLASH_LED, sub == 0 ? 0 : 2, &v) == 0)
        return dcp_answer(id, "flsh", DCP_ERROR);
    // The sub-act sets both the ADC argument and the width shown. A reading of 0x1234 would print
    // as 52 with sub-act 0 and as 4660 with sub-act 1.
    dcp_printf(id, "flsh", "%d", sub == 0 ? static_cast<int>(v & 0xFF) : static_cast<int>(v & 0xFFFF));
    return DCP_OK;
}

// A failed strobe answers its result word alone.
int strobe(int id, uint8_t, uint16_t)
{
    if (wld_flash_strobe(300, 1, 0) == 0)
        return DCP_ERROR;
    return dcp_answer(id, "flsh", DCP_OK);
}

int selftest(int id, uint8_t, uint16_t)
{
    // Preset to 0 because a driver may succeed without filling it. Its address travels as the
    // first word, so it is valid only during the call.
    uint32_t result = 0;
    if (wld_flash_selftest(reinterpret_cast<uintptr_t>(&result), 0, 0) == 0)
        return dcp_answer(id, "flsh", DCP_ERROR);
    dcp_printf(id, "flsh", "%d", static_cast<int>(result));
    return DCP_OK;
}

int dump(int id, uint8_t, uint16_t) { return answer(id, wld_flash_dump() != 0); }

struct act_row {
    uint8_t act;
    int (*fn)(int id, uint8_t sub, uint16_t val);
};
const act_row act_rows[] = {
    {0x11, ctl},     {0x12, vfcal_read}, {0x13, vfcal_write}, {0x14, voltage},
    {0x15, strobe},  {0x16, selftest},   {0x17, dump},
};

} // namespace

void f_flash_init() { dcp_cmd_add(f_flash_cmd_tab, &f_flash_cmd_lnk); }

int do_flsh_ctrl(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP)
        return dcp_help(id, "flsh", help_lines);
    if (!dcp_in(count, 1, 3))
        return dcp_answer(id, "flsh", DCP_SYNTAX);
    // Only the low bits count: 0x211 is flash control.
    const auto act = static_cast<uint8_t>(dcp_uint(count, p_val, 0));
    // Narrowing wraps and does not refuse: a sub-act of 257 is taken as 1, and a value of 65536 as
    // 0.
    const auto sub = static_cast<uint8_t>(dcp_uint(count, p_val, 1));
    const auto val = static_cast<uint16_t>(dcp_uint(count, p_val, 2));
    for (const act_row& r : act_rows)
        if (r.act == act)
            return r.fn(id, sub, val);
    return dcp_answer(id, "flsh", DCP_SYNTAX);
}
