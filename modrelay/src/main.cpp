/*
 * Runs the relay through modrelay_main, after modrelay_host_attach in FYX_HOST builds.
 */
#include "modrelay/modrelay.h"

#ifdef FYX_HOST
void modrelay_host_attach(int argc, char** argv);
#endif

int main(int argc, char** argv)
{
#ifdef FYX_HOST
    modrelay_host_attach(argc, argv);
#else
    (void)argc;
    (void)argv;
#endif
    modrelay_main();
}
