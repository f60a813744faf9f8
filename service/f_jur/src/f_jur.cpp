// jurv reports the software part number and framework version; stmp takes a
// stamp text from the station and only checks its shape.
#include "f_jur/f_jur.h"

#include <cstring>

#include "core/core_assert.h"
#include "rev/rev.h"
#include "scf/scf.h"

namespace {

const dcp_cmd_row f_jur_cmd_tab[] = {
    {"jurv", "", "", "version()", do_jur_jurv, DCP_GRP_PRODUCTION},
    {"stmp", "", "%t", "stmp(string,target)", do_jur_stmp, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_jur_cmd_lnk;

// The version tag starts with the marker "@(#) ", which is not shown.
constexpr size_t REV_MARKER_LEN = 5;

const char* text_or_empty(const char* p) { return p != nullptr ? p : ""; }

}  // namespace

void f_jur_init() { dcp_cmd_add(f_jur_cmd_tab, &f_jur_cmd_lnk); }

int do_jur_jurv(int id, unsigned action, int, dcp_val*)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) return dcp_help(id, "jurv", {"JUR version"});
    const char* qarn = text_or_empty(rev_get("qarn_rev"));
    qarn += std::strlen(qarn) >= REV_MARKER_LEN ? REV_MARKER_LEN : std::strlen(qarn);
    dcp_printf(id, "jurv", "%s, %s", text_or_empty(rev_get("space_num")), qarn);
    return DCP_OK;
}

int do_jur_stmp(int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) return dcp_help(id, "stmp", {"stamp function"});
    char empty[] = "";
    char* p_txt = dcp_text(count, p_val, 0);
    if (p_txt == nullptr) p_txt = empty;
    char* parts[2] = {};
    int n = scf_split(p_txt, parts, 2, ',');
    if (n == 2) {
        scf_clean(parts[1], " ");
        int32_t target = 0;
        scf_str_to_int32(&target, 1, parts[1], 10);
        (void)target;  // read for its shape only
    }
    return dcp_answer(id, "stmp", n >= 1 ? DCP_OK : DCP_ERROR, DCP_BLANK);
}
