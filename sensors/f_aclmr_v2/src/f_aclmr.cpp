/*
 * Turns one `acct` command into one accelerometer call and one answer. The first value selects the
 * act; the optional second is text that do_aclmr_acct splits at commas into parts, read as floats
 * or, for the capture, as integers. Depending on the act, the answer is a bare status from
 * blank(), three floats from xyz_answer(), a number, or the raw text of capture(). Nothing is kept
 * between commands except the registration link.
 */
#include "f_aclmr_v2/f_aclmr.h"

#include <cstdio>
#include <vector>

#include "aclmr/aclmr.h"
#include "cio_v2/cio.h"
#include "core/core_assert.h"
#include "scf/scf.h"

namespace {

const dcp_cmd_row f_aclmr_cmd_tab[] = {
    {"acct", "[(0-9),(float),(float),(float)],[(10),(1-1000),(2->),(1-8)]", "%v,%t", "acct(act)", do_aclmr_acct,
     DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_aclmr_cmd_lnk;

constexpr const char* NAME = "acct";
constexpr int MAX_PARTS = 1024;
constexpr int CAPTURE_MIN = 1, CAPTURE_MAX = 1000;

// Pieces of the text value; the first n pointers are set, the rest are uninitialised.
struct parts {
    char* p[MAX_PARTS];
    int n = 0;
};

int blank(int id, int result) { return dcp_answer(id, NAME, result, DCP_BLANK); }

// The values are looked at only when ok is nonzero, so callers may pass an array that a failed
// call left unfilled.
int xyz_answer(int id, int ok, const float* v)
{
    if (!ok) return blank(id, DCP_ERROR);
    dcp_printf(id, NAME, "%f,%f,%f", static_cast<double>(v[0]), static_cast<double>(v[1]),
               static_cast<double>(v[2]));
    return DCP_OK;
}

// The capture's samples go out raw behind a bare "ACCT:", so that the
// station sees one line.
int capture(int id, const parts& a)
{
    if (a.n != 3) return blank(id, DCP_SYNTAX);
    int n[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i)
        if (std::sscanf(a.p[i], "%d", &n[i]) != 1) n[i] = 0;
    // Runs before the allocation and so bounds it: at most 1000 samples of ACLMR_SAMPLE_TEXT
    // characters, plus the end mark. A first part that is no number became 0 above and is refused
    // here.
    if (!dcp_in(n[0], CAPTURE_MIN, CAPTURE_MAX)) return blank(id, DCP_SYNTAX);
    std::vector<char> text(static_cast<size_t>(n[0]) * ACLMR_SAMPLE_TEXT + 1);
    if (!aclmr_get_samples(static_cast<uint32_t>(n[0]), static_cast<uint32_t>(n[1]), static_cast<uint32_t>(n[2]),
                           text.data()))
        return blank(id, DCP_ERROR);
    uint32_t len = 0;
    while (text[len] != '\0') ++len;
    // The bracket must enclose both the heading and the samples; ended earlier, it would let the
    // line be split between them.
    cio_noterm_begin();
    dcp_empty(id, NAME);
    dcp_bin_tx(id, reinterpret_cast<const uint8_t*>(text.data()), len, nullptr, 0);
    cio_noterm_end();
    return DCP_OK;
}

}  // namespace

void f_aclmr_init() { dcp_cmd_add(f_aclmr_cmd_tab, &f_aclmr_cmd_lnk); }

int do_aclmr_acct(int id, unsigned action, int count, dcp_val* p_val)
{
    if (count != 1 && count != 2) return blank(id, DCP_SYNTAX);
    const auto act = static_cast<uint16_t>(dcp_uint(count, p_val, 0));
    char* p_text = dcp_text(count, p_val, 1);
    parts a;
    if (p_text != nullptr) {
        scf_clean(p_text, " ");
        a.n = scf_split(p_text, a.p, MAX_PARTS, ',');
    }
    float v[3] = {0, 0, 0};
    // Missing or unreadable parts stay 0. Act 10 is left out because capture() reads the same
    // parts as integers.
    if (act != 10 && a.n >= 1 && a.n <= 3)
        for (int i = 0; i < a.n; ++i) std::sscanf(a.p[i], "%f", &v[i]);
    FYX_ASSERT(action <= DCP_HELP);
    if (action == DCP_HELP) return dcp_help(id, NAME, {"Tests the accelerometer"});

    switch (act) {
    case 0:
        aclmr_stop();
        return blank(id, DCP_OK);
    case 1:
        aclmr_start();
        return blank(id, DCP_OK);
    case 2: {
        float r[3] = {0, 0, 0};
        // aclmr_get has filled r by the time xyz_answer runs, since arguments are evaluated before
        // the call; r itself is passed as a pointer.
        return xyz_answer(id, aclmr_get(r), r);
    }
    case 3:
        dcp_printf(id, NAME, "0x%x", aclmr_chip_id());
        return DCP_OK;
    case 4:
        // Exactly three parts are required, as a missing one would otherwise reach the calibration
        // as 0.
        if (a.n != 3) return blank(id, DCP_SYNTAX);
        return blank(id, aclmr_offset_calibration(v[0], v[1], v[2]) ? DCP_OK : DCP_ERROR);
    case 5:
        dcp_printf(id, NAME, "0x%x", aclmr_store_offset());
        return DCP_OK;
    case 6: {
        float r[3] = {0, 0, 0};
        return xyz_answer(id, aclmr_get_offset(r), r);
    }
    case 7: {
        uint32_t s = aclmr_get_rom_state();
        if (s == ACLMR_ROM_NONE) return blank(id, DCP_ERROR);
        dcp_printf(id, NAME, "0x%x", s);
        return DCP_OK;
    }
    case 8:
        // v goes in holding the parsed parts, or zeros if none were given, and is printed
        // afterwards when the test passes.
        return xyz_answer(id, aclmr_selftest(v), v);
    case 9:
        dcp_printf(id, NAME, "0x%x", aclmr_get_temp());
        return DCP_OK;
    case 10:
        return capture(id, a);
    case 32:
        if (p_text != nullptr) return blank(id, DCP_SYNTAX);
        dcp_printf(id, NAME, "%d", static_cast<int>(aclmr_nvm_backup()));
        return DCP_OK;
    default:
        return blank(id, DCP_SYNTAX);
    }
}
