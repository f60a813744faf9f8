/*
 * Lets a station drive the trim area through the single command tact. The arguments arrive as one
 * text; do_ta_tact removes spaces, splits it at commas, converts the first three tokens and picks
 * a handler by token count, then by action number. Whether the area is open is state that lasts
 * between calls: read, write, delete and dump need tact=1 first, while list, count and format
 * refuse an open area. List and read send their output in pieces through dcp_printf_ta, which is
 * installed just for that time.
 */
#include "f_ta/f_ta.h"

#include <fcntl.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/core_assert.h"
#include "os/os.h"
#include "scf/scf.h"
#include "ta/ta.h"

const char* const ta_dump_files[2] = {"/data/ram_dump1.txt", "/data/ram_dump2.txt"};

namespace {

const char* const name = "tact";

const dcp_cmd_row f_ta_cmd_tab[] = {
    {"tact", "[(0-10)[,<unit nr>][,<unit nr>][,...]]", "%t", "ctrl(act,unit,unit)", do_ta_tact,
     DCP_GRP_PRODUCTION},
    DCP_CMD_END,
};
dcp_cmd_lnk f_ta_cmd_lnk;

const char* const help_lines[] = {
    "TA control",
    "TACT                - Get TA status",
    "TACT=0              - Close TA",
    "TACT=1              - Open TA",
    "TACT=2[,<unit>]     - Transfer TA unit(s) to NV",
    "TACT=3              - Format TA",
    "TACT=4              - Transfer NV to TA (blocking)",
    "TACT=4,1            - Transfer NV to TA (non-blocking)",
    "TACT=7              - Return all units found in TA",
    "TACT=8,<unit>       - Delete specified unit from TA",
    "TACT=10,<src>,<dst> - Transfer NV unit <src> to TA unit <dst>",
    "TACT=11,<unit>[,<data...>] - Read/Write data from/to TA",
};

enum ta_dir : int { TA_TO_NV = 0, NV_TO_TA = 1 };

// Only the second character decides, so 0x10 is read as 16 and 10 as ten; the test of the first
// keeps an empty token from being read past its NUL.
uint32_t radix_of(const char* tok) { return (tok[0] != '\0' && (tok[1] == 'x' || tok[1] == 'X')) ? 16 : 10; }

// False for a number past 32 bits: 2^32 + 1 must not act as 1.
bool tok_u32(const char* tok, uint32_t* p_v)
{
    // The value passes through a signed type and back with its bits kept, so unit ids with the top
    // bit set, such as 0x80000867, survive.
    int32_t v = 0;
    bool fit = scf_ascii_to_bin_fit(&tok, radix_of(tok), &v);
    *p_v = static_cast<uint32_t>(v);
    return fit;
}

// Refuses only what does not fit 32 bits; a smaller number keeps its low byte, so 0x1234 becomes
// 0x34.
bool tok_u8(const char* tok, uint8_t* p_v)
{
    uint32_t v = 0;
    bool fit = tok_u32(tok, &v);
    *p_v = static_cast<uint8_t>(v);
    return fit;
}

int answer(int id, int result) { return dcp_answer(id, name, result); }

int ok_or_error(int id, bool ok) { return answer(id, dcp_ok_if(ok)); }

bool is_open() { return ta_if_get_status() == 1; }

// The list printer stays installed only while the pieces go out.
struct piece_printer {
    piece_printer() { dcp_printf_add(dcp_printf_ta); }
    ~piece_printer() { dcp_printf_add(nullptr); }
};

// The list and the count open the area read-only themselves, so they refuse
// to run while a station holds it open.
bool open_read_only() { return !is_open() && ta_if_open(0) == 1; }

// Ends when another station closes the area under the walk: a closed
// area's walk yields 0 for ever. The close of the caller then fails.
template <class F>
void walk(F fn)
{
    // is_open is asked after each id is fetched and before fn sees it, so the 0 from a closed area
    // is not reported as a unit.
    for (uint32_t u = ta_if_get_next_id(); u != TA_END_ID && is_open(); u = ta_if_get_next_id()) fn(u);
}

int do_list(int id)
{
    if (!open_read_only()) return answer(id, DCP_ERROR);
    {
        // The block ends the printer's life before the area is closed and the handler returns.
        piece_printer p;
        dcp_printf(id, name, "TACT:");
        walk([id](uint32_t u) { dcp_printf(id, name, "0x%x,", u); });
    }
    // The pieces are already out, so a failed close shows in the result alone, with no further
    // answer line.
    return ta_if_close() == 1 ? DCP_OK : DCP_ERROR;
}

int do_count(int id)
{
    if (!open_read_only()) return answer(id, DCP_ERROR);
    uint32_t n = 0;
    walk([&n](uint32_t) { ++n; });
    // Closed before printing: if another station ended the walk early, this close fails and the
    // short count is not reported.
    if (ta_if_close() != 1) return answer(id, DCP_ERROR);
    dcp_printf(id, name, "%u", n);
    return DCP_OK;
}

// The whole TA-to-NV copy: unit 0, then the walk. This back end has no such
// direction, so it stops at unit 0.
int do_ta_to_nv_all(int id)
{
    uint32_t u = 0;
    do {
        if (ta_if_xfer(u, u, TA_TO_NV, 0, 1) != 0) return answer(id, DCP_ERROR);
        u = ta_if_get_next_id();
    } while (u != TA_END_ID);
    return answer(id, DCP_OK);
}

int do_ta_to_nv_one(int id, uint32_t u)
{
    if (!open_read_only()) return answer(id, DCP_ERROR);
    int status = ta_if_xfer(u, u, TA_TO_NV, 0, 1);
    // The area is closed even after a failed transfer, since this function opened it; success
    // needs both steps.
    int closed = ta_if_close();
    return ok_or_error(id, status == 0 && closed == 1);
}

int do_format(int id) { return ok_or_error(id, !is_open() && ta_if_format() == 1); }

int do_read(int id, uint32_t u)
{
    if (!is_open()) return answer(id, DCP_ERROR);
    uint32_t size = ta_if_get_size(u);
    // A unit that does not exist gives the error without an answer line, unlike a closed area.
    if (size == 0) return DCP_ERROR;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[size]());
    FYX_ASSERT(buf != nullptr);
    uint32_t got = ta_if_read(u, buf.get());
    if (got == 0) {
        // The id is printed signed: 0x80000867 shows as -2147481497.
        dcp_printf(id, name, "%d is not registerd", static_cast<int32_t>(u));
        return DCP_ERROR;
    }
    if (got > size) got = size;
    // Installed only now, because the message above is longer than the 11 characters dcp_printf_ta
    // accepts and would trip its assertion.
    piece_printer p;
    dcp_printf(id, name, "TACT:");
    for (uint32_t i = 0; i < got; ++i) dcp_printf(id, name, "0x%02x,", buf[i]);
    return DCP_OK;
}

