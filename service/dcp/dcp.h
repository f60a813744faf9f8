// Command registry, line parser and answer routing.
//
// Value words: on the phone a value word is 32 bits. Some carry a pointer to
// a text inside the received line ("%s", "%t"), so on this 64-bit host a word
// is pointer-sized (uintptr_t) and keeps 32-bit number semantics: a number is
// stored zero-extended from 32 bits; read it as (int32_t) or (uint32_t).
// A "%s" word of 0 means the argument was not a quoted text: no text.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <type_traits>

#include "dlnk/dlnk.h"
#include "nav/nav.h"

using dcp_val = nav_val;

enum dcp_action : unsigned { DCP_SET = 0, DCP_QUERY = 1, DCP_HELP = 2, DCP_SYNTAX_ERR = 3 };
// DCP_SILENT: the answer is complete as sent, so the channel closes it with
// neither a result word nor the final string. No handler returns it.
enum dcp_result : int {
    DCP_OK = 0, DCP_ERROR = 1, DCP_SYNTAX = 2, DCP_NOT_FOUND = 3, DCP_BLOCKED = 4, DCP_SILENT = 8
};
enum dcp_grp : uint32_t {
    DCP_GRP_INVISIBLE = 0x01,
    DCP_GRP_STANDARD = 0x02,
    DCP_GRP_PRODUCTION = 0x04,
    DCP_GRP_SOFTWARE = 0x08,
    DCP_GRP_PRECOND = 0x10,
    DCP_GRP_DEPRECATED = 0x20,
    DCP_GRP_UNBLOCKED = 0x40,
};
enum dcp_dspl_kind : unsigned {
    DCP_DSPL_OK = 0, DCP_DSPL_ERROR = 1, DCP_DSPL_SYNTAX = 2,  // text, result word, final
    DCP_DSPL_FINAL = 5,                                         // text, final string
    DCP_DSPL_LINE = 6,                                          // text, term string
    DCP_DSPL_RAW = 7, DCP_DSPL_RAW8 = 8,                        // text only
};

constexpr int DCP_CLNT_SLOTS = 10;    // ids 0 to 9
constexpr int DCP_CLNT_DEF = 10;      // the default client (standard output)
constexpr int MAX_LINE_LEN = 256;     // answer line with its NUL
constexpr int DCP_ROW_LEN = 100;      // row line with its NUL
constexpr int DCP_HEX_LEN = 81;       // hex line with its NUL

using dcp_cmd_fn = int (*)(int id, unsigned action, int count, dcp_val* p_val);

struct dcp_cmd_row {
    const char* name;
    const char* range;
    const char* format;
    const char* help;
    dcp_cmd_fn handler;  // nullptr ends the table
    uint32_t grp;
};

// The row that ends every table.
constexpr dcp_cmd_row DCP_CMD_END = {"", "", "", "", nullptr, 0};

// A registered table's list node, owned by the registering module.
struct dcp_cmd_lnk {
    dlnk lnk;
    const dcp_cmd_row* p_tab;
};

struct dcp_clnt_rec;
using dcp_done_fn = void (*)(int code, uintptr_t arg);
using dcp_dspl_fn = int (*)(dcp_clnt_rec* p_clnt, unsigned kind, unsigned flag, const char* p_txt);
using dcp_bin_rx_fn = int (*)(dcp_clnt_rec* p_clnt, uint8_t* p_buf, uint32_t len, dcp_done_fn cb,
                              uintptr_t arg);
using dcp_bin_tx_fn = int (*)(dcp_clnt_rec* p_clnt, const uint8_t* p_data, uint32_t len, dcp_done_fn cb,
                              uintptr_t arg);

// First member of its owner (a channel, the screens' client).
struct dcp_clnt_rec {
    int id;
    dcp_dspl_fn dspl_fn;
    dcp_bin_rx_fn bin_rx;
    dcp_bin_tx_fn bin_tx;
    const char* name;
};

// A substitute print function gets the caller's arguments as a va_list.
using dcp_vprintf_fn = int (*)(int id, const char* name, const char* fmt, va_list ap);
using dcp_parse_ext_fn = int (*)(int id, char* p_line);
using dcp_cmd_line_fn = char* (*)(char* p_line);

// Set-up and registration.
void dcp_init();
void dcp_cmd_init();  // the parser's own table: help, list, case
void dcp_cmd_add(const dcp_cmd_row* p_tab, dcp_cmd_lnk* p_node);
dlnk* dcp_cmd_list();
int dcp_clnt_add(dcp_clnt_rec* p_clnt);
void dcp_clnt_rem(int id);

// Parses and runs one line (changed in place) for client id; returns the
// result code. The caller writes the result word.
int dcp_parse(int id, char* p_line);

