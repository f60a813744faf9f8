/*
 * Fills the SIM layer's table with a switch read and a modem test. The test sends a start request,
 * then status requests until the modem reports an end or the polls run out. Both kinds go through
 * ask, which hands back the status word.
 */
#include "sim_tarvesk/sim_tarvesk.h"

#include "ftm_linux/ftm_linux.h"
#include "pin/pin.h"
#include "sim/sim.h"
#include "tmr/tmr.h"

const uint8_t sim_ct_start_req[8] = {0x4b, 0x0b, 0x00, 0x80, 0x02, 0x00, 0x00, 0x00};
const uint8_t sim_ct_status_req[8] = {0x4b, 0x0b, 0x00, 0x80, 0x03, 0x00, 0x00, 0x00};

namespace {
const sim_co tarvesk_co = {.detect = sim_tarvesk_detect, .ct = sim_tarvesk_ct};

// One exchange; false unless a 16-byte reply came. Its status word in *p_status.
bool ask(const uint8_t* p_req, uint16_t* p_status)
{
    uint8_t rsp[SIM_CT_RSP];
    uint32_t len = 0;
    // Both requests are 8 bytes, so one size serves for either.
    if (ftm_cmd(p_req, sizeof sim_ct_start_req, rsp, &len, sizeof rsp) == 0 || len != SIM_CT_REPLY_LEN)
        return false;
    *p_status = static_cast<uint16_t>(rsp[10] | rsp[11] << 8);
    return true;
}
}  // namespace

void sim_tarvesk_init() { sim_co_attach(&tarvesk_co); }

int sim_tarvesk_detect(uint8_t* p_out)
{
    if (!p_out) return SIM_FAIL;
    *p_out = pin_in_get(SIM_DETECT_INPUT) == PIN_ACTIVE ? 1 : 0;
    return SIM_OK;
}

int sim_tarvesk_ct(uint8_t mode, uint8_t* p_out)
{
    if (mode != 1) return SIM_UNSUPPORTED;
    *p_out = 1;
    uint16_t status = 0;
    if (!ask(sim_ct_start_req, &status) || status == SIM_CT_CANNOT_RUN) return SIM_FAIL;
    tmr_usleep(SIM_CT_FIRST_WAIT_US);
    // A status below 3 is still running. 40 polls 100 ms apart wait about 4 seconds; a start reply
    // of 3 or more skips them.
    for (int poll = 0; poll < SIM_CT_POLLS && status < SIM_CT_DONE_MIN; ++poll) {
        tmr_usleep(SIM_CT_POLL_US);
        if (!ask(sim_ct_status_req, &status)) return SIM_FAIL;
    }
    if (status == SIM_CT_PASSED) *p_out = 0;
    return SIM_OK;
}
