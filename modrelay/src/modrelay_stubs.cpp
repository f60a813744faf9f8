// Calls into modules of the daemon that are not built yet: each records
// itself with the phone and does what its callers need to go on.
#include "modrelay/modrelay_calls.h"
#include "modrelay/modrelay_client.h"
#include "os/os.h"

#include <string>

void* modrelay_rx_hdlr(void*)
{
    os_stub("modrelay_rx_hdlr");
    return nullptr;
}

modrelay_sglte_sm* modrelay_sglte_sm_new()
{
    os_stub("modrelay_sglte_sm_new");
    return nullptr;
}

int modrelay_sglte_sm_start(modrelay_sglte_sm*)
{
    os_stub("modrelay_sglte_sm_start");
    return 0;
}

int modrelay_sglte_sm_queue_event(modrelay_sglte_sm*, int32_t, const char* name, uint32_t)
{
    os_stub((std::string("modrelay_sglte_sm_queue_event: ") + (name ? name : "?")).c_str());
    return 0;
}

void modrelay_reset_coverage(int modem)
{
    os_stub(modem == MODRELAY_LOCAL ? "modrelay_reset_coverage: local" : "modrelay_reset_coverage: remote");
}
void modrelay_eval_sglte_coverage() { os_stub("modrelay_eval_sglte_coverage"); }
void modrelay_update_cs_active_ps_active_sglte() { os_stub("modrelay_update_cs_active_ps_active_sglte"); }

int modrelay_sglte_coverage()
{
    os_stub("modrelay_sglte_coverage");
    return 0;
}

bool modrelay_sglte_last_known_plmn(int modem, modrelay_plmn_entry*)
{
    os_stub(modem == MODRELAY_LOCAL ? "modrelay_sglte_last_known_plmn: local" : "modrelay_sglte_last_known_plmn: remote");
    return false;
}

int modrelay_wms_reg_cache(int)
{
    os_stub("modrelay_wms_reg_cache");
    return -1;
}

// The requests stay as the client asked them.
int modrelay_set_sys_sel_pref_per_sglte_mode_pref(int, int, int, nas_sys_sel_pref_v01*, nas_sys_sel_pref_v01*)
{
    os_stub("modrelay_set_sys_sel_pref_per_sglte_mode_pref");
    return 0;
}

void modrelay_srvc_unsol_ind_cb(qmi_client_type, unsigned int, void*, unsigned int, void*)
{
    os_stub("modrelay_srvc_unsol_ind_cb");
}
