// Host build only: su runs on the emulated phone, so the programs it starts
// are phone paths under the root that FYX_EMU_ROOT names. A phone build has
// no such mapping.
#include "emu/emu_path.h"
#include "os/os.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

void su_host_attach();

namespace {

os_co host_co;

int host_execv(const char* path, char* const argv[])
{
    const char* root = getenv("FYX_EMU_ROOT");
    if (!root || !*root) {
        // Running the host's own programs as root could reach the machine
        // itself; without a phone there is nothing to run.
        static bool told = false;
        if (!told)
            fputs("su: FYX_EMU_ROOT is not set: no emulated phone to run on\n", stderr);
        told = true;
        errno = ENOENT;
        return -1;
    }
    // Links under the root name phone paths, and a relative path starts at
    // the phone's working directory "/".
    emu_path p;
    if (emu_path_resolve(root, "/", path, true, &p) != 0)
        return -1;
    return os_libc_co()->execv(p.host.c_str(), argv);
}

} // namespace

void su_host_attach()
{
    host_co = *os_libc_co();
    host_co.name = "su-host";
    host_co.execv = host_execv;
    os_co_attach(&host_co);
}
