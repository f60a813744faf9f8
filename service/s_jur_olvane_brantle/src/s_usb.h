// The USB greeting listeners of the product.
#pragma once

#include <cstdint>

#include "usb/usb.h"

extern usb_evt_lnk usb_tpok_con;
extern usb_evt_lnk usb_tpok_discon;
extern const char* const greeting_ok;

void usb_cb_tpok_con(uint32_t event);
void usb_cb_tpok_discon(uint32_t event);
