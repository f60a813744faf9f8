/*
 * Runs the station's Bluetooth commands by turning their values into calls on the Bluetooth layer
 * and the results into answers. f_bt_init registers the command table; a handler then answers a
 * help request, takes the lock, reads its values, starts the chip through start_bt if it needs it,
 * makes its calls and reports. The handlers share bt_started, which is changed under that lock
 * once commands run. Result values need care: the bt_le_ calls and the plain bt_hci_ commands give
 * 1 for success, while calls such as bt_start, bt_reset and the bt_tst_ tests give 0.
 */
#include "f_bt/f_bt.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "bt/bt.h"
#include "bt/bt_hci.h"
#include "scf/scf.h"

namespace {

// A row joins a command name to its ranges, value format, help text and handler. The handlers read
// their values by position, so a change to a format string needs the same change to the indexes in
// its handler. DCP_CMD_END has to stay last.
const dcp_cmd_row f_bt_cmd_tab[] = {
    {"btid", "(0-3)", "%d", "id(type)", do_bt_btid, 0x04},
    {"bthr", "(0-1)", "%d", "reset()", do_bt_bthr, 0x04},
    {"btfd", "(0-5),(0-4)", "%d,%d", "fwdl(mode,act)", do_bt_btfd, 0x04},
    {"bttm", "(0-1)", "%d", "test(en)", do_bt_bttm, 0x04},
    {"btse", "(\"A-Z\",\"a-z\")", "%s", "exec(path)", do_bt_btse, 0x04},
    {"bstx", "(0x00-0x4E),(0-3),(0-3),(0-7),(0-15)", "%v,%d,%d,%d,%d", "stat tx(ch,dat,rate,pat,pwr)", do_bt_bstx,
     0x04},
    {"bwtx", "(0x00-0x4E),(0-8),(0-4),(0-1),(0-15),len", "%v,%d,%d,%d,%d,%d", "switch tx(ch,pkt,pat,mode,pwr,len)",
     do_bt_bwtx, 0x04},
    {"rwbt", "[(0-4)[(\" \")]]", "%d,%s", "test rwbt", do_bt_rwbt, 0x00},
    {"bhwr", "(0-1),(0x00-0x3ff),(0x00-0xff)", "%d,%v,%v,%v,%t", "hci(cmd)", do_bt_bhwr, 0x04},
    {"bsrx", "(0-1),(0-8),(0x0-0x5D),(0-4)", "%d,%d,%v,%d", "stat rx(mode,pkt_type,ch,pattern)", do_bt_bsrx, 0x04},
    {"blrx", "(0x00-0x4E)", "%v,", "CW test for rx(ch)", do_bt_blrx, 0x04},
    {"blet", "(0x00-0x27),(0x00-0x25),(0x00-0x07)", "%v,%v,%v", "LE tx(ch,len,pld)", do_bt_blet, 0x04},
    {"bler", "(0x00-0x27)", "%v", "LE rx(ch)", do_bt_bler, 0x04},
    {"bles", "", "", "LE stop", do_bt_bles, 0x04},
    {"bwcx", "", "%t", "BT Set/Get Coex", do_bt_bwcx, 0x04},
    {"pint", "", "", "Pin Connectivity Test", do_bt_pint, 0x04},
    {"btscan", "(1-7)", "%d", "scan()", do_bt_btscan, 0x04},
    DCP_CMD_END,
};
// Kept at namespace level next to the table, because its address is handed over at registration
// and it must outlive f_bt_init.
dcp_cmd_lnk f_bt_cmd_lnk;

// Is 1 from a successful start until "bttm" switches off. It keeps the commands from calling
// bt_start again: the BCM4339 driver counts starts, so a second one would make the single bt_stop
// in do_bt_bttm only lower the count.
uint32_t bt_started = 0;

using guard = std::lock_guard<std::recursive_mutex>;

// The start every command that uses the chip makes first.
bool start_bt()
{
    // A failed start leaves the flag at 0, so the next command tries again. Callers hold
    // bt_hci_lock, which is what protects the test and the write of the flag.
    if (bt_started == 0 && bt_start() == 0) bt_started = 1;
    return bt_started != 0;
}

// Ends a command that has a result but no text to show.
int blank(int id, const char* name, int result) { return dcp_answer(id, name, result, DCP_BLANK); }

// The given values replace the defaults, first ones first.
void take_values(int count, const dcp_val* p_val, uint32_t* v, int n)
{
    // Stops at the shorter of the two counts. With two values given out of five, v[0] and v[1] are
    // replaced and the other three keep their defaults; surplus values are ignored.
    for (int i = 0; i < n && i < count; ++i) v[i] = dcp_uint(count, p_val, i);
}

// Runs one firmware step, or with act 0 all three. Gives 0 for success and 1 for a failed or
// unknown step.
int f_bt_dl(int act)
{
    switch (act) {
    case 0:
        // The steps are not zero, so the call to itself goes only one level deep. The first
        // failure ends the run. Steps 1, 2, 3 become bt_dl(0), bt_dl(2), bt_dl(1), so the last two
        // arguments are not in numeric order.
        for (int step : {1, 2, 3})
            if (f_bt_dl(step) != 0) return 1;
        return 0;
    case 1: return bt_dl(0);
    case 2: return bt_dl(2);
    case 3: return bt_dl(1);
    default: return 1;
    }
}

}  // namespace

