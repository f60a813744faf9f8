// USB back end over the gadget's state file (configuration record only, so far).
#pragma once

// A null field keeps the back end's default.
struct usb_linux_cfg_t {
    const char* state_file;
    const char* configured;
    const char* disconnected;
    const char* uevent_match;
};
