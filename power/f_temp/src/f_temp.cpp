/*
 * Reads a temperature by translating the board's channel number to an ADC channel and handing it
 * to adcr_read. The format value is passed on as the read mode and also decides how the result is
 * printed.
 */
#include "f_temp/f_temp.h"

#include "adcr/adcr.h"
#include "core/core_assert.h"

namespace {
const dcp_cmd_row f_temp_cmd_tab[] = {
    {"temp", "(0-36)[,(0-2)]", "%v,%v", "TEMP=<channel>,<format>", do_temp_read, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_temp_cmd_lnk;

struct temp_map {
    int32_t temp;
    int32_t adc;
};
// Searched by number, not indexed, since the channels have gaps such as 9 to 15. Numbers must stay
// unique because the first match wins.
const temp_map temp_tab[] = {
    {0, 21},  {1, 18},  {2, 19},  {3, 20},  {4, 11},  {5, 36},  {6, 37},  {7, 38},
    {8, 41},  {16, 24}, {17, 25}, {18, 26}, {19, 27}, {20, 29}, {21, 30}, {22, 31},
    {23, 32}, {24, 33}, {25, 34}, {30, 13}, {36, 40},
};
}  // namespace

void f_temp_init() { dcp_cmd_add(f_temp_cmd_tab, &f_temp_cmd_lnk); }

int32_t temp_adc_channel(int32_t temp_channel)
{
    for (const temp_map& m : temp_tab)
        if (m.temp == temp_channel)
            return m.adc;
    return -1;
}

int do_temp_read(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) return dcp_help(id, "temp", {"Read temperatures"});
    if (count != 1 && count != 2) return dcp_answer(id, "temp", DCP_SYNTAX, DCP_BLANK);
    uint32_t mode = dcp_uint(count, p_val, 1, ADCR_RAW);
    int32_t value = 0;
    // Channel 16 reads ADC channel 24. An unmapped one such as 9 is passed on as -1, and an
    // ADCR_INVALID result becomes a syntax error.
    int r = adcr_read(temp_adc_channel(dcp_int(count, p_val, 0)), mode, &value);
    if (r == ADCR_OK) {
        // Only physical values are printed as signed decimals; the others are shown in hex.
        if (mode == ADCR_PHYS)
            dcp_printf(id, "temp", " %d", value);
        else
            dcp_printf(id, "temp", " 0x%x", static_cast<unsigned>(value));
        return DCP_OK;
    }
    return dcp_answer(id, "temp", r == ADCR_INVALID ? DCP_SYNTAX : DCP_ERROR);
}
