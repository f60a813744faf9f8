// USB back end over the gadget's sysfs state file and its kernel uevents,
// with a VBUS check that pulses the OTG supply once USB is no longer
// configured.
#pragma once

#include <cstdint>

// A null field keeps the back end's default.
struct usb_linux_cfg_t {
    const char* state_file;
    const char* configured;
    const char* disconnected;
    const char* uevent_match;
};

// Set codes of this back end.
enum : uint32_t { USB_SET_OTG_OFF = 7, USB_SET_VBUS_CHECK = 8 };
// Longest VBUS pulse: the check sleeps it on the timer thread.
constexpr int32_t USB_VBUS_PULSE_MAX_MS = 10000;

void usb_linux_init();  // drivers phase: attaches the table; defaults back, no uevent client
void usb_linux_set_cfg(const usb_linux_cfg_t* p_cfg);

int usb_linux_start();
// Code 7: OTG VBUS off. Code 8: arm the VBUS check with a pulse of value ms
// (negative: 500 ms; above USB_VBUS_PULSE_MAX_MS refused); arming again
// while armed restarts the check.
int usb_linux_set(uint32_t code, int32_t value);
// Selector 0: charger type (index into usb_type); 1: configured.
int usb_linux_get(uint32_t selector, uint32_t* p_value);
void usb_uevent_cb(int count, char** fields);

constexpr int USB_TYPE_CNT = 9;
extern const char* const usb_type[USB_TYPE_CNT];
