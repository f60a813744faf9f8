/*
 * Converts between text, numbers and character widths in buffers that the caller owns. The plain
 * number readers call their _fit forms and drop the verdict, so both give the same value and end
 * position. The list readers share one template on top of the plain reader, and the hex printers
 * share put_hex. Only some functions take a buffer size; for the others the caller must provide
 * the room.
 */
#include "scf/scf.h"

#include <cstring>

#include "core/core_assert.h"

namespace {

// Digit value of c, or -1 when c ends a number. Upper-case letters past 'F'
// are not digits.
int digit_value(char c)
{
    // Digits go up to 35 for 'z'; the caller compares the result with its radix, so 'a' ends a
    // decimal number but not a hexadecimal one.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    return -1;
}

template <typename T>
int str_to_array(T* p_arr, int max_count, const char* p_str, uint32_t radix)
{
    // The number is stored before the end of the text is tested, so with a max_count of at least 1
    // an empty text gives one element, 0, and "1," gives two, 1 and 0. The character after a
    // number is skipped whatever it is. Values are cut to the element type: 300 becomes 44 in a
    // uint8_t.
    int n = 0;
    const char* p = p_str;
    while (n < max_count) {
        p_arr[n++] = static_cast<T>(scf_ascii_to_bin(&p, radix));
        if (*p++ == '\0') break;
    }
    return n;
}

// Writes the bytes of one value, most significant first, as 2*n_bytes digits.
char* put_hex(char* p, uint64_t value, int n_bytes, const char* digits)
{
    // Starts at the top four bits. For 0x1234 in two bytes i runs from 3 to 0 and yields 1, 2, 3,
    // 4. No terminating zero is written; that is left to the callers.
    for (int i = n_bytes * 2 - 1; i >= 0; --i) *p++ = digits[(value >> (i * 4)) & 0xf];
    return p;
}

// Holds 36 digits because scf_uint_to_ascii prints up to radix 36; the hex printers use the first
// 16.
constexpr const char k_lc[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr const char k_uc[] = "0123456789ABCDEF";

}  // namespace

int32_t scf_ascii_to_bin(const char** pp_str, uint32_t radix)
{
    int32_t v = 0;
    (void)scf_ascii_to_bin_fit(pp_str, radix, &v);
    return v;
}

bool scf_ascii_to_bin_fit(const char** pp_str, uint32_t radix, int32_t* p_value)
{
    const char* p = *pp_str;
    bool neg = false;
    if (*p == '-') {
        neg = true;
        ++p;
    }
    // The magnitude is kept wide so that a number past 32 bits is seen; it
    // saturates, the low 32 bits are what the wrapping reader returns.
    uint32_t value = 0;
    uint64_t wide = 0;
    for (;; ++p) {
        // Forgets the digits read so far: "12x5" drops 12 and gives 5. wide has to be cleared
        // together with value, or the dropped digits would still count in the range check.
        if (*p == 'x' || *p == 'X') {
            value = 0;
            wide = 0;
            radix = 16;
            continue;
        }
        int d = digit_value(*p);
        if (d < 0 || static_cast<uint32_t>(d) >= radix) break;
        value = value * radix + static_cast<uint32_t>(d);
        // Stops growing once past 32 bits, so with a radix up to 36 it can't overflow 64 bits
        // however long the number is. For "4294967296" value wraps to 0 while wide holds 2^32, and
        // the result is false.
        if (wide <= UINT32_MAX) wide = wide * radix + static_cast<uint64_t>(d);
    }
    *pp_str = p;
    *p_value = static_cast<int32_t>(neg ? 0u - value : value);
    // Negative numbers are two's-complement words, so their floor is -2^31.
    return neg ? wide <= static_cast<uint64_t>(INT32_MAX) + 1 : wide <= UINT32_MAX;
}

int32_t scf_ascii_to_fixedpoint(const char** pp_str, int32_t scale)
{
    int32_t v = 0;
    (void)scf_ascii_to_fixedpoint_fit(pp_str, scale, &v);
    return v;
}

bool scf_ascii_to_fixedpoint_fit(const char** pp_str, int32_t scale, int32_t* p_value)
{
    // Past 18 fraction digits the divisor would overflow (and wrap to 0 in
    // 32 bits); such digits are consumed but cannot change a 32-bit result.
    constexpr uint64_t k_max_div = 1000000000000000000ULL;
    // Integer digits past this many cannot give a 32-bit result at any scale.
    constexpr uint64_t k_max_v = k_max_div;
    const char* p = *pp_str;
    bool neg = false;
    if (*p == '-') {
        neg = true;
        ++p;
    }
    // v gathers the digits of both parts and d becomes the power of ten for the fraction, staying
    // 0 until a point is seen. "1.5" ends with v 15 and d 10.
    uint64_t v = 0;
    uint64_t d = 0;
    bool wide = false;
    for (; (*p >= '0' && *p <= '9') || *p == '.'; ++p) {
        if (*p == '.') {
            d = 1;
            continue;
        }
        if (d >= k_max_div) continue;
        // Below this limit another digit still fits: v * 10 + 9 stays under 10^19, which 64 bits
        // can hold.
        if (v >= k_max_v) {
            // Only an integer digit makes the number wider; a fraction digit
            // here is below what the divisor can still resolve.
            if (d == 0) wide = true;
            continue;
        }
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (d != 0) d *= 10;
    }
    *pp_str = p;
    // 128 bits hold any 32-bit scale times a v below 10^19, so the products below can't overflow.
    __int128 s = scale;
    __int128 r;
    if (d == 0) {
        r = s * static_cast<__int128>(v);
    } else {
        // Whole and fractional parts are scaled separately, and the division drops the remainder.
        // "1.2345" with scale 1000 gives q 1 and m 2345, so 1000 + 234 = 1234.
        __int128 q = static_cast<__int128>(v / d);
        __int128 m = static_cast<__int128>(v % d);
        r = s * q + (s * m) / static_cast<__int128>(d);
    }
    // Negated after the division, so negative numbers are truncated towards zero as well.
    if (neg) r = -r;
    *p_value = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(r)));
    // Accepts the signed and the unsigned 32-bit range together. wide is needed too, since r no
    // longer shows integer digits that were left out of v.
    return !wide && r >= INT32_MIN && r <= static_cast<__int128>(UINT32_MAX);
}

