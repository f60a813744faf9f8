/*
 * Registers the `hdmi` command and turns its first value into one driver call or a short sequence
 * of them. do_hdmi checks the value count, cuts the values to 8 bits and handles test 1 on its
 * own, because the other tests are refused until hdmi_started is set. AKSV requests go through a
 * table row that names a source, an optional trim destination and an answer form. The data passes
 * between those steps in one record, whose first byte is followed by the five AKSV bytes.
 */
#include "f_hdmi/f_hdmi.h"

#include <atomic>
#include <cstring>

#include "hdmi/hdmi.h"
#include "mhl/mhl.h"
#include "scf/scf.h"
#include "trim/trim.h"

namespace {

const dcp_cmd_row f_hdmi_cmd_tab[] = {
    {"hdmi", "(0-9)[,(0-255)[,(B)]]", "%v,%v,%v", "hdmi()", do_hdmi, DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_hdmi_cmd_lnk;
constexpr const char* NAME = "hdmi";

// Set after hdmi_start() returned 0 and cleared after hdmi_stop() returned 0. A failed stop
// therefore leaves it set, and test 0 can be tried again.
std::atomic<int> hdmi_started;

// Where an AKSV request reads, where it copies to, how it answers.
enum aksv_src : uint8_t { SRC_NONE, SRC_HDMI, SRC_MHL, SRC_TRIM_HDMI, SRC_TRIM_MHL };
enum aksv_dst : uint8_t { DST_NONE, DST_TRIM_HDMI, DST_TRIM_MHL };
enum aksv_fmt : uint8_t { FMT_BLANK, FMT_SIX, FMT_FIVE };

// The value count and the second and third values form the key; the last three fields say what a
// matching request does.
struct aksv_row {
    int count;
    uint8_t second, third;
    aksv_src read;
    aksv_dst write;
    aksv_fmt format;
};

// `hdmi=4,2,1` matches the third row: read from HDMI, store in trim unit 44, answer blank. A
// request with two values matches no row and ends as a syntax error.
const aksv_row hdmi_cmd_aksv[] = {
    {3, 1, 1, SRC_HDMI, DST_NONE, FMT_SIX},
    {3, 1, 2, SRC_MHL, DST_NONE, FMT_SIX},
    {3, 2, 1, SRC_HDMI, DST_TRIM_HDMI, FMT_BLANK},
    {3, 2, 2, SRC_MHL, DST_TRIM_MHL, FMT_BLANK},
    {3, 3, 1, SRC_TRIM_HDMI, DST_NONE, FMT_FIVE},
    {3, 3, 2, SRC_TRIM_MHL, DST_NONE, FMT_FIVE},
};

constexpr uint32_t TRIM_AKSV_HDMI = 44, TRIM_AKSV_MHL = 45;
constexpr uint32_t AKSV_LEN = 5;
constexpr int EDID_BLOCK = 128;

// A negative result means failure. Success may be 0 or a length, so callers test for less than
// zero and not for a particular number.
int do_hdmi_read_hdcp(aksv_src src, uint8_t* rec, int len)
{
    if (len != HDMI_HDCP_LEN)
        return -1;
    switch (src) {
    case SRC_NONE: return 0;
    case SRC_HDMI: return hdmi_read_hdcp(rec);
    case SRC_MHL: return mhl_read_hdcp(rec);
    case SRC_TRIM_HDMI:
    case SRC_TRIM_MHL: {
        uint32_t tid = src == SRC_TRIM_HDMI ? TRIM_AKSV_HDMI : TRIM_AKSV_MHL;
        // The unit is read whole; only an AKSV-sized one is taken.
        if (trim_get_size(tid) != AKSV_LEN || trim_rd(tid, rec + 1) != AKSV_LEN)
            return -1;
        // The trim unit holds just the five AKSV bytes, so the leading byte is filled in here to
        // complete the record.
        rec[0] = 1;
        return static_cast<int>(AKSV_LEN);
    }
    }
    return -1;
}

// Skips the leading byte and stores the five after it, the same layout the trim read expects.
// trim_wr reports success as 1, which is mapped to 0 here.
int do_hdmi_write_hdcp(aksv_dst dst, const uint8_t* rec, int len)
{
    if (len != HDMI_HDCP_LEN)
        return -1;
    if (dst == DST_NONE)
        return 0;
    return trim_wr(dst == DST_TRIM_HDMI ? TRIM_AKSV_HDMI : TRIM_AKSV_MHL, rec + 1, AKSV_LEN) == 1 ? 0 : -1;
}

int aksv(int id, int count, uint8_t a, uint8_t b)
{
    // With the test number alone there is nothing to look up: this row reads from HDMI and prints
    // all six bytes.
    aksv_row row = {1, 0, 0, SRC_HDMI, DST_NONE, FMT_SIX};
    if (count > 1) {
        const aksv_row* p = nullptr;
        for (const aksv_row& r : hdmi_cmd_aksv)
            if (r.count == count && r.second == a && r.third == b)
                p = &r;
        if (!p)
            return dcp_answer(id, NAME, DCP_SYNTAX, DCP_BLANK);
        row = *p;
    }
    uint8_t rec[HDMI_HDCP_LEN] = {};
    // Must come before the write: a failed read returns here, so the zeroed record never reaches a
    // trim unit.
    if (row.read != SRC_NONE && do_hdmi_read_hdcp(row.read, rec, sizeof rec) < 0)
        return dcp_answer(id, NAME, DCP_ERROR, DCP_BLANK);
    if (row.write != DST_NONE && do_hdmi_write_hdcp(row.write, rec, sizeof rec) < 0)
        return dcp_answer(id, NAME, DCP_ERROR, DCP_BLANK);
    if (row.format == FMT_SIX)
        dcp_printf(id, NAME, "0x%X,0x%02X,0x%02X,0x%02X,0x%02X,0x%02X", rec[0], rec[1], rec[2], rec[3], rec[4],
                   rec[5]);
    else if (row.format == FMT_FIVE)
        dcp_printf(id, NAME, "0x%02X,0x%02X,0x%02X,0x%02X,0x%02X", rec[1], rec[2], rec[3], rec[4], rec[5]);
    else
        dcp_empty(id, NAME, DCP_BLANK);
    return DCP_OK;
}

int edid(int id, int count, uint8_t a)
{
    uint8_t buf[HDMI_EDID_LEN];
    // The failure path prints the first eight bytes, so the buffer needs defined contents; bytes
    // the driver did not fill show up as ee.
    std::memset(buf, 0xEE, sizeof buf);
    if (hdmi_read_edid(buf) != 0) {
        dcp_printf(id, NAME, "EDID Header: 0x%02x%02x%02x%02x%02x%02x%02x%02x", buf[0], buf[1], buf[2], buf[3],
                   buf[4], buf[5], buf[6], buf[7]);
        return DCP_ERROR;
    }
    // The verdict concerns the second block: extension tag 2, revision 3, and 128 bytes that add
    // up to 0 modulo 256. If the first 127 add up to 0x1FE, the last must be 2, giving 0x200,
    // whose low byte is 0.
    const uint8_t* ext = buf + EDID_BLOCK;
    uint8_t sum = 0;
    for (int i = 0; i < EDID_BLOCK; ++i)
        sum = static_cast<uint8_t>(sum + ext[i]);
    bool valid = ext[0] == 2 && ext[1] == 3 && sum == 0;
    // The second value picks the block to dump, 1 starting at byte 128. The result code still
    // reports the check of the second block, even when the first is dumped. Other requests print
    // just the verdict.
    if (count == 2 && a <= 1) {
        dcp_empty(id, NAME, DCP_BLANK);
        // 128 items of "0xNN" joined by "," and one more ",": 640 characters.
        char text[EDID_BLOCK * 5 + 8];
        int n = scf_bin_to_hexstr(text, sizeof text, buf + a * EDID_BLOCK, EDID_BLOCK, 1, ',');
        text[n++] = ',';
        text[n] = '\0';
        dcp_bin_tx(id, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(n), nullptr, 0);
        return dcp_ok_if(valid);
    }
    dcp_printf(id, NAME, "0x%X", valid ? 1 : 0);
    return DCP_OK;
}

// Judges a driver result by its low 8 bits as a signed number: 0xFF becomes -1 and counts as an
// error, while 0x100 becomes 0 and does not.
int8_t s8(int v) { return static_cast<int8_t>(v); }

} // namespace

void f_hdmi_init() { dcp_cmd_add(f_hdmi_cmd_tab, &f_hdmi_cmd_lnk); }

int do_hdmi(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_QUERY || action == DCP_HELP)
        return dcp_help(id, NAME, {"hdmi Test"});
    if (count == 0)
        return DCP_ERROR;
    if (count > 3)
        return DCP_SYNTAX;
    // The values are masked before any range check, so 0x101 selects test 1.
    uint8_t test = static_cast<uint8_t>(dcp_uint(count, p_val, 0) & 0xFF);
    uint8_t a = static_cast<uint8_t>(dcp_uint(count, p_val, 1) & 0xFF);
    uint8_t b = static_cast<uint8_t>(dcp_uint(count, p_val, 2) & 0xFF);
    // Handled ahead of the started check, since this is the test that sets the flag. A repeated
    // request succeeds without calling the driver again.
    if (test == 1) {
        if (hdmi_started) {
            dcp_printf(id, NAME, "HDMI is already turn on");
            return DCP_OK;
        }
        if (hdmi_start() != 0) {
            dcp_printf(id, NAME, "Turn on hdmi error");
            return DCP_ERROR;
        }
        hdmi_started = 1;
        return dcp_answer(id, NAME, DCP_OK, DCP_BLANK);
    }
    // Placed before the started check, so an unknown test is a syntax error whether HDMI is on or
    // off.
    if (test >= 10)
        return DCP_SYNTAX;
    if (!hdmi_started) {
        dcp_printf(id, NAME, "HDMI is not turn on");
        return DCP_ERROR;
    }
    switch (test) {
    case 0:
        if (hdmi_stop() != 0) {
            dcp_printf(id, NAME, "Turn off hdmi error");
            return DCP_ERROR;
        }
        hdmi_started = 0;
        return dcp_answer(id, NAME, DCP_OK, DCP_BLANK);
    case 2:
        if (s8(hdmi_set_output_video(a, b)) < 0) {
            dcp_printf(id, NAME, "HDMI set output video error");
            return DCP_ERROR;
        }
        return dcp_answer(id, NAME, DCP_OK, DCP_BLANK);
    case 3:
        if (s8(hdmi_set_output_sine_tone(a)) < 0) {
            dcp_printf(id, NAME, "HDMI set output 1kHz sine tone error");
            return DCP_ERROR;
        }
        return dcp_answer(id, NAME, DCP_OK, DCP_BLANK);
    case 4:
        return aksv(id, count, a, b);
    case 5: {
        if (count == 3)
            return dcp_answer(id, NAME, DCP_SYNTAX, DCP_BLANK);
        // The count goes along with the value, so that a given 0 can be told from an absent one.
        int8_t r = s8(hdmi_sink_detection(count, a));
        if (r < 0) {
            dcp_printf(id, NAME, "HDMI sink service detection error");
            return DCP_ERROR;
        }
        dcp_printf(id, NAME, "0x%X", r > 0 ? 1 : 0);
        return DCP_OK;
    }
    case 6:
        return edid(id, count, a);
    case 7: {
        int8_t r = s8(hdmi_send_cec(a));
        if (r < 0) {
            dcp_printf(id, NAME, "HDMI set CEC identifier error");
            return DCP_ERROR;
        }
        // The addition is done in int, so a result of 127 prints as 128 without wrapping; 0 prints
        // as 1.
        dcp_printf(id, NAME, "%d", r + 1);
        return DCP_OK;
    }
    case 8:
        return dcp_answer(id, NAME, s8(hdmi_tmds_test(a)) < 0 ? DCP_ERROR : DCP_OK, DCP_BLANK);
    // Just test 9 gets here: 1 returned earlier, 10 and above were refused, and the rest have
    // their own case.
    default:
        if (hdmi_firmware_download() != 0) {
            dcp_printf(id, NAME, "Download hdmi firmware error");
            return DCP_ERROR;
        }
        return dcp_answer(id, NAME, DCP_OK, DCP_BLANK);
    }
}
