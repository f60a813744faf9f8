/*
 * Four LED commands on top of the light and ADC layers. lctr translates a function id into a zone
 * through light_tab and sets a level there; dynbl does the same for one fixed zone. ladc turns a
 * channel number into an ADC name and prints its reading. lsot runs a start, check and finish
 * sequence over the LED strings and prints the faulty ones as a bit mask.
 */
#include "f_light/f_light.h"

#include <cstdio>

#include "adc/adc.h"
#include "light/light.h"

namespace {

const dcp_cmd_row f_light_cmd_tab[] = {
    {"lctr", "(0-0xFF)[,(0,1)[,(0-0xFF)[,0-0xFF[,0-0xFF]]]]", "%v,%v,%v,%v,%v", "set(zone,act,lvl,sub,prm)", do_lctr,
     DCP_GRP_PRODUCTION},
    {"dynbl", "(0-1)", "%v", "enable/disable", do_dynbl, DCP_GRP_PRODUCTION},
    {"ladc", "(0-1)[,(0-0xFF)]", "%v,%v,%v", "light ADC reading (raw/mv,adc_channel)", do_ladc, DCP_GRP_PRODUCTION},
    {"lsot", "", "", "LSOT()", do_lsot, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_light_cmd_lnk;

// id is the number the client sends and zone the one the light layer takes; they differ, as in id
// 3 for zone 1.
struct light_fn {
    uint8_t id;
    uint32_t zone;
    const char* name;
};

// Ids have to stay unique, since do_lctr stops at the first matching row whose zone exists. They
// are 8 bits wide, so 255 is the highest possible.
const light_fn light_tab[] = {
    {1, 18, "trickle led"},
    {2, 14, "numerical keyboard"},
    {3, 1, "main display"},
    {4, 8, "secondary display"},
    {5, 10, "function keys"},
    {6, 36, "camera button"},
    {7, 28, "tally"},
    {8, 37, "yes/no"},
    {9, 38, "backside"},
    {10, 39, "camera video play"},
    {11, 42, "auto focus"},
    {12, 44, "info"},
    {13, 46, "MMI"},
    {14, 47, "QWERTY"},
    {32, 30, "product specific 0"},
    {33, 33, "product specific 1"},
    {34, 34, "product specific 2"},
    {35, 35, "product specific 3"},
    {36, 11, "function key 1"},
    {37, 12, "function key 2"},
    {38, 13, "function key 3"},
    {255, 67, "all"},
};

constexpr uint32_t DYNBL_ZONE = 52;
constexpr uint8_t LSOT_STRINGS = 16;
constexpr int LSOT_FAULTY = 3;

} // namespace

void f_light_init() { dcp_cmd_add(f_light_cmd_tab, &f_light_cmd_lnk); }

int do_lctr(int id, unsigned action, int count, dcp_val* p_val)
{
    constexpr const char* NAME = "lctr";
    if (action == DCP_HELP) {
        dcp_printf(id, NAME, "Light zone control");
        for (const light_fn& f : light_tab) {
            // The result doubles as the subzone count; zones that report 0 are left out of the
            // list.
            int n = light_exist(f.zone);
            if (n != 0)
                dcp_printf(id, NAME, "id(%3d=%-20s %d subzone(s))", f.id, f.name, n);
        }
        return dcp_help(id, NAME, {"act(1=on,0=off)", "sub id(0-255)", "prm(see qek db)"});
    }
    if (action != DCP_SET)
        return DCP_SYNTAX;
    // Any other count leaves every default.
    bool given = count >= 1 && count <= 5;
    // Id 0 is in no row, so a request with a wrong number of values ends as an error without
    // touching a light.
    uint32_t fn = given ? dcp_uint(count, p_val, 0) : 0;
    uint32_t act = given ? dcp_uint(count, p_val, 1) : 0;
    uint32_t level = given ? dcp_uint(count, p_val, 2, 128) : 128;
    uint32_t sub = given ? dcp_uint(count, p_val, 3) : 0;
    int res = DCP_ERROR;
    for (const light_fn& f : light_tab) {
        // An id whose zone does not exist is treated like an unknown id, and res stays DCP_ERROR.
        if (f.id != fn || light_exist(f.zone) == 0)
            continue;
        // `lctr=3,1,200,2` becomes light_set(1, 2, 200). An act other than 1 sends level 0
        // whatever level was given. light_set reports success as nonzero.
        res = dcp_ok_if(light_set(f.zone, sub, act == 1 ? level : 0) != 0);
        break;
    }
    return dcp_answer(id, NAME, res, DCP_BLANK);
}

int do_dynbl(int id, unsigned action, int count, dcp_val* p_val)
{
    constexpr const char* NAME = "dynbl";
    if (action == DCP_HELP)
        return DCP_OK;
    if (action != DCP_SET)
        return DCP_SYNTAX;
    uint32_t v = count == 1 ? dcp_uint(count, p_val, 0) : 0;
    int set = light_set(DYNBL_ZONE, 0, v);
    // The answer carries no text; success or failure shows in the result code alone.
    dcp_empty(id, NAME, DCP_BLANK);
    if (count != 1 || v > 1)
        return DCP_SYNTAX;
    return dcp_ok_if(set != 0);
}

int do_ladc(int id, unsigned action, int count, dcp_val* p_val)
{
    constexpr const char* NAME = "ladc";
    if (action == DCP_HELP)
        return DCP_OK;
    if (action != DCP_SET)
        return DCP_SYNTAX;
    if (count != 1 && count != 2)
        return dcp_answer(id, NAME, DCP_SYNTAX);
    // Cut to 8 bits before the range check, so 256 counts as mode 0.
    uint8_t mode = static_cast<uint8_t>(dcp_uint(count, p_val, 0));
    uint8_t ch = static_cast<uint8_t>(dcp_uint(count, p_val, 1));
    if (mode > 1)
        return dcp_answer(id, NAME, DCP_SYNTAX, DCP_BLANK);
    char name[24];
    // The channel becomes two upper-case hex digits: 10 gives "lmu_led_adc-0A", 14 characters,
    // well within the buffer.
    snprintf(name, sizeof name, "lmu_led_adc-%02X", ch);
    int32_t v = 0;
    if (!adc_read(name, mode == 0 ? 0 : 2, &v))
        return dcp_answer(id, NAME, DCP_ERROR, DCP_BLANK);
    // Mode 0 prints the low 16 bits as an unsigned number, so -1 would show as 65535; mode 1
    // prints the signed value whole.
    dcp_printf(id, NAME, "%d", mode == 0 ? static_cast<int>(v & 0xffff) : static_cast<int>(v));
    return DCP_OK;
}

int do_lsot(int id, unsigned action, int count, dcp_val*)
{
    constexpr const char* NAME = "lsot";
    if (action == DCP_HELP)
        return dcp_help(id, NAME, {"LED short/open test"});
    if (count != 0)
        return dcp_answer(id, NAME, DCP_SYNTAX, DCP_BLANK);
    // A failed start checks nothing but still finishes the test.
    int st = light_lsot_start();
    uint16_t mask = 0;
    // Strings count from 1 and bits from 0, so faulty strings 1 and 3 give 0x0005 and string 16
    // takes the top bit. A status of 0 ends the loop early.
    for (uint8_t n = 1; n <= LSOT_STRINGS && st != 0; n++) {
        st = light_lsot_check_status(n);
        if (st == LSOT_FAULTY)
            mask |= static_cast<uint16_t>(1u << (n - 1));
    }
    int fin = light_lsot_finish();
    // st still holds the status that ended the loop, so one failed check discards the mask
    // collected so far.
    if (st == 0 || fin == 0)
        return dcp_answer(id, NAME, DCP_ERROR, DCP_BLANK);
    dcp_printf(id, NAME, "0x%04X", mask);
    return DCP_OK;
}
