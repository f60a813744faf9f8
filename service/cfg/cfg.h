// Configuration store: named items set at start-up, read afterwards.
#pragma once

#include <cstdint>

#include "slnk/slnk.h"

enum { CFG_TYPE_PTR = 0, CFG_TYPE_STR = 1, CFG_TYPE_INT = 2, CFG_TYPE_LAST = 3 };

struct cfg_item {
    slnk lnk;
    int type;
    const char* module;  // the caller's text, not copied
    const char* key;     // the caller's text, not copied
    uintptr_t data;      // pointer, the store's own text copy, or integer
};

void cfg_init();
void cfg_set(const char* module, const char* key, int type, uintptr_t value);
cfg_item* cfg_find(const char* module, const char* key);
cfg_item* cfg_get_first_item();