void f_bt_init()
{
    // The flag is cleared before the commands are registered, so the first one that needs the chip
    // makes a real start.
    bt_started = 0;
    dcp_cmd_add(f_bt_cmd_tab, &f_bt_cmd_lnk);
}

bool f_bt_parse_addr(const char* text, uint8_t* addr)
{
    // The handler passes on the command's text without checking it, so a missing value ends here
    // as a bad address.
    if (text == nullptr) return false;
    // The second character is read only if the first is '0', so an empty string is not read past
    // its end. The length is checked after the prefix is gone, so both forms need exactly 12
    // digits.
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    if (std::strlen(text) != 12) return false;
    for (int i = 0; i < 12; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    // Pairs, not one number: "0a" "1b" ... each read on its own.
    for (int i = 0; i < 6; ++i) {
        // The third element ends the two-digit string. For "112233445566" the first pair "11" goes
        // to addr[0] and "66" to addr[5].
        char pair[3] = {text[2 * i], text[2 * i + 1], '\0'};
        scf_str_to_uint8(&addr[i], 1, pair, 16);
    }
    return true;
}

int do_bt_btid(int id, unsigned action, int count, dcp_val* p_val)
{
    static constexpr const char* NAME = "btid";
    if (action == DCP_HELP)
        return dcp_help(id, NAME, {"Retrieves bluetooth ID", "ver(0=read revison text)", "ver(1=read chip id)",
                                   "ver(2=read hci revision)", "ver(3=read lmp subversion)"});
    guard g(bt_hci_lock());
    int32_t ver = dcp_int(count, p_val, 0, 0);
    // The order matters: a type that is out of range, or type 1, is turned away before start_bt
    // and so does not start the chip.
    if (!dcp_in(ver, 0, 3) || ver == 1 || !start_bt()) return DCP_ERROR;
    if (ver == 0) {
        // 131 characters and the terminator, the size to which the BCM4339 driver cuts the
        // revision text. A smaller buffer would be overrun.
        char text[132] = {};
        if (bt_hci_rev_txt(text) != 1) return DCP_ERROR;
        dcp_printf(id, NAME, "%s", text);
        return DCP_OK;
    }
    bt_hci_loc_ver_t v{};
    if (bt_hci_loc_ver(&v) != 1) return DCP_ERROR;
    uint16_t val = ver == 2 ? v.hci_rev : v.lmp_sub;
    // Prints the high byte before the low one: 0x1234 becomes " 0x12,0x34".
    dcp_printf(id, NAME, " 0x%02X,0x%02X", val >> 8, val & 0xFF);
    return DCP_OK;
}

int do_bt_bthr(int id, unsigned action, int count, dcp_val* p_val)
{
    static constexpr const char* NAME = "bthr";
    if (action == DCP_HELP) return dcp_help(id, NAME, {"Reset bluetooth"});
    guard g(bt_hci_lock());
    int32_t type = dcp_int(count, p_val, 0, 0);
    if (!start_bt()) return blank(id, NAME, DCP_ERROR);
    // Stands for types other than 0 and 1, and for an HCI reset that fails.
    int result = DCP_ERROR;
    if (type == 0) {
        if (bt_hci_reset() == 1) {
            int r = bt_reset();
            // The HCI reset has already succeeded here, so a driver without a reset of its own
            // still counts as success. For type 1 the driver's call is the whole job, so there the
            // same value becomes DCP_NOT_FOUND.
            result = dcp_ok_if(r == 0 || r == BT_NOT_SUPPORTED);
        }
    } else if (type == 1) {
        int r = bt_chip_reset();
        result = r == 0 ? DCP_OK : r == BT_NOT_SUPPORTED ? DCP_NOT_FOUND : DCP_ERROR;
    }
    return blank(id, NAME, result);
}

int do_bt_btfd(int id, unsigned action, int count, dcp_val* p_val)
{
    static constexpr const char* NAME = "btfd";
    if (action == DCP_HELP) return dcp_help(id, NAME, {"Download bluetooth files to chip"});
    guard g(bt_hci_lock());
    int32_t mode = dcp_int(count, p_val, 0, 0);
    int32_t act = dcp_int(count, p_val, 1, 0);
    bool ok = false;
    // Only modes 1 and 5 do anything; other modes fail without starting the chip.
    if ((mode == 1 || mode == 5) && start_bt()) {
        if (mode == 1) {
            ok = f_bt_dl(act) == 0;
        } else {
            uint8_t cfg[256];
            // The count includes the status byte, so 1 already means a good answer with no
            // configuration behind it. The bytes themselves are not shown.
            ok = bt_hci_rd_dyn_cfg(cfg) >= 1;
        }
    }
    return blank(id, NAME, dcp_ok_if(ok));
}

int do_bt_bttm(int id, unsigned action, int count, dcp_val* p_val)
{
    static constexpr const char* NAME = "bttm";
    if (action == DCP_HELP) return dcp_help(id, NAME, {"Set test mode", "act(0=off 1=on)"});
    guard g(bt_hci_lock());
    // Without a value the command switches test mode on.
    int32_t en = dcp_int(count, p_val, 0, 1);
    if (!start_bt()) return blank(id, NAME, DCP_ERROR);
    bool ok = false;
    if (en == 0) {
        // start_bt has just run, so this stop has a start to match even if Bluetooth was off
        // before. Clearing the flag makes the next command call bt_start again.
        bt_stop();
        bt_started = 0;
        ok = true;
    } else if (en == 1) {
        // In HCI terms: answer both inquiry and page scans, accept connections from any device
        // automatically, then enter device-under-test mode. A tester has to be able to connect, so
        // the mode comes last, and the chain stops at the first failure.
        ok = bt_hci_wr_scan_en(3) == 1 && bt_hci_evt_filt_set(2, 0, 2) == 1 && bt_hci_dut_en() == 1;
    }
    return blank(id, NAME, dcp_ok_if(ok));
}

int do_bt_btse(int id, unsigned action, int count, dcp_val* p_val)
{
    static constexpr const char* NAME = "btse";
    if (action == DCP_HELP) return dcp_help(id, NAME, {"Bluetooth script execute"});
    // Exactly one value is accepted. A missing or empty path is turned away before the lock is
    // taken or the chip started.
    const char* path = count == 1 ? dcp_text(count, p_val, 0) : nullptr;
    if (path == nullptr || path[0] == '\0') return DCP_ERROR;
    guard g(bt_hci_lock());
    if (!start_bt()) return blank(id, NAME, DCP_ERROR);
    int r = bt_script_exec(path);
    // The BCM4339 driver gives 3 for a missing file and for an empty one, so both get this
    // message. The error answer below follows in either case.
    if (r == 3) dcp_printf(id, NAME, "%s", "File not found.");
    return blank(id, NAME, dcp_ok_if(r == 0));
}

int do_bt_bstx(int id, unsigned action, int count, dcp_val* p_val)
{
    static constexpr const char* NAME = "bstx";
    if (action == DCP_HELP) return dcp_help(id, NAME, {"Bluetooth static TX"});
    guard g(bt_hci_lock());
    if (!start_bt()) return blank(id, NAME, DCP_ERROR);
    // Used when the driver has no default set, or one whose count is not 5. From here on the order
    // is that of the command's values.
    uint32_t v[5] = {0, 0, 0, 0, 15};  // ch, dat, rate, pat, pwr
    bt_param_set set{};
    if (bt_get_default_params(0, &set) == 0 && set.count == 5)
        for (int i = 0; i < 5; ++i) v[i] = set.values[i];
    // Comes after the driver's defaults, so that values given by the operator win over them.
    take_values(count, p_val, v, 5);
    // The driver wants the power second, hence v[4] ahead of v[1]. The casts keep only the low
    // eight bits, so 0x101 would arrive as 1.
    int r = bt_tst_tx_static(static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[4]), static_cast<uint8_t>(v[1]),
                             static_cast<uint8_t>(v[2]), static_cast<uint8_t>(v[3]));
    return blank(id, NAME, dcp_ok_if(r == 0));
}

