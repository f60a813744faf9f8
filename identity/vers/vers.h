// Version identity: one text getter per version source. The drivers attach
// the modem's and the kernel's getters; the layer installs the service's own.
#pragma once

#include <cstdint>

enum vers_type : int { VERS_TYPE_MODEM = 0, VERS_TYPE_KERNEL = 1, VERS_TYPE_APP = 2, VERS_TYPE_LAST = 3 };

constexpr int VERS_BUF_LEN = 256;  // each getter's text buffer
extern const char* const no_vers;  // "No version info available"

// (source, argument, source): a NUL-ended text in the driver's own buffer,
// one per thread, overwritten by the thread's next call. No getter of the
// product uses the argument.
using vers_get_fn = const char* (*)(int type, uintptr_t arg, int type2);

void vers_init();  // layers phase: the application getter in slot 2
void vers_co_attach(int type, vers_get_fn getter);  // type >= 3 is a broken contract
// type > 2 is a broken contract; an empty slot gives no_vers.
const char* vers_get(int type, uintptr_t arg);

// "qarn_rev, bld_date, bld_time" from the revision table.
const char* vers_jur_get(int type, uintptr_t arg, int type2);