bool write_all(int fd, const std::string& s)
{
    size_t off = 0;
    while (off < s.size()) {
        // A write may take only part of the data, so the loop goes on from where it stopped; 0
        // counts as failure, or it could spin for ever.
        ssize_t w = os_write(fd, s.data() + off, s.size() - off);
        if (w <= 0) return false;
        off += static_cast<size_t>(w);
    }
    return true;
}

// One dump line: "%08X : ", then "%02X " per byte, 16 bytes a line.
void dump_line(std::string* out, uint32_t u, const uint8_t* p, uint32_t n)
{
    char b[16];
    std::snprintf(b, sizeof b, "%08X : ", u);
    *out += b;
    for (uint32_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02X ", p[i]);
        *out += b;
        // The break is added only if more bytes follow, so a unit of exactly 16 stays on one line.
        // The 11 spaces match the width of the id and its separator.
        if ((i + 1) % 16 == 0 && i + 1 < n) *out += "\n           ";
    }
    *out += "\n";
}

// Lines are gathered to about 64 KiB before a write; what is left goes out after the loop.
constexpr size_t DUMP_FLUSH = 1 << 16;

int do_dump(int id, uint32_t u)
{
    if (!is_open()) return answer(id, DCP_ERROR);
    if (u != 1 && u != 2) return answer(id, DCP_SYNTAX);
    const char* path = ta_dump_files[u - 1];
    // Calibration and identity data in the clear: for the owner only.
    int fd = os_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return answer(id, DCP_ERROR);
    // The mode given to os_open counts only when the file is created; a file that was already
    // there needs this to be narrowed.
    os_chmod(path, 0600);
    std::vector<uint8_t> buf(TA_DUMP_BUF);
    std::string out;
    bool ok = true;
    uint32_t present = 0, dumped = 0;
    for (uint32_t unit = 0; unit < TA_DUMP_END && ok; ++unit) {
        // Closed by another station: the rest would be missing from the dump.
        if (!is_open()) {
            ok = false;
            break;
        }
        // The size first: a unit is never read past the buffer.
        uint32_t size = ta_if_get_size(unit);
        if (size == 0) continue;
        ++present;
        // The buffer grows for a unit above TA_DUMP_BUF, say 9000 bytes, and stays that large for
        // the units after it.
        if (size > buf.size()) buf.resize(size);
        std::memset(buf.data(), 0, buf.size());
        uint32_t got = ta_if_read(unit, buf.data());
        // One unreadable unit is left out and the dump goes on; present and dumped then differ,
        // which matters below only if dumped is still 0.
        if (got == 0) continue;
        dump_line(&out, unit, buf.data(), got < size ? got : size);
        ++dumped;
        if (out.size() >= DUMP_FLUSH) {
            ok = write_all(fd, out);
            out.clear();
        }
    }
    ok = ok && write_all(fd, out);
    // os_close stands first in the condition, so the descriptor is closed even when ok is already
    // false.
    ok = os_close(fd) == 0 && ok;
    // Units there but not one read (the store failed every read): an empty
    // dump would pass for an empty partition.
    if (ok && present != 0 && dumped == 0) {
        os_unlink(path);
        ok = false;
    }
    if (!ok) return answer(id, DCP_ERROR);
    // The first dump only writes its file; the second also compares the two, so tact=12,1 has to
    // run before tact=12,2.
    if (u == 1) return answer(id, DCP_OK);
    return ok_or_error(id, f_ta_filecomp() == 1);
}

