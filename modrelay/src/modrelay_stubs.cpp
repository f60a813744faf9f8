// Calls into modules of the daemon that are not built yet: each records
// itself with the phone and does what its callers need to go on.
#include "modrelay/modrelay_calls.h"
#include "modrelay/modrelay_client.h"
#include "os/os.h"

#include <string>

void modrelay_sglte_startup_cs_ps() { os_stub("modrelay_update_cs_active_ps_active_sglte"); }

int modrelay_wms_reg_cache(int)
{
    os_stub("modrelay_wms_reg_cache");
    return -1;
}
