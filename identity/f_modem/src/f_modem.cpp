#include "f_modem/f_modem.h"

#include <memory>
#include <new>

#include "core/core_assert.h"
#include "modem/modem.h"
#include "scf/scf.h"

namespace {
const dcp_cmd_row f_modem_cmd_tab[] = {
    {"mdmb", "(0-2)", "%v", "modem_boot(val)", do_mdmb, DCP_GRP_STANDARD},
    {"mdsw", "(0,1),(0-2)", "%v,%v", "modem_switch(val)", do_mdsw, DCP_GRP_STANDARD},
    {"mdmr", "W", "%v", "modem_reset(val)", do_mdmr, DCP_GRP_STANDARD},
    {"mdmf", "...", "%t", "modem_fuse(data)", do_mdmf, DCP_GRP_STANDARD},
    {"mdmid", "", "", "modem_id", do_mdmid, DCP_GRP_STANDARD},
    {"", "", "", "", nullptr, 0},
};
dcp_cmd_lnk f_modem_cmd_lnk;

uint32_t u32(dcp_val v) { return static_cast<uint32_t>(v); }

// An empty answer text and the result of a slot (non-zero is success).
int done(int id, const char* name, int ok)
{
    dcp_printf(id, name, "");
    return ok ? DCP_OK : DCP_ERROR;
}

const char* const mdmb_help[] = {"Boots modem", "0: Waits for modem up", "1: Kickstarts MDM",
                                 "2: Brings GSS out of reset"};
}  // namespace

void f_modem_init() { dcp_cmd_add(f_modem_cmd_tab, &f_modem_cmd_lnk); }

int do_mdmb(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "mdmb";
    if (action == DCP_HELP) {
        for (const char* l : mdmb_help) dcp_printf(id, name, "%s", l);
        return DCP_OK;
    }
    return done(id, name, modem_boot(count > 0 ? u32(p_val[0]) : 0));
}

int do_mdsw(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "mdsw";
    if (action == DCP_HELP) {
        dcp_printf(id, name, "Modem switch");
        return DCP_OK;
    }
    uint32_t fn = count == 1 || count == 2 ? u32(p_val[0]) : 0;
    int result;
    if (fn == 1 && count == 2) {
        result = modem_switch_set(u32(p_val[1])) == 1 ? DCP_OK : DCP_ERROR;
        if (result == DCP_OK) dcp_printf(id, name, "");
    } else if (fn != 0 || count >= 2) {
        result = DCP_SYNTAX;
    } else {
        uint32_t value = 255;  // what a driver that stores nothing leaves
        result = modem_switch_get(&value) == 1 ? DCP_OK : DCP_ERROR;
        if (result == DCP_OK) dcp_printf(id, name, "%d", static_cast<int>(value));
    }
    if (result != DCP_OK) dcp_printf(id, name, " ");
    return result;
}

int do_mdmr(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "mdmr";
    if (action == DCP_HELP) {
        dcp_printf(id, name, "Reset modem");
        return DCP_OK;
    }
    return done(id, name, modem_reset(count > 0 ? u32(p_val[0]) : 0));
}

int do_mdmf(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "mdmf";
    if (action == DCP_HELP) {
        dcp_printf(id, name, "Fuse modem");
        return DCP_OK;
    }
    char* text = count > 0 ? reinterpret_cast<char*>(p_val[0]) : nullptr;
    if (!text) return done(id, name, 0);
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[F_MODEM_FUSE_BUF]);
    FYX_ASSERT(buf != nullptr);
    scf_clean(text, " ");
    int n = scf_str_to_uint8(buf.get(), static_cast<int>(F_MODEM_FUSE_BUF), text, 10);
    return done(id, name, modem_fuse(buf.get(), static_cast<uint32_t>(n)));
}

int do_mdmid(int id, unsigned action, int, dcp_val*)
{
    const char* name = "mdmid";
    if (action == DCP_HELP) {
        dcp_printf(id, name, "Read modem id");
        return DCP_OK;
    }
    uint32_t mid = 0;
    if (!modem_id(&mid)) return done(id, name, 0);
    dcp_printf(id, name, "0x%x", mid);
    return DCP_OK;
}
