/*
 * Performs the backlight string test as short register sequences and offers them to the light
 * layer as a driver table.
 */
#include "light_pm8941/light_pm8941.h"

#include "light/light.h"
#include "pm8941/pm8941.h"
#include "spmi/spmi.h"
#include "tmr/tmr.h"

namespace {
const light_cmd_co light_pm8941_co = {light_pm8941_lsot_start, light_pm8941_lsot_check_status,
                                      light_pm8941_lsot_finish};

bool put(uint32_t addr, uint8_t v) { return spmi_write(0, addr, &v, 1) != 0; }
} // namespace

void light_pm8941_init() { light_cmd_co_attach(&light_pm8941_co); }

// The second write is skipped when the first fails, so the test is not enabled without its
// configuration.
int light_pm8941_lsot_start() { return put(PM8941_WLED_TEST_CFG, 2) && put(PM8941_WLED_TEST_EN, 2) ? 1 : 0; }

int light_pm8941_lsot_check_status(uint8_t n)
{
    if (n == 0)
        return 0;
    if (n > 3)
        return 4;
    if (!put(PM8941_WLED_STRING_SEL, n))
        return 0;
    tmr_msleep(5);  // the string settles before its state is latched
    if (!put(PM8941_WLED_TEST_SEL, 2))
        return 0;
    uint8_t v = 0;
    if (!spmi_read(0, PM8941_WLED_TEST_STS, &v, 1))
        return 0;
    // Bit 1 alone decides: 0x02 gives 3, 0xFD gives 2.
    return (v & 0x02) ? 3 : 2;
}

int light_pm8941_lsot_finish()
{
    return put(PM8941_WLED_STRING_SEL, 0) && put(PM8941_WLED_TEST_SEL, 2) && put(PM8941_WLED_TEST_EN, 0) ? 1 : 0;
}
