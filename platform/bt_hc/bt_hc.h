// libbt-hci: the vendor HCI library that owns the UART to the Bluetooth
// chip, its power and its firmware preload. The service links it and calls
// bt_hc_get_interface; the layouts are this host's (size words are sizeof).
//
// Threads: the library calls every callback from a thread of its own, never
// from inside an interface call. It reports a command's transmit result
// before any event that answers that command.
//
// Buffers:
//   - a command goes out as a buffer that the caller allocated with its own
//     allocate layout (a bt_hc_hdr, then the command's bytes). The library
//     reads it only until it has called tx_result for it and never frees it;
//     the caller frees it once tx_result has come;
//   - an event arrives through data_ind in a buffer of the library's own,
//     valid only during the call: the library frees it when data_ind
//     returns. The bytes are the event without the H4 packet type (code,
//     parameter length, parameters), and len counts exactly those bytes.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// The header in front of every command buffer.
struct bt_hc_hdr {
    uint16_t event;           // BT_HC_CMD_TO_CTRL for a command
    uint16_t len;             // bytes after the header: opcode, length, parameters
    uint16_t offset;          // 0
    uint16_t layer_specific;  // 0
};
constexpr uint16_t BT_HC_CMD_TO_CTRL = 0x2000;

// Results reported through preload_cb and tx_result.
enum bt_hc_result : int { BT_HC_OK = 0, BT_HC_FAIL = 1, BT_HC_PENDING = 2 };

struct bt_hc_callbacks {
    size_t size;  // sizeof(bt_hc_callbacks)
    void (*preload_cb)(void* transaction, int result);
    void (*postload_cb)(void* transaction, int result);
    void (*lpm_cb)(int result);
    void (*hostwake_ind)(int event);
    void* (*alloc)(int size);
    int (*dealloc)(void* p);
    int (*data_ind)(void* transaction, char* data, int len);
    int (*tx_result)(void* transaction, char* data, int result);
};

struct bt_hc_interface {
    size_t size;  // sizeof(bt_hc_interface)
    // Negative: failure. Afterwards the callbacks may come at any time.
    int (*init)(const bt_hc_callbacks* p_cb, unsigned char* local_bdaddr);
    void (*set_power)(int on);
    int (*lpm)(int mode);
    // The end is reported through preload_cb.
    void (*preload)(void* transaction);
    void (*postload)(void* transaction);
    // data is the buffer's bytes after its header, len their count. The
    // result of sending is reported through tx_result(transaction, data, r).
    int (*transmit_buf)(void* transaction, char* data, int len);
    void (*cleanup)(void);
};

const bt_hc_interface* bt_hc_get_interface(void);
}
