// Command registry, line parser and answer routing.
#include "dcp/dcp.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "core/core_assert.h"
#include "os/os.h"

namespace {

// Joins a linked list of command tables to eleven client slots. dcp_parse finds a line's name in
// the list, reads its action and values, and calls the row's handler with the client id. What the
// handler prints with dcp_printf is split into lines, and each goes to the display function in
// that id's slot. dcp_init has to run first, because it fills the slots and sets up the list head.
// Slots and switches are atomics, but the list has no lock, so adding a table must not overlap a
// lookup.
dlnk cmd_list_head;
bool cmd_list_ready = false;

int dcp_dspl_def(dcp_clnt_rec*, unsigned kind, unsigned, const char* p_txt)
{
    // Just these two kinds put out their text here; the others give a bare CRLF, so the text of a
    // result or final answer is dropped.
    if ((kind == DCP_DSPL_LINE || kind == DCP_DSPL_RAW8) && p_txt != nullptr)
        os_write(1, p_txt, std::strlen(p_txt));
    os_write(1, "\r\n", 2);
    return 0;
}

int dcp_bin_rx_def(dcp_clnt_rec*, uint8_t*, uint32_t, dcp_done_fn, uintptr_t) { return 0; }
int dcp_bin_tx_def(dcp_clnt_rec*, const uint8_t*, uint32_t, dcp_done_fn, uintptr_t) { return 0; }

// Fills each slot that has no client, so answer routing needs no null check. Its dspl_fn doubles
// as the mark of a free slot in dcp_clnt_add.
dcp_clnt_rec dcp_clnt_def = {0, dcp_dspl_def, dcp_bin_rx_def, dcp_bin_tx_def, ""};

// Slots 0 to 9 and the default client in 10. Written at start-up and when
// the screens' client registers; read by every command thread.
std::atomic<dcp_clnt_rec*> dcp_clnt[DCP_CLNT_SLOTS + 1];
std::mutex clnt_mutex;

// Nonzero takes names as typed. At 0 the received name is lowered before the lookup and the name
// part of an answer is raised, so table names must be lower case to be found.
std::atomic<int> dcp_case_en{1};
std::atomic<int> dcp_parser_blocked{0};
std::atomic<int> dcp_def_clnt{0};

// An empty line counts as success, so dcp_parse echoes nothing for it; other text is an unknown
// command.
int dcp_parse_ext_def(int, char* p_line) { return p_line[0] != '\0' ? DCP_NOT_FOUND : DCP_OK; }
char* dcp_cmd_line_def(char* p_line) { return p_line; }

std::atomic<dcp_parse_ext_fn> dcp_parse_ext{dcp_parse_ext_def};
std::atomic<dcp_cmd_line_fn> dcp_cmd_line_cb{dcp_cmd_line_def};

// A substitute print function belongs to the command that installed it,
// that is to the thread running that command.
thread_local dcp_vprintf_fn t_printf = nullptr;

// Stops at the NUL as well as at n, because callers pass a buffer size or a length that can reach
// past the text. to_lower has no such stop and needs n readable characters.
void to_upper(char* p, size_t n)
{
    for (size_t i = 0; i < n && p[i] != '\0'; ++i)
        if (p[i] >= 'a' && p[i] <= 'z') p[i] = static_cast<char>(p[i] - 'a' + 'A');
}

void to_lower(char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] >= 'A' && p[i] <= 'Z') p[i] = static_cast<char>(p[i] - 'A' + 'a');
}

const dcp_cmd_row* find_row(const char* p_name, int len)
{
    for (dlnk* p = cmd_list_head.p_next; p != &cmd_list_head; p = p->p_next) {
        const dcp_cmd_row* p_row = dcp_owner_of<&dcp_cmd_lnk::lnk>(p)->p_tab;
        // The null handler ends a table, not an empty name, so an empty received name cannot match
        // the end row.
        for (; p_row->handler != nullptr; ++p_row) {
            // The received name comes as pointer and length, so lengths must agree first: "li"
            // does not match "list", and memcmp stays inside the row's name. With duplicate names
            // the first in list order wins.
            if (std::strlen(p_row->name) == static_cast<size_t>(len) &&
                std::memcmp(p_row->name, p_name, static_cast<size_t>(len)) == 0)
                return p_row;
        }
    }
    return nullptr;
}