int do_bt_bwtx(int id, unsigned action, int count, dcp_val* p_val)
{
    static constexpr const char* NAME = "bwtx";
    if (action == DCP_HELP) return dcp_help(id, NAME, {"Bluetooth switched TX"});
    guard g(bt_hci_lock());
    if (!start_bt()) return blank(id, NAME, DCP_ERROR);
    uint32_t v[6] = {0, 0, 4, 0, 15, 1024};  // ch, pkt, pat, mode, pwr, len
    bt_param_set set{};
    if (bt_get_default_params(1, &set) == 0 && set.count == 6) {
        // The set's order: mode, ch, pkt, len, pwr, pat.
        static constexpr int to_cmd[6] = {3, 0, 1, 5, 4, 2};
        for (int i = 0; i < 6; ++i) v[to_cmd[i]] = set.values[i];
    }
    take_values(count, p_val, v, 6);
    // The driver takes its arguments in the order of the default set, not of the command, so the
    // indexes undo the mapping above. The length keeps 16 bits, the others eight.
    int r = bt_tst_tx_switched(static_cast<uint8_t>(v[3]), static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]),
                               static_cast<uint16_t>(v[5]), static_cast<uint8_t>(v[4]), static_cast<uint8_t>(v[2]));
    return blank(id, NAME, dcp_ok_if(r == 0));
}

