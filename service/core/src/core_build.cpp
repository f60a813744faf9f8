/*
 * Picks the build stamp at compile time: a non-empty pinned date or time wins over the compiler's.
 */
#include "core/core.h"

#ifndef FYX_BUILD_DATE
#define FYX_BUILD_DATE ""
#endif
#ifndef FYX_BUILD_TIME
#define FYX_BUILD_TIME ""
#endif

const char* core_build_date()
{
    return sizeof(FYX_BUILD_DATE) > 1 ? FYX_BUILD_DATE : __DATE__;
}

const char* core_build_time()
{
    return sizeof(FYX_BUILD_TIME) > 1 ? FYX_BUILD_TIME : __TIME__;
}