int one_token(int id, int32_t a)
{
    switch (a) {
    case 0: return ok_or_error(id, ta_if_close() == 1);
    case 1: return ok_or_error(id, ta_if_open(1) == 1);
    case 2: return do_ta_to_nv_all(id);
    case 3: return do_format(id);
    case 4: return ok_or_error(id, ta_if_xfer(0, 0, NV_TO_TA, 0, 1) == 0);
    case 5:
    case 6:
        // The status is asked again for the answer, so on a closed area nothing is set and the
        // result is DCP_ERROR.
        if (is_open()) ta_if_set_tran(a == 6 ? 1 : 0);
        return ok_or_error(id, is_open());
    case 7: return do_list(id);
    case 9:
        if (!is_open()) return answer(id, DCP_ERROR);
        dcp_printf(id, name, "0x2");
        return DCP_OK;
    default: return answer(id, DCP_SYNTAX);
    }
}

// A break leads to the answer 0 with DCP_ERROR, while an unknown action returns DCP_SYNTAX with no
// answer line at all.
int two_tokens(int id, int32_t a, uint32_t u)
{
    switch (a) {
    case 2: return do_ta_to_nv_one(id, u);
    case 3: return do_format(id);
    case 4: {
        if (u != 1) break;
        int status = ta_if_xfer(0, 0, NV_TO_TA, 0, 0);
        // Both 0 and 1 are good results of the non-blocking copy and are passed on to the station.
        if (status != 0 && status != 1) break;
        dcp_printf(id, name, "%d", status);
        return DCP_OK;
    }
    case 7: return u == 1 ? do_count(id) : answer(id, DCP_ERROR);
    case 8: return ok_or_error(id, is_open() && ta_if_del(u) == 1);
    case 11: return do_read(id, u);
    case 12: return do_dump(id, u);
    default: return DCP_SYNTAX;
    }
    dcp_printf(id, name, "0");
    return DCP_ERROR;
}

int three_tokens(int id, int32_t a, uint32_t u, uint32_t v)
{
    if (a == 10) return ok_or_error(id, is_open() && ta_if_xfer(u, v, NV_TO_TA, 1, 1) == 0);
    if (a == 11) {
        // A single byte is cut in the same way as in tok_u8: tact=11,5,0x1234 stores 34.
        uint8_t byte = static_cast<uint8_t>(v);
        return ok_or_error(id, is_open() && ta_if_write(u, 1, &byte) == 1);
    }
    return answer(id, DCP_SYNTAX);
}