// Answers may go to id 10, but check_slot limits slot changes to 0 to 9, so slot 10 keeps the
// default record.
void check_id(int id) { FYX_ASSERT(id >= 0 && id <= DCP_CLNT_DEF); }
void check_slot(int id) { FYX_ASSERT(id >= 0 && id < DCP_CLNT_SLOTS); }

}  // namespace

void dcp_init()
{
    for (auto& slot : dcp_clnt) slot = &dcp_clnt_def;
    dcp_case_en = 1;
    // Clears the substitute of the calling thread only; other threads have their own t_printf.
    t_printf = nullptr;
    dcp_parser_blocked = 0;
    dcp_parse_ext = dcp_parse_ext_def;
    dcp_cmd_line_cb = dcp_cmd_line_def;
    dcp_def_clnt = 0;
    dlnk_init(&cmd_list_head);
    // Must be set before dcp_cmd_init, whose dcp_cmd_add call asserts it.
    cmd_list_ready = true;
    dcp_cmd_init();
}

// Links the caller's node and keeps the table pointer without copying either, so both must live as
// long as the registry, and each table needs a node of its own.
void dcp_cmd_add(const dcp_cmd_row* p_tab, dcp_cmd_lnk* p_node)
{
    FYX_ASSERT(p_tab != nullptr);
    FYX_ASSERT(p_node != nullptr);
    FYX_ASSERT(cmd_list_ready);
    p_node->p_tab = p_tab;
    dlnk_insert(&cmd_list_head, &p_node->lnk);
}

dlnk* dcp_cmd_list() { return &cmd_list_head; }

int dcp_clnt_add(dcp_clnt_rec* p_clnt)
{
    FYX_ASSERT(p_clnt != nullptr);
    FYX_ASSERT(p_clnt->dspl_fn != nullptr && p_clnt->bin_rx != nullptr && p_clnt->bin_tx != nullptr);
    std::lock_guard<std::mutex> lock(clnt_mutex);
    for (int i = 0; i < DCP_CLNT_SLOTS; ++i) {
        // A client that registered with dcp_dspl_def itself would still look free here, and the
        // next client would take its slot.
        if (dcp_clnt[i].load()->dspl_fn == dcp_dspl_def) {
            dcp_clnt[i] = p_clnt;
            return i;
        }
    }
    // With all ten slots taken the client is not stored. The caller gets id 10, whose answers go
    // to standard output and which dcp_clnt_rem does not accept.
    return DCP_CLNT_DEF;
}

void dcp_clnt_rem(int id)
{
    check_slot(id);
    // The lock orders slot writers only. A command thread may have loaded the old pointer already,
    // so the record must outlive calls in progress.
    std::lock_guard<std::mutex> lock(clnt_mutex);
    dcp_clnt[id] = &dcp_clnt_def;
}

int dcp_parse(int id, char* p_line)
{
    FYX_ASSERT(p_line != nullptr);
    char* p_start = dcp_cmd_line_cb.load()(p_line);
    FYX_ASSERT(p_start != nullptr);

    char* p_pos = p_start;
    int len = 0;
    char* p_name = nav_get_name(&len, &p_pos);
    const bool fold = dcp_case_en == 0;
    if (fold) to_lower(p_name, static_cast<size_t>(len));

    const dcp_cmd_row* p_row = find_row(p_name, len);
    if (p_row == nullptr) {
        // The extension parser gets p_start, not p_pos, so that it can read the line from its
        // beginning. Any result but DCP_NOT_FOUND is taken as final, without an echo.
        int r = dcp_parse_ext.load()(id, p_start);
        if (r == DCP_NOT_FOUND) {
            char echo[MAX_LINE_LEN];
            std::snprintf(echo, sizeof echo, "%s:", p_name);
            if (fold) to_upper(echo, static_cast<size_t>(len));
            dcp_resp_dspl(id, DCP_DSPL_LINE, 0, echo);
        }
        return r;
    }

    unsigned action = nav_get_action(&p_pos);
    dcp_val val[NAV_MAX_VAL] = {};
    int cnt = nav_get_val(val, &p_pos, p_row->format);
    // Values that don't fit the format override the action, even a help request, so the handler is
    // never called with a negative count.
    if (cnt < 0) action = DCP_SYNTAX_ERR;

    // Unknown names have already gone to the extension parser, so blocking affects table rows
    // only. A blocked line with bad values returns DCP_BLOCKED and shows no row line.
    if (dcp_parser_blocked != 0 && (p_row->grp & DCP_GRP_UNBLOCKED) == 0) return DCP_BLOCKED;

    char row_line[DCP_ROW_LEN];
    switch (action) {
    case DCP_SET:
    case DCP_QUERY:
        return p_row->handler(id, action, cnt, val);
    case DCP_HELP: {
        // The handler's own help goes out first, then the row line; the handler's result is kept
        // for the caller.
        int r = p_row->handler(id, action, cnt, val);
        dcp_cmd_dspl(row_line, p_row, 1);
        dcp_resp_dspl(id, DCP_DSPL_LINE, 0, row_line);
        return r;
    }
    default:
        dcp_cmd_dspl(row_line, p_row, 1);
        dcp_resp_dspl(id, DCP_DSPL_LINE, 0, row_line);
        return DCP_SYNTAX;
    }
}

