// Linux touch driver: loads the controller's kernel module as the product's
// row says, finds the touch input node by its capabilities, turns its input
// reports into touch events, and reaches the controller driver's private
// test requests ('t') on the row's control device. Fills the touch layer's
// slots 0 to 8; attaches in the second phase with polling.
//
// Threads and locks. The poll runs on the main loop, the rest on a touch
// command's thread. The input descriptor is guarded by the driver's lock,
// which stop and the poll share, so a stop never leaves the poll reading a
// closed (or reused) descriptor. The started state and the row in use are
// atomics written by start and stop; an operation after a stop from another
// console fails (0) instead of reaching a device.
#pragma once

#include <cstdint>

#include "touch_v2/touch.h"

// The control device's requests. The numbers are the controller driver's;
// on this host the record sizes encoded in them are not the structures'.
constexpr unsigned long TOUCH_IOC_SELFTEST0 = 0x800C7405;
constexpr unsigned long TOUCH_IOC_SELFTEST2 = 0x800C7406;
constexpr unsigned long TOUCH_IOC_SELFTEST1 = 0x800C7407;
constexpr unsigned long TOUCH_IOC_SELFTEST3 = 0x800C7408;
constexpr unsigned long TOUCH_IOC_SELFTEST4 = 0x800C7409;
constexpr unsigned long TOUCH_IOC_SELFTEST5 = 0x800C740A;
constexpr unsigned long TOUCH_IOC_SELFTEST6 = 0x800C740B;
constexpr unsigned long TOUCH_IOC_MODINFO = 0x800C740C;
constexpr unsigned long TOUCH_IOC_FWDN = 0x4004740D;  // arg: const char** base name
constexpr unsigned long TOUCH_IOC_TESTMODE = 0xC004740E;
constexpr unsigned long TOUCH_IOC_SELFTEST7 = 0x800C740F;

// The test-mode request's record; mode + 100 selects test mode 6.
struct touch_ioc_test_mode {
    int32_t status;
    uint32_t mode;
    int32_t min;
    int32_t max;
    uint32_t rsvd[2];
    char* buf;  // pointer-sized on this host
    uint32_t size;
};

constexpr int TOUCH_FW_PATH_MAX = 127;
constexpr const char* TOUCH_FW_LINK_NAME = "touch_fw_fyx.bin";

void touch_linux_init();
int touch_linux_start(slnk* head, uint32_t id);
void touch_linux_stop();
int touch_linux_poll(uint32_t mode, touch_event* event);
int touch_linux_start_evt_hnd(uint32_t mode, uint32_t arg);
void touch_linux_stop_evt_hnd();
int touch_linux_selftest(touch_selftest_rec* rec);
int touch_linux_fmid(touch_hw_info* info);
int touch_linux_fmdn(touch_hw_info* requested, const char* file);
int touch_linux_test_mode(touch_test_mode_rec* rec);
// out[0] firmware version, out[1] chip id << 16 | configuration id.
int get_modinfo(uint32_t out[2]);