int scf_str_to_uint8(uint8_t* p_arr, int max_count, const char* p_str, uint32_t radix)
{
    return str_to_array(p_arr, max_count, p_str, radix);
}

int scf_str_to_uint16(uint16_t* p_arr, int max_count, const char* p_str, uint32_t radix)
{
    return str_to_array(p_arr, max_count, p_str, radix);
}

int scf_str_to_int32(int32_t* p_arr, int max_count, const char* p_str, uint32_t radix)
{
    return str_to_array(p_arr, max_count, p_str, radix);
}

char* scf_uint_to_ascii(char* p_str, uint32_t value, uint32_t radix)
{
    FYX_ASSERT(radix >= 2 && radix <= 36);
    // Radix 2 needs the most room, 32 digits.
    char tmp[33];
    int n = 0;
    // Digits come out lowest first and are copied back in reverse. The body runs once even for 0,
    // which therefore prints as "0".
    do {
        tmp[n++] = k_lc[value % radix];
        value /= radix;
    } while (value != 0);
    while (n > 0) *p_str++ = tmp[--n];
    *p_str = '\0';
    return p_str;
}

char* scf_sint_to_ascii(char* p_str, int32_t value, uint32_t radix)
{
    // Negated as unsigned, because -2^31 has no positive int32_t; its word 0x80000000 negates to
    // itself and prints as 2147483648.
    uint32_t mag = static_cast<uint32_t>(value);
    if (value < 0) {
        *p_str++ = '-';
        mag = 0u - mag;
    }
    return scf_uint_to_ascii(p_str, mag, radix);
}

int scf_bin_to_hexstr(char* p_str, int str_size, const void* p_el, int count, int el_size,
                      char separator)
{
    FYX_ASSERT(el_size == 1 || el_size == 2 || el_size == 4 || el_size == 8);
    if (str_size < 1) return 0;
    const auto* p_src = static_cast<const uint8_t*>(p_el);
    int len = 0;
    int end = 0;  // length after the last whole element
    for (int i = 0; i < count; ++i) {
        // The room covers "0x", the digits and one more character for the terminating zero. With
        // 10 bytes, el_size 1 and a separator, two elements fit: the second starts at 5 with
        // exactly 5 left and the text ends at length 9.
        if (str_size - len < 2 * el_size + 3) break;
        uint64_t value = 0;
        switch (el_size) {
        case 1: value = p_src[0]; break;
        // Copied with memcpy because the source may not be aligned for the element type.
        case 2: { uint16_t v; std::memcpy(&v, p_src, 2); value = v; break; }
        case 4: { uint32_t v; std::memcpy(&v, p_src, 4); value = v; break; }
        default: {
            // The first 32-bit word in memory is taken as the low half.
            uint32_t w[2];
            std::memcpy(w, p_src, 8);
            value = (static_cast<uint64_t>(w[1]) << 32) | w[0];
            break;
        }
        }
        p_src += el_size;
        p_str[len++] = '0';
        p_str[len++] = 'x';
        len = static_cast<int>(put_hex(p_str + len, value, el_size, k_lc) - p_str);
        end = len;
        // This separator may turn out to have no element after it when room runs out; the
        // terminating zero is then written at end, over it.
        if (separator != 0 && i + 1 < count) p_str[len++] = separator;
    }
    p_str[end] = '\0';
    return end;
}

