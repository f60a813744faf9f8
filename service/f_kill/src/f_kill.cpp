/*
 * Registers the kill command and carries it out: do_kill checks the value, writes the boot flag
 * for 1 and 2, and only then calls do_reboot. A return from do_reboot means the reboot command
 * failed, so do_kill answers with an error after it.
 */
#include "f_kill/f_kill.h"

#include "core/core_assert.h"
#include "os/os.h"
#include "tmr/tmr.h"
#include "trim/trim.h"

namespace {

const dcp_cmd_row f_kill_cmd_tab[] = {
    {"kill", "(0-2)", "%v", "KILL(arg)", do_kill, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_kill_cmd_lnk;

}  // namespace

void f_kill_init() { dcp_cmd_add(f_kill_cmd_tab, &f_kill_cmd_lnk); }

void do_reboot()
{
    if (os_system("reboot") != 0) return;
    // The restart has been accepted; returning while it is under way would make do_kill report a
    // failure.
    for (;;) tmr_msleep(1000);
}

int do_kill(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_HELP) return dcp_help(id, "kill", {"Kill (restart) system."});
    FYX_ASSERT(action == DCP_SET || action == DCP_QUERY);
    uint32_t value = dcp_uint(count, p_val, 0);
    static const uint8_t zero = 0;
    // Starts as the result of a successful write, so value 0 passes the check below without
    // writing.
    int stored = 1;
    switch (value) {
    case 0: break;
    case 1: stored = trim_wr(KILL_BOOT_FLAG_ID, &zero, 1); break;
    case 2: stored = trim_wr(KILL_BOOT_FLAG_ID, KILL_BOOT_MARKER, sizeof KILL_BOOT_MARKER); break;
    default: return dcp_answer(id, "kill", DCP_SYNTAX, DCP_BLANK);
    }
    // A boot flag that was not stored would restart into the wrong mode.
    if (stored != 1) return dcp_answer(id, "kill", DCP_ERROR, DCP_BLANK);
    do_reboot();
    return dcp_answer(id, "kill", DCP_ERROR, DCP_BLANK);
}
