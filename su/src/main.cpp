/*
 * Hands the arguments to su_main, after attaching the emulated phone on a host build.
 */
#include "su/su.h"

#ifdef FYX_HOST
void su_host_attach();
#endif

int main(int argc, char** argv)
{
#ifdef FYX_HOST
    su_host_attach();
#endif
    return su_main(argc, argv);
}