int do_bt_rwbt(int id, unsigned action, int count, dcp_val* p_val)
{
    static constexpr const char* NAME = "rwbt";
    if (action == DCP_QUERY) return DCP_SYNTAX;
    if (action == DCP_HELP) return dcp_help(id, NAME, {"Bluetooth read/write IEEE address."});
    guard g(bt_hci_lock());
    int32_t sub = dcp_int(count, p_val, 0, 0);
    uint8_t addr[6] = {};
    // No value at all counts as one, so a bare "rwbt" means sub-command 0, the read from flash.
    bool one = count <= 1, two = count == 2;
    const char* text = dcp_text(count, p_val, 1);
    switch (sub) {
    case 0:
        // Sub-commands 0 and 1 deal only with the stored address and do not start the chip. A
        // failed step breaks out to the common error answer at the end.
        if (!one || bt_getBDaddressFromFlash(addr) != 0) break;
        dcp_printf(id, NAME, "0x%02X%02X%02X%02X%02X%02X", addr[0], addr[1], addr[2], addr[3], addr[4], addr[5]);
        return DCP_OK;
    case 1:
        // The text is parsed before the write, so a malformed address does not reach the flash.
        if (!two || !f_bt_parse_addr(text, addr) || bt_setBDaddressInFlash(addr) != 0) break;
        return blank(id, NAME, DCP_OK);
    case 2:
        // Copies the stored address to the chip. The flash is read first, so a failed read leaves
        // the chip unstarted and its address unchanged.
        if (!one || bt_getBDaddressFromFlash(addr) != 0 || !start_bt() || bt_addr_wr(addr, 6) != 0) break;
        return blank(id, NAME, DCP_OK);
    case 3: {
        if (!one || !start_bt() || bt_addr_rd(addr) != 0) break;
        // Six bytes make 12 hexadecimal digits, plus the terminator.
        char hex[13];
        scf_bin_to_ascii(hex, addr, 6, 0);
        dcp_printf(id, NAME, "0x%s", hex);
        return DCP_OK;
    }
    case 4:
        if (!two || !start_bt() || !f_bt_parse_addr(text, addr) || bt_addr_wr(addr, 6) != 0) break;
        return blank(id, NAME, DCP_OK);
    default:
        break;
    }
    return blank(id, NAME, DCP_ERROR);
}

