/*
 * Lets the station switch, set and read voltage regulators by name. t_vreg_init registers the
 * command table; each handler serves help first, then checks the argument count, passes the name
 * through known_name and only then calls the vreg layer. Setting commands turn the layer's result
 * into an answer through done, while a level read prints its own values.
 */
#include "t_vreg/t_vreg.h"

#include <cstring>

#include "core/core_assert.h"
#include "vreg/vreg.h"

namespace {
const dcp_cmd_row t_vreg_cmd_tab[] = {
    {"vregctl", "\"regulator\",(0-1)", "%s,%v", "vregctl(regulator,on/off)", do_vregctl, DCP_GRP_STANDARD},
    {"vreglvl", "\"regulator\",W", "%s,%v", "vreglvl(regulator,level)", do_vreglvl, DCP_GRP_STANDARD},
    {"vregmode", "\"regulator\",W", "%s,%v", "vregmode(regulator,mode)", do_vregmode, DCP_GRP_STANDARD},
    DCP_CMD_END,
};
dcp_cmd_lnk t_vreg_cmd_lnk;

constexpr int NAME_LEN = 32;

// The name goes into debugfs paths as root: only a regulator the board
// lists may be named, so "../" and the like never reach a path.
const char* known_name(const char* name)
{
    if (!name || name[0] == '\0')
        return nullptr;
    char buf[NAME_LEN];
    // The list has no stored length: indexes count up from 0 until vreg_get_name returns something
    // other than VREG_OK.
    for (int i = 0; vreg_get_name(i, buf, sizeof buf) == VREG_OK; i++)
        if (std::strcmp(buf, name) == 0)
            return name;
    return nullptr;
}

// Only VREG_OK counts as success, so a failed open and a failed read or write give the same
// answer.
int done(int id, const char* command, int r) { return dcp_answer(id, command, dcp_ok_if(r == VREG_OK)); }
}  // namespace

void t_vreg_init() { dcp_cmd_add(t_vreg_cmd_tab, &t_vreg_cmd_lnk); }

void print_vreg_info(int id, const char* command)
{
    char buf[NAME_LEN];
    for (int i = 0; vreg_get_name(i, buf, sizeof buf) == VREG_OK; i++)
        dcp_printf(id, command, "%d - %s", i, buf);
}

int do_vregctl(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) {
        // Help lists the regulators first, so the operator can copy a valid name. The printed
        // index is for reading only; the commands take the name.
        print_vreg_info(id, "vregctl");
        dcp_printf(id, "vregctl", "Enable/disable voltage regulator");
        return DCP_OK;
    }
    if (count != 2)
        return dcp_answer(id, "vregctl", DCP_ERROR);
    const char* name = known_name(dcp_text(count, p_val, 0));
    if (!name)
        return dcp_answer(id, "vregctl", DCP_SYNTAX);
    // Any value other than 0 enables the regulator.
    return done(id, "vregctl", dcp_uint(count, p_val, 1) != 0 ? vreg_enable(name) : vreg_disable(name));
}

int do_vreglvl(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) {
        print_vreg_info(id, "vreglvl");
        dcp_printf(id, "vreglvl", "Set/get voltage regulator voltage");
        dcp_printf(id, "vreglvl", "Read response: <lvl>, <min>, <max>");
        return DCP_OK;
    }
    // A query takes the name alone; a set takes the name and a level in millivolts.
    if (count != (action == DCP_QUERY ? 1 : 2))
        return dcp_answer(id, "vreglvl", DCP_SYNTAX);
    const char* name = known_name(dcp_text(count, p_val, 0));
    if (!name)
        return dcp_answer(id, "vreglvl", DCP_SYNTAX);
    if (action == DCP_SET)
        return done(id, "vreglvl", vreg_set_level(name, dcp_int(count, p_val, 1)));
    // Printed only after a successful read, so these zeros are not reported as a measured level.
    int32_t mv = 0, min_mv = 0, max_mv = 0;
    if (vreg_get_level(name, &mv, &min_mv, &max_mv) != VREG_OK)
        return dcp_answer(id, "vreglvl", DCP_ERROR);
    dcp_printf(id, "vreglvl", "%d,%d,%d", mv, min_mv, max_mv);
    return DCP_OK;
}

int do_vregmode(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) {
        print_vreg_info(id, "vregmode");
        dcp_printf(id, "vregmode", "Set voltage regulator mode (1=fast, 2=normal, 4=idle, 8=standby)");
        return DCP_OK;
    }
    if (count != 2)
        return dcp_answer(id, "vregmode", DCP_SYNTAX);
    const char* name = known_name(dcp_text(count, p_val, 0));
    if (!name)
        return dcp_answer(id, "vregmode", DCP_SYNTAX);
    // The mode goes on as given, without a check against the four values in the help text.
    return done(id, "vregmode", vreg_set_mode(name, dcp_uint(count, p_val, 1)));
}
