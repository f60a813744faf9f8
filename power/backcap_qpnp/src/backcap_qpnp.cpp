/*
 * Puts one driver into the backup-capacitor layer at init; mode 1 becomes 0x02 and mode 0 becomes
 * 0 under the two-bit mask.
 */
#include "backcap_qpnp/backcap_qpnp.h"

#include "backcap/backcap.h"
#include "pm8941/pm8941.h"
#include "spmi/spmi.h"

namespace {
constexpr uint32_t BCAP_MASK = 0x03, BCAP_ON = 0x02;
const backcap_co_t backcap_co = {.set_mode = backcap_qpnp_set_mode};
} // namespace

void backcap_qpnp_init() { backcap_co_attach(&backcap_co); }

int backcap_qpnp_set_mode(uint32_t mode)
{
    if (mode > 1)
        return 0;
    return spmi_masked_write(0, BCAP_MASK, PM8941_BCAP_CTRL, mode ? BCAP_ON : 0, 1);
}
