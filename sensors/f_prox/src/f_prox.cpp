/*
 * Offers two commands over one proximity driver, so a start or stop made through one also affects
 * the other. Each handler takes its action from the first value, calls the driver and replies
 * under its own command name. proxs stores its further values as driver settings before it
 * measures, while cpst passes them as arguments of a single call.
 */
#include "f_prox/f_prox.h"

#include <cstdint>

#include "core/core_assert.h"
#include "prx/prx.h"

namespace {

const dcp_cmd_row f_prx_cmd_tab[] = {
    {"proxs", "(0-3)[,(0-0xFFFF),(0-0xFFFF),(0-0xFF),(0-0x3),(0-0xF)]", "%d,%v,%v,%v,%v,%v",
     "test(act,p1,p2,p3,p4,p5,p6)", do_prox_sensor, DCP_GRP_PRODUCTION},
    {"cpst", "(0-6),(1-2),(0-0xFFFF)", "%d,%d,%d", "test(act,p1,p2)", do_prox_cpst, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_prx_cmd_lnk;

constexpr const char* PROXS = "proxs";
constexpr const char* CPST = "cpst";

// The two commands differ in their replies without data: proxs passes DCP_BLANK, cpst leaves that
// argument at its default.
int blank(int id, int result) { return dcp_answer(id, PROXS, result, DCP_BLANK); }
int empty(int id, int result) { return dcp_answer(id, CPST, result); }

uint16_t p16(int count, const dcp_val* p_val, int i) { return static_cast<uint16_t>(dcp_uint(count, p_val, i)); }

// The given values p_first..p_last become settings, the last one first.
void settings(int count, const dcp_val* p_val, int last, int first_setting)
{
    // Stops at 1 because value 0 is the action. With last 4, first_setting 0 and a count of 3,
    // values 4 and 3 are skipped, then value 2 goes to setting 1 and value 1 to setting 0.
    // Settings without a value are not written.
    for (int i = last; i >= 1; --i)
        if (i < count) prx_set_reg(static_cast<uint32_t>(first_setting + i - 1), p16(count, p_val, i));
}

// Reads b[0] to b[8], so the buffer must hold at least nine bytes.
int nine(int id, const uint8_t* b)
{
    dcp_printf(id, CPST, "0x%02x,0x%02x,0x%02x,0x%02x,0x%02x,0x%02x,0x%02x,0x%02x,0x%02x", b[0], b[1], b[2], b[3],
               b[4], b[5], b[6], b[7], b[8]);
    return DCP_OK;
}

} // namespace

void f_prox_init() { dcp_cmd_add(f_prx_cmd_tab, &f_prx_cmd_lnk); }

int do_prox_sensor(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (count == 0) return blank(id, DCP_SYNTAX);
    uint16_t act = p16(count, p_val, 0);
    // The limits count the action too: action 2 takes up to four settings, numbers 0 to 3, and
    // action 3 up to five, numbers 5 to 9.
    if ((act == 2 && count > 5) || (act == 3 && count > 6)) return blank(id, DCP_SYNTAX);
    if (action == DCP_HELP) return dcp_help(id, PROXS, {"Tests the proximity sensor"});
    uint16_t n = 0;
    switch (act) {
    case 0: return blank(id, prx_start() ? DCP_OK : DCP_ERROR);
    case 1:
        if (!prx_adc(&n)) return blank(id, DCP_ERROR);
        dcp_printf(id, PROXS, "0x%04X", n);
        return DCP_OK;
    case 2:
        settings(count, p_val, 4, 0);
        if (!prx_digital(&n)) return blank(id, DCP_ERROR);
        dcp_printf(id, PROXS, "0x%02X", n);
        return DCP_OK;
    case 3: {
        settings(count, p_val, 5, 5);
        // The result is part of the answer here, so 0 is printed as a value; in action 2 a 0 is an
        // error.
        int near = prx_digital(&n);
        dcp_printf(id, PROXS, "%d,0x%04X", near, n);
        return DCP_OK;
    }
    default: return blank(id, DCP_SYNTAX);
    }
}

int do_prox_cpst(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_QUERY) return empty(id, DCP_ERROR);
    if (action == DCP_HELP) return dcp_help(id, CPST, {"Test capacitive proximity sensor"});
    if (count < 1 || count > 3) return empty(id, DCP_SYNTAX);
    // The casts keep the low 8 bits, so 256 acts as 0.
    uint8_t act = static_cast<uint8_t>(dcp_uint(count, p_val, 0));
    uint8_t p1 = static_cast<uint8_t>(dcp_uint(count, p_val, 1));
    uint16_t p2 = p16(count, p_val, 2);
    uint16_t n = 0, w = 0;
    uint8_t buf[PRX_TA_LEN] = {};
    switch (act) {
    case 0: return empty(id, prx_stop() ? DCP_OK : DCP_ERROR);
    case 1: return empty(id, prx_start() ? DCP_OK : DCP_ERROR);
    case 2:
        if (count != 3) return empty(id, DCP_SYNTAX);
        // A failed prx_digital skips the average, and the reply needs both numbers.
        if (!prx_digital(&n) || !prx_average(p1, p2, &w)) return empty(id, DCP_ERROR);
        dcp_printf(id, CPST, "%d,%d", n, w);
        return DCP_OK;
    case 3:
        if (!prx_read_id(&w)) return empty(id, DCP_ERROR);
        dcp_printf(id, CPST, "0x%04x", w);
        return DCP_OK;
    case 4: return prx_ta_w(buf) ? nine(id, buf) : empty(id, DCP_ERROR);
    case 5:
        if (count != 3) return empty(id, DCP_SYNTAX);
        if (!prx_calib(p1, p2, &w)) return empty(id, DCP_ERROR);
        // Splits the 16-bit result, high byte first: 0x1234 is sent as 0x12,0x34.
        dcp_printf(id, CPST, "0x%02x,0x%02x", w >> 8, w & 0xff);
        return DCP_OK;
    case 6: return prx_ta_r(buf) ? nine(id, buf) : empty(id, DCP_ERROR);
    default: return empty(id, DCP_SYNTAX);
    }
}
