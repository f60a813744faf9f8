// Kernel device events. One netlink socket, read in the event loop; each event
// goes to the registered clients whose match text occurs in its first line
// ("ACTION@DEVPATH"). Callbacks run on the event loop's thread.
#pragma once

#include <cstdint>

#include "slnk/slnk.h"

constexpr int UEVENT_FIELDS_MAX = 10;
// A datagram this long or longer may have been cut and is dropped.
constexpr int UEVENT_MSG_MAX = 1024;

// The fields (KEY=value) point into the receive buffer, valid during the call.
using uevent_cb = void (*)(int count, char** fields);

// Owned by the user while registered.
struct uevent_client {
    slnk lnk;
    uevent_cb cb;
    const char* match;
};

// Registration phase 1. Without a socket the service runs without uevents.
void uevent_init();
// No lock: from start-up or the event loop's thread.
void uevent_reg(uevent_client* p_clnt);
void uevent_unreg(uevent_client* p_clnt);
// The socket's read callback: drains every waiting datagram.
void uevent_callback(uintptr_t arg1 = 0, uintptr_t arg2 = 0);
// Fields of one datagram: every non-empty text after the first, at most 10.
// p_msg[length] must be 0.
int uevent_parse(char* p_msg, int length, char** pp_fields);
