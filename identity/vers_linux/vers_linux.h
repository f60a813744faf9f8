// The kernel's version text from "/proc/version".
#pragma once

#include <cstdint>

void vers_linux_init();  // drivers phase: attaches to the kernel slot
// The first line, without LF and CR, at most 254 characters. A missing
// "/proc/version" is a broken contract: the kernel always has it.
const char* vers_linux_get(int type, uintptr_t arg, int type2);
