// Argument tokenizer: splits a command line into name, action and values.
// The line is parsed in place; quoted texts are ended with NUL in the line.
#pragma once

#include <cstdint>

// One value word (see dcp.h for what a word holds).
using nav_val = uintptr_t;

// Values one line may carry; a seventeenth is a syntax error.
constexpr int NAV_MAX_VAL = 16;

// The name runs from *pp_pos to the first '=', '?' or the end of the line.
// Stores its length, leaves *pp_pos on the character that ended it.
char* nav_get_name(int* p_len, char** pp_pos);

// "=?" 2, "?" 1, "=" or end of line 0; anything else 3 without moving.
unsigned nav_get_action(char** pp_pos);

// Reads values by the format ("%d" "%x" "%v" "%p" "%f" "%c" "%s" "%t" and
// literals; a trailing three-character item such as ",%v" repeats).
// Returns the count read, or -1 for a syntax error.
int nav_get_val(nav_val* p_val, char** pp_pos, const char* p_fmt);
