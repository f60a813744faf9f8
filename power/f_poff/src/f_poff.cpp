/*
 * Powers the system off in one of three ways. Without a value do_poff acts at once and never
 * returns; with an allowed delay it arms a timer; otherwise it waits for the USB disconnect event.
 * The timer node and the event link are static because they stay queued after the command has
 * returned.
 */
#include "f_poff/f_poff.h"

#include "autopoff/autopoff.h"
#include "cfg/cfg.h"
#include "usb/usb.h"

namespace {

const dcp_cmd_row f_poff_cmd_tab[] = {
    {"poff", "W", "%v", "POFF(waittime)", do_poff, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_poff_cmd_lnk;

tmr_lnk tmr_poff;
usb_evt_lnk usb_poff = {{}, USB_EVT_DISCON, nullptr};

// A missing setting counts as not allowed.
bool delay_allowed()
{
    const cfg_item* p = cfg_find("f_poff", "param1_delay");
    return p && p->data != 0;
}

} // namespace

void f_poff_init()
{
    rlnk_init(&tmr_poff.lnk, 0);  // so that a re-arm can always remove it first
    dcp_cmd_add(f_poff_cmd_tab, &f_poff_cmd_lnk);
}

void tmr_cb_poff(tmr_lnk*, uint32_t) { autopoff_power_off(); }
void usb_cb_poff(uint32_t) { autopoff_power_off(); }

int do_poff(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_HELP) return dcp_help(id, "poff", {"Power off system"});
    if (count > 1) return dcp_answer(id, "poff", DCP_SYNTAX, DCP_BLANK);
    if (count == 0) {
        autopoff_power_off();
        for (;;)  // the system goes down; no answer
            tmr_msleep(1000);
    }
    uint32_t ms = dcp_uint(count, p_val, 0);
    if (ms > POFF_MAX_MS) return dcp_answer(id, "poff", DCP_SYNTAX, DCP_BLANK);
    // A delay of 0, or one the configuration does not allow, falls through to the USB disconnect.
    if (ms != 0 && delay_allowed()) {
        // A second poff re-arms the single node instead of queuing it twice.
        tmr_cb_rm(&tmr_poff);
        // The largest delay gives 4294967000 us, just under the 32-bit limit.
        tmr_cb_add(&tmr_poff, tmr_cb_poff, static_cast<uint32_t>(static_cast<uint64_t>(ms) * 1000));
    } else {
        usb_evt_attach(&usb_poff, usb_cb_poff);
    }
    return dcp_answer(id, "poff", DCP_OK, DCP_BLANK);
}
