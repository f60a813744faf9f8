// Text helpers: number parsing and printing, byte-array dumps, line editing,
// splitting, case folding and 8/16-bit character conversion. Everything works
// in place on caller buffers, allocates nothing and keeps no state.
#pragma once

#include <cstddef>
#include <cstdint>

// Parsing: *pp_str is left on the first character not used.
// Any 'x'/'X' inside a number restarts it in radix 16 (so "0x1F" and "12x5").
// A number past 32 bits wraps; station input goes through the _fit forms.
int32_t scf_ascii_to_bin(const char** pp_str, uint32_t radix);
// Decimal with optional fraction, times scale ("1.5", 1000 -> 1500; truncates).
int32_t scf_ascii_to_fixedpoint(const char** pp_str, int32_t scale);
// The same readers, false when the number does not fit 32 bits (above
// 0xffffffff, or below -2^31); the value is then its low 32 bits and the
// position is past the whole number all the same.
bool scf_ascii_to_bin_fit(const char** pp_str, uint32_t radix, int32_t* p_value);
bool scf_ascii_to_fixedpoint_fit(const char** pp_str, int32_t scale, int32_t* p_value);
// Number lists: one character after each number is the separator. At least one
// element is stored; returns the count.
int scf_str_to_uint8(uint8_t* p_arr, int max_count, const char* p_str, uint32_t radix);
int scf_str_to_uint16(uint16_t* p_arr, int max_count, const char* p_str, uint32_t radix);
int scf_str_to_int32(int32_t* p_arr, int max_count, const char* p_str, uint32_t radix);

// Printing. Radix 2 to 36, lower-case digits; returns the terminating zero.
char* scf_uint_to_ascii(char* p_str, uint32_t value, uint32_t radix);
char* scf_sint_to_ascii(char* p_str, int32_t value, uint32_t radix);
// "0x.." per element (el_size 1, 2, 4 or 8 bytes); stops before an element that
// does not fit with 2*el_size+3 room. Returns the text length.
int scf_bin_to_hexstr(char* p_str, int str_size, const void* p_el, int count, int el_size,
                      char separator);
// Two lower-case digits per byte, same room rule (5 per byte).
int scf_bin_to_hex(char* p_str, int str_size, const uint8_t* p_bytes, int count);
// Two upper-case digits per byte; no room check, needs 3*count characters.
int scf_bin_to_ascii(char* p_str, const uint8_t* p_bytes, int count, char separator);
char slo_digit_lc(int d);
char slo_digit_uc(int d);

// Editing.
// Drops every character of p_unwanted; a backspace (8) drops itself and the
// last character kept. Returns the new length.
int scf_clean(char* p_str, const char* p_unwanted);
int keep(char c, const char* p_unwanted);
// Splits in place at separator; empty pieces are not recorded.
int scf_split(char* p_str, char** pp_tokens, int max_tokens, char separator);
// Exactly count characters, the terminating zero does not stop them.
void scf_case_to_upper(char* p_str, int count);
void scf_case_to_lower(char* p_str, int count);
// 16-bit text to 8-bit: at least one character, no terminating zero written.
int scf_t_to_c(char* p_str, const uint16_t* p_wstr, int max_count);
// 8-bit to 16-bit, up to and including the terminating zero.
int scf_c_to_t(uint16_t* p_wstr, const char* p_str, int max_count);
