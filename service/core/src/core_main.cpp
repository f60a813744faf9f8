// The service's main; the host entry calls it once the phone is attached.
#include "autoinit/autoinit.h"
#include "dcp/dcp.h"
#include "s_jur_olvane_brantle/s_jur_olvane_brantle.h"
#include "tmr/tmr.h"

int fyx_main(int argc, char** argv)
{
    dcp_init();
    tmr_init();
    autoinit_init();
    s_entry(argc, argv);
    // s_entry returns only when the event loop could not start.
    return 1;
}
