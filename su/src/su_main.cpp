// The program: check the caller, change identity, run the shell or command.
#include "su/su.h"

#include "os/os.h"

#include <grp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr uid_t ROOT_UID = 0;
constexpr uid_t SHELL_UID = 2000;

// Used when the environment has no PATH: the phone's command directories.
constexpr const char* DEFAULT_PATH = "/system/bin:/system/xbin";

// Runs file along the command path as execvp would, but through the seam.
// Returns only on failure, with errno of the most telling attempt.
int exec_path(const char* file, char* const argv[])
{
    if (!*file) {
        errno = ENOENT;
        return -1;
    }
    if (strchr(file, '/'))
        return os_execv(file, argv);
    const char* path = getenv("PATH");
    std::string_view rest(path ? path : DEFAULT_PATH);
    bool denied = false;
    for (;;) {
        size_t colon = rest.find(':');
        std::string full(rest.substr(0, colon));
        if (!full.empty())
            full += '/';
        full += file;
        os_execv(full.c_str(), argv);
        if (errno == EACCES)
            denied = true;
        else if (errno != ENOENT && errno != ENOTDIR)
            return -1;
        if (colon == std::string_view::npos)
            break;
        rest.remove_prefix(colon + 1);
    }
    errno = denied ? EACCES : ENOENT;
    return -1;
}

} // namespace

int su_main(int argc, char** argv)
{
    uid_t caller = getuid();
    if (caller != ROOT_UID && caller != SHELL_UID) {
        fprintf(stderr, "su: uid %d not allowed to su\n", static_cast<int>(caller));
        return 1;
    }

    uid_t uid = 0;
    gid_t gid = 0;
    if (argc > 1) {
        gid_t groups[SU_MAX_GROUPS];
        int n = SU_MAX_GROUPS;
        if (su_parse_ids(argv[1], &uid, &gid, groups, &n) != 0)
            return 1;
        // Without groups given, the caller's supplementary groups stay.
        if (n > 0 && setgroups(static_cast<size_t>(n), groups) != 0) {
            fputs("su: failed to set groups\n", stderr);
            return 1;
        }
    }
    if (setgid(gid) != 0 || setuid(uid) != 0) {
        fputs("su: permission denied\n", stderr);
        return 1;
    }

    if (argc > 2) {
        exec_path(argv[2], &argv[2]);
        int err = errno;
        fprintf(stderr, "su: exec failed for %s Error:%s\n", argv[2], strerror(err));
        return -err;
    }

    char sh[] = "sh";
    char* const sh_argv[] = {sh, nullptr};
    os_execv("/system/bin/sh", sh_argv);
    fputs("su: exec failed\n", stderr);
    return 1;
}
