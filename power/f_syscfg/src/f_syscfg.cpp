/*
 * Puts three commands in front of the syscfg module: a system mode, one setting chosen by number,
 * and the last byte of the IP address. Each checks how many values it got, passes them on and lets
 * mapped() turn the SYSCFG_ code into an answer. Help for sysmode and syscfg also lists the modes
 * or the current settings with their table index.
 */
#include "f_syscfg/f_syscfg.h"

#include <cstdio>
#include <cstring>

#include "core/core_assert.h"
#include "syscfg/syscfg.h"

namespace {
const dcp_cmd_row f_syscfg_cmd_tab[] = {
    {"sysmode", "0-3", "%v", "SYSMODE(level)", do_syscfg_mode, DCP_GRP_PRODUCTION},
    {"syscfg", "0-...,\"setting\"", "%v,%s", "SYSCFG(num)", do_syscfg, DCP_GRP_PRODUCTION},
    {"ipcfg", "(0-255)", "%d", "ipcfg(ipaddr)", do_syscfg_ip, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_syscfg_cmd_lnk;

// A value the module finds out of range is the caller's mistake and becomes a syntax error; other
// failures become a plain error.
int mapped(int id, const char* command, int r)
{
    return dcp_answer(id, command, r == SYSCFG_OK ? DCP_OK : r == SYSCFG_RANGE ? DCP_SYNTAX : DCP_ERROR, DCP_BLANK);
}

// The listing's value is cut so that "SYSCFG:" and the line fit one answer.
constexpr int LIST_ROOM = MAX_LINE_LEN - 1 - static_cast<int>(sizeof "syscfg:" - 1);

void list_settings(int id)
{
    int count = 0;
    const syscfg_setting* tab = syscfg_get_settings(&count);
    for (int i = 0; i < count; i++) {
        // A null path or value is shown as empty text, because formatting a null string is
        // undefined.
        const char* path = tab[i].path ? tab[i].path : "";
        const char* value = syscfg_get_setting(static_cast<uint32_t>(i));
        if (!value)
            value = "";
        char head[MAX_LINE_LEN];
        // snprintf returns the length the whole text would have had, even if head was cut, so room
        // can turn negative. A head of 20 characters leaves MAX_LINE_LEN - 28 for the value.
        int len = std::snprintf(head, sizeof head, "%d %s = ", i, path);
        int room = LIST_ROOM - len;
        // The clamp to 0 matters: printf treats a negative precision as none and would print the
        // value in full.
        dcp_printf(id, "syscfg", "%s%.*s", head, room > 0 ? room : 0, value);
    }
}
}  // namespace

void f_syscfg_init() { dcp_cmd_add(f_syscfg_cmd_tab, &f_syscfg_cmd_lnk); }

int do_syscfg_mode(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) {
        int n = 0;
        const syscfg_mode* modes = syscfg_get_modes(&n);
        dcp_printf(id, "sysmode", "Set system mode");
        for (int i = 0; i < n; i++)
            dcp_printf(id, "sysmode", "%d %s", i, modes[i].name);
        return DCP_OK;
    }
    if (count != 1)
        return dcp_answer(id, "sysmode", DCP_SYNTAX, DCP_BLANK);
    // The level is not checked here; a refusal comes back as SYSCFG_RANGE.
    return mapped(id, "sysmode", syscfg_set_mode(dcp_uint(count, p_val, 0)));
}

int do_syscfg(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) {
        list_settings(id);
        return DCP_OK;
    }
    // A wrong count and a missing text share one path to the syntax error.
    const char* text = count == 2 ? dcp_text(count, p_val, 1) : nullptr;
    if (!text)
        return dcp_answer(id, "syscfg", DCP_SYNTAX, DCP_BLANK);
    return mapped(id, "syscfg", syscfg_set_setting(dcp_uint(count, p_val, 0), text));
}

int do_syscfg_ip(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) return dcp_help(id, "ipcfg", {"Set last digits of IP address"});
    if (count != 1)
        return dcp_answer(id, "ipcfg", DCP_SYNTAX, DCP_BLANK);
    // Only the low byte is passed on: 300 becomes 44.
    return mapped(id, "ipcfg", syscfg_set_ip_addr(dcp_uint(count, p_val, 0) & 0xff));
}