int byte_tokens(int id, int32_t a, uint32_t u, char** pp_tok, int k)
{
    if (a != 11) return answer(id, DCP_SYNTAX);
    if (!is_open()) return answer(id, DCP_ERROR);
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[static_cast<size_t>(k)]);
    FYX_ASSERT(bytes != nullptr);
    // All tokens are converted before the write, so one bad token leaves the unit as it was. For
    // tact=11,5,1,2,0xff, k is 3 and the bytes are 01 02 ff.
    for (int i = 0; i < k; ++i)
        if (!tok_u8(pp_tok[i], &bytes[i])) return answer(id, DCP_SYNTAX);
    return ok_or_error(id, ta_if_write(u, static_cast<uint32_t>(k), bytes.get()) == 1);
}

}  // namespace

void f_ta_init() { dcp_cmd_add(f_ta_cmd_tab, &f_ta_cmd_lnk); }

int dcp_printf_ta(int id, const char*, const char* fmt, va_list ap)
{
    char txt[TA_MAX_RESP_LEN];
    va_list ap2;
    va_copy(ap2, ap);
    int n = std::vsnprintf(txt, sizeof txt, fmt, ap2);
    va_end(ap2);
    // The longest list piece, such as 0x80000005 with its comma, has 11 characters and just fits
    // with its NUL; anything longer stops here instead of going out cut.
    FYX_ASSERT(n >= 0 && n < TA_MAX_RESP_LEN);
    return dcp_resp_dspl(id, DCP_DSPL_RAW, 0, txt);
}

int do_ta_tact(int id, unsigned action, int count, dcp_val* p_val)
{
    if (action == DCP_HELP) return dcp_help(id, name, help_lines);
    FYX_ASSERT(action == DCP_SET || action == DCP_QUERY);
    // One table per thread, kept off the stack. It is not cleared between calls, so only the first
    // n entries are valid.
    static thread_local char* tokens[TA_MAX_TOKENS];
    int n = 0;
    if (char* p_txt = dcp_text(count, p_val, 0); p_txt != nullptr) {
        scf_clean(p_txt, " ");
        n = scf_split(p_txt, tokens, TA_MAX_TOKENS, ',');
    }
    if (n == 0) {
        dcp_printf(id, name, "0x%x", ta_if_get_status());
        return DCP_OK;
    }
    uint32_t t[3] = {};
    // Checks at most three tokens; byte_tokens converts the data itself, from the third token on.
    for (int i = 0; i < n && i < 3; ++i)
        if (!tok_u32(tokens[i], &t[i])) return answer(id, DCP_SYNTAX);
    int32_t a = static_cast<int32_t>(t[0]);
    if (n == 1) return one_token(id, a);
    if (n == 2) return two_tokens(id, a, t[1]);
    if (n == 3) return three_tokens(id, a, t[1], t[2]);
    return byte_tokens(id, a, t[1], tokens + 2, n - 2);
}

int f_ta_filecomp()
{
    struct file {
        int fd = -1;
        off_t len = 0;
        // Closes whichever descriptors were opened, on each way out of the function.
        ~file()
        {
            if (fd >= 0) os_close(fd);
        }
    } f[2];
    for (int i = 0; i < 2; ++i) {
        f[i].fd = os_open(ta_dump_files[i], O_RDONLY);
        // A file that cannot be opened keeps length 0, and so does one whose seek fails, by the
        // next line; both then compare as 0.
        if (f[i].fd >= 0) f[i].len = os_lseek(f[i].fd, 0, SEEK_END);
        if (f[i].len < 0) f[i].len = 0;
    }
    if (f[0].len == 0 || f[0].len != f[1].len) return 0;
    std::vector<uint8_t> b[2];
    for (int i = 0; i < 2; ++i) {
        b[i].resize(static_cast<size_t>(f[i].len));
        // Measuring left the offset at the end of the file, so reading has to start over.
        os_lseek(f[i].fd, 0, SEEK_SET);
        size_t got = 0;
        while (got < b[i].size()) {
            ssize_t r = os_read(f[i].fd, b[i].data() + got, b[i].size() - got);
            if (r <= 0) break;
            got += static_cast<size_t>(r);
        }
        // The length was taken from the same descriptor; a file that shrank meanwhile or a failed
        // read stops here and does not count as a difference.
        FYX_ASSERT(got == b[i].size());
    }
    return b[0] == b[1] ? 1 : 0;
}