int do_bt_bhwr(int id, unsigned action, int count, dcp_val* p_val)
{
    static constexpr const char* NAME = "bhwr";
    if (action == DCP_HELP) return dcp_help(id, NAME, {"Bluetooth user defined HCI"});
    guard g(bt_hci_lock());
    int32_t mode = dcp_int(count, p_val, 0, 0);
    if ((mode != 0 && mode != 1) || !start_bt()) return DCP_ERROR;
    // The command gives OCF before OGF, but the row holds OGF first, so values 1 and 2 change
    // places. The parameter length is value 3, not the length of the text.
    bt_hci_cmd_t row{0, static_cast<uint8_t>(dcp_uint(count, p_val, 2)), static_cast<uint16_t>(dcp_uint(count, p_val, 1)),
                     static_cast<uint16_t>(dcp_uint(count, p_val, 3) & 0xFF)};
    // Zeroed, so a text shorter than the stated length is filled up with zeros. The same buffer
    // then receives the answer.
    uint8_t prm[256] = {};
    if (const char* text = dcp_text(count, p_val, 4); text != nullptr) scf_str_to_uint8(prm, 256, text, 16);
    int n = bt_hci_usr_cmd(row, prm, static_cast<uint8_t>(mode));
    char line[256];
    int len = std::snprintf(line, sizeof line, "BHWR:");
    // An entry such as ",0x0E" takes five characters. After the five of "BHWR:" 50 entries fit, 5
    // + 50 * 5 = 255, which leaves the last byte for the terminator; longer answers are cut there.
    for (int i = 0; i < n && len + 5 <= 255; ++i) len += std::snprintf(line + len, sizeof line - len, ",0x%02X", prm[i]);
    dcp_resp_dspl(id, DCP_DSPL_LINE, 0, line);
    // Any answer counts as success, even an event that carries an error status; only 0, no answer
    // at all, is an error. The operator has to read the status from the bytes shown.
    return dcp_ok_if(n != 0);
}

