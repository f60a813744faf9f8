/*
 * Reads and writes production parameters kept as trim units. For a read, find turns the parameter
 * and sub-number into a row of pp_map, read_units gathers that row's units in one zeroed area, and
 * do_ppre prints the area as text or as a number. Writes do not use the map: do_ppwr handles
 * parameters 0 and 3 itself, and must store them in the form the read side expects.
 */
#include "f_pp/f_pp.h"

#include <cstring>

#include "scf/scf.h"
#include "trim/trim.h"

namespace {
const dcp_cmd_row f_pp_cmd_tab[] = {
    {"ppre", "(0,1,3,5-10)[,(0,1)]", "%v,%v", "ppre()", do_ppre, DCP_GRP_PRODUCTION},
    {"ppwr", "(0,3),S", "%v,%t", "ppwr()", do_ppwr, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_pp_cmd_lnk;

enum pp_kind { PP_TEXT, PP_NUMBER };
constexpr int ANY_SUB = -1;
constexpr uint32_t BAND_VARIANT_ID = 1;  // empty is a valid answer

struct pp_row {
    uint32_t param;
    int sub;  // ANY_SUB: the sub-number is not looked at
    uint32_t ids[2];
    int n_ids;
    pp_kind kind;
};

// The first matching row wins. For example ppre=1,1 finds units 7 and 8 and answers with both,
// joined by a comma.
const pp_row pp_map[] = {
    {0, 0, {4}, 1, PP_TEXT},          {1, 0, {5, 6}, 2, PP_TEXT},      {1, 1, {7, 8}, 2, PP_TEXT},
    {3, ANY_SUB, {3}, 1, PP_NUMBER},  {5, ANY_SUB, {16}, 1, PP_TEXT},  {6, ANY_SUB, {18}, 1, PP_NUMBER},
    {7, ANY_SUB, {17}, 1, PP_TEXT},   {8, 0, {11}, 1, PP_TEXT},        {8, 1, {12}, 1, PP_TEXT},
    {9, 0, {13}, 1, PP_TEXT},         {9, 1, {14}, 1, PP_TEXT},        {10, ANY_SUB, {15}, 1, PP_TEXT},
    {11, ANY_SUB, {BAND_VARIANT_ID}, 1, PP_TEXT},
};

const pp_row* find(uint32_t param, uint32_t sub)
{
    // ANY_SUB is tested before the cast, which would turn its -1 into 0xffffffff.
    for (const pp_row& r : pp_map)
        if (r.param == param && (r.sub == ANY_SUB || static_cast<uint32_t>(r.sub) == sub)) return &r;
    return nullptr;
}

enum read_result { READ_ALL, READ_FAILED, TOO_LARGE };

// The row's units, joined by ",", into the area. A unit may fill it to the
// last byte, so the text is read bounded.
read_result read_units(const pp_row& row, char (&area)[PP_AREA])
{
    for (int i = 0; i < row.n_ids; ++i) {
        // The end of the text so far is found by its NUL, so the caller must pass a zeroed area.
        size_t at = strnlen(area, PP_AREA);
        if (i > 0) {
            if (at + 1 > PP_AREA) return TOO_LARGE;
            area[at++] = ',';
        }
        uint32_t size = trim_get_size(row.ids[i]);
        // Checked before the read, because trim_rd is given no limit. After a first unit of 20
        // characters and the comma, at is 21: a second unit of 11 bytes just fits, one of 12 is
        // TOO_LARGE.
        if (at + size > PP_AREA) return TOO_LARGE;
        if (size == 0 || trim_rd(row.ids[i], area + at) == 0) return READ_FAILED;
    }
    return READ_ALL;
}
}  // namespace

void f_pp_init() { dcp_cmd_add(f_pp_cmd_tab, &f_pp_cmd_lnk); }

int do_ppre(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "ppre";
    if (action == DCP_HELP) return dcp_help(id, name, {"Production Parameter Read"});
    // A missing argument counts as 0, so plain ppre acts as ppre=0, and ppre=8 as ppre=8,0.
    uint32_t param = count == 1 || count == 2 ? dcp_uint(count, p_val, 0) : 0;
    uint32_t sub = count == 2 ? dcp_uint(count, p_val, 1) : 0;
    const pp_row* p_row = find(param, sub);
    if (!p_row) return dcp_answer(id, name, DCP_SYNTAX);

    char area[PP_AREA] = {};
    read_result r = read_units(*p_row, area);
    if (r == TOO_LARGE) return dcp_answer(id, name, DCP_ERROR);
    if (p_row->kind == PP_NUMBER) {
        // Least significant byte first: 2c 01 00 00 gives 300. The cast to uint8_t keeps a char of
        // 0x80 or more from spreading its sign into the higher bytes.
        int32_t v = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint8_t>(area[0])) |
                                         static_cast<uint32_t>(static_cast<uint8_t>(area[1])) << 8 |
                                         static_cast<uint32_t>(static_cast<uint8_t>(area[2])) << 16 |
                                         static_cast<uint32_t>(static_cast<uint8_t>(area[3])) << 24);
        dcp_printf(id, name, "%d", v);
        return DCP_OK;
    }
    if (r == READ_FAILED) return dcp_answer(id, name, p_row->ids[0] == BAND_VARIANT_ID ? DCP_OK : DCP_ERROR);
    // A unit of 32 bytes leaves no NUL in the area; the precision stops the print at 31
    // characters.
    dcp_printf(id, name, "%.*s", static_cast<int>(PP_AREA - 1), area);
    return DCP_OK;
}

int do_ppwr(int id, unsigned action, int count, dcp_val* p_val)
{
    const char* name = "ppwr";
    if (action == DCP_HELP) return dcp_help(id, name, {"Production Parameter Write"});
    // Both the parameter and its value are needed.
    if (count != 2) return dcp_answer(id, name, DCP_SYNTAX);
    const char* text = dcp_text(count, p_val, 1);
    uint8_t area[PP_AREA] = {};
    uint32_t len;
    switch (dcp_uint(count, p_val, 0)) {
    case 0:
        // A longer serial is cut to 10 characters; a shorter one is stored at its own length,
        // without a NUL.
        len = static_cast<uint32_t>(strnlen(text, PP_SERIAL_LEN));
        std::memcpy(area, text, len);
        return dcp_answer(id, name, dcp_ok_if(trim_wr(4, area, len)));
    case 3: {
        int32_t v = 0;
        const char* p = text;
        if (!scf_ascii_to_bin_fit(&p, 10, &v)) return dcp_answer(id, name, DCP_SYNTAX);
        uint32_t u = static_cast<uint32_t>(v);
        // The byte order do_ppre reads back: 300 is stored as 2c 01 00 00.
        for (int i = 0; i < 4; ++i) area[i] = static_cast<uint8_t>(u >> (8 * i));
        return dcp_answer(id, name, dcp_ok_if(trim_wr(3, area, 4)));
    }
    default:
        return dcp_answer(id, name, DCP_SYNTAX);
    }
}
