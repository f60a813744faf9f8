// The SGLTE machine's engine on its real tables: the PS-to-GSM round trip
// (4 -> 8/9 -> 10 -> 11 -> 12 -> 14/15 -> 16 -> 17 -> 4) again and again with
// a modem-control layer that does nothing, reported in events per second.
// Once with the actions' log lines going to Diag as in the daemon, once with
// the engine alone on a copy of the tables without actions.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "emu/emu.h"
#include "modrelay/modrelay.h"
#include "modrelay/modrelay_sglte.h"
#include "modrelay/modrelay_sm.h"

namespace {

using clk = std::chrono::steady_clock;

int ok(int) { return 0; }
const modrelay_modem_ctl k_quiet = {
    ok,
    ok,
    [](int, int) { return 0; },
    [](int, nas_set_system_selection_preference_req_msg_v01*, nas_set_system_selection_preference_resp_msg_v01*,
       int) { return 0; },
    [](int, uint32_t, int) { return 0; },
    [](int, uint32_t, int) { return 0; },
    [](int, uint32_t* out) { return *out = 1, 0; },
    [](int, modrelay_timer_cb) {},
    [] {},
};

constexpr int32_t k_round[] = {
    SGLTE_SM_EVENT_NO_SVC_ON_LOCAL,           SGLTE_SM_EVENT_PS_TO_G_TIMER_EXPIRED,
    SGLTE_SM_EVENT_CAMP_ONLY_ACTIVE_ON_LOCAL, SGLTE_SM_EVENT_PS_ACTIVE_ON_REMOTE,
    SGLTE_SM_EVENT_CAMP_ONLY_SVC_ON_LOCAL,    SGLTE_SM_EVENT_PS_TO_LT_TIMER_EXPIRED,
    SGLTE_SM_EVENT_PS_INACTIVE_ON_REMOTE,     SGLTE_SM_EVENT_UNRESTRICTED_ACTIVE_ON_LOCAL,
};

// Puts the machine in state 4 through the out-of-service state.
void to_active(modrelay_sm_machine* sm)
{
    for (int32_t id : {SGLTE_SM_EVENT_ONLINE_IND, SGLTE_SM_EVENT_SGLTE_PLMN_SGLTE_MODE,
                       SGLTE_SM_EVENT_FULL_SVC_ON_REMOTE}) {
        modrelay_sm_event ev{"bench", id, 0};
        modrelay_sm_event_handler(sm, &ev);
    }
}

// Events per second over `rounds` round trips; false when it left the path.
bool run(const char* what, modrelay_sm_machine* sm, int rounds)
{
    auto t0 = clk::now();
    for (int r = 0; r < rounds; ++r)
        for (int32_t id : k_round) {
            modrelay_sm_event ev{"bench", id, 0};
            modrelay_sm_event_handler(sm, &ev);
        }
    double s = std::chrono::duration<double>(clk::now() - t0).count();
    int n = rounds * static_cast<int>(sizeof k_round / sizeof k_round[0]);
    printf("%-36s %d events in %.3f s: %.0f events/s\n", what, n, s, n / s);
    return sm->path[sm->depth] == SGLTE_STATE_SGLTE_MODE_ACTIVE;
}

} // namespace

int main()
{
    emu_options o;
    o.serial = o.console = false;
    if (emu_attach(o) != 0)
        return 1;
    modrelay_cfg = MODRELAY_CFG_SGLTE;
    pthread_mutex_init(&modrelay_internal_info.cache_mutex, nullptr);
    modrelay_internal_info.sglte_user_mode_pref = 9;
    modrelay_sglte_reset_state();
    modrelay_sglte.full_svc[0] = modrelay_sglte.full_svc[1] = 1;
    modrelay_modem_ctl_attach(&k_quiet);
    modrelay_sglte_sm* rec = modrelay_sglte_sm_new();
    if (!rec)
        return 1;
    modrelay_internal_info.sglte_sm = rec;
    to_active(rec->sm);
    bool good = run("with actions and their log lines", rec->sm, 2000);
    // Events the actions queued (the PS-inactive one each round) are dropped.
    while (modrelay_sm_event* ev = modrelay_sglte_sm_take_event(rec))
        modrelay_free(reinterpret_cast<void**>(&ev));

    static modrelay_sm_state_row bare[SGLTE_STATE_COUNT];
    memcpy(bare, modrelay_sglte_states, sizeof bare);
    for (auto& row : bare)
        row.enter = nullptr, row.leave = nullptr;
    modrelay_sm_machine* sm = modrelay_sm_new(bare, SGLTE_STATE_COUNT, &modrelay_sglte_matrix[0][0],
                                              SGLTE_SM_EVENT_COUNT, SGLTE_STATE_POWER_UP);
    if (!sm)
        return 1;
    to_active(sm);
    good = run("engine alone (no actions)", sm, 2000) && good;
    printf("%s\n", good ? "path kept" : "PATH LOST");
    emu_detach();
    return good ? 0 : 1;
}
