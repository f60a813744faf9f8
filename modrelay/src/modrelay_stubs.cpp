// Calls into modules of the daemon that are not built yet: each records
// itself with the phone and does what its callers need to go on.
#include "modrelay/modrelay_calls.h"
#include "modrelay/modrelay_client.h"
#include "os/os.h"

#include <string>

