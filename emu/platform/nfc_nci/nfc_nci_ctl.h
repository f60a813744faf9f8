// Inside the stand-in NFC stack (GKI and NFA, nfc_nci/): what the emulated
// phone's console sets and reads. The stack is linked into the service, so
// the console (emu/models/wireless/emu_nfc.cpp) reaches the same instance.
// Every call takes the stack's lock for itself.
#pragma once

#include <cstdint>
#include <functional>

struct nfc_nci_ctl_state {
    bool task_running;  // the stack's task (nfc_task) runs
    bool enabled;       // the last enable succeeded and no disable followed
    uint32_t enables;   // requests taken
    uint32_t disables;
};
nfc_nci_ctl_state nfc_nci_ctl_state_get();

// How the enable ends: reported with status 0, never reported, or reported
// with the given status.
enum class nfc_nci_enable_end { report, never, status };
void nfc_nci_ctl_enable_end(nfc_nci_enable_end end, uint8_t status = 0);
// A disable that is carried out but never reported.
void nfc_nci_ctl_disable_never(bool on);
// Phone time between the device's open and the enable event.
void nfc_nci_ctl_enable_delay(int ms);
// Waits ms on the phone's clock; set by the emulated phone.
void nfc_nci_ctl_sleep_set(std::function<void(int ms)> fn);
// Clears faults and the delay (at each attach); the tasks stay.
void nfc_nci_ctl_reset();
