#include "vers_linux/vers_linux.h"

#include <fcntl.h>

#include "core/core_assert.h"
#include "os/os.h"
#include "scf/scf.h"
#include "vers/vers.h"

namespace {
thread_local char linux_rev[VERS_BUF_LEN];  // one per console thread
}

void vers_linux_init() { vers_co_attach(VERS_TYPE_KERNEL, vers_linux_get); }

const char* vers_linux_get(int, uintptr_t, int)
{
    int fd = os_open("/proc/version", O_RDONLY);
    FYX_ASSERT(fd >= 0);
    ssize_t n = os_read(fd, linux_rev, sizeof linux_rev - 1);
    // The last byte read is the kernel's line end.
    linux_rev[n > 0 ? n - 1 : 0] = '\0';
    scf_clean(linux_rev, "\n\r");
    os_close(fd);
    return linux_rev;
}
