// Host build only: the tool runs on the emulated phone that FYX_EMU_ROOT
// names, before anything else. Without one it stops: its requests would
// otherwise reach the host's own network interfaces.
#include "emu/emu.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

void wlantool_host_attach();

void wlantool_host_attach()
{
    const char* root = getenv("FYX_EMU_ROOT");
    if (!root || !*root) {
        fputs("dravo_wlan: FYX_EMU_ROOT is not set: no emulated phone to run on\n", stderr);
        _exit(157);
    }
    if (emu_attach_from_env() != 0)
        _exit(157);
}