int dcp_printf(int id, const char* name, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = dcp_vprintf(id, name, fmt, ap);
    va_end(ap);
    return r;
}

int dcp_vprintf(int id, const char* name, const char* fmt, va_list ap)
{
    dcp_vprintf_fn fn = t_printf != nullptr ? t_printf : dcp_printf_def;
    return fn(id, name, fmt, ap);
}

void dcp_printf_add(dcp_vprintf_fn fn) { t_printf = fn; }

int dcp_printf_def(int id, const char* name, const char* fmt, va_list ap)
{
    check_id(id);
    char prefix[MAX_LINE_LEN / 2];
    std::snprintf(prefix, sizeof prefix, "%s:", name != nullptr ? name : "");
    if (dcp_case_en == 0) to_upper(prefix, sizeof prefix);

    char txt[MAX_LINE_LEN];
    va_list ap2;
    // vsnprintf uses up the list it is given, so the measuring pass and the possible second pass
    // each work on a fresh copy of ap.
    va_copy(ap2, ap);
    int n = std::vsnprintf(txt, sizeof txt, fmt, ap2);
    va_end(ap2);
    if (n < 0) n = 0;
    if (static_cast<size_t>(n) < sizeof txt)
        return dcp_dspl_split(id, DCP_DSPL_LINE, 0, prefix, txt, MAX_LINE_LEN);

    // Reached from 256 characters on; 255 still fit txt with the NUL. The string's own terminator
    // takes the NUL of the second pass, hence size() + 1.
    std::string big(static_cast<size_t>(n), '\0');
    va_copy(ap2, ap);
    std::vsnprintf(big.data(), big.size() + 1, fmt, ap2);
    va_end(ap2);
    return dcp_dspl_split(id, DCP_DSPL_LINE, 0, prefix, big.c_str(), MAX_LINE_LEN);
}

int dcp_dspl_split(int id, unsigned kind, unsigned flag, const char* prefix, const char* text,
                   unsigned limit)
{
    FYX_ASSERT(prefix != nullptr && text != nullptr);
    FYX_ASSERT(limit >= 4 && limit <= 4096);
    size_t plen = std::strlen(prefix);
    // With the smallest limit, 4, the prefix is cut to 2 and room is 1, so the loop still
    // advances.
    if (plen > limit / 2) plen = limit / 2;  // keep room for the text
    const size_t room = limit - 1 - plen;
    char line[4096];
    std::memcpy(line, prefix, plen);

    size_t left = std::strlen(text);
    int r = 0;
    // Runs at least once, so an empty text still sends its prefix. With limit 256 and prefix
    // "help:", room is 250, and 600 characters go out as 250, 250 and 100, each with the prefix.
    // The last line's result is returned.
    do {
        size_t n = left < room ? left : room;
        std::memcpy(line + plen, text, n);
        line[plen + n] = '\0';
        r = dcp_resp_dspl(id, kind, flag, line);
        text += n;
        left -= n;
    } while (left > 0);
    return r;
}

