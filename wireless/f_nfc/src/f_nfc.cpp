/*
 * Puts the NFC layer and two trim units behind 25 station commands. Each do_nfc_ function goes
 * through serial, which takes the module lock and calls the body of the same name; the body checks
 * its values, calls the NFC layer and prints the reply. The bodies share the power flag, the
 * buffers and resplen, which is why none may run without the lock. nfpu has to succeed before the
 * commands that test powered() will work, while others, such as nfst, nfcst and nflk, run without
 * it.
 */
#include "f_nfc/f_nfc.h"

#include <cstring>
#include <iterator>
#include <mutex>

#include "core/core_assert.h"
#include "nfc/nfc.h"
#include "scf/scf.h"
#include "trim/trim.h"

namespace {

constexpr uint32_t TRIM_NFC_ID = 46;
constexpr uint32_t TRIM_NFC_LOCK = 47;
constexpr uint32_t LOCK_LEN = 13;
// The size of ibuf and obuf in bytes, and also the most values that nfcc, nfrf and nfst take from
// one command.
constexpr int BUF_LEN = 64;

const char* const NFST_RANGE =
    "[(0-0xFF),(0-0xFF),(0-0xFF),(0-0xFF),(0-0xFF),(0-0xFF),(0-0xFF),(0-0xFF),(0-0xFF),(0-0xFF)]";

// f_nfc_init passes no length along with the table, so DCP_CMD_END has to stay the last row.
const dcp_cmd_row f_nfc_cmd_tab[] = {
    {"nfpu", "(0-1)", "%d", "nfpu()", do_nfc_nfpu, 0x04},
    {"nfpd", "", "", "nfpd()", do_nfc_nfpd, 0x04},
    {"nfcc", "(...)", "%t", "nfcc()", do_nfc_nfcc, 0x04},
    {"nfid", "(1-8)[,(1-3)]", "%d,%d", "nfid()", do_nfc_nfid, 0x04},
    {"nfpc", "(0-2),(0,1)", "%d,%d", "nfpc()", do_nfc_nfpc, 0x04},
    {"nfrf", "(0-6),(0-0xFFFF),(0-0xFFFF)", "%t", "nfrf()", do_nfc_nfrf, 0x04},
    {"nfrr", "(0-0xFFFF)", "%d", "nfrr()", do_nfc_nfrr, 0x04},
    {"nfrw", "(0-0xFFFF),(0-0xFFFF)", "%d,%d", "nfrw()", do_nfc_nfrw, 0x04},
    {"nfpr", "(0-0xFFFF)", "%d", "nfpr()", do_nfc_nfpr, 0x04},
    {"nfpw", "(0-0xFFFF),(0-0xFF)", "%d,%d", "nfpw()", do_nfc_nfpw, 0x04},
    {"nfcb", "(0-2)", "%d", "nfcb()", do_nfc_nfcb, 0x04},
    {"nfst", NFST_RANGE, "%v,%v,%v,%v,%v,%v,%v,%v,%v,%v", "nfst()", do_nfc_nfst, 0x04},
    {"nfdt", "", "", "nfdt()", do_nfc_nfdt, 0x04},
    {"nfcst", "", "", "nfcst()", do_nfc_nfcst, 0x04},
    {"nfms", "(0-1)", "%d", "nfms()", do_nfc_nfms, 0x04},
    {"nfpl", "(0-2),[(0-0xFFFFFFFF)]", "%d,%d", "nfpl()", do_nfc_nfpl, 0x04},
    {"nfsl", "(0-1)", "%d", "nfsl()", do_nfc_nfsl, 0x04},
    {"nflt", "", "", "nflt()", do_nfc_nflt, 0x04},
    {"nflk", "(0,2)", "%d", "nflk()", do_nfc_nflk, 0x04},
    {"nfgr", "(1-2)", "%d", "nfgr()", do_nfc_nfgr, 0x04},
    {"nfvc", "(1)", "%d", "nfvc()", do_nfc_nfvc, 0x04},
    {"nfct", "(0-1)", "%d", "nfct()", do_nfc_nfct, 0x04},
    {"nfit", "(0-1)", "%d", "nfit()", do_nfc_nfit, 0x04},
    {"nffd", "(0-0xFFFF)", "%d", "nffd()", do_nfc_nffd, 0x04},
    {"nfrst", "(0-1)", "%d", "nfrst()", do_nfc_nfrst, 0x04},
    DCP_CMD_END,
};
dcp_cmd_lnk f_nfc_cmd_lnk;

// Module state; every handler body runs under f_nfc_mt.
std::mutex f_nfc_mt;
// Set only when nfc_start returns 0, and cleared only by a successful nfc_stop or by f_nfc_init.
uint32_t nfc_started = 0;
uint8_t ibuf[BUF_LEN];
// Holds replies of the NFC layer as well as trim units, so its content lasts only until the next
// command that fills it.
uint8_t obuf[BUF_LEN];
// Bodies set it to 0 before the call that fills it; otherwise the length of an earlier reply could
// pass for that of an empty one.
uint8_t resplen = 0;
// A byte takes five characters, as in "0x1F,", so 64 bytes need 320, plus one for the terminator.
char rbuf[5 * BUF_LEN + 1];

using handler = int (*)(int id, unsigned action, int count, dcp_val* p_val, const char* name);

// The lock is held until the body has printed its reply. The mutex is not recursive, so a body
// must not call a do_nfc_ function: it would wait for itself.
int serial(handler fn, const char* name, int id, unsigned action, int count, dcp_val* p_val)
{
    FYX_ASSERT(action <= DCP_HELP);
    std::lock_guard<std::mutex> l(f_nfc_mt);
    return fn(id, action, count, p_val, name);
}

int blank(int id, const char* name, int result) { return dcp_answer(id, name, result, DCP_BLANK); }

// 0 OK, 3 NOT FOUND, else ERROR; with_syntax: 4 SYNTAX too.
int mapped(uint32_t r, bool with_syntax = false)
{
    if (r == 0) return DCP_OK;
    if (r == NFC_NOT_SUPPORTED) return DCP_NOT_FOUND;
    if (with_syntax && r == NFC_BAD_ARG) return DCP_SYNTAX;
    return DCP_ERROR;
}

// Prints the reason itself, so callers only have to return DCP_ERROR.
bool powered(int id, const char* name)
{
    if (nfc_started == 0) dcp_printf(id, name, "NFC is not yet powered up");
    return nfc_started != 0;
}

// The reply bytes as "0x.." text, printed.
int hex_reply(int id, const char* name, const uint8_t* p, int n)
{
    // n must not exceed BUF_LEN, the length rbuf is sized for.
    scf_bin_to_hexstr(rbuf, sizeof rbuf, p, n, 1, ',');
    dcp_printf(id, name, "%s", rbuf);
    return DCP_OK;
}

// "Too few parameters" / "Too many parameters" unless exactly want values.
bool exact(int id, const char* name, int count, int want)
{
    if (count == want) return true;
    dcp_printf(id, name, count < want ? "Too few parameters" : "Too many parameters");
    return false;
}

// A trim unit read into obuf, when it fits there; its length or 0.
uint8_t trim_read_fitting(uint32_t trim_id)
{
    // The size is asked first because trim_rd is given no buffer length. A unit of 65 bytes
    // therefore yields 0, just like an empty one, and obuf stays untouched.
    uint32_t size = trim_get_size(trim_id);
    if (size == 0 || size > sizeof obuf) return 0;
    return static_cast<uint8_t>(trim_rd(trim_id, obuf));
}

// A one-byte result: "%d" of it on success.
int byte_result(int id, const char* name, uint32_t r, uint8_t value)
{
    // Here a bad argument reported by the NFC layer is answered with SYNTAX, where a plain
    // mapped(r) would give ERROR.
    if (r != 0) return blank(id, name, mapped(r, true));
    dcp_printf(id, name, "%d", value);
    return DCP_OK;
}

// Keeps the low byte only, so 0x101 becomes 1. Where that matters, the caller has to check the
// range on the full value first.
uint8_t u8(int count, const dcp_val* v, int i, uint32_t def = 0) { return static_cast<uint8_t>(dcp_uint(count, v, i, def)); }
uint16_t u16(int count, const dcp_val* v, int i) { return static_cast<uint16_t>(dcp_uint(count, v, i)); }
uint32_t word(int v) { return static_cast<uint32_t>(v); }

// The text argument without its blanks; "" when there is none.
const char* number_list(int count, dcp_val* v)
{
    // The blanks are removed in place, in the command's own value: "10, 20" becomes "10,20".
    char* text = dcp_text(count, v, 0);
    if (text == nullptr) return "";
    scf_clean(text, " ");
    return text;
}

int nfpu(int id, unsigned action, int count, dcp_val* v, const char* name)
{
    if (action == DCP_HELP) return dcp_help(id, name, {"NFC Power Up"});
    // A second power up never reaches nfc_start; nfpd has to come first.
    if (nfc_started != 0) {
        dcp_printf(id, name, "NFC is alreadey powered up");
        return DCP_ERROR;
    }
    uint32_t r = nfc_start(u8(count, v, 0), action);
    // A failed start leaves the flag at zero, so the command can simply be repeated.
    if (r == 0) nfc_started = 1;
    return blank(id, name, mapped(r));
}

int nfpd(int id, unsigned action, int count, dcp_val*, const char* name)
{
    if (action == DCP_HELP) return dcp_help(id, name, {"NFC Power Down"});
    if (!powered(id, name)) return DCP_ERROR;
    uint32_t r = nfc_stop(word(id), action, word(count));
    // If the stop fails the flag stays set, and nfpd can be tried again.
    if (r == 0) nfc_started = 0;
    return blank(id, name, mapped(r));
}

int nfcc(int id, unsigned action, int count, dcp_val* v, const char* name)
{
    if (action == DCP_HELP) return dcp_help(id, name, {"NFC Send raw data"});
    const char* text = number_list(count, v);
    // The text is read as hexadecimal numbers, at most as many as ibuf holds.
    int n = scf_str_to_uint8(ibuf, BUF_LEN, text, 16);
    if (!powered(id, name)) return DCP_ERROR;
    resplen = 0;
    uint32_t r = nfc_send(ibuf, static_cast<uint8_t>(n), obuf, &resplen);
    if (r != 0) return blank(id, name, mapped(r));
    std::memset(ibuf, 0, sizeof ibuf);
    // A send that succeeds but brings no bytes back still counts as an error.
    if (resplen == 0) {
        dcp_printf(id, name, "Data missing");
        return DCP_ERROR;
    }
    return hex_reply(id, name, obuf, resplen);
}

int nfid(int id, unsigned action, int count, dcp_val* v, const char* name)
{
    if (count != 1 && count != 2) return DCP_SYNTAX;
    if (action == DCP_HELP) return dcp_help(id, name, {"NFC Get ID"});
    if (!powered(id, name)) return DCP_ERROR;
    uint32_t kind = dcp_uint(count, v, 0);
    uint32_t sub = dcp_uint(count, v, 1);
    resplen = 0;
    bool ok;
    // The second value matters only with kind 7: 3 reads the stored id from the trim unit without
    // asking the controller, and 2 reads it from the controller and stores it there.
    if (kind == 7 && sub == 3) {
        resplen = trim_read_fitting(TRIM_NFC_ID);
        ok = resplen != 0;
    } else {
        ok = nfc_getid(static_cast<uint8_t>(kind), obuf, &resplen) == 0;
    }
    if (!ok) return blank(id, name, DCP_ERROR);
    // Only the controller path can arrive here with no bytes, since the trim path has already
    // turned a zero length into a failure.
    if (resplen == 0) {
        dcp_printf(id, name, "No data");
        return DCP_ERROR;
    }
    // Stands after the empty check, so an empty id is never written. trim_wr reports success as 1,
    // and the id is shown only once it has been stored.
    if (kind == 7 && sub == 2 && trim_wr(TRIM_NFC_ID, obuf, resplen) != 1) return blank(id, name, DCP_ERROR);
    return hex_reply(id, name, obuf, resplen);
}

int nfpc(int id, unsigned action, int count, dcp_val* v, const char* name)
{
    // The count is checked before the help action, so help with another number of values gets the
    // parameter message instead.
    if (!exact(id, name, count, 2)) return DCP_ERROR;
    if (action == DCP_HELP) return dcp_help(id, name, {"NFC power LDO/GPIO pin control"});
    if (!powered(id, name)) return DCP_ERROR;
    uint32_t target = dcp_uint(count, v, 0), state = dcp_uint(count, v, 1);
    int result = DCP_ERROR;
    // Compared at full width: after the cast to uint8_t, 256 would pass for 0. Values out of range
    // answer ERROR without a call.
    if (target < 4 && state < 2)
        result = mapped(nfc_power_ctrl(static_cast<uint8_t>(target), static_cast<uint8_t>(state)));
    return blank(id, name, result);
}

// Values each RF mode needs (modes 0 to 8).
constexpr int rf_counts[] = {3, 2, 3, 2, 3, 2, 1, 3, 2};

int nfrf(int id, unsigned action, int count, dcp_val* v, const char* name)
{
    if (action == DCP_HELP) return dcp_help(id, name, {"NFC RF function"});
    const char* text = number_list(count, v);
    // Zeroed so that the mode and the divisor are defined for an empty text too. That text gives
    // mode 0 with no values, which the count check below rejects.
    uint16_t vals[BUF_LEN] = {};
    int n = scf_str_to_uint16(vals, BUF_LEN, text, 10);
    if (!powered(id, name)) return DCP_ERROR;
    unsigned mode = vals[0];
    bool ratio = mode == 5 || mode == 7;
    // The mode is compared with the table size before it is used as an index. The count includes
    // the mode itself, so mode 5 needs two values, as in "5,2000". The last test keeps modes 5 and
    // 7 from dividing by zero.
    if (mode >= std::size(rf_counts) || n != rf_counts[mode] || (ratio && vals[1] == 0))
        return blank(id, name, DCP_SYNTAX);
    resplen = 0;
    // The ratio below reads two bytes whatever resplen says; without the clearing, a short reply
    // would be mixed with bytes of an earlier command.
    std::memset(obuf, 0, sizeof obuf);
    uint32_t r = nfc_rf_func(vals, static_cast<uint8_t>(n), obuf, &resplen);
    if (r != 0) return blank(id, name, mapped(r));
    if (ratio) {
        // Low byte first: 0xE8 and 0x03 make 1000, and with a second value of 2000 the reply is
        // "50.00", a percentage.
        double reading = obuf[0] | obuf[1] << 8;
        dcp_printf(id, name, "%.2f", reading / vals[1] * 100);
        return DCP_OK;
    }
    // Mode 6 is the one whose reply is shown as raw bytes; the other modes without a ratio only
    // report OK.
    if (mode == 6) return resplen != 0 ? hex_reply(id, name, obuf, resplen) : DCP_ERROR;
    return blank(id, name, DCP_OK);
}

using get16_fn = uint32_t (*)(uint16_t, uint16_t*);
using set16_fn = uint32_t (*)(uint16_t, uint16_t);

// The shared body of nfrr and nfpr. fmt must hold exactly one integer conversion, because the
// value read is its only argument.
int get16(int id, unsigned action, int count, dcp_val* v, const char* name, const char* help, get16_fn get,
          const char* fmt)
{
    if (!exact(id, name, count, 1)) return DCP_ERROR;
    if (action == DCP_HELP) return dcp_help(id, name, {help});
    if (!powered(id, name)) return DCP_ERROR;
    uint16_t value = 0;
    uint32_t r = get(u16(count, v, 0), &value);
    if (r != 0) return blank(id, name, mapped(r));
    dcp_printf(id, name, fmt, value);
    return DCP_OK;
}

int set16(int id, unsigned action, int count, dcp_val* v, const char* name, const char* help, set16_fn set)
{
    if (!exact(id, name, count, 2)) return DCP_ERROR;
    if (action == DCP_HELP) return dcp_help(id, name, {help});
    if (!powered(id, name)) return DCP_ERROR;
    // Both values are cut to 16 bits, so 0x12345 is sent as 0x2345.
    return blank(id, name, mapped(set(u16(count, v, 0), u16(count, v, 1))));
}

int nfrr(int id, unsigned action, int count, dcp_val* v, const char* name)
{
    // The two readers differ in letter case: 0xAB here, 0xab from nfpr.
    return get16(id, action, count, v, name, "NFC Read RF register", nfc_getreg, "0x%X");
}
int nfrw(int id, unsigned action, int count, dcp_val* v, const char* name)
{
    return set16(id, action, count, v, name, "NFC Write RF register", nfc_setreg);
}
int nfpr(int id, unsigned action, int count, dcp_val* v, const char* name)
{
    return get16(id, action, count, v, name, "NFC Read RF parameter", nfc_getparam, "0x%x");
}
int nfpw(int id, unsigned action, int count, dcp_val* v, const char* name)
{
    return set16(id, action, count, v, name, "NFC Write RF parameter", nfc_setparam);
}

int nfcb(int id, unsigned action, int count, dcp_val* v, const char* name)
{
    if (!exact(id, name, count, 1)) return DCP_ERROR;
    if (action == DCP_HELP) return dcp_help(id, name, {"NFC Change baud rate"});
    if (!powered(id, name)) return DCP_ERROR;
    return blank(id, name, mapped(nfc_change_baud(u8(count, v, 0), action)));
}

int nfst(int id, unsigned action, int count, dcp_val* v, const char* name)
{
    if (action == DCP_HELP) return dcp_help(id, name, {"NFC Self Test"});
    // Bounds the copy to ibuf. Without values n is 0, and the self test is called with no
    // arguments.
    int n = count < BUF_LEN ? count : BUF_LEN;
    for (int i = 0; i < n; ++i) ibuf[i] = u8(count, v, i);
    resplen = 0;
    uint32_t r = nfc_selftest(ibuf, static_cast<uint8_t>(n), obuf, &resplen);
    if (r != 0) return blank(id, name, mapped(r, true));
    std::memset(ibuf, 0, sizeof ibuf);
    // Eleven bytes have a fixed layout: single bytes at 0, 1, 2, 5 and 8, and 16-bit words at 3, 6
    // and 9 with the low byte first. 0x34 and 0x12 at 3 and 4 print as 0x1234. Other lengths are
    // shown byte by byte.
    if (resplen == 11) {
        const uint8_t* b = obuf;
        dcp_printf(id, name, "0x%02x,0x%02x,0x%02x,0x%04x,0x%02x,0x%04x,0x%02x,0x%04x", b[0], b[1], b[2],
                   b[3] | b[4] << 8, b[5], b[6] | b[7] << 8, b[8], b[9] | b[10] << 8);
        return DCP_OK;
    }
    if (resplen != 0) return hex_reply(id, name, obuf, resplen);
    dcp_printf(id, name, "Data missing");
    return DCP_ERROR;
}

int nfdt(int id, unsigned action, int, dcp_val*, const char* name)
{
    if (action == DCP_HELP) return dcp_help(id, name, {"NFC Detect tag"});
    if (!powered(id, name)) return DCP_ERROR;
    uint8_t b = 0;
    uint32_t r = nfc_detect_tag(&b, word(id), action);
    return byte_result(id, name, r, b);
}

// Unlike nfdt, this one runs without a prior nfpu.
int nfcst(int id, unsigned action, int, dcp_val*, const char* name)
{
    if (action == DCP_HELP) return dcp_help(id, name, {"NFC SE Connection test"});
    uint8_t b = 0;
    uint32_t r = nfc_se_conn_test(&b, word(id), action);
    return byte_result(id, name, r, b);
}

int nfms(int id, unsigned action, int count, dcp_val* v, const char* name)
{
    if (action == DCP_HELP) return dcp_help(id, name, {"NFC Mode Switch"});
    return blank(id, name, mapped(nfc_mode_switch(u8(count, v, 0), action)));
}

int nfpl(int id, unsigned action, int count, dcp_val* v, const char* name)
{
    if (action == DCP_HELP) return dcp_help(id, name, {"NFC Polling"});
    if (!powered(id, name)) return DCP_ERROR;
    // Multiplied in 64 bits so that an overflow can be seen. The default 2000 becomes 2000000;
    // 4294967 is the largest value that still fits 32 bits, and 4294968 answers SYNTAX.
    uint64_t us = uint64_t{dcp_uint(count, v, 1, 2000)} * 1000;
    if (us > UINT32_MAX) return DCP_SYNTAX;
    uint8_t b = 0;
    uint32_t r = nfc_polling(u8(count, v, 0), static_cast<uint32_t>(us), &b);
    return byte_result(id, name, r, b);
}

int nfsl(int id, unsigned action, int count, dcp_val* v, const char* name)
{
    if (action == DCP_HELP) return dcp_help(id, name, {"NFC Chip Select"});
    uint32_t value = dcp_uint(count, v, 0);
    // Only 1 and 2 are passed on; any other value selects 0.
    uint32_t chip = value == 1 || value == 2 ? value : 0;
    nfc_select(chip, action, word(count));
    return blank(id, name, DCP_OK);
}

int nflt(int id, unsigned action, int count, dcp_val*, const char* name)
{
    if (action == DCP_HELP) return dcp_help(id, name, {"NFC Lock Toggle"});
    return blank(id, name, mapped(nfc_lock_toggle(word(id), action, word(count))));
}

int nflk(int id, unsigned action, int count, dcp_val* v, const char* name)
{
    if (action == DCP_HELP)
        return dcp_help(id, name, {"NFC LOCK data read/write", "0: Writes 13 bytes of 0 to the Trobix unit",
                                   "2: Reads data from the Trobix unit"});
    // A separate check rather than exact(), so a wrong count answers SYNTAX with a blank line
    // instead of a parameter message.
    if (count != 1) return blank(id, name, DCP_SYNTAX);
    switch (dcp_uint(count, v, 0)) {
    case 0: {
        const uint8_t zeros[LOCK_LEN] = {};
        // The whole record is replaced by zeros, and trim_wr reports success as 1.
        return blank(id, name, dcp_ok_if(trim_wr(TRIM_NFC_LOCK, zeros, LOCK_LEN) == 1));
    }
    case 2: {
        // Prints as many bytes as were read, which need not be 13. A unit that is empty or larger
        // than obuf ends in ERROR.
        uint8_t n = trim_read_fitting(TRIM_NFC_LOCK);
        if (n == 0) return dcp_answer(id, name, DCP_ERROR);
        return hex_reply(id, name, obuf, n);
    }
    default: return blank(id, name, DCP_SYNTAX);
    }
}

int nfgr(int id, unsigned action, int count, dcp_val* v, const char* name)
{
    if (action == DCP_HELP) return dcp_help(id, name, {"NFC GPIO Read"});
    uint8_t level = 0;
    uint32_t r = nfc_gpio_read(count == 1 ? dcp_uint(count, v, 0) : 0, &level, word(id));
    // The level is printed whatever the call returned; after a failure that stored nothing, the
    // reply is 0 followed by the error.
    dcp_printf(id, name, "%d", level);
    return mapped(r);
}

int nfvc(int id, unsigned action, int, dcp_val*, const char* name)
{
    if (action == DCP_HELP) return dcp_help(id, name, {"NFC (Rundel) variant check"});
    if (!powered(id, name)) return DCP_ERROR;
    uint8_t b = 3;
    uint32_t r = nfc_variant_chk(&b, word(id), action);
    return byte_result(id, name, r, b);
}

int nfct(int id, unsigned action, int count, dcp_val* v, const char* name)
{
    if (action != DCP_SET) return dcp_help(id, name, {"NFC SIMVDD Check"});
    // One value, and it must be 0; everything else is SYNTAX before the NFC layer is called.
    if (count != 1 || dcp_uint(count, v, 0) != 0) return DCP_SYNTAX;
    uint8_t b = 0;
    uint32_t r = nfc_simvdd_chk(&b, word(id), action);
    return byte_result(id, name, r, b);
}

int nfit(int id, unsigned action, int count, dcp_val* v, const char* name)
{
    if (action == DCP_HELP) return dcp_help(id, name, {"NFC (Rundel) Get/Set INT status"});
    if (count > 1 || dcp_uint(count, v, 0) > 1) return DCP_SYNTAX;
    // The presence of a value chooses the direction: none reads the status, one sets it. The same
    // variable carries the value in and the result out.
    bool set = count == 1;
    uint8_t status = u8(count, v, 0);
    uint32_t r = nfc_int_stat_func(set ? 1 : 0, &status);
    // The reply line is printed before the result is mapped, so it also appears when the call
    // failed.
    if (set)
        dcp_empty(id, name, DCP_BLANK);
    else
        dcp_printf(id, name, "%d", status);
    return mapped(r, true);
}

int nffd(int id, unsigned action, int count, dcp_val* v, const char* name)
{
    if (action == DCP_HELP) {
        dcp_printf(id, "nfc_fw_dnld", "nffd = [write frame time gap](defauld 500us)\n ");
        return DCP_OK;
    }
    // No value and the value 1 both mean the default of 500, so a gap of 1 cannot be requested.
    // With 0 the first call is skipped and only the one with gap 0 is made.
    uint32_t gap = count == 1 ? dcp_uint(count, v, 0) : 1;
    if (gap == 1) gap = 500;
    // If neither call stores a status, the reply is "7, 7".
    uint8_t status = 255;
    if (gap != 0) nfc_fw_dnld_func(gap, &status);
    nfc_fw_dnld_func(0, &status);
    // Two three-bit fields, the lower one first: a status of 10 prints as "2, 1".
    dcp_printf(id, name, "%d, %d", status & 7, (status >> 3) & 7);
    return DCP_OK;
}

int nfrst(int id, unsigned action, int count, dcp_val* v, const char* name)
{
    if (count != 1) return blank(id, name, DCP_SYNTAX);
    if (action == DCP_HELP) {
        dcp_printf(id, name, "nfrst = [0 or 1] Rundel Reset\n ");
        return DCP_OK;
    }
    uint32_t mode = dcp_uint(count, v, 0);
    // Checked before the cast to uint8_t, which would turn 256 into 0.
    if (mode > 1) return blank(id, name, DCP_SYNTAX);
    return blank(id, name, dcp_ok_if(nfc_reset(static_cast<uint8_t>(mode), action) == 0));
}

}  // namespace

