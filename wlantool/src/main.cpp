#include "wltstif/wltstif.h"

#ifdef FYX_HOST
// Attaches the emulated phone; returns only when one is there.
void wlantool_host_attach();
#endif

int main(int argc, char** argv)
{
#ifdef FYX_HOST
    wlantool_host_attach();
#endif
    return WLTstIF_main(argc, argv);
}