int dcp_resp_dspl(int id, unsigned kind, unsigned flag, const char* p_txt)
{
    check_id(id);
    // Loaded once, so the function and the record passed to it belong together even if the slot
    // changes meanwhile.
    dcp_clnt_rec* p_clnt = dcp_clnt[id];
    return p_clnt->dspl_fn(p_clnt, kind, flag, p_txt);
}

int dcp_bin_tx(int id, const uint8_t* p_data, uint32_t len, dcp_done_fn cb, uintptr_t arg)
{
    check_id(id);
    dcp_clnt_rec* p_clnt = dcp_clnt[id];
    return p_clnt->bin_tx(p_clnt, p_data, len, cb, arg);
}

int dcp_bin_rx(int id, uint8_t* p_buf, uint32_t len, dcp_done_fn cb, uintptr_t arg)
{
    check_id(id);
    dcp_clnt_rec* p_clnt = dcp_clnt[id];
    return p_clnt->bin_rx(p_clnt, p_buf, len, cb, arg);
}

int dcp_case_get() { return dcp_case_en; }
void dcp_case_set(int mode) { dcp_case_en = mode; }

int dcp_cmd_dspl(char* p_buf, const dcp_cmd_row* p_row, int full)
{
    FYX_ASSERT(p_buf != nullptr && p_row != nullptr);
    // p_buf must hold DCP_ROW_LEN bytes. The full form takes at most 10 + 57 + 32 = 99 characters;
    // the short form pads the name but does not cut it, so a name of 120 makes n 120, which is
    // clamped to 99.
    int n = full ? std::snprintf(p_buf, DCP_ROW_LEN, "%-10.10s%-50.57s%.32s", p_row->name, p_row->range,
                                 p_row->help)
                 : std::snprintf(p_buf, DCP_ROW_LEN, "%-10s", p_row->name);
    // The cuts keep a row line within 99 characters; snprintf cuts the rest.
    if (n >= DCP_ROW_LEN) n = DCP_ROW_LEN - 1;
    return n;
}

// Bytes in code page 437 shown as the nearest Windows-1252 character.
const unsigned char printable[256] = {
#define DOT8 '.', '.', '.', '.', '.', '.', '.', '.'
    DOT8, DOT8, DOT8, DOT8,
    ' ', '!', '"', '#', '$', '%', '&', '\'', '(', ')', '*', '+', ',', '-', '.', '/',
    '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', ':', ';', '<', '=', '>', '?',
    '@', 'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O',
    'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X', 'Y', 'Z', '[', '\\', ']', '^', '_',
    '`', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o',
    'p', 'q', 'r', 's', 't', 'u', 'v', 'w', 'x', 'y', 'z', '{', '|', '}', '~', '.',
    0xc7, 0xfc, 0xe9, 0xe2, 0xe4, 0xe0, 0xe5, 0xe7, 0xea, 0xeb, 0xe8, 0xef, 0xee, 0xec, 0xc4, 0xc5,
    0xc9, 0xe6, 0xc6, 0xf4, 0xf6, 0xf2, 0xfb, 0xf9, 0xff, 0xd6, 0xdc, 0xa2, 0xa3, 0xa5, 0x50, 0x83,
    0xe1, 0xed, 0xf3, 0xfa, 0xf1, 0xd1, 0xaa, 0xba, 0xbf, 0xac, 0xac, 0xbd, 0xbc, 0xa1, 0xab, 0xbb,
    DOT8, DOT8, DOT8, DOT8, DOT8, DOT8,
    0x61, 0xdf, 0x47, 0x70, 0x53, 0x73, 0xb5, 0x74, 0x46, 0x54, 0x4f, 0x64, 0x38, 0x66, 0x65, 0x6e,
    0x3d, 0xb1, 0x3d, 0x3d, 0x28, 0x29, 0xf7, 0x98, 0xb0, 0xb7, 0xb7, 0x76, 0x6e, 0xb2, 0xa6, '.',
#undef DOT8
};

