// USB state and events: the listener list and the back end's operations.
// Results of set and get: 1 success, 0 failure or unsupported.
#pragma once

#include <cstdint>

#include "slnk/slnk.h"

enum usb_evt_t : uint32_t { USB_EVT_DISCON = 1, USB_EVT_CON = 2 };

using usb_evt_fn = void (*)(uint32_t event);

// A listener, owned by its user (a static). The user sets the mask.
struct usb_evt_lnk {
    slnk next;
    uint32_t mask;
    usb_evt_fn callback;
};

struct usb_co {
    int (*start)();
    int (*set)(uint32_t code, int32_t value);
    int (*get)(uint32_t selector, uint32_t* p_value);
};

// Get selectors.
enum : uint32_t { USB_GET_CHG_TYPE = 0, USB_GET_CONFIGURED = 1 };

void usb_init();  // layers phase: no back end, no listeners
void usb_co_attach(const usb_co* p_co);

int usb_start();
int usb_set(uint32_t code, int32_t value);
int usb_get(uint32_t selector, uint32_t* p_value);

// From any thread, also from inside a listener's callback. Attaching a
// listener that is already attached moves it to the end.
void usb_evt_attach(usb_evt_lnk* p_lnk, usb_evt_fn cb);
void usb_evt_detach(usb_evt_lnk* p_lnk);
// Calls every listener whose mask shares a bit with the event. Listeners
// detached by an earlier callback of the same walk are not called; those
// attached during the walk are not reached by it.
void usb_evt(uint32_t event);
