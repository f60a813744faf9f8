// Calls into modules of the daemon that are not built yet: each records
// itself with the phone and does what its callers need to go on.
#include <ctime>

#include "modrelay/modrelay_calls.h"
#include "os/os.h"

void* modrelay_create_qmux_socket(void*)
{
    os_stub("modrelay_create_qmux_socket");
    return nullptr;
}

void modrelay_create_tether_socket()
{
    os_stub("modrelay_create_tether_socket");
    // The tether listener serves forever on the main thread.
    for (;;) {
        timespec t{3600, 0};
        os_nanosleep(&t, nullptr);
    }
}

void* modrelay_rx_hdlr(void*)
{
    os_stub("modrelay_rx_hdlr");
    return nullptr;
}

void modrelay_release_all_txns() { os_stub("modrelay_txn_relref: every transaction, forced"); }
void modrelay_release_all_clients() { os_stub("modrelay_release_client_data: every client record, QMI clients kept"); }

int modrelay_release_internal_qmi_handle()
{
    os_stub("modrelay_release_internal_qmi_handle");
    return 0;
}

int modrelay_save_sglte_user_mode_pref()
{
    os_stub("modrelay_save_sglte_user_mode_pref");
    return 0;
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

int modrelay_sglte_sm_queue_event(modrelay_sglte_sm*, int32_t id, const char*, uint32_t)
{
    os_stub(id == SGLTE_SM_EVENT_LPM_IND ? "modrelay_sglte_sm_queue_event: SGLTE_SM_EVENT_LPM_IND"
                                         : "modrelay_sglte_sm_queue_event");
    return 0;
}

void modrelay_reset_coverage(int modem)
{
    os_stub(modem == MODRELAY_LOCAL ? "modrelay_reset_coverage: local" : "modrelay_reset_coverage: remote");
}
void modrelay_eval_sglte_coverage() { os_stub("modrelay_eval_sglte_coverage"); }
void modrelay_update_cs_active_ps_active_sglte() { os_stub("modrelay_update_cs_active_ps_active_sglte"); }
