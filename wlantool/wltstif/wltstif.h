// The WLAN RF test tool's front end: the command line, the command and
// result tables, the reply line, the exit status and the state file.
//
// WLTstIF_main is the whole run of one test step: read the state file, run
// one command through the attached chip layer, print one reply line, save
// the state file, return the result (the exit status is its low 8 bits).
#pragma once

#include "wltst/wltst.h"

struct WLTstPair {
    const char* option;
    const char* value;
};
using WLTstHandler = int (*)(const char* option, const WLTstPair* pairs, int npairs);

struct WLTstCmdEntry {
    const char* option;
    WLTstHandler handler;
};
struct WLTstResultEntry {
    const char* name;
    int code;
};

extern const WLTstCmdEntry WLTstIF_cmd_tab[];
extern const WLTstResultEntry WLTstIF_result_tab[];
constexpr int WLTST_MAX_PAIRS = 25;

int WLTstIF_main(int argc, char** argv);
int WLTstIF_dispatch(int argc, char** argv, const WLTstCmdEntry* table);
const char* WLTstIF_result_name(int code);
void WLTstIF_print_error(int argc, char** argv, int code);

// A value as the phone's 32-bit strtol reads it (base 0, saturating).
int32_t WLTstIF_value(const char* text);
