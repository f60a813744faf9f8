// Inside the stand-in libbt-hci: what its interface asks of the controller.
// Each call takes the controller's lock for itself.
#pragma once

#include <cstdint>
#include <vector>

// What one transmitted command comes to: the transmit result and the events
// that follow it, each as code, length, parameters.
struct bt_ctl_out {
    int tx_result;
    std::vector<std::vector<uint8_t>> events;
    int delay_ms;  // before the events
};

// False: the init fault is set. local is most significant byte first.
bool bt_ctl_init(const uint8_t* local);
void bt_ctl_power(bool on);
// 0 done, 1 failed, -1 never reported.
int bt_ctl_preload();
bt_ctl_out bt_ctl_command(const uint8_t* data, int len);
// Records an event sent that no command asked for.
void bt_ctl_trace_evt(const std::vector<uint8_t>& ev);
bool bt_ctl_ready();
// Waits ms on the phone's clock (emu_bt_sleep_set).
void bt_ctl_sleep(int ms);

// The library side: queues one event for its thread. False before init.
bool bt_hc_post_event(std::vector<uint8_t> ev);
// Drops what the library's thread has not delivered yet.
void bt_hc_drop_pending();
