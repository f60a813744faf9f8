// Argument tokenizer. One read position moves through the line; the format
// is a small scanf-like language (see nav.h).
#include "nav/nav.h"

#include <cstring>

#include "core/core_assert.h"
#include "scf/scf.h"

namespace {

// R0 to R32; nothing writes them, so a register reads 0.
constexpr unsigned NAV_REG_CNT = 33;
uint32_t ireg[NAV_REG_CNT];

// A number past 32 bits is refused rather than kept as its low 32 bits:
// 2^32 + 5 must not act as 5. Returns false then.
bool get_num(char** pp_pos, uint32_t radix, uint32_t* p_out)
{
    const char* p = *pp_pos;
    int32_t v = 0;
    bool fit = scf_ascii_to_bin_fit(&p, radix, &v);
    *pp_pos = const_cast<char*>(p);
    *p_out = static_cast<uint32_t>(v);
    return fit;
}

bool get_fixed(char** pp_pos, uint32_t* p_out)
{
    const char* p = *pp_pos;
    int32_t v = 0;
    bool fit = scf_ascii_to_fixedpoint_fit(&p, 1000, &v);
    *pp_pos = const_cast<char*>(p);
    *p_out = static_cast<uint32_t>(v);
    return fit;
}

// The next character, 0 at the end of the line.
uint32_t get_char(char** pp_pos)
{
    char c = **pp_pos;
    if (c != '\0') ++*pp_pos;
    return static_cast<unsigned char>(c);
}

// A text in double quotes: pointer into the line, closing quote replaced by
// NUL. 0 when the value does not start with a quote.
char* get_str(char** pp_pos)
{
    char* p = *pp_pos;
    if (*p != '"') return nullptr;
    char* p_txt = ++p;
    while (*p != '\0' && *p != '"') {
        // The escaped character stays in the text; a backslash at the very
        // end must not step over the line's end.
        if (*p == '\\' && p[1] != '\0') ++p;
        ++p;
    }
    if (*p == '"') *p++ = '\0';
    *pp_pos = p;
    return p_txt;
}

char* get_rest(char** pp_pos)
{
    char* p = *pp_pos;
    *pp_pos = p + std::strlen(p);
    return p;
}

// "%v" and "%p": a register or a number, hexadecimal when written 0x...
// Returns 0 when the register number is out of range or the number too wide.
int get_reg_or_num(char** pp_pos, uint32_t* p_out)
{
    char* p = *pp_pos;
    if (*p == 'R' || *p == 'r') {
        ++p;
        uint32_t n = 0;
        bool fit = get_num(&p, 10, &n);
        *pp_pos = p;
        if (!fit || n >= NAV_REG_CNT) return 0;
        *p_out = ireg[n];
        return 1;
    }
    uint32_t radix = (p[0] != '\0' && (p[1] == 'x' || p[1] == 'X')) ? 16 : 10;
    return get_num(pp_pos, radix, p_out) ? 1 : 0;
}

}  // namespace

char* nav_get_name(int* p_len, char** pp_pos)
{
    FYX_ASSERT(p_len != nullptr);
    FYX_ASSERT(pp_pos != nullptr && *pp_pos != nullptr);
    char* p_name = *pp_pos;
    char* p = p_name;
    while (*p != '\0' && *p != '=' && *p != '?') ++p;
    *p_len = static_cast<int>(p - p_name);
    *pp_pos = p;
    return p_name;
}

unsigned nav_get_action(char** pp_pos)
{
    FYX_ASSERT(pp_pos != nullptr && *pp_pos != nullptr);
    char* p = *pp_pos;
    if (p[0] == '=' && p[1] == '?') {
        *pp_pos = p + 2;
        return 2;
    }
    if (p[0] == '?') {
        *pp_pos = p + 1;
        return 1;
    }
    if (p[0] == '=') {
        *pp_pos = p + 1;
        return 0;
    }
    return p[0] == '\0' ? 0 : 3;
}

int nav_get_val(nav_val* p_val, char** pp_pos, const char* p_fmt)
{
    FYX_ASSERT(p_val != nullptr);
    FYX_ASSERT(pp_pos != nullptr && *pp_pos != nullptr);
    FYX_ASSERT(p_fmt != nullptr);

    char* p = *pp_pos;
    const char* f = p_fmt;
    const size_t fmt_len = std::strlen(p_fmt);
    int cnt = 0;

    if (*p == '\0') return 0;

    for (;;) {
        if (*f == '\0' && *p == '\0') break;
        if (cnt < 0) break;

        if (*f != '%') {
            if (*f == *p) {
                ++f;
                ++p;
            } else if (*p == '\0') {
                break;  // the values left out are simply not there
            } else if (*f != '\0') {
                cnt = -1;
            } else if (fmt_len >= 3 && f[-3] == *p) {
                // Format used up, line goes on: the last item repeats.
                f -= 2;
                ++p;
            } else {
                cnt = -1;
            }
            continue;
        }

        if (cnt == NAV_MAX_VAL) {
            cnt = -1;
            continue;
        }
        ++cnt;
        int level = 0;
        while (*p == '&' || *p == '*') level += (*p++ == '&') ? 1 : -1;

        char conv = f[1];
        f += (conv != '\0') ? 2 : 1;
        nav_val* p_out = &p_val[cnt - 1];
        uint32_t num = 0;
        switch (conv) {
        case 'd':
        case 'x':
            if (!get_num(&p, conv == 'd' ? 10 : 16, &num)) cnt = -1;
            *p_out = num;
            break;
        case 'f':
            if (!get_fixed(&p, &num)) cnt = -1;
            *p_out = num;
            break;
        case 'c':
            *p_out = get_char(&p);
            break;
        case 't':
            *p_out = reinterpret_cast<nav_val>(get_rest(&p));
            break;
        case 's':
            if (level != 0) {
                cnt = -1;
                break;
            }
            *p_out = reinterpret_cast<nav_val>(get_str(&p));
            break;
        case 'v':
        case 'p': {
            uint32_t v = 0;
            if (!get_reg_or_num(&p, &v) || level != 0) {
                cnt = -1;
                break;
            }
            *p_out = v;
            break;
        }
        default:
            FYX_ASSERT(!"format letter outside the table");
        }
    }
    *pp_pos = p;
    return cnt;
}
