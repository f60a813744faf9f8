/*
 * Keeps one getter per version source and answers vers_get through it. vers_init empties the slots
 * before it installs the service's own getter, so it must run before the drivers attach theirs.
 */
#include "vers/vers.h"

#include <array>
#include <cstdio>

#include "core/core_assert.h"
#include "rev/rev.h"

const char* const no_vers = "No version info available";

namespace {
std::array<vers_get_fn, VERS_TYPE_LAST> vers_co_lst{};
thread_local char vers_jur[VERS_BUF_LEN];  // one per console thread

const char* text_or_empty(const char* p) { return p ? p : ""; }
}  // namespace

void vers_init()
{
    vers_co_lst = {};
    vers_co_lst[VERS_TYPE_APP] = vers_jur_get;
}

void vers_co_attach(int type, vers_get_fn getter)
{
    FYX_ASSERT(type >= 0 && type < VERS_TYPE_LAST);
    vers_co_lst[static_cast<size_t>(type)] = getter;
}

const char* vers_get(int type, uintptr_t arg)
{
    FYX_ASSERT(type >= 0 && type < VERS_TYPE_LAST);
    vers_get_fn fn = vers_co_lst[static_cast<size_t>(type)];
    return fn ? fn(type, arg, type) : no_vers;
}

const char* vers_jur_get(int, uintptr_t, int)
{
    // A missing revision entry leaves its place empty but keeps the commas; longer text is cut at
    // 255 characters.
    std::snprintf(vers_jur, sizeof vers_jur, "%s, %s, %s", text_or_empty(rev_get("qarn_rev")),
                  text_or_empty(rev_get("bld_date")), text_or_empty(rev_get("bld_time")));
    return vers_jur;
}