void f_nfc_init()
{
    // Clears the flag without the lock and without stopping the controller, so it belongs before
    // the first command.
    nfc_started = 0;
    dcp_cmd_add(f_nfc_cmd_tab, &f_nfc_cmd_lnk);
}

// The one name serves as the body to call, as the text in the replies and as the end of the
// exported function's name, so the three cannot drift apart.
#define NFC_HANDLER(cmd)                                                      \
    int do_nfc_##cmd(int id, unsigned action, int count, dcp_val* p_val)      \
    {                                                                         \
        return serial(cmd, #cmd, id, action, count, p_val);                   \
    }
// A new command needs a body above, a declaration in the header, a row in the table and a line
// here.
NFC_HANDLER(nfpu)
NFC_HANDLER(nfpd)
NFC_HANDLER(nfcc)
NFC_HANDLER(nfid)
NFC_HANDLER(nfpc)
NFC_HANDLER(nfrf)
NFC_HANDLER(nfrr)
NFC_HANDLER(nfrw)
NFC_HANDLER(nfpr)
NFC_HANDLER(nfpw)
NFC_HANDLER(nfcb)
NFC_HANDLER(nfst)
NFC_HANDLER(nfdt)
NFC_HANDLER(nfcst)
NFC_HANDLER(nfms)
NFC_HANDLER(nfpl)
NFC_HANDLER(nfsl)
NFC_HANDLER(nflt)
NFC_HANDLER(nflk)
NFC_HANDLER(nfgr)
NFC_HANDLER(nfvc)
NFC_HANDLER(nfct)
NFC_HANDLER(nfit)
NFC_HANDLER(nffd)
NFC_HANDLER(nfrst)
