/*
 * Formats a stub call behind a "stub: " prefix and passes it to os_stub, cut to 199 characters.
 */
#include "s_stubs.h"

#include <cstdarg>
#include <cstdio>

#include "os/os.h"

void stub::record(const char* fmt, ...)
{
    char text[200];
    int n = snprintf(text, sizeof text, "stub: ");
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text + n, sizeof text - n, fmt, ap);
    va_end(ap);
    os_stub(text);
}
