// NFC driver over the platform's NFC stack (GKI task kernel and NFA) and the
// PN547 hardware module opened through libhardware; filed as chip 1 with
// start, stop, get id, the antenna test (self test slot) and the SWP test
// (SE connection slot). Results: 0 success, 1 failure.
//
// The one-time preparation writes the stack's two configuration links and
// opens the hardware device; a failure is tried again at the next call. The
// task kernel starts once per process. Enable and disable results arrive on
// the stack's task; start and stop wait for them at most 5 s each, on the
// phone's monotonic clock. A stop whose event does not come counts the stack
// as disabled and fails. A disable whose event has not come yet (a failed
// start asks for one) is waited for, again at most 5 s, before the next
// enable, so a late event of an earlier start never counts for a later one.
//
// Threads: one command at a time (the NFC command module serialises them);
// the stack's task and the module's event thread reach the driver only
// through the NFA and device callbacks, which take the event locks.
#pragma once

#include <cstdint>

void nfc_libnfc_nci_init();  // drivers phase: attaches the table (chip 1)

uint32_t nfc_libnfc_nci_start(uint8_t mode, uint32_t action);
uint32_t nfc_libnfc_nci_stop(uint32_t w0, uint32_t w1, uint32_t w2);
// Reply: 0, 0, the chip id most significant byte first (an id of 0 reads as
// all ones); length 6.
uint32_t nfc_libnfc_nci_getid(uint8_t kind, uint8_t* reply, uint8_t* length);
// Reply: 11 bytes from the module's 16-byte result.
uint32_t nfc_libnfc_nci_antenna_test(uint8_t* params, uint8_t count, uint8_t* reply, uint8_t* length);
// *result 1 when a try passed.
uint32_t nfc_libnfc_nci_swptest(uint8_t* result, uint32_t w0, uint32_t w1);

// The 11-byte antenna reply from the module's 16-byte result.
void nfc_libnfc_nci_antenna_reply(const uint8_t r[16], uint8_t reply[11]);