// The print function every handler answers through: one answer line
// "NAME:text". A text too long for one line goes out as several lines.
int dcp_printf(int id, const char* name, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
int dcp_vprintf(int id, const char* name, const char* fmt, va_list ap);
int dcp_printf_def(int id, const char* name, const char* fmt, va_list ap);
// Installs a substitute for the calling thread only (the commanding
// client's answers); nullptr puts the default back.
void dcp_printf_add(dcp_vprintf_fn fn);
// Sends prefix+text as display kind `kind` lines of at most limit-1
// characters each, splitting the text so that nothing is lost.
int dcp_dspl_split(int id, unsigned kind, unsigned flag, const char* prefix, const char* text,
                   unsigned limit);

int dcp_resp_dspl(int id, unsigned kind, unsigned flag, const char* p_txt);
int dcp_bin_tx(int id, const uint8_t* p_data, uint32_t len, dcp_done_fn cb, uintptr_t arg);
int dcp_bin_rx(int id, uint8_t* p_buf, uint32_t len, dcp_done_fn cb, uintptr_t arg);
int dcp_case_get();
void dcp_case_set(int mode);
int dcp_cmd_dspl(char* p_buf, const dcp_cmd_row* p_row, int full);
void dcp_hex_dspl(int id, uint32_t shown_addr, const void* p_data, unsigned item_size, uint32_t byte_cnt);
void dcp_hex_dump(int id, char sep, const void* p_data, unsigned item_size, uint32_t byte_cnt);
extern const unsigned char printable[256];

// Hooks (no user in the product).
dcp_parse_ext_fn dcp_parser_add(dcp_parse_ext_fn fn);
void dcp_block_parser(int flag);
void dcp_attach_cmd_line_cb(dcp_cmd_line_fn fn);
dcp_clnt_rec* dcp_get_clnt(int id);
dcp_clnt_rec* dcp_get_def_clnt();
int dcp_set_def_clnt(int id);
int dcp_get_clnt_id(const char* name);

// Row accessors; a null node starts at the head.
dcp_cmd_lnk* dcp_cmd_tab_next(dcp_cmd_lnk* p_node);
dcp_cmd_lnk* dcp_cmd_tab_prev(dcp_cmd_lnk* p_node);
int dcp_cmd_cnt(const dcp_cmd_lnk* p_node);
const dcp_cmd_row* dcp_cmd_sel(const dcp_cmd_lnk* p_node, int index);
const char* dcp_cmd_str(const dcp_cmd_row* p_row, int which);  // 0 name, 1 range, 2 format, 3 help
const char* dcp_cmd_help(const dcp_cmd_row* p_row);
const char* dcp_cmd_range(const dcp_cmd_row* p_row);
const char* dcp_cmd_format(const dcp_cmd_row* p_row);
uint32_t dcp_cmd_grp(const dcp_cmd_row* p_row);

// The parser's own commands.
int do_dcp_help(int id, unsigned action, int count, dcp_val* p_val);
int do_dcp_list(int id, unsigned action, int count, dcp_val* p_val);
int do_dcp_case(int id, unsigned action, int count, dcp_val* p_val);
int dcp_do_help(int id, unsigned action, int count, dcp_val* p_val, const char* answer_name, int full);

// The record that holds rec as its first member: a client's channel, a list
// node's entry. Member names that first member, e.g. &cio_clnt::clnt.
template <class T>
struct dcp_member_of;
template <class Owner, class Rec>
struct dcp_member_of<Rec Owner::*> {
    using owner = Owner;
    using rec = Rec;
};
template <auto Member, class Rec>
auto* dcp_owner_of(Rec* p_rec)
{
    using of = dcp_member_of<decltype(Member)>;
    static_assert(std::is_same_v<std::remove_const_t<Rec>, typename of::rec>, "a pointer to that member");
    static_assert(std::is_standard_layout_v<typename of::owner>, "the owner must have one layout for all");
#if defined(__cpp_lib_is_pointer_interconvertible)  // not in every library the fuzz build uses
    static_assert(std::is_pointer_interconvertible_with_class(Member), "the record must be the first member");
#endif
    using owner = std::conditional_t<std::is_const_v<Rec>, const typename of::owner, typename of::owner>;
    return reinterpret_cast<owner*>(p_rec);
}

// Command-module kit: what every handler does with its values and answers.
//
// Value i of a handler's count values; the default when the line gave fewer.
// A number keeps its 32-bit meaning: read it signed or unsigned.
inline int32_t dcp_int(int count, const dcp_val* p_val, int i, int32_t def = 0)
{
    return i >= 0 && i < count ? static_cast<int32_t>(p_val[i]) : def;
}
inline uint32_t dcp_uint(int count, const dcp_val* p_val, int i, uint32_t def = 0)
{
    return i >= 0 && i < count ? static_cast<uint32_t>(p_val[i]) : def;
}
// Value i as a text ("%s", "%t"); nullptr when absent or not given quoted.
// The text lies in the received line, which the handler may change.
inline char* dcp_text(int count, const dcp_val* p_val, int i)
{
    return i >= 0 && i < count ? reinterpret_cast<char*>(p_val[i]) : nullptr;
}
// A value's range check, lo and hi included; the handler answers SYNTAX
// when it fails.
template <class T>
constexpr bool dcp_in(T v, std::type_identity_t<T> lo, std::type_identity_t<T> hi)
{
    return v >= lo && v <= hi;
}
constexpr int dcp_ok_if(bool ok) { return ok ? DCP_OK : DCP_ERROR; }

// The text of an answer that carries no value: "NAME:" or "NAME: ".
enum dcp_fill : unsigned { DCP_EMPTY = 0, DCP_BLANK = 1 };
// Sends that answer line; dcp_answer then gives back result for the handler.
void dcp_empty(int id, const char* name, dcp_fill fill = DCP_EMPTY);
inline int dcp_answer(int id, const char* name, int result, dcp_fill fill = DCP_EMPTY)
{
    dcp_empty(id, name, fill);
    return result;
}
// A handler's help: one answer line per text; a null name sends the texts
// as they are, without "NAME:". Returns DCP_OK.
int dcp_help(int id, const char* name, std::span<const char* const> lines);
inline int dcp_help(int id, const char* name, std::initializer_list<const char*> lines)
{
    return dcp_help(id, name, std::span<const char* const>(lines.begin(), lines.size()));
}