int scf_bin_to_hex(char* p_str, int str_size, const uint8_t* p_bytes, int count)
{
    if (str_size < 1) return 0;
    int len = 0;
    // Keeps 5 characters free although a byte needs only 2 and the zero: a buffer of 8 takes two
    // bytes and stops with 4 left.
    for (int i = 0; i < count && str_size - len >= 5; ++i)
        len = static_cast<int>(put_hex(p_str + len, p_bytes[i], 1, k_lc) - p_str);
    p_str[len] = '\0';
    return len;
}

int scf_bin_to_ascii(char* p_str, const uint8_t* p_bytes, int count, char separator)
{
    char* p = p_str;
    for (int i = 0; i < count; ++i) {
        // Written before each byte but the first, so none trails. Three bytes with a separator
        // take 6 + 2 characters and the zero, 9 in all.
        if (i > 0 && separator != 0) *p++ = separator;
        p = put_hex(p, p_bytes[i], 1, k_uc);
    }
    *p = '\0';
    return static_cast<int>(p - p_str);
}

char slo_digit_lc(int d)
{
    // The mask keeps the index within 16 digits, so 17 gives '1'.
    return k_lc[d & 0xf];
}

char slo_digit_uc(int d)
{
    return k_uc[d & 0xf];
}

int keep(char c, const char* p_unwanted)
{
    for (; *p_unwanted != '\0'; ++p_unwanted)
        if (*p_unwanted == c) return 0;
    return 1;
}

int scf_clean(char* p_str, const char* p_unwanted)
{
    // The write position never passes the read position, which makes editing in place possible.
    int w = 0;
    for (const char* p = p_str; *p != '\0'; ++p) {
        // Tested before the unwanted list, so a backspace acts even when listed there. "ab\bc"
        // becomes "ac"; at the start of the text it removes only itself.
        if (*p == '\b') {
            if (w > 0) --w;
        } else if (keep(*p, p_unwanted)) {
            p_str[w++] = *p;
        }
    }
    p_str[w] = '\0';
    return w;
}

int scf_split(char* p_str, char** pp_tokens, int max_tokens, char separator)
{
    FYX_ASSERT(p_str != nullptr);
    int n = 0;
    char* p = p_str;
    // Tokens point into p_str, so they last only as long as that buffer. "a,,b" gives "a" and "b".
    // With max_tokens 2, "a,b,c" stops after "b" and leaves "c" unrecorded.
    while (*p != '\0' && n < max_tokens) {
        if (*p == separator) {
            *p++ = '\0';
            continue;
        }
        pp_tokens[n++] = p;
        while (*p != '\0' && *p != separator) ++p;
        if (*p != '\0') *p++ = '\0';
    }
    return n;
}

void scf_case_to_upper(char* p_str, int count)
{
    for (int i = 0; i < count; ++i)
        if (p_str[i] >= 'a' && p_str[i] <= 'z') p_str[i] = static_cast<char>(p_str[i] - 'a' + 'A');
}

void scf_case_to_lower(char* p_str, int count)
{
    for (int i = 0; i < count; ++i)
        if (p_str[i] >= 'A' && p_str[i] <= 'Z') p_str[i] = static_cast<char>(p_str[i] - 'A' + 'a');
}

int scf_t_to_c(char* p_str, const uint16_t* p_wstr, int max_count)
{
    int n = 0;
    // The first character is stored before any test, so the result is at least 1. Only the low
    // byte is kept and tested: 0x0141 becomes 'A', and a later 0x0100 ends the text like a zero.
    do {
        p_str[n] = static_cast<char>(p_wstr[n] & 0xff);
        ++n;
    } while (n < max_count && (p_wstr[n] & 0xff) != 0);
    return n;
}

int scf_c_to_t(uint16_t* p_wstr, const char* p_str, int max_count)
{
    int n = 0;
    while (n < max_count) {
        // The cast stops sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9. If max_count is
        // reached first, no terminating zero is stored.
        p_wstr[n] = static_cast<unsigned char>(p_str[n]);
        if (p_str[n++] == '\0') break;
    }
    return n;
}
