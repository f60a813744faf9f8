// The Bluetooth test core: the driver's transport over the vendor HCI
// library (bt_hc/bt_hc.h). Results: 0 success, -99 failure.
//
// Threads: the library calls the callbacks on its own thread; command
// threads wait on one mutex and condition for what they announce (the
// seam's clock, so the 10 s time-outs follow "time scale"). Events wait in
// a bounded queue, oldest first; it is emptied before each transmit, and
// events that arrive before that transmit's report are dropped, so an event
// of an earlier exchange is never taken for the answer. The callers
// serialise their exchanges (bt_hci_lock).
//
// Command buffers: allocated with the core's own allocate layout and freed
// once their transmit report came; one whose report did not come in time is
// kept until that report comes, since the library may still hold it.
#pragma once

#include <cstdint>

constexpr int BTTST_FAIL = -99;
constexpr int BTTST_RX_QUEUE = 32;   // events held; newer ones are dropped when full
constexpr int BTTST_WAIT_US = 10000000;

int bcm4339_bttst_core_get_api_if();
int bcm4339_bttst_core_regist_call_back();
int bcm4339_bttst_core_power_on();
int bcm4339_bttst_core_power_off();
int bcm4339_bttst_core_fwdload();
// pkt: an H4 command packet of size bytes; its own length byte says how
// much goes out, and it must fit in size.
int bcm4339_bttst_core_hci_send_cmd(const uint8_t* pkt, uint16_t size);
// Waits for the oldest event and takes it: out[0] = 0x04, then the event's
// bytes, min(size, its H4 length) in all. Returns the H4 length (the
// event's own length, bounded by the bytes that arrived, plus the type
// byte), 0 when nothing was copied, -99 when no event came in time.
int bcm4339_bttst_core_read(uint8_t* out, uint16_t size);

// Waits up to 10 s for a callback flag; 0 when it reported success. Clears it.
int bcm4339_bttst_core_wait_cb(int* flag);

// Callbacks (the library's table); visible for tests.
void bcm4339_bttst_core_preload_cb(void* transaction, int result);
void bcm4339_bttst_core_postload_cb(void* transaction, int result);
void bcm4339_bttst_core_lpm_cb(int result);
void bcm4339_bttst_core_hostwake_ind(int event);
void* bcm4339_bttst_core_alloc(int size);
int bcm4339_bttst_core_dealloc(void* p);
int bcm4339_bttst_core_data_ind(void* transaction, char* data, int len);
int bcm4339_bttst_core_tx_result(void* transaction, char* data, int result);

// The local address handed to the library, most significant byte first:
// the file named by "ro.bt.bdaddr_path", else "persist.service.bdroid.bdaddr",
// else a made-up 22:22:xx:xx:xx:xx stored in that property.
void btif_fetch_local_bdaddr(uint8_t* addr);
int str2bd(const char* text, uint8_t* addr);
void bd2str(const uint8_t* addr, char* text);  // 18 bytes
const uint8_t* bcm4339_bttst_core_local_addr();
