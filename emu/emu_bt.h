// The emulated Bluetooth controller behind the stand-in libbt-hci
// (emu/platform/bt_hc). It lives in that library, so the service's calls
// through bt_hc_get_interface and the console (emu/models/wireless/emu_bt.cpp)
// reach the same controller.
//
// It speaks H4 commands and events: a Command Complete {1, opcode, status,
// return parameters} for every command it knows (status 0x01 for one it does
// not), a Command Status for Inquiry. Vendor and standard commands are rows
// of one table; a later model (FM) adds its own rows with emu_bt_cmd_add.
//
// Threads: every function may be called from any thread; the library's own
// thread delivers the events, never while a controller lock is held.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Back to a fresh controller (at each attach): nothing initialised, no
// faults, empty trace, default identity; rows added by models stay.
void emu_bt_reset();

// The controller's state as the console shows it, one line each.
std::vector<std::string> emu_bt_status();
// "cmd HEX" per command received (opcode, length, parameters) and "evt HEX"
// per event sent (code, length, parameters), oldest first.
std::vector<std::string> emu_bt_trace();
void emu_bt_trace_clear();

// Identity and answers.
void emu_bt_rev_set(const std::string& text);
struct emu_bt_version {
    uint8_t hci_ver;
    uint16_t hci_rev;
    uint8_t lmp_ver;
    uint16_t manuf;
    uint16_t lmp_sub;
};
void emu_bt_version_set(const emu_bt_version& v);
void emu_bt_dyncfg_set(const std::vector<uint8_t>& bytes);
void emu_bt_le_packets_set(uint16_t n);

// Sends one event now (a receive report, an unsolicited event). False when
// the library has not been initialised.
bool emu_bt_event_send(uint8_t code, const std::vector<uint8_t>& params);
// The vendor receive report: u32 values at H4 bytes 12, 20, 24 and 32.
bool emu_bt_rx_report(uint32_t p1, uint32_t p2, uint32_t d, uint32_t p3);

// Faults.
enum class emu_bt_preload { ok, fail, never };
void emu_bt_fault_init(bool fail);             // init returns -1
void emu_bt_fault_preload(emu_bt_preload p);   // preload reported failed, or never
void emu_bt_fault_txresult(int result);        // every transmit reports this (-1: normal)
void emu_bt_fault_silent(uint16_t opcode);     // the command is taken, no event comes
void emu_bt_fault_status(uint16_t opcode, uint8_t status);  // answered with this status
void emu_bt_fault_noise(bool on);              // unrelated events follow every answer
void emu_bt_fault_slow(int ms);                // answers come ms (phone time) after the command
void emu_bt_fault_clear();
// How the library's thread waits for a slow answer: the phone's clock, set
// by the console's side (a plain host sleep until then).
void emu_bt_sleep_set(std::function<void(int ms)> fn);

// A command row of a later model. The handler gets the parameters and
// fills the return parameters after the status; its result is the status.
// It runs under the controller's lock: it must not call back into emu_bt_*.
using emu_bt_cmd_fn = std::function<uint8_t(const std::vector<uint8_t>& prm, std::vector<uint8_t>& ret)>;
void emu_bt_cmd_add(uint16_t opcode, const std::string& name, emu_bt_cmd_fn fn);
