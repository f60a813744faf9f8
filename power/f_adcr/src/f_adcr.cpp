/*
 * Registers the adcr command, which reads one ADC channel in a chosen format and prints the value
 * in hex. Its help also lists the channels from the driver's own table.
 */
#include "f_adcr/f_adcr.h"

#include "adcr/adcr.h"
#include "core/core_assert.h"

namespace {
const dcp_cmd_row f_adcr_cmd_tab[] = {
    {"adcr", "0x0-0xFF[,(0-3)]", "%v,%v", "ADCR(channel,format)", do_adcr_read, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_adcr_cmd_lnk;

void list_channels(int id)
{
    const adcr_chan* tab = adcr_channel_info();
    if (!tab) {
        dcp_printf(id, "", "No table found!");
        return;
    }
    // A null description ends the table. An empty one is skipped but still counted, so the printed
    // index stays the channel number.
    for (unsigned ch = 0; tab[ch].desc != nullptr; ch++)
        if (tab[ch].desc[0] != '\0')
            dcp_printf(id, "", "0x%x - %s", ch, tab[ch].desc);
}
}  // namespace

void f_adcr_init() { dcp_cmd_add(f_adcr_cmd_tab, &f_adcr_cmd_lnk); }

int do_adcr_read(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) {
        dcp_printf(id, "adcr", "Read adc channels ");
        list_channels(id);
        return DCP_OK;
    }
    if (count != 1 && count != 2) return dcp_answer(id, "adcr", DCP_SYNTAX, DCP_BLANK);
    // Without a second value the reading is in millivolts.
    uint32_t mode = dcp_uint(count, p_val, 1, ADCR_MV);
    int32_t value = 0;
    int r = adcr_read(dcp_int(count, p_val, 0), mode, &value);
    if (r == ADCR_OK) {
        // A negative reading prints as its 32-bit pattern: -1 gives 0xffffffff.
        dcp_printf(id, "adcr", "0x%x", static_cast<unsigned>(value));
        return DCP_OK;
    }
    return dcp_answer(id, "adcr", r == ADCR_INVALID ? DCP_SYNTAX : DCP_ERROR);
}