void dcp_hex_dspl(int id, uint32_t shown_addr, const void* p_data, unsigned item_size, uint32_t byte_cnt)
{
    FYX_ASSERT(item_size == 1 || item_size == 2 || item_size == 4);
    const uint8_t* p = static_cast<const uint8_t*>(p_data);
    // Bytes short of a whole item are left out: 7 bytes as 4-byte items show one.
    uint32_t items = byte_cnt / item_size;
    const uint32_t per_line = 16 / item_size;
    char line[DCP_HEX_LEN + 16];
    while (items > 0) {
        uint32_t n = items < per_line ? items : per_line;
        int len = std::snprintf(line, sizeof line, "0x%08x:", shown_addr);
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t* q = p + i * item_size;
            if (item_size == 1) {
                len += std::snprintf(line + len, sizeof line - len, " %02x", q[0]);
            } else if (item_size == 2) {
                len += std::snprintf(line + len, sizeof line - len, " 0x%04x",
                                     static_cast<unsigned>(q[0] | q[1] << 8));
            } else {
                // Built byte by byte, lowest first, so p_data needs no alignment and the host's
                // byte order has no effect: 78 56 34 12 shows as 0x12345678.
                uint32_t w = q[0] | q[1] << 8 | q[2] << 16 | static_cast<uint32_t>(q[3]) << 24;
                len += std::snprintf(line + len, sizeof line - len, " 0x%08x", w);
            }
        }
        if (item_size == 1) {
            line[len++] = ' ';
            for (uint32_t i = 0; i < n; ++i) line[len++] = static_cast<char>(printable[p[i]]);
            line[len] = '\0';
        }
        // Byte items make the longest line: 11 for the address, 48 for the hex, 1 space and 16
        // characters, 76 in all.
        FYX_ASSERT(len <= DCP_HEX_LEN - 1);
        dcp_resp_dspl(id, DCP_DSPL_LINE, 1, line);
        p += n * item_size;
        shown_addr += n * item_size;
        items -= n;
    }
}

void dcp_hex_dump(int id, char sep, const void* p_data, unsigned item_size, uint32_t byte_cnt)
{
    FYX_ASSERT(item_size == 1 || item_size == 2 || item_size == 4);
    const uint8_t* p = static_cast<const uint8_t*>(p_data);
    char txt[16];
    for (uint32_t i = 0; i < byte_cnt / item_size; ++i, p += item_size) {
        int len;
        if (item_size == 1)
            len = std::snprintf(txt, sizeof txt, "%02x", p[0]);
        else if (item_size == 2)
            len = std::snprintf(txt, sizeof txt, "0x%04x", static_cast<unsigned>(p[0] | p[1] << 8));
        else
            len = std::snprintf(txt, sizeof txt, "0x%08x",
                                p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24);
        // The longest item has 10 characters, so separator and NUL fit in 16. The last item gets a
        // separator too.
        txt[len] = sep;
        txt[len + 1] = '\0';
        dcp_resp_dspl(id, DCP_DSPL_RAW8, 1, txt);
    }
}

dcp_parse_ext_fn dcp_parser_add(dcp_parse_ext_fn fn)
{
    // Returns the function it replaces, so the caller can put it back later.
    return dcp_parse_ext.exchange(fn != nullptr ? fn : dcp_parse_ext_def);
}

void dcp_block_parser(int flag) { dcp_parser_blocked = flag; }

void dcp_attach_cmd_line_cb(dcp_cmd_line_fn fn) { dcp_cmd_line_cb = fn != nullptr ? fn : dcp_cmd_line_def; }

dcp_clnt_rec* dcp_get_clnt(int id)
{
    check_slot(id);
    return dcp_clnt[id];
}

dcp_clnt_rec* dcp_get_def_clnt()
{
    // This id is a setting of its own, 0 after dcp_init, and not slot 10; answer routing does not
    // consult it.
    int id = dcp_def_clnt;
    check_slot(id);
    return dcp_clnt[id];
}

int dcp_set_def_clnt(int id)
{
    check_slot(id);
    return dcp_def_clnt.exchange(id);
}

int dcp_get_clnt_id(const char* name)
{
    FYX_ASSERT(name != nullptr);
    // Includes slot 10; the lowest matching id wins, and records with a null name are passed over.
    for (int i = 0; i <= DCP_CLNT_DEF; ++i) {
        const char* nm = dcp_clnt[i].load()->name;
        if (nm != nullptr && std::strcmp(nm, name) == 0) return i;
    }
    return -1;
}
