// Inside the stand-in PN547 hardware module (hw/nfc_nci_pn547.so): what the
// emulated phone's console sets and reads. The console loads the module by
// the same path as the service's libhardware, so both reach one instance.
// Every call takes the module's lock for itself.
#pragma once

#include <cstdint>

enum pn547_fault : int { PN547_PREP, PN547_ANTENNA, PN547_DONE, PN547_SWP, PN547_OPEN, PN547_FAULTS };

struct pn547_status {
    bool device_open;  // the "nci" device is open
    bool hal_open;     // the stack opened it and has not closed it
    uint32_t id;
    uint8_t antenna[16];
    uint32_t antenna_runs;  // antenna test entries called
    uint32_t swp_runs;
    uint32_t faults[PN547_FAULTS];  // tries left to fail; open: 1 set
};

struct pn547_ctl_api {
    void (*status)(pn547_status* out);
    void (*set_id)(uint32_t id);
    void (*set_antenna)(const uint8_t result[16]);
    void (*set_fault)(pn547_fault kind, uint32_t n);
    // Faults off, the default id and antenna result.
    void (*reset)();
};

#define PN547_CTL_SYM "pn547_ctl"
using pn547_ctl_fn = const pn547_ctl_api* (*)();
