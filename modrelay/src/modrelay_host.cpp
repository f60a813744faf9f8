// Host build only: modrelay joins the emulated phone named by FYX_EMU_ROOT
// (or --root DIR) before the daemon's own entry runs. SIGTERM and SIGINT end
// it with status 0 once what it wrote has left.
#include <android/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emu/emu.h"

void modrelay_host_attach(int argc, char** argv);

namespace {

[[noreturn]] void usage()
{
    fprintf(stderr, "usage: modrelay [--root DIR]\n");
    exit(2);
}

} // namespace

void modrelay_host_attach(int argc, char** argv)
{
    if (argc == 3 && strcmp(argv[1], "--root") == 0 && argv[2][0])
        setenv("FYX_EMU_ROOT", argv[2], 1);
    else if (argc != 1)
        usage();

    emu_exit_on_signal();

    if (emu_attach_from_env() != 0)
        exit(1);
    // The phone's log shows debug lines too.
    __android_log_set_minimum_priority(ANDROID_LOG_DEBUG);
}
