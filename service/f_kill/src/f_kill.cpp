#include "f_kill/f_kill.h"

#include "core/core_assert.h"
#include "os/os.h"
#include "tmr/tmr.h"
#include "trim/trim.h"

namespace {

const dcp_cmd_row f_kill_cmd_tab[] = {
    {"kill", "(0-2)", "%v", "KILL(arg)", do_kill, DCP_GRP_PRODUCTION},
    {"", "", "", "", nullptr, 0},
};
dcp_cmd_lnk f_kill_cmd_lnk;

int refuse(int id, int result)
{
    dcp_printf(id, "kill", " ");
    return result;
}

}  // namespace

void f_kill_init() { dcp_cmd_add(f_kill_cmd_tab, &f_kill_cmd_lnk); }

void do_reboot()
{
    if (os_system("reboot") != 0) return;
    for (;;) tmr_msleep(1000);
}

int do_kill(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_HELP) {
        dcp_printf(id, "kill", "Kill (restart) system.");
        return DCP_OK;
    }
    FYX_ASSERT(action == DCP_SET || action == DCP_QUERY);
    uint32_t value = count > 0 ? static_cast<uint32_t>(p_val[0]) : 0;
    static const uint8_t zero = 0;
    int stored = 1;
    switch (value) {
    case 0: break;
    case 1: stored = trim_wr(KILL_BOOT_FLAG_ID, &zero, 1); break;
    case 2: stored = trim_wr(KILL_BOOT_FLAG_ID, KILL_BOOT_MARKER, sizeof KILL_BOOT_MARKER); break;
    default: return refuse(id, DCP_SYNTAX);
    }
    // A boot flag that was not stored would restart into the wrong mode.
    if (stored != 1) return refuse(id, DCP_ERROR);
    do_reboot();
    return refuse(id, DCP_ERROR);
}
