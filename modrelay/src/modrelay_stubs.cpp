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

void modrelay_sglte_startup_cs_ps() { os_stub("modrelay_update_cs_active_ps_active_sglte"); }

void modrelay_srvc_unsol_ind_cb(qmi_client_type, unsigned int, void*, unsigned int, void*)
{
    os_stub("modrelay_srvc_unsol_ind_cb");
}
