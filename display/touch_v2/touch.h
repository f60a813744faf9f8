// Touch layer: the attached drivers' operations merged into one table, the
// product's configuration rows, the selected device and the single event
// callback, fed by a poll on the main loop every 20 ms (or by an
// event-driven driver through touch_evt).
//
// Threads and locks. The poll chain and the callback run on the main loop.
// Start/stop of delivery and the operations come from any command's thread
// (a TCP console, the screens' thread); the delivery state is guarded by the
// layer's lock, never held while a driver slot or the callback runs. The
// callback pointer is one atomic word: touch_evt_attach may come from any
// thread, and a replaced callback is not called again once attach returned
// on the loop, or after the poll running at that moment.
// Drivers attach during registration, before any other call.
#pragma once

#include <cstdint>

#include "slnk/slnk.h"

struct touch_modid {
    uint32_t id;       // chip id in bits 16-31, configuration id in bits 0-15
    const char* file;  // firmware file; nullptr ends the table
};

struct touch_config {
    slnk lnk;
    uint32_t id;
    const char* ctrl_dev;
    const char* name;
    const char* module;    // kernel module file or nullptr
    const char* load_cmd;  // or nullptr
    uint32_t loaded;       // set once the module is loaded
    const touch_modid* modid;
    uint32_t fw_method;    // 2 control device, 3 shell command
    const char* fw_cmd;    // or nullptr
    const char* fw_dir;
};

// Filled by the driver's poll; valid only during the callback. The Linux
// driver puts the same x and y into the second pair.
struct touch_event {
    int32_t x, y;
    int32_t x2, y2;
    int32_t value;  // value of the input report that produced the event
    int32_t code;   // its input code: 330 contact, 24 pressure
};
enum : int32_t { TOUCH_CODE_CONTACT = 330, TOUCH_CODE_PRESSURE = 24 };

// Poll modes: contact down reports, pressure reports, contact down and up.
enum : uint32_t { TOUCH_POLL_DOWN = 0, TOUCH_POLL_PRESSURE = 1, TOUCH_POLL_CONTACT = 2 };

// Self test: type 0 to 7 in, three result words out.
struct touch_selftest_rec {
    uint32_t type;
    uint32_t res[3];
};

// Hardware info, the controller's 12-byte identity record (little-endian).
struct touch_hw_info {
    uint8_t vendor;  // 1 and 2 select the firmware link naming
    uint8_t rsvd0;
    uint16_t chip_id;
    uint16_t cfg_id;
    uint16_t rsvd1;
    uint32_t fw_ver;
};
static_assert(sizeof(touch_hw_info) == 12);

// Test mode. The Linux driver reads the first eight fields, the MAX11876
// driver status, mode (its sub-action), buf, size and frames.
struct touch_test_mode_rec {
    int32_t status;      // out
    uint32_t mode;       // in
    uint32_t test_mode;  // in: 4, 6 (control device) or 7 (controller tests)
    int32_t min;         // in/out
    int32_t max;         // in/out
    uint32_t err;        // error flag
    char* buf;           // text result buffer
    uint32_t size;       // its size
    int32_t frames;      // frame count (controller tests; negative: 10)
};

using touch_evt_fn = void (*)(touch_event* event);

// A driver's operations; empty slots keep what an earlier driver attached.
struct touch_co {
    int (*start)(slnk* head, uint32_t id);  // non-zero when ready
    void (*stop)();
    int (*start_evt_hnd)(uint32_t mode, uint32_t arg);
    void (*stop_evt_hnd)();
    int (*poll)(uint32_t mode, touch_event* event);
    int (*selftest)(touch_selftest_rec* rec);
    int (*fmdn)(touch_hw_info* info, const char* file);
    int (*fmid)(touch_hw_info* info);
    int (*test_mode)(touch_test_mode_rec* rec);
    int (*test_mode_secondary)(touch_test_mode_rec* rec);
    int (*extra_info)(char* buf, uint32_t selector, uint32_t c);  // buf: 256 bytes
};
enum : uint32_t { TOUCH_FLAG_POLL = 1 };
constexpr uint32_t TOUCH_POLL_US = 20000;

void touch_init();
touch_config* touch_add_cfg(touch_config* row);
touch_config* touch_cfg_first();
void touch_co_attach(const touch_co* table, uint32_t flags);
void touch_select(int id);  // 1 or 2; others ignored
uint32_t touch_selected();
// Installs the only callback; returns the previous one.
touch_evt_fn touch_evt_attach(touch_evt_fn callback);
void touch_evt(touch_event* event);

int touch_start();  // 1 when the device is ready
void touch_stop();
// Polling mode: 1 when delivery started, 0 when it already runs.
int touch_start_evt_hnd(uint32_t mode, uint32_t arg);
void touch_stop_evt_hnd();
int touch_poll(uint32_t mode, touch_event* event);
int touch_selftest(touch_selftest_rec* rec);
int touch_fmdn(touch_hw_info* info, const char* file);
int touch_fmid(touch_hw_info* info);
int touch_test_mode(touch_test_mode_rec* rec);
int touch_test_mode_secondary(touch_test_mode_rec* rec);
int touch_extra_info(char* buf, uint32_t selector, uint32_t c);
void touch_poll_dfc(uintptr_t a, uintptr_t b);
