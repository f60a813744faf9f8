// Stands in for the shell or a command that su starts: prints the identity,
// arguments, working directory and inheritance it was given, one per line.
#include "os/os.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    getresuid(&ru, &eu, &su);
    getresgid(&rg, &eg, &sg);
    printf("uid %u %u %u\n", ru, eu, su);
    printf("gid %u %u %u\n", rg, eg, sg);

    gid_t groups[256];
    int n = getgroups(256, groups);
    std::sort(groups, groups + std::max(n, 0));
    printf("groups");
    for (int i = 0; i < n; ++i)
        printf(" %u", groups[i]);
    printf("\n");

    for (int i = 0; i < argc; ++i)
        printf("arg %s\n", argv[i]);

    char cwd[4096];
    printf("cwd %s\n", os_getcwd(cwd, sizeof cwd) ? cwd : "?");
    printf("fd3 %s\n", os_fcntl(3, F_GETFD) >= 0 ? "open" : "closed");
    const char* mark = getenv("SU_TEST_MARK");
    printf("mark %s\n", mark ? mark : "");
    return 0;
}
