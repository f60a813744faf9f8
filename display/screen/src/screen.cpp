#include "screen/screen.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "os/os.h"
#include "screenconf/screenconf.h"

namespace {

constexpr int NO_SCREEN = -1;
std::atomic<int> active{NO_SCREEN};

void record(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void record(const char* fmt, ...)
{
    char text[200];
    int n = std::snprintf(text, sizeof text, "screen: ");
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text + n, sizeof text - n, fmt, ap);
    va_end(ap);
    os_stub(text);
}

} // namespace

void screen_init() { active = NO_SCREEN; }

int screen_start(uint32_t screen, uint32_t start_screen_flag)
{
    if (screen >= SCREENCONF_SLOTS || !screenconf_get(screen))
        return 0;
    active = static_cast<int>(screen);
    record("start %u%s", screen, start_screen_flag ? " start-screen" : "");
    return 1;
}

void screen_clear(uint32_t colour)
{
    if (active != NO_SCREEN)
        record("clear 0x%06x", colour & 0xFFFFFFu);
}

void screen_print(const char* text, uint32_t x, uint32_t y, uint32_t colour)
{
    if (active != NO_SCREEN)
        record("print \"%s\" %u %u 0x%06x", text ? text : "", x, y, colour & 0xFFFFFFu);
}

void screen_invalidate()
{
    if (active != NO_SCREEN)
        record("invalidate");
}
