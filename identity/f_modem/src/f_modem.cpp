/*
 * Connects five parser commands to the modem layer. Most handlers answer help first, make one
 * modem call and let done turn its result into an answer; mdsw and mdmid print a value when they
 * read one. The layer reports success as non-zero, or as exactly 1 for the switch calls.
 */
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
    DCP_CMD_END,
};
dcp_cmd_lnk f_modem_cmd_lnk;

// An empty answer text and the result of a slot (non-zero is success).
int done(int id, const char* name, int ok) { return dcp_answer(id, name, dcp_ok_if(ok != 0)); }

const char* const mdmb_help[] = {"Boots modem", "0: Waits for modem up", "1: Kickstarts MDM",
                                 "2: Brings GSS out of reset"};
}  // namespace

void f_modem_init() { dcp_cmd_add(f_modem_cmd_tab, &f_modem_cmd_lnk); }

int do_mdmb(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "mdmb";
    if (action == DCP_HELP) return dcp_help(id, name, mdmb_help);
    return done(id, name, modem_boot(dcp_uint(count, p_val, 0)));
}

int do_mdsw(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "mdsw";
    if (action == DCP_HELP) return dcp_help(id, name, {"Modem switch"});
    // With no values fn stays 0, so a bare mdsw reads the switch just as mdsw=0 does.
    uint32_t fn = count == 1 || count == 2 ? dcp_uint(count, p_val, 0) : 0;
    int result;
    if (fn == 1 && count == 2) {
        result = dcp_ok_if(modem_switch_set(dcp_uint(count, p_val, 1)) == 1);
        // Each path prints one answer: an empty one here, the value when reading, or the blank one
        // below for a failure or a syntax error.
        if (result == DCP_OK) dcp_empty(id, name);
    } else if (fn != 0 || count >= 2) {
        // Reached by "1" without a value to set, by "0" with an extra one, and by a first value
        // above 1.
        result = DCP_SYNTAX;
    } else {
        uint32_t value = 255;  // what a driver that stores nothing leaves
        result = dcp_ok_if(modem_switch_get(&value) == 1);
        if (result == DCP_OK) dcp_printf(id, name, "%d", static_cast<int>(value));
    }
    if (result != DCP_OK) dcp_empty(id, name, DCP_BLANK);
    return result;
}

int do_mdmr(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "mdmr";
    if (action == DCP_HELP) return dcp_help(id, name, {"Reset modem"});
    return done(id, name, modem_reset(dcp_uint(count, p_val, 0)));
}

int do_mdmf(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "mdmf";
    if (action == DCP_HELP) return dcp_help(id, name, {"Fuse modem"});
    char* text = dcp_text(count, p_val, 0);
    // A missing text is answered as a failure through done and not as a syntax error.
    if (!text) return done(id, name, 0);
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[F_MODEM_FUSE_BUF]);
    FYX_ASSERT(buf != nullptr);
    // Spaces go before the conversion, so "2 0 9" is read as the single value 209.
    scf_clean(text, " ");
    int n = scf_str_to_uint8(buf.get(), static_cast<int>(F_MODEM_FUSE_BUF), text, 10);
    return done(id, name, modem_fuse(buf.get(), static_cast<uint32_t>(n)));
}

int do_mdmid(int id, unsigned action, int, dcp_val*)
{
    const char* name = "mdmid";
    if (action == DCP_HELP) return dcp_help(id, name, {"Read modem id"});
    uint32_t mid = 0;
    // mid is printed only after a successful read; a failure gets the empty answer and DCP_ERROR.
    if (!modem_id(&mid)) return done(id, name, 0);
    dcp_printf(id, name, "0x%x", mid);
    return DCP_OK;
}
