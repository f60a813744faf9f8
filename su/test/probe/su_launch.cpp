// Starts a program as a given caller of su:
//   su_launch AS OUT ERR CWD PATH ARG0 [ARG...]
// AS is "root", "shell" (real uid 2000, effective 0, as su runs on the
// phone), "powerless" (2000 throughout) or a user id. Standard output and
// error go to OUT and ERR, fd 3 is left open on /dev/null, and the working
// directory is CWD.
#include "os/os.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The shell user's groups on the phone: input, log, inet.
const gid_t shell_groups[] = {1004, 1007, 3003};
// Root's groups, so a test sees them pass through unchanged.
const gid_t root_groups[] = {3001, 3002};

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "su_launch: %s failed\n", what);
    exit(127);
}

void open_as(const char* path, int flags, int fd)
{
    int f = os_open(path, flags, 0644);
    if (f < 0 || dup2(f, fd) < 0)
        fail(path);
    if (f != fd)
        os_close(f);
}

void become(const char* as)
{
    if (strcmp(as, "root") == 0) {
        if (setgroups(2, root_groups) != 0)
            fail("setgroups");
        return;
    }
    bool shell = strcmp(as, "shell") == 0;
    bool powerless = strcmp(as, "powerless") == 0;
    uid_t id = shell || powerless ? 2000 : static_cast<uid_t>(strtoul(as, nullptr, 10));
    int n = shell || powerless ? 3 : 0;
    if (setgroups(static_cast<size_t>(n), shell_groups) != 0 || setresgid(id, id, id) != 0)
        fail("group change");
    if (setresuid(id, shell ? 0 : id, shell ? 0 : id) != 0)
        fail("user change");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 7) {
        fputs("usage: su_launch AS OUT ERR CWD PATH ARG0 [ARG...]\n", stderr);
        return 127;
    }
    open_as(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 1);
    open_as(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 2);
    open_as("/dev/null", O_RDONLY, 3);
    if (os_chdir(argv[4]) != 0)
        fail("chdir");
    become(argv[1]);
    // Bounds the run: the pending alarm survives exec and ends a hung child.
    alarm(20);
    os_execv(argv[5], &argv[6]);
    fail("exec");
}
