/*
 * Turns a millivolt reading and the state of one input into a key, finds the key's row in a table
 * of ranges, and writes that row's band text to a trim unit that is still empty. Setup is the same
 * read with its outputs dropped, so it can also cause the first store. What get_config hands out
 * is the stored text, not a fresh reading.
 */
#include "rfbv_tarvesk/rfbv_tarvesk.h"

#include <cstring>

#include "adcr/adcr.h"
#include "pin/pin.h"
#include "rfbv/rfbv.h"
#include "trim/trim.h"

const rfbv_map_row rfbv_tarvesk_map[] = {
    {101705, 101899, "WIFI", "WiFi(NUVIK)"},
    {101420, 101594, "L1234578W12458", "Brazil non-CA(KILTO OLVANE)"},
    {101236, 101395, "L123578_28W1258", "GLOBAL LTE APAC Non-CA(TAIWAN)"},
    {101087, 101231, "", "UNUSED"},
    {100801, 100917, "", "UNUSED"},
    {100565, 100653, "", "UNUSED"},
    {100353, 100414, "", "UNUSED"},
    {100215, 100256, "L13_41W128", "DRAPHON(FELST)"},
    {100000, 100057, "", "UNUSED"},
    {1705, 1899, "L1234578_13_17_20W12458", "GLOBAL LTE non-CA(TOSK/PYM)"},
    {1420, 1594, "W12458", "GLOBAL HSPA(OMVAR)"},
    {1236, 1395, "L135_19_21W156_19", "TWQ(KRESK)"},
    {1087, 1231, "C06L135_17_18_41LCA1_18W1258", "WUMP(PLUDO)"},
    {801, 917, "L1234578_13_17_20LCA3_20W12458", "GLOBAL LTE CA(TOSK C)"},
    {565, 653, "C01L2347_13LCA4_13W1258", "BRANTLE CA(XOL)"},
    {353, 414, "L1234578_13_17_20W12458", "Brazil non-CA(KILTO)"},
    {215, 256, "L137_38_39_40_41T_34_39W125", "VELSKAR(VANTRIK)"},
    {0, 57, "", "MUNTRELL(DWISK)"},
    {-1, -1, "", "END"},
};

namespace {
const rfbv_co rfbv_tarvesk_co = {
    .read = rfbv_tarvesk_read,
    .setup = rfbv_tarvesk_setup,
    .get_config = rfbv_tarvesk_get_config,
};

// Trim id 1 into the area: its byte count, 0 when empty, -1 when the unit
// is larger than the area.
int stored_variant(uint8_t* p_area)
{
    // trim_rd is given no length, so the unit's size is checked against the area first.
    uint32_t size = trim_get_size(RFBV_TRIM_ID);
    if (size > RFBV_AREA) return -1;
    return size == 0 ? 0 : static_cast<int>(trim_rd(RFBV_TRIM_ID, p_area));
}
}  // namespace

void rfbv_tarvesk_init() { rfbv_cmd_co_attach(&rfbv_tarvesk_co); }

const rfbv_map_row* rfbv_tarvesk_find(int32_t key)
{
    for (const rfbv_map_row* p = rfbv_tarvesk_map; p->min >= 1; ++p)
        if (p->min <= key && key <= p->max) return p;
    return nullptr;
}

int rfbv_tarvesk_read(uint8_t* p_active, uint32_t* p_mv)
{
    *p_active = pin_in_get(RFBV_INPUT) == PIN_ACTIVE ? 1 : 0;
    int32_t mv = 0;
    if (adcr_read(RFBV_ADC_CHANNEL, ADCR_MV, &mv) != 0) return 0;
    *p_mv = static_cast<uint32_t>(mv);
    // For example, 1300 mV gives key 101300 while the input is active, in the row from 101236, and
    // key 1300 otherwise, in the row from 1236.
    int32_t key = static_cast<int32_t>(static_cast<uint32_t>(mv) + static_cast<uint32_t>(RFBV_ACTIVE_KEY) * *p_active);
    const rfbv_map_row* p_row = rfbv_tarvesk_find(key);

    uint8_t area[RFBV_AREA] = {};
    int stored = stored_variant(area);
    if (stored < 0) return 0;
    // An already stored variant, a key without a row and a row with empty band text all count as
    // success without a write.
    if (stored > 0 || !p_row || p_row->band[0] == '\0') return 1;
    // The NUL is stored too: "WIFI" is written as 5 bytes.
    return trim_wr(RFBV_TRIM_ID, p_row->band, static_cast<uint32_t>(std::strlen(p_row->band) + 1)) ? 1 : 0;
}

int rfbv_tarvesk_setup()
{
    uint8_t active = 0;
    uint32_t mv = 0;
    return rfbv_tarvesk_read(&active, &mv);
}

int rfbv_tarvesk_get_config(uint8_t* p_buf) { return stored_variant(p_buf) > 0 ? 1 : 0; }