int do_bt_bsrx(int id, unsigned action, int count, dcp_val* p_val)
{
    static constexpr const char* NAME = "bsrx";
    int32_t mode = dcp_int(count, p_val, 0, 0);
    // Mode 1 starts a reception and needs mode, packet type and channel. The report can do without
    // the channel but needs the packet type, since the error rate depends on that packet's row.
    if ((mode == 1 && count < 3) || (mode != 1 && count < 2)) return blank(id, NAME, DCP_SYNTAX);
    if (action == DCP_HELP) return dcp_help(id, NAME, {"Bluetooth static RX"});
    guard g(bt_hci_lock());
    auto pkt = static_cast<uint8_t>(dcp_uint(count, p_val, 1, 0));
    auto ch = static_cast<uint8_t>(dcp_uint(count, p_val, 2, 0));
    auto pat = static_cast<uint8_t>(dcp_uint(count, p_val, 3, 3));
    if (!start_bt()) return blank(id, NAME, DCP_ERROR);
    if (mode == 1) {
        // The null outputs tell the driver to start the reception instead of fetching its report.
        int r = bt_tst_rx_static(ch, pkt, pat, nullptr, nullptr, nullptr, nullptr);
        return blank(id, NAME, r == 0 ? DCP_OK : r == BT_NOT_SUPPORTED ? DCP_NOT_FOUND : DCP_ERROR);
    }
    // The driver also gives 0 when no report has come and then leaves the outputs alone, so these
    // zeros are what is printed in that case.
    uint32_t a = 0, b = 0, c = 0;
    float f = 0.0f;
    int r = bt_tst_rx_static(ch, pkt, pat, &a, &b, &c, &f);
    if (r == 0) {
        // The error rate is printed third, ahead of the last counter, so the order differs from
        // that of the call.
        dcp_printf(id, NAME, "0x%X,0x%X,%f,0x%X", a, b, static_cast<double>(f), c);
        return DCP_OK;
    }
    return blank(id, NAME, r == BT_NOT_SUPPORTED ? DCP_NOT_FOUND : DCP_ERROR);
}

int do_bt_blrx(int id, unsigned action, int count, dcp_val* p_val)
{
    static constexpr const char* NAME = "blrx";
    if (action == DCP_HELP) return dcp_help(id, NAME, {"Bluetooth CW for RX to measure RSSI."});
    guard g(bt_hci_lock());
    uint8_t rssi = 0;
    // Begins as a failure, so a chip that does not start is reported as an error.
    int r = 1;
    if (start_bt()) r = bt_tst_rx_cw_rssi(static_cast<uint8_t>(dcp_uint(count, p_val, 0, 0)), &rssi);
    // The value is a magnitude and the sign is added here: 60 is shown as "-60". The line is
    // printed on failure too, so the result code decides whether it counts.
    dcp_printf(id, NAME, "-%d", rssi);
    return dcp_ok_if(r == 0);
}

int do_bt_blet(int id, unsigned action, int count, dcp_val* p_val)
{
    static constexpr const char* NAME = "blet";
    if (action == DCP_HELP) return dcp_help(id, NAME, {"Bluetooth Low Energy Transmitter Test"});
    guard g(bt_hci_lock());
    // The values are channel, length and payload type. If the start fails the test command is not
    // sent, and 1 is the only result taken as success.
    bool ok = start_bt() && bt_le_transmitter_test(static_cast<uint8_t>(dcp_uint(count, p_val, 0)),
                                                   static_cast<uint8_t>(dcp_uint(count, p_val, 1)),
                                                   static_cast<uint8_t>(dcp_uint(count, p_val, 2))) == 1;
    return blank(id, NAME, dcp_ok_if(ok));
}

int do_bt_bler(int id, unsigned action, int count, dcp_val* p_val)
{
    static constexpr const char* NAME = "bler";
    if (action == DCP_HELP) return dcp_help(id, NAME, {"Bluetooth Low Energy Reciever Test"});
    guard g(bt_hci_lock());
    // Reception only begins here; the number of packets received comes from "bles", which ends the
    // test.
    bool ok = start_bt() && bt_le_receiver_test(static_cast<uint8_t>(dcp_uint(count, p_val, 0))) == 1;
    return blank(id, NAME, dcp_ok_if(ok));
}

int do_bt_bles(int id, unsigned action, int, dcp_val*)
{
    static constexpr const char* NAME = "bles";
    if (action == DCP_HELP) return dcp_help(id, NAME, {"Bluetooth Low Energy Stop"});
    guard g(bt_hci_lock());
    uint16_t packets = 0;
    bool ok = start_bt() && bt_le_test_end(&packets) == 1;
    // Printed whatever the result, so a failed stop shows 0x0000 together with an error code.
    dcp_printf(id, NAME, "0x%04X", packets);
    return dcp_ok_if(ok);
}

int do_bt_bwcx(int id, unsigned action, int count, dcp_val* p_val)
{
    static constexpr const char* NAME = "bwcx";
    if (action == DCP_HELP) return dcp_help(id, NAME, {"Bluetooth Coexistence test"});
    guard g(bt_hci_lock());
    uint8_t prm[10] = {};
    int n = 0;
    // The text is optional: without it n stays 0 and the driver is called with no parameters. At
    // most ten bytes are taken from it.
    if (char* text = dcp_text(count, p_val, 0); text != nullptr) {
        scf_clean(text, " ");
        n = scf_str_to_uint8(prm, 10, text, 16);
    }
    if (!start_bt()) return dcp_answer(id, NAME, DCP_ERROR);
    uint8_t answer[12] = {};
    // The same limit as the check below applies; the call then replaces this value with the length
    // of the answer.
    uint8_t answer_len = 10;
    int r = bt_test_coex(prm, static_cast<uint8_t>(n), answer, &answer_len);
    // Result 5 is reported as a syntax error and an empty slot as not found, so the operator can
    // tell a bad parameter from a driver without this test.
    if (r == BT_NOT_SUPPORTED) return dcp_answer(id, NAME, DCP_NOT_FOUND);
    if (r == 5) return dcp_answer(id, NAME, DCP_SYNTAX);
    if (r != 0) return dcp_answer(id, NAME, DCP_ERROR);
    if (answer_len == 0) return dcp_answer(id, NAME, DCP_OK);
    // Has to come before the conversion, which reads answer_len bytes out of a 12-byte array.
    if (answer_len > 10) {
        dcp_printf(id, NAME, "%s", "Response to large");
        return DCP_ERROR;
    }
    char text[50];
    scf_bin_to_hexstr(text, sizeof text, answer, answer_len, 1, ',');
    dcp_printf(id, NAME, "%s", text);
    return DCP_OK;
}

int do_bt_pint(int id, unsigned action, int, dcp_val*)
{
    static constexpr const char* NAME = "pint";
    if (action == DCP_HELP) return dcp_help(id, NAME, {"Pin Connectivity Test"});
    guard g(bt_hci_lock());
    // Preset so that a chip that does not start shows 0xFF,0xFF,0xFF; the result is then an error
    // as well.
    uint8_t a = 0xFF, b = 0xFF, c = 0xFF;
    int r = start_bt() ? bt_pin_test(&a, &b, &c) : 1;
    dcp_printf(id, NAME, "0x%X,0x%X,0x%X", a, b, c);
    return dcp_ok_if(r == 0);
}

int do_bt_btscan(int id, unsigned action, int count, dcp_val* p_val)
{
    static constexpr const char* NAME = "btscan";
    int32_t n = dcp_int(count, p_val, 0, 1);
    // Without a value n is 1 and passes. The check comes before the lock, so a bad number neither
    // waits for another station nor starts the chip.
    if (!dcp_in(n, 1, 7)) {
        dcp_printf(id, NAME, "%s", "Parameter out of range (1-7)");
        return DCP_ERROR;
    }
    if (action == DCP_HELP) return dcp_help(id, NAME, {"Scans for BT devices"});
    guard g(bt_hci_lock());
    if (!start_bt()) {
        dcp_printf(id, NAME, "%s", "BT not started");
        return DCP_ERROR;
    }
    char text[128] = {};
    int r = bt_scan(static_cast<uint8_t>(n), text);
    text[sizeof text - 1] = '\0';  // a driver that fills it all still gives a text
    // Success with an empty text means that nothing was found, and it goes on to the "No devices"
    // answer, which is reported as an error.
    if (r == 0 && text[0] != '\0') {
        dcp_printf(id, NAME, "%s", text);
        return DCP_OK;
    }
    const char* why = r == 0 ? "No devices" : r == BT_NOT_SUPPORTED ? "Not implemented" : "Other error";
    dcp_printf(id, NAME, "%s", why);
    return r == BT_NOT_SUPPORTED ? DCP_NOT_FOUND : DCP_ERROR;
}
